// The settings stores are files of their own: the words name the store at fault and what
// its own open says of it.
#include "winreg/describe_failure.h"
#include "winreg/layered_store.h"
#include "winreg/registry_store.h"

namespace winreg {

std::string DescribeStoreFailure(const KeyPath& path, LONG result, bool forWriting) {
    const std::string userPath = store::DefaultPath();
    std::string why;
    if (result == ERROR_BUSY) {
        // Writes go to the user's store alone; a read may have waited for either.
        const std::string which = forWriting || !IsMachinePath(path)
                                      ? "the settings store " + userPath
                                      : "the settings store " + userPath + " or the system store " +
                                            layered::SystemPath();
        return which + " stayed locked by another program for more than " +
               std::to_string(store::kBusyTimeoutMs / 1000) + " seconds";
    }
    if (forWriting && result == ERROR_ACCESS_DENIED && !store::IsWritable(userPath, &why)) {
        return why;
    }
    // Look at each store the call may have read, in the order the call reads them.
    {
        store::Store db;
        if (db.Open(userPath, store::Store::Mode::Read, &why) != ERROR_SUCCESS) return why;
    }
    if (IsMachinePath(path)) {
        store::Store db;
        if (db.Open(layered::SystemPath(), store::Store::Mode::Read, &why) != ERROR_SUCCESS)
            return why;
    }
    if (result == ERROR_ACCESS_DENIED && (forWriting || !store::IsWritable(userPath, &why))) {
        if (why.empty()) why = "the settings store " + userPath + " may not be written";
        return why;
    }
    return "the settings store " + userPath + " failed (error " + std::to_string(result) + ")";
}

}  // namespace winreg
