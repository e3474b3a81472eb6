/*
 * Drives ConfigStore and CreateConfig against real files on disk and checks the reason codes, the
 * stored bytes and what is left in the folder afterwards. A typical test builds a configuration
 * with the fixture helpers, opens a session, changes a link through UpdateDefinition, ends with
 * Close, and then reads the file again through a fresh ReadAll. Damage is planted from outside the
 * store, with plain SQLite connections or byte edits, and failing disk steps are injected through
 * SetFileCalls. Refused or failed operations are judged by comparing the whole file with a copy of
 * its bytes taken earlier. Several helpers contain ASSERTs, which end only the helper itself, so
 * some callers wrap them in ASSERT_NO_FATAL_FAILURE.
 */
#include "cfgsvc/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "cfgsvc/config_fixtures.h"
#include "cfgsvc/edit_files.h"
#include "cfgsvc/request_blocks.h"
#include "testing/test_support.h"

namespace cfgsvc {
namespace {

using test_support::TempDir;
using testing::LinkList;
using testing::MakeConfig;
using testing::ReadAll;

// Runs SQL on a plain SQLite connection that bypasses the store, so tests can make files the store
// would refuse to write. Each call opens and closes its own connection, so the next call reads the
// schema afresh from the file.
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // The message is copied out before it is freed, and the connection is closed before the result
    // is asserted, so a failing statement leaks neither of them.
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Opens a session only to learn its code. A session that did open is dropped when `store` goes out
// of scope, which lets its lock go, so callers can use this repeatedly to ask whether the file can
// be edited now.
std::uint16_t OpenCode(const std::string& path, OpenMode mode = OpenMode::Edit) {
    std::unique_ptr<ConfigStore> store;
    std::string error;
    const std::uint16_t code = ConfigStore::Open(path, mode, store, &error);
    // Checks the contract of Open on every use: a session is handed out exactly when the code is
    // RC_OK.
    EXPECT_EQ(code == RC_OK, store != nullptr);
    EXPECT_TRUE(code == RC_OK || !error.empty()) << "a failure must say why";
    return code;
}

TEST(CfgsvcStore, CreatedFileReadsBackInOrderWithServiceBytes) {
    TempDir dir;
    const auto path = dir / "a.cfg";
    // The names are deliberately not in alphabetical order, so reading back in name order would
    // fail. EIGHTCHR fills all 8 name bytes and leaves no terminating zero, and 255 is the largest
    // value one byte can hold.
    const LinkList links{{"ZETA", 5}, {"ALPHA", 0}, {"EIGHTCHR", 255}};
    MakeConfig(path, links);

    std::vector<LinkRecordBytes> records;
    ASSERT_EQ(ReadAll(path, records), RC_OK);
    ASSERT_EQ(records.size(), 3u);
    const auto expected = testing::RecordsFor(links);
    for (std::size_t i = 0; i < 3; ++i) {
        // Compares all 1824 bytes of the record, so the service bytes at both ends are checked
        // along with the definition.
        EXPECT_EQ(records[i], expected[i]) << "record " << i << " differs from what was stored";
    }
    EXPECT_EQ(LinkNameOf(records[2].data() + link_record::kDefinition), "EIGHTCHR");
    EXPECT_EQ(records[2][link_record::kMaxIfrmRcvd], 255);
}

TEST(CfgsvcStore, UpdateReplacesDefinitionKeepsServiceBytesAndOtherLinks) {
    TempDir dir;
    const auto path = dir / "u.cfg";
    MakeConfig(path, {{"A", 1}, {"B", 2}, {"C", 3}});
    std::vector<LinkRecordBytes> before;
    ASSERT_EQ(ReadAll(path, before), RC_OK);

    std::unique_ptr<ConfigStore> store;
    std::string error;
    ASSERT_EQ(ConfigStore::Open(path, OpenMode::Edit, store, &error), RC_OK) << error;
    // Starts from the stored record of B, so every byte not changed below should come back as it
    // was.
    auto changed = before[1];
    changed[link_record::kMaxIfrmRcvd] = 0;
    changed[1000] ^= 0xFF;  // any definition byte travels, not only max_ifrm_rcvd
    changed[0] ^= 0xFF;     // service bytes in the caller's copy are not stored
    // The pointer skips the lead bytes, since UpdateDefinition takes a definition and not a whole
    // record. The flipped byte 0 therefore lies before what is passed.
    ASSERT_EQ(store->UpdateDefinition(changed.data() + link_record::kDefinition, &error), RC_OK)
        << error;

    auto stranger = before[1];
    // All 8 name bytes are overwritten, six letters and two zeros, so nothing of the old name
    // remains behind the new one.
    std::memcpy(stranger.data() + link_record::kLinkName, "NOSUCH\0\0", 8);
    // An unknown name is refused without dooming the session: the Close further down must still
    // save the earlier update of B.
    EXPECT_EQ(store->UpdateDefinition(stranger.data() + link_record::kDefinition, &error),
              RC_UNKNOWN_LINK);
    // A zero first byte makes the name empty. That is a malformed request, told apart from a
    // well-formed name that no link has.
    auto nameless = before[1];
    nameless[link_record::kLinkName] = 0;
    EXPECT_EQ(store->UpdateDefinition(nameless.data() + link_record::kDefinition, &error),
              RC_BAD_FIELD);
    ASSERT_EQ(store->Close(true, &error), RC_OK) << error;

    std::vector<LinkRecordBytes> after;
    ASSERT_EQ(ReadAll(path, after), RC_OK);
    ASSERT_EQ(after.size(), 3u);
    // The neighbours on both sides of the changed row must be identical in every byte.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(after[1][link_record::kMaxIfrmRcvd], 0);
    EXPECT_EQ(after[1][1000], changed[1000]);
    // Byte 0 was flipped in the caller's copy, so equality with `before` shows that the stored
    // lead was kept and not replaced.
    EXPECT_EQ(after[1][0], before[1][0]);
    EXPECT_EQ(after[1][1], before[1][1]);
    EXPECT_EQ(after[1][link_record::kServiceTail], before[1][link_record::kServiceTail]);
}

TEST(CfgsvcStore, CloseWithoutSaveAndDestructionDiscard) {
    TempDir dir;
    const auto path = dir / "d.cfg";
    MakeConfig(path, {{"A", 9}});
    const std::string original = test_support::ReadFile(path);
    // The first pass ends the session by destruction alone, the second by Close(false). Both use
    // the same file, so the second open also shows that the destructor let the lock go.
    for (int useClose = 0; useClose < 2; ++useClose) {
        std::unique_ptr<ConfigStore> store;
        std::string error;
        ASSERT_EQ(ConfigStore::Open(path, OpenMode::Edit, store, &error), RC_OK);
        auto record = testing::RecordsFor({{"A", 9}})[0];
        record[link_record::kMaxIfrmRcvd] = 0;
        ASSERT_EQ(store->UpdateDefinition(record.data() + link_record::kDefinition, &error), RC_OK);
        if (useClose) {
            EXPECT_EQ(store->Close(false, &error), RC_OK);
            // A closed session stays closed: a second Close reports a bad handle and does not
            // repeat the first result.
            EXPECT_EQ(store->Close(false, &error), RC_BAD_HANDLE);
        }
    }
    // One comparison after both passes is enough, because a write by either of them would still
    // show here.
    EXPECT_EQ(test_support::ReadFile(path), original);
}

TEST(CfgsvcStore, SecondEditorIsInUseReaderIsNot) {
    TempDir dir;
    const auto path = dir / "busy.cfg";
    MakeConfig(path, {{"A", 1}});
    // The refused open below waits for the whole busy timeout, so 50 ms replaces the default of
    // 3000 ms. The default returns when the test's scope ends.
    const ScopedBusyTimeout shortWait(50);
    std::unique_ptr<ConfigStore> first;
    std::string error;
    ASSERT_EQ(ConfigStore::Open(path, OpenMode::Edit, first, &error), RC_OK);
    EXPECT_EQ(OpenCode(path, OpenMode::Edit), RC_IN_USE);
    EXPECT_EQ(OpenCode(path, OpenMode::Read), RC_OK);
    // The lock must go with Close itself: `first` still exists when the next line opens the file
    // for editing.
    first->Close(false, &error);
    EXPECT_EQ(OpenCode(path, OpenMode::Edit), RC_OK);
}

// Names in the configuration's folder other than the configuration itself: a
// session must leave no work copy behind, whatever its end.
std::vector<std::string> Leftovers(const std::string& dir, const std::string& keep) {
    std::vector<std::string> names;
    // The iterator also lists names that begin with a dot, so hidden work copies, private folders
    // and lock files are seen.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
#ifdef _WIN32
        // The lock file of editors stays there, for whoever waits on it.
        if (name == "." + keep + ".cfgsvc-lock") continue;
#endif
        if (name != keep) names.push_back(name);
    }
    return names;
}

// Makes one step of a save fail the way a full or failing disk would.
struct FailingStep {
    // Shown by SCOPED_TRACE, so a failure tells which injected step it belongs to.
    const char* name;
    // The whole table of calls for one save, in the order copy, sync, put in place. One entry
    // fails on purpose and the others do the real work, so the save gets exactly as far as that
    // step.
    FileCalls calls;
    std::uint16_t code;  // what the close reports
    bool replaced;       // whether the new file is in place afterwards
};

#ifdef _WIN32
// Sets the thread's last error before returning -1, as a failing system call would leave it.
int FailSync(void*) {
    SetLastError(ERROR_IO_DEVICE);
    return -1;
}

int FailReplace(const wchar_t*, const wchar_t*) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return -1;
}

std::vector<FailingStep> FailingSteps() {
    // The real calls fill the entries that are not meant to fail in a row.
    const FileCalls& system = SystemFileCalls();
    // Windows has no directory to sync: the move is written through.
    return {
        {"flush of the copy", {system.copyRange, FailSync, system.replace}, RC_SAVE_FAILED, false},
        {"move", {system.copyRange, system.sync, FailReplace}, RC_SAVE_FAILED, false},
    };
}
#else
// The same sync entry serves the copy and its directory, so the kind of descriptor decides: a
// regular file fails with EIO, anything else is really synced. If fstat fails, the call falls
// through to fsync, which reports the problem itself.
int FailIfFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

// The counterpart of FailIfFile: the copy is really synced and the rename takes place, and only
// the directory's sync after it fails.
int FailIfDirectory(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

long CopyRange(int in, int out, std::size_t length) {
    // Null offsets make the kernel read and write at the descriptors' own file positions and
    // advance them. The call may copy fewer bytes than asked for and returns how many it did.
    return static_cast<long>(::copy_file_range(in, nullptr, out, nullptr, length, 0));
}

int RenameAt(int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat(fromDir, from, toDir, to);
}

int FailRename(int, const char*, int, const char*) {
    // EXDEV is what rename gives for two different file systems.
    errno = EXDEV;
    return -1;
}

std::vector<FailingStep> FailingSteps() {
    return {
        {"sync of the copy", {CopyRange, FailIfFile, RenameAt}, RC_SAVE_FAILED, false},
        {"rename", {CopyRange, ::fsync, FailRename}, RC_SAVE_FAILED, false},
        // The rename is done: the new file is there, but it is not yet safe
        // from a crash, and the caller hears so.
        {"sync of the directory", {CopyRange, FailIfDirectory, RenameAt}, RC_NOT_DURABLE, true},
    };
}
#endif

// Opens `path` for editing and sets link A's max_ifrm_rcvd to 0 in the session.
void EditAndResetA(const std::string& path, std::unique_ptr<ConfigStore>& store) {
    // Leaves the session open in `store` for the caller to end. No record is read first, so the
    // update is placed through the name index. The definition comes from the fixture and assumes
    // that A was made with the value 1.
    std::string error;
    ASSERT_EQ(ConfigStore::Open(path, OpenMode::Edit, store, &error), RC_OK) << error;
    auto record = testing::RecordsFor({{"A", 1}})[0];
    record[link_record::kMaxIfrmRcvd] = 0;
    ASSERT_EQ(store->UpdateDefinition(record.data() + link_record::kDefinition, &error), RC_OK)
        << error;
}

TEST(CfgsvcStore, FailedSaveStepLeavesTheFileAsItWasAndIsReported) {
    for (const auto& step : FailingSteps()) {
        SCOPED_TRACE(step.name);
        TempDir dir;
        const auto path = dir / "commit.cfg";
        MakeConfig(path, {{"A", 1}, {"B", 2}});
        // Taken before the session starts, so it also shows any change made by the open or the
        // update and not only by the failing save.
        const std::string original = test_support::ReadFile(path);
        std::unique_ptr<ConfigStore> store;
        std::string error;
        ASSERT_NO_FATAL_FAILURE(EditAndResetA(path, store));

        // Set only after the open and the update, so making the work copy uses the real calls. The
        // store gets a pointer into the step, which must outlive the Close; it is reset right
        // after, so ReadAll and the later open run undisturbed.
        SetFileCalls(&step.calls);
        error.clear();
        EXPECT_EQ(store->Close(true, &error), step.code);
        SetFileCalls(nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(store->Close(true, &error), RC_BAD_HANDLE) << "the session is over either way";

        std::vector<LinkRecordBytes> after;
        ASSERT_EQ(ReadAll(path, after), RC_OK);
        // A had 1 and the session set 0, so 0 means the new file is in place and 1 means the old
        // one still is.
        EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], step.replaced ? 0 : 1);
        // Only steps before the rename promise the old bytes. Once the directory sync is reached,
        // the file has already been replaced.
        if (!step.replaced) {
            EXPECT_EQ(test_support::ReadFile(path), original);
        }
        // The work copy must be gone after a failure before the rename just as after a completed
        // one.
        EXPECT_TRUE(Leftovers(dir.path(), "commit.cfg").empty());
        // And the file can be edited again at once.
        EXPECT_EQ(OpenCode(path), RC_OK);
    }
}

#ifdef _WIN32
// Windows replaces no file that a reader holds open: the save waits for the reader,
// then gives up and leaves the file as it was.
TEST(CfgsvcStore, ReaderThatStaysHoldsUpASaveWhichFailsWithoutChangingTheFile) {
    TempDir dir;
    const auto path = dir / "reader.cfg";
    MakeConfig(path, {{"A", 1}, {"B", 2}});
    const std::string original = test_support::ReadFile(path);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    // BEGIN alone takes no lock in SQLite; the SELECT starts the read, and the open transaction
    // then holds it until the ROLLBACK.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM links;", nullptr, nullptr, nullptr),
              SQLITE_OK);

    // A commit waits ten times the busy timeout for readers, so 50 ms makes it about half a second
    // where the default would take 30 seconds.
    const ScopedBusyTimeout shortWait(50);
    std::unique_ptr<ConfigStore> store;
    std::string error;
    ASSERT_NO_FATAL_FAILURE(EditAndResetA(path, store));
    EXPECT_EQ(store->Close(true, &error), RC_SAVE_FAILED);
    EXPECT_NE(error.find("another program"), std::string::npos) << error;
    // The reader has to let go before the checks below, since the last of them opens the file for
    // editing.
    sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    EXPECT_EQ(test_support::ReadFile(path), original);
    EXPECT_TRUE(Leftovers(dir.path(), "reader.cfg").empty());
    EXPECT_EQ(OpenCode(path), RC_OK) << "the next editor gets the lock";
}
#else
TEST(CfgsvcStore, ReaderKeepsItsViewAndDoesNotHoldUpASave) {
    TempDir dir;
    const auto path = dir / "reader.cfg";
    MakeConfig(path, {{"A", 1}, {"B", 2}});
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    // The SELECT is needed because BEGIN by itself starts no read. From here the reader's open
    // descriptor refers to the file as it is before the save.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM links;", nullptr, nullptr, nullptr),
              SQLITE_OK);

    std::unique_ptr<ConfigStore> store;
    std::string error;
    ASSERT_EQ(ConfigStore::Open(path, OpenMode::Edit, store, &error), RC_OK) << error;
    auto record = testing::RecordsFor({{"A", 1}})[0];
    record[link_record::kMaxIfrmRcvd] = 0;
    ASSERT_EQ(store->UpdateDefinition(record.data() + link_record::kDefinition, &error), RC_OK);
    // The save renames a new file over the name, which POSIX allows while the old file is open.
    // The reader therefore neither delays it nor notices it.
    EXPECT_EQ(store->Close(true, &error), RC_OK) << error;

    // The reader's transaction still sees the configuration it started on.
    sqlite3_stmt* stmt = nullptr;
    // substr counts from 1, so 184 is definition byte 183, which is record byte 185 behind the two
    // lead bytes. The reader must still find the old value 1, printed as 01.
    ASSERT_EQ(sqlite3_prepare_v2(reader,
                                 "SELECT hex(substr(definition, 184, 1)) FROM links"
                                 " WHERE position = 0",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "01");
    sqlite3_finalize(stmt);
    sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    // A new open goes by the name and so reaches the new file, while the old one lived on only
    // through the reader's descriptor.
    std::vector<LinkRecordBytes> after;
    ASSERT_EQ(ReadAll(path, after), RC_OK);
    EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], 0);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}
#endif

TEST(CfgsvcStore, StaleWorkCopyIsNeverTakenForTheConfigurationAndIsRemoved) {
    TempDir dir;
    const auto path = dir / "stale.cfg";
    MakeConfig(path, {{"A", 1}, {"B", 2}});
    const auto work = WorkCopyPathFor(path);
    EXPECT_EQ(std::filesystem::path(work).parent_path(), std::filesystem::path(dir.path()));
    const std::string workName = std::filesystem::path(work).filename().string();
    // rfind with start position 0 can match only at the beginning, so this asks whether the name
    // starts with the dot and the file's name.
    EXPECT_EQ(workName.rfind(".stale.cfg", 0), 0u)
        << "a hidden name after the file's: " << workName;

    const auto outside = dir / "outside";
    test_support::WriteFile(outside, "not to be touched");
    // What killed sessions leave: half a copy; a whole copy holding other
    // values; and a symbolic link someone planted under the copy's name.
    const std::vector<std::function<void()>> stale{
        [&] { test_support::WriteFile(work, test_support::ReadFile(path).substr(0, 70000)); },
        [&] {
            // This leftover is a valid configuration of its own, so only its values give it away:
            // 9 where the real file holds 1 and 2.
            MakeConfig(work, {{"A", 9}, {"B", 9}});
        },
#ifndef _WIN32
        [&] { std::filesystem::create_symlink(outside, work); },
#endif
    };
    for (std::size_t i = 0; i < stale.size(); ++i) {
        SCOPED_TRACE("stale copy " + std::to_string(i));
        // Planted before the open, because the start of a session is when such leftovers have to
        // be dealt with.
        stale[i]();
        std::unique_ptr<ConfigStore> store;
        std::string error;
        ASSERT_EQ(ConfigStore::Open(path, OpenMode::Edit, store, &error), RC_OK) << error;
        // The vector holds its arrays back to back, so ReadRecords can fill both records, 2 * 1824
        // bytes, from the first one's address.
        std::vector<LinkRecordBytes> records(2);
        std::size_t copied = 0;
        ASSERT_EQ(store->ReadRecords(records[0].data(), 2, copied, &error), RC_OK);
        ASSERT_EQ(copied, 2u);
        EXPECT_EQ(records[0][link_record::kMaxIfrmRcvd], 1) << "the session read the stale copy";
        records[1][link_record::kMaxIfrmRcvd] = 3;
        // This update follows a reading of both links, so the name index is first proved against
        // that reading and the row is then written directly.
        ASSERT_EQ(store->UpdateDefinition(records[1].data() + link_record::kDefinition, &error),
                  RC_OK)
            << error;
        ASSERT_EQ(store->Close(true, &error), RC_OK) << error;
        // symlink_status looks at the entry itself. A plain exists would follow a planted link and
        // answer for its target instead.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(work)));
        std::vector<LinkRecordBytes> after;
        ASSERT_EQ(ReadAll(path, after), RC_OK);
        EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], 1);
        EXPECT_EQ(after[1][link_record::kMaxIfrmRcvd], 3);
        // B now holds 3, so the file is made anew and each case starts from 1 and 2.
        MakeConfig(path, {{"A", 1}, {"B", 2}});
    }
    // Neither writing the work copy nor removing the stale one may reach through the planted link
    // into its target.
    EXPECT_EQ(test_support::ReadFile(outside), "not to be touched");
}

#ifndef _WIN32
// POSIX owners, modes and links; on Windows the copy takes the file's attributes.
TEST(CfgsvcStore, SaveKeepsModeOwnerAndSymbolicLink) {
    TempDir dir;
    const auto real = dir / "real/link.cfg";
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directories(dir / "links");
    MakeConfig(real, {{"A", 1}});
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // Giving a file to another owner normally takes root, so ownership is checked only when the
    // test runs as root; mode and links are checked either way.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(real.c_str(), 1234, 5678), 0);
    }
    const auto link = dir / "links/via.cfg";
    // A relative target counts from the link's own folder: links/../real/link.cfg is the real
    // file. Resolving it from the working directory would miss it.
    std::filesystem::create_symlink("../real/link.cfg", link);
    const auto hardLink = dir / "real/hard.cfg";
    std::filesystem::create_hard_link(real, hardLink);

    std::unique_ptr<ConfigStore> store;
    std::string error;
    // Opened through the link, so the session has to follow it: a rename over the link's own name
    // would turn it into a plain file.
    ASSERT_EQ(ConfigStore::Open(link, OpenMode::Edit, store, &error), RC_OK) << error;
    EXPECT_EQ(WorkCopyPathFor(link), WorkCopyPathFor(real)) << "the copy lies beside the target";
    auto record = testing::RecordsFor({{"A", 1}})[0];
    record[link_record::kMaxIfrmRcvd] = 0;
    ASSERT_EQ(store->UpdateDefinition(record.data() + link_record::kDefinition, &error), RC_OK);
    ASSERT_EQ(store->Close(true, &error), RC_OK) << error;

    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link must stay a link";
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type. The work copy
    // is a new file, so these have to be carried over to it.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    std::vector<LinkRecordBytes> after;
    ASSERT_EQ(ReadAll(link, after), RC_OK);
    EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], 0);
    // A save makes a new file, so another hard link keeps the old one.
    ASSERT_EQ(ReadAll(hardLink, after), RC_OK);
    EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], 1);
    // The second hard link was put there by the test; anything else beside the target would be a
    // leftover of the session.
    EXPECT_TRUE(Leftovers(dir / "real", "link.cfg") == std::vector<std::string>{"hard.cfg"});
    EXPECT_TRUE(Leftovers(dir / "links", "via.cfg").empty());
}
#endif

// A name index whose entries for the first two links are swapped with their
// rows: the index leads FIRST to SECOND's row. PRAGMA quick_check does not
// compare an index with its table, so the file passes the open's checks.
void MisleadNameIndex(const std::string& path) {
    // Takes the index out of the schema, swaps the two rows and puts the index back on its old
    // pages. Its entries still say FIRST is at position 0 and SECOND at 1, while the rows now hold
    // them the other way round.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'links_by_name'",
                           -1, &stmt, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The index's root page has to be remembered before its schema row goes, since that number is
    // all that connects the schema with the entries.
    const int root = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // DROP INDEX would free the index's pages. Deleting only the schema row leaves them intact,
    // and the next connection, which reads the schema afresh, no longer knows of an index to
    // maintain.
    Exec(path,
         "PRAGMA writable_schema = ON;"
         "DELETE FROM sqlite_schema WHERE name = 'links_by_name';");
    // Position is the primary key, so the rows cannot be exchanged directly. The first row waits
    // at -1, which no link uses, while the second takes its place.
    Exec(path,
         "UPDATE links SET position = -1 WHERE position = 0;"
         "UPDATE links SET position = 0 WHERE position = 1;"
         "UPDATE links SET position = 1 WHERE position = -1;");
    // The values are type, name, table, root page and SQL. The old root page makes the untouched
    // entries count as this table's index again.
    Exec(path,
         "PRAGMA writable_schema = ON;"
         "INSERT INTO sqlite_schema VALUES('index', 'links_by_name', 'links', " +
             std::to_string(root) + ", 'CREATE UNIQUE INDEX links_by_name ON links(name)');");
}

TEST(CfgsvcStore, MisleadingNameIndexNeverSteersAnUpdateIntoAnotherLink) {
    // A caller that read every link has its updates placed by that reading, and the
    // index is proved against it before the first write; one that read only some
    // has them placed by the index, row by row.
    for (const std::size_t read : {std::size_t{3}, std::size_t{1}}) {
        // With 3 the reading covers every link and the index is compared with it as a whole; with
        // 1 the partial reading is dropped and each update relies on the index.
        SCOPED_TRACE("links read: " + std::to_string(read));
        TempDir dir;
        const auto path = dir / "index.cfg";
        MakeConfig(path, {{"FIRST", 5}, {"SECOND", 7}, {"THIRD", 9}});
        MisleadNameIndex(path);
        const std::string damaged = test_support::ReadFile(path);

        std::unique_ptr<ConfigStore> store;
        std::string error;
        ASSERT_EQ(ConfigStore::Open(path, OpenMode::Edit, store, &error), RC_OK)
            << "the fixture must pass the open's checks: " << error;
        // Written in the order the rows have after the swap. ReadRecords overwrites the first
        // `read` of them, and the rest keep their fixture values, so all three can be used for
        // updates in both passes.
        std::vector<LinkRecordBytes> records = testing::RecordsFor({{"SECOND", 7}, {"FIRST", 5},
                                                                    {"THIRD", 9}});
        std::size_t copied = 0;
        ASSERT_EQ(store->ReadRecords(records[0].data(), read, copied, &error), RC_OK);
        ASSERT_EQ(LinkNameOf(records[0].data() + link_record::kDefinition), "SECOND");

        // THIRD is where the index says; FIRST is not.
        records[2][link_record::kMaxIfrmRcvd] = 0;
        const std::uint16_t third =
            store->UpdateDefinition(records[2].data() + link_record::kDefinition, &error);
        if (read == 1) {
            // THIRD was not swapped, so its entry leads to the right row and the write is
            // accepted. This shows that an index-guided update checks only the row it reaches.
            EXPECT_EQ(third, RC_OK) << error;
            records[1][link_record::kMaxIfrmRcvd] = 0;
            // The index leads FIRST to position 0, where SECOND now lives. The name stored there
            // does not match, so nothing is written and the session is doomed.
            EXPECT_EQ(store->UpdateDefinition(records[1].data() + link_record::kDefinition, &error),
                      RC_DAMAGED_OR_OLD);
        } else {
            // After a full reading, one wrong entry condemns the index before the first write, so
            // even THIRD is refused although its own entry is right.
            EXPECT_EQ(third, RC_DAMAGED_OR_OLD);
        }
        EXPECT_NE(error.find("index"), std::string::npos) << error;
        // Doomed: nothing more is taken, and nothing is saved.
        records[0][link_record::kMaxIfrmRcvd] = 0;
        EXPECT_EQ(store->UpdateDefinition(records[0].data() + link_record::kDefinition, &error),
                  RC_DAMAGED_OR_OLD);
        // The close repeats the code that doomed the session and does not save, even though `save`
        // is true.
        EXPECT_EQ(store->Close(true, &error), RC_DAMAGED_OR_OLD);
        // In the pass with one link read, THIRD had already been changed in the work copy; that
        // change must be lost as well.
        EXPECT_EQ(test_support::ReadFile(path), damaged);
        EXPECT_TRUE(Leftovers(dir.path(), "index.cfg").empty());
    }
}

TEST(CfgsvcStore, CreateRefusesExistingFileUnlessReplacing) {
    TempDir dir;
    const auto path = dir / "c.cfg";
    test_support::WriteFile(path, "keep me");
    std::string error;
    EXPECT_NE(CreateConfig(path, testing::RecordsFor({{"A", 1}}), false, &error), RC_OK);
    EXPECT_EQ(test_support::ReadFile(path), "keep me");
    // Replacing does not ask for a valid configuration under the name: the plain text written
    // above is replaced too.
    EXPECT_EQ(CreateConfig(path, testing::RecordsFor({{"A", 1}}), true, &error), RC_OK) << error;
    EXPECT_EQ(OpenCode(path), RC_OK);
    // No temporary file is left behind.
    EXPECT_TRUE(Leftovers(dir.path(), "c.cfg").empty());
}

TEST(CfgsvcStore, CreateRejectsDuplicateAndEmptyNames) {
    TempDir dir;
    std::string error;
    EXPECT_NE(CreateConfig(dir / "x", testing::RecordsFor({{"A", 1}, {"A", 2}}), false, &error),
              RC_OK);
    auto nameless = testing::RecordsFor({{"A", 1}});
    nameless[0][link_record::kLinkName] = 0;
    EXPECT_NE(CreateConfig(dir / "y", nameless, false, &error), RC_OK);
    // A refused creation must not leave a partial file under the requested name.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "y"));
}

// One row of the table behind the test of refused files: `make` builds the file at the given path,
// and both kinds of open must then answer with a code from `accepted`. The name serves as file
// name and trace text.
struct BadFile {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::vector<std::uint16_t> accepted;  // the open must give one of these
};

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    // The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every
    // platform. The cast keeps the low 8 bits of each number.
    for (auto& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

void MakeGood(const std::string& path) {
    MakeConfig(path, {{"A", 1}, {"B", 2}, {"C", 3}});
}

void MakeGoodLarge(const std::string& path) {
    std::string error;
    // 200 records of 1824 bytes are 364,800 bytes of data alone, so the file spans several pages
    // even at SQLite's largest page size and can lose some of them.
    ASSERT_EQ(CreateConfig(path, testing::GeneratedRecords(200, 3), true, &error), RC_OK);
}

std::vector<BadFile> BadFiles() {
    // The two verdicts: foreign means the file cannot be recognised as a configuration at all,
    // damaged means it carries the right application id but its version, schema or rows do not
    // hold up.
    const std::vector<std::uint16_t> foreign{RC_NOT_CONFIG_FILE};
    const std::vector<std::uint16_t> damaged{RC_DAMAGED_OR_OLD};
    return {
        {"empty", [](auto& p) { test_support::WriteFile(p, ""); }, foreign},
        {"text", [](auto& p) { test_support::WriteFile(p, "[links]\nA=5\nB=0\n"); }, foreign},
        {"random", [](auto& p) { test_support::WriteFile(p, RandomBytes(8192, 7)); }, foreign},
        {"random_small", [](auto& p) { test_support::WriteFile(p, RandomBytes(37, 8)); }, foreign},
        {"other_sqlite", [](auto& p) { Exec(p, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"); },
         foreign},
        {"other_app_id_with_links",
         [](auto& p) {
             MakeGood(p);
             // The links table stays correct, so the application id alone has to make the file
             // foreign.
             Exec(p, "PRAGMA application_id = 12345;");
         },
         foreign},
        {"header_only",
         [](auto& p) {
             MakeGood(p);
             // 50 bytes are half of SQLite's 100-byte header, which is why either verdict is
             // accepted.
             test_support::WriteFile(p, test_support::ReadFile(p).substr(0, 50));
         },
         {RC_NOT_CONFIG_FILE, RC_DAMAGED_OR_OLD}},
        {"unknown_schema_format",
         [](auto& p) {
             MakeGood(p);
             auto bytes = test_support::ReadFile(p);
             // The schema format number sits big-endian at offset 44; SQLite knows 1 to 4.
             bytes[47] = 9;
             test_support::WriteFile(p, bytes);
         },
         foreign},
        {"truncated_half",
         [](auto& p) {
             MakeGoodLarge(p);
             const auto bytes = test_support::ReadFile(p);
             // The header survives and still describes the full file, so it is recognised as a
             // configuration and the missing pages make it damaged.
             test_support::WriteFile(p, bytes.substr(0, bytes.size() / 2));
         },
         damaged},
        {"page_overwritten",
         [](auto& p) {
             MakeGoodLarge(p);
             auto bytes = test_support::ReadFile(p);
             // The page size sits big-endian at offset 16 of the file; 1 means 65536.
             std::size_t page =
                 static_cast<std::uint8_t>(bytes[16]) * 256u + static_cast<std::uint8_t>(bytes[17]);
             // Header bytes 0x10 0x00, for example, give 16 * 256 + 0 = 4096. The casts above
             // matter because char may be signed. 65536 does not fit in two bytes, hence the
             // special value.
             if (page == 1) page = 65536;
             // Guarantees that the fill below stays inside the string. Pages count from 1, so page
             // 2 covers the bytes from `page` up to 2 * `page`.
             ASSERT_GE(bytes.size(), 3 * page);
             // Page 2 holds link rows; overwriting it whole breaks its structure.
             std::fill(bytes.begin() + page, bytes.begin() + 2 * page, '\xA5');
             test_support::WriteFile(p, bytes);
         },
         damaged},
        {"older_version",
         [](auto& p) {
             MakeGood(p);
             // Version 0 lies below the current 1 and counts as damaged or old; the next case, 2,
             // lies above it and has a code of its own.
             Exec(p, "PRAGMA user_version = 0;");
         },
         damaged},
        {"newer_version",
         [](auto& p) {
             MakeGood(p);
             Exec(p, "PRAGMA user_version = 2;");
         },
         {RC_NEWER_VERSION}},
        {"no_links_table",
         [](auto& p) {
             MakeGood(p);
             Exec(p, "DROP TABLE links;");
         },
         damaged},
        {"no_name_index",
         [](auto& p) {
             MakeGood(p);
             Exec(p, "DROP INDEX links_by_name;");
         },
         damaged},
        {"duplicate_names",
         [](auto& p) {
             MakeGood(p);
             // The unique index would reject the copied row, so it is dropped first and made again
             // under the same name without UNIQUE. Position 7 is free, so the primary key does not
             // object.
             Exec(p,
                  "DROP INDEX links_by_name;"
                  "INSERT INTO links SELECT 7, name, lead, definition, tail FROM links"
                  " WHERE position = 0;"
                  "CREATE INDEX links_by_name ON links(name);");
         },
         damaged},
        {"short_definition",
         [](auto& p) {
             MakeGood(p);
             // One byte short of the 1821 that a definition must have; substr of a blob is still a
             // blob, so only the size is wrong.
             Exec(p,
                  "UPDATE links SET definition = substr(definition, 1, 1820) WHERE position = 1;");
         },
         damaged},
        {"text_definition",
         [](auto& p) {
             MakeGood(p);
             // The cast changes the storage class and a BLOB column does not convert it back, so
             // the row holds text where the schema promises a blob.
             Exec(p, "UPDATE links SET definition = CAST(definition AS TEXT) WHERE position = 1;");
         },
         damaged},
        {"long_lead",
         [](auto& p) {
             MakeGood(p);
             Exec(p, "UPDATE links SET lead = x'000000' WHERE position = 2;");
         },
         damaged},
        {"name_not_in_definition",
         [](auto& p) {
             MakeGood(p);
             // x'5A' is the letter Z, while the definition in that row still says A.
             Exec(p, "UPDATE links SET name = x'5A' WHERE position = 0;");
         },
         damaged},
        {"trigger",
         [](auto& p) {
             MakeGood(p);
             // This trigger would empty the table at the first update, so the file has to be
             // refused at the open, before any update is tried.
             Exec(p,
                  "CREATE TRIGGER t AFTER UPDATE ON links BEGIN"
                  " DELETE FROM links; END;");
         },
         damaged},
    };
}

TEST(CfgsvcStore, DamagedAndForeignFilesAreRefusedAndLeftAlone) {
    TempDir dir;
    for (const auto& bad : BadFiles()) {
        SCOPED_TRACE(bad.name);
        const auto path = dir / bad.name;
        bad.make(path);
        // Read after the damage is done, since the damaged bytes are what must be left alone.
        const std::string before = test_support::ReadFile(path);
        // The editing open checks beside its copying and the reading open works on the file
        // itself, so both paths have to reach an accepted verdict.
        for (OpenMode mode : {OpenMode::Edit, OpenMode::Read}) {
            const std::uint16_t code = OpenCode(path, mode);
            EXPECT_NE(std::find(bad.accepted.begin(), bad.accepted.end(), code), bad.accepted.end())
                << "got " << std::hex << code;
        }
        EXPECT_EQ(test_support::ReadFile(path), before) << "a refused file must not change";
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::symlink_status(WorkCopyPathFor(path))))
            << "a refused file leaves no work copy";
    }
}

TEST(CfgsvcStore, WriteAheadLogFileIsNotEditedByCopy) {
    // Part of such a file may live in its log, where a copy of the file alone
    // would lose it; we never write files that way, so it is not ours to edit.
    TempDir dir;
    const auto path = dir / "wal.cfg";
    MakeGood(path);
    // The mode is recorded in the file's header and outlives the connection. Exec's close, the
    // last on the file, moves the log back into the file and deletes it, so `before` holds
    // everything.
    Exec(path, "PRAGMA journal_mode = WAL;");
    const std::string before = test_support::ReadFile(path);
    EXPECT_EQ(OpenCode(path, OpenMode::Edit), RC_DAMAGED_OR_OLD);
#ifdef _WIN32
    EXPECT_EQ(OpenCode(path, OpenMode::Read), RC_OK);
#else
    // Nor is it read: a reader would have to make the log's files beside it.
    EXPECT_EQ(OpenCode(path, OpenMode::Read), RC_DAMAGED_OR_OLD);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
#endif
    EXPECT_EQ(test_support::ReadFile(path), before);
}

#ifndef _WIN32
// Opening a FIFO for reading waits for a writer; neither kind of open may.
TEST(CfgsvcStore, FilesThatAreNoPlainFilesAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir / "fifo.cfg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO has no writer, so an open that waits for one would never return and the test would
    // hang. /dev/null covers a device that opens at once but is no regular file.
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        for (const OpenMode mode : {OpenMode::Edit, OpenMode::Read}) {
            EXPECT_EQ(OpenCode(path, mode), RC_CANNOT_OPEN) << path;
        }
    }
}

// A save copies data and leaves holes as holes.
TEST(CfgsvcStore, SparseConfigurationStaysSparse) {
    TempDir dir;
    const std::string path = dir / "sparse.cfg";
    MakeConfig(path, {{"A", 1}, {"B", 2}});
    // Extends the file to 256 MiB without writing data, so nearly all of it is a hole.
    ASSERT_EQ(::truncate(path.c_str(), off_t{256} << 20), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::unique_ptr<ConfigStore> store;
    EditAndResetA(path, store);
    ASSERT_EQ(store->Close(true), RC_OK);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // st_blocks counts units of 512 bytes. One MiB of growth is allowed for differences in
    // allocation, while a copy that filled the hole would add about 256.
    EXPECT_LE(after.st_blocks * 512, before.st_blocks * 512 + (off_t{1} << 20));
    std::vector<LinkRecordBytes> records;
    ASSERT_EQ(ReadAll(path, records), RC_OK);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][link_record::kMaxIfrmRcvd], 0);
}
#endif

TEST(CfgsvcStore, MissingFileAndDirectoryCannotBeOpenedAndAreNotCreated) {
    TempDir dir;
    EXPECT_EQ(OpenCode(dir / "missing.cfg"), RC_CANNOT_OPEN);
    // SQLite creates a missing file by default, so a failed open has to be shown to leave none
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.cfg"));
    EXPECT_EQ(OpenCode(dir.path()), RC_CANNOT_OPEN);
    std::unique_ptr<ConfigStore> store;
    std::string error;
    // An empty path is refused as a bad field, unlike a path that names something which cannot be
    // opened.
    EXPECT_EQ(ConfigStore::Open("", OpenMode::Edit, store, &error), RC_BAD_FIELD);
}

TEST(CfgsvcStore, NamesSpecialToSqliteArePlainFiles) {
    TempDir dir;
    {
        // The special names work only as bare relative names, so the test has to stand in the
        // folder itself. The inner block ends the change of directory before the temporary folder
        // is removed.
        test_support::ScopedChdir here(dir.path());
        // Without care these would open an in-memory or temporary database.
        EXPECT_EQ(OpenCode(":memory:"), RC_CANNOT_OPEN);
#ifdef _WIN32
        // A colon there names a stream, so no such file can be made: an editor and a
        // reader alike find nothing.
        EXPECT_EQ(OpenCode(":memory:", OpenMode::Read), RC_CANNOT_OPEN);
#else
        // Once a real file has that name, the same open must find it.
        MakeConfig(":memory:", {{"A", 1}});
        EXPECT_EQ(OpenCode(":memory:"), RC_OK);
#endif
        // Read as a URI this would give an empty database in memory; taken as a plain name it is a
        // file that does not exist.
        EXPECT_EQ(OpenCode("file:x.cfg?mode=memory"), RC_CANNOT_OPEN);
    }
#ifndef _WIN32
    // Shows that the configuration was written to disk under that odd name and not into memory.
    EXPECT_TRUE(std::filesystem::exists(dir / ":memory:"));
#endif
}

#ifndef _WIN32
// POSIX permission bits; repair_run-win32_test and the Wine checks cover Windows.
TEST(CfgsvcStore, ReadOnlyFileIsReportedAfterItsFormatIsChecked) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file and writes in any folder";
    TempDir dir;
    const auto good = dir / "ro.cfg";
    MakeGood(good);
    const auto foreign = dir / "ro.txt";
    test_support::WriteFile(foreign, "not a configuration");
    ::chmod(good.c_str(), 0444);
    ::chmod(foreign.c_str(), 0444);
    // The three opens show the order of the verdicts: a good file without write permission is
    // read-only, but a foreign one is called foreign even though it is read-only as well.
    EXPECT_EQ(OpenCode(good, OpenMode::Edit), RC_READ_ONLY);
    EXPECT_EQ(OpenCode(good, OpenMode::Read), RC_OK);
    EXPECT_EQ(OpenCode(foreign, OpenMode::Edit), RC_NOT_CONFIG_FILE);
    ::chmod(good.c_str(), 0000);
    // Without read permission the format cannot be checked, so the answer is that the file cannot
    // be opened.
    EXPECT_EQ(OpenCode(good, OpenMode::Edit), RC_CANNOT_OPEN);

    // A writable file in a directory where no work copy can be made.
    const auto sub = dir / "locked";
    std::filesystem::create_directory(sub);
    MakeGood(sub + "/w.cfg");
    ::chmod(sub.c_str(), 0555);
    // The file itself may be written, but the session needs new files beside it. Reading needs
    // none and still works. The folder gets its write permission back at the end so that its
    // contents can be deleted.
    EXPECT_EQ(OpenCode(sub + "/w.cfg", OpenMode::Edit), RC_READ_ONLY);
    EXPECT_EQ(OpenCode(sub + "/w.cfg", OpenMode::Read), RC_OK);
    ::chmod(sub.c_str(), 0755);
}
#endif

#ifndef _WIN32
// Whoever runs it, root included: a configuration without any write permission bit is
// examined, can be read, and is refused for editing as read-only; one bit is enough.
TEST(CfgsvcStore, AFileWithoutWriteBitsIsReadOnlyForEveryone) {
    TempDir dir;
    const auto path = dir / "nobits.cfg";
    MakeGood(path);
    // Root passes ordinary permission checks whatever the mode, so the refusal has to come from
    // the mode bits themselves.
    for (const mode_t mode : {0444, 0440, 0400}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(OpenCode(path, OpenMode::Edit), RC_READ_ONLY) << std::oct << mode;
        EXPECT_EQ(OpenCode(path, OpenMode::Read), RC_OK) << std::oct << mode;
    }
    // Nothing of the refused edit is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // Stricter than looking for work copies: no lock file may stay behind either.
        EXPECT_EQ(entry.path().filename(), "nobits.cfg");
    }
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(OpenCode(path, OpenMode::Edit), RC_OK);
}
#endif

TEST(CfgsvcStore, ReadSessionRefusesUpdates) {
    TempDir dir;
    const auto path = dir / "r.cfg";
    MakeGood(path);
    std::unique_ptr<ConfigStore> store;
    std::string error;
    ASSERT_EQ(ConfigStore::Open(path, OpenMode::Read, store, &error), RC_OK);
    const auto record = testing::RecordsFor({{"A", 0}})[0];
    // A exists in the file, so the code comes from the kind of session and not from an unknown
    // name.
    EXPECT_EQ(store->UpdateDefinition(record.data() + link_record::kDefinition, &error),
              RC_READ_ONLY);
}

TEST(CfgsvcStore, LinkNameStopsAtZeroOrEightBytes) {
    std::array<std::uint8_t, 1821> def{};
    std::memcpy(def.data(), "ABCDEFGHIJ", 10);
    EXPECT_EQ(LinkNameOf(def.data()), "ABCDEFGH");
    // The later letters are still in place, which shows that the first zero ends the name.
    def[3] = 0;
    EXPECT_EQ(LinkNameOf(def.data()), "ABC");
    def[0] = 0;
    EXPECT_EQ(LinkNameOf(def.data()), "");
}

#ifndef _WIN32
// The hidden names of a session's and a replacement's files beside `file` in `dir`,
// lock files apart.
std::vector<std::string> OurEntries(const std::string& dir, const std::string& file) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Only the beginning is compared, because a session's or replacement's folder adds a
        // process id and a further part after it.
        if (name.rfind("." + file + ".cfgsvc-work", 0) == 0 ||
            name.rfind("." + file + ".cfgsvc-new", 0) == 0) {
            names.push_back(name);
        }
    }
    // A directory is listed in no particular order, so the names are sorted to be comparable with
    // a sorted list.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder under the name of the lock file or the journal is refused with c102 that
// names it (never "disk full"); one under the name older versions gave the work copy
// is in nobody's way. Another user's folder is left where it is either way.
TEST(CfgsvcStore, AFolderUnderOneOfOurNamesIsNamedOrIsInNobodysWay) {
    const struct {
        const char* planted;
        std::uint16_t code;
    } cases[] = {
        {".p.cfg.cfgsvc-lock", RC_CANNOT_OPEN},
        {"p.cfg-journal", RC_CANNOT_OPEN},
        {".p.cfg.cfgsvc-work", RC_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        TempDir dir;
        const auto path = dir / "p.cfg";
        MakeConfig(path, {{"A", 1}, {"B", 2}});
        std::filesystem::create_directory(dir / c.planted);
        const std::string before = test_support::ReadFile(path);
        std::unique_ptr<ConfigStore> store;
        std::string error;
        const std::uint16_t code = ConfigStore::Open(path, OpenMode::Edit, store, &error);
        EXPECT_EQ(code, c.code) << error;
        // An open that succeeds is carried through to a save, since the folder could also get in
        // the way when the work copy is put in place.
        if (code == RC_OK) {
            auto record = testing::RecordsFor({{"A", 1}})[0];
            record[link_record::kMaxIfrmRcvd] = 0;
            ASSERT_EQ(store->UpdateDefinition(record.data() + link_record::kDefinition, &error),
                      RC_OK);
            EXPECT_EQ(store->Close(true, &error), RC_OK) << error;
            std::vector<LinkRecordBytes> after;
            ASSERT_EQ(ReadAll(path, after), RC_OK);
            EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], 0);
        } else {
            // The message has to name the planted entry, so that the user knows which folder to
            // move away.
            EXPECT_NE(error.find(std::string(c.planted) + " is a folder"), std::string::npos)
                << error;
            EXPECT_TRUE(test_support::ReadFile(path) == before) << "a refused file must not change";
        }
        EXPECT_TRUE(std::filesystem::is_directory(dir / c.planted));
    }
}

// After a kill or a crash a private folder stays behind. The next editor or
// replacement removes those of processes now gone; a folder of a process that still
// runs, or one that others may enter (so not one we made), is never touched.
TEST(CfgsvcStore, PrivateFoldersOfProcessesNowGoneAreRemovedAndNoOthers) {
    TempDir dir;
    const auto path = dir / "s.cfg";
    MakeConfig(path, {{"A", 1}});
    const pid_t gone = ::fork();
    // The child leaves with _exit, so it runs none of the test program's exit handlers. The parent
    // then waits for it, because an unreaped child would keep its process id in existence.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    // The parent process is certain to have run when the test asked, and it is not the process
    // whose own sessions do the cleaning.
    const std::string alive = std::to_string(::getppid());
    // Three rules in four rows: dead owner and mode 0700 goes, for both kinds of folder; a living
    // owner stays; a dead owner with mode 0755 stays because others may enter.
    const struct {
        std::string name;
        mode_t mode;
        bool stays;
    } folders[] = {
        {".s.cfg.cfgsvc-work." + dead + ".0badf00d", 0700, false},
        {".s.cfg.cfgsvc-new." + dead + ".0badf00d", 0700, false},
        {".s.cfg.cfgsvc-work." + alive + ".0badf00d", 0700, true},
        {".s.cfg.cfgsvc-work." + dead + ".0000beef", 0755, true},
    };
    std::vector<std::string> staying;
    for (const auto& f : folders) {
        std::filesystem::create_directory(dir / f.name);
        test_support::WriteFile(dir / f.name + "/.cfgsvc-work", "half a copy");
        // Set explicitly because the umask shapes the mode of a new directory, and the mode is
        // what decides here.
        ASSERT_EQ(::chmod((dir / f.name).c_str(), f.mode), 0);
        if (f.stays) staying.push_back(f.name);
    }
    std::sort(staying.begin(), staying.end());
    std::unique_ptr<ConfigStore> store;
    std::string error;
    // An editing session and then a replacement both run, so the folders that stay have survived
    // each of them.
    ASSERT_NO_FATAL_FAILURE(EditAndResetA(path, store));
    ASSERT_EQ(store->Close(true, &error), RC_OK) << error;
    ASSERT_EQ(CreateConfig(path, testing::RecordsFor({{"B", 2}}), true, &error), RC_OK) << error;
    EXPECT_EQ(OurEntries(dir.path(), "s.cfg"), staying);
    for (const std::string& name : staying)
        EXPECT_EQ(test_support::ReadFile(dir / name + "/.cfgsvc-work"), "half a copy");
}

// Whoever moves the configuration or the work copy's folder during a session is at
// work in the folder: the save puts nothing in place and says so, and the file that
// now has the configuration's name is left as it is.
TEST(CfgsvcStore, ASaveAfterTheFileOrTheCopysFolderWasMovedPutsNothingInPlace) {
    const struct {
        const char* name;
        std::function<void(const std::string& dir, const std::string& path)> move;
    } moves[] = {
        {"configuration replaced",
         [](const std::string& dir, const std::string& path) {
             // Made under another name and renamed over the path, so the path now names a
             // different file and not the old one with new contents.
             MakeConfig(dir + "/other.cfg", {{"Z", 5}});
             ASSERT_EQ(std::rename((dir + "/other.cfg").c_str(), path.c_str()), 0);
         }},
        {"private folder moved",
         [](const std::string& dir, const std::string&) {
             const std::vector<std::string> ours = OurEntries(dir, "m.cfg");
             // Exactly one private folder belongs to the running session; with none or several the
             // rename below would not test the intended case.
             ASSERT_EQ(ours.size(), 1u);
             ASSERT_EQ(std::rename((dir + "/" + ours[0]).c_str(), (dir + "/elsewhere").c_str()), 0);
         }},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        TempDir dir;
        const auto path = dir / "m.cfg";
        MakeConfig(path, {{"A", 1}, {"B", 2}});
        std::unique_ptr<ConfigStore> store;
        ASSERT_NO_FATAL_FAILURE(EditAndResetA(path, store));
        ASSERT_NO_FATAL_FAILURE(m.move(dir.path(), path));
        // Read after the move, since the file that has the name by now is the one that must stay
        // as it is.
        const std::string now = test_support::ReadFile(path);
        std::string error;
        // The update itself succeeded, so the failure has to come from the save noticing that the
        // files are no longer where the session left them.
        EXPECT_EQ(store->Close(true, &error), RC_SAVE_FAILED);
        EXPECT_NE(error.find("moved"), std::string::npos) << error;
        EXPECT_TRUE(test_support::ReadFile(path) == now) << "the file now named was written";
        // Nothing under the session's own names may remain. A folder moved to `elsewhere` no
        // longer has such a name and is not counted.
        EXPECT_TRUE(OurEntries(dir.path(), "m.cfg").empty());
    }
}
#endif

}  // namespace
}  // namespace cfgsvc
