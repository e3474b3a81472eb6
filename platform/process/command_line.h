// Windows command lines on Linux, both ways: how a launcher command line ("browser
// path, one blank, address") becomes a program and its argument vector, as a process is
// started here from a file and an argument vector instead of from one line of text; and
// how a program and its arguments are written as such a line, as the registry holds
// commands.
//
// The front of the line names the program:
//   - a front that begins with a double quote runs up to the next double quote;
//   - otherwise, as on the system the settings come from, the line is tried at each
//     blank (space or tab), shortest first, and the first prefix that names an
//     executable file is the program, so a path that holds blanks still starts
//     without quotes; when no prefix does, the program is the first word.
// A name without a slash is looked up along PATH. The rest of the line is split into
// arguments by the Windows command-line rules: blanks separate, double quotes group,
// backslashes are literal except before a double quote, where 2n backslashes give n
// and open or close a group and 2n+1 give n and a literal quote, and "" inside a
// group is a literal quote. Nothing else is interpreted: no shell sees the line.
// Writing a line is the inverse: the program in double quotes, then each argument,
// quoted by the same rules when it is empty or holds blanks or quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace process {

// Answers whether a path names an executable regular file. A seam for tests.
class FileProbe {
public:
    virtual ~FileProbe() = default;
    virtual bool IsExecutableFile(const std::string& path) const = 0;
};

// The real file system, as the calling process may execute files.
class SystemFileProbe : public FileProbe {
public:
    bool IsExecutableFile(const std::string& path) const override;
};

struct ParsedCommandLine {
    // The file to execute; empty when the line names no program that can run.
    std::string program;
    // argv[0] is the program's name as the line gives it, unquoted; then the arguments.
    std::vector<std::string> argv;
};

// Which names and search path entries count when a program is looked up.
enum class SearchRule {
    // As a shell finds a program: a name holding a slash is taken as it stands, relative
    // or not; an empty entry of the search path is the current directory, a relative
    // entry is taken as it stands.
    kShell,
    // Only absolute paths, as a command written for the registry needs: a name holding
    // a slash must begin with one, relative and empty entries are skipped and trailing
    // slashes of an entry are dropped.
    kAbsoluteOnly,
};

// `name` as a file to execute: a name holding a slash as it stands when it is
// executable, a name without one looked up along `searchPath` (colon-separated), the
// first executable candidate winning. Empty when nothing executable is found.
std::string ResolveProgram(const std::string& name, const std::string& searchPath,
                           const FileProbe& probe, SearchRule rule = SearchRule::kShell);

// The argument vector of a text, split by the rules above.
std::vector<std::string> SplitArguments(std::string_view text);

ParsedCommandLine SplitCommandLine(const std::string& commandLine, const std::string& searchPath,
                                   const FileProbe& probe);

// PATH of the environment, or the system's default search path when it is unset.
std::string CurrentSearchPath();

// One argument as the Windows rules read it back: unchanged when it is not empty and
// holds no blank, tab, line feed, vertical tab or double quote; otherwise in double
// quotes, with a quote escaped by a backslash and backslashes doubled where they come
// before a quote.
std::string QuoteArgument(const std::string& argument);

// A command line in the Windows form: the program in double quotes, then the arguments,
// each quoted as QuoteArgument does. The program itself is not escaped: a program path
// holding a double quote cannot be written this way.
std::string JoinCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace process
