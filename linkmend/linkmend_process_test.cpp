// The linkmend program as a user runs it: its exit status as the shell sees
// it, its standard output, its standard error (silent unless a reason code needs
// explaining), --help and --version, its binding to the real configuration
// service, and whole repairs of files made by cfgtool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

class LinkmendProcess : public ::testing::Test {
protected:
    // Runs argv with stdout and stderr caught in files of the test's own
    // directory and HOME pointing there, so no real user setting is touched.
    // stdoutFd, when given, becomes the program's standard output instead of
    // the capture file.
    Result Run(const std::vector<std::string>& args, const fs::path& workDir = {},
               int stdoutFd = -1) {
        const fs::path outPath = dir_ / "stdout";
        const fs::path errPath = dir_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdoutFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        std::vector<std::string> env{"HOME=" + dir_.string(), "LC_ALL=C"};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0)
                env.push_back(entry);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        Result result;
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
            return result;
        }
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        result.out = test_support::ReadFile(outPath.string());
        result.err = test_support::ReadFile(errPath.string());
        return result;
    }

    std::string Path(const std::string& name) const { return temp_ / name; }

    test_support::TempDir temp_;
    const fs::path dir_{temp_.path()};
};

const std::string kLinkmend = LINKMEND_BIN;

// ---------------------------------------------------------------------------
// Before the service is involved.

TEST_F(LinkmendProcess, UsageMissingAndRejectedFilesEndWithTheirStatuses) {
    { std::ofstream(Path("text.cfg")) << "just some text, not a configuration\n"; }
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{kLinkmend}, "Usage: LINKMEND <configfilename>\n", 253},
        {{kLinkmend, "a", "b"}, "Usage: LINKMEND <configfilename>\n", 253},
        {{kLinkmend, Path("none.cfg")},
         "LINKMEND:  The file " + Path("none.cfg") + ", could not be found.\n",
         252},
        {{kLinkmend, dir_.string()},
         "LINKMEND:  The configuration file, " + dir_.string() + ", cannot be opened\n",
         251},
        {{kLinkmend, Path("text.cfg")},
         "LINKMEND:  The file specified is not a valid configuration file\n",
         250},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
        EXPECT_EQ(r.status, c.status) << c.args.back();
    }
}

TEST_F(LinkmendProcess, HelpAndVersionEndWithStatusZero) {
    const Result help = Run({kLinkmend, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: linkmend CONFIGFILE\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const Result version = Run({kLinkmend, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "3.0.1.0\n");
    EXPECT_EQ(version.err, "");
    // A file of that name is given as a path, and is what it always was.
    { std::ofstream(Path("--help")) << "not a configuration\n"; }
    const Result file = Run({kLinkmend, "./--help"}, dir_);
    EXPECT_EQ(file.out, "LINKMEND:  The file specified is not a valid configuration file\n");
    EXPECT_EQ(file.status, 250);
}

TEST_F(LinkmendProcess, AFileWithoutReadPermissionCannotBeOpened) {
    const std::string locked = Path("locked.cfg");
    { std::ofstream(locked) << "x"; }
    ::chmod(locked.c_str(), 0);
    std::vector<std::string> prefix;
    if (::access(locked.c_str(), R_OK) == 0) {
        // Root reads any file; run the program as an unprivileged user instead,
        // when this system lets us and that user can reach the program at all.
        ::chmod(dir_.c_str(), 0755);
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        std::vector<std::string> probe = prefix;
        probe.push_back(kLinkmend);
        if (::geteuid() != 0 || Run(probe).status != 253)
            GTEST_SKIP() << "cannot run as a user who is denied the file";
    }
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {kLinkmend, locked});
    const Result r = Run(args);
    EXPECT_EQ(r.out, "LINKMEND:  The configuration file, " + locked + ", cannot be opened\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 251);
}

TEST_F(LinkmendProcess, WithoutTheServiceLibraryTheProgramDoesNotStart) {
    // A copy of the program with no library beside it: the loader refuses it
    // before it prints a word. The working directory holds a copy of the
    // library, which must not be picked up from there either.
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    if (libraryPath != nullptr && *libraryPath != '\0') GTEST_SKIP() << "LD_LIBRARY_PATH is set";
    const std::string ldconfig = "/sbin/ldconfig";
    if (fs::exists(ldconfig) && Run({ldconfig, "-p"}).out.find(CFGSVC_SONAME) != std::string::npos)
        GTEST_SKIP() << "a service library is installed on the system's path";
    fs::create_directories(dir_ / "bin");
    const fs::path copy = dir_ / "bin" / "linkmend";
    fs::copy_file(kLinkmend, copy);
    fs::copy_file(CFGSVC_LIB, dir_ / CFGSVC_SONAME);
    const Result r = Run({copy.string(), "none.cfg"}, dir_);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("libcfgsvc"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 127);
}

TEST_F(LinkmendProcess, TheServiceIsBoundAtLoadTimeAndFoundBesideTheProgram) {
    const Result r = Run({"readelf", "-d", kLinkmend});
    if (r.status == 127) GTEST_SKIP() << "readelf is not available";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("Shared library: [") + CFGSVC_SONAME + "]"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("NOW"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(RPATH)"), std::string::npos) << "RPATH would outrank LD_LIBRARY_PATH";
    // Every RUNPATH entry is relative to the program; an empty one would make
    // the loader search the current directory.
    const std::string tag = "Library runpath: [";
    const auto at = r.out.find(tag);
    ASSERT_NE(at, std::string::npos) << r.out;
    const auto start = at + tag.size();
    const std::string runpath = r.out.substr(start, r.out.find(']', start) - start);
    std::istringstream entries(runpath + ":");
    std::string entry;
    int count = 0;
    while (std::getline(entries, entry, ':')) {
        EXPECT_EQ(entry.rfind("$ORIGIN/../lib", 0), 0u) << runpath;
        // The product's private library folder, never the public one.
        const std::string folder = "/mirrowen-for-tesk";
        EXPECT_TRUE(entry.size() > folder.size() &&
                    entry.compare(entry.size() - folder.size(), folder.size(), folder) == 0)
            << runpath;
        ++count;
    }
    EXPECT_GE(count, 1);
}

#ifdef CFGTOOL_BIN
// ---------------------------------------------------------------------------
// Whole repairs through the real service, checked with cfgtool's listing:
// one "NAME<TAB>VALUE<TAB>DIGEST" line per link, the digest covering every
// definition byte except max_ifrm_rcvd.

const std::string kCfgtool = CFGTOOL_BIN;

struct DumpLine {
    std::string name;
    int value;
    std::string digest;
};

std::vector<DumpLine> ParseDump(const std::string& text) {
    std::vector<DumpLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos) {
            ADD_FAILURE() << "odd listing line: " << line;
            continue;
        }
        lines.push_back({line.substr(0, tab1), std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                         line.substr(tab2 + 1)});
    }
    return lines;
}

// What the repair must print for a configuration whose listing is `before`.
std::string ExpectedRepair(const std::vector<DumpLine>& before) {
    std::string text;
    bool changed = false;
    for (const DumpLine& l : before) {
        text += "LINKMEND: link " + l.name + "\tmax_ifrm_rcvd = " + std::to_string(l.value);
        if (l.value != 0) {
            text += "\tResetting to 0";
            changed = true;
        }
        text += "\n";
    }
    text += changed ? "Saving changes\nLINKMEND: Updates completed successfully\n"
                    : "No changes needed.\n";
    return text;
}

class LinkmendEndToEnd : public LinkmendProcess {
protected:
    std::vector<DumpLine> Dump(const std::string& file) {
        const Result r = Run({kCfgtool, "dump", file});
        EXPECT_EQ(r.status, 0) << r.err;
        return ParseDump(r.out);
    }

    // Creates `file` with `createArgs`, repairs it and checks the output, the
    // status and that only max_ifrm_rcvd changed, to 0; then a second run
    // finds nothing to do.
    void RepairAndCheck(const std::string& file, const std::vector<std::string>& createArgs) {
        std::vector<std::string> create{kCfgtool, "create", file};
        create.insert(create.end(), createArgs.begin(), createArgs.end());
        const Result made = Run(create);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::vector<DumpLine> before = Dump(file);

        const Result run = Run({kLinkmend, file});
        EXPECT_EQ(run.out, ExpectedRepair(before));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);

        const std::vector<DumpLine> after = Dump(file);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name) << i;
            EXPECT_EQ(after[i].value, 0) << after[i].name;
            EXPECT_EQ(after[i].digest, before[i].digest) << after[i].name;
        }

        const Result again = Run({kLinkmend, file});
        EXPECT_EQ(again.out, ExpectedRepair(after));
        EXPECT_EQ(again.status, 0);
    }
};

TEST_F(LinkmendEndToEnd, ResetsNamedLinksAndChangesNothingElse) {
    RepairAndCheck(Path("c.cfg"), {"A=5", "B=0", "C=255", "LONGNAME=1"});
    // The listing of the named configuration is known exactly.
    const std::vector<DumpLine> after = Dump(Path("c.cfg"));
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].name + after[1].name + after[2].name + after[3].name, "ABCLONGNAME");
}

TEST_F(LinkmendEndToEnd, ResetsAGeneratedConfigurationOfManyLinks) {
    RepairAndCheck(Path("many.cfg"), {"--links", "300"});
}

TEST_F(LinkmendEndToEnd, AReaderThatGoesAwayDoesNotStopTheRepair) {
    const std::string file = Path("piped.cfg");
    ASSERT_EQ(Run({kCfgtool, "create", file, "--links", "200"}).status, 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody reads: every write meets a closed pipe
    const Result r = Run({kLinkmend, file}, {}, fds[1]);
    ::close(fds[1]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const DumpLine& l : Dump(file)) EXPECT_EQ(l.value, 0) << l.name;
}

TEST_F(LinkmendEndToEnd, APathOfExactly260BytesIsRepaired) {
    // Two components keep each below the file system's 255-byte limit.
    const fs::path sub = dir_ / std::string(120, 'd');
    fs::create_directories(sub);
    const std::size_t rest = 260 - sub.string().size() - 1;
    ASSERT_GT(rest, 4u);
    const std::string file = (sub / (std::string(rest - 4, 'f') + ".cfg")).string();
    ASSERT_EQ(file.size(), 260u);
    RepairAndCheck(file, {"A=7", "B=0"});

    const std::string longer = file + "x";
    fs::copy_file(file, longer);
    const Result r = Run({kLinkmend, longer});
    EXPECT_EQ(r.out, "LINKMEND:  The configuration file, " + longer + ", cannot be opened\n");
    EXPECT_EQ(r.status, 251);
}

TEST_F(LinkmendEndToEnd, ANameEndingInABlankNeverRepairsTheFileWithoutIt) {
    const std::string plain = Path("a.cfg");
    ASSERT_EQ(Run({kCfgtool, "create", plain, "A=9"}).status, 0);
    ASSERT_EQ(Run({kCfgtool, "create", plain + " ", "A=9"}).status, 0);
    const Result r = Run({kLinkmend, plain + " "});
    EXPECT_EQ(r.out, "LINKMEND:  The configuration file, " + plain + " , cannot be opened\n");
    EXPECT_EQ(r.status, 251);
    const std::vector<DumpLine> untouched = Dump(plain);
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(untouched[0].value, 9);
}

TEST_F(LinkmendEndToEnd, ADamagedNameIndexIsReportedAndNothingIsSaved) {
    // The index of link names is made to lead FIRST to SECOND's row and back,
    // with the sqlite3 shell; the file still passes the open's checks.
    const std::string sqlite = "/usr/bin/sqlite3";
    ASSERT_TRUE(fs::exists(sqlite)) << "scripts/install-deps installs it";
    const std::string file = Path("index.cfg");
    ASSERT_EQ(Run({kCfgtool, "create", file, "FIRST=5", "SECOND=7", "THIRD=9"}).status, 0);
    const Result root =
        Run({sqlite, file, "SELECT rootpage FROM sqlite_schema WHERE name = 'links_by_name'"});
    ASSERT_EQ(root.status, 0) << root.err;
    const std::string rootPage = root.out.substr(0, root.out.find('\n'));
    ASSERT_EQ(Run({sqlite, file,
                   "PRAGMA writable_schema = ON;"
                   "DELETE FROM sqlite_schema WHERE name = 'links_by_name';"})
                  .status,
              0);
    ASSERT_EQ(Run({sqlite, file,
                   "UPDATE links SET position = -1 WHERE position = 0;"
                   "UPDATE links SET position = 0 WHERE position = 1;"
                   "UPDATE links SET position = 1 WHERE position = -1;"})
                  .status,
              0);
    ASSERT_EQ(Run({sqlite, file,
                   "PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES('index',"
                   " 'links_by_name', 'links', " +
                       rootPage + ", 'CREATE UNIQUE INDEX links_by_name ON links(name)');"})
                  .status,
              0);
    const std::string damaged = test_support::ReadFile(file);

    const Result r = Run({kLinkmend, file});
    EXPECT_EQ(r.out.find("Updates completed successfully"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LINKMEND: An error occurred while saving changes.  Reason = c00a\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(test_support::ReadFile(file) == damaged) << "a damaged file must not be written";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(fs::path(file).parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::count(left.begin(), left.end(), ".index.cfg.cfgsvc-work"), 0);
}

// What another user can leave for root: a FIFO under the configuration's name, or a
// journal beside it. Neither hangs the repair, changes the file or reports success.
TEST_F(LinkmendEndToEnd, WhatAnotherUserPlantsNeverHangsOrTakesOverTheRepair) {
    const std::string fifo = Path("fifo.cfg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const Result onFifo = Run({kLinkmend, fifo});
    EXPECT_EQ(onFifo.out, "LINKMEND:  The configuration file, " + fifo + ", cannot be opened\n");
    EXPECT_EQ(onFifo.status, 251);

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's journal";
    const std::string file = Path("links.cfg");
    ASSERT_EQ(Run({kCfgtool, "create", file, "A=4", "B=7"}).status, 0);
    const std::string before = test_support::ReadFile(file);
    test_support::WriteFile(file + "-journal", std::string(4096, 'x'));
    ASSERT_EQ(::chown((file + "-journal").c_str(), 65534, 65534), 0);
    const Result run = Run({kLinkmend, file});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out.find("Updates completed successfully"), std::string::npos) << run.out;
    EXPECT_TRUE(test_support::ReadFile(file) == before) << "the configuration must not change";
    EXPECT_TRUE(fs::exists(file + "-journal")) << "the planted journal is left for its owner";
}

// A configuration without any write permission bit is read-only for whoever runs
// linkmend, root included: the service refuses it with c103, standard error says what
// that means, and the file is left as it was.
TEST_F(LinkmendEndToEnd, AConfigurationWithoutWriteBitsIsRefusedAsReadOnlyForEveryone) {
    const std::string file = Path("ro.cfg");
    ASSERT_EQ(Run({kCfgtool, "create", file, "A=5", "B=0"}).status, 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const std::string before = test_support::ReadFile(file);
    const Result r = Run({kLinkmend, file});
    EXPECT_EQ(r.out, "LINKMEND: The configuration file could not opened.  Reason = c103\n");
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.err.rfind("linkmend: c103: The configuration can be read but not written", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find("\nlinkmend: c103: Run as a user who may write the file"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(test_support::ReadFile(file) == before) << "a read-only file must not be written";
    const std::vector<DumpLine> after = Dump(file);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].value, 5);
}

TEST_F(LinkmendEndToEnd, AConfigurationWithoutLinksNeedsNoChanges) {
    const std::string file = Path("empty.cfg");
    ASSERT_EQ(Run({kCfgtool, "create", file}).status, 0);
    const Result r = Run({kLinkmend, file});
    EXPECT_EQ(r.out, "No changes needed.\n");
    EXPECT_EQ(r.status, 0);
}
#endif

}  // namespace
