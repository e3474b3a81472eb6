#include "winreg/browser_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"
#include "winreg/isolated_registry.h"
#include "winreg/winreg.h"

namespace winreg::discovery {
namespace {

using test_support::ScopedEnv;
using test_support::WriteFile;
using winreg::testing::IsolatedRegistry;

TEST(RegistryExecSplit, QuotingRulesAndFieldCodes) {
    struct Case {
        const char* exec;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"firefox %u", {"firefox"}},
        {"/usr/bin/browser --new-window %U", {"/usr/bin/browser", "--new-window"}},
        {"\"/opt/My Browser/run\" -x %f", {"/opt/My Browser/run", "-x"}},
        {"run \"a \\\"quoted\\\" \\$word \\\\ \\`x\\`\"", {"run", "a \"quoted\" $word \\ `x`"}},
        {"run --url=%u", {"run", "--url="}},
        {"run 100%%", {"run", "100%"}},
        {"run %i %c %k %F %d %D %n %N %v %m", {"run"}},
        {"run  \"\"  two", {"run", "", "two"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments;
        std::string error;
        EXPECT_TRUE(SplitExec(c.exec, &arguments, &error)) << c.exec << ": " << error;
        EXPECT_EQ(arguments, c.expected) << c.exec;
    }
}

TEST(RegistryExecSplit, UnparsableLinesAreRefused) {
    for (const char* exec : {"", "   ", "%u", "\"unclosed", "run \"a\"b", "run $HOME", "run a;b",
                             "run ~/x", "run it's", "run %z", "run 50%", "run a\tb", "run `id`"}) {
        std::vector<std::string> arguments;
        std::string error;
        EXPECT_FALSE(SplitExec(exec, &arguments, &error)) << exec;
        EXPECT_FALSE(error.empty()) << exec;
    }
}

TEST(RegistryMimeapps, SearchOrderFollowsTheMimeApplicationsRules) {
    XdgEnvironment env;
    env.home = "/h";
    env.configDirs = "/etc/a:relative:/etc/b/";
    env.dataDirs = "/usr/share";
    env.currentDesktop = "GNOME:Unity";
    std::vector<std::string> paths;
    for (const MimeappsFile& file : MimeappsListFiles(env)) {
        paths.push_back(file.path + (file.desktopSpecific ? " *" : ""));
    }
    const std::vector<std::string> expected = {
        "/h/.config/gnome-mimeapps.list *",
        "/h/.config/unity-mimeapps.list *",
        "/h/.config/mimeapps.list",
        "/etc/a/gnome-mimeapps.list *",
        "/etc/a/unity-mimeapps.list *",
        "/etc/a/mimeapps.list",
        "/etc/b/gnome-mimeapps.list *",
        "/etc/b/unity-mimeapps.list *",
        "/etc/b/mimeapps.list",
        "/h/.local/share/applications/gnome-mimeapps.list *",
        "/h/.local/share/applications/unity-mimeapps.list *",
        "/h/.local/share/applications/mimeapps.list",
        "/usr/share/applications/gnome-mimeapps.list *",
        "/usr/share/applications/unity-mimeapps.list *",
        "/usr/share/applications/mimeapps.list",
    };
    EXPECT_EQ(paths, expected);
}

// A temporary XDG tree: the isolated registry points every XDG variable and PATH into
// it. Paths below are relative to its root.
class RegistryDiscoveryTest : public ::testing::Test {
protected:
    std::string Root(const std::string& relative) const { return world_.dir() / relative; }

    void Program(const std::string& name) { WriteFile(Root("bin/" + name), "#!/bin/sh\n", 0755); }

    void Entry(const std::string& relative, const std::string& exec,
               const std::string& extra = "") {
        WriteFile(Root(relative),
                  "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + exec + "\n" + extra);
    }

    void List(const std::string& relative, const std::string& body) {
        WriteFile(Root(relative), body);
    }

    std::string Discover() {
        std::string command;
        std::string why;
        if (!DefaultHttpCommand(XdgEnvironment::FromProcess(), &command, &why))
            return "none: " + why;
        return command;
    }

    IsolatedRegistry world_;
};

TEST_F(RegistryDiscoveryTest, UserDefaultWithBareProgramName) {
    Program("browser");
    Entry("home/.local/share/applications/browser.desktop", "browser --new-window %u");
    List("home/.config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=browser.desktop;\n");
    EXPECT_EQ(Discover(), "\"" + Root("bin/browser") + "\" --new-window");
}

TEST_F(RegistryDiscoveryTest, FirstInstalledDefaultOfTheFirstListThatHasOneWins) {
    Program("second");
    Program("system");
    Entry("usr/share/applications/second.desktop", "second %U");
    Entry("usr/share/applications/system.desktop", "system %U");
    Entry("usr/share/applications/hidden.desktop", "system %U", "Hidden=true\n");
    // Neither listed entry in the user's list is usable: one is missing, one hidden;
    // the next list's default is taken.
    List("home/.config/mimeapps.list",
         "[Default Applications]\nX-Scheme-Handler/HTTP=missing.desktop;hidden.desktop\n");
    List("etc/xdg/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=second.desktop\n");
    List("usr/share/applications/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=system.desktop\n");
    EXPECT_EQ(Discover(), "\"" + Root("bin/second") + "\"");
}

TEST_F(RegistryDiscoveryTest, DesktopSpecificListsCountOnlyForTheCurrentDesktop) {
    Program("plain");
    Program("kdeonly");
    Entry("usr/share/applications/plain.desktop", "plain");
    Entry("usr/share/applications/kdeonly.desktop", "kdeonly");
    List("home/.config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=plain.desktop\n");
    List("home/.config/kde-mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=kdeonly.desktop\n");
    EXPECT_EQ(Discover(), "\"" + Root("bin/plain") + "\"");
    ScopedEnv env;
    env.Set("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_EQ(Discover(), "\"" + Root("bin/kdeonly") + "\"");
}

TEST_F(RegistryDiscoveryTest, EntryLookupAlongDataFolders) {
    Program("vendorb");
    Program("shadow");
    // "vendor-b.desktop" lives in a subfolder; the user's copy of an entry hides the
    // system's one.
    Entry("usr/share/applications/vendor/b.desktop", "vendorb");
    Entry("usr/share/applications/over.desktop", "shadow");
    Entry("home/.local/share/applications/over.desktop", "vendorb", "Hidden=true\n");
    List("home/.config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=over.desktop;vendor-b.desktop\n");
    EXPECT_EQ(Discover(), "\"" + Root("bin/vendorb") + "\"");
}

TEST_F(RegistryDiscoveryTest, DesktopIdsNeverClimbOutOfTheApplicationsFolders) {
    Program("outside");
    // "sub-..-outside.desktop" would reach applications/sub/../outside.desktop.
    WriteFile(Root("usr/share/applications/sub/placeholder"), "");
    Entry("usr/share/applications/outside.desktop", "outside");
    List("home/.config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=sub-..-outside.desktop\n");
    EXPECT_EQ(Discover().substr(0, 5), "none:");
}

TEST_F(RegistryDiscoveryTest, AddedAssociationsAreTheFallbackAndRemovalsApplyToLaterLists) {
    Program("early");
    Program("late");
    Entry("usr/share/applications/early.desktop", "early");
    Entry("usr/share/applications/late.desktop", "late");
    List("home/.config/mimeapps.list",
         "[Removed Associations]\nx-scheme-handler/http=early.desktop\n");
    List("etc/xdg/mimeapps.list",
         "[Added Associations]\nx-scheme-handler/http=early.desktop;late.desktop\n");
    EXPECT_EQ(Discover(), "\"" + Root("bin/late") + "\"");
}

TEST_F(RegistryDiscoveryTest, EscapesQuotesAndArgumentsInTheCommand) {
    Program("browser");
    Entry("usr/share/applications/b.desktop",
          "\"" + Root("bin/browser") + "\" --profile \"My\\sProfile\" \"--x=\\\\\\\\\" %u");
    List("usr/share/applications/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
    EXPECT_EQ(Discover(), "\"" + Root("bin/browser") + "\" --profile \"My Profile\" --x=\\");
}

TEST_F(RegistryDiscoveryTest, AProgramWhosePathHoldsADoubleQuoteIsPassedOver) {
    // The command quotes the program without escaping it, so such a path cannot be written.
    WriteFile(Root("we\"ird/browser"), "#!/bin/sh\n", 0755);
    Program("browser");
    Entry("usr/share/applications/b.desktop", "browser %u");
    List("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
    ScopedEnv env;
    env.Set("PATH", Root("we\"ird") + ":" + Root("bin"));
    EXPECT_EQ(Discover(), "\"" + Root("bin/browser") + "\"");
}

TEST_F(RegistryDiscoveryTest, NothingUsableMeansNoCommand) {
    struct Case {
        const char* what;
        std::string exec;
        std::string list;
    };
    const Case cases[] = {
        {"no association", "browser", ""},
        {"no usable entry", "browser",
         "[Default Applications]\nx-scheme-handler/http=gone.desktop\n"},
        {"other type only", "browser",
         "[Default Applications]\nx-scheme-handler/https=b.desktop\n"},
        {"unparsable Exec", "browser \"open",
         "[Default Applications]\nx-scheme-handler/http=b.desktop\n"},
        {"program missing", "nosuchbrowser",
         "[Default Applications]\nx-scheme-handler/http=b.desktop\n"},
    };
    for (const Case& c : cases) {
        IsolatedRegistry world;
        WriteFile(world.dir() / "bin/browser", "#!/bin/sh\n", 0755);
        WriteFile(world.dir() / "usr/share/applications/b.desktop",
                  "[Desktop Entry]\nType=Application\nExec=" + c.exec + "\n");
        if (!c.list.empty()) WriteFile(world.dir() / "home/.config/mimeapps.list", c.list);
        std::string command;
        std::string why;
        EXPECT_FALSE(DefaultHttpCommand(XdgEnvironment::FromProcess(), &command, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        HKEY key = nullptr;
        EXPECT_EQ(
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http\\shell\\open\\command\\", 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND)
            << c.what;
    }
}

TEST_F(RegistryDiscoveryTest, TheHttpCommandKeyAnswersFromTheDesktop) {
    Program("browser");
    Entry("usr/share/applications/b.desktop", "browser -new %u");
    List("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\classes\\HTTP\\shell\\open\\command\\",
                            0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    char name[32] = {};
    DWORD nameLength = sizeof name;
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(nameLength, 0u);
    EXPECT_EQ(type, REG_SZ);
    std::string data(size, '\0');
    ASSERT_EQ(
        RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(data, "\"" + Root("bin/browser") + "\" -new" + std::string(1, '\0'));
    nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The keys above it exist too, without values.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
    EXPECT_EQ(OpenHandleCount(), 0u);
}

TEST_F(RegistryDiscoveryTest, AStoredHttpCommandKeyAlwaysWins) {
    Program("browser");
    Entry("usr/share/applications/b.desktop", "browser");
    List("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http\\shell\\open\\command",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Opening an existing key through create does not store it, so discovery still
    // answers; only a key that is really stored, even an empty one, hides it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http\\shell\\open\\command", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const char kStored[] = "\"/stored/browser\" -a";
    ASSERT_EQ(RegSetValueExA(key, "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(kStored),
                             sizeof kStored),
              ERROR_SUCCESS);
    char name[32] = {};
    DWORD nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Other") << "the stored key, not the discovered one";
    nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

}  // namespace
}  // namespace winreg::discovery
