/*
 * Turns argv into a ConsoleArguments and holds the usage text. A first argument of --help, -h or
 * --version is settled at once; anything else goes to an ArgumentReader, which collects options
 * and values from left to right and checks only at the end whether they fit together. The mode is
 * therefore known last, and the same list of values serves as TEXTs, FILEs or WORDs depending on
 * it. A failed parse can leave the result partly filled, so it is to be used only after a return
 * of true.
 */
#include "console_arguments.h"

#include <string_view>

#include "error_text.h"

namespace codelook {

namespace {

// The first two take a value and are matched by ValueOption; the other three are plain flags that
// ReadOne compares whole.
constexpr std::string_view kLookupOption = "--lookup";
constexpr std::string_view kDataOption = "--data";
constexpr std::string_view kExplainOption = "--explain";
constexpr std::string_view kSummaryOption = "--summary";
constexpr std::string_view kSearchOption = "--search";

// The option that takes a value which `current` names, alone or as NAME=VALUE: --lookup
// TEXT, --lookup=TEXT, --data FILE, --data=FILE. Empty: none.
std::string_view ValueOption(std::string_view current) {
    for (const std::string_view name : {kLookupOption, kDataOption}) {
        // The character after the name must be '=', so "--lookups" does not pass for "--lookup".
        // The size test comes first because a string_view must not be indexed at its end.
        if (current == name || (current.starts_with(name) && current.size() > name.size() &&
                                current[name.size()] == '=')) {
            return name;
        }
    }
    return {};
}

// The reading of argv after a first argument that is neither --help nor --version.
class ArgumentReader {
public:
    // Keeps the pointer to argv without copying it, so argv must outlive the reader. One reader
    // serves one command line, since its flags are not reset.
    ArgumentReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    bool Read(ConsoleArguments* args, std::string* problem) {
        // ReadOne moves `i` on by itself when it consumes a following value; the loop's own step
        // then passes that value.
        for (int i = 1; i < argc_; ++i) {
            if (!ReadOne(i, args, problem)) return false;
        }
        // These checks wait until all arguments are read, so the order of the options does not
        // matter: "--summary --explain" is as good as "--explain --summary".
        if (explain_ && search_)
            return Fail(problem, "'--explain' and '--search' do not go together");
        if (args->summary && !explain_) return Fail(problem, "'--summary' goes with '--explain'");
        if (search_ && args->values.empty()) return Fail(problem, "option '--search' needs a WORD");
        // A lookup without any value ends here, as with "--data FILE" alone. --explain is exempt
        // because RunExplain reads standard input when no FILE is given.
        if (args->values.empty() && !explain_) {
            return Fail(problem, "option '--data' needs a TEXT to look up");
        }
        // The two flags cannot both be set at this point, so the order of the tests decides
        // nothing.
        args->mode = explain_  ? ConsoleMode::kExplain
                     : search_ ? ConsoleMode::kSearch
                               : ConsoleMode::kLookup;
        return true;
    }

private:
    // A null entry reads as an empty argument, as a string_view must not be built from a null
    // pointer.
    std::string_view Arg(int i) const { return argv_[i] != nullptr ? argv_[i] : ""; }

    // The argument at `i`, and the value after it when it takes one.
    bool ReadOne(int& i, ConsoleArguments* args, std::string* problem) {
        const std::string_view current = Arg(i);
        // Comes before every option test, so after "--" even "--data" or a second "--" is kept as
        // a value.
        if (optionsEnded_) {
            args->values.emplace_back(current);
            return true;
        }
        if (current == "--") {
            // What follows is TEXT, FILE or WORD even when it starts with a dash.
            optionsEnded_ = true;
            return true;
        }
        // The conditional picks which of the three flags to set. Repeating a flag is harmless. The
        // whole argument must match, so "--explain=x" falls through and is refused below as
        // unrecognized.
        if (current == kExplainOption || current == kSummaryOption || current == kSearchOption) {
            (current == kExplainOption   ? explain_
             : current == kSummaryOption ? args->summary
                                         : search_) = true;
            return true;
        }
        // Empty when the argument is not a value option; the code below then treats it as a bare
        // value or an unknown option.
        const std::string_view option = ValueOption(current);
        std::string value;
        if (!option.empty()) {
            if (current.size() > option.size()) {
                // Skips the name and the '='. For "--lookup=080E" the name has 8 characters, so
                // the value starts at 9 and is "080E"; "--data=" gives an empty value, not an
                // error.
                value = std::string(current.substr(option.size() + 1));
            } else if (i + 1 < argc_ && argv_[i + 1] != nullptr) {
                // Taken whatever it looks like: in "--lookup --explain" the second word is the
                // text to look up, not an option.
                value = argv_[++i];
            } else {
                return Fail(problem, "option '" + std::string(option) + "' requires an argument");
            }
        } else if (current.size() > 1 && current.front() == '-') {
            // A single "-" is too short to get here and becomes a value, which later stands for
            // standard input. An empty argument becomes a value as well.
            return Fail(problem, "unrecognized argument '" + std::string(current) + "'");
        } else {
            // A value on its own is looked up, as pasted into a terminal.
            value = std::string(current);
        }
        if (option == kDataOption) {
            // A second --data is refused rather than replacing the first. `current` still names
            // the option here, even when `i` has moved on to its value.
            if (args->dataFile) {
                return Fail(problem, "unexpected argument '" + std::string(current) + "'");
            }
            args->dataFile = std::move(value);
        } else {
            // Values of --lookup and bare values share one list in the order given, so "--lookup
            // 080E 0801" asks for two lookups.
            args->values.push_back(std::move(value));
        }
        return true;
    }

    // The full count including the program name, which is why reading starts at index 1.
    int argc_;
    const char* const* argv_;
    bool optionsEnded_ = false;
    bool explain_ = false;
    bool search_ = false;
};

}  // namespace

// Reads argv[1] without looking at argc, so the caller must have checked that there is an
// argument; RunConsoleCommand does. The help and version options count only in first place: in
// "--explain --help" the reader refuses the second word as unrecognized.
bool ParseConsoleArguments(int argc, const char* const* argv, ConsoleArguments* args,
                           std::string* problem) {
    const std::string_view first = argv[1] != nullptr ? argv[1] : "";
    if (first == "--help" || first == "-h" || first == "--version") {
        // These options stand alone; the first extra argument is named in the message.
        if (argc > 2) {
            const std::string_view second = argv[2] != nullptr ? argv[2] : "";
            return Fail(problem, "unexpected argument '" + std::string(second) + "'");
        }
        args->mode = first == "--version" ? ConsoleMode::kVersion : ConsoleMode::kHelp;
        return true;
    }
    return ArgumentReader(argc, argv).Read(args, problem);
}

// Only inserts the text; RunConsoleCommand flushes the stream and checks whether the writing
// worked. The limits, forms and exit statuses described here are plain text, so a change to the
// code behind them must be repeated here by hand.
void WriteUsage(std::ostream& out) {
    // The adjacent literals join into one string, so each line needs its own \n and there must be
    // no comma between them.
    out << "Usage: codelook [--data FILE] [--lookup] TEXT...\n"
           "       codelook [--data FILE] --lookup -\n"
           "       codelook [--data FILE] --explain [--summary] [FILE...]\n"
           "       codelook [--data FILE] --search WORD...\n"
           "       codelook --help | --version\n"
           "\n"
           "Explains an SNA sense code. TEXT is four hex digits of sense code, optionally\n"
           "followed by four hex digits of sense code specific information (080E or\n"
           "080E000B). Values as logs and screens show them are taken too: 080e, 0x080E,\n"
           "X'080E000B', '080E 000B', 080E:000B, 080E-000B and 080E/000B; blanks around\n"
           "TEXT are ignored. Several TEXTs, or - for one a line from standard input, are\n"
           "answered in turn, an empty line between answers; each line from standard input\n"
           "is answered as soon as it is read.\n"
           "\n"
           "The descriptions come from the file SENSDATA.DAT in the current directory or,\n"
           "when it has none, from the installed data file. A data file over 64 MiB is no\n"
           "sense data file and is refused.\n"
           "\n"
           "  --lookup TEXT  write the description for TEXT to standard output (TEXT\n"
           "                 alone does the same)\n"
           "  --explain      write each line of the FILEs (standard input when none, or -)\n"
           "                 that carries sense data, then each value's description,\n"
           "                 indented, then an empty line, as each line is read. A value\n"
           "                 counts only after the word \"sense\" (not \"carrier sense\"),\n"
           "                 directly or after words and marks such as code, data, hex,\n"
           "                 =, : and ( (\"SENSE=0801/0000\", \"Sense data: 0801 0000\",\n"
           "                 \"SENSE(0801)\", \"sense data '08010000'\", \"SNA sense\n"
           "                 X'10010000'\"), in a form TEXT may have, standing on its own\n"
           "                 and not followed by a unit (\"1000 Mbps\", \"250 ms\"); one\n"
           "                 \"sense\" may list several values. Times, addresses, dumps and\n"
           "                 other hex never count. A line over 1 MiB is shown by its first\n"
           "                 256 bytes and [...]\n"
           "  --summary      with --explain: one line per value instead, how often it\n"
           "                 occurred, the value and its description's first line (the\n"
           "                 first 65,536 distinct values apart, the rest as \"others\")\n"
           "  --search WORD  list the codes and specific values whose descriptions hold\n"
           "                 every WORD as a whole word (any case; a WORD does not match\n"
           "                 the beginning of a longer word), in code order: the value, its\n"
           "                 code's name and the line that holds the WORDs\n"
           "  --data FILE    read the descriptions from FILE\n"
           "  --help         show this help and exit\n"
           "  --version      show the version number and exit\n"
           "  --             end of the options: what follows is TEXT, FILE or WORD\n"
           "\n"
           "Memory stays within the data file's size and a few MiB, whatever the input.\n"
           "\n"
           "Exit status of a lookup:\n"
           "  0  the description was found (perhaps without the specific information)\n"
           "  1  the sense code is not in the data file\n"
           "  2  TEXT is not 4 to 8 hex digits, or standard input could not be read\n"
           "  3  the data file could not be used (standard error says why)\n"
           " 64  the command line was not understood\n"
           " 74  the answer could not be written\n"
           "Several lookups give the worst of their statuses. --explain and --search give\n"
           "0 when something was found, 1 when nothing was, 2 when an input FILE could\n"
           "not be read (the others still are), 3 as above.\n";
}

}  // namespace codelook
