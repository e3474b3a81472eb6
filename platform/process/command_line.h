// How a launcher command line ("browser path, one blank, address") becomes a program
// and its argument vector on Linux, where a process is started from a file and an
// argument vector instead of from one line of text.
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

// `name` as a file to execute: a name holding a slash as it stands when it is
// executable, a name without one looked up along `searchPath` (an empty entry means
// the current directory). Empty when nothing executable is found.
std::string ResolveProgram(const std::string& name, const std::string& searchPath,
                           const FileProbe& probe);

// The argument vector of a text, split by the rules above.
std::vector<std::string> SplitArguments(std::string_view text);

ParsedCommandLine SplitCommandLine(const std::string& commandLine, const std::string& searchPath,
                                   const FileProbe& probe);

// PATH of the environment, or the system's default search path when it is unset.
std::string CurrentSearchPath();

// The folder the Browse dialog opens in: that of the program the current text
// names (quoted or not, options after it allowed), else that of the text itself,
// else /usr/bin, where browsers are usually installed.
std::string BrowseStartFolder(const std::string& currentPath);

}  // namespace process
