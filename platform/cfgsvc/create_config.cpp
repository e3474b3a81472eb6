#include "cfgsvc/create_config.h"

#include <sqlite3.h>

#include <optional>

#include "cfgsvc/config_format.h"
#include "cfgsvc/config_locks.h"
#include "cfgsvc/edit_files.h"
#include "cfgsvc/guarded_vfs.h"
#include "cfgsvc/request_blocks.h"
#include "cfgsvc/store_sqlite.h"
#include "error_text.h"

namespace cfgsvc {

namespace {

// Closes the connection after a failure, keeping SQLite's words for it.
std::uint16_t FailAndClose(sqlite3* db, int rc, std::uint16_t code, std::string* err) {
    if (err != nullptr) *err = Describe(db, rc);
    sqlite3_close_v2(db);
    return code;
}

std::uint16_t InsertRecords(sqlite3* db, const std::vector<LinkRecordBytes>& records) {
    sqlite3_stmt* insert = nullptr;
    int rc = sqlite3_prepare_v2(
        db, "INSERT INTO links(position, name, lead, definition, tail) VALUES(?1, ?2, ?3, ?4, ?5)",
        -1, &insert, nullptr);
    if (rc != SQLITE_OK) return rc;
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
    return rc;
}

std::uint16_t WriteNew(const std::string& tempPath, const std::vector<LinkRecordBytes>& records,
                       std::string* err) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(AsPlainPath(tempPath).c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             GuardedVfsName());
    if (rc != SQLITE_OK) return FailAndClose(db, rc, CodeFor(rc), err);
    // The new file is ours alone until it is moved into place, and thrown away on
    // any failure: it needs no journal (which must be turned off before the
    // connection is hardened) and no sync of SQLite's own; the move syncs it.
    rc = sqlite3_exec(db,
                      "PRAGMA journal_mode = OFF; PRAGMA locking_mode = EXCLUSIVE;"
                      "PRAGMA synchronous = OFF;",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return FailAndClose(db, rc, CodeFor(rc), err);
    HardenConnection(db);
    const std::string setup = "PRAGMA page_size = " + std::to_string(kPageSize) +
                              ";PRAGMA application_id = " + std::to_string(kApplicationId) +
                              ";PRAGMA user_version = " + std::to_string(kFormatVersion) +
                              ";BEGIN;" + kSchema;
    rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return FailAndClose(db, rc, CodeFor(rc), err);
    rc = InsertRecords(db, records);
    if (rc != SQLITE_OK) {
        // A duplicate name breaks the unique index: the caller's records are at fault.
        return FailAndClose(db, rc, (rc & 0xFF) == SQLITE_CONSTRAINT ? RC_BAD_FIELD : CodeFor(rc),
                            err);
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return FailAndClose(db, rc, CodeFor(rc), err);
    rc = sqlite3_close_v2(db);
    if (rc != SQLITE_OK) return Fail(CodeFor(rc), err, sqlite3_errstr(rc));
    return RC_OK;
}

// The files of a replacement of the configuration at `path`, and the locks it holds
// until the new file is in place.
class Replacement {
public:
    explicit Replacement(const std::string& path) : locks_(files_) {
        folderOpen_ = files_.NameForReplacing(path);
    }

    EditFiles& Files() { return files_; }
    ConfigLocks& Locks() { return locks_; }

    // RC_OK once both locks are held, or when there is nothing to lock (no file, or
    // one the caller may not write, which no editor of ours can be editing either).
    std::uint16_t Lock(std::string* err) {
        if (!folderOpen_) return RC_OK;  // making the new file reports what is wrong
        const std::uint16_t code = locks_.TakeEditorLock(ConfigLocks::Purpose::Replacing, err);
        if (code != RC_OK || !files_.Locked()) return code;
        std::string why;
        const int rc = locks_.TakeSqliteLock(&why);
        if ((rc & 0xFF) == SQLITE_BUSY) {
            // A journal that waits would be rolled back onto the new file later.
            return Fail(RC_IN_USE, err, why.empty() ? "open for editing elsewhere" : why);
        }
        // Anything else (a file that is no database, say) is simply replaced.
        return RC_OK;
    }

private:
    bool folderOpen_ = false;
    EditFiles files_;
    ConfigLocks locks_;  // after files_, which it uses to the end
};

std::uint16_t CheckRecords(const std::vector<LinkRecordBytes>& records, std::string* err) {
    if (records.size() > kMaxLinks) {
        return Fail(RC_BAD_FIELD, err, "a configuration holds at most 65535 links");
    }
    for (const auto& r : records) {
        if (LinkNameOf(r.data() + link_record::kDefinition).empty()) {
            return Fail(RC_BAD_FIELD, err, "a link without a name");
        }
    }
    return RC_OK;
}

}  // namespace

std::uint16_t CreateConfig(const std::string& path, const std::vector<LinkRecordBytes>& records,
                           bool replace, std::string* err) {
    if (path.empty()) return Fail(RC_BAD_FIELD, err, "empty file name");
    if (const std::uint16_t checked = CheckRecords(records, err); checked != RC_OK) return checked;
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
    if (!CanReplaceOpenFile()) replacement.Locks().ReleaseSqliteLock();
    return files.PutNewFileInPlace(replace, err);
}

}  // namespace cfgsvc
