// The linkmend program as a user runs it: its exit status as the shell sees
// it, its standard output, its standard error (silent unless a reason code needs
// explaining), --help and --version, its binding to the real configuration
// service, and whole repairs of files made by cfgtool.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cfgsvc/reason_pages.h"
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
        const pid_t pid = Start(args, workDir, stdoutFd);
        if (pid <= 0) return Result{};
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        return Finish(wstatus);
    }

    // Starts argv as Run does, with `extraEnv` added to its environment; the
    // caller waits for it and hands the wait status to Finish. 0 when it cannot
    // be started.
    pid_t Start(const std::vector<std::string>& args, const fs::path& workDir = {},
                int stdoutFd = -1, const std::vector<std::string>& extraEnv = {}) {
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
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
            return 0;
        }
        return pid;
    }

    Result Finish(int wstatus) {
        Result result;
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        result.out = test_support::ReadFile((dir_ / "stdout").string());
        result.err = test_support::ReadFile((dir_ / "stderr").string());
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

#ifdef PAUSE_AFTER_CREATE_LIB
// ---------------------------------------------------------------------------
// What another user can do to root's run in a folder that user may write to: swap
// what the run has just made (and the configuration's own name) for links to a file
// that user may not touch; or hold a read lock on SQLite's reserved byte while a
// crashed editor's journal waits beside the configuration. The run must neither
// change a file it was not asked to change nor report success.

constexpr uid_t kOtherUser = 65534;

// Runs `work` in a child process as kOtherUser; its exit status is what `work`
// returns.
pid_t AsOtherUser(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 ||
            ::setuid(kOtherUser) != 0) {
            ::_exit(90);
        }
        ::_exit(work());
    }
    return pid;
}

// Waits up to `ms` for a byte on `fd`: the byte, or 0.
char AwaitByte(int fd, int ms) {
    pollfd waiting{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&waiting, 1, ms) == 1 && ::read(fd, &byte, 1) == 1) return byte;
    return 0;
}

bool StartsWithAny(const std::string& name, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes)
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// The attacker, as an inotify watcher on `dir`: the moment something whose name
// starts with one of `prefixes` appears, it is put aside and a link takes its
// name, to `target` (or to `targetDir` when a folder appeared); and the
// configuration `config` is put aside for a link to `target` as well. Says 'r' on
// `say` once it watches and 's' once it swapped.
int SwapWhatIsMade(const std::string& dir, const std::vector<std::string>& prefixes,
                   const std::string& config, const std::string& target,
                   const std::string& targetDir, int say) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE) < 0) return 2;
    if (::write(say, "r", 1) != 1) return 2;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd waiting{watch, POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1) return 3;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len != 0 ? event->name : "";
            if (!StartsWithAny(name, prefixes)) continue;
            const std::string made = dir + "/" + name;
            struct stat st {};
            const bool folder = ::lstat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            // Either may fail (a folder of root's mode 0700 cannot be moved by
            // others); the attacker tries both all the same.
            ::rename(made.c_str(), (made + ".aside").c_str());
            ::symlink((folder ? targetDir : target).c_str(), made.c_str());
            ::rename(config.c_str(), (config + ".orig").c_str());
            ::symlink(target.c_str(), config.c_str());
            return ::write(say, "s", 1) == 1 ? 0 : 2;
        }
    }
}

// Leaves a crashed editor's change in `path`: some of its pages written, its
// journal hot beside it.
void CrashInTheMiddleOfAnEdit(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ::_exit(1);
        // A cache of two pages spills the change into the file long before a commit.
        const int rc =
            sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; UPDATE links SET lead = x'0909';",
                         nullptr, nullptr, nullptr);
        ::_exit(rc == SQLITE_OK ? 0 : 1);  // dies before COMMIT
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

enum class Attack { kSwapWhatIsMade, kReaderWithHotJournal };

struct AttackCase {
    const char* name;
    Attack attack;
    std::vector<std::string> args;  // after the program; FILE stands for the configuration
    // kSwapWhatIsMade: the names the run makes that the attacker swaps; the run
    // stops after it made the first of them.
    std::vector<std::string> made;
};

TEST_F(LinkmendEndToEnd, AnotherUsersMovesNeverReachAnotherFileOrEndInSuccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user against root";
    const AttackCase cases[] = {
        {"linkmend, work copy swapped",
         Attack::kSwapWhatIsMade,
         {kLinkmend, "FILE"},
         {".net.cfg.cfgsvc-work"}},
        {"cfgtool create --force, new file swapped",
         Attack::kSwapWhatIsMade,
         {kCfgtool, "create", "--force", "FILE", "A=1"},
         {"net.cfg.", ".net.cfg.cfgsvc-new"}},
        {"linkmend, reader and hot journal",
         Attack::kReaderWithHotJournal,
         {kLinkmend, "FILE"},
         {}},
        {"cfgtool create --force, reader and hot journal",
         Attack::kReaderWithHotJournal,
         {kCfgtool, "create", "--force", "FILE", "A=1"},
         {}},
    };
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    for (const AttackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder the other user may write to, and a file of root's that nobody
        // else may even read.
        const fs::path shared = dir_ / "shared";
        const fs::path secret = dir_ / "secret";
        fs::remove_all(shared);
        fs::remove_all(secret);
        fs::create_directories(shared);
        fs::create_directories(secret);
        ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
        const std::string config = (shared / "net.cfg").string();
        const std::string prod = (secret / "prod.cfg").string();
        ASSERT_EQ(Run({kCfgtool, "create", prod, "P=9", "Q=8"}).status, 0);
        ASSERT_EQ(::chmod(prod.c_str(), 0600), 0);
        const std::string prodBefore = test_support::ReadFile(prod);
        if (c.attack == Attack::kSwapWhatIsMade) {
            ASSERT_EQ(Run({kCfgtool, "create", config, "A=4", "B=7"}).status, 0);
        } else {
            ASSERT_EQ(Run({kCfgtool, "create", config, "--links", "3000"}).status, 0);
            const std::string pristine = test_support::ReadFile(config);
            ASSERT_NO_FATAL_FAILURE(CrashInTheMiddleOfAnEdit(config));
            ASSERT_GT(fs::file_size(config + "-journal"), 0u) << "the journal must be hot";
            ASSERT_FALSE(test_support::ReadFile(config) == pristine) << "the file must be torn";
        }
        const std::string configBefore = test_support::ReadFile(config);

        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        int hold[2];  // the reader holds its lock until this pipe closes
        ASSERT_EQ(::pipe(hold), 0);
        pid_t other = 0;
        if (c.attack == Attack::kSwapWhatIsMade) {
            other = AsOtherUser([&] {
                return SwapWhatIsMade(shared.string(), c.made, config, prod, secret.string(),
                                      channel[1]);
            });
        } else {
            other = AsOtherUser([&] {
                ::close(hold[1]);
                const int fd = ::open(config.c_str(), O_RDONLY | O_CLOEXEC);
                struct flock lock {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = 0x40000001;
                lock.l_len = 1;
                if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) return 2;
                if (::write(channel[1], "r", 1) != 1) return 2;
                char byte;
                while (::read(hold[0], &byte, 1) > 0) {
                }
                return 0;
            });
        }
        ::close(channel[1]);
        ::close(hold[0]);
        ASSERT_GT(other, 0);
        ASSERT_EQ(AwaitByte(channel[0], 10000), 'r') << "the other user is not ready";

        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("FILE"), config);
        std::string prefixes;
        for (const std::string& p : c.made) prefixes += (prefixes.empty() ? "" : ":") + p;
        const pid_t pid = Start(args, {}, -1,
                                {"LD_PRELOAD=" + std::string(PAUSE_AFTER_CREATE_LIB),
                                 "PAUSE_AFTER_CREATE=" + prefixes});
        ASSERT_GT(pid, 0);
        int wstatus = 0;
        ASSERT_EQ(::waitpid(pid, &wstatus, WUNTRACED), pid);
        if (c.attack == Attack::kSwapWhatIsMade) {
            EXPECT_TRUE(WIFSTOPPED(wstatus)) << "the run made nothing under the names watched";
            if (WIFSTOPPED(wstatus)) {
                EXPECT_EQ(AwaitByte(channel[0], 10000), 's') << "the attacker saw nothing made";
                ::kill(pid, SIGCONT);
                ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
            }
        }
        const Result r = Finish(wstatus);
        ::close(hold[1]);
        ::close(channel[0]);
        int otherStatus = 0;
        ::waitpid(other, &otherStatus, 0);

        EXPECT_TRUE(test_support::ReadFile(prod) == prodBefore) << "the other file was written";
        const std::string original = fs::exists(config + ".orig") ? config + ".orig" : config;
        EXPECT_TRUE(test_support::ReadFile(original) == configBefore)
            << "the configuration changed under the attack";
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
        if (c.attack == Attack::kReaderWithHotJournal) {
            EXPECT_TRUE(fs::exists(config + "-journal")) << "the journal is left to be rolled back";
            if (c.args[0] == kCfgtool) {
                EXPECT_NE(r.err.find(config + "-journal"), std::string::npos)
                    << "the refusal names the journal: " << r.err;
            }
        }
    }
}
#endif
#endif

// The manual page lists every reason code with the service's advice for it.
TEST(LinkmendProgram, ManualPageHasTheAdviceOfEveryReasonCode) {
    cfgsvc::testing::ExpectPageHasTheAdvice(MAN_PAGE_LINKMEND);
}

}  // namespace
