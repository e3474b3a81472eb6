// The words of DescribeFailure (winreg.h) for a failure of where the settings are kept,
// one form per platform: describe_failure-posix.cpp names the settings store at fault
// and its own reason, describe_failure-win32.cpp the system registry's code.
#pragma once

#include <string>

#include "winreg/key_path.h"
#include "winreg/win32_types.h"

namespace winreg {

// Words for `result`, a failure of the registry functions on the key `path`; forWriting
// says whether the call was to change the key.
std::string DescribeStoreFailure(const KeyPath& path, LONG result, bool forWriting);

}  // namespace winreg
