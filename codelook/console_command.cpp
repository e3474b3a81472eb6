/*
 * Runs codelook's console modes and turns their results into exit statuses. RunConsoleCommand
 * parses the arguments, answers help and version without touching a data file, then picks the data
 * file and passes it with the streams in a Console to one of three runners: a single lookup, a
 * word search, or many answers from one loaded index. Answers go to `out` and complaints to `err`.
 * Trouble with the data file ends in ReportUnusableData, and a failed output stream takes
 * precedence over the status of the answer.
 */
#include "console_command.h"

#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "install_layout.h"
#include "log_explain.h"
#include "lookup_run.h"
#include "pasted_value.h"
#include "sense_lookup.h"
#include "word_search.h"

#ifndef CODELOOK_VERSION
#error "CODELOOK_VERSION must be defined by the build"
#endif

namespace codelook {

namespace {

constexpr std::string_view kProgram = "codelook";

int UsageError(std::ostream& err, std::string_view problem) {
    err << kProgram << ": " << problem << "\n"
        << "Try '" << kProgram << " --help' for more information.\n";
    return kUsageStatus;
}

int OutputFailure(std::ostream& err) {
    err << kProgram << ": cannot write the answer to standard output\n";
    return kOutputFailureStatus;
}

// What every mode reads and writes.
struct Console {
    // The data choice is held by value, while the paths and streams are references to the
    // arguments of RunConsoleCommand, so a Console must not outlive that call.
    SenseDataChoice data;
    const std::filesystem::path& installedData;
    std::ostream& out;
    std::ostream& err;
    ByteInput* standardInput;  // null: std::cin
};

// Says why the data file cannot be used: one that was read but has no code line is no
// sense data file; one that could not be read, its reason; where it was looked for,
// when there is no file at all.
int ReportUnusableData(const Console& console, bool opened, const std::string& reason) {
    // Taking an error code keeps the file system calls below from throwing; if the existence test
    // itself fails, the file counts as absent.
    std::error_code ec;
    if (opened) {
        console.err << kProgram << ": " << console.data.path << ": not a sense data file\n";
    } else if (console.data.found || std::filesystem::exists(console.data.path, ec)) {
        console.err << kProgram << ": " << console.data.path << ": " << reason << "\n";
    } else {
        console.err << OpenFailureHint(std::filesystem::current_path(ec), console.installedData);
    }
    // The status is the same for all three messages; only the wording tells the cases apart.
    return static_cast<int>(LookupOutcome::kOpenFailure);
}

// One value: the file is read for it alone.
int RunLookup(const Console& console, const std::string& pasted) {
    const SenseLookupResult result = LookupWithKind(PastedSenseData(pasted), console.data.path);
    // Tested before anything is written, so standard output stays empty in this case.
    if (result.outcome == LookupOutcome::kNotFound && result.noCodeLine) {
        // "Not found" would blame the code; the file is what is wrong.
        return ReportUnusableData(console, true, result.reason);
    }
    const std::string text = ConsoleText(result.text);
    console.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered text may fail only when it is really written, so the stream is flushed before it is
    // tested.
    console.out.flush();
    if (!console.out) return OutputFailure(console.err);
    // The fixed answer is written all the same; standard error says why.
    if (result.outcome == LookupOutcome::kOpenFailure) {
        return ReportUnusableData(console, false, result.reason);
    }
    // The enumerator's number is itself the exit status.
    return static_cast<int>(result.outcome);
}

int RunSearch(const Console& console, const std::vector<std::string>& words) {
    std::string reason;
    bool anyCodeLine = false;
    const int found = SearchWords(console.data.path, words, console.out, &reason, &anyCodeLine);
    // An empty reason is taken to mean that the file was read but is no sense data file, which
    // selects that message.
    if (found == static_cast<int>(LookupOutcome::kOpenFailure)) {
        return ReportUnusableData(console, reason.empty(), reason);
    }
    if (!console.out) return OutputFailure(console.err);
    return found;
}

int RunExplain(const SenseIndex& index, const ConsoleArguments& args, ByteInput& standardInput,
               const Console& console) {
    std::vector<std::string> names = args.values;
    // No FILE means standard input, written the same way as an explicit "-".
    if (names.empty()) names.push_back("-");
    // Owns the opened files while `inputs` holds plain pointers to them, so it must live until
    // ExplainLog returns. Growing the vector moves only the owning pointers, not the files they
    // point to.
    std::vector<std::unique_ptr<ByteInput>> files;
    std::vector<ExplainInput> inputs;
    for (const std::string& name : names) {
        if (name == "-") {
            inputs.push_back({"standard input", &standardInput, {}});
            continue;
        }
        std::error_code ec;
        // Caught before opening, so that a folder gets this plain reason.
        if (std::filesystem::is_directory(name, ec)) {
            inputs.push_back({name, nullptr, "is a folder"});
            continue;
        }
        std::string why;
        std::unique_ptr<ByteInput> file = OpenInputFile(name, &why);
        // A file that did not open stays in the list at its place, with a null pointer and the
        // reason, so the other files are still handled. The plain pointer is taken before the
        // ownership moves away on the next line.
        inputs.push_back({name, file.get(), why});
        if (file) files.push_back(std::move(file));
    }
    return ExplainLog(index, inputs, args.summary, console.out, console.err);
}

int RunLookups(const SenseIndex& index, const std::vector<std::string>& values,
               ByteInput& standardInput, const Console& console) {
    // One run takes all values, so that Finish can give a single status for them together.
    LookupRun run(index, console.out);
    bool unreadable = false;
    for (const std::string& value : values) {
        if (value != "-") {
            run.Answer(value);
            continue;
        }
        std::string why;
        // A read failure is noted and the loop goes on, so values after "-" are still answered. At
        // the end it raises a status of 0 or 1 to 2, while a higher one stands.
        if (!run.AnswerLines(standardInput, &why)) {
            console.err << kProgram << ": standard input: " << why << "\n";
            unreadable = true;
        }
    }
    const int status = run.Finish();
    // A value that could not be read is an input error, as one that is no value.
    return unreadable && status < 2 ? 2 : status;
}

// --explain and several lookups: many answers from one reading of the data file.
int RunManyAnswers(const Console& console, const ConsoleArguments& args) {
    const SenseIndex index = SenseIndex::Load(console.data.path);
    // Checked before any input is opened or read, so an unusable data file is reported at once.
    if (!index.Opened() || !index.HasCodeLine()) {
        return ReportUnusableData(console, index.Opened(), index.OpenFailureReason());
    }
    // Owns the wrapper round std::cin when the caller supplied no input; it is declared out here
    // so that it outlives the block below and the run that reads from it.
    std::unique_ptr<ByteInput> cinInput;
    ByteInput* standardInput = console.standardInput;
    if (standardInput == nullptr) {
        cinInput = StreamInput(std::cin);
        standardInput = cinInput.get();
    }
    const int status = args.mode == ConsoleMode::kExplain
                           ? RunExplain(index, args, *standardInput, console)
                           : RunLookups(index, args.values, *standardInput, console);
    // Either sign of a failed output is enough: the state of the stream or the status that the run
    // returned.
    if (!console.out || status == kOutputFailureStatus) return OutputFailure(console.err);
    return status;
}

}  // namespace

// Names both places searched, or only the current folder when there is no installed path. The text
// already ends its line.
std::string OpenFailureHint(const std::filesystem::path& searched,
                            const std::filesystem::path& installedData) {
    std::string hint = std::string(kProgram) + ": " + kSenseDataFileName +
                       " was looked for in the current folder, " + searched.string();
    if (!installedData.empty()) hint += ", and as " + installedData.string();
    return hint + "; name a data file with --data FILE\n";
}

std::optional<int> RunConsoleCommand(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err, const std::filesystem::path& installedData,
                                     ByteInput* standardInput) {
    // No arguments gives no status at all, which tells the caller that no console command ran. It
    // also guarantees the argument that ParseConsoleArguments reads unchecked.
    if (argc <= 1 || argv == nullptr) return std::nullopt;
    ConsoleArguments args;
    std::string problem;
    if (!ParseConsoleArguments(argc, argv, &args, &problem)) return UsageError(err, problem);
    if (args.mode == ConsoleMode::kHelp || args.mode == ConsoleMode::kVersion) {
        if (args.mode == ConsoleMode::kVersion) {
            out << CODELOOK_VERSION << "\n";
        } else {
            WriteUsage(out);
        }
        out.flush();
        return out ? 0 : kOutputFailureStatus;
    }
    // A file named with --data is marked as found without looking. If it is missing, the report
    // then gives the reason for that file instead of listing the places searched.
    const Console console{
        args.dataFile ? SenseDataChoice{*args.dataFile, true} : ChooseSenseDataFile(installedData),
        installedData, out, err, standardInput};
    // Only one literal value takes this path; a single "-" may bring many lines and so goes to
    // RunManyAnswers with the loaded index.
    if (args.mode == ConsoleMode::kLookup && args.values.size() == 1 &&
        args.values.front() != "-") {
        return RunLookup(console, args.values.front());
    }
    if (args.mode == ConsoleMode::kSearch) return RunSearch(console, args.values);
    return RunManyAnswers(console, args);
}

}  // namespace codelook
