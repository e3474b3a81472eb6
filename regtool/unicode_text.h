// The two encodings of a .reg file's text: UTF-16LE, as regedit writes a Version 5.00
// file, and UTF-8, as the settings store keeps text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace regtool::regfile {

// Appends the UTF-8 of UTF-16LE bytes; unpaired surrogates become U+FFFD. Unless
// `final`, a last odd byte or a last high surrogate is left for the next piece of the
// text. Gives the bytes used.
std::size_t DecodeUtf16(std::string_view bytes, bool final, std::string* out);

// UTF-16LE bytes to UTF-8. False for an odd count.
bool Utf16ToUtf8(std::string_view bytes, std::string* out);

// Whether text is UTF-8: no stray or missing continuation byte, overlong form,
// surrogate or code point past U+10FFFF.
bool IsUtf8(std::string_view text);

bool IsAscii(std::string_view text);

// Appends the UTF-16LE bytes of UTF-8 text (a byte that is not UTF-8 becomes U+FFFD).
void AppendUtf16(std::string_view text, std::string* out);

// The characters regedit counts for a text: UTF-16 units.
std::size_t Utf16Length(std::string_view text);

}  // namespace regtool::regfile
