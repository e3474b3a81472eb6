#include "dialogkit/ansi_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dialogkit {
namespace {

TEST(AnsiText, Utf8IsKeptAsItIs) {
    EXPECT_EQ(AnsiToUtf8("Ger\xC3\xA4t \xE2\x82\xAC"), "Ger\xC3\xA4t \xE2\x82\xAC");
    EXPECT_EQ(AnsiToUtf8("a\r\nb"), "a\r\nb");
    EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(AnsiText, OtherBytesAreWindows1252) {
    // e-acute, the euro sign and a right quote in code page 1252.
    EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80 it\x92s"), "caf\xC3\xA9 \xE2\x82\xAC it\xE2\x80\x99s");
    // One invalid byte makes the whole text 1252, valid-looking pairs included.
    EXPECT_EQ(AnsiToUtf8("\xC3\xA4 \xFF"), "\xC3\x83\xC2\xA4 \xC3\xBF");
    // Bytes that 1252 leaves undefined stay visible.
    EXPECT_EQ(AnsiToUtf8("x\x81y"), "x\xEF\xBF\xBDy");
}

TEST(AnsiText, Utf8Validation) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsValidUtf8("ab\xE2\x82"));        // truncated
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(AnsiText, Utf8ToCp1252OneBytePerCharacter) {
    EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC"), "\x80");
    EXPECT_EQ(Utf8ToCp1252("\xC3\xA9"), "\xE9");
    EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\x80"), "?");
    EXPECT_EQ(Utf8ToCp1252("a\xFF"), "a?");
}

}  // namespace
}  // namespace dialogkit
