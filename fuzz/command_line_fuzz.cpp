// Command-line quoting and splitting. Any text splits without harm; a list of
// arguments quoted and joined splits back into the same list; a program and its
// arguments written as a command line come back as that program and those arguments.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "process/command_line.h"

namespace {

// Every program exists, so the line's front is the quoted program.
class AnyProgram : public process::FileProbe {
public:
    bool IsExecutableFile(const std::string&) const override { return true; }
};

std::string Show(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& item : list) text += "[" + item + "]";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)process::SplitArguments(bytes);

    // The input as a list of arguments, NUL-separated; a command line is a C string,
    // so no argument can hold a NUL.
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        args.emplace_back(bytes.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        line += process::QuoteArgument(arg);
    }
    const std::vector<std::string> back = process::SplitArguments(line);
    FUZZ_CHECK(back == args,
               "quote then split: " + Show(args) + " became " + Show(back) + " through " + line);

    // The first argument as the program, when it can be written at all: a program path
    // is not escaped, so it may hold no double quote, and it must name something.
    const std::string program = args.front();
    if (!program.empty() && program.find('"') == std::string::npos &&
        program.find('/') != std::string::npos) {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        const std::string command = process::JoinCommandLine(program, rest);
        const process::ParsedCommandLine parsed =
            process::SplitCommandLine(command, "/usr/bin", AnyProgram());
        FUZZ_CHECK(parsed.program == program,
                   "program " + program + " came back as " + parsed.program + " from " + command);
        FUZZ_CHECK(!parsed.argv.empty() &&
                       std::vector<std::string>(parsed.argv.begin() + 1, parsed.argv.end()) == rest,
                   "arguments " + Show(rest) + " came back as " + Show(parsed.argv));
    }
    return 0;
}
