// The command-line side of codelook: --lookup, --help and --version.
// Needs no display and no window toolkit.
#pragma once

#include <optional>
#include <ostream>

namespace codelook {

// Runs the console action that argv asks for and returns its exit status, or
// std::nullopt when argv holds no arguments and the window should start.
std::optional<int> RunConsoleCommand(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err);

}  // namespace codelook
