#include "cfgsvc/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "cfgsvc/config_format.h"
#include "cfgsvc/config_locks.h"
#include "cfgsvc/edit_files.h"
#include "cfgsvc/guarded_vfs.h"
#include "cfgsvc/store_sqlite.h"
#include "error_text.h"

namespace cfgsvc {

namespace {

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

}  // namespace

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
    if (path.empty()) return Fail(RC_BAD_FIELD, err, "empty file name");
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
    if (rc != SQLITE_OK) return Fail(CodeFor(rc), err, path + ": " + Describe(store->db_, rc));
    sqlite3* db = store->db_;
    HardenConnection(db);
    sqlite3_busy_timeout(db, BusyTimeoutMs());
    const std::string pragmas = CacheSizePragma();
    rc = sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    if (rc == SQLITE_READONLY_ROLLBACK) {
        return Fail(RC_IN_USE, err,
                    path +
                        ": an editor was interrupted and its journal waits to be rolled "
                        "back; open the configuration for editing (linkmend) to finish that");
    }
    if (rc != SQLITE_OK) {
        return Fail(
            CodeForFirstRead(rc), err,
            path + ": " +
                ((rc & 0xFF) == SQLITE_ERROR ? "not a configuration file (" + Describe(db, rc) + ")"
                                             : Describe(db, rc)));
    }
    store->MoveTo(SessionState::Open);
    const std::uint16_t checked = CheckConfig(db, &store->linkCount_, err);
    if (checked != RC_OK) {
        if (err != nullptr) *err = path + ": " + *err;
        return checked;
    }
    rc = sqlite3_prepare_v3(db,
                            "SELECT lead, definition, tail FROM links ORDER BY position LIMIT ?1",
                            -1, SQLITE_PREPARE_PERSISTENT, &store->select_, nullptr);
    if (rc != SQLITE_OK) {
        return Fail(rc == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc), err,
                    path + ": " + Describe(db, rc));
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
        if (code != RC_OK) return Fail(code, err, why);
        reader->Close(false);
        return Fail(RC_READ_ONLY, err, path + ": the configuration cannot be written");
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

    locks_ = std::make_unique<ConfigLocks>(*files_);
    const std::uint16_t ours = locks_->TakeEditorLock(ConfigLocks::Purpose::Editing, err);
    if (ours != RC_OK) return ours;
    if (const std::uint16_t opened = files_->OpenLockedFile(err); opened != RC_OK) return opened;

    // SQLite's write lock keeps out editors that know only SQLite's locks. It
    // is held to the close and never used to write: a waiting editor of that
    // kind that gets the file after our save finds it renamed away and fails
    // instead of writing to a file that is no longer the configuration.
    if (const std::uint16_t locked = TakeSqliteLock(err); locked != RC_OK) return locked;
    // SQLite opened the file by its name: that must still be the file that was
    // locked and is copied, or the format check and SQLite's lock would be another
    // file's.
    int moved = 0;
    if (sqlite3_file_control(locks_->Guard(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        moved = 0;  // a file layer that cannot tell
    if (moved != 0 || !files_->StillNamed()) {
        return Fail(RC_IN_USE, err, "the file was moved or replaced while it was opened");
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

// SQLite's write lock, on a file that is no database written ahead of its log.
std::uint16_t ConfigStore::TakeSqliteLock(std::string* err) {
    std::string why;
    int rc = locks_->TakeSqliteLock(&why);
    sqlite3* guard = locks_->Guard();
    if ((rc & 0xFF) == SQLITE_BUSY) {
        return Fail(RC_IN_USE, err, why.empty() ? "open for editing elsewhere" : why);
    }
    if (rc != SQLITE_OK) return FailFirstRead(guard, rc, err);
    std::int64_t walMode = 0;
    // The first statement that needs the schema.
    rc = QueryInt(guard, "SELECT journal_mode = 'wal' FROM pragma_journal_mode", walMode);
    if (rc != SQLITE_OK) return FailFirstRead(guard, rc, err);
    if (walMode != 0) {
        // Part of such a file's content may live in its write-ahead log, which
        // a copy of the file alone would lose. We never write files that way.
        return Fail(RC_DAMAGED_OR_OLD, err, "damaged: the file is in write-ahead-log mode");
    }
    return RC_OK;
}

void ConfigStore::RunFormatCheck() {
    // A failure here shows again, explained, in the check itself.
    sqlite3_exec(locks_->Guard(), CacheSizePragma().c_str(), nullptr, nullptr, nullptr);
    formatCode_ = CheckFormat(locks_->Guard(), &formatError_);
    formatChecked_ = true;
}

std::uint16_t ConfigStore::JoinFormatCheck(std::string* err) {
    if (formatCheck_.joinable()) formatCheck_.join();
    // Not run beside the copy (no thread, or a failure before the copy): run it now.
    if (!formatChecked_ && locks_ && locks_->Guard() != nullptr) RunFormatCheck();
    if (formatCode_ != RC_OK && err != nullptr) *err = formatError_;
    return formatCode_;
}

std::uint16_t ConfigStore::OpenWorkCopy(std::string* err) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(workPath_.c_str(), &db_, flags, GuardedVfsName());
    if (rc != SQLITE_OK) return Fail(CodeFor(rc), err, Describe(db_, rc));
    // The copy is ours alone and is thrown away on any failure, so it needs no
    // journal, no other process's locks and no sync of SQLite's own: the save
    // syncs it once. The journal mode must be set before the connection is
    // hardened, or SQLite quietly keeps the journal.
    const std::string pragmas =
        "PRAGMA journal_mode = OFF; PRAGMA locking_mode = EXCLUSIVE;"
        "PRAGMA synchronous = OFF; " +
        CacheSizePragma() + ";";
    rc = sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(CodeFor(rc), err, Describe(db_, rc));
    std::int64_t journalOff = 0;
    rc = QueryInt(db_, "SELECT journal_mode = 'off' FROM pragma_journal_mode", journalOff);
    if (rc != SQLITE_OK || journalOff == 0) {
        return Fail(rc != SQLITE_OK ? CodeFor(rc) : RC_INTERNAL, err,
                    rc != SQLITE_OK ? Describe(db_, rc) : "the journal stays on");
    }
    HardenConnection(db_);
    rc = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(CodeFor(rc), err, Describe(db_, rc));
    MoveTo(SessionState::Open);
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
        return Fail(rc == SQLITE_ERROR ? RC_DAMAGED_OR_OLD : CodeFor(rc), err, Describe(db_, rc));
    }
    return RC_OK;
}

std::uint16_t ConfigStore::ReadRecords(std::uint8_t* dest, std::size_t maxRecords,
                                       std::size_t& copied, std::string* err) {
    copied = 0;
    if (state_ == SessionState::Closed) return Fail(RC_BAD_HANDLE, err, "configuration is closed");
    if (state_ == SessionState::Doomed) {
        return Fail(doomCode_, err, "the session failed earlier and saves nothing");
    }
    if (maxRecords == 0) return RC_OK;
    sqlite3_reset(select_);
    sqlite3_bind_int64(select_, 1, static_cast<sqlite3_int64>(maxRecords));
    // A new reading: the next update proves the name index against it.
    MoveTo(SessionState::Read);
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
    if (state_ == SessionState::Closed) return Fail(RC_BAD_HANDLE, err, "configuration is closed");
    if (mode_ != OpenMode::Edit) {
        return Fail(RC_READ_ONLY, err, "configuration is open for reading only");
    }
    if (state_ == SessionState::Doomed) {
        return Fail(doomCode_, err, "the session failed earlier and saves nothing");
    }
    const std::string_view name = LinkNameOf(definition);
    if (name.empty()) return Fail(RC_BAD_FIELD, err, "empty link name");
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
    return Fail(RC_UNKNOWN_LINK, err, "no link named " + std::string(name));
}

// Once all links have been read, updates find their rows from the reading, not
// through the name index. The index must still be right, as the saved file keeps
// it: it is compared entry by entry with the rows, once, which costs a small part
// of looking up every link in it.
std::uint16_t ConfigStore::ProveIndex(std::string* err) {
    MoveTo(SessionState::IndexProved);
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
    if (state_ != SessionState::IndexProved) {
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
    MoveTo(SessionState::Doomed);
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
    if (state_ == SessionState::Closed) return Fail(RC_BAD_HANDLE, err, "configuration is closed");
    std::uint16_t result = RC_OK;
    if (mode_ == OpenMode::Edit && save) {
        if (state_ == SessionState::Doomed) {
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
    FinishStatements();
    StopWriteback();
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(RC_SAVE_FAILED, err, "saving failed: " + Describe(db_, rc));
    rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) {
        return Fail(RC_SAVE_FAILED, err, std::string("saving failed: ") + sqlite3_errstr(rc));
    }
    db_ = nullptr;
    // Where the system moves nothing over a file that is open, SQLite's handle must
    // not hold it; our own lock, on the lock file, stays to the close.
    if (!CanReplaceOpenFile()) locks_->ReleaseSqliteLock();
    return files_->ReplaceWithWorkCopy(10 * BusyTimeoutMs(), err);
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
    if (state_ != SessionState::Closed) MoveTo(SessionState::Closed);
    if (files_) files_->RemoveWorkCopy();
    // Both locks, SQLite's first, before our own handles of the file go (closing any
    // descriptor of the file would drop SQLite's POSIX locks under it).
    locks_.reset();
    files_.reset();
}

ConfigStore::ConfigStore() = default;

// Every change of state goes through here, so that the table in session_state.h is
// the one the session keeps.
void ConfigStore::MoveTo(SessionState next) {
    assert(IsAllowed(state_, next));
    state_ = next;
}

ConfigStore::~ConfigStore() {
    Release();
}

}  // namespace cfgsvc
