/*
 * Runs the settings operations against store files made for each test and checks the returned
 * text, the stored bytes and what the user is told. A test prepares keys with the fixture's
 * helpers, calls LaunchSettings, then reads the result back raw or through the same operations.
 * The operations open their key anew on each call, so a test may change or damage the store
 * between two calls. Messages land in a recorder that keeps string table numbers apart from texts
 * made at run time.
 */
#include "launch_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "winreg/isolated_registry.h"
#include "winreg/winreg.h"

namespace pagelaunch {
namespace {

using namespace winreg;
using test_support::WriteFile;
using winreg::testing::IsolatedRegistry;

// A copy of the constant that launch_settings.cpp keeps private. The two must stay equal, or the
// tests would prepare one key while the launcher reads another.
constexpr char kSettingsKey[] =
    "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";
// Written without the trailing backslash the launcher uses; both spellings lead to the same key.
constexpr char kHttpKey[] = "Software\\Classes\\http\\shell\\open\\command";

// The two lists let a test tell a numbered message such as 3 from the store problem box, which
// arrives as text.
class RecordingSink : public MessageSink {
public:
    void ShowMessage(unsigned int stringId) override { shown.push_back(stringId); }
    void ShowText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
    std::vector<unsigned int> shown;
};

class LaunchSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The count covers the helpers' handles too, so each helper has to close the key it
        // opened.
        EXPECT_EQ(OpenHandleCount(), 0u) << "an operation left a registry key open";
    }

    // Stores exact bytes under a key of the local machine.
    static void Put(const char* subKey, const char* name, const std::string& bytes,
                    DWORD type = REG_SZ) {
        HKEY key = nullptr;
        // ASSERT_EQ returns from the function it stands in, so this helper must return void, and a
        // failure here does not end the calling test.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is passed without room for a NUL, so the caller decides whether the stored data
        // ends with one.
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Stores text the way the launcher saves it, with one NUL counted in the size: the 15
    // characters of "/usr/bin/stored" become 16 bytes.
    static void PutText(const char* subKey, const char* name, const std::string& text) {
        Put(subKey, name, text + std::string(1, '\0'));
    }
    // Makes a key without adding a value, so that a missing value can be tested apart from a
    // missing key.
    static void MakeKey(const char* subKey) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The raw bytes of a stored value, or "<missing>".
    static std::string Raw(const char* subKey, const char* name, DWORD* type = nullptr) {
        HKEY key = nullptr;
        // Asks for read access, not all access as the launcher does, so stored bytes can still be
        // checked after the store was made read-only.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return "<missing>";
        }
        DWORD size = 0;
        std::string data;
        // The call without a buffer yields the size and, if wanted, the type; the second call
        // fetches the bytes. Terminating NULs stay in the result, which is why expected strings
        // are built with an explicit length.
        if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
            data.assign(size, '\0');
            RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()),
                             &size);
        } else {
            data = "<missing>";
        }
        RegCloseKey(key);
        return data;
    }

    // A desktop whose default browser is <world>/bin/desktop-browser.
    void DesktopBrowser() {
        WriteFile(world_.dir() / "bin/desktop-browser", "#!/bin/sh\n", 0755);
        // Exec gives the bare program name while the tests expect the full path, so discovery has
        // to resolve the name and drop the %u.
        WriteFile(world_.dir() / "usr/share/applications/db.desktop",
                  "[Desktop Entry]\nType=Application\nExec=desktop-browser %u\n");
        // The entry name here must match the file written above, since it is what ties http
        // addresses to that program.
        WriteFile(world_.dir() / "home/.config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=db.desktop\n");
    }
    std::string DesktopBrowserPath() const { return world_.dir() / "bin/desktop-browser"; }

    // Members are built in this order and destroyed in reverse: settings_ holds a reference to
    // sink_, so the sink must come first.
    IsolatedRegistry world_;
    RecordingSink sink_;
    LaunchSettings settings_{sink_};
};

TEST_F(LaunchSettingsTest, StoredBrowserPathIsReturnedVerbatimWithoutDiscovery) {
    // The quotes and the two trailing blanks show that a stored path bypasses the quote rule and
    // is not trimmed.
    PutText(kSettingsKey, "Browser Path", "\"/opt/browser/run\" -private  ");
    // No http command anywhere: a discovery would show message 3.
    EXPECT_EQ(settings_.GetBrowserPath(false), "\"/opt/browser/run\" -private  ");
    EXPECT_TRUE(sink_.shown.empty());
}

TEST_F(LaunchSettingsTest, RediscoverIgnoresTheStoredPath) {
    PutText(kSettingsKey, "Browser Path", "/usr/bin/stored");
    PutText(kHttpKey, "", "\"/opt/b/browser\" -nohome");
    // The quotes stand at 0 and 15, so the 14 characters between them are the path.
    EXPECT_EQ(settings_.GetBrowserPath(true), "/opt/b/browser");
    EXPECT_EQ(Raw(kSettingsKey, "Browser Path"), std::string("/usr/bin/stored", 16))
        << "discovery never stores what it finds";
    EXPECT_TRUE(sink_.shown.empty());
}

TEST_F(LaunchSettingsTest, QuoteRuleOfTheHttpCommand) {
    struct Case {
        const char* command;
        const char* expected;
    };
    // In the fourth command the quotes stand at 5 and 10, which leaves the four characters "my b".
    // A lone quote gives the empty text, as does an empty pair. The empty command has no quotes
    // and is returned whole; it still counts as found.
    const Case cases[] = {
        {"\"C:\\Program Files\\Browser\\browser.exe\" -nohome",
         "C:\\Program Files\\Browser\\browser.exe"},
        // The usual form: a quoted program and a quoted placeholder. The program ends at
        // the quote after the first one, so the placeholder stays out of the path.
        {"\"/opt/b/browser\" \"%1\"", "/opt/b/browser"},
        {"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"",
         "C:\\windows\\system32\\winebrowser.exe"},
        {"/opt/\"my b\"/browser \"%1\"", "my b"},
        {"/usr/bin/browser -new %1", "/usr/bin/browser -new %1"},
        {"/usr/bin/\"browser", ""},
        {"\"\"", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Replaces the unnamed value in each round. No browser path is stored, so the call with
        // false goes on to discovery.
        PutText(kHttpKey, "", c.command);
        sink_.shown.clear();
        EXPECT_EQ(settings_.GetBrowserPath(false), c.expected) << c.command;
        EXPECT_TRUE(sink_.shown.empty()) << c.command << ": no message when a value was read";
    }
}

TEST_F(LaunchSettingsTest, DiscoveryFailuresShowMessage3) {
    struct Case {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing and the helpers
        // they call are static.
        void (*prepare)();
    };
    // A key without values fails at the enumeration. The long name has 39 characters and cannot
    // fit 32 bytes with its NUL; the launcher goes on after ERROR_MORE_DATA, but what the buffer
    // then holds names no stored value, so the query fails.
    const Case cases[] = {
        {"no http command key, no desktop browser", [] {}},
        {"http command key without values", [] { MakeKey(kHttpKey); }},
        {"first value's name longer than the 32-byte buffer",
         [] { PutText(kHttpKey, "A name of forty characters, much too lo", "\"/x/b\""); }},
    };
    for (const Case& c : cases) {
        // A fresh registry keeps one case's keys out of the next. It must exist before prepare
        // runs, because the helpers take no store argument and write to the one in force.
        IsolatedRegistry world;
        RecordingSink sink;
        LaunchSettings settings(sink);
        c.prepare();
        EXPECT_EQ(settings.GetBrowserPath(false), "") << c.what;
        EXPECT_EQ(sink.shown, std::vector<unsigned int>{3}) << c.what;
        EXPECT_EQ(OpenHandleCount(), 0u) << c.what;
    }
}

TEST_F(LaunchSettingsTest, FirstValueInRegistryOrderIsUsed) {
    // Without an unnamed value the first name in order is taken, and a 31-character
    // name still fits the buffer with its NUL.
    PutText(kHttpKey, "Zeta", "\"/z/browser\"");
    // Stored second, yet expected first: the order is neither that of insertion nor that of plain
    // byte values, where "Z" would come before "a".
    PutText(kHttpKey, "alpha name of 31 characters....", "\"/a/browser\" -x");
    EXPECT_EQ(settings_.GetBrowserPath(false), "/a/browser");
    // The empty name sorts before the others, so an unnamed value wins as soon as it exists.
    PutText(kHttpKey, "", "\"/default/browser\"");
    EXPECT_EQ(settings_.GetBrowserPath(false), "/default/browser");
    EXPECT_TRUE(sink_.shown.empty());
}

TEST_F(LaunchSettingsTest, ValuesReadTheSameWithOrWithoutTheirNul) {
    struct Case {
        std::string bytes;
        const char* expected;
        DWORD type;
    };
    // With 19 bytes and no NUL, the launcher's buffer of 20 supplies the end. The 14 bytes with
    // "junk" are cut at the NUL at index 9. REG_BINARY reads alike because the type is not
    // checked, and empty data leaves a buffer of a single NUL.
    const Case cases[] = {
        {std::string("http://example.com/", 19), "http://example.com/", REG_SZ},
        {std::string("http://example.com/\0", 20), "http://example.com/", REG_SZ},
        {std::string("http://a/\0junk", 14), "http://a/", REG_SZ},
        {std::string("http://bin/", 11), "http://bin/", REG_BINARY},
        {std::string(), "", REG_SZ},
    };
    for (const Case& c : cases) {
        Put(kSettingsKey, "User Service URL", c.bytes, c.type);
        Put(kSettingsKey, "Service URL", c.bytes, c.type);
        EXPECT_EQ(settings_.GetUserServiceURL(), c.expected);
        EXPECT_EQ(settings_.GetServiceURL(), c.expected);
        // Discovery fills a buffer of its own instead of using ReadValueText, so the same bytes
        // are tried there as well.
        Put(kHttpKey, "", c.bytes, c.type);
        EXPECT_EQ(settings_.GetBrowserPath(true), c.expected) << "no quotes: the whole text";
    }
    EXPECT_TRUE(sink_.shown.empty());
}

TEST_F(LaunchSettingsTest, MissingSettingsGiveTheEmptyTextSilently) {
    EXPECT_EQ(settings_.GetUserServiceURL(), "");
    EXPECT_EQ(settings_.GetServiceURL(), "");
    // From here the key opens, and the empty text comes from the failed value query instead of the
    // failed open.
    MakeKey(kSettingsKey);
    EXPECT_EQ(settings_.GetUserServiceURL(), "");
    EXPECT_EQ(settings_.GetServiceURL(), "");
    PutText(kSettingsKey, "Service URL", "http://installed/");
    EXPECT_EQ(settings_.GetServiceURL(), "http://installed/");
    EXPECT_EQ(settings_.GetUserServiceURL(), "");
    EXPECT_TRUE(sink_.shown.empty());
}

TEST_F(LaunchSettingsTest, SavesStoreRegSzWithTerminatingNul) {
    settings_.SaveBrowserPath("/usr/bin/browser");
    settings_.SaveUserServiceURL("http://user/");
    DWORD type = 0;
    // 16 characters and the NUL make 17 bytes.
    EXPECT_EQ(Raw(kSettingsKey, "Browser Path", &type), std::string("/usr/bin/browser", 17));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(Raw(kSettingsKey, "User Service URL", &type), std::string("http://user/", 13));
    EXPECT_EQ(Raw(kSettingsKey, "Service URL"), "<missing>") << "never written by the launcher";
    EXPECT_EQ(settings_.GetBrowserPath(false), "/usr/bin/browser");
    EXPECT_EQ(settings_.GetUserServiceURL(), "http://user/");
    settings_.SaveUserServiceURL("http://second/");
    EXPECT_EQ(settings_.GetUserServiceURL(), "http://second/");
}

TEST_F(LaunchSettingsTest, SavingTheEmptyPathStoresAnEmptyStringAndBringsDiscoveryBack) {
    DesktopBrowser();
    settings_.SaveBrowserPath("/usr/bin/chosen");
    settings_.SaveBrowserPath("");
    // The value remains as a single NUL. GetBrowserPath treats empty text like a missing setting,
    // so clearing the path leads back to discovery.
    EXPECT_EQ(Raw(kSettingsKey, "Browser Path"), std::string(1, '\0')) << "not deleted";
    EXPECT_EQ(settings_.GetBrowserPath(false), DesktopBrowserPath());
    EXPECT_TRUE(sink_.shown.empty());
}

TEST_F(LaunchSettingsTest, DiscoversTheDesktopsDefaultBrowser) {
    DesktopBrowser();
    EXPECT_EQ(settings_.GetBrowserPath(false), DesktopBrowserPath());
    EXPECT_EQ(settings_.GetBrowserPath(true), DesktopBrowserPath());
    // Discovery leaves its result unstored, which is why the command key added next takes effect
    // at the following call.
    EXPECT_EQ(Raw(kSettingsKey, "Browser Path"), "<missing>");
    // A stored command key is what administrators use to override the desktop.
    PutText(kHttpKey, "", "\"/admin/browser\" %1");
    EXPECT_EQ(settings_.GetBrowserPath(false), "/admin/browser");
    EXPECT_TRUE(sink_.shown.empty());
}

TEST_F(LaunchSettingsTest, ReadOnlyStoreReadsNothingAndSavesNothing) {
    // The operations open keys for all access, which a read-only store refuses, as
    // Windows refuses it to an account that may not write there.
    DesktopBrowser();
    PutText(kSettingsKey, "Service URL", "http://installed/");
    PutText(kSettingsKey, "Browser Path", "/usr/bin/stored");
    // Has to follow the preparation, since the helpers need write access too.
    ASSERT_EQ(chmod(world_.storePath().c_str(), 0444), 0);
    EXPECT_EQ(settings_.GetServiceURL(), "");
    // Both the settings key and the http command key are refused, so even the desktop browser set
    // up above is not found.
    EXPECT_EQ(settings_.GetBrowserPath(false), "");
    EXPECT_EQ(sink_.shown, std::vector<unsigned int>{3});
    settings_.SaveUserServiceURL("http://user/");
    settings_.SaveBrowserPath("/usr/bin/other");
    EXPECT_EQ(Raw(kSettingsKey, "User Service URL"), "<missing>");
    EXPECT_EQ(Raw(kSettingsKey, "Browser Path"), std::string("/usr/bin/stored", 16));
}

TEST_F(LaunchSettingsTest, DamagedStoreFailsSilentlyExceptForDiscovery) {
    WriteFile(world_.storePath(), "this is not a database\n");
    EXPECT_EQ(settings_.GetUserServiceURL(), "");
    EXPECT_EQ(settings_.GetServiceURL(), "");
    settings_.SaveUserServiceURL("http://user/");
    // Checks the numbered messages; the store problem box goes to sink_.texts instead.
    EXPECT_TRUE(sink_.shown.empty());
    EXPECT_EQ(settings_.GetBrowserPath(false), "");
    EXPECT_EQ(sink_.shown, std::vector<unsigned int>{3});
    // The failed saves must leave the damaged file as it was, not replace it with a new store.
    EXPECT_EQ(test_support::ReadFile(world_.storePath()), "this is not a database\n");
}

TEST_F(LaunchSettingsTest, StoreFailuresAreToldInOneBoxAndOnStandardErrorNamingTheStore) {
    enum Store { kNone, kUser, kSystem };
    struct Case {
        const char* what;
        bool lockUser;
        bool damageUser;
        bool damageSystem;
        bool userIsFolder;
        // The store each line names, and the reason it gives; read line, then save line.
        Store store;
        const char* reason;
    };
    const Case cases[] = {
        {"healthy stores", false, false, false, false, kNone, ""},
        {"locked user store", true, false, false, false, kUser, "read-only"},
        {"damaged user store", false, true, false, false, kUser, "not a database"},
        {"user store is a folder", false, false, false, true, kUser, "is a folder"},
        // Every machine key needs the system store, the overlay's too.
        {"damaged system store", false, false, true, false, kSystem, "not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedRegistry world;
        // Written while the store still works. In the healthy case it also spares GetBrowserPath
        // the discovery, which would otherwise show message 3.
        PutText(kSettingsKey, "Browser Path", "/usr/bin/stored");
        if (c.lockUser) {
            ASSERT_EQ(chmod(world.storePath().c_str(), 0444), 0);
        }
        if (c.damageUser) WriteFile(world.storePath(), "this is not a database\n");
        if (c.damageSystem) WriteFile(world.systemStorePath(), "this is not a database\n");
        if (c.userIsFolder) {
            // The file has to go first, because a folder cannot be created over it.
            std::filesystem::remove(world.storePath());
            std::filesystem::create_directory(world.storePath());
        }
        RecordingSink sink;
        std::ostringstream diagnostics;
        // A new object for each case: the flag for the shown box and the last diagnostic line live
        // in it and would silence later cases.
        LaunchSettings settings(sink, &diagnostics);
        // A pass of the launch loop, then a save after OK.
        settings.GetBrowserPath(false);
        settings.GetUserServiceURL();
        settings.GetServiceURL();
        // The save wording differs from the last read line, so it is written once; the second save
        // repeats it and is dropped.
        settings.SaveBrowserPath("/usr/bin/stored");
        settings.SaveUserServiceURL("http://user/");
        std::vector<std::string> lines;
        std::istringstream in(diagnostics.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (c.store == kNone) {
            EXPECT_TRUE(lines.empty()) << diagnostics.str();
            EXPECT_TRUE(sink.shown.empty());
            EXPECT_TRUE(sink.texts.empty());
            continue;
        }
        // One line for the reads and one for the saves, not one per operation.
        ASSERT_EQ(lines.size(), 2u) << diagnostics.str();
        const std::string path = c.store == kUser ? world.storePath() : world.systemStorePath();
        // rfind with position 0 can match at the start alone, so this tests the prefix.
        EXPECT_EQ(lines[0].rfind("pagelaunch: cannot read the settings: ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("pagelaunch: cannot save the settings: ", 0), 0u) << lines[1];
        for (const std::string& line : lines) {
            EXPECT_NE(line.find(path), std::string::npos) << line;
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        }
        // One box for the store, at the first failure (a read, before any dialog), naming
        // the file and the reason; the table's boxes are the ones they always were.
        ASSERT_EQ(sink.texts.size(), 1u);
        EXPECT_EQ(sink.texts[0].rfind("Mirrowen for Tesk cannot read its settings: ", 0), 0u)
            << sink.texts[0];
        EXPECT_NE(sink.texts[0].find(path), std::string::npos) << sink.texts[0];
        EXPECT_NE(sink.texts[0].find(c.reason), std::string::npos) << sink.texts[0];
        // Comes from the failed discovery in GetBrowserPath; the address reads and the saves add
        // no numbered message.
        EXPECT_EQ(sink.shown, std::vector<unsigned int>{3});
    }
}

TEST_F(LaunchSettingsTest, MachineDefaultIsReadAndTheUsersChoicesGoToTheOverlay) {
    {
        // The administrator's machine-wide default, as regtool --system leaves it.
        test_support::ScopedEnv administrator;
        // While this override lasts, PutText writes to the system store. The block must end before
        // the launcher's calls, so that they see the user's store over the machine's.
        administrator.Set("MIRROWEN_REGISTRY", world_.systemStorePath());
        PutText(kSettingsKey, "Service URL", "file:///usr/share/doc/mirrowen-for-tesk/index.html");
    }
    const std::string machineBefore = test_support::ReadFile(world_.systemStorePath());
    EXPECT_EQ(settings_.GetUserServiceURL(), "");
    EXPECT_EQ(settings_.GetServiceURL(), "file:///usr/share/doc/mirrowen-for-tesk/index.html");
    settings_.SaveBrowserPath("/usr/bin/mine");
    settings_.SaveUserServiceURL("http://user/");
    EXPECT_EQ(settings_.GetBrowserPath(false), "/usr/bin/mine");
    EXPECT_EQ(settings_.GetUserServiceURL(), "http://user/");
    // Comparing the whole file shows that both saves went to the user's store and left the
    // machine's untouched.
    EXPECT_EQ(test_support::ReadFile(world_.systemStorePath()), machineBefore);
}

}  // namespace
}  // namespace pagelaunch
