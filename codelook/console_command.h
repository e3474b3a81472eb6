// codelook's console: runs the mode the command line asks for (a lookup, many lookups,
// --explain, --search, --help, --version) and reports on standard error. Needs no
// display and no window toolkit.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "console_arguments.h"
#include "console_input.h"
#include "console_output.h"

namespace codelook {

// Runs the console action that argv asks for and returns its exit status, or
// std::nullopt when argv holds no arguments and the window should start.
// `installedData` is the shipped data file, read when the working folder has no
// SENSDATA.DAT and no --data option names a file (empty: there is none).
//
// Exit statuses: those of LookupOutcome for a lookup (0 description, 1 not found,
// 2 input error, 3 data file not usable); 0 for --help and --version; kUsageStatus
// for a command line it does not understand; kOutputFailureStatus when the answer
// could not be written.
// `standardInput` is what --lookup - and --explain read as standard input (null:
// std::cin, whose reads never count as waiting).
std::optional<int> RunConsoleCommand(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err,
                                     const std::filesystem::path& installedData = {},
                                     ByteInput* standardInput = nullptr);

// The line written to standard error when no data file was found: the answer text
// itself is fixed, so the help goes there. It names the folder that was searched and,
// when there is one, the place of the installed data file, and how to name a file.
std::string OpenFailureHint(const std::filesystem::path& searched,
                            const std::filesystem::path& installedData);

}  // namespace codelook
