// What regtool does that differs by platform, behind one header. On Linux
// (regtool_store-posix.cpp) regtool reaches the settings stores themselves: the system
// store alone (--system), the layer each value comes from, the subkeys, every change in
// one transaction of a store, .reg import and export. On Windows
// (regtool_store-win32.cpp) the registry is the system's: regtool reads and sets values
// through the registry functions, and reg.exe does the rest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "regtool_command.h"

namespace regtool {

// This platform's usage text.
const char* Usage();

// Takes the options that come before the command, and decides the store that changes
// go to (and what keeps its path from holding keys). False, with the message written and
// *status set, for an option this platform does not have.
bool TakeOptions(Context* context, std::vector<std::string>* args, int* status);

// What the platform keeps in place while one command runs; destroying it ends that.
class CommandScope {
public:
    virtual ~CommandScope() = default;
};

std::unique_ptr<CommandScope> BeginCommand(const Context& context, const std::string& command);

// The commands, each returning regtool's exit status.
int Get(const Context& context, const std::string& keyText, const std::string& name);
int List(const Context& context, const std::string& keyText, bool withSource);
int Set(const Context& context, const std::string& keyText, const std::string& name,
        const std::string& text);
int Delete(const Context& context, const std::string& keyText, const std::string* name);
int Import(const Context& context, const std::string& fileName);
// export writes regedit's Version 5.00 form, or with regedit4 plain ASCII REGEDIT4.
int Export(const Context& context, const std::string& keyText, bool regedit4);

}  // namespace regtool
