// The Windows forms of the file probe and the search path: Windows has no execute
// permission bit, so any existing file that is not a folder counts as a program.
#include <windows.h>

#include <cstdlib>

#include "process/command_line.h"

namespace process {

bool SystemFileProbe::IsExecutableFile(const std::string& path) const {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string CurrentSearchPath() {
    if (const char* path = std::getenv("PATH")) return path;
    return {};
}

}  // namespace process
