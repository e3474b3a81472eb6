#include "cfgsvc/config_locks.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "cfgsvc/edit_files.h"
#include "cfgsvc/guarded_vfs.h"
#include "cfgsvc/request_blocks.h"
#include "cfgsvc/store_sqlite.h"
#include "error_text.h"

namespace cfgsvc {

namespace {

using Clock = std::chrono::steady_clock;

// Waits a little longer each time, as SQLite's own busy handler does.
void Pause(int attempt) {
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kLast = sizeof kDelaysMs / sizeof kDelaysMs[0] - 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelaysMs[std::min(attempt, kLast)]));
}

// Takes SQLite's write lock on `guard` for up to `waitMs`, polled here rather than in
// SQLite's busy handler so that a lock that only obstructs is seen at once. `files`
// hold the same file open. SQLITE_BUSY with `why` set: an editor's journal waits
// beside the file and cannot be rolled back now.
int BeginGuard(sqlite3* guard, const EditFiles& files, int waitMs, std::string* why) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (int attempt = 0;; ++attempt) {
        const int rc = sqlite3_exec(guard, "BEGIN IMMEDIATE; PRAGMA schema_version;", nullptr,
                                    nullptr, nullptr);
        if ((rc & 0xFF) != SQLITE_BUSY) return rc;
        if (files.ReservedByteReadLocked()) {
            // Somebody who may only read the file holds SQLite's reserved byte. No
            // editor of SQLite's kind can hold it meanwhile, and a shared lock keeps
            // any from committing until we let go.
            sqlite3_busy_timeout(guard, std::max(0, waitMs));
            const int begun =
                sqlite3_exec(guard, "BEGIN; PRAGMA schema_version;", nullptr, nullptr, nullptr);
            // SQLite takes no journal for hot while somebody holds that byte, and
            // rolling one back needs the write lock that the reader keeps us from. A
            // journal beside the file now means the file may hold half of a change
            // that never committed: it is neither copied nor replaced.
            std::string journal;
            if (begun == SQLITE_OK && files.JournalBeside(&journal)) {
                sqlite3_exec(guard, "ROLLBACK", nullptr, nullptr, nullptr);
                return Fail(SQLITE_BUSY, why,
                            journal +
                                " holds an interrupted change that must be rolled back first, "
                                "and another program's read lock on the file keeps it from "
                                "being rolled back now; try again when that program has "
                                "finished");
            }
            return begun;
        }
        if (Clock::now() >= deadline) return rc;
        Pause(attempt);
    }
}

}  // namespace

ConfigLocks::ConfigLocks(EditFiles& files) : files_(files) {}

ConfigLocks::~ConfigLocks() {
    Release();
}

std::uint16_t ConfigLocks::TakeEditorLock(Purpose purpose, std::string* err) {
    deadline_ = Clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
    for (int attempt = 0;; ++attempt) {
        const std::uint16_t code = purpose == Purpose::Editing ? files_.TryLockForEditing(err)
                                                               : files_.TryLockForReplacing(err);
        if (code != RC_IN_USE) return code;
        if (Clock::now() >= deadline_) return Fail(RC_IN_USE, err, "open for editing elsewhere");
        Pause(attempt);
    }
}

// Taking SQLite's write lock also rolls back what a crashed editor that knows only
// SQLite's locks left in a journal (a journal of its owner's or the caller's only:
// the file layer refuses any other).
int ConfigLocks::TakeSqliteLock(std::string* why) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc =
        sqlite3_open_v2(AsPlainPath(files_.FilePath()).c_str(), &guard_, flags, GuardedVfsName());
    if (rc != SQLITE_OK) return rc;
    HardenConnection(guard_);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    return BeginGuard(guard_, files_, static_cast<int>(std::max<long long>(left.count(), 0)), why);
}

void ConfigLocks::ReleaseSqliteLock() {
    if (guard_ == nullptr) return;
    sqlite3_exec(guard_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(guard_);
    guard_ = nullptr;
}

void ConfigLocks::Release() {
    ReleaseSqliteLock();
    files_.UnlockForEditing();
}

}  // namespace cfgsvc
