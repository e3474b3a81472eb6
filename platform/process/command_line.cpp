/*
 * Turns one line of text into a program and an argument vector, and writes such a line back.
 * SplitCommandLine cuts the front off the line, asks ResolveProgram whether it names something
 * executable, and hands the remainder to SplitArguments. JoinCommandLine goes the other way and
 * passes each argument through QuoteArgument, whose output SplitArguments must read back as the
 * same text, so a change to one of these two needs the matching change in the other. File checks
 * go through the probe the caller passes in.
 */
#include "process/command_line.h"

namespace process {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string ResolveProgram(const std::string& name, const std::string& searchPath,
                           const FileProbe& probe, SearchRule rule) {
    const bool absoluteOnly = rule == SearchRule::kAbsoluteOnly;
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        if (absoluteOnly && name.front() != '/') return {};
        return probe.IsExecutableFile(name) ? name : "";
    }
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type end = searchPath.find(':', start);
        // Without a further colon, end is npos and the entry is the rest of the text. An empty
        // searchPath therefore still gives one empty entry, which kShell tries as "./name".
        std::string dir = searchPath.substr(start, end == std::string::npos ? end : end - start);
        // The loop stops at one character so that "/" stays the root; trimmed to nothing, it would
        // fail the test below and be skipped.
        if (absoluteOnly) {
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        }
        if (!absoluteOnly || (!dir.empty() && dir.front() == '/')) {
            std::string candidate = dir.empty()         ? "./" + name
                                    : dir.back() == '/' ? dir + name
                                                        : dir + "/" + name;
            if (probe.IsExecutableFile(candidate)) return candidate;
        }
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    // Kept apart from whether current holds text, because a bare "" must still yield an empty
    // argument.
    bool inArgument = false;
    bool inQuotes = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsBlank(c) && !inQuotes) {
            if (inArgument) args.push_back(std::move(current));
            // The move leaves current in an unspecified state, so it is cleared before the next
            // argument uses it.
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            // The whole run is counted first, since its meaning depends on the character after it.
            // Three before a quote give one backslash (3 / 2) and, being odd, a literal quote; two
            // give one backslash and leave the quote to toggle the group.
            std::size_t count = 0;
            while (i < text.size() && text[i] == '\\') {
                ++count;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
                // With an even count the quote is handled by the next round.
            } else {
                current.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (inQuotes && i + 1 < text.size() && text[i + 1] == '"') {
                current.push_back('"');
                i += 2;
            } else {
                inQuotes = !inQuotes;
                ++i;
            }
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // Reaching the end inside an open group is no error: the text gathered so far becomes the last
    // argument.
    if (inArgument) args.push_back(std::move(current));
    return args;
}

ParsedCommandLine SplitCommandLine(const std::string& commandLine, const std::string& searchPath,
                                   const FileProbe& probe) {
    ParsedCommandLine parsed;
    std::string front;
    std::string::size_type restStart = 0;

    if (!commandLine.empty() && commandLine.front() == '"') {
        // A backslash does not escape here: the next double quote ends the program name.
        const std::string::size_type close = commandLine.find('"', 1);
        if (close == std::string::npos) {
            front = commandLine.substr(1);
            restStart = commandLine.size();
        } else {
            front = commandLine.substr(1, close - 1);
            restStart = close + 1;
        }
        parsed.program = ResolveProgram(front, searchPath, probe);
    } else {
        // A line that begins with a blank has an empty front and names no program:
        // the address alone is never taken for one.
        for (std::string::size_type i = 0; i <= commandLine.size(); ++i) {
            // The end of the line counts as a boundary too, so the whole line is the last prefix
            // tried.
            if (i < commandLine.size() && !IsBlank(commandLine[i])) continue;
            if (i == 0) break;
            std::string candidate = commandLine.substr(0, i);
            std::string resolved = ResolveProgram(candidate, searchPath, probe);
            if (!resolved.empty()) {
                front = std::move(candidate);
                parsed.program = std::move(resolved);
                restStart = i;
                break;
            }
        }
        if (parsed.program.empty()) {
            std::string::size_type end = 0;
            while (end < commandLine.size() && !IsBlank(commandLine[end])) ++end;
            front = commandLine.substr(0, end);
            restStart = end;
        }
    }

    parsed.argv.push_back(front);
    for (std::string& arg : SplitArguments(std::string_view(commandLine).substr(restStart))) {
        parsed.argv.push_back(std::move(arg));
    }
    return parsed;
}

std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    // Backslashes are literal except before a double quote, where they double.
    std::string quoted = "\"";
    // Backslashes are held back until the next character shows whether they must double.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string JoinCommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) {
        line += ' ';
        line += QuoteArgument(arg);
    }
    return line;
}

}  // namespace process
