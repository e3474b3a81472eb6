#include "dialogkit/wx_text.h"

#include <gtest/gtest.h>

namespace dialogkit {
namespace {

TEST(WxText, Utf8BytesReachTheToolkitAsTheyAre) {
    EXPECT_EQ(ToWx("http://example/\xC3\xA4"), wxString::FromUTF8("http://example/\xC3\xA4"));
    EXPECT_EQ(ToWx(""), wxString());
}

TEST(WxText, OtherBytesAreReadAsWindows1252) {
    // A setting written on Windows: 0x80 is the euro sign there, not a control
    // character as Latin-1 would have it.
    EXPECT_EQ(ToWx("\x80"), wxString(L"\u20AC"));
    EXPECT_EQ(ToWx("C:\\Programme\\Caf\xE9"), wxString(L"C:\\Programme\\Caf\u00E9"));
    EXPECT_EQ(ToWx("x\x81y"), wxString(L"x\uFFFDy"));
}

TEST(WxText, ControlsTextGoesBackAsUtf8) {
    EXPECT_EQ(FromWx(wxString(L"\u20AC/caf\u00E9")), "\xE2\x82\xAC/caf\xC3\xA9");
    EXPECT_EQ(FromWx(ToWx("caf\xE9")), "caf\xC3\xA9");
}

}  // namespace
}  // namespace dialogkit
