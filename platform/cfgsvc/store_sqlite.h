// What every part of the configuration store asks of SQLite alike: its results as
// the service's reason codes and in words, a one-number query, the hardening of a
// connection, and the bounded wait and page cache that every open in the process
// uses (SetBusyTimeout and SetCacheSize in store_settings.h change them).
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace cfgsvc {

// The reason code for an SQLite result.
std::uint16_t CodeFor(int rc);

// The first read of a file's header and schema. A plain error there means SQLite
// cannot read the file at all (a header naming a schema format it does not know):
// whatever the file is, it is not one we wrote.
std::uint16_t CodeForFirstRead(int rc);

// SQLite's words for the failure `rc` on `db` (or for `rc` alone when there is no db).
std::string Describe(sqlite3* db, int rc);

// A failure of the first read: its code, and SQLite's words for it, which a file that
// SQLite cannot read at all gets as "not a configuration file (...)".
std::uint16_t FailFirstRead(sqlite3* db, int rc, std::string* err);

// Runs a statement that returns at most one integer; `value` is 0 when it returns
// no row.
int QueryInt(sqlite3* db, const char* sql, std::int64_t& value);

// A foreign database may carry views or triggers; none of its SQL may run with
// more power than plain table access. Turn the journal off before this: with the
// connection hardened SQLite quietly keeps it.
void HardenConnection(sqlite3* db);

// The bounded wait of every open, in milliseconds.
int BusyTimeoutMs();

// "PRAGMA cache_size = -N" for the page cache of every open.
std::string CacheSizePragma();

}  // namespace cfgsvc
