// The layout of a settings store and the proof of it that every other operation relies
// on: the tables as laid out, the key tree without a cycle, and, before a write, every
// page and index (Store::CheckSchema, CheckStructure, CheckIntegrity, CreateSchema).
#include <sqlite3.h>

#include <string>
#include <vector>

#include "error_text.h"
#include "winreg/proof_record.h"
#include "winreg/registry_store.h"
#include "winreg/store_statement.h"

namespace winreg::store {

namespace {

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

// What sqlite_master of a sound store holds, in the query's order: SQLite records each
// CREATE statement's text as written, and the index that UNIQUE(parent, fold) needs.
// (Laying the schema out in a database in memory gives the same rows, at the cost of a
// second database in every short-lived process.)
const std::vector<std::string>& ExpectedMasterRows() {
    static const std::vector<std::string> rows = [] {
        const std::string schema = kSchema;
        const std::size_t end = schema.find(';');
        const std::string key = schema.substr(0, end);
        const std::string value = schema.substr(end + 1, schema.size() - end - 2);
        return std::vector<std::string>{"table\x1fkey\x1fkey\x1f" + key,
                                        "index\x1fsqlite_autoindex_key_1\x1fkey\x1f",
                                        "table\x1fvalue\x1fvalue\x1f" + value};
    }();
    return rows;
}

}  // namespace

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
        return ::Fail(
            ERROR_BADDB, err,
            "the file " + path_ + " is a database of another program, not a settings store");
    }
    if (version != kSchemaVersion) {
        return ::Fail(ERROR_BADDB, err,
                      "the settings store " + path_ + " has layout version " +
                          std::to_string(version) + ", this program knows version " +
                          std::to_string(kSchemaVersion));
    }
    result = CheckStructure(err);
    if (result != ERROR_SUCCESS) return result;
    hasSchema_ = true;
    return ERROR_SUCCESS;
}

LONG Store::CheckStructure(std::string* err) {
    const auto damaged = [&](const std::string& why) {
        return ::Fail(ERROR_BADDB, err,
                      "the settings store " + path_ + " is damaged (" + why +
                          "); it was left as it is: restore it from a backup or move it away");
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
    const Proof recorded = ProofOnRecord(db_, path_);
    connection_->wholeProven = recorded == Proof::kWhole;
    if (recorded != Proof::kNone) return ERROR_SUCCESS;

    // Every walk of the tree, from a lookup to a recursive delete or an export, relies
    // on this: ids are positive (and unique, being the rowid), and every key's parent is
    // 0 or an existing key with a smaller id. Keys are only ever made below an existing
    // key with the next free rowid, so every store written through SQLite by these
    // tools holds it, and it leaves no room for a cycle: a walk up ends at a root, a walk
    // down only meets larger ids. One pass over the table proves it, with no walk.
    Statement query;
    LONG result = Prepare(
        "SELECT (SELECT ifnull(min(id), 1) FROM key),"
        " (SELECT count(*) FROM key AS k WHERE k.parent <> 0 AND (k.parent >= k.id"
        "  OR NOT EXISTS (SELECT 1 FROM key AS up WHERE up.id = k.parent)))",
        &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "checking the key tree", err);
    if (query.Number(0) <= 0) return damaged("key ids are repeated or not positive");
    if (query.Number(1) != 0) return damaged("keys form a cycle or lie outside every root");
    // Recorded only inside a transaction, where no other writer can have changed the
    // store between the proof and the record.
    if (sqlite3_get_autocommit(db_) == 0) RecordProof(db_, path_, 0, Proof::kTree);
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
    return ::Fail(ERROR_BADDB, err,
                  "the settings store " + path_ + " is damaged (" + verdict +
                      "); it was left as it is: restore it from a backup or move it away");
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

}  // namespace winreg::store
