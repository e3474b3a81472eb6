#include "winreg/describe_failure.h"

#include "winreg/key_path.h"
#include "winreg/winreg.h"

namespace winreg {

std::string DescribeFailure(HKEY hKey, LPCSTR lpSubKey, LONG result, bool forWriting) {
    switch (result) {
        // What is simply not there, or was asked for wrongly, is the caller's to handle;
        // where the settings are kept did not fail.
        case ERROR_SUCCESS:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_PARAMETER:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_HANDLE:
        case ERROR_MORE_DATA:
        case ERROR_NO_MORE_ITEMS:
            return {};
        default:
            break;
    }
    KeyPath path;
    PredefinedRootPath(hKey, &path);
    AppendSubKey(lpSubKey, &path);
    return DescribeStoreFailure(path, result, forWriting);
}

}  // namespace winreg
