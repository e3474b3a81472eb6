// The settings stores are files of their own: the words name the store at fault and what
// its own open said of it when the call failed (failure_reason.h).
#include "winreg/describe_failure.h"
#include "winreg/failure_reason.h"
#include "winreg/layered_store.h"
#include "winreg/store_connection.h"
#include "winreg/store_paths.h"

namespace winreg {

std::string DescribeStoreFailure(const KeyPath& path, LONG result, bool forWriting) {
    const std::string userPath = store::DefaultPath();
    if (result == ERROR_BUSY) {
        // Writes go to the user's store alone; a read may have waited for either.
        const std::string which = forWriting || !IsMachinePath(path)
                                      ? "the settings store " + userPath
                                      : "the settings store " + userPath + " or the system store " +
                                            layered::SystemPath();
        return which + " stayed locked by another program for more than " +
               std::to_string(store::kBusyTimeoutMs / 1000) + " seconds";
    }
    // The reason the failing call kept where it arose: which store refused and why.
    const FailureReason& reason = LastFailureReason();
    if (reason.code == result && !reason.text.empty()) return reason.text;
    if (result == ERROR_ACCESS_DENIED && forWriting)
        return "the settings store " + userPath + " may not be written";
    return "the settings store " + userPath + " failed (error " + std::to_string(result) + ")";
}

}  // namespace winreg
