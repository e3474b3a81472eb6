// The file layer's Windows steps (edit_files.h): a locked byte of the lock file,
// handles that share everything, FlushFileBuffers and MoveFileExW written through.
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "cfgsvc/edit_files.h"
#include "cfgsvc/request_blocks.h"
#include "error_text.h"

namespace cfgsvc {

namespace {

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
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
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

void Close(void*& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

const FileCalls& SystemFileCalls() {
    return kSystemCalls;
}

void SetFileCalls(const FileCalls* calls) {
    g_fileCalls = calls != nullptr ? calls : &kSystemCalls;
}

std::string AsPlainPath(const std::string& path) {
    const bool absolute =
        (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
    return absolute ? path : ".\\" + path;
}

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

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return {".", path};
    // "C:\x" gives "C:", so that the folder and a separator make the path again.
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return dir + '\\' + name;
}

bool PathExists(const std::string& path) {
    // Windows has no lstat; a link there is taken for what it names.
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool CanReplaceOpenFile() {
    return false;
}

struct EditFiles::Native {
    std::string filePath;
    std::string lockPath;
    std::string workPath;
    HANDLE lock = nullptr;    // the lock file
    bool locked = false;      // its first byte locked
    HANDLE source = nullptr;  // the configuration, while it is copied
    HANDLE copy = nullptr;    // the work copy, until it is flushed and moved
    bool copyExists = false;
    // A replacement's new file has a name of its own, made with CREATE_NEW: it is ours
    // whether a lock is held or not, so it goes when the lock does.
    bool copyIsNewFile = false;
};

EditFiles::EditFiles() : native_(std::make_unique<Native>()) {}

EditFiles::~EditFiles() {
    RemoveWorkCopy();
    UnlockForEditing();
}

const std::string& EditFiles::FilePath() const {
    return native_->filePath;
}

const std::string& EditFiles::WorkPath() const {
    return native_->workPath;
}

bool EditFiles::Locked() const {
    return native_->locked;
}

std::uint16_t EditFiles::NameForEditing(const std::string& path, std::string* /*err*/) {
    Native& n = *native_;
    n.filePath = ResolvedPath(path);
    const auto [dir, name] = SplitPath(n.filePath);
    n.lockPath = JoinPath(dir, HiddenNameFor(name, kLockSuffix));
    n.workPath = JoinPath(dir, HiddenNameFor(name, kWorkSuffix));
    return RC_OK;
}

std::uint16_t EditFiles::TryLockForEditing(std::string* err) {
    Native& n = *native_;
    // Past the drive, a colon names a stream of a file or folder: never a
    // configuration, and its work copy and lock file would be streams too.
    if (n.filePath.find(':', 2) != std::string::npos) {
        return Fail(RC_CANNOT_OPEN, err, "not a file name (a colon names a stream)");
    }
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(Wide(n.filePath).c_str(), GetFileExInfoStandard, &info)) {
        const DWORD code = GetLastError();
        return Fail(code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ? RC_OUT_OF_MEMORY
                                                                                 : RC_CANNOT_OPEN,
                    err, SystemMessage(code));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Fail(RC_CANNOT_OPEN, err, "not a regular file");
    }
    if (n.lock == nullptr) {
        const HANDLE lock = CreateFileW(Wide(n.lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (lock == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            return Fail(code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ? RC_READ_ONLY
                                                                                   : RC_IO_ERROR,
                        err, "cannot make the lock file: " + SystemMessage(code));
        }
        n.lock = lock;
    }
    OVERLAPPED at{};
    if (LockFileEx(n.lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        n.locked = true;
        return RC_OK;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return RC_IN_USE;
    return Fail(RC_IO_ERROR, err, "cannot lock: " + SystemMessage(code));
}

std::uint16_t EditFiles::OpenLockedFile(std::string* /*err*/) {
    // The configuration is opened when the copy is made: SQLite's write lock comes
    // first.
    return RC_OK;
}

bool EditFiles::ReservedByteReadLocked() const {
    return false;
}

bool EditFiles::JournalBeside(std::string* /*name*/) const {
    return false;
}

bool EditFiles::StillNamed() const {
    return true;
}

std::uint16_t EditFiles::MakeWorkCopy(std::string* err) {
    Native& n = *native_;
    const std::wstring work = Wide(n.workPath);
    // What a killed session left is stale: nobody else holds the lock.
    if (!DeleteFileW(work.c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            return Fail(code == ERROR_ACCESS_DENIED ? RC_READ_ONLY : RC_IO_ERROR, err,
                        "cannot remove the old work copy: " + SystemMessage(code));
        }
    }
    n.source = CreateFileW(Wide(n.filePath).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (n.source == INVALID_HANDLE_VALUE) {
        n.source = nullptr;
        const DWORD code = GetLastError();
        if (err != nullptr) *err = SystemMessage(code);
        // No write permission: the caller still checks the format.
        if (code == ERROR_ACCESS_DENIED) return RC_READ_ONLY;
        return code == ERROR_SHARING_VIOLATION ? RC_IN_USE : RC_CANNOT_OPEN;
    }
    // The copy becomes the file, so it takes the file's attributes; its permissions
    // are the folder's, as for any new file there.
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (GetFileInformationByHandle(n.source, &info)) {
        attributes =
            info.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    }
    // SQLite opens the copy too, sharing reads and writes; the move at the save
    // needs our handle to share deletion.
    const HANDLE copy = CreateFileW(work.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, attributes, nullptr);
    if (copy == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return Fail(code == ERROR_ACCESS_DENIED ? RC_READ_ONLY : RC_IO_ERROR, err,
                    "cannot make the work copy: " + SystemMessage(code));
    }
    n.copy = copy;
    n.copyExists = true;
    return RC_OK;
}

std::uint16_t EditFiles::CopyToWorkCopy(std::string* err) {
    Native& n = *native_;
    // The copy takes the length the file has now, which nobody can change while both
    // locks are held, so it ends even where a name leads somewhere unexpected.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(n.source, &size)) {
        const DWORD code = GetLastError();
        return Fail(RC_IO_ERROR, err, SystemMessage(code));
    }
    const FileCalls& calls = *g_fileCalls.load();
    for (auto left = static_cast<std::uint64_t>(size.QuadPart); left > 0;) {
        const long copied = calls.copyRange(
            n.source, n.copy, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
        if (copied == 0) break;
        if (copied > 0) {
            left -= static_cast<std::uint64_t>(copied);
            continue;
        }
        const DWORD code = GetLastError();
        return Fail(RC_IO_ERROR, err, "copying the configuration failed: " + SystemMessage(code));
    }
    // Nothing of ours may hold the configuration when the copy is moved over it.
    Close(n.source);
    return RC_OK;
}

// Windows' own caching writes the copy back; the save flushes it whole.
void EditFiles::StartWriteback(std::int64_t /*lastRow*/) {}

void EditFiles::NoteRowWritten(std::int64_t /*row*/) {}

void EditFiles::StopWriteback() {}

std::uint16_t EditFiles::ReplaceWithWorkCopy(int waitMs, std::string* err) {
    Native& n = *native_;
    const auto failed = [&](DWORD code, const char* hint) {
        return Fail(RC_SAVE_FAILED, err, "saving failed: " + SystemMessage(code) + hint);
    };
    const FileCalls& calls = *g_fileCalls.load();
    if (calls.sync(n.copy) != 0) return failed(GetLastError(), "");
    Close(n.copy);
    const std::wstring work = Wide(n.workPath);
    const std::wstring file = Wide(n.filePath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (int attempt = 0;; ++attempt) {
        if (calls.replace(work.c_str(), file.c_str()) == 0) {
            n.copyExists = false;
            return RC_OK;
        }
        const DWORD code = GetLastError();
        if (!HeldElsewhere(code)) return failed(code, "");
        if (std::chrono::steady_clock::now() >= deadline)
            return failed(code, " (another program keeps the configuration open)");
        Sleep(static_cast<DWORD>(std::min(5 << std::min(attempt, 5), 100)));
    }
}

void EditFiles::RemoveWorkCopy() {
    Native& n = *native_;
    Close(n.copy);
    if (n.copyExists && DeleteFileW(Wide(n.workPath).c_str())) n.copyExists = false;
}

void EditFiles::UnlockForEditing() {
    Native& n = *native_;
    if (n.copyIsNewFile) RemoveWorkCopy();
    n.copyIsNewFile = false;
    Close(n.source);
    if (n.lock != nullptr) {
        // A lock goes with its handle only when the system gets round to it.
        OVERLAPPED at{};
        UnlockFileEx(n.lock, 0, 1, 0, &at);
        Close(n.lock);
    }
    n.locked = false;
    n.copyExists = false;
}

bool EditFiles::NameForReplacing(const std::string& path) {
    Native& n = *native_;
    n.filePath = ResolvedPath(path);
    const auto [dir, name] = SplitPath(n.filePath);
    n.lockPath = JoinPath(dir, HiddenNameFor(name, kLockSuffix));
    return true;
}

std::uint16_t EditFiles::TryLockForReplacing(std::string* err) {
    const std::uint16_t code = TryLockForEditing(err);
    if (code == RC_OK || code == RC_IN_USE) return code;
    // No lock file can be made or locked there: no editor of ours edits the file.
    UnlockForEditing();
    return RC_OK;
}

std::uint16_t EditFiles::MakeNewFile(std::string* err) {
    Native& n = *native_;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06x", static_cast<unsigned>(random()) & 0xFFFFFF);
        const std::string temp = n.filePath + suffix;
        const HANDLE file = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            n.workPath = temp;
            n.copyExists = true;
            n.copyIsNewFile = true;
            return RC_OK;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
        const bool cannotOpen = code == ERROR_ACCESS_DENIED || code == ERROR_PATH_NOT_FOUND ||
                                code == ERROR_FILE_NOT_FOUND;
        return Fail(cannotOpen ? RC_CANNOT_OPEN : RC_IO_ERROR, err,
                    n.filePath + ": " + SystemMessage(code));
    }
    return Fail(RC_IO_ERROR, err, n.filePath + ": no free temporary name");
}

std::uint16_t EditFiles::PutNewFileInPlace(bool replace, std::string* err) {
    Native& n = *native_;
    // SQLite wrote the new file without syncing it; it is flushed before the move.
    const HANDLE file = CreateFileW(Wide(n.workPath).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const FileCalls& calls = *g_fileCalls.load();
    if (file == INVALID_HANDLE_VALUE || calls.sync(file) != 0) {
        const DWORD code = GetLastError();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return Fail(RC_IO_ERROR, err,
                    n.filePath + ": cannot flush the new file: " + SystemMessage(code));
    }
    CloseHandle(file);
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(Wide(n.workPath).c_str(), Wide(n.filePath).c_str(), flags)) {
        n.copyExists = false;
        return RC_OK;
    }
    const DWORD code = GetLastError();
    // An existing target without `replace` is the caller's mistake, as on POSIX.
    return Fail(
        code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? RC_BAD_FIELD : RC_IO_ERROR, err,
        n.filePath + ": " + SystemMessage(code));
}

}  // namespace cfgsvc
