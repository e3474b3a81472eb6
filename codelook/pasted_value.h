// The forms a sense value takes in logs and on screens, and the reading of one pasted
// on its own. The log scanner (sense_values.h) reads the same forms inside running text
// with the pieces below; this file is where the forms are defined.
//
// The forms: four or eight hex digits, in any case; a 0x or 0X prefix; X'...', '...'
// or "..." quoting; and two halves of four with blanks and at most one colon, hyphen or
// slash between them ("0801 0000", "0801:0000", "0801-0000", "0801/0000").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text_bytes.h"

namespace codelook {

inline constexpr std::size_t kHalfDigits = 4;

// The marks that may stand between the two halves of a value, one at most.
constexpr bool IsHalvesMark(char c) {
    return c == ':' || c == '-' || c == '/';
}

// "0x" or "0X" at `at`.
constexpr bool HasHexPrefix(std::string_view text, std::size_t at = 0) {
    return at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X');
}

// How many bytes open a quoting at `at`: 2 for X' or x', 1 for ' or ", 0 for none. The
// last of them is the quote that closes it.
constexpr std::size_t QuoteOpening(std::string_view text, std::size_t at = 0) {
    if (at >= text.size()) return 0;
    const char c = text[at];
    if ((c == 'X' || c == 'x') && at + 1 < text.size() && text[at + 1] == '\'') return 2;
    return c == '\'' || c == '"' ? 1 : 0;
}

// The gap between two halves that starts at `at`: blanks (as `isBlank` has them) and
// marks. `end` is where it stops, `marks` how many marks it holds.
struct HalvesGap {
    std::size_t end;
    int marks;
};
constexpr HalvesGap HalvesGapAt(std::string_view text, std::size_t at, bool (*isBlank)(char)) {
    int marks = 0;
    while (at < text.size() && (isBlank(text[at]) || IsHalvesMark(text[at]))) {
        if (!isBlank(text[at])) ++marks;
        ++at;
    }
    return {at, marks};
}

// What the console looks up for a value pasted on its own: blanks around it trimmed, a
// 0x or 0X prefix or X'...', '...' or "..." quoting dropped, the two halves joined when
// a run of blanks and at most one colon, hyphen or slash stand between them, and
// letters in capitals, as the window's code field would hold them. Anything else is
// left as it is, for the lookup's own input check to answer.
std::string PastedSenseData(std::string_view pasted);

}  // namespace codelook
