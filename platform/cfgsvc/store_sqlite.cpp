#include "cfgsvc/store_sqlite.h"

#include <sqlite3.h>

#include <atomic>

#include "cfgsvc/request_blocks.h"
#include "cfgsvc/store_settings.h"

namespace cfgsvc {

namespace {

std::atomic<int> g_busyTimeoutMs{kDefaultBusyTimeoutMs};

// A modest cache that is reused page by page: on the hosts we measured,
// touching fresh memory costs more than re-reading pages that the operating
// system still caches, and a full-size cache would double the peak memory of a
// caller that already holds every record. Dirty pages beyond it go to the work
// copy early, which costs nothing more: each page is written once either way.
constexpr int kDefaultCacheSizeKiB = 1024;
std::atomic<int> g_cacheSizeKiB{kDefaultCacheSizeKiB};

}  // namespace

void SetBusyTimeout(int milliseconds) {
    g_busyTimeoutMs = milliseconds < 0 ? kDefaultBusyTimeoutMs : milliseconds;
}

void SetCacheSize(int kibibytes) {
    g_cacheSizeKiB = kibibytes <= 0 ? kDefaultCacheSizeKiB : kibibytes;
}

int BusyTimeoutMs() {
    return g_busyTimeoutMs.load();
}

std::string CacheSizePragma() {
    return "PRAGMA cache_size = -" + std::to_string(g_cacheSizeKiB.load());
}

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

std::uint16_t CodeForFirstRead(int rc) {
    return (rc & 0xFF) == SQLITE_ERROR ? RC_NOT_CONFIG_FILE : CodeFor(rc);
}

std::string Describe(sqlite3* db, int rc) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return text;
}

std::uint16_t FailFirstRead(sqlite3* db, int rc, std::string* err) {
    if (err != nullptr) {
        *err = Describe(db, rc);
        if ((rc & 0xFF) == SQLITE_ERROR) *err = "not a configuration file (" + *err + ")";
    }
    return CodeForFirstRead(rc);
}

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
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

}  // namespace cfgsvc
