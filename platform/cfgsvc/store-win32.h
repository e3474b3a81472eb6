// The file-system steps of the configuration store in their Windows form: the same
// names and promises as the POSIX steps in store.cpp, which Windows builds leave out.
// Paths are UTF-8, as SQLite takes them; the steps call the wide-character functions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "cfgsvc/store.h"

namespace cfgsvc {

// The system's calls behind SetFileCalls, for tests that fail one step and keep the
// others.
const FileCalls& SystemFileCalls();

inline constexpr char kPathSeparator = '\\';

// The name SQLite is to open: a path that is not absolute (no drive, no leading slash
// or backslash) gets ".\" in front, so that no configuration name is ever taken for
// one of SQLite's special names ("", ":memory:", "file:...").
std::string AsPlainPath(const std::string& path);

// The full path of `path`, the path itself when that cannot be told (the open then
// reports what is wrong with it).
std::string ResolvedPath(const std::string& path);

// The folder and the name of a path ("." for a bare name).
std::pair<std::string, std::string> SplitPath(const std::string& path);

// The files of one editing session: the configuration, the lock file and the work
// copy beside it, with the handles the session holds.
struct EditFiles {
    std::string filePath;
    std::string lockPath;
    std::string workPath;
    void* lock = nullptr;    // the lock file, its first byte locked
    void* source = nullptr;  // the configuration, while it is copied
    void* copy = nullptr;    // the work copy, until it is flushed and moved
    bool copyExists = false;

    EditFiles() = default;
    EditFiles(const EditFiles&) = delete;
    EditFiles& operator=(const EditFiles&) = delete;
    ~EditFiles();
};

// One try at the lock of editors of this kind. RC_IN_USE while another editor holds
// it; RC_CANNOT_OPEN when the configuration is missing or no file; RC_READ_ONLY when
// the lock file cannot be made beside it.
std::uint16_t TryLockForEditing(EditFiles& files, std::string* error);

// Removes what a killed session left under the work copy's name and copies the
// configuration there. RC_READ_ONLY when the configuration or its folder cannot be
// written.
std::uint16_t MakeWorkCopy(EditFiles& files, std::string* error);

// Flushes the work copy and moves it over the configuration, written through. A
// reader that holds the configuration open keeps it from being replaced; the move is
// tried again for up to `waitMs`. Any failure is RC_SAVE_FAILED, with the file as it
// was.
std::uint16_t ReplaceWithWorkCopy(EditFiles& files, int waitMs, std::string* error);

// Closes and removes the work copy, if there is one.
void RemoveWorkCopy(EditFiles& files);

// Lets go of the lock; the lock file stays, since another editor may be waiting on it.
void UnlockForEditing(EditFiles& files);

// Makes an empty file with a fresh name beside `path` and puts its name in `temp`.
std::uint16_t MakeTempBeside(const std::string& path, std::string& temp, std::string* error);

// Moves the finished temporary file to `path`, replacing an existing file only when
// `replace` is set; written through to the disk before it returns.
std::uint16_t MoveIntoPlace(const std::string& temp, const std::string& path, bool replace,
                            std::string* error);

// Removes a temporary file that did not become the configuration.
void RemoveTemp(const std::string& temp);

}  // namespace cfgsvc
