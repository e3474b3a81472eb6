#include "regfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_support.h"

namespace regtool::regfile {
namespace {

using namespace winreg;
using namespace std::string_literals;

using Kind = Operation::Kind;

std::string Utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

std::vector<Operation> MustParse(const std::string& text) {
    std::vector<Operation> ops;
    std::string error;
    EXPECT_TRUE(Parse(text, &ops, &error)) << error;
    return ops;
}

TEST(RegistryRegFile, ReadsEveryValueForm) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for "
        "Tesk\\CurrentVersion\\Configuration]\r\n"
        "\"Service URL\"=\"http://example.com/\"\r\n"
        "@=\"default \\\"quoted\\\" C:\\\\dir\"\r\n"
        "\"Count\"=dword:0000002a\r\n"
        "\"Blob\"=hex:00,01,fe,\\\r\n"
        "  ff\r\n"
        "\"NoNul\"=hex(1):68,00,69,00\r\n"
        "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
        "\"Gone\"=-\r\n"
        "[-HKEY_CURRENT_USER\\Old]\r\n";
    const std::vector<Operation> ops = MustParse(text);
    ASSERT_EQ(ops.size(), 9u);
    EXPECT_EQ(ops[0].kind, Kind::kCreateKey);
    EXPECT_EQ(ops[0].key.size(), 6u);
    EXPECT_EQ(ops[1].name, "Service URL");
    EXPECT_EQ(ops[1].type, REG_SZ);
    EXPECT_EQ(ops[1].data, std::string("http://example.com/", 20));
    EXPECT_EQ(ops[2].name, "");
    EXPECT_EQ(ops[2].data, std::string("default \"quoted\" C:\\dir", 24));
    EXPECT_EQ(ops[3].type, REG_DWORD);
    EXPECT_EQ(ops[3].data, std::string("\x2a\0\0\0", 4));
    EXPECT_EQ(ops[4].type, REG_BINARY);
    EXPECT_EQ(ops[4].data, std::string("\x00\x01\xfe\xff", 4));
    EXPECT_EQ(ops[5].type, REG_SZ);
    EXPECT_EQ(ops[5].data, "hi") << "UTF-16 text without its NUL stays without";
    EXPECT_EQ(ops[6].type, REG_MULTI_SZ);
    EXPECT_EQ(ops[6].data, std::string("a\0b\0\0", 5));
    EXPECT_EQ(ops[7].kind, Kind::kDeleteValue);
    EXPECT_EQ(ops[7].name, "Gone");
    EXPECT_EQ(ops[8].kind, Kind::kDeleteKey);
    EXPECT_EQ(ops[8].key, (KeyPath{"HKEY_CURRENT_USER", "Old"}));
}

TEST(RegistryRegFile, RegeditUnicodeFilesAndRegedit4BytesAsTheyStand) {
    std::vector<Operation> ops = MustParse(
        Utf16("Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\A]\r\n\"n\"=\"v\"\r\n"));
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].data, std::string("v", 2));
    ops = MustParse("REGEDIT4\n[HKLM\\A]\n\"n\"=hex(1):68,69\n\"t\"=\"caf\xe9\"\n");
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1].data, "hi");
    EXPECT_EQ(ops[2].data, std::string("caf\xe9\0", 5));
    ops = MustParse(
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKLM\\A]\n"
        "\"u\"=hex(1):e9,00,00,00\n");
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].data, std::string("\xc3\xa9\0", 3)) << "UTF-16 becomes UTF-8";
}

TEST(RegistryRegFile, BadInputNamesTheLine) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", "empty"},
        {"hello\n", "line 1: not a registry file"},
        {"REGEDIT4\n\"n\"=\"v\"\n", "line 2: a value stands outside a key"},
        {"REGEDIT4\n[HKXX\\A]\n", "line 2: unknown root"},
        {"REGEDIT4\n[HKLM\\A\n", "line 2: a key line must end"},
        {"REGEDIT4\n[HKLM\\A\\\\B]\n", "line 2: bad key path"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=\"open\n", "line 3: the text has no closing quote"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=dword:123456789\n", "line 3: dword:"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=dword:xyz\n", "line 3: dword:"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=hex:0g\n", "line 3: bad hex"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=hex:01,\\", "line 3: the hex list continues"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=hex(zz):01\n", "line 3: hex(N)"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=word:1\n", "line 3: unknown value form"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\" \"v\"\n", "line 3: '=' is missing"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"n\"=hex(1):41\n", "line 3: UTF-16"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=-x\n", "line 3: unknown value form"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=dword:1 x\n", "line 3: dword: needs hex digits"},
        {"REGEDIT4\n[HKLM\\A]\n\"n\"=hex:01,\\\n\n; only comments follow\n",
         "line 3: the hex list continues past the end"},
    };
    for (const Case& c : cases) {
        std::vector<Operation> ops;
        std::string error;
        EXPECT_FALSE(Parse(c.text, &ops, &error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " gave: " << error;
    }
}

// UTF-16LE text after a byte order mark, as UTF-8.
std::string Utf8FromUtf16(const std::string& bytes) {
    std::string utf8;
    const auto unitAt = [&bytes](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        std::uint32_t code = unitAt(i);
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
            i += 2;
        }
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

// The file's lines with their line ends taken off, from either form; every character
// counts once, as regedit counts them.
std::vector<std::string> Lines(const std::string& bytes) {
    std::string text = bytes.rfind("\xFF\xFE", 0) == 0 ? Utf8FromUtf16(bytes) : bytes;
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            lines.emplace_back();
        } else if (c != '\r' && (c & 0xC0) != 0x80) {
            lines.back() += c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    return lines;
}

TEST(RegistryRegFile, WrittenValuesReadBackIdentically) {
    const Value values[] = {
        {"Service URL", REG_SZ, std::string("http://example.com/", 20)},
        {"", REG_SZ, std::string("quote \" and \\ backslash", 24)},
        {"no nul", REG_SZ, std::string("abc", 3)},
        {"inner nul", REG_SZ, std::string("a\0b\0", 4)},
        {"line break", REG_SZ, std::string("a\r\nb\0", 5)},
        {"backslash n", REG_SZ, std::string("C:\\new\\r\0", 10)},
        {"empty", REG_SZ, std::string()},
        {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {"short dword", REG_DWORD, std::string("\x01", 1)},
        {"binary", REG_BINARY, std::string(200, '\xab')},
        {"multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"qword", REG_QWORD, std::string("\1\2\3\4\5\6\7\x8", 8)},
        {"name \"quoted\"", REG_EXPAND_SZ, std::string("%PATH%\0", 7)},
        {"link", 6, std::string("\x80\xff", 2)},
    };
    for (const Form form : {Form::kUnicode, Form::kRegedit4}) {
        SCOPED_TRACE(form == Form::kUnicode ? "Version 5.00" : "REGEDIT4");
        Writer writer(form);
        writer.AddKey({"HKEY_LOCAL_MACHINE", "K"});
        for (const Value& value : values) {
            std::string why;
            ASSERT_TRUE(CanWriteValue(value, form, &why)) << value.name << ": " << why;
            writer.AddValue(value);
        }
        const std::string bytes = writer.Finish();
        std::string text;
        for (const std::string& line : Lines(bytes)) {
            EXPECT_LE(line.size(), 80u) << "lines wrap before column 80: " << line;
            text += line + "\n";
        }
        EXPECT_NE(text.find("\"Service URL\"=\"http://example.com/\"\n"), std::string::npos);
        EXPECT_NE(text.find("\"dword\"=dword:12345678\n"), std::string::npos);
        EXPECT_NE(text.find(form == Form::kUnicode ? "\"no nul\"=hex(1):61,00,62,00,63,00\n"
                                                   : "\"no nul\"=hex(1):61,62,63\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(form == Form::kUnicode ? "\"line break\"=\"a\\r\\nb\"\n"
                                                   : "\"line break\"=hex(1):61,0d,0a,62,00\n"),
                  std::string::npos)
            << "regedit's escapes in its own form only";
        const std::vector<Operation> ops = MustParse(bytes);
        ASSERT_EQ(ops.size(), std::size(values) + 1);
        for (std::size_t i = 0; i < std::size(values); ++i) {
            EXPECT_EQ(ops[i + 1].name, values[i].name);
            EXPECT_EQ(ops[i + 1].type, values[i].type) << values[i].name;
            EXPECT_EQ(ops[i + 1].data, values[i].data) << values[i].name;
        }
    }
}

// What regedit wrote (regtool/testdata/make-regedit-fixtures.sh, Wine's regedit /E of
// values made with reg add) reads as it was made, and written again is the same file.
TEST(RegistryRegFile, TheRegeditFixtureReadsAsMadeAndIsWrittenTheSame) {
    const std::string file = test_support::ReadFile(REGTOOL_TESTDATA "/regedit-export.reg");
    const std::vector<Operation> ops = MustParse(file);
    const KeyPath key = {"HKEY_CURRENT_USER", "Software", "Qorvel", "Regedit Fixture"};
    std::string binary;
    for (int i = 0; i < 300; ++i) binary += static_cast<char>(i * 7 % 256);
    const std::string nul(1, '\0');
    struct Expected {
        std::string name;
        DWORD type;
        std::string data;
    };
    const Expected values[] = {
        {"", REG_SZ, "the default value" + nul},
        {"A long value name that pushes the hex list far to the right", REG_BINARY,
         "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff"s},
        {"Binary", REG_BINARY, binary},
        {"Dword", REG_DWORD, "\x78\x56\x34\x12"},
        {"Empty", REG_SZ, nul},
        {"Expand", REG_EXPAND_SZ, "%ProgramFiles%\\Qorvel;Ünïcode" + nul},
        {"Multi", REG_MULTI_SZ, "first" + nul + "zweite Zeile ü" + nul + "third" + nul + nul},
        {"Multi Empty", REG_MULTI_SZ, nul},
        {"Multi With Empty", REG_MULTI_SZ, "a" + nul + nul + "b" + nul + nul},
        {"None", REG_NONE, "\x01\x02"},
        {"Path", REG_SZ, "C:\\Program Files\\Qorvel\\browser.exe" + nul},
        {"Quote\"Back\\slash=Equals", REG_SZ, "say \"hi\" \\ there" + nul},
        {"Qword", REG_QWORD, "\xef\xcd\xab\x89\x67\x45\x23\x01"},
        {"Text", REG_SZ, "Grüße, café" + nul},
        {"Ünïcödé Name", REG_SZ, "日本語のテキスト 😀" + nul},
    };
    ASSERT_EQ(ops.size(), std::size(values) + 5);
    EXPECT_EQ(ops[0].kind, Kind::kCreateKey);
    EXPECT_EQ(ops[0].key, key);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const Operation& op = ops[i + 1];
        EXPECT_EQ(op.kind, Kind::kSetValue);
        EXPECT_EQ(op.key, key);
        EXPECT_EQ(op.name, values[i].name);
        EXPECT_EQ(op.type, values[i].type) << values[i].name;
        EXPECT_EQ(op.data, values[i].data) << values[i].name;
    }
    KeyPath blanks = key;
    blanks.push_back("Key With Blanks");
    KeyPath umlaut = key;
    umlaut.push_back("Ümlaut Key");
    EXPECT_EQ(ops[std::size(values) + 1].key, blanks);
    EXPECT_EQ(ops[std::size(values) + 2].data, "below" + nul);
    EXPECT_EQ(ops[std::size(values) + 3].key, umlaut);
    EXPECT_EQ(ops[std::size(values) + 4].name, "Ü");

    Writer writer(Form::kUnicode);
    for (const Operation& op : ops) {
        if (op.kind == Kind::kCreateKey) {
            writer.AddKey(op.key);
        } else {
            writer.AddValue({op.name, op.type, op.data});
        }
    }
    EXPECT_EQ(writer.Finish(), file) << "not written as regedit writes it";
}

// The same file as people keep it: saved as UTF-8 by an editor, with or without a byte
// order mark, with LF or CR LF, with comments; all read alike.
TEST(RegistryRegFile, EveryFormOfTheFileReadsAlike) {
    const std::string regedit = test_support::ReadFile(REGTOOL_TESTDATA "/regedit-export.reg");
    const std::vector<Operation> want = MustParse(regedit);
    const std::string utf8 = Utf8FromUtf16(regedit);  // CR LF kept
    std::string lf;
    for (const char c : utf8) {
        if (c != '\r') lf += c;
    }
    std::string commented;  // a comment after each value and between continued lines
    for (std::size_t start = 0, end; start < lf.size(); start = end + 1) {
        end = lf.find('\n', start);
        if (end == std::string::npos) end = lf.size();
        std::string line = lf.substr(start, end - start);
        if (!line.empty() && line.back() == '\\') {
            commented += line + "\n\n; between continued lines\n";
        } else if (line.find("=dword:") != std::string::npos ||
                   line.find("=hex") != std::string::npos) {
            commented += "  " + line + "   ; a comment after the value\n";
        } else {
            commented += line + "\n";
        }
    }
    const std::pair<const char*, std::string> forms[] = {
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-8 without one", utf8},
        {"UTF-8 with LF", lf},
        {"UTF-8 with comments", commented},
    };
    for (const auto& [what, text] : forms) {
        SCOPED_TRACE(what);
        const std::vector<Operation> ops = MustParse(text);
        ASSERT_EQ(ops.size(), want.size());
        for (std::size_t i = 0; i < ops.size(); ++i) {
            EXPECT_EQ(ops[i].kind, want[i].kind) << i;
            EXPECT_EQ(ops[i].key, want[i].key) << i;
            EXPECT_EQ(ops[i].name, want[i].name) << i;
            EXPECT_EQ(ops[i].type, want[i].type) << want[i].name;
            EXPECT_EQ(ops[i].data, want[i].data) << want[i].name;
        }
    }
}

// What regedit writes and reads beyond the plain forms: its \n and \r escapes, blanks
// around '=', deletions with a comment.
TEST(RegistryRegFile, RegeditsEscapesAndDeletions) {
    const std::vector<Operation> ops = MustParse(
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n"
        "\"two\\nlines\"=\"a\\r\\nb \\\\n \\q\"\n"
        "  \"spaced\" = \"x\" ; set\n"
        "\"gone\"=- ; deleted\n"
        "[-HKEY_CURRENT_USER\\A\\B]\n");
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[1].name, "two\nlines");
    EXPECT_EQ(ops[1].data, std::string("a\r\nb \\n \\q\0", 11)) << "other backslashes stay";
    EXPECT_EQ(ops[2].name, "spaced");
    EXPECT_EQ(ops[2].data, std::string("x\0", 2));
    EXPECT_EQ(ops[3].kind, Kind::kDeleteValue);
    EXPECT_EQ(ops[3].name, "gone");
    EXPECT_EQ(ops[4].kind, Kind::kDeleteKey);
    EXPECT_EQ(ops[4].key, (KeyPath{"HKEY_CURRENT_USER", "A", "B"}));
}

// Hands out a file's bytes a few at a time, or fails after some.
class PieceSource : public ByteSource {
public:
    PieceSource(std::string bytes, std::size_t piece, std::size_t failAfter = std::string::npos)
        : bytes_(std::move(bytes)), piece_(piece), failAfter_(failAfter) {}
    bool Read(char* buffer, std::size_t size, std::size_t* got, std::string* err) override {
        if (at_ >= failAfter_) {
            *err = "Input/output error";
            return false;
        }
        *got = std::min({size, piece_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, *got, buffer);
        at_ += *got;
        return true;
    }

private:
    std::string bytes_;
    std::size_t piece_;
    std::size_t failAfter_;
    std::size_t at_ = 0;
};

std::vector<Operation> ReadAll(ByteSource& source, Reader::Step* last, std::string* why) {
    Reader reader(source);
    std::vector<Operation> ops;
    Operation op;
    while ((*last = reader.Next(&op, why)) == Reader::Step::kOperation) ops.push_back(op);
    // Once ended, it stays ended.
    std::string again;
    EXPECT_EQ(reader.Next(&op, &again), *last);
    EXPECT_EQ(again, *last == Reader::Step::kEnd ? std::string() : *why);
    return ops;
}

// A character, a line or a byte order mark split between two reads reads as whole; a
// source that fails is a failure of its own, with its words.
TEST(RegistryRegFile, ReadsAFileInAnyPieces) {
    const std::string regedit = test_support::ReadFile(REGTOOL_TESTDATA "/regedit-export.reg");
    const std::string regedit4 =
        "\xEF\xBB\xBFREGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex:01,\\\r\n  02\r\n";
    for (const std::string& file : {regedit, regedit4}) {
        const std::vector<Operation> want = MustParse(file);
        for (const std::size_t piece : {1u, 2u, 3u, 7u, 4096u}) {
            SCOPED_TRACE(piece);
            PieceSource source(file, piece);
            Reader::Step last = Reader::Step::kOperation;
            std::string why;
            const std::vector<Operation> ops = ReadAll(source, &last, &why);
            EXPECT_EQ(last, Reader::Step::kEnd) << why;
            ASSERT_EQ(ops.size(), want.size());
            for (std::size_t i = 0; i < ops.size(); ++i) {
                EXPECT_EQ(ops[i].key, want[i].key);
                EXPECT_EQ(ops[i].name, want[i].name);
                EXPECT_EQ(ops[i].data, want[i].data);
                EXPECT_EQ(ops[i].line, want[i].line);
            }
        }
    }
    for (const std::size_t failAfter : {0u, 100u}) {
        PieceSource source(regedit, 50, failAfter);
        Reader::Step last = Reader::Step::kOperation;
        std::string why;
        ReadAll(source, &last, &why);
        EXPECT_EQ(last, Reader::Step::kUnreadable);
        EXPECT_EQ(why, "Input/output error");
    }
    std::string odd = regedit + "x";
    PieceSource source(odd, 64);
    Reader::Step last = Reader::Step::kOperation;
    std::string why;
    ReadAll(source, &last, &why);
    EXPECT_EQ(last, Reader::Step::kMalformed);
    EXPECT_EQ(why, "the UTF-16 text has an odd number of bytes");
}

// What a form cannot carry unchanged is refused, with words that name it.
TEST(RegistryRegFile, WhatAFormCannotCarryIsRefused) {
    struct Case {
        KeyPath key;
        Value value;
        bool unicode;
        bool regedit4;
        const char* message;  // of the form that refuses
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {{"HKEY_CURRENT_USER", "plain"}, {"name", REG_SZ, "text" + nul}, true, true, ""},
        {{"HKEY_CURRENT_USER", "k"},
         {"Grüße", REG_SZ, "x" + nul},
         true,
         false,
         "the value name \"Grüße\" holds a byte above 0x7F"},
        {{"HKEY_CURRENT_USER", "k"},
         {"v", REG_SZ, "café" + nul},
         true,
         false,
         "the value \"v\" has text with a byte above 0x7F"},
        {{"HKEY_CURRENT_USER", "k"},
         {"", REG_EXPAND_SZ, "%ü%" + nul},
         true,
         false,
         "the unnamed value has text with a byte above 0x7F"},
        {{"HKEY_CURRENT_USER", "k"},
         {"v", REG_MULTI_SZ, "\xc3\xbc" + nul + nul},
         true,
         false,
         "has text with a byte above 0x7F"},
        {{"HKEY_CURRENT_USER", "k"}, {"v", REG_BINARY, "\xff\xfe"}, true, true, ""},
        {{"HKEY_CURRENT_USER", "k"},
         {"v", REG_SZ, "caf\xe9" + nul},
         false,
         false,
         "the value \"v\" has text "},
        {{"HKEY_CURRENT_USER", "k"},
         {"caf\xe9", REG_DWORD, "\1\0\0\0"s},
         false,
         false,
         "the value name \"caf\xe9\" "},
        {{"HKEY_CURRENT_USER", "k"},
         {"two\nlines", REG_SZ, "x" + nul},
         true,
         false,
         "the value name \"two\\nlines\" holds a line break, which a REGEDIT4 file cannot carry"},
        {{"HKEY_CURRENT_USER", "k"},
         {"cr\r", REG_SZ, "x" + nul},
         true,
         false,
         "holds a line break"},
        {{"HKEY_CURRENT_USER", "Ümlaut"},
         {"v", REG_SZ, "x" + nul},
         true,
         false,
         "the key name \"Ümlaut\" holds a byte above 0x7F"},
        {{"HKEY_CURRENT_USER", "\xff"},
         {"v", REG_SZ, "x" + nul},
         false,
         false,
         "the key name \"\xff\" "},
        {{"HKEY_CURRENT_USER", "a\rb"},
         {"v", REG_SZ, "x" + nul},
         false,
         false,
         "the key name \"a\\rb\" holds a line break, which a .reg file cannot carry"},
    };
    for (const Case& c : cases) {
        for (const Form form : {Form::kUnicode, Form::kRegedit4}) {
            const bool carried = form == Form::kUnicode ? c.unicode : c.regedit4;
            SCOPED_TRACE(KeyText(c.key) + " " + c.value.name +
                         (form == Form::kUnicode ? " Version 5.00" : " REGEDIT4"));
            std::string why;
            const bool written =
                CanWriteKey(c.key, form, &why) && CanWriteValue(c.value, form, &why);
            EXPECT_EQ(written, carried) << why;
            if (!carried) {
                EXPECT_NE(why.find(c.message), std::string::npos) << why;
                continue;
            }
            Writer writer(form);
            writer.AddKey(c.key);
            writer.AddValue(c.value);
            const std::vector<Operation> ops = MustParse(writer.Finish());
            ASSERT_EQ(ops.size(), 2u);
            EXPECT_EQ(ops[0].key, c.key);
            EXPECT_EQ(ops[1].name, c.value.name);
            EXPECT_EQ(ops[1].data, c.value.data);
            if (form == Form::kRegedit4) {
                Writer again(form);
                again.AddKey(c.key);
                again.AddValue(c.value);
                const std::string text = again.Finish();
                EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) {
                    return static_cast<unsigned char>(ch) < 0x80;
                })) << "REGEDIT4 is plain ASCII";
            }
        }
    }
}

}  // namespace
}  // namespace regtool::regfile
