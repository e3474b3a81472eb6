#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "cfgsvc/hidden_names.h"
#include "cfgsvc/edit_lock.h"
#include "cfgsvc/request_blocks.h"
#include "error_text.h"
#include "sqlguard/guarded_vfs.h"

namespace cfgsvc {

namespace {

bool InGroup(uid_t uid, gid_t gid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    if (found->pw_gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    }
    return false;
}

// The lock file's mode: read and write for its owner, and for the group and the
// others only where they may write the configuration too.
mode_t LockModeFor(const struct stat& config, bool groupKept) {
    mode_t mode = 0600;
    if (groupKept && (config.st_mode & 020) != 0) mode |= 060;
    if ((config.st_mode & 002) != 0) mode |= 006;
    return mode;
}

// Nobody who may not write the configuration can open the lock file.
bool Trusted(const struct stat& lock, const struct stat& config) {
    if (!S_ISREG(lock.st_mode) || lock.st_nlink != 1) return false;
    if (!MayWrite(lock.st_uid, config)) return false;
    const bool othersWrite = (config.st_mode & 002) != 0;
    if ((lock.st_mode & 006) != 0 && !othersWrite) return false;
    if ((lock.st_mode & 060) != 0 && !othersWrite &&
        !(lock.st_gid == config.st_gid && (config.st_mode & 020) != 0)) {
        return false;
    }
    return true;
}

// A new lock file with the configuration's owner and group where the caller may
// give them, under a fresh name; `made` receives the name.
int MakeLockFile(int dirFd, const std::string& name, const struct stat& config,
                 std::string& made) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%s.%08x", kLockSuffix, static_cast<unsigned>(random()));
        made = HiddenNameFor(name, suffix);
        const int fd = ::openat(dirFd, made.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        const bool ownerKept = ::fchown(fd, config.st_uid, config.st_gid) == 0;
        const bool groupKept = ownerKept || ::fchown(fd, static_cast<uid_t>(-1), config.st_gid) == 0;
        if (::fchmod(fd, LockModeFor(config, groupKept)) != 0) {
            const int e = errno;
            ::close(fd);
            ::unlinkat(dirFd, made.c_str(), 0);
            errno = e;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// What lies under the lock file's name `lockName`. RC_OK with `fd` open on a lock
// file we may use, or with `fd` at -1 when a new one must be put in its place:
// `foreignWhy` then says why the one there may not be used (empty when none is there).
std::uint16_t OpenLockFile(int dirFd, const std::string& lockName, const struct stat& config,
                           int& fd, std::string& foreignWhy, std::string* err) {
    fd = ::openat(dirFd, lockName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openError = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            fd = -1;
            return Fail(RC_IO_ERROR, err,
                        std::string("cannot examine the lock file: ") + std::strerror(e));
        }
        if (!Trusted(st, config)) {
            ::close(fd);
            fd = -1;
            foreignWhy = lockName + " belongs to user " + UserName(st.st_uid) +
                         " and users who may not change the configuration could hold it";
        }
        return RC_OK;
    }
    if (openError == ENOENT) return RC_OK;
    if (openError == EISDIR) {
        // Nothing can be renamed over a folder, and it is not ours to empty.
        if (!MayWrite(::geteuid(), config)) {
            return Fail(RC_READ_ONLY, err, "the configuration cannot be written");
        }
        struct stat named {};
        const bool known = ::fstatat(dirFd, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
        return Fail(RC_CANNOT_OPEN, err,
                    lockName + " is a folder" +
                        (known ? " of user " + UserName(named.st_uid) : std::string()) +
                        ", not a lock file; remove it (or have its owner remove it) and try "
                        "again");
    }
    if (openError == EACCES || openError == EPERM || openError == ELOOP || openError == ENXIO) {
        // Not ours to open: a lock file made for other writers, or something else
        // under its name.
        if (!MayWrite(::geteuid(), config)) {
            return Fail(RC_READ_ONLY, err, "the configuration cannot be written");
        }
        struct stat named {};
        foreignWhy =
            lockName + (::fstatat(dirFd, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
                            ? " belongs to user " + UserName(named.st_uid) +
                                  " and is not a lock file you may use"
                            : std::string(" cannot be opened"));
        return RC_OK;
    }
    return Fail(RC_IO_ERROR, err,
                "cannot open the lock file " + lockName + ": " + std::strerror(openError));
}

// Puts a new lock file under the name `lockName` of the configuration `name`: where
// none is, or over the foreign one that `foreignWhy` describes. RC_OK with `fd` open
// on it.
std::uint16_t PutNewLockFile(int dirFd, const std::string& name, const std::string& lockName,
                             const struct stat& config, const std::string& foreignWhy, int& fd,
                             std::string* err) {
    if (!MayWrite(::geteuid(), config)) {
        return Fail(RC_READ_ONLY, err, "the configuration cannot be written");
    }
    std::string made;
    fd = MakeLockFile(dirFd, name, config, made);
    if (fd < 0) {
        const int e = errno;
        return Fail(e == EACCES || e == EPERM || e == EROFS ? RC_READ_ONLY : RC_IO_ERROR, err,
                    "cannot make the lock file " + lockName + ": " + std::strerror(e));
    }
    // A first lock file appears only where none is; a foreign one is renamed over.
    const bool foreign = !foreignWhy.empty();
    const int moved =
        foreign ? ::renameat(dirFd, made.c_str(), dirFd, lockName.c_str())
                : ::renameat2(dirFd, made.c_str(), dirFd, lockName.c_str(), RENAME_NOREPLACE);
    if (moved == 0) return RC_OK;
    const int e = errno;
    ::close(fd);
    fd = -1;
    ::unlinkat(dirFd, made.c_str(), 0);
    if (!foreign && e == EEXIST) return Fail(RC_IN_USE, err, "another editor made the lock file");
    if (foreign && (e == EPERM || e == EACCES)) {
        return Fail(RC_CANNOT_OPEN, err,
                    foreignWhy + "; remove it (or have its owner remove it) and try again");
    }
    return Fail(RC_IO_ERROR, err,
                "cannot put the lock file " + lockName + " in place: " + std::strerror(e));
}

// Locks the lock file open as `fd`, which is closed unless it ends up held.
std::uint16_t LockOpenFile(int dirFd, const std::string& lockName, int fd, std::string* err) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EAGAIN || e == EACCES || e == EWOULDBLOCK) {
            return Fail(RC_IN_USE, err, "open for editing elsewhere");
        }
        return Fail(RC_IO_ERROR, err, std::string("cannot lock: ") + std::strerror(e));
    }
    // Whoever replaced a foreign lock file while we waited holds the new one.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 ||
        ::fstatat(dirFd, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(fd);
        return Fail(RC_IN_USE, err, "the lock file was replaced");
    }
    return RC_OK;
}

}  // namespace

std::string UserName(uid_t uid) {
    return sqlguard::UserName(uid);
}

bool MayWrite(uid_t uid, const struct stat& file) {
    // A file without any write permission bit is read-only for everyone, root
    // included, as the read-only attribute is on Windows and as the settings store
    // treats its file.
    if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    if (uid == 0) return true;
    if (uid == file.st_uid) return (file.st_mode & 0200) != 0;
    if (InGroup(uid, file.st_gid)) return (file.st_mode & 020) != 0;
    return (file.st_mode & 002) != 0;
}

std::string EditLock::LockNameFor(const std::string& name) {
    return HiddenNameFor(name, kLockSuffix);
}

std::uint16_t EditLock::TryTake(int dirFd, const std::string& name, const struct stat& config,
                                std::string* err) {
    Release();
    const std::string lockName = LockNameFor(name);
    int fd = -1;
    std::string foreignWhy;
    std::uint16_t code = OpenLockFile(dirFd, lockName, config, fd, foreignWhy, err);
    if (code == RC_OK && fd < 0)
        code = PutNewLockFile(dirFd, name, lockName, config, foreignWhy, fd, err);
    if (code == RC_OK) code = LockOpenFile(dirFd, lockName, fd, err);
    if (code != RC_OK) return code;
    fd_ = fd;
    dirFd_ = dirFd;
    lockName_ = lockName;
    return RC_OK;
}

void EditLock::Release() {
    if (fd_ < 0) return;
    struct stat held {};
    struct stat named {};
    // Still held, so the name cannot have moved to another editor's file; checked
    // all the same, since removing somebody else's lock file would let a third in.
    if (::fstat(fd_, &held) == 0 &&
        ::fstatat(dirFd_, lockName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        ::unlinkat(dirFd_, lockName_.c_str(), 0);
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace cfgsvc
