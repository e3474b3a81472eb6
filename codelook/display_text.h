// Conversions between the window's Unicode text and the engine's byte strings.
//
// The lookup engine works on bytes in the data file's single-byte code page, while
// the window toolkit holds UTF-8 text. Data files written on Windows use code page
// 1252; newer ones may be UTF-8. These functions sit between the two so that no
// answer is ever lost in the conversion or shown as an empty field.
#pragma once

#include <string>
#include <string_view>

namespace codelook {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The typed UTF-8 text as Windows-1252 bytes, one byte per character. A character
// that code page 1252 cannot hold becomes '?', which like every other non-hex byte
// makes the engine answer with its input error text.
std::string TypedTextToBytes(std::string_view utf8);

// The engine's answer as UTF-8 for display: kept as it is when it is valid UTF-8,
// otherwise decoded as Windows-1252 (bytes that 1252 leaves undefined become
// U+FFFD, so that they stay visible). CR LF pairs become a single LF, the line end
// of the toolkit's multi-line fields.
std::string AnswerBytesToText(std::string_view bytes);

}  // namespace codelook
