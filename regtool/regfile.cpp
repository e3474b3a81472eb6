/*
 * Reads and writes registry files in two forms, Version 5.00 and REGEDIT4. On the way in, a Reader
 * pulls blocks from a ByteSource, turns them into text, cuts that into lines and gives one
 * Operation per Next call, keeping the current key between calls; Parse runs it over bytes in
 * memory. The first failure or the end is remembered and repeated. On the way out, a Writer
 * gathers the file in memory: the header, then AddKey followed by that key's AddValue calls, then
 * Finish. CanWriteKey and CanWriteValue are separate checks to run before writing, because the
 * Writer itself refuses nothing.
 */
#include "regfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "unicode_text.h"

namespace regtool::regfile {

using namespace winreg;

namespace {

// The reader compares the whole trimmed first line with these two, and the Writer emits the same
// constants, so what it writes is recognised on reading.
constexpr std::string_view kUnicodeHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";

// regedit ends a hex list's line with a backslash once the line reaches this column.
constexpr std::size_t kHexWrapColumn = 77;

// The types whose bytes are characters. A Version 5.00 hex list spells them in UTF-16 while they
// are held here as UTF-8, so HexValue and AddValue convert these types and leave the bytes of
// other types alone.
bool IsTextType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Also drops a CR, which is how lines ending in CR LF lose the CR after NextLine has split at the
// LF.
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

// The text before a comment, without the blanks before it.
std::string_view BeforeComment(std::string_view text) {
    // Without a semicolon find gives npos and substr keeps the whole text. Quotes are not
    // considered, so this suits what follows dword:, hex: or a minus sign, not quoted text, which
    // goes through ParseQuoted.
    return TrimRight(text.substr(0, text.find(';')));
}

// Gives 0 to 15 for either letter case and -1 for any other character; callers must test for the
// negative before using it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A double-quoted text from text[0] == '"', with the escapes \\ and \" and regedit's
// \n and \r; any other backslash stays as it is, as files written by hand have it. Sets
// used to the characters taken.
bool ParseQuoted(std::string_view text, std::string* out, std::size_t* used) {
    out->clear();
    // Plain runs are copied in one piece up to the next quote or backslash. For a\"b" the run a is
    // copied, then the escaped quote, then b, and the last quote ends the text.
    for (std::size_t i = 1; i < text.size();) {
        std::size_t stop = i;
        while (stop < text.size() && text[stop] != '"' && text[stop] != '\\') ++stop;
        // No quote closes the text: the result is false, out holds a partial text and used is left
        // unset.
        if (stop == text.size()) break;
        out->append(text.substr(i, stop - i));
        if (text[stop] == '"') {
            *used = stop + 1;
            return true;
        }
        // A backslash as the very last character has nothing after it; the NUL stands in, matches
        // no escape, and the loop then runs out and reports the missing quote.
        const char next = stop + 1 < text.size() ? text[stop + 1] : '\0';
        if (next == '\\' || next == '"' || next == 'n' || next == 'r') {
            *out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
            i = stop + 2;
        } else {
            *out += '\\';
            // Just the backslash is taken, so the character after it is scanned as ordinary text
            // in the next round.
            i = stop + 1;
        }
    }
    return false;
}

// Reads pairs of hex digits parted by commas, with blanks allowed around each pair: "0a, 1B,"
// gives the two bytes 0A 1B. An empty list is valid and gives no bytes; a single digit such as
// "1,2" or a doubled comma fails.
bool ParseHexList(std::string_view text, std::string* bytes) {
    bytes->clear();
    text = TrimLeft(TrimRight(text));
    if (text.empty()) return true;
    // Each byte takes two digits and a comma, the last one perhaps without it: "0a,1b" has 5
    // characters, and 5 / 3 + 1 is 2 bytes.
    bytes->reserve(text.size() / 3 + 1);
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

// A name or text between double quotes, escaped for the form: the Version 5.00 form
// spells line breaks as regedit does (regedit ends a line at a bare CR as well).
std::string Escape(std::string_view text, Form form) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // In the REGEDIT4 form a line break would pass through raw and split the line.
        // CanWriteValue refuses such names, and AddValue sends such data to a hex list instead.
        if (form == Form::kUnicode && (c == '\n' || c == '\r')) {
            out += c == '\n' ? "\\n" : "\\r";
            continue;
        }
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A reader's bytes from memory.
class MemorySource : public ByteSource {
public:
    // Keeps a view, not a copy, so the bytes must outlive the source.
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    // Hands out the next part and drops it from the view. Once nothing is left got is 0, which
    // Fill takes as the end of the input; it cannot fail.
    bool Read(char* buffer, std::size_t size, std::size_t* got, std::string*) override {
        *got = std::min(size, bytes_.size());
        std::copy_n(bytes_.data(), *got, buffer);
        bytes_.remove_prefix(*got);
        return true;
    }

private:
    std::string_view bytes_;
};

}  // namespace

// lineNumber_ counts the lines NextLine has handed out, so the message names the one taken last.
Reader::Step Reader::Fail(std::string* err, const std::string& why) {
    *err = "line " + std::to_string(lineNumber_) + ": " + why;
    return Finish(Step::kMalformed, err);
}

// Stores the outcome so that later Next calls repeat it instead of reading on. A finished_ of
// kOperation means the reader is still running; the end carries no message to keep.
Reader::Step Reader::Finish(Step step, std::string* err) {
    finished_ = step;
    if (step != Step::kEnd) finishedWhy_ = *err;
    return step;
}

// Reads one block and adds its text to text_. Here kOperation means no more than "carry on": a
// call may add no text at all, and NextLine simply looks again and calls once more.
Reader::Step Reader::Fill(std::string* err) {
    // What has been taken goes first, so the text held is at most a line and a block.
    if (textStart_ > 0) {
        // This moves the text held, so a line view from NextLine is good only until the next
        // NextLine call.
        text_.erase(0, textStart_);
        searchFrom_ -= textStart_;
        textStart_ = 0;
    }
    char block[65536];
    std::size_t got = 0;
    if (!source_.Read(block, sizeof block, &got, err)) return Step::kUnreadable;
    atEnd_ = got == 0;
    std::string_view bytes(block, got);
    if (encoding_ == Encoding::kUnknown) {
        // The byte order mark decides; a file without one is taken byte for byte.
        pending_.append(bytes);
        // The longest mark checked for has three bytes, and a source may deliver fewer at a time,
        // so the start is gathered until three are there or the input ends.
        if (pending_.size() < 3 && !atEnd_) return Step::kOperation;
        std::string start;
        start.swap(pending_);
        std::string_view rest = start;
        if (rest.substr(0, 2) == "\xFF\xFE") {
            encoding_ = Encoding::kUtf16;
            rest.remove_prefix(2);
        } else {
            encoding_ = Encoding::kBytes;
            if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
        }
        if (encoding_ == Encoding::kBytes) {
            text_.append(rest);
            return Step::kOperation;
        }
        // The bytes after the mark go through pending_ to the decoder below; bytes is emptied
        // because its content is already in there and would otherwise be added twice.
        pending_ = std::string(rest);
        bytes = {};
    }
    if (encoding_ == Encoding::kBytes) {
        text_.append(bytes);
        return Step::kOperation;
    }
    // A block may end in the middle of a character. DecodeUtf16 returns how many bytes it took,
    // and the rest waits in pending_ to be put in front of the next block.
    if (!pending_.empty()) {
        pending_.append(bytes);
        const std::string joined = std::move(pending_);
        pending_ = joined.substr(DecodeUtf16(joined, atEnd_, &text_));
    } else {
        pending_ = std::string(bytes.substr(DecodeUtf16(bytes, atEnd_, &text_)));
    }
    if (atEnd_ && !pending_.empty()) {
        *err = "the UTF-16 text has an odd number of bytes";
        return Step::kMalformed;
    }
    return Step::kOperation;
}

// Gives the next line without its line end or trailing blanks. The view points into text_ and does
// not survive the next call.
Reader::Step Reader::NextLine(std::string_view* line, std::string* err) {
    while (true) {
        const std::size_t end = text_.find('\n', searchFrom_);
        if (end != std::string::npos) {
            *line = TrimRight(std::string_view(text_).substr(textStart_, end - textStart_));
            textStart_ = searchFrom_ = end + 1;
            ++lineNumber_;
            return Step::kOperation;
        }
        // The text held has no line end, so the search resumes after it; a line spread over many
        // blocks is not scanned from its start each time.
        searchFrom_ = text_.size();
        if (atEnd_) {
            // Text that ends with a line end gives no extra empty line, while a last line without
            // one is still handed out below.
            if (textStart_ >= text_.size()) return Step::kEnd;
            *line = TrimRight(std::string_view(text_).substr(textStart_));
            textStart_ = searchFrom_ = text_.size();
            ++lineNumber_;
            return Step::kOperation;
        }
        const Step filled = Fill(err);
        if (filled != Step::kOperation) return filled;
    }
}

// Gives the next operation, skipping blank and comment lines. The caller may pass the same op each
// time: its name, data and type are reset here, and the key is set by KeyLine or ValueLine.
Reader::Step Reader::Next(Operation* op, std::string* err) {
    if (finished_ != Step::kOperation) {
        if (finished_ != Step::kEnd) *err = finishedWhy_;
        return finished_;
    }
    while (true) {
        std::string_view line;
        const Step step = NextLine(&line, err);
        // Reached for a file of blank lines as well as for one with no bytes, since blank lines
        // are skipped before the header too.
        if (step == Step::kEnd && !headerSeen_) {
            *err = "the file is empty";
            return Finish(Step::kMalformed, err);
        }
        if (step != Step::kOperation) return Finish(step, err);
        line = TrimLeft(line);
        if (line.empty()) continue;
        if (!headerSeen_) {
            if (line == kUnicodeHeader) {
                // Set from the header, not from the encoding: a Version 5.00 file stored as UTF-8
                // still has UTF-16 in its text hex lists.
                unicode_ = true;
            } else if (line != kRegedit4Header) {
                return Fail(err,
                            "not a registry file (the first line must be \"Windows Registry "
                            "Editor Version 5.00\" or \"REGEDIT4\")");
            }
            headerSeen_ = true;
            continue;
        }
        // Tested after the header check, so a comment may not come before the header.
        if (line.front() == ';') continue;
        op->line = lineNumber_;
        op->name.clear();
        op->data.clear();
        op->type = REG_NONE;
        return line.front() == '[' ? KeyLine(line, op, err) : ValueLine(line, op, err);
    }
}

// [KEY] makes the key and makes it the current one; [-KEY] deletes it.
Reader::Step Reader::KeyLine(std::string_view line, Operation* op, std::string* err) {
    // The line is trimmed and starts with '[', so a lone "[" fails here and the substr below has
    // at least the two brackets to drop. A comment after the bracket fails as well.
    if (line.back() != ']') return Fail(err, "a key line must end with ']'");
    std::string_view keyText = line.substr(1, line.size() - 2);
    const bool remove = !keyText.empty() && keyText.front() == '-';
    if (remove) keyText.remove_prefix(1);
    std::string why;
    if (!ParseKeyText(keyText, &currentKey_, &why)) return Fail(err, why);
    op->kind = remove ? Operation::Kind::kDeleteKey : Operation::Kind::kCreateKey;
    op->key = currentKey_;
    // After [-KEY] there is no current key, so a value line that follows is refused until another
    // [KEY] line.
    haveKey_ = !remove;
    return Step::kOperation;
}

// "name"=... or @=... sets a value of the current key; =- deletes it.
Reader::Step Reader::ValueLine(std::string_view line, Operation* op, std::string* err) {
    std::size_t used = 0;
    if (line.front() == '@') {
        // The name stays empty, which stands for the unnamed value; "" as a quoted name comes to
        // the same.
        used = 1;
    } else if (line.front() == '"') {
        if (!ParseQuoted(line, &op->name, &used))
            return Fail(err, "the value name has no closing quote");
    } else {
        return Fail(err, "expected [KEY], \"name\"=... or @=...");
    }
    if (!haveKey_) return Fail(err, "a value stands outside a key");
    // With one op reused for many values of a key, the comparison saves copying the path each
    // time; a different op still gets the key.
    if (op->key != currentKey_) op->key = currentKey_;
    std::string_view rest = TrimLeft(line.substr(used));
    if (rest.empty() || rest.front() != '=')
        return Fail(err, "'=' is missing after the value name");
    rest = TrimLeft(rest.substr(1));

    // The minus must stand alone, apart from blanks or a comment; "=-5" falls through and is
    // refused as an unknown form.
    if (!rest.empty() && rest.front() == '-' && BeforeComment(rest.substr(1)).empty()) {
        op->kind = Operation::Kind::kDeleteValue;
        return Step::kOperation;
    }
    op->kind = Operation::Kind::kSetValue;
    if (!rest.empty() && rest.front() == '"') {
        if (!ParseQuoted(rest, &op->data, &used)) return Fail(err, "the text has no closing quote");
        const std::string_view after = TrimLeft(rest.substr(used));
        if (!after.empty() && after.front() != ';')
            return Fail(err, "text follows the closing quote");
        op->type = REG_SZ;
        // The data of a text value includes its closing NUL, so "abc" is kept as four bytes.
        // AddValue expects the same.
        op->data += '\0';
        return Step::kOperation;
    }
    if (rest.substr(0, 6) == "dword:") return DwordValue(rest.substr(6), op, err);
    if (rest.substr(0, 3) != "hex")
        return Fail(err, "unknown value form (expected \"text\", dword:, hex: or -)");
    return HexValue(rest.substr(3), op, err);
}

// dword:XXXXXXXX, the number in hex, kept as its four bytes, least significant first.
Reader::Step Reader::DwordValue(std::string_view rest, Operation* op, std::string* err) {
    const std::string_view digits = BeforeComment(rest);
    // Eight digits fill 32 bits exactly, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 8) return Fail(err, "dword: needs 1 to 8 hex digits");
    std::uint32_t number = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) return Fail(err, "dword: needs hex digits");
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    op->type = REG_DWORD;
    // dword:1f is the number 31 and becomes the bytes 1F 00 00 00. Next has emptied data, so
    // appending is enough.
    for (int shift = 0; shift < 32; shift += 8)
        op->data += static_cast<char>((number >> shift) & 0xFF);
    return Step::kOperation;
}

// hex:..., or hex(N):... for type N, a list of bytes that may go on over several lines.
Reader::Step Reader::HexValue(std::string_view rest, Operation* op, std::string* err) {
    DWORD type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
        const std::size_t close = rest.find(')');
        // Counted from the opening bracket at 0, close is 1 for "()" and 9 for eight digits, the
        // most a 32-bit type can take. The number is hex: hex(10) is type 16.
        if (close == std::string_view::npos || close == 1 || close > 9) {
            return Fail(err, "hex(N) needs a hex type number");
        }
        type = 0;
        for (const char c : rest.substr(1, close - 1)) {
            const int digit = HexDigit(c);
            if (digit < 0) return Fail(err, "hex(N) needs a hex type number");
            type = type * 16 + static_cast<DWORD>(digit);
        }
        rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Fail(err, "':' is missing after hex");
    std::string_view list = BeforeComment(rest.substr(1));
    if (!list.empty() && list.back() == '\\') {
        const Step joined = JoinContinuation(list, op->line, err);
        if (joined != Step::kOperation) return joined;
        // joined_ is a member, so the view stays valid after JoinContinuation returns.
        list = joined_;
    }
    if (!ParseHexList(list, &op->data)) return Fail(err, "bad hex byte list");
    // In a Version 5.00 file hex(1):41,00,00,00 becomes the two bytes of "A" and its NUL; under
    // REGEDIT4 the bytes are kept as listed.
    if (unicode_ && IsTextType(type)) {
        std::string converted;
        if (!Utf16ToUtf8(op->data, &converted))
            return Fail(err, "UTF-16 text with an odd number of bytes");
        op->data = std::move(converted);
    }
    op->type = type;
    return Step::kOperation;
}

// A backslash at the end of a line continues the list on the next line; blank and
// comment lines between are skipped. The whole list goes into joined_.
Reader::Step Reader::JoinContinuation(std::string_view first, int line, std::string* err) {
    // Copied before the first NextLine call, which may move the text that first points into. The
    // backslash is dropped, so "41,\" followed by "  00" joins to "41,00".
    joined_.assign(first.substr(0, first.size() - 1));
    while (true) {
        std::string_view next;
        const Step more = NextLine(&next, err);
        if (more == Step::kEnd) {
            *err = "line " + std::to_string(line) +
                   ": the hex list continues past the end of the file";
            // Uses Finish, not Fail, because the message names the line where the list began
            // instead of the last line read.
            return Finish(Step::kMalformed, err);
        }
        if (more != Step::kOperation) return Finish(more, err);
        next = TrimLeft(next);
        if (next.empty() || next.front() == ';') continue;
        next = BeforeComment(next);
        if (next.empty() || next.back() != '\\') {
            joined_ += next;
            return Step::kOperation;
        }
        joined_ += next.substr(0, next.size() - 1);
    }
}

// All or nothing: operations is replaced after the whole input has been read, and on failure it
// keeps its old content while err says why.
bool Parse(std::string_view bytes, std::vector<Operation>* operations, std::string* err) {
    MemorySource source(bytes);
    Reader reader(source);
    std::vector<Operation> result;
    Operation op;
    while (true) {
        const Reader::Step step = reader.Next(&op, err);
        if (step == Reader::Step::kEnd) break;
        if (step != Reader::Step::kOperation) return false;
        result.push_back(op);
    }
    *operations = std::move(result);
    return true;
}

// Tells whether a key line in this form would read back as the same key. Key lines have no
// escapes, so whatever would need one is refused, with the reason in err.
bool CanWriteKey(const KeyPath& key, Form form, std::string* err) {
    const std::string text = KeyText(key);
    for (const std::string& level : key) {
        // A key line has no escapes, and regedit ends a line at a bare CR too.
        if (HasLineBreak(level)) {
            *err = "the key name \"" + VisibleName(level) +
                   "\" holds a line break, which a .reg file cannot carry; rename or delete the "
                   "key first";
            return false;
        }
        // Levels are parted by backslashes in the text, so either case would read back as a
        // different path.
        if (level.empty() || level.find('\\') != std::string::npos) {
            *err = "the key \"" + VisibleName(text) +
                   "\" has a level that is empty or holds a backslash";
            return false;
        }
        if (form == Form::kUnicode && !IsUtf8(level)) {
            *err = "the key name \"" + VisibleName(level) +
                   "\" is not UTF-8 text, which a Version 5.00 file cannot carry; rename or delete "
                   "the "
                   "key first";
            return false;
        }
        if (form == Form::kRegedit4 && !IsAscii(level)) {
            *err = "the key name \"" + VisibleName(level) +
                   "\" holds a byte above 0x7F, which regedit reads in its ANSI code page from "
                   "a REGEDIT4 file; export it without --regedit4";
            return false;
        }
    }
    // The root must read back as itself: a stored root is one of the long root names.
    KeyPath back;
    std::string parseError;
    // The path is turned to text and parsed again, then the level count and the root are compared;
    // a root that parses to another spelling is refused. The empty test comes first because
    // front() needs an element.
    if (key.empty() || !ParseKeyText(text, &back, &parseError) || back.size() != key.size() ||
        back.front() != key.front()) {
        *err = "the key \"" + VisibleName(text) + "\" does not start with a root name";
        return false;
    }
    return true;
}

// Checks the name, and the data of text types. Other types need no check, as a hex list can carry
// any byte.
bool CanWriteValue(const Value& value, Form form, std::string* err) {
    const std::string shown = "\"" + VisibleName(value.name) + "\"";
    const std::string name = value.name.empty() ? "the unnamed value" : "the value name " + shown;
    const std::string data =
        (value.name.empty() ? "the unnamed value" : "the value " + shown) + " has text";
    const bool textData = IsTextType(value.type);
    if (form == Form::kUnicode) {
        if (!IsUtf8(value.name)) {
            *err = name +
                   " is not UTF-8 text, which a Version 5.00 file cannot carry; rename or delete "
                   "the value first";
            return false;
        }
        if (textData && !IsUtf8(value.data)) {
            *err = data +
                   " that is not UTF-8, which a Version 5.00 file cannot carry; set it again as "
                   "UTF-8 text or delete it first";
            return false;
        }
        // Line breaks are no obstacle in this form, since Escape spells them out in names and
        // text.
        return true;
    }
    const char* const ansi =
        " a byte above 0x7F, which regedit reads in its ANSI code page from a REGEDIT4 file; "
        "export it without --regedit4";
    if (HasLineBreak(value.name)) {
        *err = name +
               " holds a line break, which a REGEDIT4 file cannot carry; export it without "
               "--regedit4";
        return false;
    }
    if (!IsAscii(value.name)) {
        *err = name + " holds" + ansi;
        return false;
    }
    // A line break in the data is not refused, unlike one in the name: AddValue writes such text
    // as a hex list.
    if (textData && !IsAscii(value.data)) {
        *err = data + " with" + ansi;
        return false;
    }
    return true;
}

// Keeps a message on one line when a name holds line breaks or tabs. Backslashes are not doubled,
// so the result is for reading and cannot be turned back into the name.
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

Writer::Writer(Form form) : form_(form) {
    AddLines(form == Form::kUnicode ? kUnicodeHeader : kRegedit4Header);
}

// Each key follows a blank line; regedit's form also ends with one.
void Writer::AddKey(const KeyPath& key) {
    // The key text goes in unescaped, which is why CanWriteKey should have passed it first.
    AddLines("\n[" + KeyText(key) + "]");
    keyOpen_ = true;
}

void Writer::AddValue(const Value& value) {
    std::string line = value.name.empty() ? "@=" : "\"" + Escape(value.name, form_) + "\"=";
    const std::string& data = value.data;
    // Text as regedit writes it, line breaks escaped in its own form; REGEDIT4 has no
    // such escapes (for regedit or for older regtools), so there a line break is hex.
    if (value.type == REG_SZ && !data.empty() && data.find('\0') == data.size() - 1 &&
        (form_ == Form::kUnicode || !HasLineBreak(data))) {
        // Reached when the data has exactly one NUL, at its end, which the quotes imply and
        // ParseQuoted's caller puts back. Text with no NUL or with one inside goes to a hex list,
        // which keeps its bytes exactly.
        AddLines(line + "\"" + Escape(std::string_view(data).substr(0, data.size() - 1), form_) +
                 "\"");
        return;
    }
    // A REG_DWORD of another size cannot be spelled as dword: and is written as hex(4): with the
    // bytes it has.
    if (value.type == REG_DWORD && data.size() == 4) {
        std::uint32_t number = 0;
        // Starts at the last byte, the most significant: 1F 00 00 00 gives 31, written as
        // dword:0000001f.
        for (int i = 3; i >= 0; --i)
            number = number * 256 + static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", number);
        AddLines(line + digits);
        return;
    }
    char prefix[24];
    if (value.type == REG_BINARY) {
        std::snprintf(prefix, sizeof prefix, "hex:");
    } else {
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
    }
    line += prefix;
    // The Version 5.00 form holds text as UTF-16, as the registry does.
    std::string utf16;
    if (form_ == Form::kUnicode && IsTextType(value.type)) AppendUtf16(data, &utf16);
    const std::string_view bytes = utf16.empty() ? std::string_view(data) : utf16;
    // Long lists wrap where regedit wraps them, counting characters as it does.
    std::size_t column = form_ == Form::kUnicode ? Utf16Length(line) : line.size();
    line.reserve(line.size() + bytes.size() * 3 + bytes.size() / 8);
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        line += kDigits[static_cast<unsigned char>(bytes[i]) >> 4];
        line += kDigits[static_cast<unsigned char>(bytes[i]) & 0xF];
        // The last byte gets neither comma nor wrap, so the list never ends in a continuation.
        if (i + 1 < bytes.size()) {
            line += ',';
            column += 3;
            // With "a"=hex: the column starts at 8 and reaches 77 after 23 bytes, so the first
            // line breaks there. Later lines start at 2 and hold 25 bytes, as 2 + 25 * 3 is 77.
            if (column >= kHexWrapColumn) {
                line += "\\\n  ";
                column = 2;
            }
        }
    }
    AddLines(line);
}

// Appends lines of text, each with its line end: LF in the REGEDIT4 form, CR LF and
// UTF-16LE in regedit's.
void Writer::AddLines(std::string_view text) {
    if (form_ == Form::kRegedit4) {
        bytes_ += text;
        bytes_ += '\n';
        return;
    }
    // The byte order mark goes in once, before the header that the constructor adds; Fill needs it
    // to recognise UTF-16.
    if (bytes_.empty()) bytes_ = "\xFF\xFE";
    // The <= lets an empty text give one empty line, which Finish relies on. "\n[KEY]" gives a
    // blank line and then the key line.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        AppendUtf16(text.substr(start, end - start), &bytes_);
        // The length is given because the literal holds NULs, at which a plain append would stop.
        bytes_.append("\r\0\n\0", 4);
        start = end + 1;
    }
}

// Moves the buffer out, so this is the last call on a Writer. A file with a header and no key gets
// no closing blank line.
std::string Writer::Finish() {
    if (form_ == Form::kUnicode && keyOpen_) AddLines("");
    keyOpen_ = false;
    return std::move(bytes_);
}

}  // namespace regtool::regfile
