// What makes a file a configuration of our format (the schema in store.h): the
// schema and page size a new file is made with, and the proof that a database
// is one, which every open runs before it reads a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

namespace cfgsvc {

// Large pages keep the number of reads and writes per session small; a link
// row (about 1.8 KB) packs 35 to a page.
inline constexpr int kPageSize = 65536;

// The tables and index of a new configuration.
extern const char* const kSchema;

// The file's identity (application id, format version) and page structure. Works
// on a connection that another thread does not use meanwhile.
std::uint16_t CheckFormat(sqlite3* db, std::string* err);

// The schema's form and every row's, and the number of links (into `linkCount`).
std::uint16_t CheckRows(sqlite3* db, std::size_t* linkCount, std::string* err);

// Both, in that order.
std::uint16_t CheckConfig(sqlite3* db, std::size_t* linkCount, std::string* err);

}  // namespace cfgsvc
