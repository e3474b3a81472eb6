// The settings store: one SQLite database file holding registry keys and values.
//
// Location: $MIRROWEN_REGISTRY when set and not empty, else
// $XDG_CONFIG_HOME/mirrowen-for-tesk/registry.db, with ~/.config standing in for an
// unset or relative XDG_CONFIG_HOME. The file and its missing folders (mode 0700) are
// made on the first write; reading a store that does not exist finds no keys.
//
// Schema (PRAGMA application_id kApplicationId, PRAGMA user_version kSchemaVersion):
//   key(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL,
//       fold BLOB NOT NULL, UNIQUE(parent, fold))
//     One row per key; roots have parent 0. name keeps the spelling the key was made
//     with, fold is FoldName(name) and is what lookups compare.
//   value(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,
//         type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID
//     One row per value; data holds the exact bytes given, the unnamed value has the
//     empty name. Enumeration order is ORDER BY fold (byte order), so the unnamed value
//     is first.
//
// Writes run in one IMMEDIATE transaction each, which begins with a full integrity
// check of the file (a damaged store is refused before anything is written), and
// every connection waits up to kBusyTimeoutMs for another process's transaction, so
// concurrent writers never lose each other's changes; the rollback journal leaves the
// last committed state after a crash. A commit is reported only once it is durable:
// the file and journal are synced, and the store's folder after the journal is gone
// (and every folder the first write made, into its parent).
//
// A process keeps one connection per store file and proves the store's structure once
// on it; a later open trusts that proof while the file is the same file (device,
// inode, size and times) and SQLite's data_version shows no other writer since. Reads
// run in one read transaction per open store, or per ReadSnapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "winreg/key_path.h"
#include "winreg/value.h"
#include "winreg/win32_types.h"

// The connection is SQLite's; only the store's own code needs SQLite's header.
struct sqlite3;

namespace winreg::store {

inline constexpr std::int32_t kApplicationId = 0x4D525247;  // "MRRG"
inline constexpr int kSchemaVersion = 1;
inline constexpr int kBusyTimeoutMs = 15000;
// A wait for another program's lock that lasts longer than this is worth telling.
inline constexpr int kNoticeableWaitMs = 1000;

// The registry's own limits: characters of a value name and of a key name, and the
// levels of a key path below its root.
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxKeyDepth = 512;

// Whether a key path (and, when given, a value name) keeps within those limits; on
// false err says which name breaks which limit.
bool WithinLimits(const KeyPath& path, const std::string* valueName, std::string* err);

struct Subkey {
    std::int64_t id = 0;
    std::string name;
};

// The store file to use, from the environment. Empty when no location can be found
// (no MIRROWEN_REGISTRY, XDG_CONFIG_HOME or home folder).
std::string DefaultPath();

// Called, on the waiting thread, when a store has waited kNoticeableWaitMs for another
// program's lock and goes on waiting, with the store's path; at most once per wait.
// Only a program's top level sets it (regtool tells its user); an empty function,
// the default, says nothing.
void SetLockWaitNotice(std::function<void(const std::string& path)> notice);

// Whether the store file may be written: it does not exist yet, or the user may
// write it and it carries at least one write permission bit. A file with every write
// bit cleared is read-only for everybody, root included, so an administrator can lock
// a shared store. On false, err says why.
bool IsWritable(const std::string& path, std::string* err);

// Root's word that it trusts the store paths it is given whoever could change them
// (regtool --trust-store): Open then skips the checks it makes for root. Only a
// program's top level sets it, from its command line, never from the environment
// that chose the path.
void SetRootTrustsStore(bool trusted);

// The check Open makes for root, for a writer that makes a store's folders or file
// before it opens it: false, with err saying which folder or file and why, when root
// may not use the path. Always true for other users.
bool RootMayUsePath(const std::string& path, std::string* err);

// Records that the store at path, as it is now, holds the key tree every walk relies
// on, for the writer that has just put it in place; the next process that opens it
// unchanged need not prove it again. The record is .NAME.proven beside the store. No
// connection of the process may hold the store in a transaction meanwhile.
void RecordProven(const std::string& path);
std::string ProofRecordPath(const std::string& path);

// Stands in for fsync(2) of a store's folder, so that tests can make that step fail;
// the real one is fsync.
class FolderSync {
public:
    virtual ~FolderSync() = default;
    // 0 on success, else an errno value.
    virtual int Sync(int folderFd) = 0;
};

// Installs a folder sync for the process; nullptr restores fsync.
void SetFolderSync(FolderSync* sync);

// Syncs a folder's entries to disk through the installed folder sync, so that a name
// made or removed in it survives a power loss. On false err says why.
bool SyncFolder(const std::string& folder, std::string* err);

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

// Every operation returns its registry error code; when `err` is given it also
// says why in words. Only regtool shows the words: the registry functions
// return the code alone, so they ask for none.
class Store {
public:
    enum class Mode { Read, Write };

    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens the store file. Read: a missing file is an empty store. Write: makes the
    // folders and the file; ERROR_ACCESS_DENIED when the file is not writable.
    // ERROR_BADDB for a file that is not a database, is damaged, or belongs to
    // another program. The open proves the structure every other operation relies on
    // (the expected tables, positive unique key ids, every key reached from a root
    // without a cycle) and refuses a store without it, leaving the file as it is.
    // A store that is a folder is ERROR_ACCESS_DENIED, also for reading. When the
    // caller is root, a store that another user could choose or change is
    // ERROR_ACCESS_DENIED too (unless SetRootTrustsStore): a store file or a folder on
    // its path that is a symbolic link of another user's or in a folder others may
    // write, a folder of another user's, a folder others may write (a sticky one is
    // passed through, but never holds the store), a store file that is not root's.
    LONG Open(const std::string& path, Mode mode, std::string* err = nullptr);

    const std::string& Path() const { return path_; }

    // Write transactions: Begin, changes, Commit. A transaction not committed is
    // rolled back when the store is destroyed.
    LONG Begin(std::string* err = nullptr);
    LONG Commit(std::string* err = nullptr);

    // spelled, when given, receives the levels as the store spells them.
    LONG FindKey(const KeyPath& path, std::int64_t* id, KeyPath* spelled = nullptr,
                 std::string* err = nullptr);
    LONG GetValue(std::int64_t key, std::string_view name, Value* value,
                  std::string* err = nullptr);
    LONG ListValues(std::int64_t key, std::vector<Value>* values, std::string* err = nullptr);
    // The same values one by one as the reader is asked for them, for a caller that
    // passes them on, or merges them with another store's, and need not hold them all.
    // The reader must not outlive this Store.
    class ValueReader;
    LONG ReadValues(std::int64_t key, ValueReader* reader, std::string* err = nullptr);
    LONG ListSubkeys(std::int64_t key, std::vector<Subkey>* subkeys, std::string* err = nullptr);
    // The store as this open reads it, stamped inside its read transaction, so that the
    // stamp and the reads show the same moment. A missing store stamps as missing.
    LONG Stamp(ChangeStamp* stamp, std::string* err = nullptr);

    // Every key below `key` (not the key itself), at most kMaxKeyDepth levels below its
    // root, with the values of each, in one pass over the tree. ERROR_BADDB, naming the
    // store, for keys nested deeper than a registry key can be.
    struct TreeKey {
        std::int64_t id = 0;
        std::int64_t parent = 0;
        std::string name;
        std::vector<Value> values;
    };
    LONG LoadTree(std::int64_t key, std::size_t depth, std::vector<TreeKey>* keys,
                  std::string* err = nullptr);

    // Copies the store, as this open reads it, into a new file at target, for a
    // writer that builds the next store beside the one in use.
    LONG CopyTo(const std::string& target, std::string* err = nullptr);

    // Need a transaction.
    LONG CreateKey(const KeyPath& path, std::int64_t* id, bool* created,
                   std::string* err = nullptr);
    LONG SetValue(std::int64_t key, std::string_view name, DWORD type, std::string_view data,
                  std::string* err = nullptr);
    LONG DeleteValue(std::int64_t key, std::string_view name, std::string* err = nullptr);
    LONG DeleteKey(std::int64_t key, std::string* err = nullptr);

    struct Connection;

private:
    class Statement;

    LONG Fail(int rc, const std::string& what, std::string* err) const;
    LONG CheckSchema(std::string* err);
    LONG CheckStructure(std::string* err);
    LONG CheckIntegrity(std::string* err);
    LONG CreateSchema(std::string* err);
    LONG Exec(const char* sql, std::string* err);
    LONG Prepare(const char* sql, Statement* statement, std::string* err);
    // SQLite's busy handler, on the connection: waits in growing steps up to
    // kBusyTimeoutMs in all, telling the lock-wait notice once when the wait grows long.
    static int WaitForLock(void* connection, int attempt);
    LONG Attach(int flags, bool readWrite, Mode mode, std::string* err);
    LONG ProveIfChanged(std::string* err);
    LONG SyncFolder(std::string* err);

    Connection* connection_ = nullptr;
    sqlite3* db_ = nullptr;
    std::string path_;
    bool hasSchema_ = false;
    bool inTransaction_ = false;
    bool inRead_ = false;
};

class Store::ValueReader {
public:
    ValueReader();
    ~ValueReader();
    ValueReader(const ValueReader&) = delete;
    ValueReader& operator=(const ValueReader&) = delete;

    // The next value; ERROR_NO_MORE_ITEMS after the last.
    LONG Next(Value* value, std::string* err = nullptr);

private:
    friend class Store;
    Store* store_ = nullptr;
    std::unique_ptr<Statement> query_;
};

}  // namespace winreg::store
