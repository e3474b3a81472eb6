#include "display_text.h"

#include <gtest/gtest.h>

#include <string>

#include "dialogkit/ansi_text.h"

namespace codelook {
namespace {

struct AnswerCase {
    const char* name;
    std::string bytes;
    std::string text;
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class AnswerBytesToTextTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerBytesToTextTest, DecodesForDisplay) {
    EXPECT_EQ(AnswerBytesToText(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerBytesToTextTest,
    testing::Values(
        AnswerCase{"CrLfBecomesLf", "line one\r\nline two\r\n", "line one\nline two\n"},
        AnswerCase{"BlankLineKept", "general\r\n\r\nDetails", "general\n\nDetails"},
        AnswerCase{"LoneCrAndLfKept", "a\rb\nc", "a\rb\nc"},
        AnswerCase{"Utf8KeptAsIs", "Ger\xC3\xA4t \xE2\x82\xAC\r\n", "Ger\xC3\xA4t \xE2\x82\xAC\n"},
        // A Windows file: e-acute, the euro sign and a right quote in code page 1252.
        AnswerCase{"Cp1252Decoded", "caf\xE9 \x80 it\x92s\r\n",
                   "caf\xC3\xA9 \xE2\x82\xAC it\xE2\x80\x99s\n"},
        // One invalid byte makes the whole answer 1252, valid-looking pairs included.
        AnswerCase{"MixedFallsBackWhole", "\xC3\xA4 \xFF", "\xC3\x83\xC2\xA4 \xC3\xBF"},
        AnswerCase{"UndefinedCp1252ByteVisible", "x\x81y", "x\xEF\xBF\xBDy"},
        AnswerCase{"OverlongIsNotUtf8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        AnswerCase{"SurrogateIsNotUtf8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        AnswerCase{"TruncatedSequenceIsNotUtf8", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
        AnswerCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(DisplayTextTest, NoCp1252ByteIsLostOrMerged) {
    // Every byte of a non-UTF-8 answer comes out as exactly one character.
    std::string all;
    for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
    const std::string text = AnswerBytesToText(all);
    ASSERT_TRUE(dialogkit::IsValidUtf8(text));
    std::size_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(characters, all.size());
}

TEST(DisplayTextTest, TypedTextBecomesOneBytePerCharacter) {
    EXPECT_EQ(TypedTextToBytes("080E000B"), "080E000B");
    EXPECT_EQ(TypedTextToBytes(""), "");
    // Characters of code page 1252 keep their byte there.
    EXPECT_EQ(TypedTextToBytes("08\xC3\x89"
                               "0"),
              "08\xC9"
              "0");
    EXPECT_EQ(TypedTextToBytes("\xE2\x82\xAC"), "\x80");
    // Others become '?', never a hex digit and never more than one byte.
    EXPECT_EQ(TypedTextToBytes("08\xE4\xB8\x80"
                               "0"),
              "08?0");
    EXPECT_EQ(TypedTextToBytes("0\xF0\x9F\x98\x80"
                               "12"),
              "0?12");
}

TEST(DisplayTextTest, TypedCp1252RoundTripsThroughDisplay) {
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
        const std::string byte(1, static_cast<char>(b));
        // A lone byte above 0x7F is never valid UTF-8, so it is decoded as 1252.
        EXPECT_EQ(TypedTextToBytes(AnswerBytesToText(byte)), byte) << "byte " << b;
    }
}

}  // namespace
}  // namespace codelook
