/*
 * Exercises registry reads, enumeration and writes under HKEY_LOCAL_MACHINE when a user's own
 * store lies as an overlay over a machine-wide system store. The tests plant values straight into
 * either store file with Fill, then go through the Win32-style calls, or through LayeredKey where
 * the layer a value came from matters. The fixture's isolated world supplies both store paths, so
 * a test must fill the stores before it reads them. The later tests damage, replace or lock a
 * store file and check both the error code and the words DescribeFailure gives for it.
 */
#include "winreg/layered_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/test_support.h"
#include "winreg/isolated_registry.h"
#include "winreg/winreg.h"

namespace winreg {
namespace {

using testing::Fill;
using testing::IsolatedRegistry;
using testing::Read;
using testing::Save;

// The same key in two forms: this string goes to the registry calls, while kKeyPath, with the root
// as its first part, goes to Fill and LayeredKey. They must be changed together, or the tests
// would fill one key and read another.
constexpr char kKey[] = "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";
const KeyPath kKeyPath = {"HKEY_LOCAL_MACHINE", "SOFTWARE",       "Qorvel",
                          "Mirrowen for Tesk",  "CurrentVersion", "Configuration"};

using Values = std::vector<std::pair<std::string, std::string>>;

// Every value name of a key, in enumeration order, with its text.
Values Enumerate(const char* subKey) {
    Values found;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    for (DWORD index = 0;; ++index) {
        char name[64] = {};
        // Both lengths are in/out: the call overwrites them with the lengths it found, so they are
        // set back to the full buffer sizes on every turn. Otherwise a short name would leave too
        // little room for a longer one after it.
        DWORD nameLength = sizeof name;
        char data[256] = {};
        DWORD size = sizeof data;
        const LONG result = RegEnumValueA(key, index, name, &nameLength, nullptr, nullptr,
                                          reinterpret_cast<LPBYTE>(data), &size);
        // Running out of items is the normal end, so it is tested before the expectation below,
        // which would count it as a failure.
        if (result == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(result, ERROR_SUCCESS);
        // EXPECT_EQ does not leave the function, so without this break a call that keeps failing,
        // for instance after a failed open, would loop forever.
        if (result != ERROR_SUCCESS) break;
        found.emplace_back(name, data);
    }
    RegCloseKey(key);
    return found;
}

// GoogleTest builds a new fixture for each test, so no test sees stores filled by another.
class LayeredStoreTest : public ::testing::Test {
protected:
    // Runs before world_ is destroyed, so a handle that a test or helper forgot to close is still
    // counted here, and the failure lands on the test that leaked it.
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), 0u) << "a handle was left open"; }

    IsolatedRegistry world_;
};

TEST_F(LayeredStoreTest, SystemPathComesFromTheEnvironmentElseEtc) {
    EXPECT_EQ(layered::SystemPath(), world_.systemStorePath());
    test_support::ScopedEnv env;
    // A variable set to nothing must act like one that is not set: both this case and the Unset
    // below give the /etc path.
    env.Set("MIRROWEN_SYSTEM_REGISTRY", "");
    EXPECT_EQ(layered::SystemPath(), "/etc/mirrowen-for-tesk/registry.db");
    env.Unset("MIRROWEN_SYSTEM_REGISTRY");
    EXPECT_EQ(layered::SystemPath(), "/etc/mirrowen-for-tesk/registry.db");
}

TEST_F(LayeredStoreTest, ReadsSeeTheOverlayOverTheSystemStore) {
    struct Case {
        const char* what;
        // An empty list means the layer is not filled at all, so the key itself is absent from
        // that store.
        Values user;
        Values system;
        const char* name;
        LONG expected;
        const char* text;
    };
    // The layers are merged value by value, not key by key: an overlay that holds the key with
    // only "Browser Path" still lets the system's "Service URL" through. Presence decides, not
    // content, which is why an empty overlay text hides the system's text.
    const Case cases[] = {
        {"system only",
         {},
         {{"Service URL", "file:///machine"}},
         "Service URL",
         ERROR_SUCCESS,
         "file:///machine"},
        {"overlay wins",
         {{"Service URL", "http://mine/"}},
         {{"Service URL", "file:///machine"}},
         "Service URL",
         ERROR_SUCCESS,
         "http://mine/"},
        {"names fold across layers",
         {{"service url", "http://mine/"}},
         {{"Service URL", "file:///machine"}},
         "SERVICE URL",
         ERROR_SUCCESS,
         "http://mine/"},
        {"empty overlay value still wins",
         {{"Service URL", ""}},
         {{"Service URL", "file:///machine"}},
         "Service URL",
         ERROR_SUCCESS,
         ""},
        {"user only",
         {{"Browser Path", "/usr/bin/b"}},
         {},
         "Browser Path",
         ERROR_SUCCESS,
         "/usr/bin/b"},
        {"other value of the system store",
         {{"Browser Path", "/usr/bin/b"}},
         {{"Service URL", "file:///machine"}},
         "Service URL",
         ERROR_SUCCESS,
         "file:///machine"},
        {"in neither",
         {{"Browser Path", "/b"}},
         {{"Service URL", "u"}},
         "User Service URL",
         ERROR_FILE_NOT_FOUND,
         ""},
        {"key in neither", {}, {}, "Service URL", ERROR_FILE_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each row, so that a value stored for one row cannot answer the read of
        // the next.
        IsolatedRegistry world;
        // The check is needed because Fill with no values still makes the key, as the subkey test
        // below relies on; "key in neither" would then test a missing value instead of a missing
        // key.
        if (!c.user.empty()) Fill(world.storePath(), kKeyPath, c.user);
        if (!c.system.empty()) Fill(world.systemStorePath(), kKeyPath, c.system);
        const auto [result, text] = Read(HKEY_LOCAL_MACHINE, kKey, c.name);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(LayeredStoreTest, EnumerationMergesBothLayersEachNameOnceInOrder) {
    // Seven stored values give six results, because "b" and "B" are one name and the overlay's
    // spelling and text win. The expected order is that of names compared in upper case: "c" comes
    // before "D", and "_" (0x5F) comes after "D" (0x44). Folding to lower case would put "_x"
    // ahead of "a" (0x61), and plain byte order would put "D" ahead of "a".
    Fill(world_.storePath(), kKeyPath, {{"b", "user b"}, {"D", "user D"}, {"_x", "user _x"}});
    Fill(world_.systemStorePath(), kKeyPath,
         {{"", "system default"}, {"a", "system a"}, {"B", "system B"}, {"c", "system c"}});
    const Values expected = {{"", "system default"}, {"a", "system a"}, {"b", "user b"},
                             {"c", "system c"},      {"D", "user D"},   {"_x", "user _x"}};
    EXPECT_EQ(Enumerate(kKey), expected);

    // The same merge once more through LayeredKey, since RegEnumValueA has no way to tell which
    // store a value came from. The sources line up one for one with the names in `expected`.
    layered::LayeredKey layers;
    ASSERT_EQ(layers.Load(world_.storePath(), world_.systemStorePath(), kKeyPath), ERROR_SUCCESS);
    std::vector<layered::SourcedValue> values;
    ASSERT_EQ(layers.List(&values), ERROR_SUCCESS);
    std::vector<std::string> sources;
    for (const auto& value : values) sources.push_back(layered::SourceName(value.source));
    EXPECT_EQ(sources,
              (std::vector<std::string>{"system", "system", "user", "system", "user", "user"}));
}

TEST_F(LayeredStoreTest, SubkeysOfBothLayersAreListedOnce) {
    // An empty value list makes a key without values, which is enough for it to be listed. "beta"
    // and "BETA" fold into one entry that keeps the overlay's spelling.
    Fill(world_.storePath(), {"HKEY_LOCAL_MACHINE", "S", "beta"}, {});
    Fill(world_.storePath(), {"HKEY_LOCAL_MACHINE", "S", "Delta"}, {});
    Fill(world_.systemStorePath(), {"HKEY_LOCAL_MACHINE", "S", "Alpha"}, {});
    Fill(world_.systemStorePath(), {"HKEY_LOCAL_MACHINE", "S", "BETA"}, {});
    layered::LayeredKey layers;
    ASSERT_EQ(
        layers.Load(world_.storePath(), world_.systemStorePath(), {"HKEY_LOCAL_MACHINE", "S"}),
        ERROR_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(layers.ListSubkeyNames(&names), ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Delta"}));
}

TEST_F(LayeredStoreTest, WritesGoToTheOverlayOnlyAndNeverTouchTheSystemStore) {
    Fill(world_.systemStorePath(), kKeyPath, {{"Service URL", "file:///machine"}});
    const std::string before = test_support::ReadFile(world_.systemStorePath());
    // Guards the comparison below: two empty strings would be equal and prove nothing.
    ASSERT_FALSE(before.empty());

    // The key exists only in the system store: the write makes it in the overlay. The
    // tests may run as root, who could write the system file: the rule holds all the same.
    EXPECT_EQ(Save(kKey, "Browser Path", "/usr/bin/browser"), ERROR_SUCCESS);
    EXPECT_EQ(Save(kKey, "Service URL", "http://mine/"), ERROR_SUCCESS);
    EXPECT_EQ(test_support::ReadFile(world_.systemStorePath()), before);

    layered::LayeredKey layers;
    ASSERT_EQ(layers.Load(world_.storePath(), "", kKeyPath), ERROR_SUCCESS);
    EXPECT_TRUE(layers.InUser());
    layered::SourcedValue value;
    ASSERT_EQ(layers.Get("Browser Path", &value), ERROR_SUCCESS);
    // The stored data includes the terminating NUL: 16 characters and the NUL make 17 bytes, so
    // the expected string is built with an explicit length.
    EXPECT_EQ(value.value.data, std::string("/usr/bin/browser", 17));
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Service URL").second, "http://mine/");

    // Another user, with a store of its own, still sees the machine's value.
    test_support::ScopedEnv otherUser;
    // The variable takes effect for the calls that follow in this same process, so one test can
    // play two users over one system store.
    otherUser.Set("MIRROWEN_REGISTRY", world_.dir() / "other/registry.db");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Service URL").second, "file:///machine");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Browser Path").first, ERROR_FILE_NOT_FOUND);
}

TEST_F(LayeredStoreTest, OtherRootsDoNotSeeTheSystemStore) {
    // The value is planted in the system store under the user's root, so a read that wrongly
    // merged the layers there would find "machine".
    Fill(world_.systemStorePath(), {"HKEY_CURRENT_USER", "Software", "X"}, {{"v", "machine"}});
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\X", "v", KEY_READ).first, ERROR_FILE_NOT_FOUND);
}

TEST_F(LayeredStoreTest, MissingSystemStoreIsEmptyAndIsNeverMade) {
    Fill(world_.storePath(), kKeyPath, {{"Browser Path", "/b"}});
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Browser Path").second, "/b");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Service URL").first, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Enumerate(kKey), (Values{{"Browser Path", "/b"}}));
    EXPECT_EQ(Save(kKey, "User Service URL", "u"), ERROR_SUCCESS);
    // This key is in neither store, so the write has to make it without making a system store on
    // the way.
    EXPECT_EQ(Save("SOFTWARE\\New", "v", "w"), ERROR_SUCCESS);
    EXPECT_TRUE(test_support::ReadFile(world_.systemStorePath()).empty());
    // ReadFile gives an empty string for a missing file, so the check above cannot tell missing
    // from empty; access can.
    EXPECT_EQ(access(world_.systemStorePath().c_str(), F_OK), -1);
}

TEST_F(LayeredStoreTest, DamagedSystemStoreFailsMachineReadsAndSaysWhich) {
    Fill(world_.storePath(), kKeyPath, {{"Browser Path", "/b"}});
    Fill(world_.storePath(), {"HKEY_CURRENT_USER", "Software", "X"}, {{"v", "mine"}});
    // 4096 bytes of "x" lack the header SQLite expects, so the file exists but cannot be read as a
    // database. Unlike a missing store, it must not pass for an empty one.
    test_support::WriteFile(world_.systemStorePath(), std::string(4096, 'x'));

    // The overlay holds this very value, yet the read fails: a damaged system layer is reported,
    // not skipped.
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Browser Path").first, ERROR_BADDB);
    // The user's own root does not depend on the machine's store.
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\X", "v", KEY_READ).second, "mine");
    const std::string why = DescribeFailure(HKEY_LOCAL_MACHINE, kKey, ERROR_BADDB, false);
    EXPECT_NE(why.find(world_.systemStorePath()), std::string::npos) << why;
    EXPECT_NE(why.find("not a database"), std::string::npos) << why;
}

// The words are the failed call's own: a store put right (or broken otherwise) after the
// call does not change why the call failed, and a later failure that kept no reason
// does not borrow this one.
TEST_F(LayeredStoreTest, TheReasonIsTheFailedCallsOwnEvenWhenTheStoreChangesAfter) {
    Fill(world_.storePath(), kKeyPath, {{"Browser Path", "/b"}});
    test_support::WriteFile(world_.systemStorePath(), std::string(4096, 'x'));
    ASSERT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Browser Path").first, ERROR_BADDB);
    // The system store is put right before anyone asks why.
    ASSERT_EQ(unlink(world_.systemStorePath().c_str()), 0);
    Fill(world_.systemStorePath(), kKeyPath, {{"Service URL", "u"}});
    // Shows that the store now works, and that a successful read in between does not wipe the
    // reason kept from the failed one.
    ASSERT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Service URL").second, "u");
    const std::string why = DescribeFailure(HKEY_LOCAL_MACHINE, kKey, ERROR_BADDB, false);
    EXPECT_NE(why.find(world_.systemStorePath()), std::string::npos) << why;
    EXPECT_NE(why.find("not a database"), std::string::npos) << why;

    // A failure of its own, with no store at fault, leaves no reason behind.
    EXPECT_EQ(RegSetValueExA(reinterpret_cast<HKEY>(0x7777), "v", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>("x"), 2),
              ERROR_INVALID_HANDLE);
    const std::string after = DescribeFailure(HKEY_LOCAL_MACHINE, kKey, ERROR_BADDB, false);
    // The same code is asked about again, but now only the general text with its number is left,
    // 1009 being ERROR_BADDB.
    EXPECT_EQ(after.find("not a database"), std::string::npos) << after;
    EXPECT_NE(after.find("(error 1009)"), std::string::npos) << after;
}

TEST_F(LayeredStoreTest, LockedUserStoreRefusesWriteAccessAndSaysWhy) {
    Fill(world_.storePath(), kKeyPath, {{"Browser Path", "/b"}});
    ASSERT_EQ(chmod(world_.storePath().c_str(), 0444), 0);
    // Read without an access argument asks for more than KEY_READ, so it is refused here, while
    // the KEY_READ call below still gets the value from the same file.
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Browser Path").first, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Browser Path", KEY_READ).second, "/b");
    const std::string why = DescribeFailure(HKEY_LOCAL_MACHINE, kKey, ERROR_ACCESS_DENIED, true);
    EXPECT_NE(why.find(world_.storePath()), std::string::npos) << why;
    EXPECT_NE(why.find("read-only"), std::string::npos) << why;
    // A value that is simply not there needs no explanation, so the text is empty even though the
    // store is still read-only.
    EXPECT_EQ(DescribeFailure(HKEY_LOCAL_MACHINE, kKey, ERROR_FILE_NOT_FOUND, false), "");
}

TEST_F(LayeredStoreTest, HttpCommandKeyOverlayThenSystemThenDesktop) {
    const KeyPath http = {
        "HKEY_LOCAL_MACHINE", "Software", "Classes", "http", "shell", "open", "command"};
    // The trailing backslash is deliberate: it must lead to the same key as the parts above, which
    // have no empty last part. The empty value name in the reads is the key's default value.
    const char kHttpKey[] = "Software\\Classes\\http\\shell\\open\\command\\";
    // No desktop browser in the isolated world: nothing at all.
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kHttpKey, "").first, ERROR_FILE_NOT_FOUND);
    Fill(world_.systemStorePath(), http, {{"", "\"/opt/machine/browser\" %1"}});
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kHttpKey, "").second, "\"/opt/machine/browser\" %1");
    // The overlay is filled last, so the system's command is first seen to work alone and then to
    // be replaced as a whole: its %1 is not carried over.
    Fill(world_.storePath(), http, {{"", "\"/home/me/browser\""}});
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kHttpKey, "").second, "\"/home/me/browser\"");
}

}  // namespace
}  // namespace winreg
