#include "pasted_value.h"

namespace codelook {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsPastedBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsPastedBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsSeparator(char c) {
    return IsPastedBlank(c) || IsHalvesMark(c);
}

// Two halves of four with a gap between them become one value of eight; anything else
// is left as it is. The halves' digits are left to the lookup's input check.
std::string JoinedHalves(std::string_view text) {
    if (text.size() <= 2 * kHalfDigits) return std::string(text);
    const std::string_view first = text.substr(0, kHalfDigits);
    for (const char c : first) {
        if (IsSeparator(c)) return std::string(text);
    }
    const HalvesGap gap = HalvesGapAt(text, kHalfDigits, IsPastedBlank);
    const std::string_view rest = text.substr(gap.end);
    if (gap.marks > 1 || rest.size() != kHalfDigits) return std::string(text);
    for (const char c : rest) {
        if (IsSeparator(c)) return std::string(text);
    }
    return std::string(first) + std::string(rest);
}

}  // namespace

std::string PastedSenseData(std::string_view pasted) {
    std::string_view text = Trimmed(pasted);
    const std::size_t opening = QuoteOpening(text);
    if (opening == 2 && text.size() >= 3 && text.back() == '\'') {
        text = Trimmed(text.substr(2, text.size() - 3));
    } else if (opening == 1 && text.size() >= 2 && text.back() == text[0]) {
        // Quoted as a log or a message shows it: '080E 000B'.
        text = Trimmed(text.substr(1, text.size() - 2));
        if (HasHexPrefix(text)) text.remove_prefix(2);
    } else if (HasHexPrefix(text)) {
        text.remove_prefix(2);
    }
    std::string value = JoinedHalves(text);
    // Only ASCII letters: a byte above 127 is a character of the data file's code page.
    for (char& c : value) c = Upper(c);
    return value;
}

}  // namespace codelook
