// The process's connections to its store files: one kept per store between opens, with
// the statements prepared on it and the proof made on it; the snapshot that holds them in
// one read transaction; the stamp that tells, without a read, whether a store changed;
// and the wait for another program's lock, told when it grows long.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "winreg/proof_record.h"

// The connection is SQLite's; only the store's own code needs SQLite's header.
struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_vfs;

namespace winreg::store {

inline constexpr int kBusyTimeoutMs = 15000;
// A wait for another program's lock that lasts longer than this is worth telling.
inline constexpr int kNoticeableWaitMs = 1000;

// Called, on the waiting thread, when a store has waited kNoticeableWaitMs for another
// program's lock and goes on waiting, with the store's path; at most once per wait.
// Only a program's top level sets it (regtool tells its user); an empty function,
// the default, says nothing.
void SetLockWaitNotice(std::function<void(const std::string& path)> notice);

// While one lives, every store a read opens stays in one read transaction, from its
// first read to the end of the snapshot, so that a command that reads a store many
// times (a listing, an export) sees one moment of it. Writers wait for it to end.
class ReadSnapshot {
public:
    ReadSnapshot();
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
};

// What a reader keeps beside something it read from a store, to tell later, without
// reading the store again, whether the store may have changed since: the file as the
// system knows it, and SQLite's count of commits: with a rollback journal the header's
// change counter, which every commit advances; else data_version on the process's
// connection to it with that connection's own commits (data_version counts those of
// other connections only).
struct ChangeStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::uint64_t connection = 0;
    std::int64_t dataVersion = 0;
    std::uint64_t commits = 0;
    bool rollbackJournal = false;
    std::uint32_t changeCounter = 0;
};

// Whether the store at path is still as stamped: a stat of the file and a look at its
// header or the connection's data_version, with no read of keys or values. False when
// it changed, and also when that cannot be told so cheaply (the connection the stamp
// was taken on is in use or gone); the caller then reads the store again, which is
// never wrong.
bool Unchanged(const std::string& path, const ChangeStamp& stamp);

// The rest is the store's own (registry_store.cpp).

// One connection to a store file. The process keeps it between opens, with the
// statements prepared on it, so that a store is opened and proven once.
struct Connection {
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db = nullptr;
    std::string path;
    bool readWrite = false;
    // The file layer it was opened with; one installed since (a test's) gets a new one.
    sqlite3_vfs* vfs = nullptr;
    FileIdentity identity;
    std::int64_t dataVersion = -1;
    // Which connection of the process this is, and how many write transactions it
    // committed itself, which its data_version does not count: a ChangeStamp holds both.
    std::uint64_t serial = 0;
    std::uint64_t commits = 0;
    bool proven = false;
    // Also every page and index, as integrity_check proves them.
    bool wholeProven = false;
    bool hasSchema = false;
    // Holds the read transaction of the ReadSnapshot that is alive.
    bool inSnapshot = false;
    std::unordered_map<std::string, sqlite3_stmt*> statements;
    std::unordered_set<sqlite3_stmt*> inUse;
    // The wait for another program's lock that is going on (WaitForLock).
    std::chrono::steady_clock::time_point waitStart;
    bool waitTold = false;
};

// An idle connection to the store at path opened the same way, taken out of the kept
// ones for the caller's sole use; null when there is none.
std::unique_ptr<Connection> TakeKept(const std::string& path, bool readWrite);
// Gives a connection back to be kept, ending its snapshot read if no snapshot lives.
void ReturnKept(std::unique_ptr<Connection> connection);
// Whether a ReadSnapshot lives in the process.
bool SnapshotAlive();

// SQLite's busy handler, on the connection: waits in growing steps up to kBusyTimeoutMs
// in all, telling the lock-wait notice once when the wait grows long.
int WaitForLock(void* connection, int attempt);

// Whether the store keeps a rollback journal, and its header's change counter, as they
// are on disk, read through the connection's own file (see ReadChangeCounter) without a
// lock. With a rollback journal every commit, by any connection, advances the counter;
// in WAL mode (which a foreign writer may have set) it does not, and data_version tells.
bool ReadCommitCount(sqlite3* db, bool* rollback, std::uint32_t* counter);

}  // namespace winreg::store
