// The Linux forms of the file probe and the search path: a program is a regular file the
// caller may execute, and an unset PATH means the system's default search path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "process/command_line.h"

namespace process {

bool SystemFileProbe::IsExecutableFile(const std::string& path) const {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return access(path.c_str(), X_OK) == 0;
}

std::string CurrentSearchPath() {
    if (const char* path = std::getenv("PATH")) return path;
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/usr/bin:/bin";
    std::string path(size, '\0');
    confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}

}  // namespace process
