// The registry is the system's: it gives a code, not a file to examine, and a user who may
// not change the machine's keys is the normal case there.
#include "winreg/describe_failure.h"

namespace winreg {

std::string DescribeStoreFailure(const KeyPath& path, LONG result, bool /*forWriting*/) {
    if (result == ERROR_ACCESS_DENIED) {
        return "the registry refused access to " + KeyText(path) + " (error 5)" +
               (IsMachinePath(path) ? "; machine keys are changed by an administrator" : "");
    }
    return "the registry failed on " + KeyText(path) + " (error " + std::to_string(result) + ")";
}

}  // namespace winreg
