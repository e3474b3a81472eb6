/*
 * Handles the files of an editing session on Windows. An edit takes the lock file and copies the
 * configuration to a work copy; the save syncs that copy and moves it over the file, so the
 * configuration itself is not written to in between. EditFiles carries the paths and open handles
 * from step to step, and its destructor clears what was reached. Copying, syncing and replacing go
 * through a table of calls that can be swapped. Separate functions make a new file under a
 * temporary name and move it into place.
 */
#include "cfgsvc/store-win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "cfgsvc/request_blocks.h"

namespace cfgsvc {

namespace {

// The system allocates the text, hence LocalFree. Its closing full stop and line break are cut off
// so that callers can add words: "Access is denied.\r\n" becomes "Access is denied".
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message =
        length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

// The first call measures, the second converts. As the size is passed, no terminating zero is
// counted and the string gets its exact length. Empty input returns early because the conversion
// call treats a size of 0 as an error.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr,
                                           nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// What another program's open handle or lock looks like to a move or an open.
bool HeldElsewhere(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

// Copies at most 1 MiB from where both handles stand and moves them on, so repeated calls walk
// through the file. Returns the bytes copied, 0 at the end of the input, or -1 with the reason
// left in GetLastError.
long SystemCopyRange(void* in, void* out, std::size_t length) {
    std::vector<char> buffer(std::min<std::size_t>(length, std::size_t{1} << 20));
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return -1;
    for (DWORD done = 0; done < got;) {
        DWORD wrote = 0;
        if (!WriteFile(out, buffer.data() + done, got - done, &wrote, nullptr)) return -1;
        done += wrote;
    }
    return static_cast<long>(got);
}

int SystemSync(void* file) {
    return FlushFileBuffers(file) ? 0 : -1;
}

int SystemReplace(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

constexpr FileCalls kSystemCalls{SystemCopyRange, SystemSync, SystemReplace};
std::atomic<const FileCalls*> g_fileCalls{&kSystemCalls};

// Clears the handle, so a second call does nothing. Only null counts as closed, which is why a
// failed CreateFileW must not leave INVALID_HANDLE_VALUE in a field.
void Close(void*& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

const FileCalls& SystemFileCalls() {
    return kSystemCalls;
}

// Null puts the system's calls back. Only the pointer is kept, so the table must live as long as
// it is in use.
void SetFileCalls(const FileCalls* calls) {
    g_fileCalls = calls != nullptr ? calls : &kSystemCalls;
}

std::string AsPlainPath(const std::string& path) {
    const bool absolute =
        (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
    return absolute ? path : ".\\" + path;
}

// The first call returns the size with the terminating zero, the second the length without it:
// "C:\a" gives 5, then 4. A second result not below the first means the path grew in between;
// then, as on other failures, the path comes back as given.
std::string ResolvedPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return path;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return path;
    full.resize(written);
    return Utf8(full);
}

// Splits at the last separator of either kind, which goes into neither part: "a/b\c" gives "a/b"
// and "c". A bare name gets "." as its folder.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return {".", path};
    // "C:\x" gives "C:", so that the folder and a separator make the path again.
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// The work copy goes first, while the lock is still held; after the unlock another session could
// already have made its own under that name.
EditFiles::~EditFiles() {
    RemoveWorkCopy(*this);
    UnlockForEditing(*this);
}

// Makes one attempt and does not wait. After RC_IN_USE the lock file's handle stays in `files`, so
// a further call reuses it and only tries the lock again after checking the file.
std::uint16_t TryLockForEditing(EditFiles& files, std::string* error) {
    // Past the drive, a colon names a stream of a file or folder: never a
    // configuration, and its work copy and lock file would be streams too.
    if (files.filePath.find(':', 2) != std::string::npos) {
        if (error != nullptr) *error = "not a file name (a colon names a stream)";
        return RC_CANNOT_OPEN;
    }
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(Wide(files.filePath).c_str(), GetFileExInfoStandard, &info)) {
        const DWORD code = GetLastError();
        if (error != nullptr) *error = SystemMessage(code);
        return code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ? RC_OUT_OF_MEMORY
                                                                            : RC_CANNOT_OPEN;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (error != nullptr) *error = "not a regular file";
        return RC_CANNOT_OPEN;
    }
    // The lock file is opened with every kind of sharing, so a second session gets as far as
    // LockFileEx and learns there that the configuration is in use, instead of failing at the
    // open.
    if (files.lock == nullptr) {
        const HANDLE lock = CreateFileW(Wide(files.lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (lock == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (error != nullptr) *error = "cannot make the lock file: " + SystemMessage(code);
            return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ? RC_READ_ONLY
                                                                              : RC_IO_ERROR;
        }
        files.lock = lock;
    }
    // Locks one byte at offset 0; a locked range may lie past the end, so the lock file can stay
    // empty. UnlockForEditing has to name the same range.
    OVERLAPPED at{};
    if (LockFileEx(files.lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return RC_OK;
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return RC_IN_USE;
    if (error != nullptr) *error = "cannot lock: " + SystemMessage(code);
    return RC_IO_ERROR;
}

std::uint16_t MakeWorkCopy(EditFiles& files, std::string* error) {
    const std::wstring work = Wide(files.workPath);
    // What a killed session left is stale: nobody else holds the lock.
    if (!DeleteFileW(work.c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            if (error != nullptr) *error = "cannot remove the old work copy: " + SystemMessage(code);
            return code == ERROR_ACCESS_DENIED ? RC_READ_ONLY : RC_IO_ERROR;
        }
    }
    // Write access is asked for though the file is only read here: it shows before any copying
    // whether the file may be changed.
    files.source = CreateFileW(Wide(files.filePath).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (files.source == INVALID_HANDLE_VALUE) {
        files.source = nullptr;
        const DWORD code = GetLastError();
        if (error != nullptr) *error = SystemMessage(code);
        // No write permission: the caller still checks the format.
        if (code == ERROR_ACCESS_DENIED) return RC_READ_ONLY;
        return code == ERROR_SHARING_VIOLATION ? RC_IN_USE : RC_CANNOT_OPEN;
    }
    // The copy becomes the file, so it takes the file's attributes; its permissions
    // are the folder's, as for any new file there.
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (GetFileInformationByHandle(files.source, &info)) {
        attributes = info.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                              FILE_ATTRIBUTE_SYSTEM |
                                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        // FILE_ATTRIBUTE_NORMAL is valid only by itself, so it is used when none of the four
        // others is set.
        if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    }
    // SQLite opens the copy too, sharing reads and writes; the move at the save
    // needs our handle to share deletion.
    const HANDLE copy = CreateFileW(work.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, attributes, nullptr);
    if (copy == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (error != nullptr) *error = "cannot make the work copy: " + SystemMessage(code);
        return code == ERROR_ACCESS_DENIED ? RC_READ_ONLY : RC_IO_ERROR;
    }
    files.copy = copy;
    files.copyExists = true;

    // The copy takes the length the file has now, which nobody can change while both
    // locks are held, so it ends even where a name leads somewhere unexpected.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(files.source, &size)) {
        const DWORD code = GetLastError();
        if (error != nullptr) *error = SystemMessage(code);
        return RC_IO_ERROR;
    }
    const FileCalls& calls = *g_fileCalls.load();
    // Each round subtracts what was really copied, which may be less than asked for: the system's
    // call moves up to 1 MiB, so 2.5 MiB takes 3 rounds.
    for (auto left = static_cast<std::uint64_t>(size.QuadPart); left > 0;) {
        const long copied = calls.copyRange(
            files.source, files.copy, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
        if (copied == 0) break;
        if (copied > 0) {
            left -= static_cast<std::uint64_t>(copied);
            continue;
        }
        const DWORD code = GetLastError();
        if (error != nullptr) *error = "copying the configuration failed: " + SystemMessage(code);
        return RC_IO_ERROR;
    }
    // Nothing of ours may hold the configuration when the copy is moved over it.
    Close(files.source);
    return RC_OK;
}

std::uint16_t ReplaceWithWorkCopy(EditFiles& files, int waitMs, std::string* error) {
    const auto failed = [&](DWORD code, const char* hint) {
        if (error != nullptr) *error = "saving failed: " + SystemMessage(code) + hint;
        return RC_SAVE_FAILED;
    };
    const FileCalls& calls = *g_fileCalls.load();
    // Syncing before the move puts the contents on disk before the configuration's name leads to
    // them.
    if (calls.sync(files.copy) != 0) return failed(GetLastError(), "");
    Close(files.copy);
    const std::wstring work = Wide(files.workPath);
    const std::wstring file = Wide(files.filePath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (int attempt = 0;; ++attempt) {
        if (calls.replace(work.c_str(), file.c_str()) == 0) {
            // The move took the work copy's name away. On the failure paths the flag stays set, so
            // that RemoveWorkCopy deletes the copy.
            files.copyExists = false;
            return RC_OK;
        }
        const DWORD code = GetLastError();
        if (!HeldElsewhere(code)) return failed(code, "");
        if (std::chrono::steady_clock::now() >= deadline)
            return failed(code, " (another program keeps the configuration open)");
        // Waits 5, 10, 20, 40 and 80 ms, then 100 each time, as 5 << 5 = 160 is cut to 100. The
        // deadline is checked only after a try, so a waitMs of 0 still makes one.
        Sleep(static_cast<DWORD>(std::min(5 << std::min(attempt, 5), 100)));
    }
}

void RemoveWorkCopy(EditFiles& files) {
    // Closed first, since Windows can keep a deleted file's name until its last handle is closed.
    // A failed delete leaves copyExists set, so a later call tries again.
    Close(files.copy);
    if (files.copyExists && DeleteFileW(Wide(files.workPath).c_str())) files.copyExists = false;
}

void UnlockForEditing(EditFiles& files) {
    Close(files.source);
    if (files.lock != nullptr) {
        // A lock goes with its handle only when the system gets round to it.
        OVERLAPPED at{};
        UnlockFileEx(files.lock, 0, 1, 0, &at);
        Close(files.lock);
    }
}

// CREATE_NEW tests and claims the name in one step, so two programs cannot get the same one.
// Success leaves an empty file, named like "a.cfg.00beef". Only a taken name is tried again, up to
// 100 times; other errors end the search at once.
std::uint16_t MakeTempBeside(const std::string& path, std::string& temp, std::string* error) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06x", static_cast<unsigned>(random()) & 0xFFFFFF);
        temp = path + suffix;
        const HANDLE file = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return RC_OK;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
        if (error != nullptr) *error = path + ": " + SystemMessage(code);
        return code == ERROR_ACCESS_DENIED || code == ERROR_PATH_NOT_FOUND ||
                       code == ERROR_FILE_NOT_FOUND
                   ? RC_CANNOT_OPEN
                   : RC_IO_ERROR;
    }
    if (error != nullptr) *error = path + ": no free temporary name";
    return RC_IO_ERROR;
}

// Without `replace` the move itself refuses an existing target, which leaves no gap between a
// check and the move. Unlike the save, this makes a single attempt.
std::uint16_t MoveIntoPlace(const std::string& temp, const std::string& path, bool replace,
                            std::string* error) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), flags)) return RC_OK;
    const DWORD code = GetLastError();
    if (error != nullptr) *error = path + ": " + SystemMessage(code);
    // An existing target without `replace` is the caller's mistake, as on POSIX.
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? RC_BAD_FIELD : RC_IO_ERROR;
}

void RemoveTemp(const std::string& temp) {
    DeleteFileW(Wide(temp).c_str());
}

}  // namespace cfgsvc
