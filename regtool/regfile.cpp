#include "regfile.h"

#include <cstdint>
#include <cstdio>

namespace regtool::regfile {

using namespace winreg;

namespace {

void AppendUtf8(std::uint32_t code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD. False for an odd count.
bool Utf16ToUtf8(std::string_view bytes, std::string* out) {
    if (bytes.size() % 2 != 0) return false;
    out->clear();
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t unit =
            static_cast<unsigned char>(bytes[i]) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low =
                static_cast<unsigned char>(bytes[i + 2]) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        AppendUtf8(unit, out);
    }
    return true;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A double-quoted text with \\ and \" escapes, from text[0] == '"'. Sets used to the
// characters taken.
bool ParseQuoted(std::string_view text, std::string* out, std::size_t* used) {
    out->clear();
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            *used = i + 1;
            return true;
        }
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            *out += text[++i];
            continue;
        }
        *out += c;
    }
    return false;
}

bool ParseHexList(std::string_view text, std::string* bytes) {
    bytes->clear();
    text = TrimLeft(TrimRight(text));
    if (text.empty()) return true;
    while (true) {
        text = TrimLeft(text);
        if (text.size() < 2) return false;
        const int high = HexDigit(text[0]);
        const int low = HexDigit(text[1]);
        if (high < 0 || low < 0) return false;
        *bytes += static_cast<char>(high * 16 + low);
        text = TrimLeft(text.substr(2));
        if (text.empty()) return true;
        if (text.front() != ',') return false;
        text.remove_prefix(1);
        if (TrimLeft(text).empty()) return true;  // regedit leaves a trailing comma at times
    }
}

std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

bool Parse(std::string_view bytes, std::vector<Operation>* operations, std::string* err) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (!Utf16ToUtf8(bytes.substr(2), &text)) {
            *err = "the UTF-16 text has an odd number of bytes";
            return false;
        }
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = std::string(bytes.substr(3));
    } else {
        text = std::string(bytes);
    }

    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(TrimRight(std::string_view(text).substr(
            start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }

    std::vector<Operation> result;
    bool unicode = false;
    bool headerSeen = false;
    bool haveKey = false;
    KeyPath currentKey;
    const auto fail = [&](std::size_t index, const std::string& why) {
        *err = "line " + std::to_string(index + 1) + ": " + why;
        return false;
    };

    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string_view line = TrimLeft(lines[index]);
        if (line.empty()) continue;
        if (!headerSeen) {
            if (line == "Windows Registry Editor Version 5.00") {
                unicode = true;
            } else if (line != "REGEDIT4") {
                return fail(index,
                            "not a registry file (the first line must be \"Windows Registry "
                            "Editor Version 5.00\" or \"REGEDIT4\")");
            }
            headerSeen = true;
            continue;
        }
        if (line.front() == ';') continue;
        const int lineNumber = static_cast<int>(index + 1);

        if (line.front() == '[') {
            if (line.back() != ']') return fail(index, "a key line must end with ']'");
            std::string_view keyText = line.substr(1, line.size() - 2);
            const bool remove = !keyText.empty() && keyText.front() == '-';
            if (remove) keyText.remove_prefix(1);
            std::string why;
            if (!ParseKeyText(keyText, &currentKey, &why)) return fail(index, why);
            Operation op;
            op.kind = remove ? Operation::Kind::kDeleteKey : Operation::Kind::kCreateKey;
            op.key = currentKey;
            op.line = lineNumber;
            result.push_back(std::move(op));
            haveKey = !remove;
            continue;
        }

        Operation op;
        op.line = lineNumber;
        std::size_t used = 0;
        if (line.front() == '@') {
            used = 1;
        } else if (line.front() == '"') {
            if (!ParseQuoted(line, &op.name, &used))
                return fail(index, "the value name has no closing quote");
        } else {
            return fail(index, "expected [KEY], \"name\"=... or @=...");
        }
        if (!haveKey) return fail(index, "a value stands outside a key");
        op.key = currentKey;
        std::string_view rest = TrimLeft(line.substr(used));
        if (rest.empty() || rest.front() != '=')
            return fail(index, "'=' is missing after the value name");
        rest = TrimLeft(rest.substr(1));

        if (rest == "-") {
            op.kind = Operation::Kind::kDeleteValue;
        } else if (!rest.empty() && rest.front() == '"') {
            std::string value;
            if (!ParseQuoted(rest, &value, &used))
                return fail(index, "the text has no closing quote");
            const std::string_view after = TrimLeft(rest.substr(used));
            if (!after.empty() && after.front() != ';')
                return fail(index, "text follows the closing quote");
            op.kind = Operation::Kind::kSetValue;
            op.type = REG_SZ;
            op.data = value + std::string(1, '\0');
        } else if (rest.substr(0, 6) == "dword:") {
            const std::string_view digits = rest.substr(6);
            if (digits.empty() || digits.size() > 8)
                return fail(index, "dword: needs 1 to 8 hex digits");
            std::uint32_t number = 0;
            for (const char c : digits) {
                const int digit = HexDigit(c);
                if (digit < 0) return fail(index, "dword: needs hex digits");
                number = number * 16 + static_cast<std::uint32_t>(digit);
            }
            op.kind = Operation::Kind::kSetValue;
            op.type = REG_DWORD;
            for (int shift = 0; shift < 32; shift += 8)
                op.data += static_cast<char>((number >> shift) & 0xFF);
        } else if (rest.substr(0, 3) == "hex") {
            rest.remove_prefix(3);
            DWORD type = REG_BINARY;
            if (!rest.empty() && rest.front() == '(') {
                const std::size_t close = rest.find(')');
                if (close == std::string_view::npos || close == 1 || close > 9) {
                    return fail(index, "hex(N) needs a hex type number");
                }
                type = 0;
                for (const char c : rest.substr(1, close - 1)) {
                    const int digit = HexDigit(c);
                    if (digit < 0) return fail(index, "hex(N) needs a hex type number");
                    type = type * 16 + static_cast<DWORD>(digit);
                }
                rest.remove_prefix(close + 1);
            }
            if (rest.empty() || rest.front() != ':') return fail(index, "':' is missing after hex");
            std::string list(rest.substr(1));
            // A backslash at the end of a line continues the list on the next line.
            while (!list.empty() && list.back() == '\\') {
                list.pop_back();
                if (index + 1 >= lines.size())
                    return fail(index, "the hex list continues past the end of the file");
                list += TrimLeft(lines[++index]);
            }
            std::string data;
            if (!ParseHexList(list, &data)) return fail(index, "bad hex byte list");
            if (unicode && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
                std::string converted;
                if (!Utf16ToUtf8(data, &converted))
                    return fail(index, "UTF-16 text with an odd number of bytes");
                data = std::move(converted);
            }
            op.kind = Operation::Kind::kSetValue;
            op.type = type;
            op.data = std::move(data);
        } else {
            return fail(index, "unknown value form (expected \"text\", dword:, hex: or -)");
        }
        result.push_back(std::move(op));
    }
    if (!headerSeen) {
        *err = "the file is empty";
        return false;
    }
    *operations = std::move(result);
    return true;
}

bool CanWriteKey(const KeyPath& key, std::string* err) {
    const std::string text = KeyText(key);
    for (const std::string& level : key) {
        if (level.find('\n') != std::string::npos) {
            *err = "the key name \"" + VisibleName(level) +
                   "\" holds a line break, which a .reg file cannot carry";
            return false;
        }
        if (level.empty() || level.find('\\') != std::string::npos) {
            *err = "the key \"" + VisibleName(text) +
                   "\" has a level that is empty or holds a backslash";
            return false;
        }
    }
    // The root must read back as itself: a stored root is one of the long root names.
    KeyPath back;
    std::string parseError;
    if (key.empty() || !ParseKeyText(text, &back, &parseError) || back.size() != key.size() ||
        back.front() != key.front()) {
        *err = "the key \"" + VisibleName(text) + "\" does not start with a root name";
        return false;
    }
    return true;
}

bool CanWriteValue(const Value& value, std::string* err) {
    if (value.name.find('\n') != std::string::npos) {
        *err = "the value name \"" + VisibleName(value.name) +
               "\" holds a line break, which a .reg file cannot carry";
        return false;
    }
    return true;
}

std::string VisibleName(std::string_view name) {
    std::string text;
    for (const char c : name) {
        switch (c) {
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                text += c;
        }
    }
    return text;
}

std::string KeyLine(const KeyPath& key) {
    return "[" + KeyText(key) + "]";
}

std::string ValueLine(const Value& value) {
    std::string line = value.name.empty() ? "@=" : "\"" + Escape(value.name) + "\"=";
    const std::string& data = value.data;
    if (value.type == REG_SZ && !data.empty() && data.find('\0') == data.size() - 1 &&
        data.find_first_of("\r\n") == std::string::npos) {
        return line + "\"" + Escape(std::string_view(data).substr(0, data.size() - 1)) + "\"";
    }
    if (value.type == REG_DWORD && data.size() == 4) {
        std::uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
            number = number * 256 + static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", number);
        return line + digits;
    }
    char prefix[24];
    if (value.type == REG_BINARY) {
        std::snprintf(prefix, sizeof prefix, "hex:");
    } else {
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
    }
    line += prefix;
    // Long lists wrap as regedit wraps them, before column 80, with a backslash.
    std::size_t column = line.size();
    for (std::size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
        line += byte;
        column += 2;
        if (i + 1 < data.size()) {
            line += ',';
            ++column;
            if (column > 75) {
                line += "\\\n  ";
                column = 2;
            }
        }
    }
    return line;
}

}  // namespace regtool::regfile
