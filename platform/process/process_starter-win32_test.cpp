// The starter on Windows: the command line reaches the child unchanged, the child
// splits it by the Windows rules, and the system finds the program at the front.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/process_starter.h"
#include "testing/test_support.h"

namespace process {
namespace {

namespace fs = std::filesystem;

fs::path ThisProgramsFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(std::string(path, length)).parent_path();
}

class Win32ProcessStarterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder with a blank, as browsers are often installed.
        fs::create_directories(root_ / "my browser");
        program_ = root_ / "my browser" / "browser.exe";
        fs::copy_file(ThisProgramsFolder() / "argv_recorder.exe", program_);
        env_.Set("ARGV_RECORD", (root_ / "argv.out").string());
    }

    // Starts the line, waits for the child and gives back what it recorded: its command
    // line, then its arguments.
    std::vector<std::string> Run(const std::string& line) {
        Win32ProcessStarter starter;
        EXPECT_TRUE(starter.Start(line)) << "error " << starter.LastError();
        EXPECT_EQ(starter.LastError(), 0u);
        const HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, starter.LastProcessId());
        EXPECT_NE(child, nullptr);
        if (child != nullptr) {
            EXPECT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
            CloseHandle(child);
        }
        std::ifstream in(root_ / "argv.out", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string text; std::getline(in, text);) lines.push_back(text);
        return lines;
    }

    test_support::TempDir temp_;
    const fs::path root_{temp_.path()};
    fs::path program_;
    test_support::ScopedEnv env_;
};

TEST_F(Win32ProcessStarterTest, TheChildGetsTheLineAndSplitsItItself) {
    struct Case {
        std::string address;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"http://localhost:8080/", {"http://localhost:8080/"}},
        {"http://host/a b", {"http://host/a", "b"}},
        {"\"http://host/a b\"", {"http://host/a b"}},
        {"http://host/?q=\\\"x\\\"", {"http://host/?q=\"x\""}},
        {"http://host/&calc.exe|more", {"http://host/&calc.exe|more"}},
    };
    for (const Case& c : cases) {
        const std::string line = "\"" + program_.string() + "\" " + c.address;
        const std::vector<std::string> recorded = Run(line);
        ASSERT_FALSE(recorded.empty()) << line;
        EXPECT_EQ(recorded[0], line);
        EXPECT_EQ(std::vector<std::string>(recorded.begin() + 1, recorded.end()), c.args) << line;
        fs::remove(root_ / "argv.out");
    }
}

TEST_F(Win32ProcessStarterTest, AnUnquotedPathWithBlanksIsFoundByTheSystem) {
    const std::string line = program_.string() + " http://host/";
    const std::vector<std::string> recorded = Run(line);
    ASSERT_EQ(recorded.size(), 2u);
    // Windows hands the line on as it is; Wine puts the program found in quotes. Either
    // way the child reads the same arguments.
    EXPECT_TRUE(recorded[0] == line || recorded[0] == "\"" + program_.string() + "\" http://host/")
        << recorded[0];
    EXPECT_EQ(recorded[1], "http://host/");
}

TEST_F(Win32ProcessStarterTest, AMissingProgramIsReportedNotStarted) {
    Win32ProcessStarter starter;
    EXPECT_FALSE(starter.Start("\"" + (root_ / "no such browser.exe").string() + "\" http://x/"));
    EXPECT_EQ(starter.LastError(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(starter.LastProcessId(), 0u);
    EXPECT_FALSE(starter.Start(""));
    EXPECT_NE(starter.LastError(), 0u);
}

}  // namespace
}  // namespace process
