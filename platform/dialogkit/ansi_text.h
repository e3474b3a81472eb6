// The one rule for byte strings that come from outside (data files, settings):
// text that is valid UTF-8 is taken as UTF-8; anything else is decoded as
// Windows-1252, the code page of the files and settings written on Windows. No
// window toolkit here; wx_text.h puts the same rule in front of wxString.
#pragma once

#include <string>
#include <string_view>

namespace dialogkit {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// `bytes` as UTF-8: kept as they are when they are valid UTF-8, otherwise decoded
// as Windows-1252 as a whole. The five bytes that 1252 leaves undefined become
// U+FFFD, so that they stay visible and every byte gives exactly one character.
std::string AnsiToUtf8(std::string_view bytes);

// UTF-8 text as Windows-1252 bytes, one byte per character. A character that code
// page 1252 cannot hold, and a malformed UTF-8 byte, become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace dialogkit
