// A registry value as the settings store keeps it and the programs list it: its name
// as first spelled, its type and its exact bytes.
#pragma once

#include <string>

#include "winreg/win32_types.h"

namespace winreg {

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

}  // namespace winreg
