// Crash safety and two editors, with real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "cfgsvc/config_fixtures.h"
#include "cfgsvc/config_request.h"
#include "cfgsvc/request_blocks.h"
#include "cfgsvc/service.h"
#include "testing/test_support.h"

namespace cfgsvc {
namespace {

using Clock = std::chrono::steady_clock;

// The child's whole job: the repair run's sequence of requests, setting every
// link's max_ifrm_rcvd to `value`. Returns the process exit status.
int SaveEveryLink(const std::string& path, std::uint8_t value) {
    OpenRequest open;
    if (!BuildOpenRequest(path, open)) return 10;
    if (HandleRequest(open.bytes.data(), 292) != RC_OK) return 11;
    const std::uint32_t handle = Load32(open.bytes.data());
    std::vector<std::uint8_t> one(1824);
    auto count = BuildLinkQueryRequest(handle, one.data(), 1824);
    HandleRequest(count.bytes.data(), 60);
    const std::uint32_t n = Load16(count.bytes.data() + 30);
    std::vector<std::uint8_t> all(n * kLinkRecordSize);
    auto full = BuildLinkQueryRequest(handle, all.data(), n * 1824);
    HandleRequest(full.bytes.data(), 60);
    for (std::uint32_t i = 0; i < Load16(full.bytes.data() + 28); ++i) {
        auto update = BuildLinkUpdateRequest(handle, all.data() + i * 1824, value);
        if (HandleRequest(update.bytes.data(), 1840) != RC_OK) return 12;
    }
    auto close = BuildCloseRequest(handle);
    return HandleRequest(close.bytes.data(), 284) == RC_OK ? 0 : 13;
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
    // A cache of a few pages makes the children write changed pages to the
    // file long before the commit, so kills also land while the file itself
    // holds a half-done session that only the journal can undo.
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
        // Half the kills fall in the first half of the run, among the updates
        // and spills; half near its end, where the commit writes the journal
        // and the file.
        const double lo = round % 2 ? 0.0 : 0.5, hi = round % 2 ? 0.5 : 1.2;
        const auto delay = std::chrono::microseconds(static_cast<long long>(
            std::uniform_real_distribution<double>(lo, hi)(rng) * full.count()));
        const Outcome outcome = RunChild(path, value, delay);

        std::vector<LinkRecordBytes> now;
        ASSERT_EQ(testing::ReadAll(path, now), RC_OK) << "the file must always open";
        ASSERT_EQ(now.size(), kLinks);
        const std::uint8_t seen = now[0][185];
        ASSERT_TRUE(seen == current || seen == value) << int(seen);
        std::size_t mixed = 0, otherBytes = 0;
        for (std::size_t i = 0; i < kLinks; ++i) {
            mixed += now[i][185] != seen;
            auto expected = original[i];
            expected[185] = seen;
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

TEST(CfgsvcReliability, SecondProcessGetsInUseAndNothingIsLost) {
    test_support::TempDir dir;
    const auto path = dir / "two.cfg";
    testing::MakeConfig(path, {{"A", 5}, {"B", 6}});

    std::uint32_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(testing::OpenThrough(HandleRequest, path, &handle));

    // Another process (cfgtool) tries to edit while we hold the configuration,
    // waits its bounded time and gives up with the in-use code.
    std::string err;
    const auto begun = Clock::now();
    EXPECT_EQ(Spawn({CFGTOOL_PATH, "set", path, "B", "9"}, &err), 1);
    EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(kDefaultBusyTimeoutMs / 2));
    EXPECT_NE(err.find("reason c101"), std::string::npos) << err;

    std::vector<std::uint8_t> all(2 * 1824);
    auto query = BuildLinkQueryRequest(handle, all.data(), 2 * 1824);
    ASSERT_EQ(HandleRequest(query.bytes.data(), 60), RC_OK);
    auto update = BuildLinkUpdateRequest(handle, all.data(), 0);
    ASSERT_EQ(HandleRequest(update.bytes.data(), 1840), RC_OK);

    // An editor that starts while we hold the lock gets in once we let go
    // within its wait, and sees our saved change.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto close = BuildCloseRequest(handle);
        EXPECT_EQ(HandleRequest(close.bytes.data(), 284), RC_OK);
    });
    EXPECT_EQ(Spawn({CFGTOOL_PATH, "set", path, "B", "9"}, &err), 0) << err;
    later.join();

    std::vector<LinkRecordBytes> after;
    ASSERT_EQ(testing::ReadAll(path, after), RC_OK);
    EXPECT_EQ(after[0][185], 0) << "our save was lost";
    EXPECT_EQ(after[1][185], 9) << "the other process's save was lost";
}

}  // namespace
}  // namespace cfgsvc
