// The two locks that an editing session and a replacement of a configuration both
// hold until they are done: the lock of editors of our kind (the lock file, through
// edit_files.h) and SQLite's write lock, which keeps out editors that know only
// SQLite's locks. They are taken in that order within one bounded wait
// (SetBusyTimeout) and let go in the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct sqlite3;

namespace cfgsvc {

class EditFiles;

class ConfigLocks {
public:
    enum class Purpose { Editing, Replacing };

    // `files` names the configuration and outlives the locks.
    explicit ConfigLocks(EditFiles& files);
    ConfigLocks(const ConfigLocks&) = delete;
    ConfigLocks& operator=(const ConfigLocks&) = delete;
    ~ConfigLocks();

    // Starts the bounded wait and polls our lock until it is ours, rather than in a
    // busy handler, so that a lock that only obstructs is seen at once. RC_IN_USE
    // ("open for editing elsewhere") when the wait is over; any other code of the
    // try (EditFiles::TryLockForEditing or TryLockForReplacing) as it came.
    std::uint16_t TakeEditorLock(Purpose purpose, std::string* err);

    // Opens the configuration through the guarded layer and takes SQLite's write
    // lock on it for what is left of the wait. SQLite's result: SQLITE_OK once it
    // is held; SQLITE_BUSY while another editor holds it, with `why` set when
    // instead an interrupted change's journal waits beside the file and cannot be
    // rolled back now; anything else when the file cannot be opened or is no
    // database (Guard() then tells SQLite's words).
    int TakeSqliteLock(std::string* why);

    // The connection that holds SQLite's lock; it only ever reads.
    sqlite3* Guard() const { return guard_; }

    // Where the system moves nothing over a file that is open, SQLite's lock goes
    // just before the move; ours stays to the end.
    void ReleaseSqliteLock();

    // Lets go of both. SQLite's lock goes first: closing any descriptor of the file
    // would drop SQLite's POSIX locks under it.
    void Release();

private:
    EditFiles& files_;
    std::chrono::steady_clock::time_point deadline_;
    sqlite3* guard_ = nullptr;
};

}  // namespace cfgsvc
