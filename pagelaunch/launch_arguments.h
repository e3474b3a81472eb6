// What pagelaunch's command line asks for, read before any window system is started so
// that a mistake is reported on the terminal, not by a dialog that ignores it.
#pragma once

#include <string>
#include <vector>

namespace pagelaunch {

// The exit status of a command line that is not understood (0 is the normal end, 1 no
// display).
inline constexpr int kExitUsage = 2;

enum class StartRequest { kDialog, kHelp, kVersion, kUsageError };

struct StartArguments {
    StartRequest request = StartRequest::kDialog;
    std::string problem;  // with kUsageError: what was wrong, in words
};

// `args` are the arguments after the program's name. The launcher takes no operands;
// --help (-h) and --version stand alone; "--" ends the options.
StartArguments ReadStartArguments(const std::vector<std::string>& args);

}  // namespace pagelaunch
