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
// An editing session takes the database's write lock (BEGIN IMMEDIATE) when it
// opens and keeps it until it closes, so two editors can never overwrite each
// other's changes; updates stay inside that one transaction and reach the file
// in a single commit when the session closes with save.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cfgsvc/request_blocks.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cfgsvc {

inline constexpr std::int32_t kApplicationId = 0x4D574346;  // "MWCF"
inline constexpr std::int32_t kFormatVersion = 1;
inline constexpr std::size_t kMaxLinks = 65535;

// How long an open waits for another editor to let go before it reports
// RC_IN_USE, unless SetBusyTimeout changed it. A commit waits ten times as
// long for readers to finish before it gives up with RC_SAVE_FAILED.
inline constexpr int kDefaultBusyTimeoutMs = 3000;

// Changes the bounded wait for every later open in this process (tests use a
// short one). A value below 0 restores the default.
void SetBusyTimeout(int milliseconds);

// Changes the page cache of every later open in this process. A small cache
// makes a session write pages to the file before its commit, under the
// journal's protection; the crash tests use one to reach that path. A value of
// 0 or below restores the default.
void SetCacheSize(int kibibytes);

using LinkRecordBytes = std::array<std::uint8_t, kLinkRecordSize>;

// The lookup key of a definition: its link_name up to 8 bytes, stopping early at
// a zero byte.
std::string_view LinkNameOf(const std::uint8_t* definition);

enum class OpenMode {
    Edit,  // write lock held until Close; Update allowed
    Read,  // read snapshot; Update refused
};

// Every operation returns its reason code; when `error` is given it also says
// why in words (cfgtool prints them). The service passes none: its callers only
// ever see the code, so no text is made for them.
class ConfigStore {
public:
    // Opens and checks the configuration at `path`. On RC_OK `out` holds the
    // session; on any other code nothing is open and the file is untouched.
    static std::uint16_t Open(const std::string& path, OpenMode mode,
                              std::unique_ptr<ConfigStore>& out, std::string* error = nullptr);

    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;
    // Discards the session's changes if Close was not called.
    ~ConfigStore();

    std::size_t LinkCount() const { return linkCount_; }

    // Copies the first `maxRecords` link records, in order, to `dest`, 1824 bytes
    // each; `copied` says how many were written, also on failure.
    std::uint16_t ReadRecords(std::uint8_t* dest, std::size_t maxRecords, std::size_t& copied,
                              std::string* error = nullptr);

    // Replaces the stored definition of the link named by the definition's
    // link_name; the record's service bytes stay as they are.
    std::uint16_t UpdateDefinition(const std::uint8_t* definition, std::string* error = nullptr);

    // Ends the session: commits when `save` is set, else rolls back. A failed
    // commit is rolled back and reported as RC_SAVE_FAILED. After Close the
    // session can only be destroyed.
    std::uint16_t Close(bool save, std::string* error = nullptr);

private:
    ConfigStore() = default;
    std::uint16_t Check(std::string* error);
    void Release();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    OpenMode mode_ = OpenMode::Read;
    std::size_t linkCount_ = 0;
    bool inTransaction_ = false;
};

// Writes a new configuration holding `records` in their order to `path`. The
// file appears whole or not at all. Unless `replace` is set an existing file is
// left alone and reported as an error.
std::uint16_t CreateConfig(const std::string& path, const std::vector<LinkRecordBytes>& records,
                           bool replace, std::string* error = nullptr);

}  // namespace cfgsvc
