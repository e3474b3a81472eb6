// The repair run's platform pieces on Windows.
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "repair_run.h"

namespace linkmend {

Openability SystemFileProbe::Probe(const std::string& fileName) {
    // A trial open, closed again at once, sharing everything: the service opens the
    // file by itself, and holding it here would only get in its way.
    const HANDLE file = CreateFileA(fileName.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Only a missing file (or its missing folder, which Windows reports apart) is
        // missing; a denied permission, a folder or a bad name cannot be opened.
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                   ? Openability::kMissing
                   : Openability::kUnreadable;
    }
    CloseHandle(file);
    return Openability::kOpenable;
}

// Who may put files beside a configuration is the folder's access control list's
// business on Windows, and the service refuses none there: the file itself is named.
std::string SystemFileProbe::RefusedFile(const std::string& fileName) {
    return fileName;
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

namespace {

// From this size on a record buffer gets pages of its own: a full configuration's
// buffer is about 114 MiB, and the heap would only pass it on to VirtualAlloc anyway.
constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

}  // namespace

void* HeapAllocator::Allocate(std::size_t bytes) {
    if (bytes < kLargeBuffer) return std::calloc(bytes, 1);
    // Fresh pages come zero-filled.
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void HeapAllocator::Release(void* buffer, std::size_t bytes) {
    if (bytes < kLargeBuffer) {
        std::free(buffer);
    } else {
        VirtualFree(buffer, 0, MEM_RELEASE);
    }
}

}  // namespace linkmend
