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
// last committed state after a crash.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "winreg/key_path.h"
#include "winreg/winreg.h"

namespace winreg::store {

inline constexpr std::int32_t kApplicationId = 0x4D525247;  // "MRRG"
inline constexpr int kSchemaVersion = 1;
inline constexpr int kBusyTimeoutMs = 15000;
// A wait for another program's lock that lasts longer than this is worth telling.
inline constexpr int kNoticeableWaitMs = 1000;

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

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
// a shared store. On false, error says why.
bool IsWritable(const std::string& path, std::string* error);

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
    // A store that is a folder is ERROR_ACCESS_DENIED, also for reading.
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
    LONG ValueAt(std::int64_t key, DWORD index, Value* value, std::string* err = nullptr);
    LONG ListValues(std::int64_t key, std::vector<Value>* values, std::string* err = nullptr);
    LONG ListSubkeys(std::int64_t key, std::vector<Subkey>* subkeys, std::string* err = nullptr);

    // Need a transaction.
    LONG CreateKey(const KeyPath& path, std::int64_t* id, bool* created,
                   std::string* err = nullptr);
    LONG SetValue(std::int64_t key, std::string_view name, DWORD type, std::string_view data,
                  std::string* err = nullptr);
    LONG DeleteValue(std::int64_t key, std::string_view name, std::string* err = nullptr);
    LONG DeleteKey(std::int64_t key, std::string* err = nullptr);

private:
    class Statement;

    LONG Fail(int rc, const std::string& what, std::string* err) const;
    LONG CheckSchema(std::string* err);
    LONG CheckStructure(std::string* err);
    LONG CheckIntegrity(std::string* err);
    LONG CreateSchema(std::string* err);
    LONG Exec(const char* sql, std::string* err);
    LONG Prepare(const char* sql, Statement* statement, std::string* err);
    // SQLite's busy handler: waits in growing steps up to kBusyTimeoutMs in all,
    // telling the lock-wait notice once when the wait grows long.
    static int WaitForLock(void* self, int attempt);

    sqlite3* db_ = nullptr;
    std::string path_;
    bool hasSchema_ = false;
    bool inTransaction_ = false;
    std::chrono::steady_clock::time_point waitStart_;
    bool waitTold_ = false;
};

}  // namespace winreg::store
