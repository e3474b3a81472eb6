/*
 * Checks cfgtool's command line, listings, messages and exit statuses against real configuration
 * files in temporary folders. Tool calls RunCfgtool inside the test process and captures both
 * streams, which suits tests of wording and of in-process settings. RunProgram starts the built
 * program instead, for tests that need a true exit status or a second process competing for the
 * file's lock. Tests usually create a file, run a command on it and then dump it, so the listing
 * serves as evidence of what was stored.
 */
#include "cfgtool.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "cfgsvc/config_fixtures.h"
#include "cfgsvc/edit_files.h"
#include "cfgsvc/reason_pages.h"
#include "cfgsvc/service.h"
#include "link_pattern.h"
#include "testing/test_support.h"

namespace cfgtool {

using namespace cfgsvc;

namespace {

using test_support::TempDir;

struct Run {
    int status;
    std::string out, err;
};

// Runs the command without a new process, so the status is RunCfgtool's return value and the
// process entry point is not exercised.
Run Tool(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = RunCfgtool(args, out, err);
    return {status, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The values take in both ends of the range, 0 and 255, and EIGHTCHR has the longest name allowed,
// eight characters. The digest is matched only by its form, 16 lower-case hex digits.
TEST(CfgsvcTool, CreateThenDumpShowsEveryLinkInOrder) {
    TempDir dir;
    const auto file = dir / "c.cfg";
    auto r = Tool({"create", file, "A=5", "B=0", "EIGHTCHR=255"});
    ASSERT_EQ(r.status, kCfgtoolOk) << r.err;
    EXPECT_EQ(r.out, "");
    r = Tool({"dump", file});
    ASSERT_EQ(r.status, kCfgtoolOk) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    const std::string digest = "\t[0-9a-f]{16}";
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("A\t5" + digest));
    EXPECT_THAT(lines[1], ::testing::MatchesRegex("B\t0" + digest));
    EXPECT_THAT(lines[2], ::testing::MatchesRegex("EIGHTCHR\t255" + digest));
}

TEST(CfgsvcTool, SetChangesOnlyThatValueAndDigestIgnoresIt) {
    TempDir dir;
    const auto file = dir / "s.cfg";
    ASSERT_EQ(Tool({"create", file, "A=5", "B=7"}).status, kCfgtoolOk);
    const auto before = Lines(Tool({"dump", file}).out);
    ASSERT_EQ(Tool({"set", file, "B", "0"}).status, kCfgtoolOk);
    const auto after = Lines(Tool({"dump", file}).out);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    // The old line is "B", a tab, "7", a tab and the digest. Dropping its first three characters
    // leaves the tab and digest, so the expected line differs from the old one in the value alone.
    EXPECT_EQ(after[1], "B\t0" + before[1].substr(3));
}

TEST(CfgsvcTool, DigestShowsAChangeAnywhereButMaxIfrmRcvd) {
    const auto record = MakeLinkRecord("LINKA", 9, 0, 0);
    const std::uint8_t* def = record.data() + link_record::kDefinition;
    const auto base = DefinitionDigest(def);
    // Offsets count from the start of the definition, and the added 2 skips the record bytes
    // before it. 182 and 184 are the direct neighbours of byte 183, the value that the digest
    // leaves out, so leaving out one byte too many on either side would show here.
    for (std::size_t offset : {0u, 7u, 8u, 182u, 184u, 1820u}) {
        auto changed = record;
        // Flipping one bit always gives a different byte, whatever the record held there.
        changed[2 + offset] ^= 1;
        EXPECT_NE(DefinitionDigest(changed.data() + link_record::kDefinition), base) << offset;
    }
    auto value = record;
    // The value was made as 9, so writing 0 is a real change that the digest must not notice.
    value[2 + 183] = 0;
    EXPECT_EQ(DefinitionDigest(value.data() + link_record::kDefinition), base);
    // Small digests keep their leading zeros, so the column is always 16 digits wide.
    EXPECT_EQ(DigestHex(0x1234), "0000000000001234");
}

// Files a and b share a seed and must list alike; c differs only in its seed and must not.
TEST(CfgsvcTool, GeneratedLinksAreDeterministicPerSeedAndVaried) {
    TempDir dir;
    ASSERT_EQ(Tool({"create", dir / "a", "--links", "300", "--seed", "9"}).status, 0);
    ASSERT_EQ(Tool({"create", dir / "b", "--links", "300", "--seed", "9"}).status, 0);
    ASSERT_EQ(Tool({"create", dir / "c", "--links", "300", "--seed", "10"}).status, 0);
    const auto a = Tool({"dump", dir / "a"}).out;
    EXPECT_EQ(a, Tool({"dump", dir / "b"}).out);
    EXPECT_NE(a, Tool({"dump", dir / "c"}).out);
    const auto lines = Lines(a);
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines[0].substr(0, 9), "LINK0000\t");
    // Generated names carry the index in four upper-case hex digits: the last of 300 links has
    // index 299, which is 012B.
    EXPECT_EQ(lines[299].substr(0, 9), "LINK012B\t");
    std::size_t zeros = 0, high = 0;
    for (const auto& line : lines) {
        // The name and its tab take nine characters, so the value starts at position 9, and stoi
        // stops at the tab before the digest.
        const int value = std::stoi(line.substr(9));
        zeros += value == 0;
        high += value > 127;
    }
    // Over 50 of the 300 values must be zero and over 50 above 127, so that generated files
    // exercise both the zero case and values with the high bit set.
    EXPECT_GT(zeros, 50u);
    EXPECT_GT(high, 50u);
    // A count of 0 is valid and makes a configuration without links, whose listing is empty.
    EXPECT_EQ(Tool({"create", dir / "none", "--links", "0"}).status, 0);
    EXPECT_EQ(Tool({"dump", dir / "none"}).out, "");
}

TEST(CfgsvcTool, BadArgumentsAreUsageErrors) {
    TempDir dir;
    const auto file = dir / "x.cfg";
    // Each row breaks one rule of the command line. Several sit just past a limit: 256 for a
    // value, 65536 for a count, nine characters for a name. "A=-1" fails because a number must
    // start with a digit, and "=5" because the name is empty.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", file},
        {"create"},
        {"create", file, "A"},
        {"create", file, "A=256"},
        {"create", file, "A=-1"},
        {"create", file, "A=5x"},
        {"create", file, "=5"},
        {"create", file, "NINECHARS=1"},
        {"create", file, "SP ACE=1"},
        {"create", file, "A=1", "A=2"},
        {"create", file, "--links"},
        {"create", file, "--links", "65536"},
        {"create", file, "--links", "5", "--seed"},
        {"create", file, "--links", "5", "extra"},
        {"dump"},
        {"dump", file, file},
        {"set", file, "A"},
        {"set", file, "A", "300"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        const auto r = Tool(args);
        EXPECT_EQ(r.status, kCfgtoolUsage) << joined;
        EXPECT_NE(r.err.find("Usage: cfgtool"), std::string::npos) << joined;
        // No row may create the file: the arguments are checked in full before anything is
        // written.
        EXPECT_FALSE(std::filesystem::exists(file)) << joined;
    }
}

// "--" ends the options, so a file or link whose name starts with a dash can be given; an
// option word where an option may stand is a usage error, never a file name.
TEST(CfgsvcTool, TwoDashesEndTheOptionsAndUnknownOptionsAreRefused) {
    TempDir dir;
    // Working inside the folder lets the rows give bare names such as -a.cfg. A full path would
    // start with a slash and never look like an option.
    test_support::ScopedChdir here(dir.path());
    // The rows run in order and build on each other: the first creates -a.cfg, which later rows
    // dump and set. In the row that starts with "--" and then create, options have already ended,
    // so --force becomes the file name and e.cfg is refused as a NAME=VALUE pair.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;      // the whole of standard output
        const char* message;  // part of standard error ("" when it must stay empty)
    } cases[] = {
        {{"create", "--", "-a.cfg", "-x=5", "B=0"}, kCfgtoolOk, "", ""},
        {{"dump", "--", "-a.cfg"}, kCfgtoolOk, nullptr, ""},
        {{"set", "--", "-a.cfg", "-x", "7"}, kCfgtoolOk, "", ""},
        {{"--", "dump", "-a.cfg"}, kCfgtoolOk, nullptr, ""},
        {{"create", "--force", "b.cfg", "--", "-y=1"}, kCfgtoolOk, "", ""},
        {{"set", "b.cfg", "-y", "2"}, kCfgtoolOk, "", ""},
        {{"create", "--links", "2", "--seed", "3", "--", "-c.cfg"}, kCfgtoolOk, "", ""},
        {{"dump", "-a.cfg"}, kCfgtoolUsage, "", "unknown option '-a.cfg'"},
        {{"create", "-d.cfg", "A=1"}, kCfgtoolUsage, "", "unknown option '-d.cfg'"},
        {{"create", "e.cfg", "--frobnicate"}, kCfgtoolUsage, "", "unknown option '--frobnicate'"},
        {{"create", "e.cfg", "-x=5"}, kCfgtoolUsage, "", "unknown option '-x=5'"},
        {{"--bogus", "dump", "b.cfg"}, kCfgtoolUsage, "", "unknown option '--bogus'"},
        {{"dump", "--force", "b.cfg"}, kCfgtoolUsage, "", "unknown option '--force'"},
        {{"--", "--help"}, kCfgtoolUsage, "", "unknown command '--help'"},
        {{"--", "create", "--force", "e.cfg"},
         kCfgtoolUsage,
         "",
         "expected NAME=VALUE, got 'e.cfg'"},
        {{"create", "e.cfg", "--seed", "3"}, kCfgtoolUsage, "", "--seed goes with --links"},
        {{"--"}, kCfgtoolUsage, "", "no command given"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const auto r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << joined << r.err;
        // A null `out` marks a dump whose listing holds digests; its output is not compared here.
        if (c.out != nullptr) {
            EXPECT_EQ(r.out, c.out) << joined;
        }
        if (*c.message == '\0') {
            EXPECT_EQ(r.err, "") << joined;
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << r.err;
        }
    }
    // What the runs made: the dashed names are the files and links themselves.
    EXPECT_EQ(Lines(Tool({"dump", "--", "-a.cfg"}).out).size(), 2u);
    // rfind with position 0 tests for a prefix. Link -x was created with 5 and set to 7, so the 7
    // shows that the set reached the dashed file and link.
    EXPECT_EQ(Tool({"dump", "--", "-a.cfg"}).out.rfind("-x\t7\t", 0), 0u);
    EXPECT_EQ(Tool({"dump", "b.cfg"}).out.rfind("-y\t2\t", 0), 0u);
    EXPECT_EQ(Lines(Tool({"dump", "--", "-c.cfg"}).out).size(), 2u);
    // Refused commands must leave no file behind, and "--" itself must never have been used as a
    // file name.
    EXPECT_FALSE(std::filesystem::exists(dir / "-d.cfg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "e.cfg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "--"));
}

TEST(CfgsvcTool, HelpAndVersionGoToStandardOutput) {
    const struct {
        std::vector<std::string> args;
        const char* starts;
    } cases[] = {
        {{"--help"}, "Usage: cfgtool create"},
        {{"-h"}, "Usage: cfgtool create"},
        {{"--version"}, "3.0.1.0\n"},
    };
    for (const auto& c : cases) {
        const auto r = Tool(c.args);
        EXPECT_EQ(r.status, kCfgtoolOk) << c.args[0];
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // --version counts only when it stands alone; with another word it is treated as an unknown
    // option.
    EXPECT_EQ(Tool({"--version", "extra"}).status, kCfgtoolUsage);
}

// These command lines are well formed, so each must end with the status for a failed operation and
// not the usage status, and its message must name the file or the cause.
TEST(CfgsvcTool, FileProblemsAreClearFailures) {
    TempDir dir;
    const auto file = dir / "f.cfg";
    test_support::WriteFile(dir / "text", "just text\n");
    ASSERT_EQ(Tool({"create", file, "A=1"}).status, kCfgtoolOk);
    struct Case {
        std::vector<std::string> args;
        std::string mention;
    };
    std::vector<Case> cases = {
        {{"dump", dir / "missing"}, "missing"},
        {{"dump", dir / "text"}, "not a configuration file"},
        {{"set", dir / "text", "A", "1"}, "not a configuration file"},
        {{"set", file, "NOSUCH", "1"}, "no link named 'NOSUCH'"},
        {{"create", file, "B=1"}, "already exists; add --force to replace it"},
        {{"create", dir / "no/such/dir.cfg"}, "no/such/dir.cfg"},
    };
    // Opening a FIFO for reading normally blocks until a writer appears, so this row also shows
    // that dump returns instead of hanging.
    const auto fifo = dir / "fifo.cfg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({{"dump", fifo}, "fifo.cfg: cannot open it: it is not a plain file"});
    // Giving a file to another user takes root's rights, so these two rows are added only when the
    // test runs as root. OpenFor keeps the store's own wording here because it contains "remove
    // it".
    if (::geteuid() == 0) {
        // Another user's journal beside a configuration: named, with what to do.
        const auto other = dir / "other.cfg";
        ASSERT_EQ(Tool({"create", other, "A=1"}).status, kCfgtoolOk);
        test_support::WriteFile(other + "-journal", std::string(600, 'x'));
        ASSERT_EQ(::chown((other + "-journal").c_str(), 65534, 65534), 0);
        cases.push_back({{"dump", other}, "other.cfg-journal belongs to user"});
        cases.push_back({{"set", other, "A", "0"}, "remove it if you trust"});
    }
    for (const auto& c : cases) {
        const auto r = Tool(c.args);
        EXPECT_EQ(r.status, kCfgtoolFailed) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    }
    // The refused create left the file as it was.
    EXPECT_THAT(Tool({"dump", file}).out, ::testing::MatchesRegex("A\t1\t[0-9a-f]{16}\n"));
    // With --force the new content replaces the old instead of being merged: the pattern must
    // match the whole listing, so link A has to be gone.
    EXPECT_EQ(Tool({"create", "--force", file, "B=1"}).status, kCfgtoolOk);
    EXPECT_THAT(Tool({"dump", file}).out, ::testing::MatchesRegex("B\t1\t[0-9a-f]{16}\n"));
}

TEST(CfgsvcTool, MessagesSayWhatHappenedAndKeepOnlyTheirOwnCodes) {
    TempDir dir;
    const auto file = dir / "f.cfg";
    ASSERT_EQ(Tool({"create", file, "A=1"}).status, kCfgtoolOk);
    ASSERT_EQ(mkdir((dir / "folder.cfg").c_str(), 0700), 0);
    // A configuration whose links table lost its index: damaged, as the service sees it.
    const auto damaged = dir / "damaged.cfg";
    ASSERT_EQ(Tool({"create", damaged, "A=1", "B=2"}).status, kCfgtoolOk);
    {
        // The index is dropped through SQLite directly, which leaves a readable database with the
        // rows intact but without an index that the service requires.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(damaged.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP INDEX links_by_name", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    struct Case {
        std::vector<std::string> args;
        std::string says;
        std::string mustNotSay;
    };
    // `says` must appear and `mustNotSay` must not. The existing-file row ends its text with a
    // newline, so no reason code can follow; the damaged file is dumped twice to check two parts
    // of one message.
    const std::vector<Case> cases = {
        {{"dump", dir / "nosuch.cfg"},
         (dir / "nosuch.cfg") + ": cannot open it: No such file or directory (reason c102)",
         "unable to open database file"},
        {{"dump", dir / "folder.cfg"}, "it is a folder, not a file (reason c102)", "database"},
        {{"create", file, "B=1"}, "already exists; add --force to replace it\n", "reason"},
        {{"dump", damaged}, "damaged or of an older version (", "\n\n"},
        {{"dump", damaged}, "restore it from a backup or make it anew", "c124"},
    };
    for (const Case& c : cases) {
        const auto r = Tool(c.args);
        EXPECT_EQ(r.status, kCfgtoolFailed) << c.args[1];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.mustNotSay), std::string::npos) << r.err;
        // SQLite's damage report can run over several lines; OpenFor keeps only its first, so the
        // whole message ends with its single newline.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
}

// On Linux, writes to /dev/full fail as on a full disk. Dump notices this itself after flushing,
// but RunCfgtool returns success after --help without checking the stream, so that case passes
// only if the process entry point checks it.
TEST(CfgsvcTool, AListingThatCannotBeWrittenIsAFailure) {
    TempDir dir;
    const auto file = dir / "f.cfg";
    ASSERT_EQ(Tool({"create", file, "A=1"}).status, kCfgtoolOk);
    for (const std::string& args : {"dump '" + file + "'", std::string("--help")}) {
        const std::string command =
            std::string("'") + CFGTOOL_PATH + "' " + args + " >/dev/full 2>'" + (dir / "err") + "'";
        // system returns a wait status, not the exit status, so it has to be taken apart before it
        // is compared.
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == kCfgtoolFailed) << args;
        EXPECT_NE(test_support::ReadFile(dir / "err").find("cannot write"), std::string::npos)
            << args;
    }
}

// cfgtool as the shell starts it, its output thrown away: its exit status, and when
// `errText` is given what it wrote to standard error.
int RunProgram(std::vector<std::string> args, std::string* errText = nullptr) {
    TempDir dir;
    const std::string errFile = errText != nullptr ? dir / "stderr" : std::string("/dev/null");
    // argv only points into `program` and `args`, which must stay alive and unchanged until the
    // spawn, and the list must end with a null pointer.
    std::vector<char*> argv;
    std::string program = CFGTOOL_PATH;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The folder is new for each call, so the file starts empty although it is opened without
    // truncation.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number when it fails. There is then no child to wait for, and
    // -1 cannot be mistaken for an exit status.
    if (rc != 0) return -1;
    int status = 0;
    // Waiting for the child to end comes before reading the file, so the error text is complete.
    waitpid(pid, &status, 0);
    if (errText != nullptr) *errText = test_support::ReadFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Uses plain numbers instead of the constants, so changing a constant's value, which scripts may
// rely on, fails here.
TEST(CfgsvcTool, ProgramExitStatus) {
    TempDir dir;
    const auto file = dir / "p.cfg";
    EXPECT_EQ(RunProgram({"create", file, "A=5", "B=0"}), 0);
    EXPECT_EQ(RunProgram({"dump", file}), 0);
    EXPECT_EQ(RunProgram({"dump", dir / "missing"}), 1);
    EXPECT_EQ(RunProgram({"bogus"}), 2);
}

// cfgtool as a second editor of a configuration the service holds open in this
// process: it waits its bounded time, then gives up with the in-use code; started
// while the lock is held, it gets in once the lock goes, and neither save is lost.
TEST(CfgsvcTool, ASecondEditorGetsInUseAndNothingIsLost) {
    test_support::TempDir dir;
    const auto path = dir / "two.cfg";
    cfgsvc::testing::MakeConfig(path, {{"A", 5}, {"B", 6}});

    std::uint32_t handle = 0;
    // From here until the close, this process holds the configuration open for editing.
    ASSERT_NO_FATAL_FAILURE(cfgsvc::testing::OpenThrough(HandleRequest, path, &handle));

    // Another process (cfgtool) tries to edit while we hold the configuration,
    // waits its bounded time and gives up with the in-use code.
    std::string err;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgram({"set", path, "B", "9"}, &err), 1);
    // Half of the default wait is the least that must pass, so a program that gave up at once
    // would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(kDefaultBusyTimeoutMs / 2));
    EXPECT_NE(err.find("reason c101"), std::string::npos) << err;

    std::vector<std::uint8_t> all(2 * kLinkRecordSize);
    auto query = BuildLinkQueryRequest(handle, all.data(), 2 * kLinkRecordSize);
    ASSERT_EQ(HandleRequest(query.bytes.data(), kLinkQueryRequestSize), RC_OK);
    // The first record in the buffer is link A. It is sent back with the value 0, which stays
    // uncommitted until the close below.
    auto update = BuildLinkUpdateRequest(handle, all.data(), 0);
    ASSERT_EQ(HandleRequest(update.bytes.data(), kLinkUpdateRequestSize), RC_OK);

    // An editor that starts while we hold the lock gets in once we let go
    // within its wait, and sees our saved change.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto close = BuildCloseRequest(handle);
        EXPECT_EQ(HandleRequest(close.bytes.data(), kCloseRequestSize), RC_OK);
    });
    // An EXPECT and not an ASSERT: returning early would destroy a thread that has not been
    // joined, which ends the whole test program.
    EXPECT_EQ(RunProgram({"set", path, "B", "9"}, &err), 0) << err;
    later.join();

    std::vector<LinkRecordBytes> after;
    ASSERT_EQ(cfgsvc::testing::ReadAll(path, after), RC_OK);
    // A went from 5 to 0 here and B from 6 to 9 in cfgtool. If cfgtool had written back contents
    // read before our commit, A would be 5 again.
    EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], 0) << "our save was lost";
    EXPECT_EQ(after[1][link_record::kMaxIfrmRcvd], 9) << "the other process's save was lost";
}

// The manual page lists every reason code with the service's advice for it.
TEST(CfgsvcTool, ManualPageHasTheAdviceOfEveryReasonCode) {
    cfgsvc::testing::ExpectPageHasTheAdvice(MAN_PAGE_CFGTOOL);
}

// A replacement waits for an editor of the file and is refused after the wait, with
// the service's reason (the store's side is edit_lock_test.cpp).
TEST(CfgsvcTool, ACreateForceDuringAnEditIsRefusedWithTheReason) {
    TempDir dir;
    const auto config = dir / "links.cfg";
    ASSERT_EQ(Tool({"create", config, "A=5", "B=7"}).status, kCfgtoolOk);
    // Shortens the wait for the lock so that the refusal comes soon. It must stay in scope while
    // Tool runs, and Tool runs in this process.
    const cfgsvc::ScopedBusyTimeout shortWait(200);
    std::unique_ptr<ConfigStore> store;
    std::string error;
    ASSERT_EQ(ConfigStore::Open(config, OpenMode::Edit, store, &error), RC_OK) << error;

    const auto r = Tool({"create", "--force", config, "X=3"});
    EXPECT_NE(r.status, kCfgtoolOk) << r.err;
    EXPECT_NE(r.err.find("(reason c101)"), std::string::npos) << r.err;

    ASSERT_EQ(store->Close(false, &error), RC_OK) << error;
    // Link A with its value 5 is still listed first, so the refused replacement did not put X=3 in
    // the file's place.
    EXPECT_THAT(Tool({"dump", config}).out, ::testing::StartsWith("A\t5\t"));
}

#ifndef _WIN32
// Takes the place of the sync call: a folder's descriptor fails with EIO, while any other goes to
// the real fsync. The new file's own data is therefore synced, and only the later step fails.
int FailForFolders(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

// The new file is in place when its folder cannot be synced, but a power loss may
// still take it away: create says so and fails, with or without --force.
TEST(CfgsvcTool, ACreateWhoseFolderCannotBeSyncedIsAFailure) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "new file");
        TempDir dir;
        const auto file = dir / "d.cfg";
        if (force) {
            // The old file holds 9, so finding 1 at the end proves that the replacement took
            // place.
            ASSERT_EQ(Tool({"create", file, "A=9"}).status, kCfgtoolOk);
        }
        const FileCalls& system = SystemFileCalls();
        // Only the sync call is replaced; copying and renaming stay the system's own, so the file
        // still reaches its final name.
        const FileCalls calls{system.copyRange, FailForFolders, system.renameAt};
        SetFileCalls(&calls);
        const auto r =
            force ? Tool({"create", "--force", file, "A=1"}) : Tool({"create", file, "A=1"});
        // Restores the normal calls before any check can leave the test. `calls` is a local
        // object, so a pointer to it must not stay installed past this round of the loop.
        SetFileCalls(nullptr);
        EXPECT_EQ(r.status, kCfgtoolFailed);
        EXPECT_NE(r.err.find("could not be synced"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(reason c109)"), std::string::npos) << r.err;
        // The dump must succeed although create failed: the failure status warns that the file may
        // not last, not that it is absent.
        const auto dump = Tool({"dump", file});
        ASSERT_EQ(dump.status, kCfgtoolOk) << dump.err;
        EXPECT_EQ(dump.out.rfind("A\t1\t", 0), 0u) << "the new file is in place: " << dump.out;
    }
}
#endif

}  // namespace
}  // namespace cfgtool
