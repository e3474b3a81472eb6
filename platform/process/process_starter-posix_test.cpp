/*
 * Starts a real shell script through PosixProcessStarter and reads back the arguments it received.
 * The fixture creates the script in a temporary folder, and the script writes its arguments, one
 * on each line, to a file that RecordedArgs reads. A test must therefore wait for the child before
 * it calls RecordedArgs, or the file may be missing or incomplete.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "process/process_starter.h"
#include "testing/test_support.h"

namespace process {
namespace {

namespace fs = std::filesystem;

class ProcessStarterTest : public testing::Test {
protected:
    void SetUp() override {
        // A folder with a blank, as browsers are often installed.
        fs::create_directories(root_ / "my browser");
        script_ = root_ / "my browser" / "fake";
        output_ = root_ / "argv.out";
        // The script uses shell builtins only, so it runs with any PATH.
        std::ofstream(script_) << "#!/bin/sh\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                               << output_.string() << "'\n";
        // The stream above was a temporary, so the script is already written and closed here.
        // Without the execute bit the lookup would not accept it.
        fs::permissions(script_, fs::perms::owner_all);
    }
    // An argument holding a line feed would come back as two entries, and a missing file gives an
    // empty vector.
    std::vector<std::string> RecordedArgs() {
        std::ifstream in(output_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    test_support::TempDir temp_;
    // Built from temp_, so it must be declared after it.
    const fs::path root_{temp_.path()};
    fs::path script_;
    fs::path output_;
};

TEST_F(ProcessStarterTest, AddressArrivesLiterallyWithoutAShell) {
    // A shell would run one of the touch commands in the address and create this file; its absence
    // at the end shows that none did.
    const fs::path marker = root_ / "pwned";
    // Only blanks and double quotes have an effect here: q="x y";rm loses its quotes, keeps its
    // inner blank and stays joined to the text before it, while the other signs arrive as plain
    // characters.
    const std::string address = "http://example.com/a b?q=\"x y\";rm -rf / $(touch " +
                                marker.string() + ") `touch " + marker.string() +
                                "` & echo done|cat >x";
    PosixProcessStarter starter;
    // The path holds a blank and goes onto the line unquoted, as the dialog holds it.
    ASSERT_TRUE(starter.Start(script_.string() + " " + address)) << starter.LastError();
    const pid_t pid = starter.LastPid();
    ASSERT_GT(pid, 0);
    // The browser runs in a session of its own.
    EXPECT_EQ(getsid(pid), pid);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::vector<std::string> expected = {"http://example.com/a",
                                               "b?q=x y;rm",
                                               "-rf",
                                               "/",
                                               "$(touch",
                                               marker.string() + ")",
                                               "`touch",
                                               marker.string() + "`",
                                               "&",
                                               "echo",
                                               "done|cat",
                                               ">x"};
    EXPECT_EQ(RecordedArgs(), expected);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessStarterTest, ProgramThatCannotStartIsReported) {
    const fs::path plain = root_ / "plain";
    std::ofstream(plain) << "not a program\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::string line;
    };
    // The rows fail at the lookup, so Start returns before it spawns anything and there is no
    // child to wait for.
    const Case cases[] = {
        {(root_ / "missing").string() + " http://x/"},
        {plain.string() + " http://x/"},
        {root_.string() + " http://x/"},  // a folder
        {" http://x/"},                   // empty path
        {""},
        {"pagelaunch-no-such-program-on-path http://x/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new starter for each row, so that no error is left over from the row before.
        PosixProcessStarter starter;
        EXPECT_FALSE(starter.Start(c.line));
        EXPECT_NE(starter.LastError(), 0);
        EXPECT_EQ(starter.LastPid(), -1);
    }
}

TEST_F(ProcessStarterTest, BareNameIsFoundAlongPath) {
    PosixProcessStarter starter;
    // Held outside the block so that the changed PATH covers only the Start call, which is when
    // the search path is read.
    bool started = false;
    {
        test_support::ScopedEnv env;
        env.Set("PATH", (root_ / "my browser").string());
        started = starter.Start("fake one \"two three\"");
    }
    ASSERT_TRUE(started);
    int status = 0;
    ASSERT_EQ(waitpid(starter.LastPid(), &status, 0), starter.LastPid());
    // The name "fake" is absent because "$@" leaves out the script's own name.
    EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{"one", "two three"}));
}

}  // namespace
}  // namespace process
