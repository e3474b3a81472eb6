// Between the window's text and the engine's byte strings.
//
// The lookup engine works on bytes in the data file's code page, while the window
// toolkit holds UTF-8 text. The decoding itself is dialogkit's one rule (UTF-8 as
// it is, anything else Windows-1252); what is codelook's own is here: the engine
// takes one byte per typed character, and its answers end their lines with CR LF.
#pragma once

#include <string>
#include <string_view>

namespace codelook {

// The typed UTF-8 text as Windows-1252 bytes, one byte per character. A character
// that code page 1252 cannot hold becomes '?', which like every other non-hex byte
// makes the engine answer with its input error text.
std::string TypedTextToBytes(std::string_view utf8);

// The engine's answer as UTF-8 for display, by dialogkit's decoding rule, so that
// no answer is ever lost in the conversion or shown as an empty field. CR LF pairs
// become a single LF, the line end of the toolkit's multi-line fields.
std::string AnswerBytesToText(std::string_view bytes);

}  // namespace codelook
