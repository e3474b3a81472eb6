// The record that a store's structure was proven (.NAME.proven beside the store), so
// that the next process that finds the store unchanged need not prove it again, and the
// file identity such a record, and a kept connection, trusts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct sqlite3;

namespace winreg::store {

// Records that the store at path, as it is now, holds the key tree every walk relies
// on, for the writer that has just put it in place; the next process that opens it
// unchanged need not prove it again. The record is .NAME.proven beside the store. No
// connection of the process may hold the store in a transaction meanwhile.
void RecordProven(const std::string& path);
std::string ProofRecordPath(const std::string& path);

// What a proof, or a kept connection, trusts: while the path names the same file,
// unchanged in size and times, nothing but SQLite can have changed it, and SQLite's
// data_version tells that. Rewriting the bytes in place changes the times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileIdentity&) const = default;
};

bool Identify(const std::string& path, FileIdentity* identity);

// The header's file change counter as it is on disk, which every SQLite write
// transaction advances. Read through the connection's own file: opening and closing the
// store file anew would drop every lock the process holds on it (POSIX locks belong to
// the process, not to the descriptor). With no connection, the caller must hold none.
bool ReadChangeCounter(sqlite3* db, const std::string& path, std::uint32_t* counter);

// How much a record proves: the key tree, or also every page and index (SQLite's
// integrity_check, which a writer needs).
enum class Proof { kNone, kTree, kWhole };

// What the record beside the store proves of it as it is now.
Proof ProofOnRecord(sqlite3* db, const std::string& path);

// Records the store as proven in its present state, when the caller owns it and its
// change counter is the one expected (0: any).
void RecordProof(sqlite3* db, const std::string& path, std::uint32_t expectedCounter, Proof proof);

}  // namespace winreg::store
