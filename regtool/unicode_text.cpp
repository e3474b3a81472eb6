#include "unicode_text.h"

#include <algorithm>
#include <cstdint>

namespace regtool::regfile {

namespace {

std::uint32_t Unit(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

// The code point of the UTF-8 sequence at text[*at], moving *at past it. False for a
// sequence that is not UTF-8: a stray or missing continuation byte, an overlong form,
// a surrogate or a code point past U+10FFFF.
bool NextCodePoint(std::string_view text, std::size_t* at, std::uint32_t* code) {
    const unsigned char first = static_cast<unsigned char>(text[*at]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if (first < 0x80) {
        *code = first;
        ++*at;
        return true;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = first & 0x1F;
        least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = first & 0x0F;
        least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        value = first & 0x07;
        least = 0x10000;
    } else {
        return false;
    }
    if (text.size() - *at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[*at + i]);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return false;
    *code = value;
    *at += length;
    return true;
}

}  // namespace

std::size_t DecodeUtf16(std::string_view bytes, bool final, std::string* out) {
    // Each unit gives at most three bytes of UTF-8; the text is written in place.
    const std::size_t start = out->size();
    out->resize(start + bytes.size() / 2 * 3);
    char* const base = out->data();
    char* at = base + start;
    const auto put = [&at](std::uint32_t code) {
        if (code < 0x80) {
            *at++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *at++ = static_cast<char>(0xC0 | (code >> 6));
            *at++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *at++ = static_cast<char>(0xE0 | (code >> 12));
            *at++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *at++ = static_cast<char>(0xF0 | (code >> 18));
            *at++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *at++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint32_t unit = Unit(bytes, i);
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (i + 3 < bytes.size()) {
                const std::uint32_t low = Unit(bytes, i + 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    // Two units, four bytes: within the room the two units were given.
                    put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            } else if (!final) {
                break;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        put(unit);
    }
    out->resize(static_cast<std::size_t>(at - base));
    return i;
}

// UTF-16LE bytes to UTF-8. False for an odd count.
bool Utf16ToUtf8(std::string_view bytes, std::string* out) {
    if (bytes.size() % 2 != 0) return false;
    out->clear();
    DecodeUtf16(bytes, true, out);
    return true;
}

bool IsUtf8(std::string_view text) {
    std::uint32_t code = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (!NextCodePoint(text, &at, &code)) return false;
    }
    return true;
}

bool IsAscii(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Appends the UTF-16LE bytes of UTF-8 text (which CanWriteKey and CanWriteValue have
// found to be UTF-8).
void AppendUtf16(std::string_view text, std::string* out) {
    std::uint32_t code = 0;
    const auto unit = [out](std::uint32_t value) {
        *out += static_cast<char>(value & 0xFF);
        *out += static_cast<char>(value >> 8);
    };
    for (std::size_t at = 0; at < text.size();) {
        if (!NextCodePoint(text, &at, &code)) {
            code = 0xFFFD;
            ++at;
        }
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
}

// The characters regedit counts for a text: UTF-16 units.
std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::uint32_t code = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (!NextCodePoint(text, &at, &code)) ++at;
        units += code >= 0x10000 ? 2 : 1;
    }
    return units;
}
}  // namespace regtool::regfile
