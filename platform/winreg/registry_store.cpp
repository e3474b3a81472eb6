#include "winreg/registry_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

namespace winreg::store {

namespace {

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = EnvText("HOME");
    if (!home.empty()) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string ParentFolder(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

// Makes a folder and its missing parents, as the XDG base directory rules ask, with
// mode 0700.
bool MakeFolders(const std::string& folder, std::string* error) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        if (error != nullptr) *error = folder + " is not a folder";
        return false;
    }
    const std::string parent = ParentFolder(folder);
    if (parent != folder && !MakeFolders(parent, error)) return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr) *error = "cannot make folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

constexpr char kSchema[] =
    "CREATE TABLE key("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE value("
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;";

// The schema as sqlite_master lists it, one text per object.
constexpr char kMasterQuery[] =
    "SELECT type || char(31) || name || char(31) || tbl_name || char(31) || ifnull(sql, '')"
    " FROM sqlite_master ORDER BY name";

std::vector<std::string> MasterRows(sqlite3* db) {
    std::vector<std::string> rows;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, kMasterQuery, -1, &query, nullptr) == SQLITE_OK) {
        while (sqlite3_step(query) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
            rows.emplace_back(text != nullptr ? text : "");
        }
    }
    sqlite3_finalize(query);
    return rows;
}

// What sqlite_master of a sound store holds: the schema laid out once in memory, so
// the comparison follows SQLite's own way of recording it.
const std::vector<std::string>& ExpectedMasterRows() {
    static const std::vector<std::string> rows = [] {
        sqlite3* db = nullptr;
        std::vector<std::string> made;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) ==
                SQLITE_OK &&
            sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK) {
            made = MasterRows(db);
        }
        sqlite3_close_v2(db);
        return made;
    }();
    return rows;
}

std::string UnderAFile(const std::string& path) {
    return "the settings store " + path +
           " cannot exist: a part of its folder path is a file, not a folder";
}

const void* BlobOrEmpty(std::string_view bytes) {
    return bytes.data() != nullptr ? bytes.data() : "";
}

}  // namespace

namespace {

std::mutex& NoticeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& Notice() {
    static std::function<void(const std::string&)> notice;
    return notice;
}

}  // namespace

void SetLockWaitNotice(std::function<void(const std::string& path)> notice) {
    std::lock_guard<std::mutex> lock(NoticeMutex());
    Notice() = std::move(notice);
}

int Store::WaitForLock(void* self, int attempt) {
    using std::chrono::milliseconds;
    Store& store = *static_cast<Store*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) {
        store.waitStart_ = now;
        store.waitTold_ = false;
    }
    const auto waited = std::chrono::duration_cast<milliseconds>(now - store.waitStart_);
    if (waited >= milliseconds(kBusyTimeoutMs)) return 0;
    if (!store.waitTold_ && waited >= milliseconds(kNoticeableWaitMs)) {
        store.waitTold_ = true;
        std::lock_guard<std::mutex> lock(NoticeMutex());
        if (Notice()) Notice()(store.path_);
    }
    // Short steps first, as SQLite's own timeout takes them: most locks are a single
    // write transaction of a few milliseconds.
    static constexpr int kStepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
    const int step = attempt < static_cast<int>(std::size(kStepsMs)) ? kStepsMs[attempt] : 100;
    const auto left = milliseconds(kBusyTimeoutMs) - waited;
    std::this_thread::sleep_for(std::min<milliseconds>(milliseconds(step), left));
    return 1;
}

std::string DefaultPath() {
    std::string path = EnvText("MIRROWEN_REGISTRY");
    if (!path.empty()) return path;
    std::string config = EnvText("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        config = home + "/.config";
    }
    return config + "/mirrowen-for-tesk/registry.db";
}

bool IsWritable(const std::string& path, std::string* error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        *error = errno == ENOTDIR ? UnderAFile(path)
                                  : "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        *error = "the settings store " + path + " is read-only (no write permission bit)";
        return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
        *error = "the settings store " + path + " may not be written by this user";
        return false;
    }
    return true;
}

// A prepared statement that finalizes itself.
class Store::Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    sqlite3_stmt** out() { return &stmt_; }

    void Bind(int index, std::int64_t number) { sqlite3_bind_int64(stmt_, index, number); }
    // Names and data are bytes in the system's code page, not necessarily UTF-8, so
    // they are kept as blobs. An empty blob needs a non-null pointer, or it is NULL.
    void Bind(int index, std::string_view bytes) {
        sqlite3_bind_blob(stmt_, index, BlobOrEmpty(bytes), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    std::string Bytes(int column) const {
        const void* data = sqlite3_column_blob(stmt_, column);
        const int size = sqlite3_column_bytes(stmt_, column);
        if (data == nullptr || size <= 0) return {};
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    std::int64_t Number(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

Store::~Store() {
    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
}

LONG Store::Fail(int rc, const std::string& what, std::string* err) const {
    const int primary = rc & 0xff;
    const char* detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    switch (primary) {
        case SQLITE_NOTADB:
            if (err != nullptr) *err = "the settings store " + path_ + " is not a database file";
            return ERROR_BADDB;
        case SQLITE_CORRUPT:
            if (err != nullptr)
                *err = "the settings store " + path_ + " is damaged (" + detail + ")";
            return ERROR_BADDB;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            if (err != nullptr)
                *err = "cannot write the settings store " + path_ + " (" + detail + ")";
            return ERROR_ACCESS_DENIED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            if (err != nullptr)
                *err = "the settings store " + path_ + " stayed locked by another program";
            return ERROR_BUSY;
        case SQLITE_NOMEM:
            if (err != nullptr) *err = "out of memory";
            return ERROR_OUTOFMEMORY;
        case SQLITE_FULL:
            if (err != nullptr)
                *err = "the disk is full: " + what + " in the settings store " + path_ +
                       " failed and nothing was changed; free some space and try again";
            return ERROR_REGISTRY_IO_FAILED;
        case SQLITE_IOERR: {
            const int system = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
            if (err != nullptr)
                *err = what + " failed in the settings store " + path_ + " (" +
                       (system != 0 ? std::strerror(system) : detail) + "); nothing was changed";
            return ERROR_REGISTRY_IO_FAILED;
        }
        default:
            if (err != nullptr)
                *err = what + " failed in the settings store " + path_ + " (" + detail + ")";
            return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG Store::Open(const std::string& path, Mode mode, std::string* err) {
    path_ = path;
    if (path.empty()) {
        if (err != nullptr) *err = "no place for the settings store: set MIRROWEN_REGISTRY or HOME";
        return ERROR_FILE_NOT_FOUND;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (err != nullptr)
            *err = "the settings store " + path +
                   " is a folder; it must be a file (set MIRROWEN_REGISTRY to a file name)";
        return ERROR_ACCESS_DENIED;
    }
    std::string why;
    const bool writable = IsWritable(path, &why);
    int flags = SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::Write) {
        if (!writable) {
            if (err != nullptr) *err = why;
            return ERROR_ACCESS_DENIED;
        }
        if (!MakeFolders(ParentFolder(path), err)) return ERROR_ACCESS_DENIED;
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        if (stat(path.c_str(), &info) != 0) {
            // No store yet; a path through a file holds none either, and readers find
            // no keys there (regtool says why).
            if (errno == ENOENT || errno == ENOTDIR) return ERROR_SUCCESS;
            if (err != nullptr)
                *err = "cannot open the settings store " + path + ": " + std::strerror(errno);
            return ERROR_ACCESS_DENIED;
        }
        // A writable file is opened for writing even to read it, so that a journal
        // left behind by a crashed writer can be rolled back.
        flags |= writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    }
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, "opening", err);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &Store::WaitForLock, this);
    return CheckSchema(err);
}

LONG Store::Exec(const char* sql, std::string* err) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, sql, err);
}

LONG Store::Prepare(const char* sql, Statement* statement, std::string* err) {
    const int rc = sqlite3_prepare_v2(db_, sql, -1, statement->out(), nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "preparing a query", err);
}

LONG Store::CheckSchema(std::string* err) {
    Statement query;
    LONG result = Prepare(
        "SELECT (SELECT application_id FROM pragma_application_id),"
        " (SELECT user_version FROM pragma_user_version),"
        " (SELECT count(*) FROM sqlite_master)",
        &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "reading the store header", err);
    const std::int64_t applicationId = query.Number(0);
    const std::int64_t version = query.Number(1);
    const std::int64_t objects = query.Number(2);
    if (applicationId == 0 && objects == 0) {
        hasSchema_ = false;  // A new, empty database; the first write lays out the schema.
        return ERROR_SUCCESS;
    }
    if (applicationId != kApplicationId) {
        if (err != nullptr)
            *err = "the file " + path_ + " is a database of another program, not a settings store";
        return ERROR_BADDB;
    }
    if (version != kSchemaVersion) {
        if (err != nullptr)
            *err = "the settings store " + path_ + " has layout version " +
                   std::to_string(version) + ", this program knows version " +
                   std::to_string(kSchemaVersion);
        return ERROR_BADDB;
    }
    result = CheckStructure(err);
    if (result != ERROR_SUCCESS) return result;
    hasSchema_ = true;
    return ERROR_SUCCESS;
}

LONG Store::CheckStructure(std::string* err) {
    const auto damaged = [&](const std::string& why) {
        if (err != nullptr)
            *err = "the settings store " + path_ + " is damaged (" + why +
                   "); it was left as it is: restore it from a backup or move it away";
        return ERROR_BADDB;
    };
    // Every query below reads these tables and columns as laid out here; a store with
    // anything else (one changed byte is enough) would be read, and written, wrongly.
    std::vector<std::string> rows;
    {
        Statement query;
        LONG result = Prepare(kMasterQuery, &query, err);
        if (result != ERROR_SUCCESS) return result;
        int rc;
        while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
            rows.emplace_back(text != nullptr ? text : "");
        }
        if (rc != SQLITE_DONE) return Fail(rc, "reading the store layout", err);
    }
    if (rows != ExpectedMasterRows()) return damaged("its tables are not the ones expected");

    // Every walk of the tree, from a lookup to a recursive delete or an export, relies
    // on this: ids are positive and unique, and every key is reached from a root
    // (parent 0) by following parents, which leaves no room for a cycle. UNION stops
    // the walk at a key met twice, so the check itself ends on any store.
    Statement query;
    LONG result = Prepare(
        "SELECT (SELECT count(*) FROM key),"
        " (SELECT count(DISTINCT id) FROM key WHERE id > 0),"
        " (WITH RECURSIVE tree(id) AS (SELECT id FROM key WHERE parent = 0 AND id > 0"
        "  UNION SELECT key.id FROM key JOIN tree ON key.parent = tree.id)"
        "  SELECT count(*) FROM tree)",
        &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "checking the key tree", err);
    const std::int64_t keys = query.Number(0);
    if (query.Number(1) != keys) return damaged("key ids are repeated or not positive");
    if (query.Number(2) != keys) return damaged("keys form a cycle or lie outside every root");
    return ERROR_SUCCESS;
}

LONG Store::CheckIntegrity(std::string* err) {
    Statement query;
    LONG result = Prepare("PRAGMA integrity_check(1)", &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "checking the store", err);
    std::string verdict = query.Bytes(0);
    if (verdict == "ok") return ERROR_SUCCESS;
    verdict = verdict.substr(0, verdict.find('\n'));
    if (err != nullptr)
        *err = "the settings store " + path_ + " is damaged (" + verdict +
               "); it was left as it is: restore it from a backup or move it away";
    return ERROR_BADDB;
}

LONG Store::CreateSchema(std::string* err) {
    LONG result = Exec(kSchema, err);
    if (result != ERROR_SUCCESS) return result;
    const std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    result = Exec(pragmas.c_str(), err);
    if (result == ERROR_SUCCESS) hasSchema_ = true;
    return result;
}

LONG Store::Begin(std::string* err) {
    if (db_ == nullptr) {
        if (err != nullptr) *err = "the settings store is not open for writing";
        return ERROR_ACCESS_DENIED;
    }
    LONG result = Exec("BEGIN IMMEDIATE", err);
    if (result != ERROR_SUCCESS) return result;
    inTransaction_ = true;
    // Another process may have laid out the schema since this one looked.
    result = CheckSchema(err);
    if (result == ERROR_SUCCESS && !hasSchema_) return CreateSchema(err);
    // Before anything is written, the whole file is checked: a damaged page or index
    // can hide a key from a lookup, and a write would then add a second one. Settings
    // stores are small, so this costs little next to the commit's wait for the disk.
    if (result == ERROR_SUCCESS) result = CheckIntegrity(err);
    return result;
}

LONG Store::Commit(std::string* err) {
    const LONG result = Exec("COMMIT", err);
    if (result == ERROR_SUCCESS) inTransaction_ = false;
    return result;
}

LONG Store::FindKey(const KeyPath& path, std::int64_t* id, KeyPath* spelled, std::string* err) {
    if (db_ == nullptr || !hasSchema_) return ERROR_FILE_NOT_FOUND;
    Statement query;
    LONG result = Prepare("SELECT id, name FROM key WHERE parent=?1 AND fold=?2", &query, err);
    if (result != ERROR_SUCCESS) return result;
    std::int64_t current = 0;
    KeyPath names;
    for (const std::string& level : path) {
        sqlite3_reset(query.get());
        query.Bind(1, current);
        query.Bind(2, FoldName(level));
        const int rc = sqlite3_step(query.get());
        if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW) return Fail(rc, "looking up a key", err);
        current = query.Number(0);
        names.push_back(query.Bytes(1));
    }
    *id = current;
    if (spelled != nullptr) *spelled = std::move(names);
    return ERROR_SUCCESS;
}

LONG Store::GetValue(std::int64_t key, std::string_view name, Value* value, std::string* err) {
    if (db_ == nullptr || !hasSchema_) return ERROR_FILE_NOT_FOUND;
    Statement query;
    LONG result =
        Prepare("SELECT name, type, data FROM value WHERE key=?1 AND fold=?2", &query, err);
    if (result != ERROR_SUCCESS) return result;
    query.Bind(1, key);
    query.Bind(2, FoldName(name));
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return Fail(rc, "reading a value", err);
    value->name = query.Bytes(0);
    value->type = static_cast<DWORD>(query.Number(1));
    value->data = query.Bytes(2);
    return ERROR_SUCCESS;
}

LONG Store::ValueAt(std::int64_t key, DWORD index, Value* value, std::string* err) {
    if (db_ == nullptr || !hasSchema_) return ERROR_NO_MORE_ITEMS;
    Statement query;
    LONG result =
        Prepare("SELECT name, type, data FROM value WHERE key=?1 ORDER BY fold LIMIT 1 OFFSET ?2",
                &query, err);
    if (result != ERROR_SUCCESS) return result;
    query.Bind(1, key);
    query.Bind(2, static_cast<std::int64_t>(index));
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return Fail(rc, "enumerating values", err);
    value->name = query.Bytes(0);
    value->type = static_cast<DWORD>(query.Number(1));
    value->data = query.Bytes(2);
    return ERROR_SUCCESS;
}

LONG Store::ListValues(std::int64_t key, std::vector<Value>* values, std::string* err) {
    values->clear();
    if (db_ == nullptr || !hasSchema_) return ERROR_SUCCESS;
    Statement query;
    LONG result =
        Prepare("SELECT name, type, data FROM value WHERE key=?1 ORDER BY fold", &query, err);
    if (result != ERROR_SUCCESS) return result;
    query.Bind(1, key);
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        values->push_back({query.Bytes(0), static_cast<DWORD>(query.Number(1)), query.Bytes(2)});
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, "listing values", err);
}

LONG Store::ListSubkeys(std::int64_t key, std::vector<Subkey>* subkeys, std::string* err) {
    subkeys->clear();
    if (db_ == nullptr || !hasSchema_) return ERROR_SUCCESS;
    Statement query;
    LONG result = Prepare("SELECT id, name FROM key WHERE parent=?1 ORDER BY fold", &query, err);
    if (result != ERROR_SUCCESS) return result;
    query.Bind(1, key);
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        subkeys->push_back({query.Number(0), query.Bytes(1)});
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, "listing subkeys", err);
}

LONG Store::CreateKey(const KeyPath& path, std::int64_t* id, bool* created, std::string* err) {
    Statement find;
    Statement insert;
    LONG result = Prepare("SELECT id FROM key WHERE parent=?1 AND fold=?2", &find, err);
    if (result == ERROR_SUCCESS) {
        result = Prepare("INSERT INTO key(parent, name, fold) VALUES(?1, ?2, ?3)", &insert, err);
    }
    if (result != ERROR_SUCCESS) return result;
    std::int64_t current = 0;
    bool made = false;
    for (const std::string& level : path) {
        sqlite3_reset(find.get());
        find.Bind(1, current);
        find.Bind(2, FoldName(level));
        int rc = sqlite3_step(find.get());
        if (rc == SQLITE_ROW) {
            current = find.Number(0);
            made = false;
            continue;
        }
        if (rc != SQLITE_DONE) return Fail(rc, "looking up a key", err);
        sqlite3_reset(insert.get());
        insert.Bind(1, current);
        insert.Bind(2, level);
        insert.Bind(3, FoldName(level));
        rc = sqlite3_step(insert.get());
        if (rc != SQLITE_DONE) return Fail(rc, "making a key", err);
        current = sqlite3_last_insert_rowid(db_);
        made = true;
    }
    *id = current;
    *created = made;
    return ERROR_SUCCESS;
}

LONG Store::SetValue(std::int64_t key, std::string_view name, DWORD type, std::string_view data,
                     std::string* err) {
    // An existing value keeps the spelling of its name; only type and data change.
    Statement upsert;
    LONG result = Prepare(
        "INSERT INTO value(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data",
        &upsert, err);
    if (result != ERROR_SUCCESS) return result;
    upsert.Bind(1, key);
    upsert.Bind(2, name);
    upsert.Bind(3, FoldName(name));
    upsert.Bind(4, static_cast<std::int64_t>(type));
    upsert.Bind(5, data);
    const int rc = sqlite3_step(upsert.get());
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, "storing a value", err);
}

LONG Store::DeleteValue(std::int64_t key, std::string_view name, std::string* err) {
    Statement remove;
    LONG result = Prepare("DELETE FROM value WHERE key=?1 AND fold=?2", &remove, err);
    if (result != ERROR_SUCCESS) return result;
    remove.Bind(1, key);
    remove.Bind(2, FoldName(name));
    const int rc = sqlite3_step(remove.get());
    if (rc != SQLITE_DONE) return Fail(rc, "deleting a value", err);
    return sqlite3_changes(db_) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG Store::DeleteKey(std::int64_t key, std::string* err) {
    static const char* const kSteps[] = {
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION"
        " SELECT key.id FROM key JOIN tree ON key.parent = tree.id)"
        " DELETE FROM value WHERE key IN tree",
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION"
        " SELECT key.id FROM key JOIN tree ON key.parent = tree.id)"
        " DELETE FROM key WHERE id IN tree",
    };
    // UNION, not UNION ALL: a key met twice is not walked again, so the walk ends even
    // on a cycle that appeared after the open proved the tree.
    for (const char* sql : kSteps) {
        Statement remove;
        LONG result = Prepare(sql, &remove, err);
        if (result != ERROR_SUCCESS) return result;
        remove.Bind(1, key);
        const int rc = sqlite3_step(remove.get());
        if (rc != SQLITE_DONE) return Fail(rc, "deleting a key", err);
    }
    return ERROR_SUCCESS;
}

}  // namespace winreg::store
