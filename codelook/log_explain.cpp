#include "log_explain.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "console_lookup.h"

namespace codelook {

namespace {

constexpr bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
constexpr char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Lower(text[i]) != lower[i]) return false;
    }
    return true;
}

// Words that may stand between "sense" and its value.
bool IsConnectingWord(std::string_view word) {
    static constexpr std::string_view kWords[] = {"code", "codes",       "data", "value",
                                                  "info", "information", "is",   "was",
                                                  "of",   "bytes"};
    for (const std::string_view w : kWords) {
        if (EqualsIgnoringCase(word, w)) return true;
    }
    return false;
}

std::size_t SkipConnectors(std::string_view line, std::size_t at) {
    for (;;) {
        while (at < line.size() && (IsBlank(line[at]) || line[at] == '=' || line[at] == ':')) ++at;
        std::size_t end = at;
        while (end < line.size() && IsAlnum(line[end])) ++end;
        if (end == at || !IsConnectingWord(line.substr(at, end - at))) return at;
        at = end;
    }
}

std::size_t HexRun(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end < line.size() && IsHex(line[end])) ++end;
    return end - at;
}

// A value ends where no letter or digit follows, nor a mark that joins it to more of
// the same (a time, an address, a longer hex string).
bool EndsCleanly(std::string_view line, std::size_t end) {
    if (end >= line.size()) return true;
    const char c = line[end];
    if (IsAlnum(c)) return false;
    if ((c == ':' || c == '-' || c == '.') && end + 1 < line.size() && IsAlnum(line[end + 1])) {
        return false;
    }
    return true;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The value that starts at `at`, if one does; `end` receives where it stops.
bool ParseValue(std::string_view line, std::size_t at, std::string& value, std::size_t& end) {
    if (at >= line.size()) return false;
    // X'...': the quoted digits, in any accepted form.
    if ((line[at] == 'X' || line[at] == 'x') && at + 1 < line.size() && line[at + 1] == '\'') {
        const std::size_t close = line.find('\'', at + 2);
        if (close == std::string_view::npos || close - at - 2 > 9) return false;
        const std::string inner = PastedSenseData(line.substr(at + 2, close - at - 2));
        if ((inner.size() != 4 && inner.size() != 8) || HexRun(inner, 0) != inner.size()) {
            return false;
        }
        if (!EndsCleanly(line, close + 1)) return false;
        value = inner;
        end = close + 1;
        return true;
    }
    std::size_t start = at;
    if (line[at] == '0' && at + 1 < line.size() && (line[at + 1] == 'x' || line[at + 1] == 'X')) {
        start = at + 2;
    }
    const std::size_t run = HexRun(line, start);
    if (run == 8 && EndsCleanly(line, start + run)) {
        value = Upper(line.substr(start, 8));
        end = start + 8;
        return true;
    }
    if (run != 4) return false;
    // Two halves: blanks and at most one colon or hyphen between them.
    std::size_t second = start + 4;
    int marks = 0;
    while (second < line.size() &&
           (IsBlank(line[second]) || line[second] == ':' || line[second] == '-')) {
        if (!IsBlank(line[second])) ++marks;
        ++second;
    }
    if (start == at && second > start + 4 && marks <= 1 && HexRun(line, second) == 4 &&
        EndsCleanly(line, second + 4)) {
        value = Upper(line.substr(start, 4)) + Upper(line.substr(second, 4));
        end = second + 4;
        return true;
    }
    if (!EndsCleanly(line, start + 4)) return false;
    value = Upper(line.substr(start, 4));
    end = start + 4;
    return true;
}

// Finds "sense" from `from` on, any case, as a word of its own.
std::size_t FindSense(std::string_view line, std::size_t from) {
    constexpr std::size_t kLength = 5;
    for (std::size_t i = from; i + kLength <= line.size(); ++i) {
        if (Lower(line[i]) != 's' || Lower(line[i + 1]) != 'e' || Lower(line[i + 2]) != 'n' ||
            Lower(line[i + 3]) != 's' || Lower(line[i + 4]) != 'e') {
            continue;
        }
        if ((i > 0 && IsAlnum(line[i - 1])) ||
            (i + kLength < line.size() && IsAlnum(line[i + kLength]))) {
            continue;
        }
        return i;
    }
    return std::string_view::npos;
}

int StatusOf(const SenseLookupResult& result) {
    return static_cast<int>(result.outcome);
}

}  // namespace

std::vector<std::string> SenseValuesIn(std::string_view line) {
    std::vector<std::string> values;
    std::size_t at = 0;
    while ((at = FindSense(line, at)) != std::string_view::npos) {
        at = SkipConnectors(line, at + 5);
        std::string value;
        std::size_t end = 0;
        while (ParseValue(line, at, value, end)) {
            values.push_back(value);
            // A list: blanks and at most one comma, semicolon or slash, or "and".
            std::size_t next = end;
            while (next < line.size() && IsBlank(line[next])) ++next;
            if (next < line.size() && (line[next] == ',' || line[next] == ';' || line[next] == '/')) {
                ++next;
            } else if (line.substr(next, 4) == "and ") {
                next += 4;
            }
            while (next < line.size() && IsBlank(line[next])) ++next;
            at = next;
            if (next == end) break;
        }
        if (at < end) at = end;
    }
    return values;
}

int ExplainLog(const SenseIndex& index, const std::vector<ExplainInput>& inputs, bool summary,
               std::ostream& out, std::ostream& err) {
    struct Seen {
        std::size_t count = 0;
        std::size_t first = 0;
    };
    std::unordered_map<std::string, Seen> seen;
    std::unordered_map<std::string, std::string> answers;  // each value's answer, once
    const auto answerOf = [&](const std::string& value) -> const std::string& {
        auto found = answers.find(value);
        if (found == answers.end()) {
            found = answers.emplace(value, ConsoleText(index.Lookup(value).text)).first;
        }
        return found->second;
    };
    bool unreadable = false;
    std::size_t found = 0;
    std::string block;
    const auto explainLine = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string> values = SenseValuesIn(line);
        if (values.empty()) return;
        for (const std::string& value : values) {
            Seen& s = seen[value];
            if (s.count++ == 0) s.first = found;
            ++found;
        }
        if (summary) return;
        block.assign(line).push_back('\n');
        for (const std::string& value : values) {
            const std::string& answer = answerOf(value);
            for (std::size_t start = 0; start < answer.size();) {
                const std::size_t stop = answer.find('\n', start);
                block.append("  ").append(answer, start, stop - start + 1);
                start = stop + 1;
            }
        }
        block.push_back('\n');
        out << block;
    };
    // Whole blocks are searched for the word, case folded; only the lines that hold it
    // are looked at, so a long log costs little more than reading it.
    std::vector<char> buffer(std::size_t{1} << 20);
    std::string data;
    std::string folded;
    const auto explainLines = [&](std::string_view chunk) {
        folded.resize(chunk.size());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            folded[i] = static_cast<char>(chunk[i] | 0x20);
        }
        std::size_t at = 0;
        while (at < chunk.size()) {
            const std::size_t where = std::string_view(folded).find("sense", at);
            if (where == std::string_view::npos) break;
            const std::size_t before = chunk.rfind('\n', where);
            const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
            std::size_t end = chunk.find('\n', where);
            if (end == std::string_view::npos) end = chunk.size();
            explainLine(chunk.substr(start, end - start));
            at = end + 1;
        }
    };
    for (const ExplainInput& input : inputs) {
        if (input.in == nullptr) {
            err << "codelook: " << input.name << ": " << input.why << "\n";
            unreadable = true;
            continue;
        }
        data.clear();
        for (;;) {
            input.in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::size_t>(input.in->gcount());
            if (got == 0) break;
            data.append(buffer.data(), got);
            const std::size_t last = data.rfind('\n');
            if (last == std::string::npos) continue;
            explainLines(std::string_view(data).substr(0, last + 1));
            data.erase(0, last + 1);
        }
        if (!data.empty()) explainLines(data);
        if (input.in->bad()) {
            err << "codelook: " << input.name << ": read error\n";
            unreadable = true;
        }
    }
    if (summary) {
        std::vector<std::pair<std::string, Seen>> rows(seen.begin(), seen.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.second.count != b.second.count ? a.second.count > b.second.count
                                                    : a.second.first < b.second.first;
        });
        for (const auto& [value, s] : rows) {
            const std::string& answer = answerOf(value);
            out << s.count << "\t" << value << "\t" << answer.substr(0, answer.find('\n')) << "\n";
        }
    }
    out.flush();
    if (unreadable) return 2;
    return found > 0 ? 0 : 1;
}

int LookupMany(const SenseIndex& index, const std::vector<std::string>& values,
               std::ostream& out) {
    int worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const SenseLookupResult result = index.Lookup(PastedSenseData(values[i]));
        if (i > 0) out << "\n";
        out << ConsoleText(result.text);
        worst = std::max(worst, StatusOf(result));
    }
    out.flush();
    return worst;
}

int SearchWords(const SenseIndex& index, const std::vector<std::string>& words,
                std::ostream& out) {
    std::vector<std::string> lowerWords;
    for (const std::string& w : words) {
        std::string lower = w;
        for (char& c : lower) c = Lower(c);
        lowerWords.push_back(lower);
    }
    const auto holdsAll = [&](std::string_view text) {
        std::string lower(text);
        for (char& c : lower) c = Lower(c);
        return std::all_of(lowerWords.begin(), lowerWords.end(), [&](const std::string& w) {
            return lower.find(w) != std::string::npos;
        });
    };
    int matches = 0;
    for (const SenseIndex::Entry& entry : index.Entries()) {
        if (!holdsAll(entry.text)) continue;
        ++matches;
        // A code's answer begins with its own first line; a specific value's line is
        // the first of its own text.
        const std::string text = ConsoleText(
            entry.value.size() == 4 ? index.Lookup(entry.value).text : entry.text);
        out << entry.value << "  " << text.substr(0, text.find('\n')) << "\n";
    }
    out.flush();
    return matches > 0 ? 0 : 1;
}

}  // namespace codelook
