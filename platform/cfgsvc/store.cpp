#include "cfgsvc/store.h"

#include <sqlite3.h>
#include <stdio.h>

#ifdef _WIN32
// The file-system steps below have a Windows form there.
#include "cfgsvc/store-win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cfgsvc/config_request.h"

namespace cfgsvc {

namespace {

std::atomic<int> g_busyTimeoutMs{kDefaultBusyTimeoutMs};

// A modest cache that is reused page by page: on the hosts we measured,
// touching fresh memory costs more than re-reading pages that the operating
// system still caches, and a full-size cache would double the peak memory of a
// caller that already holds every record. Dirty pages beyond it spill to the
// file under the journal's protection, which stays atomic.
// The commit waits this many times the open's wait for readers to finish.
constexpr int kCommitWaitFactor = 10;

constexpr int kDefaultCacheSizeKiB = 8 * 1024;
std::atomic<int> g_cacheSizeKiB{kDefaultCacheSizeKiB};

// Large pages keep the number of reads, writes and journal records per
// session small; a link row (about 1.8 KB) packs 35 to a page.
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

#ifndef _WIN32
// SQLite gives special meaning to "", ":memory:" and (where URIs are enabled)
// names starting with "file:". A configuration name is always a path.
std::string AsPlainPath(const std::string& path) {
    if (!path.empty() && path[0] != '/') return "./" + path;
    return path;
}

// SQLite keeps the journal in the directory of the file that a symbolic link
// finally names.
bool JournalDirectoryWritable(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return true;  // let SQLite report whatever is wrong
    std::string dir(real);
    std::free(real);
    const auto slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
    return ::access(dir.c_str(), W_OK) == 0 || (errno != EACCES && errno != EROFS);
}
#endif

void HardenConnection(sqlite3* db) {
    // A foreign database may carry views or triggers; none of its SQL may run
    // with more power than plain table access.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

}  // namespace

void SetBusyTimeout(int milliseconds) {
    g_busyTimeoutMs = milliseconds < 0 ? kDefaultBusyTimeoutMs : milliseconds;
}

void SetCacheSize(int kibibytes) {
    g_cacheSizeKiB = kibibytes <= 0 ? kDefaultCacheSizeKiB : kibibytes;
}

std::string_view LinkNameOf(const std::uint8_t* definition) {
    const char* name = reinterpret_cast<const char*>(definition + link_definition::kLinkName);
    std::size_t len = 0;
    while (len < kLinkNameSize && name[len] != '\0') ++len;
    return {name, len};
}

std::uint16_t ConfigStore::Open(const std::string& path, OpenMode mode,
                                std::unique_ptr<ConfigStore>& out, std::string* error) {
    out.reset();
    if (path.empty()) {
        if (error != nullptr) *error = "empty file name";
        return RC_BAD_FIELD;
    }
    std::unique_ptr<ConfigStore> store(new ConfigStore);
    store->mode_ = mode;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(AsPlainPath(path).c_str(), &store->db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error != nullptr) *error = path + ": " + Describe(store->db_, rc);
        return CodeFor(rc);
    }
    sqlite3* db = store->db_;
    HardenConnection(db);
    sqlite3_busy_timeout(db, g_busyTimeoutMs.load());

    const std::string pragmas = "PRAGMA cache_size = -" + std::to_string(g_cacheSizeKiB.load()) +
                                "; PRAGMA synchronous = EXTRA;";
    rc = sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        if (error != nullptr) *error = path + ": " + Describe(db, rc);
        return CodeFor(rc);
    }

    // A read-only file is still examined, so that a foreign or damaged file is
    // reported as such rather than as read-only.
    bool readOnly = sqlite3_db_readonly(db, "main") == 1;
    if (mode == OpenMode::Edit && !readOnly) {
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if ((rc & 0xFF) == SQLITE_READONLY) {
            readOnly = true;
        } else if (rc != SQLITE_OK) {
            if (error != nullptr) *error = path + ": " + Describe(db, rc);
            if ((rc & 0xFF) == SQLITE_BUSY && error != nullptr)
                *error = path + ": open for editing elsewhere";
            return CodeFor(rc);
        }
    }
    if (mode == OpenMode::Read || readOnly) {
        rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            if (error != nullptr) *error = path + ": " + Describe(db, rc);
            return CodeFor(rc);
        }
    }
    store->inTransaction_ = true;

    const std::uint16_t checked = store->Check(error);
    if (checked != RC_OK) {
        if (error != nullptr) *error = path + ": " + *error;
        return checked;
    }
    // The journal is made next to the file on the first change; without it no
    // update could be kept, so a directory that refuses it is found out now
    // rather than through updates that fail one by one.
    if (mode == OpenMode::Edit && !readOnly && !JournalDirectoryWritable(path)) readOnly = true;
    if (mode == OpenMode::Edit && readOnly) {
        if (error != nullptr) *error = path + ": the configuration cannot be written";
        return RC_READ_ONLY;
    }

    rc = sqlite3_prepare_v3(db, "UPDATE links SET definition = ?1 WHERE name = ?2", -1,
                            SQLITE_PREPARE_PERSISTENT, &store->update_, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v3(db,
                                "SELECT lead, definition, tail FROM links ORDER BY position "
                                "LIMIT ?1",
                                -1, SQLITE_PREPARE_PERSISTENT, &store->select_, nullptr);
    }
    if (rc != SQLITE_OK) {
        if (error != nullptr) *error = path + ": " + Describe(db, rc);
        return rc == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc);
    }
    out = std::move(store);
    return RC_OK;
}

std::uint16_t ConfigStore::Check(std::string* error) {
    std::int64_t value = 0;
    int rc = QueryInt(db_, "PRAGMA application_id", value);
    if (rc != SQLITE_OK) {
        if (error != nullptr) *error = Describe(db_, rc);
        return CodeFor(rc);
    }
    if (value != kApplicationId) {
        if (error != nullptr) *error = "not a configuration file";
        return RC_NOT_CONFIG_FILE;
    }
    rc = QueryInt(db_, "PRAGMA user_version", value);
    if (rc != SQLITE_OK) {
        if (error != nullptr) *error = Describe(db_, rc);
        return CodeFor(rc);
    }
    if (value < kFormatVersion) {
        if (error != nullptr)
            *error = "configuration of an older format version " + std::to_string(value);
        return RC_DAMAGED_OR_OLD;
    }
    if (value > kFormatVersion) {
        if (error != nullptr)
            *error = "configuration of a newer format version " + std::to_string(value);
        return RC_NEWER_VERSION;
    }

    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            const bool ok = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
            if (!ok)
                if (error != nullptr)
                    *error = std::string("damaged: ") +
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
        if (error != nullptr) *error = Describe(db_, rc);
        return CodeFor(rc);
    }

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
        rc = QueryInt(db_, probe.sql, value);
        if (rc != SQLITE_OK) {
            if (error != nullptr) *error = Describe(db_, rc);
            // A missing table or column is a prepare error: the file is ours
            // but not in the form we write.
            return (rc & 0xFF) == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc);
        }
        if ((value != 0) != probe.wantNonZero) {
            if (error != nullptr) *error = std::string("damaged: ") + probe.problem;
            return RC_DAMAGED_OR_OLD;
        }
    }
    rc = QueryInt(db_, "SELECT count(*) FROM links", value);
    if (rc != SQLITE_OK) {
        if (error != nullptr) *error = Describe(db_, rc);
        return (rc & 0xFF) == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc);
    }
    if (value < 0 || static_cast<std::uint64_t>(value) > kMaxLinks) {
        if (error != nullptr) *error = "damaged: too many links";
        return RC_DAMAGED_OR_OLD;
    }
    linkCount_ = static_cast<std::size_t>(value);
    return RC_OK;
}

std::uint16_t ConfigStore::ReadRecords(std::uint8_t* dest, std::size_t maxRecords,
                                       std::size_t& copied, std::string* error) {
    copied = 0;
    if (!db_) {
        if (error != nullptr) *error = "configuration is closed";
        return RC_BAD_HANDLE;
    }
    if (maxRecords == 0) return RC_OK;
    sqlite3_reset(select_);
    sqlite3_bind_int64(select_, 1, static_cast<sqlite3_int64>(maxRecords));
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
            if (error != nullptr) *error = "damaged: a link row of the wrong form";
            return RC_DAMAGED_OR_OLD;
        }
        std::uint8_t* record = dest + copied * kLinkRecordSize;
        std::memcpy(record + link_record::kServiceLead, lead, 2);
        std::memcpy(record + link_record::kDefinition, def, kLinkDefinitionSize);
        std::memcpy(record + link_record::kServiceTail, tail, 1);
        ++copied;
    }
    sqlite3_reset(select_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        if (error != nullptr) *error = Describe(db_, rc);
        return CodeFor(rc);
    }
    return RC_OK;
}

std::uint16_t ConfigStore::UpdateDefinition(const std::uint8_t* definition, std::string* error) {
    if (!db_) {
        if (error != nullptr) *error = "configuration is closed";
        return RC_BAD_HANDLE;
    }
    if (mode_ != OpenMode::Edit) {
        if (error != nullptr) *error = "configuration is open for reading only";
        return RC_READ_ONLY;
    }
    const std::string_view name = LinkNameOf(definition);
    if (name.empty()) {
        if (error != nullptr) *error = "empty link name";
        return RC_BAD_FIELD;
    }
    sqlite3_reset(update_);
    sqlite3_bind_blob(update_, 1, definition, static_cast<int>(kLinkDefinitionSize), SQLITE_STATIC);
    sqlite3_bind_blob(update_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(update_);
    sqlite3_reset(update_);
    sqlite3_clear_bindings(update_);
    if (rc != SQLITE_DONE) {
        if (error != nullptr) *error = Describe(db_, rc);
        return CodeFor(rc);
    }
    if (sqlite3_changes(db_) == 0) {
        if (error != nullptr) *error = "no link named " + std::string(name);
        return RC_UNKNOWN_LINK;
    }
    return RC_OK;
}

std::uint16_t ConfigStore::Close(bool save, std::string* error) {
    if (!db_) {
        if (error != nullptr) *error = "configuration is closed";
        return RC_BAD_HANDLE;
    }
    std::uint16_t result = RC_OK;
    sqlite3_finalize(update_);
    sqlite3_finalize(select_);
    update_ = select_ = nullptr;
    if (inTransaction_) {
        if (save && mode_ == OpenMode::Edit) {
            // The commit needs readers to finish; once it has announced itself
            // no new reader starts, so a longer wait here ends soon and saves
            // the session's work instead of failing it.
            sqlite3_busy_timeout(db_, g_busyTimeoutMs.load() * kCommitWaitFactor);
            const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                if (error != nullptr) *error = "saving failed: " + Describe(db_, rc);
                result = RC_SAVE_FAILED;
            }
        }
        // After a failed commit SQLite may keep the transaction open; rolling it
        // back leaves the file as it was before the open.
        if (!sqlite3_get_autocommit(db_)) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        inTransaction_ = false;
    }
    Release();
    return result;
}

void ConfigStore::Release() {
    sqlite3_finalize(update_);
    sqlite3_finalize(select_);
    update_ = select_ = nullptr;
    if (db_) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

ConfigStore::~ConfigStore() {
    Release();
}

namespace {

#ifndef _WIN32
bool SyncDirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
#endif

std::uint16_t WriteNew(const std::string& tempPath, const std::vector<LinkRecordBytes>& records,
                       std::string* error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(AsPlainPath(tempPath).c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    auto fail = [&](int code) {
        if (error != nullptr) *error = Describe(db, code);
        sqlite3_close_v2(db);
        return CodeFor(code);
    };
    if (rc != SQLITE_OK) return fail(rc);
    HardenConnection(db);
    const std::string setup = "PRAGMA page_size = " + std::to_string(kPageSize) +
                              ";PRAGMA synchronous = EXTRA;"
                              "PRAGMA application_id = " +
                              std::to_string(kApplicationId) +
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
        if (error != nullptr) *error = Describe(db, rc);
        const std::uint16_t code = (rc & 0xFF) == SQLITE_CONSTRAINT ? RC_BAD_FIELD : CodeFor(rc);
        sqlite3_close_v2(db);
        return code;
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    rc = sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        if (error != nullptr) *error = sqlite3_errstr(rc);
        return CodeFor(rc);
    }
    return RC_OK;
}

}  // namespace

std::uint16_t CreateConfig(const std::string& path, const std::vector<LinkRecordBytes>& records,
                           bool replace, std::string* error) {
    if (path.empty()) {
        if (error != nullptr) *error = "empty file name";
        return RC_BAD_FIELD;
    }
    if (records.size() > kMaxLinks) {
        if (error != nullptr) *error = "a configuration holds at most 65535 links";
        return RC_BAD_FIELD;
    }
    for (const auto& r : records) {
        if (LinkNameOf(r.data() + link_record::kDefinition).empty()) {
            if (error != nullptr) *error = "a link without a name";
            return RC_BAD_FIELD;
        }
    }
    // Built under a temporary name next to the target and renamed into place,
    // so that a reader never sees a half-written configuration.
#ifdef _WIN32
    std::string temp;
    if (const std::uint16_t made = MakeTempBeside(path, temp, error); made != RC_OK) return made;
#else
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (error != nullptr) *error = path + ": " + std::strerror(errno);
        return errno == EACCES || errno == ENOENT || errno == ENOTDIR ? RC_CANNOT_OPEN
                                                                      : RC_IO_ERROR;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
#endif

    std::uint16_t code = WriteNew(temp, records, error);
    bool tempMoved = false;
    if (code == RC_OK) {
#ifdef _WIN32
        code = MoveIntoPlace(temp, path, replace, error);
        tempMoved = code == RC_OK;
#else
        bool linked = false;
        int renamed;
        if (replace) {
            renamed = ::rename(temp.c_str(), path.c_str());
        } else {
            renamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // File systems without RENAME_NOREPLACE: a hard link fails just
                // the same when the target exists.
                renamed = ::link(temp.c_str(), path.c_str());
                linked = true;
            }
        }
        if (renamed != 0) {
            if (error != nullptr) *error = path + ": " + std::strerror(errno);
            code = errno == EEXIST ? RC_BAD_FIELD : RC_IO_ERROR;
        } else {
            tempMoved = !linked;
            SyncDirectoryOf(path);
        }
#endif
    } else {
        if (error != nullptr) *error = path + ": " + *error;
    }
    if (!tempMoved) ::unlink(temp.c_str());
    return code;
}

}  // namespace cfgsvc
