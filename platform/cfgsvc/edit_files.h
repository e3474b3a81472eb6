// The configuration store's file layer: every step an editing session or a
// replacement of a configuration takes on the files themselves, with the same names
// and promises on both platforms (edit_files-posix.cpp, edit_files-win32.cpp).
// store.cpp keeps the session's logic and SQLite's part, and calls only these.
//
// Paths are UTF-8, as SQLite takes them; Windows' steps call the wide-character
// functions. A step that fails returns the reason code and, when `err` is given,
// says why in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cfgsvc/hidden_names.h"

namespace cfgsvc {

// The name SQLite is to open: SQLite gives special meaning to "", ":memory:" and
// "file:...", so a path that is not absolute gets "./" (Windows: ".\") in front.
std::string AsPlainPath(const std::string& path);

// The path a symbolic link finally names (Windows: the full path), or the path
// itself when that cannot be told (the open then reports what is wrong with it).
std::string ResolvedPath(const std::string& path);

// The folder and the name of a path ("." for a bare name), and the two joined again.
std::pair<std::string, std::string> SplitPath(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

// Whether anything has the name `path`. A symbolic link counts as itself, dangling
// or not; Windows takes a link for what it names.
bool PathExists(const std::string& path);

// Whether the system replaces a file that is open. Windows does not, and SQLite
// opens files there without letting others delete or rename them: SQLite's lock on
// the configuration is let go just before the move, while our own lock, on the lock
// file, stays to the end.
bool CanReplaceOpenFile();

// The system's calls a session makes itself around SQLite's: copying the file,
// syncing a file (or folder), putting the copy in the file's place. A seam so that
// tests can make any step of a save fail; the calls themselves are each system's own.
#ifdef _WIN32
// A file is a HANDLE; a failed call leaves its reason in GetLastError().
struct FileCalls {
    // Copies up to `length` bytes from `in` to `out` at their file positions;
    // returns the bytes copied, 0 at the end of `in`, -1 on failure.
    long (*copyRange)(void* in, void* out, std::size_t length);
    // FlushFileBuffers: 0, or -1 on failure.
    int (*sync)(void* file);
    // Moves `from` over `to`, replacing it, written through: 0, or -1 on failure.
    int (*replace)(const wchar_t* from, const wchar_t* to);
};
#else
// A file is a descriptor; a failed call leaves its reason in errno.
struct FileCalls {
    // Copies up to `length` bytes from `in` to `out` at their file positions;
    // returns the bytes copied, 0 at the end of `in`, -1 on failure.
    long (*copyRange)(int in, int out, std::size_t length);
    // fsync of a file or a folder: 0, or -1 on failure.
    int (*sync)(int fd);
    // Renames `from` in the folder `fromDir` over `to` in the folder `toDir`: 0, or
    // -1 on failure.
    int (*renameAt)(int fromDir, const char* from, int toDir, const char* to);
};
#endif
// Replaces the calls of every later step in this process; nullptr restores the
// system's.
void SetFileCalls(const FileCalls* calls);
// The system's calls, for tests that fail one step and keep the others.
const FileCalls& SystemFileCalls();

// The files of one editing session, or of one replacement of a configuration: the
// configuration, the lock file and the work copy beside it, with what the session
// holds of them. The steps below come in the order a session takes them; any of them
// may be the last before UnlockForEditing, which the destructor also does.
class EditFiles {
public:
    EditFiles();
    ~EditFiles();
    EditFiles(const EditFiles&) = delete;
    EditFiles& operator=(const EditFiles&) = delete;

    // Names the files of an editing session of the configuration at `path`: the
    // file a symbolic link finally names, its lock file and its work copy. POSIX
    // also opens the folder, which every later step works in.
    std::uint16_t NameForEditing(const std::string& path, std::string* err);
    // The configuration as a session opens it, and the name SQLite is to open the
    // work copy (or the new file) by. On POSIX that name is handed to the guarded
    // file layer with the descriptor of the file that was made, so SQLite never
    // looks it up in the file system.
    const std::string& FilePath() const;
    const std::string& WorkPath() const;

    // One try at the lock of editors of this kind. RC_IN_USE while another editor
    // (of this process or another) holds it; RC_CANNOT_OPEN when the configuration is
    // missing or no regular file; RC_READ_ONLY when the lock file cannot be made.
    std::uint16_t TryLockForEditing(std::string* err);

    // Once the lock is held: opens the configuration to be copied and makes sure the
    // caller may replace it. RC_READ_ONLY when the file or its folder may not be
    // written (the caller still checks the format). Windows opens the file only when
    // the copy is made, and may tell RC_READ_ONLY only then.
    std::uint16_t OpenLockedFile(std::string* err);

    // Whether someone holds a read lock on SQLite's reserved byte of the opened
    // configuration: no editor does, so such a lock only keeps editors out, and a
    // session then settles for SQLite's shared lock. Windows does not ask (false).
    bool ReservedByteReadLocked() const;

    // Whether the configuration's name still leads to the file that was opened
    // (POSIX: device and inode). Windows does not ask (true).
    bool StillNamed() const;

    // Removes what killed sessions left and makes the empty work copy (Windows:
    // with the configuration's attributes; POSIX: in a private folder, owner and
    // mode given at the save). RC_READ_ONLY when the configuration or its folder
    // cannot be written.
    std::uint16_t MakeWorkCopy(std::string* err);

    // Once the lock is held (when it is taken): whether an editor's journal waits
    // beside the configuration, and its name. A session that settles for SQLite's
    // shared lock asks, since SQLite then takes no journal for hot. Windows does not
    // ask (false).
    bool JournalBeside(std::string* name) const;

    // Copies the configuration into the work copy; the holes of a sparse file stay
    // holes. Windows lets go of the configuration afterwards: nothing of ours may hold
    // it when the copy is moved over it.
    std::uint16_t CopyToWorkCopy(std::string* err);

    // While updates go on, the copy's pages behind the row last written may be
    // written back early, so that the save's sync has less left to wait for. Only a
    // hint: the save syncs the whole copy as ever. Windows writes nothing back early.
    void StartWriteback(std::int64_t lastRow);
    void NoteRowWritten(std::int64_t row);
    void StopWriteback();

    // Syncs the work copy and puts it in the configuration's place. Any failure
    // before that is RC_SAVE_FAILED, with the file as it was; so is a configuration
    // whose name leads to another file than the one that was copied, or a private
    // folder that somebody moved. POSIX then syncs the folder: when that fails the
    // new file is in place but may not survive a power loss (RC_NOT_DURABLE).
    // Windows moves written through, and a reader that holds the configuration open
    // keeps it from being replaced: the move is tried again for up to `waitMs`.
    std::uint16_t ReplaceWithWorkCopy(int waitMs, std::string* err);

    // Closes and removes the work copy (or the new file), if there is one, and its
    // private folder.
    void RemoveWorkCopy();

    // Lets go of the lock and of every file of the session; the work copy is
    // forgotten, as its name may be another session's from now on. POSIX removes the
    // lock file; Windows leaves it, since another editor may be waiting on it.
    void UnlockForEditing();

    // Names the files of a replacement of the configuration at `path`. False when
    // there is nothing to lock (POSIX: the folder cannot be opened; making the new
    // file then reports what is wrong).
    bool NameForReplacing(const std::string& path);

    // One try at the lock of editors for a replacement: RC_OK when the lock is ours,
    // or when there is nothing to lock (no file, or one the caller may not write,
    // which no editor of ours can be editing either), which Locked() tells apart;
    // RC_IN_USE while an editor holds it; any other code is the failure to report.
    std::uint16_t TryLockForReplacing(std::string* err);
    bool Locked() const;

    // Makes the empty new file of a replacement beside the configuration (POSIX: in
    // a private folder; mode 0666 less the umask), which SQLite opens by WorkPath().
    std::uint16_t MakeNewFile(std::string* err);

    // Syncs the finished new file and moves it to the configuration's name,
    // replacing an existing file only when `replace` is set (an existing one is
    // otherwise RC_BAD_FIELD), and where the lock was taken only when the name
    // still leads to the file that was locked (RC_IN_USE otherwise). On disk,
    // folder included, before it returns: RC_NOT_DURABLE when the folder could not
    // be synced after the move.
    std::uint16_t PutNewFileInPlace(bool replace, std::string* err);

private:
    struct Native;  // each platform's handles and names
    std::unique_ptr<Native> native_;
};

}  // namespace cfgsvc
