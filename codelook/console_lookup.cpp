#include "console_lookup.h"

#include <string_view>

#include "install_layout.h"
#include "sense_lookup.h"

#ifndef CODELOOK_VERSION
#error "CODELOOK_VERSION must be defined by the build"
#endif

namespace codelook {

namespace {

constexpr std::string_view kProgram = "codelook";
constexpr std::string_view kLookupOption = "--lookup";
constexpr std::string_view kLookupOptionWithValue = "--lookup=";

int UsageError(std::ostream& err, std::string_view problem) {
    err << kProgram << ": " << problem << "\n"
        << "Try '" << kProgram << " --help' for more information.\n";
    return kUsageStatus;
}

int Lookup(const std::string& typed, std::ostream& out, std::ostream& err) {
    const SenseLookupResult result = LookupWithKind(typed);
    const std::string text = ConsoleText(result.text);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        err << kProgram << ": cannot write the answer to standard output\n";
        return kOutputFailureStatus;
    }
    if (result.outcome == LookupOutcome::kOpenFailure) {
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
        // The installed data file lies in the data folder that also holds the help page.
        const std::filesystem::path installed =
            ec ? std::filesystem::path()
               : HelpFilePath(program).parent_path().parent_path() / kSenseDataFileName;
        if (!result.reason.empty()) err << kProgram << ": " << kSenseDataFileName << ": " << result.reason << "\n";
        err << OpenFailureHint(here, installed);
    }
    return static_cast<int>(result.outcome);
}

}  // namespace

std::string OpenFailureHint(const std::filesystem::path& searched,
                            const std::filesystem::path& installedData) {
    std::string hint = std::string(kProgram) + ": " + kSenseDataFileName +
                       " was looked for in the current folder, " + searched.string();
    std::error_code ec;
    if (!installedData.empty() && std::filesystem::is_regular_file(installedData, ec)) {
        hint += "; the installed data file is " + installedData.string() + ": run (cd '" +
                installedData.parent_path().string() + "' && codelook --lookup CODE)";
    } else {
        hint += "; run codelook in the folder that holds the data file";
    }
    return hint + "\n";
}

void WriteUsage(std::ostream& out) {
    out << "Usage: codelook --lookup TEXT\n"
           "       codelook --help | --version\n"
           "\n"
           "Explains an SNA sense code. TEXT is four hex digits of sense code, optionally\n"
           "followed by four hex digits of sense code specific information (080E or\n"
           "080E000B). The descriptions come from the file SENSDATA.DAT in the current\n"
           "directory, read afresh for every lookup.\n"
           "\n"
           "  --lookup TEXT  write the description for TEXT to standard output\n"
           "  --help         show this help and exit\n"
           "  --version      show the version number and exit\n"
           "\n"
           "Exit status of --lookup:\n"
           "  0  the description was found (perhaps without the specific information)\n"
           "  1  the sense code is not in the data file\n"
           "  2  TEXT is not 4 to 8 hex digits\n"
           "  3  SENSDATA.DAT could not be opened\n"
           " 64  the command line was not understood\n"
           " 74  the answer could not be written\n";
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
                                     std::ostream& err) {
    if (argc <= 1 || argv == nullptr) return std::nullopt;

    const std::string_view action = argv[1] != nullptr ? argv[1] : "";
    int used = 2;
    std::optional<std::string> typed;
    if (action == kLookupOption) {
        if (argc < 3 || argv[2] == nullptr) {
            return UsageError(err, "option '--lookup' requires an argument");
        }
        typed = argv[2];
        used = 3;
    } else if (action.starts_with(kLookupOptionWithValue)) {
        typed = std::string(action.substr(kLookupOptionWithValue.size()));
    } else if (action != "--help" && action != "-h" && action != "--version") {
        return UsageError(err, "unrecognized argument '" + std::string(action) + "'");
    }
    if (argc > used) {
        return UsageError(err, "unexpected argument '" +
                                   std::string(argv[used] != nullptr ? argv[used] : "") + "'");
    }

    if (typed) return Lookup(*typed, out, err);
    if (action == "--version") {
        out << CODELOOK_VERSION << "\n";
    } else {
        WriteUsage(out);
    }
    out.flush();
    return out ? 0 : kOutputFailureStatus;
}

}  // namespace codelook
