#include "winreg/registry_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "error_text.h"
#include "sqlguard/guarded_vfs.h"
#include "winreg/failure_reason.h"
#include "winreg/folder_sync.h"
#include "winreg/proof_record.h"
#include "winreg/store_paths.h"
#include "winreg/store_statement.h"

namespace winreg::store {

namespace {

// The file layer every store is opened through (sqlguard/guarded_vfs.h).
const char* StoreVfs() {
    return sqlguard::GuardedVfsName(sqlguard::Subject::kSettingsStore);
}

}  // namespace

bool WithinLimits(const KeyPath& path, const std::string* valueName, std::string* err) {
    if (path.size() > kMaxKeyDepth + 1) {
        return ::Fail(err, "the key " + KeyText(KeyPath(path.begin(), path.begin() + 3)) +
                               "\\... is " + std::to_string(path.size() - 1) +
                               " levels deep; a registry key may be at most " +
                               std::to_string(kMaxKeyDepth) + " levels below its root");
    }
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i].size() > kMaxKeyNameLength) {
            return ::Fail(err, "a key name of " + std::to_string(path[i].size()) +
                                   " characters (level " + std::to_string(i) +
                                   "); a registry key name may have at most " +
                                   std::to_string(kMaxKeyNameLength));
        }
    }
    if (valueName != nullptr && valueName->size() > kMaxValueNameLength) {
        return ::Fail(err, "a value name of " + std::to_string(valueName->size()) +
                               " characters; a registry value name may have at most " +
                               std::to_string(kMaxValueNameLength));
    }
    return true;
}

Store::~Store() {
    if (connection_ == nullptr) return;
    if (inTransaction_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        connection_->proven = false;
    }
    if (inRead_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    std::unique_ptr<Connection> connection(connection_);
    // Only a proven store outside any transaction but a snapshot's is worth keeping.
    if (connection->proven && connection->inUse.empty() &&
        (connection->inSnapshot || sqlite3_get_autocommit(db_) != 0)) {
        ReturnKept(std::move(connection));
    }
}

LONG Store::Fail(int rc, const std::string& what, std::string* err) const {
    // The guarded layer's own reason comes first: SQLite only knows that it could not
    // open a file.
    if (std::optional<sqlguard::Refusal> refusal = sqlguard::TakeRefusal()) {
        const bool damaged = refusal->kind == sqlguard::RefusalKind::kDamaged;
        return ::Fail(damaged ? ERROR_BADDB : ERROR_ACCESS_DENIED, err,
                      "the settings store " + path_ + (damaged ? " is " : " was left as it is: ") +
                          refusal->text);
    }
    const int primary = rc & 0xff;
    const char* detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    switch (primary) {
        case SQLITE_NOTADB:
            return ::Fail(ERROR_BADDB, err,
                          "the settings store " + path_ + " is not a database file");
        case SQLITE_CORRUPT:
            return ::Fail(ERROR_BADDB, err,
                          "the settings store " + path_ + " is damaged (" + detail + ")");
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            return ::Fail(ERROR_ACCESS_DENIED, err,
                          "cannot write the settings store " + path_ + " (" + detail + ")");
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ::Fail(ERROR_BUSY, err,
                          "the settings store " + path_ + " stayed locked by another program");
        case SQLITE_NOMEM:
            return ::Fail(ERROR_OUTOFMEMORY, err, "out of memory");
        case SQLITE_FULL:
            return ::Fail(ERROR_REGISTRY_IO_FAILED, err,
                          "the disk is full: " + what + " in the settings store " + path_ +
                              " failed and nothing was changed; free some space and try again");
        case SQLITE_IOERR: {
            const int system = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
            return ::Fail(ERROR_REGISTRY_IO_FAILED, err,
                          what + " failed in the settings store " + path_ + " (" +
                              (system != 0 ? std::strerror(system) : detail) +
                              "); nothing was changed");
        }
        default:
            return ::Fail(ERROR_REGISTRY_IO_FAILED, err,
                          what + " failed in the settings store " + path_ + " (" + detail + ")");
    }
}

LONG Store::Open(const std::string& path, Mode mode, std::string* err) {
    // The reason is kept for the thread as well, where it arises: the registry functions
    // ask for no words, and DescribeFailure gives these later (failure_reason.h).
    std::string why;
    const LONG result = OpenFile(path, mode, &why);
    if (result == ERROR_SUCCESS) return result;
    KeepFailureReason(result, why);
    return ::Fail(result, err, std::move(why));
}

LONG Store::OpenFile(const std::string& path, Mode mode, std::string* err) {
    path_ = path;
    sqlguard::TakeRefusal();  // an earlier one, told or not, is not this open's
    if (path.empty()) {
        return ::Fail(ERROR_FILE_NOT_FOUND, err,
                      "no place for the settings store: set MIRROWEN_REGISTRY or HOME");
    }
    if (!RootMayUsePath(path, err)) return ERROR_ACCESS_DENIED;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return ::Fail(ERROR_ACCESS_DENIED, err,
                      "the settings store " + path +
                          " is a folder; it must be a file (set MIRROWEN_REGISTRY to a file name)");
    }
    std::string why;
    const bool writable = IsWritable(path, &why);
    int flags = SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::Write) {
        if (!writable) return ::Fail(ERROR_ACCESS_DENIED, err, why);
        const LONG made = MakeFolders(ParentFolder(path), FolderReaders::kOwner, err);
        if (made != ERROR_SUCCESS) return made;
        // A folder another made first, in the moment before root's mkdir, is not root's.
        if (!RootMayUsePath(path, err)) return ERROR_ACCESS_DENIED;
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        if (stat(path.c_str(), &info) != 0) {
            // No store yet; a path through a file holds none either, and readers find
            // no keys there (regtool says why).
            if (errno == ENOENT || errno == ENOTDIR) return ERROR_SUCCESS;
            return ::Fail(ERROR_ACCESS_DENIED, err,
                          "cannot open the settings store " + path + ": " + std::strerror(errno));
        }
        // A writable file is opened for writing even to read it, so that a journal
        // left behind by a crashed writer can be rolled back.
        flags |= writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    }
    // Links on the path are followed: for root, RootMayUsePath let through only links
    // that nobody but root could have made or could change (or root's command line
    // trusts the path).
    return Attach(flags, (flags & SQLITE_OPEN_READWRITE) != 0, mode, err);
}

LONG Store::Attach(int flags, bool readWrite, Mode mode, std::string* err) {
    const bool snapshot = mode == Mode::Read && SnapshotAlive();
    std::unique_ptr<Connection> connection = TakeKept(path_, readWrite);
    if (connection != nullptr && !connection->inSnapshot) {
        FileIdentity now;
        if (!Identify(path_, &now) || !(now == connection->identity)) connection.reset();
    }
    // A writer must not share the connection that holds the snapshot's read transaction.
    if (connection != nullptr && connection->inSnapshot && mode == Mode::Write) {
        ReturnKept(std::move(connection));
    }
    if (connection == nullptr) {
        connection = std::make_unique<Connection>();
        connection->path = path_;
        connection->readWrite = readWrite;
        connection->vfs = sqlite3_vfs_find(nullptr);
        // Through the guarded layer: a journal beside the store that is not its owner's
        // or the caller's is refused, not rolled back with the caller's rights.
        const int rc = sqlite3_open_v2(path_.c_str(), &connection->db, flags, StoreVfs());
        db_ = connection->db;
        if (rc != SQLITE_OK) {
            const LONG result = Fail(rc, "opening", err);
            db_ = nullptr;
            return result;
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_handler(db_, &WaitForLock, connection.get());
        // A commit waits for the file and the journal to reach the disk; the folder
        // that loses the journal is synced after it (SyncFolder).
        sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        Identify(path_, &connection->identity);
    }
    db_ = connection->db;
    connection_ = connection.release();
    hasSchema_ = connection_->hasSchema;
    if (connection_->inSnapshot) return ERROR_SUCCESS;
    if (snapshot || mode == Mode::Read) {
        LONG result = Exec("BEGIN", err);
        if (result != ERROR_SUCCESS) return result;
        if (snapshot) {
            connection_->inSnapshot = true;
        } else {
            inRead_ = true;
        }
    }
    return ProveIfChanged(err);
}

// The proof of the structure holds until another program changes the file.
LONG Store::ProveIfChanged(std::string* err) {
    Statement query;
    LONG result = Prepare("PRAGMA data_version", &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "reading the store header", err);
    const std::int64_t version = query.Number(0);
    if (connection_->proven && version == connection_->dataVersion) return ERROR_SUCCESS;
    connection_->proven = false;
    connection_->wholeProven = false;
    result = CheckSchema(err);
    if (result != ERROR_SUCCESS) return result;
    connection_->proven = true;
    connection_->dataVersion = version;
    connection_->hasSchema = hasSchema_;
    return ERROR_SUCCESS;
}

LONG Store::Exec(const char* sql, std::string* err) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, sql, err);
}

LONG Store::Prepare(const char* sql, Statement* statement, std::string* err) {
    if (connection_ != nullptr) {
        sqlite3_stmt*& kept = connection_->statements[sql];
        if (kept == nullptr) {
            const int rc =
                sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr);
            if (rc != SQLITE_OK) {
                connection_->statements.erase(sql);
                return Fail(rc, "preparing a query", err);
            }
        }
        if (connection_->inUse.count(kept) == 0) {
            statement->Borrow(connection_, kept);
            return ERROR_SUCCESS;
        }
    }
    const int rc = sqlite3_prepare_v2(db_, sql, -1, statement->out(), nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "preparing a query", err);
}

LONG Store::Begin(std::string* err) {
    if (db_ == nullptr)
        return ::Fail(ERROR_ACCESS_DENIED, err, "the settings store is not open for writing");
    LONG result = Exec("BEGIN IMMEDIATE", err);
    if (result != ERROR_SUCCESS) return result;
    inTransaction_ = true;
    // Another process may have changed the store, or laid out the schema, since this
    // one looked.
    result = ProveIfChanged(err);
    if (result == ERROR_SUCCESS && !hasSchema_) return CreateSchema(err);
    // Before anything is written, the whole file is checked once: a damaged page or
    // index can hide a key from a lookup, and a write would then add a second one. The
    // check holds, in this process and in the record beside the store, until another
    // program changes the file; this one's own changes keep it.
    if (result == ERROR_SUCCESS && !connection_->wholeProven) {
        result = CheckIntegrity(err);
        if (result == ERROR_SUCCESS) {
            connection_->wholeProven = true;
            RecordProof(db_, path_, 0, Proof::kWhole);
        }
    }
    if (result != ERROR_SUCCESS) {
        connection_->proven = false;
        connection_->wholeProven = false;
    }
    return result;
}

LONG Store::Commit(std::string* err) {
    // The change keeps what the proof holds (keys are only made below existing ones,
    // with the next free id), so the store stays proven: the record follows it when no
    // other writer came in between, which the change counter tells.
    std::uint32_t before = 0;
    const bool counted = connection_->proven && hasSchema_ && ReadChangeCounter(db_, path_, &before);
    const LONG result = Exec("COMMIT", err);
    if (result != ERROR_SUCCESS) {
        connection_->proven = false;
        return result;
    }
    inTransaction_ = false;
    ++connection_->commits;
    connection_->hasSchema = hasSchema_;
    Identify(path_, &connection_->identity);
    if (counted && before + 1 != 0) {
        RecordProof(db_, path_, before + 1,
                    connection_->wholeProven ? Proof::kWhole : Proof::kTree);
    }
    return SyncFolder(err);
}

// SQLite has synced the file and the journal and then deleted the journal; until the
// folder is synced too, a power loss can bring the journal back and roll the
// committed change back with it.
LONG Store::SyncFolder(std::string* err) {
    if (store::SyncFolder(ParentFolder(path_), err)) return ERROR_SUCCESS;
    if (err != nullptr) *err = "the settings store " + path_ + " was changed, but " + *err;
    return ERROR_REGISTRY_IO_FAILED;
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

LONG Store::ListValues(std::int64_t key, std::vector<Value>* values, std::string* err) {
    values->clear();
    ValueReader reader;
    LONG result = ReadValues(key, &reader, err);
    Value value;
    while (result == ERROR_SUCCESS && (result = reader.Next(&value, err)) == ERROR_SUCCESS) {
        values->push_back(std::move(value));
    }
    return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
}

Store::ValueReader::ValueReader() = default;
Store::ValueReader::~ValueReader() = default;

LONG Store::ReadValues(std::int64_t key, ValueReader* reader, std::string* err) {
    reader->store_ = this;
    reader->query_.reset();
    // A store without the schema holds no values: the reader has nothing to give.
    if (db_ == nullptr || !hasSchema_) return ERROR_SUCCESS;
    auto query = std::make_unique<Statement>();
    const LONG result =
        Prepare("SELECT name, type, data FROM value WHERE key=?1 ORDER BY fold", query.get(), err);
    if (result != ERROR_SUCCESS) return result;
    query->Bind(1, key);
    reader->query_ = std::move(query);
    return ERROR_SUCCESS;
}

LONG Store::ValueReader::Next(Value* value, std::string* err) {
    if (query_ == nullptr) return ERROR_NO_MORE_ITEMS;
    const int rc = sqlite3_step(query_->get());
    if (rc == SQLITE_ROW) {
        value->name = query_->Bytes(0);
        value->type = static_cast<DWORD>(query_->Number(1));
        value->data = query_->Bytes(2);
        return ERROR_SUCCESS;
    }
    const LONG result =
        rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : store_->Fail(rc, "listing values", err);
    query_.reset();
    return result;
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

LONG Store::Stamp(ChangeStamp* stamp, std::string* err) {
    *stamp = ChangeStamp();
    FileIdentity now;
    if (connection_ == nullptr || !Identify(path_, &now)) return ERROR_SUCCESS;
    if (!ReadCommitCount(db_, &stamp->rollbackJournal, &stamp->changeCounter))
        stamp->rollbackJournal = false;
    Statement query;
    const LONG result = Prepare("PRAGMA data_version", &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "reading the store header", err);
    stamp->exists = true;
    stamp->device = static_cast<std::uint64_t>(now.device);
    stamp->inode = static_cast<std::uint64_t>(now.inode);
    stamp->size = static_cast<std::int64_t>(now.size);
    stamp->modified = now.modified;
    stamp->changed = now.changed;
    stamp->connection = connection_->serial;
    stamp->dataVersion = query.Number(0);
    stamp->commits = connection_->commits;
    return ERROR_SUCCESS;
}

LONG Store::LoadTree(std::int64_t key, std::size_t depth, std::vector<TreeKey>* keys,
                     std::string* err) {
    keys->clear();
    if (db_ == nullptr || !hasSchema_) return ERROR_SUCCESS;
    // Parents are listed before their children and children in enumeration order, so
    // the caller can hang each key below its parent as it comes. The walk goes one
    // level past the limit, to see whether anything lies there.
    Statement walk;
    LONG result = Prepare(
        "WITH RECURSIVE tree(id, depth) AS (SELECT ?1, 0 UNION ALL"
        " SELECT key.id, tree.depth + 1 FROM key JOIN tree ON key.parent = tree.id"
        " WHERE tree.depth <= ?2)"
        " SELECT key.id, key.parent, key.name, tree.depth FROM tree JOIN key ON key.id = tree.id"
        " WHERE tree.depth > 0 ORDER BY tree.depth, key.parent, key.fold",
        &walk, err);
    if (result != ERROR_SUCCESS) return result;
    walk.Bind(1, key);
    walk.Bind(2, static_cast<std::int64_t>(depth));
    int rc;
    while ((rc = sqlite3_step(walk.get())) == SQLITE_ROW) {
        if (static_cast<std::size_t>(walk.Number(3)) > depth) {
            return ::Fail(ERROR_BADDB, err,
                          "the settings store " + path_ +
                              " is damaged (keys nested too deep); it was left as it is");
        }
        keys->push_back({walk.Number(0), walk.Number(1), walk.Bytes(2), {}});
    }
    if (rc != SQLITE_DONE) return Fail(rc, "walking the key tree", err);
    for (TreeKey& below : *keys) {
        result = ListValues(below.id, &below.values, err);
        if (result != ERROR_SUCCESS) return result;
    }
    return ERROR_SUCCESS;
}

LONG Store::CopyTo(const std::string& target, std::string* err) {
    if (db_ == nullptr) return ERROR_SUCCESS;
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &copy,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             StoreVfs());
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
        if (backup == nullptr) {
            rc = sqlite3_errcode(copy);
        } else {
            rc = sqlite3_backup_step(backup, -1);
            const int finished = sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? finished : rc;
        }
    }
    const std::string detail = copy != nullptr ? sqlite3_errmsg(copy) : sqlite3_errstr(rc);
    sqlite3_close_v2(copy);
    if (rc == SQLITE_OK) return ERROR_SUCCESS;
    return ::Fail(
        ERROR_REGISTRY_IO_FAILED, err,
        "cannot copy the settings store " + path_ + " to " + target + " (" + detail + ")");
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
