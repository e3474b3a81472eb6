// Configuration files: SQLite databases that hold the links of one
// configuration in their order.
//
// A configuration file is an SQLite 3 database with
//   PRAGMA application_id = kApplicationId   ("MWCF")
//   PRAGMA user_version   = kFormatVersion
// and this schema:
//   CREATE TABLE links(
//     position   INTEGER PRIMARY KEY,  -- order of the links, 0-based
//     name       BLOB NOT NULL,        -- link_name up to its first zero byte, 1..8 bytes
//     lead       BLOB NOT NULL,        -- record bytes 0..1 (service bytes), 2 bytes
//     definition BLOB NOT NULL,        -- record bytes 2..1822, 1821 bytes
//     tail       BLOB NOT NULL);       -- record byte 1823 (service byte), 1 byte
//   CREATE UNIQUE INDEX links_by_name ON links(name);
// Anything else (other columns' types or sizes, duplicate names, a name that is
// not the definition's link_name, triggers, more than 65,535 links) makes the
// file damaged.
//
// An editing session works on a copy beside the file and never writes the file
// itself: at the open it locks the configuration (a lock on a hidden lock file
// beside it that only users who may write the configuration can open, see
// edit_lock.h, and SQLite's own write lock, which older editors take),
// copies the file next to itself while a second thread checks the file's
// format, then checks the copy's rows; updates change the copy with SQLite's
// journal off, each written straight into the row that the reading of all links
// found for its name (the name index is proved against that reading first); a save commits the
// copy, syncs it, renames it over the file and syncs the directory. So the file is wholly old until
// the rename and wholly new after it, whatever happens to the process. Any failure of the store
// inside a session dooms it: nothing more is written and the close reports the failure instead of
// saving.
//
// Every file SQLite opens for a configuration goes through guarded_vfs.h, which
// uses no journal that another user could have planted. A replacement of the file
// (CreateConfig, create_config.h) takes the same locks as a session (config_locks.h).
//
// The steps on the files themselves (lock, copy, sync, put in place, let go) are
// edit_files.h's, one file per platform. Windows renames nothing over a file that is
// open, and SQLite opens files there without letting others delete or rename them,
// so two things differ: the lock file's byte is locked with LockFileEx, and SQLite's
// write lock is let go just before the copy is moved over the file. The copy is
// flushed (FlushFileBuffers) and moved with MoveFileExW, written through; Windows
// has no directory to sync.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cfgsvc/request_blocks.h"
#include "cfgsvc/session_state.h"
#include "cfgsvc/store_settings.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace cfgsvc {

// The work copy that an editing session of the configuration at `path` keeps
// beside the file (beside the file that a symbolic link finally names). A copy
// found there when a session starts was left by a session that was killed; the
// new session removes it.
std::string WorkCopyPathFor(const std::string& path);

// The files of one editing session (edit_files.h) and the locks it holds on them
// (config_locks.h).
class EditFiles;
class ConfigLocks;

using LinkRecordBytes = std::array<std::uint8_t, kLinkRecordSize>;

// The lookup key of a definition: its link_name up to 8 bytes, stopping early at
// a zero byte.
std::string_view LinkNameOf(const std::uint8_t* definition);

enum class OpenMode {
    Edit,  // write lock held until Close; Update allowed
    Read,  // read snapshot; Update refused
};

// Every operation returns its reason code; when `err` is given it also says
// why in words (cfgtool prints them). The service passes none: its callers only
// ever see the code, so no text is made for them.
//
// A session's states and the moves between them are session_state.h's:
//
//   state        ReadRecords            UpdateDefinition (editing)         Close(save)
//   Open         reads                  proves the index first, writes     saves
//   Read         reads again            proves the index first, writes     saves
//   IndexProved  reads (-> Read)        writes the row read for the name   saves
//   Doomed       the doom's code        the doom's code                    the doom's code
//   Closed       RC_BAD_HANDLE          RC_BAD_HANDLE                      RC_BAD_HANDLE
//
// IndexProved: the first update after a reading compared the name index with it (a
// partial reading is dropped instead, and updates go through the index). Doomed: a
// failure ended the session early; nothing more is written, the work copy is gone and
// the lock stays until the close. A reader's session reads and may be doomed by a
// failed read; its updates are refused (RC_READ_ONLY) in any state but Closed, and its
// close saves nothing.
class ConfigStore {
public:
    // Opens and checks the configuration at `path`. On RC_OK `out` holds the
    // session; on any other code nothing is open and the file is untouched.
    static std::uint16_t Open(const std::string& path, OpenMode mode,
                              std::unique_ptr<ConfigStore>& out, std::string* err = nullptr);

    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;
    // Discards the session's changes if Close was not called.
    ~ConfigStore();

    std::size_t LinkCount() const { return linkCount_; }

    // Copies the first `maxRecords` link records, in order, to `dest`, 1824 bytes
    // each; `copied` says how many were written, also on failure.
    std::uint16_t ReadRecords(std::uint8_t* dest, std::size_t maxRecords, std::size_t& copied,
                              std::string* err = nullptr);

    // Replaces the stored definition of the link named by the definition's
    // link_name; the record's service bytes stay as they are. A link that the
    // name index finds in a row of another name is never written: the file is
    // damaged (RC_DAMAGED_OR_OLD) and the session doomed.
    std::uint16_t UpdateDefinition(const std::uint8_t* definition, std::string* err = nullptr);

    // Ends the session. With `save` the updates replace the file: a failed
    // step before the rename leaves the file as it was and gives
    // RC_SAVE_FAILED; a directory that cannot be synced after the rename gives
    // RC_IO_ERROR (the new file is in place but may not survive a crash); a
    // doomed session saves nothing and gives the code of the failure that
    // doomed it. Without `save` the updates are dropped. Either way the lock is
    // let go and the session can only be destroyed.
    std::uint16_t Close(bool save, std::string* err = nullptr);

private:
    ConfigStore();
    static std::uint16_t OpenForEditing(const std::string& path, std::unique_ptr<ConfigStore>& out,
                                        std::string* err);
    static std::uint16_t OpenForReading(const std::string& path, std::unique_ptr<ConfigStore>& out,
                                        std::string* err);
    std::uint16_t LockAndCopy(const std::string& path, std::string* err);
    std::uint16_t TakeSqliteLock(std::string* err);
    std::uint16_t OpenWorkCopy(std::string* err);
    // The verdict of the format check that runs on the file beside its copying.
    std::uint16_t JoinFormatCheck(std::string* err);
    void RunFormatCheck();
    std::uint16_t Save(std::string* err);
    std::uint16_t Doom(std::uint16_t code, const std::string& why, std::string* err);
    // RC_OK when the definition was written to the row read for its name; RC_UNKNOWN_LINK
    // when no such row is known (the caller falls back to the name index).
    std::uint16_t ProveIndex(std::string* err);
    std::uint16_t WriteKnownRow(const std::uint8_t* definition, std::string_view name,
                                std::string* err);
    void FinishStatements();
    void CloseDatabase();
    void Release();
    void StartWriteback();
    void StopWriteback();
    // The one way the state changes: asserts the move in debug builds.
    void MoveTo(SessionState next);

    SessionState state_ = SessionState::Opening;
    std::uint16_t doomCode_ = 0;  // in Doomed: the failure that ended the session
    OpenMode mode_ = OpenMode::Read;
    std::size_t linkCount_ = 0;

    sqlite3* db_ = nullptr;  // the work copy when editing, else the file itself
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* scan_ = nullptr;
    // Editing: where each link read by ReadRecords lives (its name as a number, its
    // row), sorted by name once the index is proved, so an update goes straight to
    // the row instead of through the name index; a row is written only when its
    // stored definition still starts with the name. Links not read go through the
    // index.
    std::vector<std::pair<std::uint64_t, std::int64_t>> rows_;
    sqlite3_blob* blob_ = nullptr;

    // Editing only: the configuration's files (the lock, the work copy), SQLite's
    // write lock on the configuration, and the check of its format that runs beside
    // its copying.
    std::unique_ptr<EditFiles> files_;
    std::unique_ptr<ConfigLocks> locks_;  // on files_; its guard connection only reads
    std::string workPath_;
    std::thread formatCheck_;
    bool formatChecked_ = false;
    std::uint16_t formatCode_ = 0;
    std::string formatError_;
};

}  // namespace cfgsvc
