// The settings store: one SQLite database file holding registry keys and values.
//
// Location: DefaultPath (store_paths.h). The file and its missing folders (mode 0700)
// are made on the first write; reading a store that does not exist finds no keys.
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
// A process keeps one connection per store file (store_connection.h) and proves the
// store's structure once on it (store_schema.cpp); a later open trusts that proof while
// the file is the same file (device, inode, size and times) and SQLite's data_version
// shows no other writer since, and a later process while the record beside the store
// says so (proof_record.h). Reads run in one read transaction per open store, or per
// ReadSnapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "winreg/key_path.h"
#include "winreg/store_connection.h"
#include "winreg/value.h"
#include "winreg/win32_types.h"

namespace winreg::store {

inline constexpr std::int32_t kApplicationId = 0x4D525247;  // "MRRG"
inline constexpr int kSchemaVersion = 1;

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

// Every operation returns its registry error code; when `err` is given it also
// says why in words. Only regtool shows the words: the registry functions return the
// code alone, and an open that fails keeps its reason for the thread, where
// DescribeFailure finds it.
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
    // A failure's reason is also kept for the thread (failure_reason.h).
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

private:
    class Statement;

    // The registry code and the words for SQLite's result code rc of `what`.
    LONG Fail(int rc, const std::string& what, std::string* err) const;
    LONG CheckSchema(std::string* err);
    LONG CheckStructure(std::string* err);
    LONG CheckIntegrity(std::string* err);
    LONG CreateSchema(std::string* err);
    LONG Exec(const char* sql, std::string* err);
    LONG Prepare(const char* sql, Statement* statement, std::string* err);
    LONG OpenFile(const std::string& path, Mode mode, std::string* err);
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
