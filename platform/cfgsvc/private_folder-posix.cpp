// The private folders beside a configuration (private_folder.h).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "cfgsvc/hidden_names.h"
#include "cfgsvc/errno_code.h"
#include "cfgsvc/private_folder.h"
#include "cfgsvc/request_blocks.h"
#include "error_text.h"

namespace cfgsvc {

namespace {

// Room left after a private folder's prefix for ".PID.RANDOM".
constexpr std::size_t kTagRoom = 24;

// A folder of this user's that nobody else may enter or change: only such a
// folder holds our files, and only such a folder is ever emptied.
bool IsPrivateFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The names in the folder `fd` (which stays open).
std::vector<std::string> NamesIn(int fd) {
    std::vector<std::string> names;
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return names;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

std::string PrivatePrefix(const std::string& fileName, const char* suffix) {
    const std::string padded = std::string(suffix) + std::string(kTagRoom, '#');
    std::string name = HiddenNameFor(fileName, padded.c_str());
    name.resize(name.size() - kTagRoom);
    return name + ".";
}

void RemovePrivateFolder(int dirFd, const std::string& name, int heldFd) {
    const int fd = heldFd >= 0 ? heldFd
                               : ::openat(dirFd, name.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && IsPrivateFolder(st)) {
        // We never make folders in it; nobody else can put anything there.
        if (heldFd < 0)
            for (const std::string& entry : NamesIn(fd)) ::unlinkat(fd, entry.c_str(), 0);
        struct stat named {};
        if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        }
    }
    if (heldFd < 0) ::close(fd);
}

void RemoveStalePrivateFolders(int dirFd, const std::string& prefix) {
    for (const std::string& name : NamesIn(dirFd)) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || *end != '.' || pid <= 0) continue;
        if (pid == static_cast<long>(::getpid())) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        RemovePrivateFolder(dirFd, name, -1);
    }
}

std::uint16_t MakePrivateFolder(int dirFd, const std::string& prefix, std::string& name, int& fd,
                                struct stat& st, std::string* err) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char tag[40];
        std::snprintf(tag, sizeof tag, "%ld.%08x", static_cast<long>(::getpid()),
                      static_cast<unsigned>(random()));
        name = prefix + tag;
        if (::mkdirat(dirFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            const int e = errno;
            return Fail(e == EACCES || e == EPERM || e == EROFS ? RC_READ_ONLY : CodeForErrno(e),
                        err, "cannot make the private folder " + name + ": " + std::strerror(e));
        }
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only the folder just made is empty and ours: another of this user's
        // private folders, moved under the name by somebody else, holds a file. Its
        // mode is set again, as the umask or a default access list of the folder
        // may have given it more or less.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            NamesIn(fd).empty() && ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0 &&
            IsPrivateFolder(st)) {
            return RC_OK;
        }
        // Whatever has the name now is not the folder just made.
        if (fd >= 0) ::close(fd);
        fd = -1;
        return Fail(RC_CANNOT_OPEN, err,
                    name + " was replaced by another user as it was made; it is not used");
    }
    return Fail(RC_IO_ERROR, err, "no free name for a private folder beside the file");
}

}  // namespace cfgsvc
