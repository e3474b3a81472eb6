// Crash safety and two editors, with real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "cfgsvc/config_fixtures.h"
#include "cfgsvc/edit_files.h"
#include "cfgsvc/request_blocks.h"
#include "cfgsvc/service.h"
#include "testing/full_disk.h"
#include "testing/test_support.h"

namespace cfgsvc {
namespace {

using Clock = std::chrono::steady_clock;

// The repair run's two queries: the count with a one-record buffer, then every
// record; `returned` says how many came back.
std::vector<std::uint8_t> QueryEveryRecord(std::uint32_t handle, std::uint32_t* returned) {
    std::vector<std::uint8_t> one(kLinkRecordSize);
    auto count = BuildLinkQueryRequest(handle, one.data(), kLinkRecordSize);
    HandleRequest(count.bytes.data(), kLinkQueryRequestSize);
    const std::uint32_t n = Load16(count.bytes.data() + link_query::kRecordsAvailable);
    std::vector<std::uint8_t> all(n * kLinkRecordSize);
    auto full = BuildLinkQueryRequest(handle, all.data(), n * kLinkRecordSize);
    HandleRequest(full.bytes.data(), kLinkQueryRequestSize);
    *returned = Load16(full.bytes.data() + link_query::kRecordsReturned);
    return all;
}

// The child's whole job: the repair run's sequence of requests, setting every
// link's max_ifrm_rcvd to `value`. Returns the process exit status.
int SaveEveryLink(const std::string& path, std::uint8_t value) {
    OpenRequest open;
    if (!BuildOpenRequest(path, open)) return 10;
    if (HandleRequest(open.bytes.data(), kOpenRequestSize) != RC_OK) return 11;
    const std::uint32_t handle = Load32(open.bytes.data());
    std::uint32_t returned = 0;
    std::vector<std::uint8_t> all = QueryEveryRecord(handle, &returned);
    for (std::uint32_t i = 0; i < returned; ++i) {
        auto update = BuildLinkUpdateRequest(handle, all.data() + i * kLinkRecordSize, value);
        if (HandleRequest(update.bytes.data(), kLinkUpdateRequestSize) != RC_OK) return 12;
    }
    auto close = BuildCloseRequest(handle);
    return HandleRequest(close.bytes.data(), kCloseRequestSize) == RC_OK ? 0 : 13;
}

struct Outcome {
    bool exited;  // the child ran to its end before the kill
    int status;
};

Outcome RunChild(const std::string& path, std::uint8_t value, std::chrono::microseconds killAfter) {
    const pid_t pid = fork();
    if (pid == 0) _exit(SaveEveryLink(path, value));
    if (killAfter.count() >= 0) {
        std::this_thread::sleep_for(killAfter);
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CfgsvcReliability, KilledWhileSavingLeavesWhollyOldOrWhollyNew) {
    test_support::TempDir dir;
    const auto path = dir / "crash.cfg";
    constexpr std::size_t kLinks = 2000;
    const auto original = testing::GeneratedRecords(kLinks, 5);
    std::string error;
    ASSERT_EQ(CreateConfig(path, original, true, &error), RC_OK) << error;
    // A cache of a few pages makes the children write changed pages to their
    // work copy long before the save, so kills also land while a half-done copy
    // lies beside the file, for the next run to find and throw away.
    SetCacheSize(256);
    struct RestoreCache {
        ~RestoreCache() { SetCacheSize(0); }
    } restore;

    // Undisturbed runs set the scale of the kill times; the faster of two, so
    // that one slow run does not push every kill past the end.
    auto full = std::chrono::microseconds::max();
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        // Each run must change every link: SQLite skips rewriting a row whose
        // bytes stay the same, which would make a run look far shorter.
        const Outcome calibration =
            RunChild(path, static_cast<std::uint8_t>(250 + i), std::chrono::microseconds(-1));
        full = std::min(
            full, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        ASSERT_TRUE(calibration.exited);
        ASSERT_EQ(calibration.status, 0);
    }
    std::uint8_t current = 251;

    std::mt19937 rng(20261216);
    constexpr int kRounds = 40;
    int killedOld = 0, finishedNew = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto value = static_cast<std::uint8_t>(2 + round % 250);
        // Half the kills fall in the first half of the run, among the copy,
        // the updates and spills; half near its end, where the save commits,
        // syncs and renames the copy.
        const double lo = round % 2 ? 0.0 : 0.5, hi = round % 2 ? 0.5 : 1.2;
        const auto delay = std::chrono::microseconds(static_cast<long long>(
            std::uniform_real_distribution<double>(lo, hi)(rng) * full.count()));
        const Outcome outcome = RunChild(path, value, delay);

        std::vector<LinkRecordBytes> now;
        ASSERT_EQ(testing::ReadAll(path, now), RC_OK) << "the file must always open";
        ASSERT_EQ(now.size(), kLinks);
        const std::uint8_t seen = now[0][link_record::kMaxIfrmRcvd];
        ASSERT_TRUE(seen == current || seen == value) << int(seen);
        std::size_t mixed = 0, otherBytes = 0;
        for (std::size_t i = 0; i < kLinks; ++i) {
            mixed += now[i][link_record::kMaxIfrmRcvd] != seen;
            auto expected = original[i];
            expected[link_record::kMaxIfrmRcvd] = seen;
            otherBytes += now[i] != expected;
        }
        ASSERT_EQ(mixed, 0u) << "part old, part new";
        ASSERT_EQ(otherBytes, 0u) << "bytes other than max_ifrm_rcvd changed";
        if (outcome.exited) {
            ASSERT_EQ(seen, value) << "a finished save must be there";
        }
        if (seen == value) {
            ++finishedNew;
        } else {
            ++killedOld;
        }
        current = seen;
    }
    RecordProperty("killed_old", killedOld);
    RecordProperty("finished_new", finishedNew);
    EXPECT_GT(killedOld, 0) << "no kill landed before the commit; the test proved nothing";
}

int Spawn(const std::vector<std::string>& args, std::string* errText = nullptr) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    test_support::TempDir dir;
    const auto errFile = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (errText) *errText = test_support::ReadFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The codes of one whole session in the repair run's order: open, both
// queries, an update of every link to `value`, close with save.
struct SessionCodes {
    std::uint16_t open = RC_OK;
    std::vector<std::uint16_t> updates;
    std::uint16_t close = RC_OK;
    std::uint16_t openWhileDoomed = RC_OK;  // another editor's open before the close
};

SessionCodes RunSession(const std::string& path, std::uint8_t value,
                        const std::function<void()>& beforeClose = {}) {
    SessionCodes codes;
    OpenRequest open;
    EXPECT_TRUE(BuildOpenRequest(path, open));
    codes.open = HandleRequest(open.bytes.data(), kOpenRequestSize);
    if (codes.open != RC_OK) return codes;
    const std::uint32_t handle = Load32(open.bytes.data());
    std::uint32_t returned = 0;
    std::vector<std::uint8_t> all = QueryEveryRecord(handle, &returned);
    for (std::uint32_t i = 0; i < returned; ++i) {
        auto update = BuildLinkUpdateRequest(handle, all.data() + i * kLinkRecordSize, value);
        codes.updates.push_back(HandleRequest(update.bytes.data(), kLinkUpdateRequestSize));
    }
    if (beforeClose) beforeClose();
    auto close = BuildCloseRequest(handle);
    codes.close = HandleRequest(close.bytes.data(), kCloseRequestSize);
    return codes;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// The session's own copying counts against the full disk's space as SQLite's writes
// do (the disk fills for the work copy only: see the test below).
long FullDiskCopyRange(int in, int out, std::size_t length) {
    const std::size_t granted = test_support::FullDisk::Take(length);
    if (granted == 0 && length != 0) return -1;
    const auto done = SystemFileCalls().copyRange(in, out, granted);
    test_support::FullDisk::Took(done);
    return done;
}

TEST(CfgsvcReliability, DiskFullAnywhereInASessionLeavesTheFileWhollyOld) {
    test_support::TempDir dir;
    const auto path = dir / "full.cfg";
    constexpr std::size_t kLinks = 2000;
    std::string error;
    ASSERT_EQ(CreateConfig(path, testing::GeneratedRecords(kLinks, 9), true, &error), RC_OK)
        << error;
    const std::string original = test_support::ReadFile(path);
    const auto fileSize = static_cast<long long>(original.size());
    // A cache of a few pages makes updates write to the copy long before the
    // save, so the disk also fills among the updates.
    SetCacheSize(1024);
    struct RestoreCache {
        ~RestoreCache() { SetCacheSize(0); }
    } restoreCache;
    const ScopedBusyTimeout shortWait(20);
    // A disk that fills up for the work copy: SQLite's writes and the session's own
    // copying fail with ENOSPC once the space given is taken.
    test_support::FullDisk disk(kWorkSuffix);
    const FileCalls calls{FullDiskCopyRange, SystemFileCalls().sync, SystemFileCalls().renameAt};
    SetFileCalls(&calls);
    struct RestoreCalls {
        ~RestoreCalls() { SetFileCalls(nullptr); }
    } restoreCalls;

    // What an undisturbed session of the same file writes sets the places to
    // fail at. (A row whose bytes stay the same is not rewritten, so the
    // measuring session sets the same value.)
    const std::string scratch = dir / "scratch.cfg";
    test_support::WriteFile(scratch, original);
    ASSERT_EQ(RunSession(scratch, 0).close, RC_OK);
    std::filesystem::remove(scratch);
    const long long total = disk.Written();
    ASSERT_GT(total, fileSize + fileSize / 2) << "updates must rewrite most of the copy";

    const long long places[] = {0,         fileSize / 2,
                                fileSize,  fileSize + (total - fileSize) / 3,
                                total - 1, total - (total - fileSize) / 20};
    int failedInUpdates = 0, failedAtClose = 0, failedAtOpen = 0;
    for (const long long space : places) {
        SCOPED_TRACE("disk full after " + std::to_string(space) + " of " + std::to_string(total));
        disk.SetSpace(space);
        long long writtenWhenDoomed = -1;
        std::size_t firstFailure = kLinks;
        const SessionCodes codes = RunSession(path, 0, [&] {
            // The lock is held to the close, doomed or not.
            std::unique_ptr<ConfigStore> other;
            EXPECT_EQ(ConfigStore::Open(path, OpenMode::Edit, other), RC_IN_USE);
            writtenWhenDoomed = disk.Written();
        });
        if (codes.open != RC_OK) {
            EXPECT_EQ(codes.open, RC_IO_ERROR);
            ++failedAtOpen;
        } else {
            ASSERT_EQ(codes.updates.size(), kLinks);
            for (std::size_t i = 0; i < kLinks; ++i) {
                if (codes.updates[i] != RC_OK && firstFailure == kLinks) firstFailure = i;
            }
            if (firstFailure < kLinks) {
                ++failedInUpdates;
                for (std::size_t i = firstFailure; i < kLinks; ++i) {
                    ASSERT_EQ(codes.updates[i], RC_IO_ERROR) << "update " << i;
                }
                EXPECT_EQ(codes.close, RC_IO_ERROR) << "the close reports what doomed the session";
                EXPECT_EQ(disk.Written(), writtenWhenDoomed) << "written after the failure";
            } else {
                ++failedAtClose;
                EXPECT_EQ(codes.close, RC_SAVE_FAILED);
            }
        }
        EXPECT_TRUE(test_support::ReadFile(path) == original) << "the file must stay wholly old";
        EXPECT_EQ(FolderEntries(dir.path()).size(), 1u) << "a work copy was left behind";
    }
    EXPECT_GT(failedAtOpen, 0);
    EXPECT_GT(failedInUpdates, 0);
    EXPECT_GT(failedAtClose, 0);

    // With room again, the same session saves.
    disk.Free();
    ASSERT_EQ(RunSession(path, 0).close, RC_OK);
    std::vector<LinkRecordBytes> now;
    ASSERT_EQ(testing::ReadAll(path, now), RC_OK);
    for (const auto& record : now) ASSERT_EQ(record[link_record::kMaxIfrmRcvd], 0);
}

// Mounts a tmpfs of `bytes` at `dir` for the life of the object. Only root
// can, and not in every container; `mounted` says whether it worked.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, long long bytes) : dir_(dir) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    bool Resize(long long bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted = false;

private:
    std::string dir_;
};

TEST(CfgsvcReliability, RealSmallDiskFullLeavesTheFileWhollyOld) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    test_support::TempDir dir;
    const auto made = dir / "made.cfg";
    std::string error;
    ASSERT_EQ(CreateConfig(made, testing::GeneratedRecords(1500, 4), true, &error), RC_OK) << error;
    const std::string original = test_support::ReadFile(made);
    const auto fileSize = static_cast<long long>(original.size());
    const auto disk = dir / "disk";
    std::filesystem::create_directory(disk);
    // Room for the configuration and half of it again: not for a copy.
    SmallDisk small(disk, fileSize + fileSize / 2);
    if (!small.mounted) GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    const auto path = disk + "/small.cfg";
    test_support::WriteFile(path, original);

    EXPECT_EQ(RunSession(path, 0).open, RC_IO_ERROR);
    EXPECT_TRUE(test_support::ReadFile(path) == original) << "the file must stay wholly old";
    EXPECT_EQ(FolderEntries(disk), std::vector<std::string>{"small.cfg"});

    // Room for one copy. The disk then fills up behind the session's back:
    // updates rewrite the copy in place and need no more room, so the save
    // still goes through whole.
    ASSERT_TRUE(small.Resize(2 * fileSize + (1 << 20)));
    const SessionCodes codes = RunSession(path, 0, [&] {
        std::string filler(1 << 16, 'x');
        const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        while (::write(fd, filler.data(), filler.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    });
    EXPECT_EQ(codes.open, RC_OK);
    EXPECT_EQ(codes.close, RC_OK);
    std::vector<LinkRecordBytes> now;
    ASSERT_EQ(testing::ReadAll(path, now), RC_OK);
    ASSERT_EQ(now.size(), 1500u);
    for (const auto& record : now) ASSERT_EQ(record[link_record::kMaxIfrmRcvd], 0);
}

// An editor that knows only SQLite's own locks: the sqlite3 shell.
int OldKindEditor(const std::string& path, int waitMs, std::string* errText) {
    const std::string sql =
        "BEGIN IMMEDIATE; UPDATE links SET tail = x'77' WHERE position = 1; COMMIT;";
    return Spawn(
        {"/usr/bin/sqlite3", "-bail", "-cmd", ".timeout " + std::to_string(waitMs), path, sql},
        errText);
}

TEST(CfgsvcReliability, EditorOfTheOldKindIsKeptOutAndLosesNothing) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/sqlite3")) << "scripts/install-deps installs it";
    test_support::TempDir dir;
    const auto path = dir / "old.cfg";
    testing::MakeConfig(path, {{"A", 5}, {"B", 6}});
    std::vector<LinkRecordBytes> before;
    ASSERT_EQ(testing::ReadAll(path, before), RC_OK);

    // One gives up while we hold the configuration; one is still waiting when
    // we save, and then finds the file it waited for renamed away.
    struct OldEditor {
        int waitMs;
        const char* fails;  // what SQLite tells it
    };
    for (const auto [waitMs, fails] : {OldEditor{200, "database is locked"},
                                       OldEditor{8000, "attempt to write a readonly database"}}) {
        SCOPED_TRACE("old editor waits " + std::to_string(waitMs) + " ms");
        std::uint32_t handle = 0;
        ASSERT_NO_FATAL_FAILURE(testing::OpenThrough(HandleRequest, path, &handle));
        std::vector<std::uint8_t> all(2 * kLinkRecordSize);
        auto query = BuildLinkQueryRequest(handle, all.data(), 2 * kLinkRecordSize);
        ASSERT_EQ(HandleRequest(query.bytes.data(), kLinkQueryRequestSize), RC_OK);
        const auto value = static_cast<std::uint8_t>(waitMs % 250);
        auto update = BuildLinkUpdateRequest(handle, all.data(), value);
        ASSERT_EQ(HandleRequest(update.bytes.data(), kLinkUpdateRequestSize), RC_OK);

        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            auto close = BuildCloseRequest(handle);
            EXPECT_EQ(HandleRequest(close.bytes.data(), kCloseRequestSize), RC_OK);
        });
        std::string err;
        EXPECT_NE(OldKindEditor(path, waitMs, &err), 0) << "the old editor must fail";
        EXPECT_NE(err.find(fails), std::string::npos) << err;
        later.join();

        std::vector<LinkRecordBytes> after;
        ASSERT_EQ(testing::ReadAll(path, after), RC_OK) << "the file must open";
        EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], value) << "our save was lost";
        EXPECT_EQ(after[1], before[1]) << "the old editor wrote into the configuration";
    }
    // Once nobody holds it, the old kind edits as it always did.
    EXPECT_EQ(OldKindEditor(path, 1000, nullptr), 0);
}

}  // namespace
}  // namespace cfgsvc
