/*
 * Tests both outcomes of starting the window program, with scratch files standing in for it, and
 * the lookup of the running program's own path. The successful start needs a forked child, since
 * exec would otherwise replace the test itself.
 */
#include "window_start.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "testing/test_support.h"

namespace codelook {
namespace {

TEST(WindowStartTest, AProgramThatCannotStartIsReportedWithTheShellsStatus) {
    test_support::TempDir dir;
    test_support::WriteFile(dir / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
    test_support::WriteFile(dir / "folder/placeholder", "");
    struct Case {
        std::string program;
        int status;
    };
    // The last two exist but cannot be executed, one for its 0644 mode and one for being a
    // directory, so both expect 126 rather than 127.
    const Case cases[] = {
        {dir / "missing", kWindowProgramMissingStatus},
        {dir / "not-executable", kWindowProgramNotRunnableStatus},
        {dir / "folder", kWindowProgramNotRunnableStatus},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        char name[] = "codelook";
        char* const argv[] = {name, nullptr};
        EXPECT_EQ(ExecWindowProgram(c.program, argv, err), c.status) << c.program;
        // rfind with position 0 can match only at the start, so this is a prefix test; the
        // system's error text after it is left open.
        EXPECT_EQ(
            err.str().rfind("codelook: cannot start the window program " + c.program + ": ", 0), 0u)
            << err.str();
    }
}

// The started program takes over the process: same process id, its own exit status,
// the arguments as given.
TEST(WindowStartTest, TheWindowProgramRunsInTheSameProcess) {
    test_support::TempDir dir;
    const std::string report = dir / "report";
    test_support::WriteFile(dir / "window", "#!/bin/sh\necho \"$$ $*\" > \"$1\"\nexit 7\n", 0755);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::string first = report;
        char name[] = "codelook";
        char second[] = "two";
        char* const argv[] = {name, first.data(), second, nullptr};
        std::ostringstream err;
        // Runs on only if the exec failed. Adding 100 turns 126 or 127 into 226 or 227, which
        // cannot be mistaken for the script's 7, and _exit skips the exit handlers copied from the
        // test process.
        _exit(ExecWindowProgram(dir / "window", argv, err) + 100);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The script wrote $$, its own process id, which equals the forked child's only if exec kept
    // the process. $* joins the arguments after the program name.
    EXPECT_EQ(test_support::ReadFile(report), std::to_string(child) + " " + report + " two\n");
}

TEST(WindowStartTest, RunningProgramPathNamesThisTest) {
    std::filesystem::path self;
    std::string err;
    ASSERT_TRUE(RunningProgramPath(&self, &err)) << err;
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "codelook_core_test");
}

}  // namespace
}  // namespace codelook
