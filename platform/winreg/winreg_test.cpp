/*
 * Drives the registry functions end to end against the store files of the fixture's world_ and
 * checks results, buffers and handles. Most tests write with Put, which goes through the create
 * and set calls, then open a handle and read back what was stored. Where a change must come from
 * elsewhere, a test goes to store::Store directly, or has a forked process do so while a handle
 * stays open. This works because the functions look at the store again on every call. The handle
 * table is shared by the whole process, so TearDown counts it after each test.
 */
#include "winreg/winreg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "winreg/isolated_registry.h"
#include "winreg/registry_store.h"
#include "winreg/store_paths.h"

namespace winreg {
namespace {

using testing::IsolatedRegistry;

// Five levels below the root, so the first Put also has to create the levels between.
// HandleOfADeletedKeyReportsIt deletes the level SOFTWARE\Qorvel by name, so that prefix must stay
// in step with it.
constexpr char kKey[] = "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";

class WinregTest : public ::testing::Test {
protected:
    // The table outlives the fixture, so a handle left open by one test would also fail the count
    // in later tests of the same process. Predefined roots are not counted and need no closing.
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), 0u) << "a handle was left open"; }

    // Stores a value with the exact bytes given.
    void Put(const char* subKey, const char* name, DWORD type, const std::string& bytes) {
        HKEY key = nullptr;
        // A failed ASSERT returns from Put alone; the calling test goes on and fails at its own
        // checks.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // No NUL is added here; callers count it themselves. std::string("x", 2) is the letter and
        // its NUL, two bytes, while std::string("text", 4) stores a string without one.
        EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // EXPECT is used because ASSERT cannot return from a function with a result. After a failed
    // open the handle is null, and the calls that follow give ERROR_INVALID_HANDLE.
    HKEY Open(const char* subKey, REGSAM access = KEY_READ) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, access, &key), ERROR_SUCCESS);
        return key;
    }

    // googletest builds a new fixture object for each test. ReadsNeverCreateTheStore depends on it
    // starting out without a store file.
    IsolatedRegistry world_;
};

TEST_F(WinregTest, CreateMakesMissingLevelsAndReportsDisposition) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A\\B\\C", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    // The same path in other letter case must find the key made above rather than create a second
    // one, which the disposition shows.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "a\\b\\c", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    // A\B was never asked for by name; it exists because creating A\B\C made it. The next line
    // also checks that one trailing backslash is ignored.
    RegCloseKey(Open("A\\B"));
    RegCloseKey(Open("a\\B\\c\\"));
}

TEST_F(WinregTest, KeyPathForms) {
    Put("A\\B", "", REG_SZ, std::string("x", 2));
    struct Case {
        const char* subKey;
        LONG expected;
    };
    // An empty subkey opens the root itself. One trailing backslash is dropped, but a leading,
    // doubled or second trailing one is a malformed path, which is told apart from a well-formed
    // path to a key that is not there.
    const Case cases[] = {
        {"A\\B", ERROR_SUCCESS},
        {"a\\b\\", ERROR_SUCCESS},
        {"A", ERROR_SUCCESS},
        {"", ERROR_SUCCESS},
        {"\\A\\B", ERROR_BAD_PATHNAME},
        {"A\\\\B", ERROR_BAD_PATHNAME},
        {"A\\B\\\\", ERROR_BAD_PATHNAME},
        {"A\\C", ERROR_FILE_NOT_FOUND},
        {"A\\B\\C", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value, so that the null check below proves the failing call cleared
        // it.
        HKEY key = reinterpret_cast<HKEY>(ULONG_PTR{1});
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.subKey, 0, KEY_READ, &key), c.expected)
            << c.subKey;
        if (c.expected == ERROR_SUCCESS) {
            // The empty subkey also yields a handle of its own in the table, not the predefined
            // root, so it has to be closed like the others.
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        } else {
            EXPECT_EQ(key, nullptr) << "a failed open must not leave a handle";
        }
    }
}

TEST_F(WinregTest, ValueNamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
    Put(kKey, "Browser Path", REG_SZ, std::string("one", 4));
    // The second write replaces the data but leaves the stored name as first spelled. Index 1
    // giving ERROR_NO_MORE_ITEMS below shows that both writes reached one value.
    Put(kKey, "BROWSER PATH", REG_SZ, std::string("two", 4));
    HKEY key = Open(kKey);
    char data[16] = {};
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "browser path", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(data), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, "two");
    char name[32] = {};
    DWORD nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Browser Path");
    nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(WinregTest, ValuesKeepTypeAndExactBytes) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
    };
    // The byte counts are given because a plain literal would stop at its first NUL, leaving
    // "binary" empty. The lone byte 0xe9 in "high bytes" is not valid UTF-8, so it comes back
    // whole only if no text conversion takes place.
    const Case cases[] = {
        {"with nul", REG_SZ, std::string("text", 5)},
        {"without nul", REG_SZ, std::string("text", 4)},
        {"empty", REG_SZ, std::string()},
        {"binary", REG_BINARY, std::string("\0\1\2\0\xff", 5)},
        {"dword", REG_DWORD, std::string("\x2a\0\0\0", 4)},
        {"high bytes", REG_SZ, std::string("caf\xe9\0", 5)},
    };
    for (const Case& c : cases) Put(kKey, c.name, c.type, c.bytes);
    HKEY key = Open(kKey);
    for (const Case& c : cases) {
        DWORD type = 0;
        DWORD size = 0;
        // A null data pointer asks for the type and size alone and succeeds, also for the empty
        // value, whose size is 0.
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS)
            << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        ASSERT_EQ(size, c.bytes.size()) << c.name;
        // Four filler bytes follow the data, and the call is told that they are part of its room.
        // For "with nul" that is 9 bytes of room for 5 of data: the call must report 5 and leave
        // the last 4 as they were.
        std::string read(size + 4, '\x55');
        DWORD room = static_cast<DWORD>(read.size());
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, nullptr,
                                   reinterpret_cast<LPBYTE>(read.data()), &room),
                  ERROR_SUCCESS);
        EXPECT_EQ(room, c.bytes.size());
        EXPECT_EQ(read.substr(0, room), c.bytes) << c.name;
        EXPECT_EQ(read.substr(room), std::string(4, '\x55')) << "wrote past the data";
    }
    RegCloseKey(key);
}

TEST_F(WinregTest, QueryBufferSizes) {
    Put(kKey, "v", REG_SZ, std::string("0123456789", 11));
    HKEY key = Open(kKey);
    struct Case {
        DWORD room;
        LONG expected;
    };
    // The value is ten digits and a NUL, so 11 bytes: room for 10 is one short and 11 is an exact
    // fit. Room of 0 with a non-null buffer is an error, unlike the null buffer that asks for the
    // size.
    for (const Case& c : {Case{0, ERROR_MORE_DATA}, Case{10, ERROR_MORE_DATA},
                          Case{11, ERROR_SUCCESS}, Case{40, ERROR_SUCCESS}}) {
        // Longer than the largest room tried, so that even the case of 40 leaves 8 bytes in which
        // an overrun would show.
        std::string buffer(48, '\x55');
        DWORD size = c.room;
        EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr,
                                   reinterpret_cast<LPBYTE>(buffer.data()), &size),
                  c.expected)
            << c.room;
        EXPECT_EQ(size, 11u) << "the size needed, whether or not it fitted";
        EXPECT_EQ(buffer.substr(c.room), std::string(48 - c.room, '\x55'))
            << "wrote past the room given";
    }
    RegCloseKey(key);
}

TEST_F(WinregTest, EnumerationOrderFoldsToUpperCaseAndPutsUnnamedFirst) {
    // Written out of order, so that the order found below comes from the enumeration and not from
    // the writes. Folded, "a1" becomes "A1" and falls between "A" and "B"; '_' is 0x5F, just above
    // 'Z' at 0x5A and below 'a' at 0x61.
    for (const char* name : {"b", "_x", "A", "C", "a1", ""}) {
        Put(kKey, name, REG_SZ, std::string(name) + '\0');
    }
    HKEY key = Open(kKey);
    std::vector<std::string> names;
    LONG result = ERROR_SUCCESS;
    for (DWORD index = 0; result == ERROR_SUCCESS; ++index) {
        char name[32];
        DWORD length = sizeof name;
        result = RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_SUCCESS) names.emplace_back(name, length);
    }
    EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
    // '_' sorts after the upper-case letters, as it would not after lower-case ones.
    EXPECT_EQ(names, (std::vector<std::string>{"", "A", "a1", "b", "C", "_x"}));
    RegCloseKey(key);
}

TEST_F(WinregTest, EnumerationNameBufferRules) {
    Put(kKey, "Twelve chars", REG_SZ, std::string("data", 5));
    HKEY key = Open(kKey);
    struct Case {
        DWORD room;
        LONG expected;
    };
    // The room given must include the NUL: the name has 12 characters, so 12 is one short and 13
    // fits exactly. The length reported on success leaves the NUL out.
    for (const Case& c : {Case{0, ERROR_MORE_DATA}, Case{12, ERROR_MORE_DATA},
                          Case{13, ERROR_SUCCESS}, Case{32, ERROR_SUCCESS}}) {
        char name[40];
        std::memset(name, 'Z', sizeof name);
        DWORD length = c.room;
        DWORD type = 0;
        DWORD size = 0;
        EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, &type, nullptr, &size), c.expected)
            << c.room;
        if (c.expected == ERROR_SUCCESS) {
            EXPECT_EQ(length, 12u) << "characters without the NUL";
            EXPECT_STREQ(name, "Twelve chars");
            EXPECT_EQ(type, REG_SZ);
            EXPECT_EQ(size, 5u);
        } else {
            EXPECT_EQ(length, c.room);
            EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, 'Z'))
                << "a name that does not fit is not written at all";
        }
    }
    // Here the name fits and the data does not. ERROR_MORE_DATA is the same code as for a short
    // name buffer, but the size rises from 2 to the 5 bytes needed.
    char small[2];
    DWORD smallSize = sizeof small;
    char name[32];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr,
                            reinterpret_cast<LPBYTE>(small), &smallSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, 5u);
    RegCloseKey(key);
}

TEST_F(WinregTest, BadHandlesGiveAnErrorNeverACrash) {
    HKEY closed = nullptr;
    Put(kKey, "v", REG_SZ, std::string("x", 2));
    closed = Open(kKey);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // The table hands out values from 0x10004 upwards in steps of 4, so 0x1234 is never issued.
    // The closed handle stays invalid because values are not reused, whatever is opened later.
    const HKEY bad[] = {nullptr, reinterpret_cast<HKEY>(ULONG_PTR{0x1234}), closed,
                        reinterpret_cast<HKEY>(ULONG_PTR{0x80000009})};
    // The other arguments are valid, because parameter checks run before the handle is looked up
    // and would otherwise answer with ERROR_INVALID_PARAMETER.
    for (HKEY handle : bad) {
        HKEY out = nullptr;
        char buffer[8];
        DWORD size = sizeof buffer;
        DWORD length = sizeof buffer;
        EXPECT_EQ(RegOpenKeyExA(handle, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(
            RegCreateKeyExA(handle, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
            ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(handle, "v", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer),
                                   &size),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueA(handle, 0, buffer, &length, nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExA(handle, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "roots may always be closed";
}

TEST_F(WinregTest, ParameterChecks) {
    Put(kKey, "v", REG_SZ, std::string("x", 2));
    HKEY key = Open(kKey);
    DWORD reserved = 0;
    char buffer[8];
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "v", &reserved, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(
        RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), nullptr),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumValueA(key, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
    HKEY out = nullptr;
    // A volatile key is refused before the path is looked at, so nothing is created.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "V", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    // Opened with the right to set values, so the missing data is the one thing wrong. A null
    // pointer is an error only with a nonzero size; with size 0 it stores an empty value.
    key = Open(kKey, KEY_ALL_ACCESS);
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, nullptr, 3), ERROR_NOACCESS);
    RegCloseKey(key);
}

TEST_F(WinregTest, NullAndEmptyNameAreTheUnnamedValue) {
    // Stored under a null name and read back under both forms; "default" and its NUL make the 8
    // bytes expected.
    Put(kKey, nullptr, REG_SZ, std::string("default", 8));
    HKEY key = Open(kKey);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(WinregTest, AccessRightsOfTheHandleAreEnforced) {
    Put(kKey, "v", REG_SZ, std::string("x", 2));
    HKEY readOnly = Open(kKey, KEY_READ);
    EXPECT_EQ(RegSetValueExA(readOnly, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2),
              ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    // The store itself is writable, so the refusal comes from the parent handle, which lacks
    // KEY_CREATE_SUB_KEY. That right is checked only once the child is found not to exist; an
    // existing child would be opened.
    EXPECT_EQ(
        RegCreateKeyExA(readOnly, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
        ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
    // The right to write does not bring the right to read: KEY_SET_VALUE alone does not include
    // KEY_QUERY_VALUE.
    HKEY writeOnly = Open(kKey, KEY_SET_VALUE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    RegCloseKey(writeOnly);
}

TEST_F(WinregTest, ReadsNeverCreateTheStore) {
    HKEY key = nullptr;
    // Asks for write access on purpose: the key is looked for before the store is checked for
    // writing, so a missing key gives ERROR_FILE_NOT_FOUND and no file is made.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key),
              ERROR_FILE_NOT_FOUND);
    struct stat info {};
    EXPECT_NE(stat(world_.storePath().c_str(), &info), 0);
    Put(kKey, "v", REG_SZ, std::string("x", 2));
    ASSERT_EQ(stat(world_.storePath().c_str(), &info), 0);
    struct stat folder {};
    ASSERT_EQ(stat((world_.dir() / "store").c_str(), &folder), 0);
    // The first write creates the folder as well, open to its owner alone; the mask drops the file
    // type bits from the mode.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(WinregTest, ReadOnlyStoreDeniesWriteAccessToEveryone) {
    Put(kKey, "v", REG_SZ, std::string("x", 2));
    // No write bit for anyone, which is refused to root too, so the test gives the same results
    // whoever runs it.
    ASSERT_EQ(chmod(world_.storePath().c_str(), 0444), 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_ACCESS_DENIED);
    // This key does not exist, so the call gets past the lookup and is refused when the store is
    // opened for writing.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_ACCESS_DENIED);
    // A predefined root carries all rights, so the handle passes its check and the denial comes
    // from the store.
    EXPECT_EQ(
        RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2),
        ERROR_ACCESS_DENIED);
    key = Open(kKey, KEY_READ);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    RegCloseKey(key);
}

TEST_F(WinregTest, StoreTheOwnerMayNotWriteFollowsThePermissionCheck) {
    Put(kKey, "v", REG_SZ, std::string("x", 2));
    // Writable for the group but not for the owner: the owner is refused, root, who
    // may write any file that has a write bit, is not.
    ASSERT_EQ(chmod(world_.storePath().c_str(), 0464), 0);
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
    if (geteuid() == 0) {
        EXPECT_EQ(result, ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    } else {
        EXPECT_EQ(result, ERROR_ACCESS_DENIED);
    }
}

TEST_F(WinregTest, HandleOfADeletedKeyReportsIt) {
    Put(kKey, "v", REG_SZ, std::string("x", 2));
    HKEY key = Open(kKey, KEY_ALL_ACCESS);
    {
        // None of the registry functions deletes a key, so the store is used directly. Deleting
        // the level above takes the handle's key, three levels further down, with it.
        store::Store db;
        ASSERT_EQ(db.Open(world_.storePath(), store::Store::Mode::Write), ERROR_SUCCESS);
        ASSERT_EQ(db.Begin(), ERROR_SUCCESS);
        std::int64_t id = 0;
        ASSERT_EQ(db.FindKey({"HKEY_LOCAL_MACHINE", "SOFTWARE", "Qorvel"}, &id), ERROR_SUCCESS);
        ASSERT_EQ(db.DeleteKey(id), ERROR_SUCCESS);
        ASSERT_EQ(db.Commit(), ERROR_SUCCESS);
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    // Setting a value must not bring the deleted key back. A missing key is created on a set only
    // for a root, a key answered from the default browser, or one the system store holds.
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2),
              ERROR_KEY_DELETED);
    RegCloseKey(key);
}

TEST_F(WinregTest, RootsAreSeparateAndClassesRootIsBelowLocalMachine) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Same", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Same", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ".txt", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // HKEY_CLASSES_ROOT is a view of Software\Classes under the local machine, so the key just
    // made is found there, in other letter case as well.
    RegCloseKey(Open("Software\\Classes\\.TXT"));
}

// Another process that changes one key of a store when asked: "+NAME" sets the value
// NAME, "-NAME" deletes it, each in a transaction of its own, and answers once the
// change is committed.
class KeyWriter {
public:
    KeyWriter(const std::string& storePath, const KeyPath& key) {
        int toChild[2];
        int fromChild[2];
        // On failure child_ stays -1, and Change then returns false without touching the pipes.
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            // The child must drop its copy of the writing end. Otherwise its read would never see
            // the end of the pipe, and the destructor would wait for it forever.
            close(toChild[1]);
            close(fromChild[0]);
            std::string line;
            char c = 0;
            while (read(toChild[0], &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                const char done = Apply(storePath, key, line) ? '1' : '0';
                if (write(fromChild[1], &done, 1) != 1) break;
                line.clear();
            }
            // Ends the child without running destructors or the rest of the test program, which it
            // holds as copies of the parent's; the fixture belongs to the parent.
            _exit(0);
        }
        // With the parent's copy of the child's writing end closed, a child that dies makes the
        // read in Change return 0 rather than block.
        close(toChild[0]);
        close(fromChild[1]);
        commands_ = toChild[1];
        answers_ = fromChild[0];
    }

    ~KeyWriter() {
        // The order matters: closing the command pipe is what ends the child's loop, and waiting
        // before that would never return.
        if (commands_ >= 0) close(commands_);
        if (answers_ >= 0) close(answers_);
        if (child_ > 0) waitpid(child_, nullptr, 0);
    }

    // Makes the change and waits for it; false when the other process could not.
    bool Change(const std::string& command) {
        const std::string line = command + "\n";
        char done = 0;
        // The read blocks until the child has answered. Once this returns true the change is
        // committed, so the caller's next registry call finds it in the store.
        return child_ > 0 &&
               write(commands_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
               read(answers_, &done, 1) == 1 && done == '1';
    }

    // Opens the store anew for each change, so that a forked process uses no SQLite connection
    // inherited from its parent. The command must not be empty: its first character chooses
    // between setting and deleting, and the rest is the name.
    static bool Apply(const std::string& storePath, const KeyPath& key,
                      const std::string& command) {
        store::Store db;
        std::int64_t id = 0;
        bool created = false;
        if (db.Open(storePath, store::Store::Mode::Write) != ERROR_SUCCESS ||
            db.Begin() != ERROR_SUCCESS || db.CreateKey(key, &id, &created) != ERROR_SUCCESS) {
            return false;
        }
        const std::string name = command.substr(1);
        const LONG result = command[0] == '+'
                                ? db.SetValue(id, name, REG_SZ, command + std::string(1, '\0'))
                                : db.DeleteValue(id, name);
        // Deleting a name that is not there counts as done, so callers may pick names without
        // knowing whether they exist.
        return (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) &&
               db.Commit() == ERROR_SUCCESS;
    }

private:
    pid_t child_ = -1;
    int commands_ = -1;
    int answers_ = -1;
};

std::string Numbered(const char* format, int number) {
    // Takes a format with exactly one int. The zero padding makes name order follow number order:
    // "m%03d" turns 40 into m040, which sorts before m100.
    char name[32];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

// Enumerates a key by index to its end: the names given, and the result that ended it.
// `step` runs after each name.
LONG EnumerateNames(HKEY key, std::vector<std::string>* names,
                    const std::function<void(DWORD index)>& step = nullptr) {
    // The loop has no bound of its own and ends at the first result that is not success. A name of
    // 64 characters or more would end it with ERROR_MORE_DATA, which callers would see as a wrong
    // ending.
    for (DWORD index = 0;; ++index) {
        char name[64];
        DWORD length = sizeof name;
        const LONG result =
            RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) return result;
        names->emplace_back(name, length);
        // Runs after the name is appended, so a step may read the list's last entry as the name
        // just given.
        if (step) step(index);
    }
}

// Names in enumeration order, each once: every name after the one before it.
::testing::AssertionResult StrictlyInOrder(const std::vector<std::string>& names) {
    // An empty list or a single name passes. The comparison is strict on folded names, so a
    // repeated name fails, even when only its letter case differs.
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (!(FoldName(names[i - 1]) < FoldName(names[i]))) {
            return ::testing::AssertionFailure()
                   << "\"" << names[i] << "\" follows \"" << names[i - 1] << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

// Another process (and another handle of this one) adds and deletes values while a
// handle enumerates the key: the enumeration goes on after the last name it gave, over
// the key as it is now, and ends with ERROR_NO_MORE_ITEMS.
TEST_F(WinregTest, EnumerationGoesOnAfterTheLastNameWhileOthersChangeTheKey) {
    const KeyPath busy = {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Busy"};
    std::vector<std::pair<std::string, std::string>> initial;
    // One hundred even numbers, m000 to m198. Added names carry a letter suffix, so they cannot
    // clash with these.
    for (int i = 0; i < 200; i += 2) initial.emplace_back(Numbered("m%03d", i), "x");
    testing::Fill(world_.storePath(), busy, initial);
    KeyWriter writer(world_.storePath(), busy);
    HKEY key = Open("SOFTWARE\\Busy");
    HKEY other = Open("SOFTWARE\\Busy", KEY_ALL_ACCESS);
    std::set<std::string> mustSee;
    std::set<std::string> mustNotSee;
    std::vector<std::string> seen;
    const LONG end = EnumerateNames(key, &seen, [&](DWORD index) {
        // Takes the three digits and leaves any suffix, since names added during the enumeration
        // come up here too: m031a gives 31.
        const int at = std::stoi(seen.back().substr(1, 3));
        // At index 5 the name is m010: m031a is added and m040 deleted, both still ahead, so the
        // first must turn up and the second must not. Nothing is added behind yet, as 10 - 11
        // would be negative. At index 15 the name is m028, and m017b goes in behind it.
        if (index % 10 == 5) {
            // Ahead of the last name given, and behind it.
            mustSee.insert(Numbered("m%03da", at + 21));
            // A failed ASSERT in here leaves this step alone; the enumeration continues.
            ASSERT_TRUE(writer.Change("+" + Numbered("m%03da", at + 21)));
            if (at >= 11) {
                mustNotSee.insert(Numbered("m%03db", at - 11));
                ASSERT_TRUE(writer.Change("+" + Numbered("m%03db", at - 11)));
            }
            if (at + 30 < 200) {
                mustNotSee.insert(Numbered("m%03d", at + 30));
                ASSERT_TRUE(writer.Change("-" + Numbered("m%03d", at + 30)));
            }
            // The same index again is the same name while it is there.
            char name[64];
            DWORD length = sizeof name;
            // The changes above make the handle read the key again, and an addition behind moves
            // every later position by one. Going by position would give the neighbouring name;
            // going by the last name gives the same one.
            ASSERT_EQ(RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr),
                      ERROR_SUCCESS);
            EXPECT_EQ(std::string(name, length), seen.back());
        } else if (index % 10 == 7) {
            // This process's own change, through another handle.
            const std::string added = Numbered("m%03dc", at + 13);
            mustSee.insert(added);
            ASSERT_EQ(RegSetValueExA(other, added.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>("y"), 2),
                      ERROR_SUCCESS);
        }
    });
    EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(StrictlyInOrder(seen));
    const std::set<std::string> names(seen.begin(), seen.end());
    for (const std::string& name : mustSee) EXPECT_EQ(names.count(name), 1u) << name;
    for (const std::string& name : mustNotSee) EXPECT_EQ(names.count(name), 0u) << name;
    for (const auto& [name, text] : initial) {
        if (mustNotSee.count(name) == 0) {
            EXPECT_EQ(names.count(name), 1u) << name;
        }
    }
    // Index 0 starts over, on the key as it is now.
    std::vector<std::string> again;
    EXPECT_EQ(EnumerateNames(key, &again), ERROR_NO_MORE_ITEMS);
    // Rebuilds what the key should now hold: every initial and added name, less those deleted.
    std::set<std::string> now(mustSee);
    for (const auto& [name, text] : initial) now.insert(name);
    // What was not to be seen was deleted ahead (a plain name) or added behind.
    for (const std::string& name : mustNotSee) {
        // Four characters, as in m040, mark an initial name that was deleted; five, as in m017b,
        // one that was added behind and so appears in this second run.
        if (name.size() == 4) {
            now.erase(name);
        } else {
            now.insert(name);
        }
    }
    EXPECT_EQ(std::set<std::string>(again.begin(), again.end()), now);
    // The set above hides repeats, so the plain count is compared as well.
    EXPECT_EQ(again.size(), now.size());
    EXPECT_TRUE(StrictlyInOrder(again));
    RegCloseKey(other);
    RegCloseKey(key);
}

// Another process keeps adding and deleting values as fast as it can while this one
// enumerates the key again and again: never an error, never a name twice, every value
// that stays is seen, and every enumeration ends.
TEST_F(WinregTest, EnumerationWhileAnotherProcessKeepsChangingTheKey) {
    const KeyPath busy = {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Busy"};
    std::vector<std::pair<std::string, std::string>> stable;
    for (int i = 0; i < 300; ++i) stable.emplace_back(Numbered("x%04d-s", i), "x");
    testing::Fill(world_.storePath(), busy, stable);
    const std::string storePath = world_.storePath();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The fixed seed gives the same sequence of names and choices in every run; how they fall
        // against the parent's reads still varies.
        std::mt19937 random(7);
        const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        int failures = 0;
        while (std::chrono::steady_clock::now() < stop) {
            // x0005-r sorts directly before x0005-s, so the changes land all through the list,
            // between names that must be seen.
            const std::string name = Numbered("x%04d-r", static_cast<int>(random() % 300));
            if (!KeyWriter::Apply(storePath, busy, (random() % 2 != 0 ? "+" : "-") + name))
                ++failures;
        }
        // An exit status keeps only 8 bits, so 256 failures would read as 0; the cap prevents
        // that.
        _exit(failures > 100 ? 100 : failures);
    }
    HKEY key = Open("SOFTWARE\\Busy");
    int passes = 0;
    int status = 0;
    std::set<std::vector<std::string>> listings;
    pid_t ended = 0;
    // WNOHANG returns 0 while the child runs, so passes go on until it ends. If fewer than three
    // are done by then, one more follows and the break below leaves the loop, because a child
    // already waited for cannot be waited for again.
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 || passes < 3) {
        std::vector<std::string> seen;
        // Slowly, so that changes fall into each enumeration.
        const LONG end = EnumerateNames(key, &seen, [](DWORD index) {
            // With at least 300 names this sleeps 38 times or more, which stretches a pass to over
            // 11 milliseconds.
            if (index % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        });
        ASSERT_EQ(end, ERROR_NO_MORE_ITEMS) << "pass " << passes;
        ASSERT_TRUE(StrictlyInOrder(seen)) << "pass " << passes;
        const std::set<std::string> names(seen.begin(), seen.end());
        for (const auto& [name, text] : stable) ASSERT_EQ(names.count(name), 1u) << name;
        // Keeps whole listings, so two passes that saw different names count as two. More than one
        // is the evidence that changes really did fall between or into the passes.
        listings.insert(seen);
        ++passes;
        if (ended == child) break;
    }
    if (ended == 0) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_GT(listings.size(), 1u) << "the other process changed nothing the passes saw";
    // The exit status has a meaning only if the child ended by exiting, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writes failed in the other process";
    RegCloseKey(key);
}

}  // namespace
}  // namespace winreg
