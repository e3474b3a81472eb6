#include "cfgsvc/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "cfgsvc/edit_files.h"
#include "cfgsvc/guarded_vfs.h"

namespace cfgsvc {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_busyTimeoutMs{kDefaultBusyTimeoutMs};

// A modest cache that is reused page by page: on the hosts we measured,
// touching fresh memory costs more than re-reading pages that the operating
// system still caches, and a full-size cache would double the peak memory of a
// caller that already holds every record. Dirty pages beyond it go to the work
// copy early, which costs nothing more: each page is written once either way.
constexpr int kDefaultCacheSizeKiB = 1024;
std::atomic<int> g_cacheSizeKiB{kDefaultCacheSizeKiB};

// Large pages keep the number of reads and writes per session small; a link
// row (about 1.8 KB) packs 35 to a page.
constexpr int kPageSize = 65536;

constexpr const char* kSchema =
    "CREATE TABLE links("
    " position INTEGER PRIMARY KEY,"
    " name BLOB NOT NULL,"
    " lead BLOB NOT NULL,"
    " definition BLOB NOT NULL,"
    " tail BLOB NOT NULL);"
    "CREATE UNIQUE INDEX links_by_name ON links(name);";

// One row in violation of the format is enough to call the file damaged.
constexpr const char* kBadRowQuery =
    "SELECT 1 FROM links WHERE"
    " typeof(name) <> 'blob' OR length(name) < 1 OR length(name) > 8"
    " OR instr(name, x'00') > 0"
    " OR typeof(lead) <> 'blob' OR length(lead) <> 2"
    " OR typeof(definition) <> 'blob' OR length(definition) <> 1821"
    " OR typeof(tail) <> 'blob' OR length(tail) <> 1"
    " OR substr(definition, 1, length(name)) <> name"
    " OR (length(name) < 8 AND substr(definition, length(name) + 1, 1) <> x'00')"
    " LIMIT 1";

// The row the name index finds must also hold that name in its stored
// definition (every row's definition starts with its name and, for a short
// name, a zero byte; the open checks that). SQLite takes an index's word for
// the indexed column, so only this second term, read from the row itself,
// keeps a damaged index from steering an update into another link's row.
constexpr const char* kUpdateQuery =
    "UPDATE links SET definition = ?1 WHERE name = ?2 AND substr(definition, 1, ?3) = ?4";
// Asked only when an update found no row: a link that the table holds but the
// index does not lead to means the index is damaged.
constexpr const char* kScanQuery = "SELECT 1 FROM links NOT INDEXED WHERE name = ?1 LIMIT 1";

std::uint16_t CodeFor(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
            return RC_OK;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return RC_IN_USE;
        case SQLITE_NOTADB:
            return RC_NOT_CONFIG_FILE;
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
        case SQLITE_SCHEMA:
            return RC_DAMAGED_OR_OLD;
        case SQLITE_NOMEM:
            return RC_OUT_OF_MEMORY;
        case SQLITE_IOERR:
        case SQLITE_FULL:
            return RC_IO_ERROR;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return RC_CANNOT_OPEN;
        case SQLITE_READONLY:
            return RC_READ_ONLY;
        default:
            return RC_INTERNAL;
    }
}

// The first read of a file's header and schema. A plain error there means SQLite
// cannot read the file at all (a header naming a schema format it does not know):
// whatever the file is, it is not one we wrote.
std::uint16_t CodeForFirstRead(int rc) {
    return (rc & 0xFF) == SQLITE_ERROR ? RC_NOT_CONFIG_FILE : CodeFor(rc);
}

std::string Describe(sqlite3* db, int rc) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return text;
}

// Runs a statement that returns at most one integer; `value` is 0 when it
// returns no row.
int QueryInt(sqlite3* db, const char* sql, std::int64_t& value) {
    value = 0;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        value = sqlite3_column_int64(stmt, 0);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

void HardenConnection(sqlite3* db) {
    // A foreign database may carry views or triggers; none of its SQL may run
    // with more power than plain table access.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

// Waits a little longer each time, as SQLite's own busy handler does.
void Pause(int attempt) {
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kLast = sizeof kDelaysMs / sizeof kDelaysMs[0] - 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelaysMs[std::min(attempt, kLast)]));
}

// Takes SQLite's write lock on `guard` for up to `waitMs`, polled here rather than in
// SQLite's busy handler so that a lock that only obstructs is seen at once. `files`
// hold the same file open, or are null. SQLITE_BUSY with `why` set: an editor's
// journal waits beside the file and cannot be rolled back now.
int BeginGuard(sqlite3* guard, const EditFiles* files, int waitMs, std::string* why) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (int attempt = 0;; ++attempt) {
        const int rc = sqlite3_exec(guard, "BEGIN IMMEDIATE; PRAGMA schema_version;", nullptr,
                                    nullptr, nullptr);
        if ((rc & 0xFF) != SQLITE_BUSY) return rc;
        if (files != nullptr && files->ReservedByteReadLocked()) {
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
            if (begun == SQLITE_OK && files->JournalBeside(&journal)) {
                sqlite3_exec(guard, "ROLLBACK", nullptr, nullptr, nullptr);
                if (why != nullptr) {
                    *why = journal +
                           " holds an interrupted change that must be rolled back first, and "
                           "another program's read lock on the file keeps it from being "
                           "rolled back now; try again when that program has finished";
                }
                return SQLITE_BUSY;
            }
            return begun;
        }
        if (Clock::now() >= deadline) return rc;
        Pause(attempt);
    }
}

}  // namespace

void SetBusyTimeout(int milliseconds) {
    g_busyTimeoutMs = milliseconds < 0 ? kDefaultBusyTimeoutMs : milliseconds;
}

void SetCacheSize(int kibibytes) {
    g_cacheSizeKiB = kibibytes <= 0 ? kDefaultCacheSizeKiB : kibibytes;
}

std::string WorkCopyPathFor(const std::string& path) {
    const auto [dir, name] = SplitPath(ResolvedPath(path));
    return JoinPath(dir, HiddenNameFor(name, kWorkSuffix));
}

std::string_view LinkNameOf(const std::uint8_t* definition) {
    const char* name = reinterpret_cast<const char*>(definition + link_definition::kLinkName);
    std::size_t len = 0;
    while (len < kLinkNameSize && name[len] != '\0') ++len;
    return {name, len};
}

namespace {

// A link name of up to 8 bytes as one number, first byte highest. Names never
// hold a zero byte, so distinct names give distinct numbers, in the order that
// the name index keeps them.
std::uint64_t NameKey(std::string_view name) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < sizeof key; ++i) {
        key = key << 8 | (i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0u);
    }
    return key;
}

// Every entry of the name index, in its order, read from the index alone.
constexpr const char* kIndexQuery =
    "SELECT name, position FROM links INDEXED BY links_by_name ORDER BY name";

}  // namespace

std::uint16_t ConfigStore::Open(const std::string& path, OpenMode mode,
                                std::unique_ptr<ConfigStore>& out, std::string* err) {
    out.reset();
    if (path.empty()) {
        if (err != nullptr) *err = "empty file name";
        return RC_BAD_FIELD;
    }
    TakeRefusal();
    std::uint16_t code =
        mode == OpenMode::Edit ? OpenForEditing(path, out, err) : OpenForReading(path, out, err);
    // What the file layer refused explains the failure better than SQLite's words
    // for it.
    if (std::optional<Refusal> refusal = TakeRefusal(); refusal && code != RC_OK) {
        code = refusal->code;
        if (err != nullptr) *err = path + ": " + refusal->text;
    }
    return code;
}

std::uint16_t ConfigStore::OpenForReading(const std::string& path,
                                          std::unique_ptr<ConfigStore>& out, std::string* err) {
    std::unique_ptr<ConfigStore> store(new ConfigStore);
    store->mode_ = OpenMode::Read;
    // Read-only: a reader never rolls anything back or writes anything.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(AsPlainPath(path).c_str(), &store->db_, flags, GuardedVfsName());
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = path + ": " + Describe(store->db_, rc);
        return CodeFor(rc);
    }
    sqlite3* db = store->db_;
    HardenConnection(db);
    sqlite3_busy_timeout(db, g_busyTimeoutMs.load());
    const std::string pragmas = "PRAGMA cache_size = -" + std::to_string(g_cacheSizeKiB.load());
    rc = sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    if (rc == SQLITE_READONLY_ROLLBACK) {
        if (err != nullptr) {
            *err = path +
                   ": an editor was interrupted and its journal waits to be rolled "
                   "back; open the configuration for editing (linkmend) to finish that";
        }
        return RC_IN_USE;
    }
    if (rc != SQLITE_OK) {
        if (err != nullptr) {
            *err =
                path + ": " +
                ((rc & 0xFF) == SQLITE_ERROR ? "not a configuration file (" + Describe(db, rc) + ")"
                                             : Describe(db, rc));
        }
        return CodeForFirstRead(rc);
    }
    store->state_ = State::Open;
    const std::uint16_t checked = Check(db, &store->linkCount_, err);
    if (checked != RC_OK) {
        if (err != nullptr) *err = path + ": " + *err;
        return checked;
    }
    rc = sqlite3_prepare_v3(db,
                            "SELECT lead, definition, tail FROM links ORDER BY position LIMIT ?1",
                            -1, SQLITE_PREPARE_PERSISTENT, &store->select_, nullptr);
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = path + ": " + Describe(db, rc);
        return rc == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc);
    }
    out = std::move(store);
    return RC_OK;
}

std::uint16_t ConfigStore::OpenForEditing(const std::string& path,
                                          std::unique_ptr<ConfigStore>& out, std::string* err) {
    std::unique_ptr<ConfigStore> store(new ConfigStore);
    store->mode_ = OpenMode::Edit;
    std::uint16_t code = store->LockAndCopy(path, err);
    const bool copied = code == RC_OK;
    if (copied) code = store->OpenWorkCopy(err);
    // A file that fails the format check explains whatever else failed with it.
    std::string why;
    if (store->JoinFormatCheck(&why) != RC_OK && copied) {
        code = store->formatCode_;
        if (err != nullptr) *err = why;
    }
    if (code == RC_READ_ONLY) {
        // A configuration that cannot be written is still examined, so that a
        // foreign or damaged file is reported as such rather than as read-only.
        store.reset();
        std::unique_ptr<ConfigStore> reader;
        std::string why;
        code = Open(path, OpenMode::Read, reader, &why);
        if (code != RC_OK) {
            if (err != nullptr) *err = why;
            return code;
        }
        reader->Close(false);
        if (err != nullptr) *err = path + ": the configuration cannot be written";
        return RC_READ_ONLY;
    }
    if (code != RC_OK) {
        if (err != nullptr) *err = path + ": " + *err;
        return code;
    }
    out = std::move(store);
    return RC_OK;
}

// Takes both locks on the configuration, then copies it beside itself.
std::uint16_t ConfigStore::LockAndCopy(const std::string& path, std::string* err) {
    files_ = std::make_unique<EditFiles>();
    if (const std::uint16_t named = files_->NameForEditing(path, err); named != RC_OK) return named;

    // The lock is polled for up to the bounded wait.
    const int waitMs = g_busyTimeoutMs.load();
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (int attempt = 0;; ++attempt) {
        const std::uint16_t code = files_->TryLockForEditing(err);
        if (code == RC_OK) break;
        if (code != RC_IN_USE) return code;
        if (Clock::now() >= deadline) {
            if (err != nullptr) *err = "open for editing elsewhere";
            return RC_IN_USE;
        }
        Pause(attempt);
    }
    if (const std::uint16_t opened = files_->OpenLockedFile(err); opened != RC_OK) return opened;

    // SQLite's write lock keeps out editors that know only SQLite's locks. It
    // is held to the close and never used to write: a waiting editor of that
    // kind that gets the file after our save finds it renamed away and fails
    // instead of writing to a file that is no longer the configuration.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const std::uint16_t locked = TakeSqliteLock(
        files_->FilePath(), static_cast<int>(std::max<long long>(left.count(), 0)), err);
    if (locked != RC_OK) return locked;
    // SQLite opened the file by its name: that must still be the file that was
    // locked and is copied, or the format check and SQLite's lock would be another
    // file's.
    int moved = 0;
    if (sqlite3_file_control(guard_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        moved = 0;  // a file layer that cannot tell
    if (moved != 0 || !files_->StillNamed()) {
        if (err != nullptr) *err = "the file was moved or replaced while it was opened";
        return RC_IN_USE;
    }

    if (const std::uint16_t made = files_->MakeWorkCopy(err); made != RC_OK) return made;
    workPath_ = files_->WorkPath();
    // The file's format is checked through the guard while it is copied: both
    // only read it, and nobody can change it while we hold both locks, so the
    // copy holds what was checked. Where no thread can be started the check
    // runs when its verdict is asked for.
    try {
        formatCheck_ = std::thread([this] { RunFormatCheck(); });
    } catch (const std::system_error&) {
    }
    return files_->CopyToWorkCopy(err);
}

// Taking SQLite's write lock also rolls back what a crashed editor that knows only
// SQLite's locks left in a journal, before the copy is made (a journal of its
// owner's or the caller's only: the file layer refuses any other).
std::uint16_t ConfigStore::TakeSqliteLock(const std::string& path, int waitMs, std::string* err) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(path.c_str(), &guard_, flags, GuardedVfsName());
    std::string why;
    if (rc == SQLITE_OK) {
        HardenConnection(guard_);
        rc = BeginGuard(guard_, files_.get(), waitMs, &why);
    }
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(guard_, rc);
        if ((rc & 0xFF) == SQLITE_BUSY && err != nullptr)
            *err = why.empty() ? "open for editing elsewhere" : why;
        if ((rc & 0xFF) == SQLITE_ERROR && err != nullptr)
            *err = "not a configuration file (" + *err + ")";
        return CodeForFirstRead(rc);
    }
    std::int64_t walMode = 0;
    // The first statement that needs the schema.
    rc = QueryInt(guard_, "SELECT journal_mode = 'wal' FROM pragma_journal_mode", walMode);
    if (rc != SQLITE_OK) {
        if (err != nullptr) {
            *err = Describe(guard_, rc);
            if ((rc & 0xFF) == SQLITE_ERROR) *err = "not a configuration file (" + *err + ")";
        }
        return CodeForFirstRead(rc);
    }
    if (walMode != 0) {
        // Part of such a file's content may live in its write-ahead log, which
        // a copy of the file alone would lose. We never write files that way.
        if (err != nullptr) *err = "damaged: the file is in write-ahead-log mode";
        return RC_DAMAGED_OR_OLD;
    }
    return RC_OK;
}

void ConfigStore::ReleaseSqliteLock() {
    if (guard_) {
        sqlite3_exec(guard_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(guard_);
        guard_ = nullptr;
    }
}

void ConfigStore::RunFormatCheck() {
    // A failure here shows again, explained, in the check itself.
    const std::string cache = "PRAGMA cache_size = -" + std::to_string(g_cacheSizeKiB.load());
    sqlite3_exec(guard_, cache.c_str(), nullptr, nullptr, nullptr);
    formatCode_ = CheckFormat(guard_, &formatError_);
    formatChecked_ = true;
}

std::uint16_t ConfigStore::JoinFormatCheck(std::string* err) {
    if (formatCheck_.joinable()) formatCheck_.join();
    // Not run beside the copy (no thread, or a failure before the copy): run it now.
    if (!formatChecked_ && guard_ != nullptr) RunFormatCheck();
    if (formatCode_ != RC_OK && err != nullptr) *err = formatError_;
    return formatCode_;
}

std::uint16_t ConfigStore::OpenWorkCopy(std::string* err) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(workPath_.c_str(), &db_, flags, GuardedVfsName());
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(db_, rc);
        return CodeFor(rc);
    }
    // The copy is ours alone and is thrown away on any failure, so it needs no
    // journal, no other process's locks and no sync of SQLite's own: the save
    // syncs it once. The journal mode must be set before the connection is
    // hardened, or SQLite quietly keeps the journal.
    const std::string pragmas =
        "PRAGMA journal_mode = OFF; PRAGMA locking_mode = EXCLUSIVE;"
        "PRAGMA synchronous = OFF; PRAGMA cache_size = -" +
        std::to_string(g_cacheSizeKiB.load()) + ";";
    rc = sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(db_, rc);
        return CodeFor(rc);
    }
    std::int64_t journalOff = 0;
    rc = QueryInt(db_, "SELECT journal_mode = 'off' FROM pragma_journal_mode", journalOff);
    if (rc != SQLITE_OK || journalOff == 0) {
        if (err != nullptr) *err = rc != SQLITE_OK ? Describe(db_, rc) : "the journal stays on";
        return rc != SQLITE_OK ? CodeFor(rc) : RC_INTERNAL;
    }
    HardenConnection(db_);
    rc = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(db_, rc);
        return CodeFor(rc);
    }
    state_ = State::Open;
    // The rows are checked on the copy while the format check of the file goes on.
    const std::uint16_t checked = CheckRows(db_, &linkCount_, err);
    if (checked != RC_OK) return checked;

    rc = sqlite3_prepare_v3(db_, kUpdateQuery, -1, SQLITE_PREPARE_PERSISTENT, &update_, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v3(db_,
                                "SELECT lead, definition, tail, position FROM links "
                                "ORDER BY position LIMIT ?1",
                                -1, SQLITE_PREPARE_PERSISTENT, &select_, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db_, kScanQuery, -1, &scan_, nullptr);
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(db_, rc);
        return rc == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc);
    }
    return RC_OK;
}

std::uint16_t ConfigStore::Check(sqlite3* db, std::size_t* linkCount, std::string* err) {
    const std::uint16_t code = CheckFormat(db, err);
    return code != RC_OK ? code : CheckRows(db, linkCount, err);
}

std::uint16_t ConfigStore::CheckFormat(sqlite3* db, std::string* err) {
    std::int64_t value = 0;
    int rc = QueryInt(db, "PRAGMA application_id", value);
    if (rc != SQLITE_OK) {
        if (err != nullptr) {
            *err = Describe(db, rc);
            if ((rc & 0xFF) == SQLITE_ERROR) *err = "not a configuration file (" + *err + ")";
        }
        return CodeForFirstRead(rc);
    }
    if (value != kApplicationId) {
        if (err != nullptr) *err = "not a configuration file";
        return RC_NOT_CONFIG_FILE;
    }
    rc = QueryInt(db, "PRAGMA user_version", value);
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(db, rc);
        return CodeFor(rc);
    }
    if (value < kFormatVersion) {
        if (err != nullptr)
            *err = "configuration of an older format version " + std::to_string(value);
        return RC_DAMAGED_OR_OLD;
    }
    if (value > kFormatVersion) {
        if (err != nullptr)
            *err = "configuration of a newer format version " + std::to_string(value);
        return RC_NEWER_VERSION;
    }

    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            const bool ok = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
            if (!ok)
                if (err != nullptr)
                    *err = std::string("damaged: ") +
                           (text ? reinterpret_cast<const char*>(text) : "");
            sqlite3_finalize(stmt);
            if (!ok) return RC_DAMAGED_OR_OLD;
            rc = SQLITE_OK;
        } else {
            sqlite3_finalize(stmt);
            if (rc == SQLITE_DONE) rc = SQLITE_CORRUPT;
        }
    }
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(db, rc);
        return CodeFor(rc);
    }
    return RC_OK;
}

std::uint16_t ConfigStore::CheckRows(sqlite3* db, std::size_t* linkCount, std::string* err) {
    std::int64_t value = 0;
    int rc = SQLITE_OK;

    struct Probe {
        const char* sql;
        bool wantNonZero;
        const char* problem;
    };
    static constexpr Probe kProbes[] = {
        {"SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'", false, "unexpected triggers"},
        {"SELECT count(*) FROM pragma_index_list('links')"
         " WHERE name = 'links_by_name' AND \"unique\" = 1",
         true, "the index of link names is missing"},
        {"SELECT count(*) FROM pragma_index_info('links_by_name') WHERE name = 'name'", true,
         "the index of link names is missing"},
        {kBadRowQuery, false, "a link row of the wrong form"},
        {"SELECT 1 FROM links GROUP BY name HAVING count(*) > 1 LIMIT 1", false,
         "duplicate link names"},
    };
    for (const Probe& probe : kProbes) {
        rc = QueryInt(db, probe.sql, value);
        if (rc != SQLITE_OK) {
            if (err != nullptr) *err = Describe(db, rc);
            // A missing table or column is a prepare error: the file is ours
            // but not in the form we write.
            return (rc & 0xFF) == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc);
        }
        if ((value != 0) != probe.wantNonZero) {
            if (err != nullptr) *err = std::string("damaged: ") + probe.problem;
            return RC_DAMAGED_OR_OLD;
        }
    }
    rc = QueryInt(db, "SELECT count(*) FROM links", value);
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(db, rc);
        return (rc & 0xFF) == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc);
    }
    if (value < 0 || static_cast<std::uint64_t>(value) > kMaxLinks) {
        if (err != nullptr) *err = "damaged: too many links";
        return RC_DAMAGED_OR_OLD;
    }
    *linkCount = static_cast<std::size_t>(value);
    return RC_OK;
}

std::uint16_t ConfigStore::ReadRecords(std::uint8_t* dest, std::size_t maxRecords,
                                       std::size_t& copied, std::string* err) {
    copied = 0;
    if (state_ == State::Closed) {
        if (err != nullptr) *err = "configuration is closed";
        return RC_BAD_HANDLE;
    }
    if (state_ == State::Doomed) {
        if (err != nullptr) *err = "the session failed earlier and saves nothing";
        return doomCode_;
    }
    if (maxRecords == 0) return RC_OK;
    sqlite3_reset(select_);
    sqlite3_bind_int64(select_, 1, static_cast<sqlite3_int64>(maxRecords));
    // A new reading: the next update proves the name index against it.
    state_ = State::Read;
    const bool editing = mode_ == OpenMode::Edit;
    if (editing) {
        rows_.clear();
        rows_.reserve(std::min(maxRecords, linkCount_));
    }
    int rc;
    while ((rc = sqlite3_step(select_)) == SQLITE_ROW && copied < maxRecords) {
        const int leadLen = sqlite3_column_bytes(select_, 0);
        const int defLen = sqlite3_column_bytes(select_, 1);
        const int tailLen = sqlite3_column_bytes(select_, 2);
        const void* lead = sqlite3_column_blob(select_, 0);
        const void* def = sqlite3_column_blob(select_, 1);
        const void* tail = sqlite3_column_blob(select_, 2);
        if (leadLen != 2 || defLen != static_cast<int>(kLinkDefinitionSize) || tailLen != 1 ||
            !lead || !def || !tail) {
            sqlite3_reset(select_);
            return Doom(RC_DAMAGED_OR_OLD, "damaged: a link row of the wrong form", err);
        }
        std::uint8_t* record = dest + copied * kLinkRecordSize;
        std::memcpy(record + link_record::kServiceLead, lead, 2);
        std::memcpy(record + link_record::kDefinition, def, kLinkDefinitionSize);
        std::memcpy(record + link_record::kServiceTail, tail, 1);
        if (editing) {
            rows_.emplace_back(NameKey(LinkNameOf(static_cast<const std::uint8_t*>(def))),
                               sqlite3_column_int64(select_, 3));
        }
        ++copied;
    }
    sqlite3_reset(select_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Doom(CodeFor(rc), Describe(db_, rc), err);
    return RC_OK;
}

std::uint16_t ConfigStore::UpdateDefinition(const std::uint8_t* definition, std::string* err) {
    if (state_ == State::Closed) {
        if (err != nullptr) *err = "configuration is closed";
        return RC_BAD_HANDLE;
    }
    if (mode_ != OpenMode::Edit) {
        if (err != nullptr) *err = "configuration is open for reading only";
        return RC_READ_ONLY;
    }
    if (state_ == State::Doomed) {
        if (err != nullptr) *err = "the session failed earlier and saves nothing";
        return doomCode_;
    }
    const std::string_view name = LinkNameOf(definition);
    if (name.empty()) {
        if (err != nullptr) *err = "empty link name";
        return RC_BAD_FIELD;
    }
    const std::uint16_t written = WriteKnownRow(definition, name, err);
    if (written != RC_UNKNOWN_LINK) return written;
    // A statement that changes a row would leave the blob handle expired.
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    // The start of the row's stored definition: the name, and after a short
    // name its zero byte.
    const int keyLength = static_cast<int>(std::min(name.size() + 1, kLinkNameSize));
    sqlite3_reset(update_);
    sqlite3_bind_blob(update_, 1, definition, static_cast<int>(kLinkDefinitionSize), SQLITE_STATIC);
    sqlite3_bind_blob(update_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int(update_, 3, keyLength);
    sqlite3_bind_blob(update_, 4, definition + link_definition::kLinkName, keyLength,
                      SQLITE_STATIC);
    int rc = sqlite3_step(update_);
    sqlite3_reset(update_);
    sqlite3_clear_bindings(update_);
    // With the journal off a failed statement may have left the copy half
    // changed; only dropping the whole session is safe.
    if (rc != SQLITE_DONE) return Doom(CodeFor(rc), Describe(db_, rc), err);
    if (sqlite3_changes(db_) != 0) return RC_OK;

    sqlite3_bind_blob(scan_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    rc = sqlite3_step(scan_);
    sqlite3_reset(scan_);
    sqlite3_clear_bindings(scan_);
    if (rc == SQLITE_ROW) {
        return Doom(RC_DAMAGED_OR_OLD,
                    "damaged: the index of link names does not lead to link " + std::string(name),
                    err);
    }
    if (rc != SQLITE_DONE) return Doom(CodeFor(rc), Describe(db_, rc), err);
    if (err != nullptr) *err = "no link named " + std::string(name);
    return RC_UNKNOWN_LINK;
}

// Once all links have been read, updates find their rows from the reading, not
// through the name index. The index must still be right, as the saved file keeps
// it: it is compared entry by entry with the rows, once, which costs a small part
// of looking up every link in it.
std::uint16_t ConfigStore::ProveIndex(std::string* err) {
    state_ = State::IndexProved;
    if (rows_.size() != linkCount_) {
        rows_.clear();  // a partial reading: every update goes through the index
        return RC_OK;
    }
    std::sort(rows_.begin(), rows_.end());
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, kIndexQuery, -1, &stmt, nullptr);
    std::size_t at = 0;
    std::string wrong;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW) break;
        const int length = sqlite3_column_bytes(stmt, 0);
        const char* name = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        const std::string_view text(name != nullptr ? name : "",
                                    static_cast<std::size_t>(std::clamp(length, 0, 8)));
        if (at >= rows_.size() || rows_[at].first != NameKey(text) ||
            rows_[at].second != sqlite3_column_int64(stmt, 1)) {
            wrong = std::string(text);
            break;
        }
        ++at;
    }
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    const std::string why = rc != SQLITE_OK ? Describe(db_, rc) : std::string();
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) {
        rows_.clear();
        return Doom((rc & 0xFF) == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc), why, err);
    }
    if (!wrong.empty() || at != rows_.size()) {
        rows_.clear();
        return Doom(RC_DAMAGED_OR_OLD,
                    "damaged: the index of link names does not lead to link " +
                        (wrong.empty() ? std::string("rows it misses") : wrong),
                    err);
    }
    StartWriteback();
    return RC_OK;
}

std::uint16_t ConfigStore::WriteKnownRow(const std::uint8_t* definition, std::string_view name,
                                         std::string* err) {
    if (state_ != State::IndexProved) {
        const std::uint16_t code = ProveIndex(err);
        if (code != RC_OK) return code;
    }
    const std::uint64_t key = NameKey(name);
    const auto found = std::lower_bound(rows_.begin(), rows_.end(),
                                        std::pair<std::uint64_t, std::int64_t>{key, INT64_MIN});
    if (found == rows_.end() || found->first != key) return RC_UNKNOWN_LINK;

    // The blob handle moves from row to row without a statement of its own; the
    // definition's size never changes, so it is written in place.
    int rc = blob_ != nullptr
                 ? sqlite3_blob_reopen(blob_, found->second)
                 : sqlite3_blob_open(db_, "main", "links", "definition", found->second, 1, &blob_);
    const std::size_t keyLength = std::min(name.size() + 1, kLinkNameSize);
    std::uint8_t stored[kLinkNameSize] = {};
    if (rc == SQLITE_OK && sqlite3_blob_bytes(blob_) != static_cast<int>(kLinkDefinitionSize)) {
        return Doom(RC_DAMAGED_OR_OLD, "damaged: a link row of the wrong form", err);
    }
    if (rc == SQLITE_OK) rc = sqlite3_blob_read(blob_, stored, static_cast<int>(keyLength), 0);
    if (rc != SQLITE_OK) return Doom(CodeFor(rc), Describe(db_, rc), err);
    if (std::memcmp(stored, definition + link_definition::kLinkName, keyLength) != 0) {
        return Doom(RC_DAMAGED_OR_OLD,
                    "damaged: the row read for link " + std::string(name) + " holds another link",
                    err);
    }
    rc = sqlite3_blob_write(blob_, definition, static_cast<int>(kLinkDefinitionSize), 0);
    if (rc != SQLITE_OK) return Doom(CodeFor(rc), Describe(db_, rc), err);
    files_->NoteRowWritten(found->second);
    return RC_OK;
}

// The copy's pages behind the updates may be written back while they go on (see
// EditFiles::StartWriteback), once all rows are known.
void ConfigStore::StartWriteback() {
    if (!files_ || rows_.empty()) return;
    std::int64_t lastRow = 1;
    for (const auto& row : rows_) lastRow = std::max(lastRow, row.second);
    files_->StartWriteback(lastRow);
}

void ConfigStore::StopWriteback() {
    if (files_) files_->StopWriteback();
}

std::uint16_t ConfigStore::Doom(std::uint16_t code, const std::string& why, std::string* err) {
    if (code == RC_OK) code = RC_INTERNAL;
    state_ = State::Doomed;
    doomCode_ = code;
    if (err != nullptr) *err = why;
    // Nothing more reaches the disk, and the space the copy takes is given
    // back at once; the lock stays until the close.
    StopWriteback();
    CloseDatabase();
    if (files_) files_->RemoveWorkCopy();
    return code;
}

std::uint16_t ConfigStore::Close(bool save, std::string* err) {
    if (state_ == State::Closed) {
        if (err != nullptr) *err = "configuration is closed";
        return RC_BAD_HANDLE;
    }
    std::uint16_t result = RC_OK;
    if (mode_ == OpenMode::Edit && save) {
        if (state_ == State::Doomed) {
            if (err != nullptr) *err = "nothing saved: the session failed earlier";
            result = doomCode_;
        } else {
            result = Save(err);
        }
    }
    Release();
    return result;
}

// Commit, sync, rename, sync the directory: until the rename the file is
// untouched, and after it the whole new content is on disk.
std::uint16_t ConfigStore::Save(std::string* err) {
    auto failed = [&](const std::string& why) {
        if (err != nullptr) *err = "saving failed: " + why;
        return RC_SAVE_FAILED;
    };
    FinishStatements();
    StopWriteback();
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(Describe(db_, rc));
    rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) return failed(sqlite3_errstr(rc));
    db_ = nullptr;
    // Where the system moves nothing over a file that is open, SQLite's handle must
    // not hold it; our own lock, on the lock file, stays to the close.
    if (!CanReplaceOpenFile()) ReleaseSqliteLock();
    return files_->ReplaceWithWorkCopy(10 * g_busyTimeoutMs.load(), err);
}

// A commit or a close needs every statement and blob handle of the connection done.
void ConfigStore::FinishStatements() {
    sqlite3_finalize(update_);
    sqlite3_finalize(select_);
    sqlite3_finalize(scan_);
    update_ = select_ = scan_ = nullptr;
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
}

void ConfigStore::CloseDatabase() {
    FinishStatements();
    if (db_) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void ConfigStore::Release() {
    if (formatCheck_.joinable()) formatCheck_.join();
    StopWriteback();
    CloseDatabase();
    state_ = State::Closed;
    if (files_) files_->RemoveWorkCopy();
    // SQLite's lock goes before our own handles of the file: closing any descriptor
    // of the file would drop SQLite's POSIX locks under it.
    ReleaseSqliteLock();
    if (files_) files_->UnlockForEditing();
    files_.reset();
}

ConfigStore::ConfigStore() = default;

ConfigStore::~ConfigStore() {
    Release();
}

namespace {

std::uint16_t WriteNew(const std::string& tempPath, const std::vector<LinkRecordBytes>& records,
                       std::string* err) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(AsPlainPath(tempPath).c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             GuardedVfsName());
    auto fail = [&](int code) {
        if (err != nullptr) *err = Describe(db, code);
        sqlite3_close_v2(db);
        return CodeFor(code);
    };
    if (rc != SQLITE_OK) return fail(rc);
    // The new file is ours alone until it is moved into place, and thrown away on
    // any failure: it needs no journal (which must be turned off before the
    // connection is hardened) and no sync of SQLite's own; the move syncs it.
    rc = sqlite3_exec(db,
                      "PRAGMA journal_mode = OFF; PRAGMA locking_mode = EXCLUSIVE;"
                      "PRAGMA synchronous = OFF;",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    HardenConnection(db);
    const std::string setup = "PRAGMA page_size = " + std::to_string(kPageSize) +
                              ";PRAGMA application_id = " + std::to_string(kApplicationId) +
                              ";PRAGMA user_version = " + std::to_string(kFormatVersion) +
                              ";BEGIN;" + kSchema;
    rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    sqlite3_stmt* insert = nullptr;
    rc = sqlite3_prepare_v2(
        db, "INSERT INTO links(position, name, lead, definition, tail) VALUES(?1, ?2, ?3, ?4, ?5)",
        -1, &insert, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    for (std::size_t i = 0; i < records.size() && rc == SQLITE_OK; ++i) {
        const std::uint8_t* r = records[i].data();
        const std::string_view name = LinkNameOf(r + link_record::kDefinition);
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
        sqlite3_bind_blob(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, r + link_record::kServiceLead, 2, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 4, r + link_record::kDefinition,
                          static_cast<int>(kLinkDefinitionSize), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 5, r + link_record::kServiceTail, 1, SQLITE_STATIC);
        rc = sqlite3_step(insert);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = Describe(db, rc);
        const std::uint16_t code = (rc & 0xFF) == SQLITE_CONSTRAINT ? RC_BAD_FIELD : CodeFor(rc);
        sqlite3_close_v2(db);
        return code;
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    rc = sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        if (err != nullptr) *err = sqlite3_errstr(rc);
        return CodeFor(rc);
    }
    return RC_OK;
}

// The files of a replacement of the configuration at `path`, and the locks it holds
// until the new file is in place: the lock of editors of this kind and SQLite's write
// lock, so that it waits for a running editor and no editor starts on the file it
// replaces.
class Replacement {
public:
    explicit Replacement(const std::string& path) : path_(path) {
        folderOpen_ = files_.NameForReplacing(path);
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() {
        ReleaseSqliteLock();
        files_.UnlockForEditing();
    }

    EditFiles& Files() { return files_; }

    // RC_OK once both are held, or when there is nothing to lock (no file, or one
    // the caller may not write, which no editor of ours can be editing either).
    std::uint16_t Lock(std::string* err) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(g_busyTimeoutMs.load());
        if (!folderOpen_) return RC_OK;  // making the new file reports what is wrong
        for (int attempt = 0;; ++attempt) {
            const std::uint16_t code = files_.TryLockForReplacing(err);
            if (code == RC_OK) {
                if (!files_.Locked()) return RC_OK;
                break;
            }
            if (code != RC_IN_USE) return code;
            if (Clock::now() >= deadline) return InUse(err);
            Pause(attempt);
        }
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
        if (sqlite3_open_v2(AsPlainPath(path_).c_str(), &guard_, flags, GuardedVfsName()) ==
            SQLITE_OK) {
            HardenConnection(guard_);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            std::string why;
            const int rc = BeginGuard(guard_, &files_,
                                      static_cast<int>(std::max<long long>(left.count(), 0)), &why);
            if ((rc & 0xFF) == SQLITE_BUSY) {
                // A journal that waits would be rolled back onto the new file later.
                if (!why.empty()) {
                    if (err != nullptr) *err = why;
                    return RC_IN_USE;
                }
                return InUse(err);
            }
            // Anything else (a file that is no database, say) is simply replaced.
        }
        return RC_OK;
    }

    void ReleaseSqliteLock() {
        if (guard_ == nullptr) return;
        sqlite3_exec(guard_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(guard_);
        guard_ = nullptr;
    }

private:
    static std::uint16_t InUse(std::string* err) {
        if (err != nullptr) *err = "open for editing elsewhere";
        return RC_IN_USE;
    }

    std::string path_;
    bool folderOpen_ = false;
    sqlite3* guard_ = nullptr;
    EditFiles files_;
};

}  // namespace

std::uint16_t CreateConfig(const std::string& path, const std::vector<LinkRecordBytes>& records,
                           bool replace, std::string* err) {
    if (path.empty()) {
        if (err != nullptr) *err = "empty file name";
        return RC_BAD_FIELD;
    }
    if (records.size() > kMaxLinks) {
        if (err != nullptr) *err = "a configuration holds at most 65535 links";
        return RC_BAD_FIELD;
    }
    for (const auto& r : records) {
        if (LinkNameOf(r.data() + link_record::kDefinition).empty()) {
            if (err != nullptr) *err = "a link without a name";
            return RC_BAD_FIELD;
        }
    }
    // Built as a new file beside the target and moved into place, so that a reader
    // never sees a half-written configuration.
    Replacement replacement(path);
    if (replace) {
        TakeRefusal();
        if (const std::uint16_t locked = replacement.Lock(err); locked != RC_OK) {
            if (std::optional<Refusal> refusal = TakeRefusal(); refusal && err != nullptr) {
                *err = refusal->text;
            }
            if (err != nullptr) *err = path + ": " + *err;
            return locked;
        }
    }
    EditFiles& files = replacement.Files();
    if (const std::uint16_t made = files.MakeNewFile(err); made != RC_OK) return made;
    std::uint16_t code = WriteNew(files.WorkPath(), records, err);
    if (code != RC_OK) {
        if (err != nullptr) *err = path + ": " + *err;
        return code;
    }
    // Where the system moves nothing over a file that is open, SQLite's lock goes
    // first, as in a save; the lock of editors of this kind stays to the end.
    if (!CanReplaceOpenFile()) replacement.ReleaseSqliteLock();
    return files.PutNewFileInPlace(replace, err);
}

}  // namespace cfgsvc
