// The Windows file probe and allocator against the real file system and memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "repair_run.h"
#include "testing/test_support.h"

namespace linkmend {
namespace {

class Win32ProbeTest : public ::testing::Test {
protected:
    std::string Touch(const std::string& name) {
        const auto path = dir_ / name;
        std::ofstream(path) << "x";
        return path.string();
    }
    test_support::TempDir temp_;
    const std::filesystem::path dir_{temp_.path()};
    Win32FileProbe probe_;
};

TEST_F(Win32ProbeTest, TellsMissingFromUnreadable) {
    const std::string plain = Touch("plain.cfg");
    const std::string readOnly = Touch("read-only.cfg");
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const struct {
        std::string path;
        Openability expected;
    } cases[] = {
        {plain, Openability::kOpenable},
        {readOnly, Openability::kOpenable},  // reading is all the probe asks for
        {(dir_ / "missing.cfg").string(), Openability::kMissing},
        {(dir_ / "no-dir" / "x.cfg").string(), Openability::kMissing},
        {dir_.string(), Openability::kUnreadable},                            // a folder
        {(dir_ / std::string(300, 'n')).string(), Openability::kUnreadable},  // name too long
        {(dir_ / "bad<name>.cfg").string(), Openability::kUnreadable},        // not a file name
    };
    for (const auto& c : cases) EXPECT_EQ(probe_.Probe(c.path), c.expected) << c.path;
}

TEST_F(Win32ProbeTest, AFileLockedByAnotherProgramIsUnreadable) {
    const std::string locked = Touch("locked.cfg");
    // Opened without sharing, as a program that holds it exclusively does.
    const HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(probe_.Probe(locked), Openability::kUnreadable);
    CloseHandle(holder);
    EXPECT_EQ(probe_.Probe(locked), Openability::kOpenable);
}

TEST(Win32HeapAllocator, SmallAndLargeBuffersComeZeroFilledAndGoBack) {
    HeapAllocator allocator;
    for (const std::size_t bytes : {std::size_t{1824}, std::size_t{64} << 20}) {
        auto* buffer = static_cast<unsigned char*>(allocator.Allocate(bytes));
        ASSERT_NE(buffer, nullptr) << bytes;
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[bytes / 2], 0);
        EXPECT_EQ(buffer[bytes - 1], 0);
        std::memset(buffer, 0xA5, bytes);
        allocator.Release(buffer, bytes);
    }
}

}  // namespace
}  // namespace linkmend
