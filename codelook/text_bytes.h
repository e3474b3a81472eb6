// What a byte of a log, a pasted value or a data file line is to the console: ASCII
// classes by value, whatever the process's locale says, since the bytes are in the
// data file's code page and never decoded.
#pragma once

#include <string_view>

namespace codelook {

constexpr bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
constexpr char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// Setting bit 5 makes a capital letter small and leaves a small one as it is; of all
// bytes only the two cases of a letter end up as that small letter.
constexpr char Folded(char c) {
    return static_cast<char>(c | 0x20);
}

// Two kinds of blank, on purpose. A value typed or pasted on its own may carry any of
// C's white space with it (a line end, a tab from a table), and all of it goes.
constexpr bool IsPastedBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
// Inside a line of a log or of the data file only a space or a tab stands between
// words: a CR or a form feed in the middle of a line is no gap a message puts between
// "sense" and its value, and taking it for one would find values that are not there.
constexpr bool IsLineBlank(char c) {
    return c == ' ' || c == '\t';
}

// `text` is `lower` (in small letters) in any case.
constexpr bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Lower(text[i]) != lower[i]) return false;
    }
    return true;
}

}  // namespace codelook
