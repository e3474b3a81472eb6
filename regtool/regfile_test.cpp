#include "regfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace regtool::regfile {
namespace {

using namespace winreg;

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
    };
    for (const Case& c : cases) {
        std::vector<Operation> ops;
        std::string error;
        EXPECT_FALSE(Parse(c.text, &ops, &error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(RegistryRegFile, WrittenValuesReadBackIdentically) {
    const Value values[] = {
        {"Service URL", REG_SZ, std::string("http://example.com/", 20)},
        {"", REG_SZ, std::string("quote \" and \\ backslash", 24)},
        {"no nul", REG_SZ, std::string("abc", 3)},
        {"inner nul", REG_SZ, std::string("a\0b\0", 4)},
        {"line break", REG_SZ, std::string("a\r\nb\0", 5)},
        {"empty", REG_SZ, std::string()},
        {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {"short dword", REG_DWORD, std::string("\x01", 1)},
        {"binary", REG_BINARY, std::string(200, '\xab')},
        {"multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"qword", REG_QWORD, std::string("\1\2\3\4\5\6\7\x8", 8)},
        {"name \"quoted\"", REG_EXPAND_SZ, std::string("%PATH%\0", 7)},
    };
    std::string text =
        std::string(kExportHeader) + "\n\n" + KeyLine({"HKEY_LOCAL_MACHINE", "K"}) + "\n";
    for (const Value& value : values) {
        const std::string line = ValueLine(value);
        for (std::size_t start = 0, end; start < line.size(); start = end + 1) {
            end = line.find('\n', start);
            if (end == std::string::npos) end = line.size();
            EXPECT_LE(end - start, 80u) << "lines wrap before column 80";
        }
        text += line + "\n";
    }
    EXPECT_NE(text.find("\"Service URL\"=\"http://example.com/\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"dword\"=dword:12345678\n"), std::string::npos);
    EXPECT_NE(text.find("\"no nul\"=hex(1):61,62,63\n"), std::string::npos);
    const std::vector<Operation> ops = MustParse(text);
    ASSERT_EQ(ops.size(), std::size(values) + 1);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(ops[i + 1].name, values[i].name);
        EXPECT_EQ(ops[i + 1].type, values[i].type) << values[i].name;
        EXPECT_EQ(ops[i + 1].data, values[i].data) << values[i].name;
    }
}

}  // namespace
}  // namespace regtool::regfile
