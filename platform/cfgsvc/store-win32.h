// The file-system steps of the configuration store in their Windows form: the same
// names and promises as the POSIX helpers in store.cpp, which Windows builds leave out.
#pragma once

#include <cstdint>
#include <string>

namespace cfgsvc {

// The name SQLite is to open: a path that is not absolute (no drive, no leading slash
// or backslash) gets ".\" in front, so that no configuration name is ever taken for
// one of SQLite's special names ("", ":memory:", "file:...").
std::string AsPlainPath(const std::string& path);

// Whether a file can be made in the folder of `path`, where SQLite makes the journal.
// Windows answers access checks on folders only loosely, so a probe file is made and
// removed. True when the folder cannot be found: SQLite then reports the real fault.
bool JournalDirectoryWritable(const std::string& path);

// Makes an empty file with a fresh name beside `path` and puts its name in `temp`.
std::uint16_t MakeTempBeside(const std::string& path, std::string& temp, std::string* error);

// Moves the finished temporary file to `path`, replacing an existing file only when
// `replace` is set; written through to the disk before it returns.
std::uint16_t MoveIntoPlace(const std::string& temp, const std::string& path, bool replace,
                            std::string* error);

}  // namespace cfgsvc
