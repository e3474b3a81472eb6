#include "log_explain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
// Setting bit 5 makes a capital letter small and leaves a small one as it is; of all
// bytes only the two cases of a letter end up as that small letter.
constexpr char Folded(char c) {
    return static_cast<char>(c | 0x20);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Lower(text[i]) != lower[i]) return false;
    }
    return true;
}

constexpr std::size_t kSenseLength = 5;

bool IsSenseAt(const char* p) {
    return Folded(p[0]) == 's' && Folded(p[1]) == 'e' && Folded(p[2]) == 'n' &&
           Folded(p[3]) == 's' && Folded(p[4]) == 'e';
}

// The first "sense" in any case at or after `from`, word or not. Sixteen places at a
// time are tested for an "s" with an "e" four bytes on, which few places of a log have,
// and only those are compared in full: no folded copy of the text is made.
std::size_t FindSenseBytes(std::string_view text, std::size_t from) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = from;
#ifdef __SSE2__
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i s = _mm_set1_epi8('s');
    const __m128i e = _mm_set1_epi8('e');
    for (; i + 16 + kSenseLength - 1 <= n; i += 16) {
        const __m128i first =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), fold);
        const __m128i last =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4)), fold);
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, s), _mm_cmpeq_epi8(last, e))));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (IsSenseAt(p + at)) return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + kSenseLength <= n; ++i) {
        if (IsSenseAt(p + i)) return i;
    }
    return std::string_view::npos;
}

// Words that may stand between "sense" and its value.
bool IsConnectingWord(std::string_view word) {
    static constexpr std::string_view kWords[] = {
        "code", "codes", "data", "value", "info", "information", "is", "was", "of", "bytes", "hex"};
    for (const std::string_view w : kWords) {
        if (EqualsIgnoringCase(word, w)) return true;
    }
    return false;
}

// Units that say a number is a measurement ("carrier sense: 1000 Mbps").
bool IsUnit(std::string_view word) {
    static constexpr std::string_view kUnits[] = {
        "bps", "kbps", "mbps",    "gbps", "tbps", "kb",   "mb",     "gb",      "kib",
        "mib", "gib",  "b",       "bit",  "bits", "byte", "bytes",  "octets",  "hz",
        "khz", "mhz",  "ghz",     "db",   "dbm",  "ms",   "us",     "ns",      "s",
        "sec", "secs", "seconds", "min",  "pps",  "fps",  "frames", "packets", "v",
        "mv",  "ma",   "w",       "mw",   "m",    "km",   "ft"};
    for (const std::string_view u : kUnits) {
        if (EqualsIgnoringCase(word, u)) return true;
    }
    return false;
}

// A value found in a line: four or eight hex digits in capitals.
struct SenseValue {
    char digits[8];
    std::size_t size = 0;
    std::string_view View() const { return {digits, size}; }
    std::uint64_t Key() const {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            key = key << 8 | (i < size ? static_cast<unsigned char>(digits[i]) : 0u);
        }
        return key;
    }
};

// Reads the values that follow one "sense". `complete` is false when the text is the
// front of a longer line: its end is then no clean end of a value.
class ValueReader {
public:
    ValueReader(std::string_view line, bool complete) : line_(line), complete_(complete) {}

    std::size_t SkipConnectors(std::size_t at) const {
        for (;;) {
            while (at < line_.size() &&
                   (IsBlank(line_[at]) || line_[at] == '=' || line_[at] == ':' ||
                    line_[at] == '(' || line_[at] == ')')) {
                ++at;
            }
            std::size_t end = at;
            while (end < line_.size() && end - at <= 11 && IsAlnum(line_[end])) ++end;
            if (end == at || !IsConnectingWord(line_.substr(at, end - at))) return at;
            at = end;
        }
    }

    // The value that starts at `at`, if one does; `end` receives where it stops.
    bool Parse(std::size_t at, SenseValue& value, std::size_t& end) const {
        if (at >= line_.size()) return false;
        const char c = line_[at];
        // X'...', '...' and "...": the quoted digits, in any accepted form.
        const bool prefixed =
            (c == 'X' || c == 'x') && at + 1 < line_.size() && line_[at + 1] == '\'';
        if (prefixed || c == '\'' || c == '"') {
            const std::size_t open = prefixed ? at + 1 : at;
            const char quote = line_[open];
            const std::size_t close =
                line_.substr(0, std::min(line_.size(), open + 14)).find(quote, open + 1);
            if (close == std::string_view::npos) return false;
            const ValueReader inner(line_.substr(open + 1, close - open - 1), true);
            std::size_t innerStart = open + 1;
            while (innerStart < close && IsBlank(line_[innerStart])) ++innerStart;
            std::size_t innerEnd = 0;
            if (!inner.ParseBare(innerStart - open - 1, value, innerEnd)) return false;
            innerEnd += open + 1;
            while (innerEnd < close && IsBlank(line_[innerEnd])) ++innerEnd;
            if (innerEnd != close || !EndsCleanly(close + 1)) return false;
            end = close + 1;
            return true;
        }
        return ParseBare(at, value, end) && !FollowedByUnit(end);
    }

private:
    std::size_t HexRun(std::size_t at) const {
        std::size_t end = at;
        while (end < line_.size() && end - at <= 8 && IsHex(line_[end])) ++end;
        return end - at;
    }

    // A value ends where no letter or digit follows, nor a mark that joins it to more
    // of the same (a time, an address, a longer hex string).
    bool EndsCleanly(std::size_t end) const {
        if (end >= line_.size()) return complete_;
        const char c = line_[end];
        if (IsAlnum(c)) return false;
        if (c == ':' || c == '-' || c == '.' || c == '/') {
            if (end + 1 >= line_.size()) return complete_;
            if (IsAlnum(line_[end + 1])) return false;
        }
        return true;
    }

    bool FollowedByUnit(std::size_t end) const {
        std::size_t at = end;
        while (at < line_.size() && IsBlank(line_[at])) ++at;
        if (at < line_.size() && line_[at] == '%') return true;
        std::size_t stop = at;
        while (stop < line_.size() && stop - at <= 8 && IsAlnum(line_[stop])) ++stop;
        return stop > at && IsUnit(line_.substr(at, stop - at));
    }

    static void Put(SenseValue& value, std::string_view digits) {
        for (const char d : digits) {
            value.digits[value.size++] =
                d >= 'a' && d <= 'f' ? static_cast<char>(d - 'a' + 'A') : d;
        }
    }

    bool ParseBare(std::size_t at, SenseValue& value, std::size_t& end) const {
        value.size = 0;
        std::size_t start = at;
        if (line_[at] == '0' && at + 1 < line_.size() &&
            (line_[at + 1] == 'x' || line_[at + 1] == 'X')) {
            start = at + 2;
        }
        const std::size_t run = HexRun(start);
        // After eight digits a slash can only start the next value of a list.
        if (run == 8 && (EndsCleanly(start + run) ||
                         (start + run < line_.size() && line_[start + run] == '/'))) {
            Put(value, line_.substr(start, 8));
            end = start + 8;
            return true;
        }
        if (run != 4) return false;
        // Two halves: blanks and at most one colon, hyphen or slash between them.
        std::size_t second = start + 4;
        int marks = 0;
        while (second < line_.size() && (IsBlank(line_[second]) || line_[second] == ':' ||
                                         line_[second] == '-' || line_[second] == '/')) {
            if (!IsBlank(line_[second])) ++marks;
            ++second;
        }
        if (start == at && second > start + 4 && marks <= 1 && HexRun(second) == 4 &&
            EndsCleanly(second + 4)) {
            // "1000 2000 Mbps" is a measurement, not a code and its half.
            if (FollowedByUnit(second + 4)) return false;
            Put(value, line_.substr(start, 4));
            Put(value, line_.substr(second, 4));
            end = second + 4;
            return true;
        }
        if (!EndsCleanly(start + 4)) return false;
        Put(value, line_.substr(start, 4));
        end = start + 4;
        return true;
    }

    std::string_view line_;
    bool complete_;
};

// "sense" at `at` is the word: no letter or digit on either side, and not the
// networking term "carrier sense".
bool IsSenseWord(std::string_view line, std::size_t at) {
    if (at > 0 && IsAlnum(line[at - 1])) return false;
    if (at + kSenseLength < line.size() && IsAlnum(line[at + kSenseLength])) return false;
    std::size_t before = at;
    while (before > 0 && (IsBlank(line[before - 1]) || line[before - 1] == '-')) --before;
    constexpr std::string_view kCarrier = "carrier";
    if (before >= kCarrier.size() && before < at &&
        EqualsIgnoringCase(line.substr(before - kCarrier.size(), kCarrier.size()), kCarrier) &&
        (before == kCarrier.size() || !IsAlnum(line[before - kCarrier.size() - 1]))) {
        return false;
    }
    return true;
}

// Calls found(value) for the values of every "sense" that starts at or after `from` and
// before `limit`; returns where the last reading stopped (at least `from`).
template <typename Found>
std::size_t ForEachSenseValue(std::string_view line, std::size_t from, std::size_t limit,
                              bool complete, Found&& found) {
    const ValueReader reader(line, complete);
    std::size_t at = from;
    std::size_t stopped = from;
    while ((at = FindSenseBytes(line, at)) != std::string_view::npos && at < limit) {
        if (!IsSenseWord(line, at)) {
            at += 1;
            continue;
        }
        at = reader.SkipConnectors(at + kSenseLength);
        SenseValue value;
        std::size_t end = at;
        while (reader.Parse(at, value, end)) {
            found(value);
            // A list: blanks and at most one comma, semicolon or slash, or "and".
            std::size_t next = end;
            while (next < line.size() && IsBlank(line[next])) ++next;
            if (next < line.size() &&
                (line[next] == ',' || line[next] == ';' || line[next] == '/')) {
                ++next;
            } else if (line.substr(next, 4) == "and ") {
                next += 4;
            }
            while (next < line.size() && IsBlank(line[next])) ++next;
            at = next;
            if (next == end) break;
        }
        stopped = std::max(stopped, at);
    }
    return stopped;
}

// The answer as the console writes it, appended: CR LF becomes LF, and a LF ends it.
void AppendConsoleText(std::string& to, std::string_view answer) {
    while (!answer.empty()) {
        const std::size_t cr = answer.find("\r\n");
        if (cr == std::string_view::npos) {
            to.append(answer);
            break;
        }
        to.append(answer.substr(0, cr));
        answer.remove_prefix(cr + 1);
    }
    if (to.empty() || to.back() != '\n') to.push_back('\n');
}

}  // namespace

// What is written, gathered into blocks: large writes to a file, and everything
// handed on at once when the reader of a pipe would otherwise wait for it.
class AnswerWriter {
public:
    static constexpr std::size_t kBlock = 64 * 1024;
    explicit AnswerWriter(std::ostream& out) : out_(out) { buffer_.reserve(kBlock + 4096); }

    std::string& Buffer() { return buffer_; }
    void MaybeWrite() {
        if (buffer_.size() >= kBlock) Write();
    }
    void Write() {
        if (!buffer_.empty() && out_)
            out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
    void HandOn() {
        Write();
        out_.flush();
    }
    bool Failed() const { return !out_; }

private:
    std::ostream& out_;
    std::string buffer_;
};

namespace {

using Writer = AnswerWriter;

// Each distinct value's answer as the console writes it, made once while the cache
// holds less than kBudget; past that, answers are made anew.
class AnswerCache {
public:
    explicit AnswerCache(const SenseIndex& index) : index_(index) {}

    std::string_view Of(const SenseValue& value) {
        const std::uint64_t key = value.Key();
        if (const auto found = answers_.find(key); found != answers_.end()) return found->second;
        scratch_.clear();
        AppendConsoleText(scratch_, index_.Lookup(std::string(value.View())).text);
        if (held_ + scratch_.size() + 64 > kBudget) return scratch_;
        held_ += scratch_.size() + 64;
        return answers_.emplace(key, scratch_).first->second;
    }

private:
    // Answers are a few hundred bytes: this holds the thousands of values a log repeats.
    static constexpr std::size_t kBudget = std::size_t{4} << 20;
    const SenseIndex& index_;
    std::size_t held_ = 0;
    std::unordered_map<std::uint64_t, std::string> answers_;
    std::string scratch_;
};

class Explainer {
public:
    Explainer(const SenseIndex& index, bool summary, Writer& out)
        : summary_(summary), out_(out), answers_(index) {}

    bool Found() const { return found_ > 0; }

    // Every line of `input`, answered as it is read.
    bool Read(ByteInput& input, std::string* why) {
        std::size_t end = 0;   // bytes held in the buffer
        std::size_t from = 0;  // where the held front of a long line is still to be read
        bool ok = true;
        for (;;) {
            if (out_.Failed()) return true;
            // Reads of a few hundred KiB stay in the processor's cache while they are
            // scanned; the buffer is larger only to hold a long line's front.
            const long long got =
                input.Read(buffer_.get() + end, std::min(kCapacity - end, kReadBytes), why);
            if (got < 0) ok = false;
            if (got <= 0) break;
            const std::size_t before = end;
            end += static_cast<std::size_t>(got);
            const std::string_view held(buffer_.get(), end);
            // Only the bytes just read can hold a line end: the ones before are the
            // front of an unfinished line.
            std::size_t last = held.substr(before).rfind('\n');
            if (last != std::string_view::npos) {
                last += before;
                std::size_t at = 0;
                if (long_) {
                    // The rest of a long line: read to its end, then the lines after it.
                    const std::size_t lf = held.find('\n', from);
                    FinishLongLine(held.substr(0, lf), from);
                    at = lf + 1;
                }
                ExplainLines(held.substr(at, last + 1 - at));
                std::memmove(buffer_.get(), buffer_.get() + last + 1, end - last - 1);
                end -= last + 1;
                from = 0;
            } else if (end == kCapacity) {
                from = ReadLongLine(held, from);
                const std::size_t keep = kCapacity - kTail - kBehind;
                std::memmove(buffer_.get(), buffer_.get() + keep, end - keep);
                end -= keep;
                from -= keep;
            }
            out_.MaybeWrite();
            if (input.NextReadMayWait()) out_.HandOn();
        }
        // A last line without a line end.
        const std::string_view rest(buffer_.get(), end);
        if (long_) {
            FinishLongLine(rest, from);
        } else if (end > 0) {
            ExplainLine(rest);
        }
        out_.MaybeWrite();
        return ok;
    }

    void WriteSummary() {
        std::vector<std::pair<std::uint64_t, Seen>> rows(seen_.begin(), seen_.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.second.count != b.second.count ? a.second.count > b.second.count
                                                    : a.second.first < b.second.first;
        });
        for (const auto& [key, s] : rows) {
            SenseValue value;
            for (std::size_t i = 0; i < 8; ++i) {
                value.digits[i] = static_cast<char>(key >> (8 * (7 - i)) & 0xff);
                if (value.digits[i] != 0) value.size = i + 1;
            }
            const std::string_view answer = answers_.Of(value);
            std::string& to = out_.Buffer();
            to.append(std::to_string(s.count)).push_back('\t');
            to.append(value.View()).push_back('\t');
            to.append(answer.substr(0, answer.find('\n'))).push_back('\n');
            out_.MaybeWrite();
        }
        if (others_ > 0) {
            std::string& to = out_.Buffer();
            to.append(std::to_string(others_)).append("\tothers\tvalues beyond the first ");
            to.append(std::to_string(kSummaryValues)).append(" distinct ones, not counted apart\n");
        }
    }

private:
    static constexpr std::size_t kCapacity = kLongLineBytes;
    static constexpr std::size_t kReadBytes = 128 * 1024;
    // Distinct values the summary counts one by one: a few MiB of counters.
    static constexpr std::size_t kSummaryValues = 65536;
    // What a value read from a "sense" near the end of a piece of a long line may span,
    // and what is kept before it to tell whether "sense" starts a word.
    static constexpr std::size_t kTail = 256;
    static constexpr std::size_t kBehind = 16;

    struct Seen {
        std::size_t count = 0;
        std::size_t first = 0;
    };

    void Take(const SenseValue& value) {
        if (summary_) {
            auto counted = seen_.find(value.Key());
            if (counted == seen_.end() && seen_.size() < kSummaryValues) {
                counted = seen_.emplace(value.Key(), Seen{0, found_}).first;
            }
            if (counted != seen_.end()) {
                ++counted->second.count;
            } else {
                ++others_;
            }
        } else {
            const std::string_view answer = answers_.Of(value);
            std::string& to = out_.Buffer();
            for (std::size_t start = 0; start < answer.size();) {
                const std::size_t stop = answer.find('\n', start);
                to.append("  ").append(answer.substr(start, stop - start + 1));
                start = stop + 1;
            }
            out_.MaybeWrite();
        }
        ++found_;
    }

    void ExplainLine(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool any = false;
        ForEachSenseValue(line, 0, line.size(), true, [&](const SenseValue& value) {
            if (!any && !summary_) out_.Buffer().append(line).push_back('\n');
            any = true;
            Take(value);
        });
        if (any && !summary_) out_.Buffer().push_back('\n');
    }

    // Whole lines, each ending in a LF: only those that hold "sense" are looked at.
    void ExplainLines(std::string_view lines) {
        std::size_t at = 0;
        while (at < lines.size()) {
            const std::size_t hit = FindSenseBytes(lines, at);
            if (hit == std::string_view::npos) break;
            const std::size_t before = lines.substr(0, hit).rfind('\n');
            const std::size_t start =
                before == std::string_view::npos || before < at ? at : before + 1;
            const std::size_t end = lines.find('\n', hit);
            ExplainLine(lines.substr(start, end - start));
            at = end + 1;
        }
    }

    // The front of a line longer than the buffer; returns where the next piece is to be
    // read from.
    std::size_t ReadLongLine(std::string_view held, std::size_t from) {
        if (!long_) {
            long_ = true;
            shown_ = false;
            head_.assign(held.substr(0, kShownHeadBytes));
        }
        const std::size_t limit = held.size() - kTail;
        const std::size_t stopped = ForEachSenseValue(
            held, from, limit, false, [&](const SenseValue& value) { TakeInLongLine(value); });
        return std::max(stopped, limit);
    }

    void FinishLongLine(std::string_view rest, std::size_t from) {
        if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
        ForEachSenseValue(rest, from, rest.size(), true,
                          [&](const SenseValue& value) { TakeInLongLine(value); });
        if (shown_ && !summary_) out_.Buffer().push_back('\n');
        long_ = false;
    }

    void TakeInLongLine(const SenseValue& value) {
        if (!shown_ && !summary_) out_.Buffer().append(head_).append(" [...]\n");
        shown_ = true;
        Take(value);
    }

    bool summary_;
    Writer& out_;
    AnswerCache answers_;
    std::unordered_map<std::uint64_t, Seen> seen_;
    std::size_t others_ = 0;  // occurrences of values past the first kSummaryValues
    std::size_t found_ = 0;
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kCapacity);
    bool long_ = false;   // the buffer holds the middle of a line longer than itself
    bool shown_ = false;  // that line's head is written
    std::string head_;
};

}  // namespace

std::vector<std::string> SenseValuesIn(std::string_view line) {
    std::vector<std::string> values;
    ForEachSenseValue(line, 0, line.size(), true,
                      [&](const SenseValue& value) { values.emplace_back(value.View()); });
    return values;
}

int ExplainLog(const SenseIndex& index, const std::vector<ExplainInput>& inputs, bool summary,
               std::ostream& out, std::ostream& err) {
    Writer writer(out);
    Explainer explainer(index, summary, writer);
    bool unreadable = false;
    for (const ExplainInput& input : inputs) {
        if (input.in == nullptr) {
            writer.HandOn();
            err << "codelook: " << input.name << ": " << input.why << "\n";
            unreadable = true;
            continue;
        }
        std::string why;
        if (!explainer.Read(*input.in, &why)) {
            writer.HandOn();
            err << "codelook: " << input.name << ": " << why << "\n";
            unreadable = true;
        }
    }
    if (summary) explainer.WriteSummary();
    writer.HandOn();
    if (writer.Failed()) return kOutputFailureStatus;
    if (unreadable) return 2;
    return explainer.Found() ? 0 : 1;
}

LookupRun::LookupRun(const SenseIndex& index, std::ostream& out)
    : index_(index), writer_(std::make_unique<AnswerWriter>(out)) {}

LookupRun::~LookupRun() = default;

void LookupRun::Answer(std::string_view pasted) {
    const SenseLookupResult result = index_.Lookup(PastedSenseData(pasted));
    std::string& to = writer_->Buffer();
    if (!first_) to.push_back('\n');
    first_ = false;
    AppendConsoleText(to, result.text);
    worst_ = std::max(worst_, static_cast<int>(result.outcome));
    writer_->MaybeWrite();
}

bool LookupRun::AnswerLines(ByteInput& in, std::string* err) {
    // Only what can still be a value is kept of a line: each run of blanks as one
    // blank (the reading of a pasted value treats any run as one), and no more than a
    // value and its marks can take; a longer line is no value at all.
    constexpr std::size_t kKept = 32;
    char kept[kKept + 1];
    std::size_t size = 0;
    bool blankPending = false;
    std::size_t raw = 0;  // bytes of the line, its line end not counted
    bool onlyCr = false;  // the line is a lone CR (a CR LF line end's first half)
    const auto endLine = [&] {
        if (raw > 0 && !(raw == 1 && onlyCr)) Answer(std::string_view(kept, size));
        size = 0;
        blankPending = false;
        raw = 0;
        onlyCr = false;
    };
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        if (writer_->Failed()) return true;
        const long long got = in.Read(buffer.data(), buffer.size(), err);
        if (got < 0) {
            if (raw > 0) endLine();
            return false;
        }
        if (got == 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                endLine();
                continue;
            }
            onlyCr = raw == 0 && c == '\r';
            ++raw;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
                blankPending = true;
                continue;
            }
            if (blankPending && size < kKept) kept[size++] = ' ';
            blankPending = false;
            // What passes kKept is dropped: kKept characters are already too many for
            // a value, so the answer is the input error all the same.
            if (size < kKept) kept[size++] = c;
        }
        if (in.NextReadMayWait()) writer_->HandOn();
    }
    if (raw > 0) endLine();
    return true;
}

int LookupRun::Finish() {
    writer_->HandOn();
    return writer_->Failed() ? kOutputFailureStatus : worst_;
}

namespace {

// Letters and digits, and every byte above 127 (a letter of the data file's code
// page), make words.
constexpr bool IsWordByte(char c) {
    return IsAlnum(c) || static_cast<unsigned char>(c) >= 0x80;
}

// Where `lower` (in small letters) stands in `line` as a whole word, any case. The line
// is looked through sixteen places at a time for the word's first and last byte, any
// case, and only those places are compared in full.
bool HoldsWord(std::string_view line, std::string_view lower) {
    const std::size_t n = line.size();
    const std::size_t m = lower.size();
    if (m == 0 || m > n) return false;
    const char* p = line.data();
    const auto matchesAt = [&](std::size_t at) {
        for (std::size_t k = 0; k < m; ++k) {
            if (Lower(p[at + k]) != lower[k]) return false;
        }
        const bool startsWord = at == 0 || !IsWordByte(lower.front()) || !IsWordByte(p[at - 1]);
        const bool endsWord = at + m == n || !IsWordByte(lower.back()) || !IsWordByte(p[at + m]);
        return startsWord && endsWord;
    };
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i first = _mm_set1_epi8(Folded(lower.front()));
    const __m128i last = _mm_set1_epi8(Folded(lower.back()));
    for (; i + 16 + m - 1 <= n; i += 16) {
        const __m128i a =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), fold);
        const __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1)), fold);
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            if (matchesAt(i + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + m <= n; ++i) {
        if (matchesAt(i)) return true;
    }
    return false;
}

}  // namespace

int SearchWords(const std::string& dataFilePath, const std::vector<std::string>& words,
                std::ostream& out, std::string* reason, bool* anyCodeLine) {
    std::vector<std::string> lowerWords;
    for (const std::string& w : words) {
        std::string lower = w;
        for (char& c : lower) c = Lower(c);
        lowerWords.push_back(lower);
    }
    const std::uint64_t all =
        lowerWords.size() >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << lowerWords.size()) - 1;
    struct Hit {
        std::string value;
        std::string name;
        std::string line;  // empty: the name is the line
    };
    std::vector<Hit> hits;
    // The entry being read.
    std::string value;
    std::string name;  // its code's name
    std::uint64_t held = 0;
    std::size_t bestCount = 0;
    std::string best;
    bool bestIsTitle = false;
    bool firstLine = true;
    const auto endEntry = [&] {
        if (!value.empty() && held == all && !lowerWords.empty()) {
            hits.push_back({value, name, bestIsTitle ? std::string() : best});
        }
        held = 0;
        bestCount = 0;
        firstLine = true;
    };
    const auto visit = [&](std::string_view entry, std::string_view line) {
        if (entry != value) {
            endEntry();
            value.assign(entry);
        }
        if (firstLine && entry.size() == 4) {
            // A code's first line is its title, "CODE  Name".
            std::string_view title = line;
            if (title.starts_with(entry)) title.remove_prefix(entry.size());
            while (!title.empty() && IsBlank(title.front())) title.remove_prefix(1);
            name.assign(title);
        }
        std::size_t count = 0;
        for (std::size_t w = 0; w < lowerWords.size(); ++w) {
            if (!HoldsWord(line, lowerWords[w])) continue;
            ++count;
            held |= std::uint64_t{1} << (w % 64);
        }
        if (count > bestCount) {
            bestCount = count;
            best.assign(line);
            bestIsTitle = firstLine && entry.size() == 4;
        }
        firstLine = false;
    };
    if (!ForEachEntryLine(dataFilePath, visit, anyCodeLine, reason)) return 3;
    endEntry();
    if (!*anyCodeLine) return 3;
    // Code order: a code, then its specific values.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.value < b.value; });
    std::string shown;
    for (const Hit& hit : hits) {
        shown.append(hit.value);
        shown.append(std::max<std::size_t>(hit.value.size(), 8) + 2 - hit.value.size(), ' ');
        shown.append(hit.name).push_back('\n');
        if (!hit.line.empty()) shown.append(10, ' ').append(hit.line).push_back('\n');
    }
    out << shown;
    out.flush();
    return hits.empty() ? 1 : 0;
}

}  // namespace codelook
