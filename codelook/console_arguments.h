// The command line of codelook's console modes: what argv asks for, and the --help
// text that describes it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace codelook {

// The status of a command line that is not understood (sysexits' EX_USAGE, clear of
// the lookup's own 0 to 3).
inline constexpr int kUsageStatus = 64;

enum class ConsoleMode {
    kHelp,
    kVersion,
    kLookup,   // TEXT... or --lookup -: one answer each
    kExplain,  // --explain [--summary] [FILE...]
    kSearch,   // --search WORD...
};

struct ConsoleArguments {
    ConsoleMode mode = ConsoleMode::kLookup;
    // The TEXTs, FILEs or WORDs, in order.
    std::vector<std::string> values;
    // --data FILE.
    std::optional<std::string> dataFile;
    // --summary, with --explain.
    bool summary = false;
};

// Reads argv, which holds at least one argument. False when the command line is not
// understood: `problem` then says what, in a few words for the usage message.
bool ParseConsoleArguments(int argc, const char* const* argv, ConsoleArguments* args,
                           std::string* problem);

// Writes the --help text.
void WriteUsage(std::ostream& out);

}  // namespace codelook
