// The sense data in a line of a log: which values a line carries, by the rule --help
// and doc/codelook.md state. The forms of a value are pasted_value.h's; this file
// decides where in running text one counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace codelook {

// The sense data values of one line, in order, as the console would look them up (four
// or eight hex digits in capitals). The rule:
//   - a value counts only after the word "sense" (any case, a word of its own, not
//     "carrier sense"), directly or after connecting words and marks ("code", "data",
//     "hex", "=", ":", "(", ...);
//   - in a form the console accepts: 4 or 8 hex digits, two halves of four with
//     blanks and at most one ":", "-" or "/" between them, 0x..., X'...', '...';
//   - ending where no letter, digit or joining mark follows, and not followed by a
//     unit ("1000 Mbps", "250 ms"): such numbers are measurements, not sense data;
//   - several values after one "sense" may be listed with commas, semicolons,
//     slashes, blanks or "and".
// Nothing else on the line is ever taken for sense data.
std::vector<std::string> SenseValuesIn(std::string_view line);

// A value found in a line: four or eight hex digits in capitals.
struct SenseValue {
    char digits[8];
    std::size_t size = 0;
    std::string_view View() const { return {digits, size}; }
    // The digits as one number, for counting values without holding strings.
    std::uint64_t Key() const {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            key = key << 8 | (i < size ? static_cast<unsigned char>(digits[i]) : 0u);
        }
        return key;
    }
    static SenseValue FromKey(std::uint64_t key) {
        SenseValue value;
        for (std::size_t i = 0; i < 8; ++i) {
            value.digits[i] = static_cast<char>(key >> (8 * (7 - i)) & 0xff);
            if (value.digits[i] != 0) value.size = i + 1;
        }
        return value;
    }
};

// The first "sense" in any case at or after `from`, word or not (npos: none). Few lines
// of a log hold one, so a scanner looks only at those.
std::size_t FindSenseBytes(std::string_view text, std::size_t from);

// The values of every "sense" in `line` that starts at or after `from` and before
// `limit`, one at a time. `complete` is false when `line` is the front of a longer
// line: its end is then no clean end of a value.
class SenseValueCursor {
public:
    SenseValueCursor(std::string_view line, std::size_t from, std::size_t limit, bool complete);

    // The next value; false when there is none.
    bool Next(SenseValue& value);
    // Where the last reading stopped (at least `from`).
    std::size_t Stopped() const { return stopped_; }

private:
    void EndList();

    std::string_view line_;
    std::size_t limit_;
    bool complete_;
    std::size_t at_;
    std::size_t stopped_;
    bool inList_ = false;  // reading the values that follow one "sense"
    bool done_ = false;
};

}  // namespace codelook
