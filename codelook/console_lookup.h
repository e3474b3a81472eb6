// The command-line side of codelook: --lookup, --help and --version.
// Needs no display and no window toolkit.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "console_input.h"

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

// The statuses of the sysexits convention, which stay clear of the lookup's own 0 to 3.
inline constexpr int kUsageStatus = 64;
inline constexpr int kOutputFailureStatus = 74;

// Writes the --help text.
void WriteUsage(std::ostream& out);

// The line written to standard error when no data file was found: the answer text
// itself is fixed, so the help goes there. It names the folder that was searched and,
// when there is one, the place of the installed data file, and how to name a file.
std::string OpenFailureHint(const std::filesystem::path& searched,
                            const std::filesystem::path& installedData);

// What the console looks up for a value pasted from a log or a screen: blanks around it
// trimmed, a 0x or 0X prefix or X'...', '...' or "..." quoting dropped, the two halves
// joined when a run of blanks and at most one colon, hyphen or slash stand between them, and letters in capitals, as
// the window's code field would hold them. Anything else is left as it is, for the
// lookup's own input check to answer.
std::string PastedSenseData(std::string_view pasted);

// The answer as a terminal or a script wants it: every CR LF becomes LF, and a LF is
// added when the answer does not end with one.
std::string ConsoleText(const std::string& answer);

}  // namespace codelook
