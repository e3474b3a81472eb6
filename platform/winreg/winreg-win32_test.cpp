// The registry functions on Windows: the real registry (under test, the private Wine
// prefix's) behind the same declarations, with the same handle checks as the Linux
// store's form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winreg/winreg.h"

namespace {

// Removes the test's key with everything below it; defined at the end of the file, the
// one place that includes <windows.h>, whose macros would rename the names used here.
void DeleteTestTree(const char* subKey);

}  // namespace

namespace winreg {
namespace {

// The keys the tests create are this one, below HKEY_CURRENT_USER. It is deleted with its whole
// subtree around each test, so nothing lasting may live there.
constexpr char kTestKey[] = "Software\\Mirrowen winreg test";

class Win32RegistryTest : public ::testing::Test {
protected:
    // Clears what an interrupted earlier run may have left, since its TearDown never ran.
    void SetUp() override { DeleteTestTree(kTestKey); }
    void TearDown() override {
        // The count covers the whole process, so a handle that one test leaks also fails the tests
        // that run after it.
        EXPECT_EQ(OpenHandleCount(), 0u);
        DeleteTestTree(kTestKey);
    }
    // Opens the key, making it if needed, and hands the open handle to the caller, who must close
    // it. The check is an EXPECT because ASSERT works only in functions returning void; on failure
    // the result stays null.
    static HKEY Create(const std::string& subKey) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(
            RegCreateKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
        return key;
    }
};

TEST_F(Win32RegistryTest, ValuesKeepTheirTypeAndExactBytes) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
    };
    // The lengths are explicit so that zero bytes count: "C:\Program Files\b.exe" has 22
    // characters, and 23 takes in the terminator. Without a length, the Binary case would end at
    // its first byte. The empty name stands for the key's unnamed value, and the last case has no
    // data at all.
    const Case cases[] = {
        {"Text", REG_SZ, std::string("C:\\Program Files\\b.exe", 23)},
        {"", REG_SZ, std::string("unnamed", 8)},
        {"Binary", REG_BINARY, std::string("\x00\x01\xff\x80", 4)},
        {"Number", REG_DWORD, std::string("\x2a\x00\x00\x00", 4)},
        {"Empty", REG_SZ, ""},
    };
    HKEY key = Create(kTestKey);
    ASSERT_NE(key, nullptr);
    for (const Case& c : cases) {
        ASSERT_EQ(
            RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                           static_cast<DWORD>(c.bytes.size())),
            ERROR_SUCCESS)
            << c.name;
    }
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Reading goes through a fresh handle opened with KEY_READ, which shows that the values belong
    // to the key and that this access is enough to query and list them.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const Case& c : cases) {
        DWORD type = 0;
        DWORD size = 0;
        // With no data buffer the call succeeds and reports only the type and the size needed.
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.bytes.size()) << c.name;
        // Four bytes of spare room show that the call sets the size itself: for Number, room goes
        // in as 8 and must come back as 4.
        std::string read(size + 4, '?');
        DWORD room = static_cast<DWORD>(read.size());
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type,
                                   reinterpret_cast<BYTE*>(read.data()), &room),
                  ERROR_SUCCESS);
        EXPECT_EQ(read.substr(0, room), c.bytes) << c.name;
        // A buffer of one byte is too small only for values longer than that, so Empty is left
        // out. For Text, small goes in as 1 and must come back as 23 along with the error.
        if (size > 1) {
            DWORD small = 1;
            EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, &type,
                                       reinterpret_cast<BYTE*>(read.data()), &small),
                      ERROR_MORE_DATA)
                << c.name;
            EXPECT_EQ(small, size) << c.name;
        }
    }
    // Every value is listed once, then the list ends.
    DWORD index = 0;
    LONG result;
    std::vector<std::string> names;
    for (;;) {
        char name[64];
        // Set anew for each call, because it is used both ways: in, the room including the
        // terminator; out, the name's length without it.
        DWORD length = sizeof name;
        result = RegEnumValueA(key, index++, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(names.size(), std::size(cases));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Win32RegistryTest, RootsAreTheSystemsOwn) {
    // Every root answers as the system's: a key that every Windows system has opens.
    const std::pair<HKEY, const char*> known[] = {
        {HKEY_LOCAL_MACHINE, "Software\\Microsoft"},
        {HKEY_CURRENT_USER, "Software"},
        {HKEY_CLASSES_ROOT, "http"},
        {HKEY_USERS, ".DEFAULT"},
    };
    for (const auto& [root, subKey] : known) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(root, subKey, 0, KEY_READ, &key), ERROR_SUCCESS) << subKey;
        // If the open failed, key is still null and this check fails as well; the loop goes on, so
        // each root gets its own report.
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS) << subKey;
    }
    // Closing a root is allowed and changes nothing.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Win32RegistryTest, MissingKeysAndValues) {
    HKEY key = nullptr;
    // SetUp has deleted the test key, so the parent of this path is missing too.
    EXPECT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Mirrowen winreg test\\none", 0, KEY_READ, &key),
        ERROR_FILE_NOT_FOUND);
    key = Create(kTestKey);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "none", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    DWORD disposition = 0;
    HKEY again = nullptr;
    // Creating a key that exists opens it and says so in the disposition. The second handle is
    // separate and needs its own close.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Win32RegistryTest, UnknownAndClosedHandlesAreRefusedUnused) {
    HKEY key = Create(kTestKey);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(OpenHandleCount(), 1u);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(OpenHandleCount(), 0u);
    // A handle that was closed, one that was never given out, and null. No key is opened between
    // the close and the checks, because the system could reuse the closed number for it, and the
    // handle would then be accepted.
    const HKEY invalid[] = {key, reinterpret_cast<HKEY>(ULONG_PTR{0x1234}), nullptr};
    for (HKEY handle : invalid) {
        HKEY sub = nullptr;
        DWORD size = 0;
        const BYTE data[1] = {0};
        char name[8];
        DWORD length = sizeof name;
        // The arguments are otherwise well formed, so the handle alone accounts for the error.
        EXPECT_EQ(RegOpenKeyExA(handle, "x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(handle, "x", nullptr, nullptr, nullptr, &size),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueA(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExA(handle, "x", 0, REG_BINARY, data, 1), ERROR_INVALID_HANDLE);
        // For the first entry this is a second close of the same key, which must be refused and
        // not passed on to the system.
        EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
    }
}

}  // namespace
}  // namespace winreg

#include <windows.h>

namespace {

// The result is ignored because the key is usually absent when SetUp calls this. Here
// HKEY_CURRENT_USER is the system's macro, so the deletion bypasses the functions under test and
// their handle table.
void DeleteTestTree(const char* subKey) {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, subKey);
}

}  // namespace
