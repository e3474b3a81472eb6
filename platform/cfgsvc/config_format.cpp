/*
 * Holds the SQL that creates a configuration and decides whether an open SQLite database is one.
 * CheckConfig runs CheckFormat first, for identity, version and page structure, and then
 * CheckRows, for the schema, the form of the rows and their number, so rows are queried only once
 * the pages have passed. The first failure ends the check with its result code and a text, and the
 * link count is written only when everything in CheckRows has passed.
 */
#include "cfgsvc/config_format.h"

#include <sqlite3.h>

#include <cstring>

#include "cfgsvc/request_blocks.h"
#include "cfgsvc/store_settings.h"
#include "cfgsvc/store_sqlite.h"
#include "error_text.h"

namespace cfgsvc {

// As an INTEGER PRIMARY KEY, position is SQLite's own row id and needs no separate index. The name
// is stored twice, here and at the start of the definition, and the row check demands that both
// agree.
const char* const kSchema =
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

std::uint16_t CheckConfig(sqlite3* db, std::size_t* linkCount, std::string* err) {
    const std::uint16_t code = CheckFormat(db, err);
    return code != RC_OK ? code : CheckRows(db, linkCount, err);
}

std::uint16_t CheckFormat(sqlite3* db, std::string* err) {
    std::int64_t value = 0;
    int rc = QueryInt(db, "PRAGMA application_id", value);
    // SQLite opens files lazily, so trouble with the file itself may first show at this read;
    // hence a handler of its own for the failure.
    if (rc != SQLITE_OK) return FailFirstRead(db, rc, err);
    if (value != kApplicationId) return Fail(RC_NOT_CONFIG_FILE, err, "not a configuration file");
    rc = QueryInt(db, "PRAGMA user_version", value);
    if (rc != SQLITE_OK) return Fail(CodeFor(rc), err, Describe(db, rc));
    // An older version shares its code with damage, while a newer one gets a separate code, so a
    // caller can tell the two apart.
    if (value < kFormatVersion) {
        return Fail(RC_DAMAGED_OR_OLD, err,
                    "configuration of an older format version " + std::to_string(value));
    }
    if (value > kFormatVersion) {
        return Fail(RC_NEWER_VERSION, err,
                    "configuration of a newer format version " + std::to_string(value));
    }

    sqlite3_stmt* stmt = nullptr;
    // The argument 1 ends the check at the first problem. quick_check leaves out the comparison of
    // index contents with the table, which makes it cheaper than integrity_check. A sound file
    // yields a single row, "ok".
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            const bool ok = text && std::strcmp(text, "ok") == 0;
            // The verdict's text lives in the statement: it is taken before that goes.
            const std::string damage =
                ok ? std::string() : std::string("damaged: ") + (text ? text : "");
            sqlite3_finalize(stmt);
            if (!ok) return Fail(RC_DAMAGED_OR_OLD, err, damage);
            // rc still holds SQLITE_ROW here, which the test after this block would take for an
            // error.
            rc = SQLITE_OK;
        } else {
            sqlite3_finalize(stmt);
            // No row means no verdict, and that counts as corruption, not as a pass.
            if (rc == SQLITE_DONE) rc = SQLITE_CORRUPT;
        }
    }
    if (rc != SQLITE_OK) return Fail(CodeFor(rc), err, Describe(db, rc));
    return RC_OK;
}

std::uint16_t CheckRows(sqlite3* db, std::size_t* linkCount, std::string* err) {
    std::int64_t value = 0;
    int rc = SQLITE_OK;

    // A query gives one number, and wantNonZero says whether a sound file gives a non-zero one.
    // The index probes must find something; the others must find nothing.
    struct Probe {
        const char* sql;
        bool wantNonZero;
        const char* problem;
    };
    // The row query ties the name to its definition: the name "AB" needs a definition that starts
    // with A, B and a zero byte, while a name of 8 bytes fills its field and has no zero after it.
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
        // The SELECT 1 probes return no row for a sound table, so the loop relies on QueryInt
        // giving 0 then; the non-zero count left by the index probe would otherwise read as
        // damage.
        rc = QueryInt(db, probe.sql, value);
        // A missing table or column is a prepare error: the file is ours but not in
        // the form we write.
        if (rc != SQLITE_OK) {
            // The low byte is the primary code, so extended variants of SQLITE_ERROR match as
            // well.
            return Fail((rc & 0xFF) == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc), err,
                        Describe(db, rc));
        }
        // No triggers: false against false passes. No unique index: false against true is damage.
        if ((value != 0) != probe.wantNonZero) {
            return Fail(RC_DAMAGED_OR_OLD, err, std::string("damaged: ") + probe.problem);
        }
    }
    rc = QueryInt(db, "SELECT count(*) FROM links", value);
    if (rc != SQLITE_OK) {
        return Fail((rc & 0xFF) == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc), err,
                    Describe(db, rc));
    }
    // The sign is tested before the cast, which would turn a negative value into a huge one.
    // Exactly kMaxLinks links still pass.
    if (value < 0 || static_cast<std::uint64_t>(value) > kMaxLinks) {
        return Fail(RC_DAMAGED_OR_OLD, err, "damaged: too many links");
    }
    *linkCount = static_cast<std::size_t>(value);
    return RC_OK;
}

}  // namespace cfgsvc
