#include "sense_values.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "pasted_value.h"
#include "text_bytes.h"

namespace codelook {

namespace {

constexpr std::size_t kSenseLength = 5;

bool IsSenseAt(const char* p) {
    return Folded(p[0]) == 's' && Folded(p[1]) == 'e' && Folded(p[2]) == 'n' &&
           Folded(p[3]) == 's' && Folded(p[4]) == 'e';
}

}  // namespace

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

namespace {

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

// Reads the values that follow one "sense". `complete` is false when the text is the
// front of a longer line: its end is then no clean end of a value.
class ValueReader {
public:
    ValueReader(std::string_view line, bool complete) : line_(line), complete_(complete) {}

    std::size_t SkipConnectors(std::size_t at) const {
        for (;;) {
            while (at < line_.size() &&
                   (IsLineBlank(line_[at]) || line_[at] == '=' || line_[at] == ':' ||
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
        // X'...', '...' and "...": the quoted digits, in any accepted form.
        if (const std::size_t opening = QuoteOpening(line_, at); opening != 0) {
            const std::size_t open = at + opening - 1;
            const char quote = line_[open];
            const std::size_t close =
                line_.substr(0, std::min(line_.size(), open + 14)).find(quote, open + 1);
            if (close == std::string_view::npos) return false;
            const ValueReader inner(line_.substr(open + 1, close - open - 1), true);
            std::size_t innerStart = open + 1;
            while (innerStart < close && IsLineBlank(line_[innerStart])) ++innerStart;
            std::size_t innerEnd = 0;
            if (!inner.ParseBare(innerStart - open - 1, value, innerEnd)) return false;
            innerEnd += open + 1;
            while (innerEnd < close && IsLineBlank(line_[innerEnd])) ++innerEnd;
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
        while (at < line_.size() && IsLineBlank(line_[at])) ++at;
        if (at < line_.size() && line_[at] == '%') return true;
        std::size_t stop = at;
        while (stop < line_.size() && stop - at <= 8 && IsAlnum(line_[stop])) ++stop;
        return stop > at && IsUnit(line_.substr(at, stop - at));
    }

    static void Put(SenseValue& value, std::string_view digits) {
        for (const char d : digits) {
            value.digits[value.size++] = Upper(d);
        }
    }

    bool ParseBare(std::size_t at, SenseValue& value, std::size_t& end) const {
        value.size = 0;
        std::size_t start = at;
        if (HasHexPrefix(line_, at)) start = at + 2;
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
        // Not after a 0x prefix: "0x0801 0000" is read as 0801 alone.
        const HalvesGap gap = HalvesGapAt(line_, start + 4, IsLineBlank);
        const std::size_t second = gap.end;
        if (start == at && second > start + 4 && gap.marks <= 1 && HexRun(second) == 4 &&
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
    while (before > 0 && (IsLineBlank(line[before - 1]) || line[before - 1] == '-')) --before;
    constexpr std::string_view kCarrier = "carrier";
    if (before >= kCarrier.size() && before < at &&
        EqualsIgnoringCase(line.substr(before - kCarrier.size(), kCarrier.size()), kCarrier) &&
        (before == kCarrier.size() || !IsAlnum(line[before - kCarrier.size() - 1]))) {
        return false;
    }
    return true;
}

}  // namespace

SenseValueCursor::SenseValueCursor(std::string_view line, std::size_t from, std::size_t limit,
                                   bool complete)
    : line_(line), limit_(limit), complete_(complete), at_(from), stopped_(from) {}

bool SenseValueCursor::Next(SenseValue& value) {
    const ValueReader reader(line_, complete_);
    for (;;) {
        if (inList_) {
            std::size_t end = at_;
            if (reader.Parse(at_, value, end)) {
                // A list: blanks and at most one comma, semicolon or slash, or "and".
                std::size_t next = end;
                while (next < line_.size() && IsLineBlank(line_[next])) ++next;
                if (next < line_.size() &&
                    (line_[next] == ',' || line_[next] == ';' || line_[next] == '/')) {
                    ++next;
                } else if (line_.substr(next, 4) == "and ") {
                    next += 4;
                }
                while (next < line_.size() && IsLineBlank(line_[next])) ++next;
                at_ = next;
                if (next == end) EndList();
                return true;
            }
            EndList();
        }
        if (done_) return false;
        at_ = FindSenseBytes(line_, at_);
        if (at_ == std::string_view::npos || at_ >= limit_) {
            done_ = true;
            return false;
        }
        if (!IsSenseWord(line_, at_)) {
            at_ += 1;
            continue;
        }
        at_ = reader.SkipConnectors(at_ + kSenseLength);
        inList_ = true;
    }
}

void SenseValueCursor::EndList() {
    inList_ = false;
    stopped_ = std::max(stopped_, at_);
}

std::vector<std::string> SenseValuesIn(std::string_view line) {
    std::vector<std::string> values;
    SenseValueCursor cursor(line, 0, line.size(), true);
    SenseValue value;
    while (cursor.Next(value)) values.emplace_back(value.View());
    return values;
}

}  // namespace codelook
