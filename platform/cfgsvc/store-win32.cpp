#include "cfgsvc/store-win32.h"

#include <windows.h>

#include <random>

#include "cfgsvc/request_blocks.h"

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
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

}  // namespace

std::string AsPlainPath(const std::string& path) {
    const bool absolute =
        (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
    return absolute ? path : ".\\" + path;
}

bool JournalDirectoryWritable(const std::string& path) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return true;  // let SQLite report it
    const std::string folder = FolderOf(full);
    char probe[MAX_PATH];
    if (GetTempFileNameA(folder.c_str(), "cfg", 0, probe) == 0) {
        const DWORD code = GetLastError();
        return code != ERROR_ACCESS_DENIED && code != ERROR_WRITE_PROTECT;
    }
    DeleteFileA(probe);
    return true;
}

std::uint16_t MakeTempBeside(const std::string& path, std::string& temp, std::string* error) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06x", static_cast<unsigned>(random()) & 0xFFFFFF);
        temp = path + suffix;
        const HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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

std::uint16_t MoveIntoPlace(const std::string& temp, const std::string& path, bool replace,
                            std::string* error) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(temp.c_str(), path.c_str(), flags)) return RC_OK;
    const DWORD code = GetLastError();
    if (error != nullptr) *error = path + ": " + SystemMessage(code);
    // An existing target without `replace` is the caller's mistake, as on POSIX.
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? RC_BAD_FIELD : RC_IO_ERROR;
}

}  // namespace cfgsvc
