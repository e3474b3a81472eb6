#include "winreg/key_path.h"

#include <gtest/gtest.h>

namespace winreg {
namespace {

TEST(RegistryKeyPath, NamesCompareCaseInsensitivelyForAsciiOnly) {
    EXPECT_TRUE(NamesEqual("Service URL", "SERVICE url"));
    EXPECT_FALSE(NamesEqual("caf\xe9", "CAF\xc9")) << "only ASCII letters fold";
    EXPECT_FALSE(NamesEqual("a", "ab"));
    EXPECT_EQ(FoldName("Mixed_case-1"), "MIXED_CASE-1");
}

TEST(RegistryKeyPath, KeyTextForms) {
    struct Case {
        const char* text;
        KeyPath expected;
    };
    const Case cases[] = {
        {"HKLM\\SOFTWARE\\Qorvel", {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Qorvel"}},
        {"hkey_local_machine\\a\\", {"HKEY_LOCAL_MACHINE", "a"}},
        {"HKCU", {"HKEY_CURRENT_USER"}},
        {"HKU\\x", {"HKEY_USERS", "x"}},
        {"HKCR\\http", {"HKEY_LOCAL_MACHINE", "Software", "Classes", "http"}},
        {"HKEY_CLASSES_ROOT\\", {"HKEY_LOCAL_MACHINE", "Software", "Classes"}},
    };
    for (const Case& c : cases) {
        KeyPath path;
        std::string error;
        EXPECT_TRUE(ParseKeyText(c.text, &path, &error)) << c.text << ": " << error;
        EXPECT_EQ(path, c.expected) << c.text;
    }
    for (const char* bad : {"", "HKLX\\a", "SOFTWARE\\Qorvel", "HKLM\\a\\\\b", "HKLM\\\\a"}) {
        KeyPath path;
        std::string error;
        EXPECT_FALSE(ParseKeyText(bad, &path, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_EQ(KeyText({"HKEY_USERS", "a", "b"}), "HKEY_USERS\\a\\b");
}

TEST(RegistryKeyPath, SameOrBelow) {
    const KeyPath http = {"HKEY_LOCAL_MACHINE", "Software", "Classes", "http"};
    EXPECT_TRUE(IsSameOrBelow(http, {"HKEY_LOCAL_MACHINE", "SOFTWARE"}));
    EXPECT_TRUE(IsSameOrBelow(http, http));
    EXPECT_FALSE(IsSameOrBelow({"HKEY_LOCAL_MACHINE"}, http));
    EXPECT_FALSE(IsSameOrBelow(http, {"HKEY_LOCAL_MACHINE", "Soft"}));
}

}  // namespace
}  // namespace winreg
