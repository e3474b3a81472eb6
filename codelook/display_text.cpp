#include "display_text.h"

#include "dialogkit/ansi_text.h"

namespace codelook {

std::string TypedTextToBytes(std::string_view utf8) {
    return dialogkit::Utf8ToCp1252(utf8);
}

std::string AnswerBytesToText(std::string_view bytes) {
    // CR and LF are the same single bytes before and after decoding, so the pairs
    // are joined in the decoded text, in place.
    std::string text = dialogkit::AnsiToUtf8(bytes);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text[kept++] = text[i];
    }
    text.resize(kept);
    return text;
}

}  // namespace codelook
