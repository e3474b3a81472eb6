#include "console_lookup.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "install_layout.h"
#include "log_explain.h"
#include "sense_lookup.h"

#ifndef CODELOOK_VERSION
#error "CODELOOK_VERSION must be defined by the build"
#endif

namespace codelook {

namespace {

constexpr std::string_view kProgram = "codelook";
constexpr std::string_view kLookupOption = "--lookup";
constexpr std::string_view kDataOption = "--data";
constexpr std::string_view kExplainOption = "--explain";
constexpr std::string_view kSummaryOption = "--summary";
constexpr std::string_view kSearchOption = "--search";

int UsageError(std::ostream& err, std::string_view problem) {
    err << kProgram << ": " << problem << "\n"
        << "Try '" << kProgram << " --help' for more information.\n";
    return kUsageStatus;
}

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

constexpr std::size_t kHalf = 4;

// "0801 0000", "0801:0000", "0801-0000", "0801/0000": two halves of four with blanks and
// at most one colon, hyphen or slash between them.
std::string JoinedHalves(std::string_view text) {
    if (text.size() <= 2 * kHalf) return std::string(text);
    const std::string_view first = text.substr(0, kHalf);
    std::string_view rest = text.substr(kHalf);
    const auto isSeparator = [](char c) {
        return IsBlank(c) || c == ':' || c == '-' || c == '/';
    };
    for (const char c : first) {
        if (isSeparator(c)) return std::string(text);
    }
    int marks = 0;
    while (!rest.empty() && isSeparator(rest.front())) {
        if (!IsBlank(rest.front())) ++marks;
        rest.remove_prefix(1);
    }
    if (marks > 1 || rest.size() != kHalf) return std::string(text);
    for (const char c : rest) {
        if (isSeparator(c)) return std::string(text);
    }
    return std::string(first) + std::string(rest);
}

int Lookup(const std::string& pasted, const SenseDataChoice& data,
           const std::filesystem::path& installedData, std::ostream& out, std::ostream& err) {
    const std::string& path = data.path;
    const SenseLookupResult result = LookupWithKind(PastedSenseData(pasted), path);
    if (result.outcome == LookupOutcome::kNotFound && result.noCodeLine) {
        // "Not found" would blame the code; the file is what is wrong.
        err << kProgram << ": " << path << ": not a sense data file\n";
        return static_cast<int>(LookupOutcome::kOpenFailure);
    }
    const std::string text = ConsoleText(result.text);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        err << kProgram << ": cannot write the answer to standard output\n";
        return kOutputFailureStatus;
    }
    if (result.outcome == LookupOutcome::kOpenFailure) {
        if (data.found) {
            err << kProgram << ": " << path << ": " << result.reason << "\n";
        } else {
            std::error_code ec;
            err << OpenFailureHint(std::filesystem::current_path(ec), installedData);
        }
    }
    return static_cast<int>(result.outcome);
}

}  // namespace

std::string OpenFailureHint(const std::filesystem::path& searched,
                            const std::filesystem::path& installedData) {
    std::string hint = std::string(kProgram) + ": " + kSenseDataFileName +
                       " was looked for in the current folder, " + searched.string();
    if (!installedData.empty()) hint += ", and as " + installedData.string();
    return hint + "; name a data file with --data FILE\n";
}

std::string PastedSenseData(std::string_view pasted) {
    std::string_view text = Trimmed(pasted);
    if (text.size() >= 3 && (text[0] == 'X' || text[0] == 'x') && text[1] == '\'' &&
        text.back() == '\'') {
        text = Trimmed(text.substr(2, text.size() - 3));
    } else if (text.size() >= 2 && (text[0] == '\'' || text[0] == '"') && text.back() == text[0]) {
        // Quoted as a log or a message shows it: '080E 000B'.
        text = Trimmed(text.substr(1, text.size() - 2));
        if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            text.remove_prefix(2);
        }
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    std::string value = JoinedHalves(text);
    // Only ASCII letters: a byte above 127 is a character of the data file's code page.
    for (char& c : value) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return value;
}

void WriteUsage(std::ostream& out) {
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

std::string ConsoleText(const std::string& answer) {
    std::string text;
    text.reserve(answer.size() + 1);
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '\r' && i + 1 < answer.size() && answer[i + 1] == '\n') continue;
        text.push_back(answer[i]);
    }
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    return text;
}

std::optional<int> RunConsoleCommand(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err, const std::filesystem::path& installedData,
                                     ByteInput* standardInput) {
    if (argc <= 1 || argv == nullptr) return std::nullopt;
    const auto arg = [&](int i) -> std::string_view {
        return argv[i] != nullptr ? argv[i] : "";
    };

    const std::string_view first = arg(1);
    if (first == "--help" || first == "-h" || first == "--version") {
        if (argc > 2) return UsageError(err, "unexpected argument '" + std::string(arg(2)) + "'");
        if (first == "--version") {
            out << CODELOOK_VERSION << "\n";
        } else {
            WriteUsage(out);
        }
        out.flush();
        return out ? 0 : kOutputFailureStatus;
    }

    std::vector<std::string> typed;
    std::optional<std::string> dataFile;
    bool explain = false;
    bool summary = false;
    bool search = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view current = arg(i);
        if (optionsEnded) {
            typed.emplace_back(current);
            continue;
        }
        if (current == "--") {
            // What follows is TEXT, FILE or WORD even when it starts with a dash.
            optionsEnded = true;
            continue;
        }
        if (current == kExplainOption || current == kSummaryOption || current == kSearchOption) {
            (current == kExplainOption ? explain : current == kSummaryOption ? summary : search) =
                true;
            continue;
        }
        // --lookup TEXT, --lookup=TEXT, --data FILE, --data=FILE.
        bool isData = false;
        std::string_view option;
        for (const std::string_view name : {kLookupOption, kDataOption}) {
            if (current == name || (current.starts_with(name) && current.size() > name.size() &&
                                    current[name.size()] == '=')) {
                option = name;
                isData = name == kDataOption;
            }
        }
        std::string value;
        if (!option.empty()) {
            if (current.size() > option.size()) {
                value = std::string(current.substr(option.size() + 1));
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                value = argv[++i];
            } else {
                return UsageError(err, "option '" + std::string(option) + "' requires an argument");
            }
        } else if (current.size() > 1 && current.front() == '-') {
            return UsageError(err, "unrecognized argument '" + std::string(current) + "'");
        } else {
            // A value on its own is looked up, as pasted into a terminal.
            value = std::string(current);
        }
        if (isData) {
            if (dataFile) return UsageError(err, "unexpected argument '" + std::string(current) + "'");
            dataFile = std::move(value);
        } else {
            typed.push_back(std::move(value));
        }
    }
    if (explain && search) return UsageError(err, "'--explain' and '--search' do not go together");
    if (summary && !explain) return UsageError(err, "'--summary' goes with '--explain'");
    if (search && typed.empty()) return UsageError(err, "option '--search' needs a WORD");
    if (typed.empty() && !explain) return UsageError(err, "option '--data' needs a TEXT to look up");

    const SenseDataChoice data =
        dataFile ? SenseDataChoice{*dataFile, true} : ChooseSenseDataFile(installedData);
    if (!explain && !search && typed.size() == 1 && typed.front() != "-") {
        return Lookup(typed.front(), data, installedData, out, err);
    }

    // Says why the data file cannot be used: one that could not be read with its
    // reason (where it was looked for, when there is no file at all), one without a
    // code line as no sense data file.
    const auto reportUnusable = [&](bool opened, const std::string& reason) {
        std::error_code ec;
        if (opened) {
            err << kProgram << ": " << data.path << ": not a sense data file\n";
        } else if (data.found || std::filesystem::exists(data.path, ec)) {
            err << kProgram << ": " << data.path << ": " << reason << "\n";
        } else {
            err << OpenFailureHint(std::filesystem::current_path(ec), installedData);
        }
        return static_cast<int>(LookupOutcome::kOpenFailure);
    };
    if (search) {
        std::string reason;
        bool anyCodeLine = false;
        const int found = SearchWords(data.path, typed, out, &reason, &anyCodeLine);
        if (found == static_cast<int>(LookupOutcome::kOpenFailure)) {
            return reportUnusable(reason.empty(), reason);
        }
        if (!out) {
            err << kProgram << ": cannot write the answer to standard output\n";
            return kOutputFailureStatus;
        }
        return found;
    }

    // Many answers from one reading of the data file.
    const SenseIndex index = SenseIndex::Load(data.path);
    if (!index.Opened() || !index.HasCodeLine()) {
        return reportUnusable(index.Opened(), index.OpenFailureReason());
    }
    std::unique_ptr<ByteInput> cinInput;
    if (standardInput == nullptr) {
        cinInput = StreamInput(std::cin);
        standardInput = cinInput.get();
    }
    int status = 0;
    if (explain) {
        std::vector<std::unique_ptr<ByteInput>> files;
        std::vector<ExplainInput> inputs;
        if (typed.empty()) typed.push_back("-");
        for (const std::string& name : typed) {
            if (name == "-") {
                inputs.push_back({"standard input", standardInput, {}});
                continue;
            }
            std::error_code ec;
            if (std::filesystem::is_directory(name, ec)) {
                inputs.push_back({name, nullptr, "is a folder"});
                continue;
            }
            std::string why;
            std::unique_ptr<ByteInput> file = OpenInputFile(name, &why);
            inputs.push_back({name, file.get(), why});
            if (file) files.push_back(std::move(file));
        }
        status = ExplainLog(index, inputs, summary, out, err);
    } else {
        LookupRun run(index, out);
        bool unreadable = false;
        for (const std::string& value : typed) {
            if (value != "-") {
                run.Answer(value);
                continue;
            }
            std::string why;
            if (!run.AnswerLines(*standardInput, &why)) {
                err << kProgram << ": standard input: " << why << "\n";
                unreadable = true;
            }
        }
        status = run.Finish();
        // A value that could not be read is an input error, as one that is no value.
        if (unreadable && status < 2) status = 2;
    }
    if (!out || status == kOutputFailureStatus) {
        err << kProgram << ": cannot write the answer to standard output\n";
        return kOutputFailureStatus;
    }
    return status;
}

}  // namespace codelook
