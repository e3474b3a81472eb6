// The command-line side of codelook: --lookup, --help and --version.
// Needs no display and no window toolkit.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace codelook {

// Runs the console action that argv asks for and returns its exit status, or
// std::nullopt when argv holds no arguments and the window should start.
//
// Exit statuses: those of LookupOutcome for --lookup (0 description, 1 not found,
// 2 input error, 3 data file not opened); 0 for --help and --version; kUsageStatus
// for a command line it does not understand; kOutputFailureStatus when the answer
// could not be written.
std::optional<int> RunConsoleCommand(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err);

// The statuses of the sysexits convention, which stay clear of the lookup's own 0 to 3.
inline constexpr int kUsageStatus = 64;
inline constexpr int kOutputFailureStatus = 74;

// Writes the --help text.
void WriteUsage(std::ostream& out);

// The line written to standard error when --lookup could not open the data file: the
// answer text itself is fixed, so the help goes there. It names the folder that was
// searched and, when `installedData` exists, the installed data file and how to use
// it.
std::string OpenFailureHint(const std::filesystem::path& searched,
                            const std::filesystem::path& installedData);

// The answer as a terminal or a script wants it: every CR LF becomes LF, and a LF is
// added when the answer does not end with one.
std::string ConsoleText(const std::string& answer);

}  // namespace codelook
