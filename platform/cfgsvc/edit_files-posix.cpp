// The file layer's POSIX steps (edit_files.h): the lock file of edit_lock.h, a folder
// descriptor that every step works in, a sparse copy, fsync and rename.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "cfgsvc/edit_files.h"
#include "cfgsvc/edit_lock.h"
#include "cfgsvc/errno_code.h"
#include "cfgsvc/guarded_vfs.h"
#include "cfgsvc/private_folder.h"
#include "cfgsvc/request_blocks.h"
#include "error_text.h"

namespace cfgsvc {

namespace {

// SQLite's reserved-lock byte. An editor of SQLite's kind holds a write lock on it;
// SQLite itself never takes a read lock there, so one is somebody's obstruction.
constexpr off_t kSqliteReservedByte = 0x40000001;

long SystemCopyRange(int in, int out, std::size_t length) {
    return static_cast<long>(::copy_file_range(in, nullptr, out, nullptr, length, 0));
}

int SystemRenameAt(int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat(fromDir, from, toDir, to);
}

constexpr FileCalls kSystemCalls{SystemCopyRange, ::fsync, SystemRenameAt};
std::atomic<const FileCalls*> g_fileCalls{&kSystemCalls};

const FileCalls& Calls() {
    return *g_fileCalls.load();
}

// The files that editing sessions of this process hold. A second session must
// not even open such a file: closing any descriptor of it would drop the POSIX
// locks that the first session's SQLite connection holds on it.
std::mutex g_heldMutex;
std::set<std::pair<std::uint64_t, std::uint64_t>> g_held;

bool IsHeld(const struct stat& st) {
    std::lock_guard lock(g_heldMutex);
    return g_held.count({st.st_dev, st.st_ino}) != 0;
}

// The configuration `name` in `dirFd`, which must be a regular file.
std::uint16_t StatConfig(int dirFd, const std::string& name, struct stat& st, std::string* err) {
    if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) {
        const int e = errno;
        return Fail(e == EACCES ? RC_CANNOT_OPEN : CodeForErrno(e), err, std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) return Fail(RC_CANNOT_OPEN, err, "not a regular file");
    return RC_OK;
}

// Copies the data of `in` to `out` and leaves its holes as holes, so a sparse
// configuration takes no more room after a save than before.
std::uint16_t CopySparse(int in, int out, std::string* err) {
    const FileCalls& calls = Calls();
    auto failed = [&](int e) {
        return Fail(e == ENOSPC || e == EDQUOT ? RC_IO_ERROR : CodeForErrno(e), err,
                    std::strerror(e));
    };
    struct stat st {};
    if (::fstat(in, &st) != 0) return failed(errno);
    const off_t size = st.st_size;
    for (off_t offset = 0; offset < size;) {
        off_t data = ::lseek(in, offset, SEEK_DATA);
        off_t hole = size;
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            if (errno != EINVAL && errno != EOPNOTSUPP) return failed(errno);
            data = offset;  // a file system that cannot tell: everything is data
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
        }
        if (::lseek(in, data, SEEK_SET) < 0 || ::lseek(out, data, SEEK_SET) < 0)
            return failed(errno);
        for (off_t left = hole - data; left > 0;) {
            const long copied = calls.copyRange(
                in, out, static_cast<std::size_t>(std::min<off_t>(left, off_t{1} << 30)));
            if (copied < 0) return failed(errno);
            if (copied == 0) break;
            left -= copied;
        }
        offset = hole;
    }
    if (::ftruncate(out, size) != 0) return failed(errno);
    return RC_OK;
}

// The folder of a path, for the names shown in messages.
std::string FolderOf(const std::string& path) {
    return SplitPath(path).first;
}
}  // namespace

void SetFileCalls(const FileCalls* calls) {
    g_fileCalls = calls != nullptr ? calls : &kSystemCalls;
}

const FileCalls& SystemFileCalls() {
    return kSystemCalls;
}

std::string AsPlainPath(const std::string& path) {
    if (!path.empty() && path[0] != '/' && path.rfind("./", 0) != 0) return "./" + path;
    return path;
}

std::string ResolvedPath(const std::string& path) {
    char* real = ::realpath(AsPlainPath(path).c_str(), nullptr);
    if (real == nullptr) return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return dir + '/' + name;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool CanReplaceOpenFile() {
    return true;
}

struct EditFiles::Native {
    int dirFd = -1;
    int dirErrno = 0;      // why the folder could not be opened
    std::string filePath;  // the configuration, as SQLite opens it
    std::string fileName;  // its name in the folder
    std::string workPath;  // the name SQLite knows the work copy by (HoldForSqlite)
    EditLock lock;
    struct stat config {};  // the configuration as it was when the lock was taken
    bool configKnown = false;
    int sourceFd = -1;  // the configuration, read-only
    // The private folder, held open, and the work copy (or new file) in it.
    int privateFd = -1;
    std::string privateName;
    std::string innerName;  // the file's name in it: the suffix alone
    struct stat privateFolder {};
    int copyFd = -1;
    bool copyExists = false;
    bool held = false;  // in g_held as {device, inode}
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // Writes back the copy's pages behind the updates while they go on.
    std::thread writeback;
    std::mutex writebackMutex;
    std::condition_variable writebackWake;
    bool writebackStop = false;
    std::atomic<std::int64_t> updatedRow{0};

    // Removes the private folders of `suffix` that dead processes left, makes this
    // session's, and the empty file in it, named by `suffix` alone.
    std::uint16_t MakeOwnFile(const char* suffix, mode_t mode, std::string* err);
    // Whether the private folder still has the name it was made with.
    bool PrivateFolderInPlace() const;
    // Whether the configuration's name still leads to the file that was locked.
    bool ConfigInPlace() const;
};

std::uint16_t EditFiles::Native::MakeOwnFile(const char* suffix, mode_t mode, std::string* err) {
    if (dirFd < 0) {
        return Fail(CodeForErrno(dirErrno), err,
                    "cannot open the folder: " + std::string(std::strerror(dirErrno)));
    }
    const std::string prefix = PrivatePrefix(fileName, suffix);
    RemoveStalePrivateFolders(dirFd, prefix);
    const std::uint16_t made =
        MakePrivateFolder(dirFd, prefix, privateName, privateFd, privateFolder, err);
    if (made != RC_OK) return made;
    innerName = suffix;
    copyFd = ::openat(privateFd, innerName.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (copyFd < 0) {
        const int e = errno;
        if (err != nullptr) *err = "cannot make the work copy: " + std::string(std::strerror(e));
        RemovePrivateFolder(dirFd, privateName, privateFd);
        ::close(privateFd);
        privateFd = -1;
        return e == EACCES || e == EPERM ? RC_READ_ONLY : CodeForErrno(e);
    }
    copyExists = true;
    workPath = AsPlainPath(JoinPath(JoinPath(FolderOf(filePath), privateName), innerName));
    HoldForSqlite(workPath, copyFd);
    return RC_OK;
}

bool EditFiles::Native::PrivateFolderInPlace() const {
    struct stat named {};
    return ::fstatat(dirFd, privateName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == privateFolder.st_dev && named.st_ino == privateFolder.st_ino;
}

bool EditFiles::Native::ConfigInPlace() const {
    struct stat named {};
    return ::fstatat(dirFd, fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == config.st_dev && named.st_ino == config.st_ino;
}

EditFiles::EditFiles() : native_(std::make_unique<Native>()) {}

EditFiles::~EditFiles() {
    StopWriteback();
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
    return native_->lock.Held();
}

std::uint16_t EditFiles::NameForEditing(const std::string& path, std::string* err) {
    Native& n = *native_;
    n.filePath = ResolvedPath(path);
    const auto [dir, name] = SplitPath(n.filePath);
    n.fileName = name;
    n.dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (n.dirFd < 0) {
        const int e = errno;
        return Fail(e == EACCES ? RC_CANNOT_OPEN : CodeForErrno(e), err, std::strerror(e));
    }
    return RC_OK;
}

// A save by another editor replaces the file, so the file is looked at again once
// the lock is ours.
std::uint16_t EditFiles::TryLockForEditing(std::string* err) {
    Native& n = *native_;
    const std::uint16_t found = StatConfig(n.dirFd, n.fileName, n.config, err);
    if (found != RC_OK) return found;
    if (IsHeld(n.config)) return RC_IN_USE;
    const std::uint16_t code = n.lock.TryTake(n.dirFd, n.fileName, n.config, err);
    if (code != RC_OK) return code;
    const std::uint16_t now = StatConfig(n.dirFd, n.fileName, n.config, err);
    if (now != RC_OK) return now;
    if (!IsHeld(n.config)) return RC_OK;
    n.lock.Release();
    return RC_IN_USE;
}

std::uint16_t EditFiles::OpenLockedFile(std::string* err) {
    Native& n = *native_;
    const struct stat& st = n.config;
    // Root's faccessat allows any file; one without a write permission bit is
    // read-only for root as well.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return Fail(RC_READ_ONLY, err, "the file has no write permission bit");
    }
    if (::faccessat(n.dirFd, n.fileName.c_str(), W_OK, AT_EACCESS) != 0) {
        // No write permission: the caller still checks the format.
        const int e = errno;
        return Fail(CodeForErrno(e), err, std::strerror(e));
    }
    // Read-only and without blocking: the file was a regular one a moment ago, and
    // whatever took its name since is refused below.
    n.sourceFd =
        ::openat(n.dirFd, n.fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (n.sourceFd < 0 || ::fstat(n.sourceFd, &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        const int e = n.sourceFd < 0 ? errno : 0;
        return Fail(e != 0 ? CodeForErrno(e) : RC_IN_USE, err,
                    e != 0 ? std::strerror(e) : "the file was replaced while it was opened");
    }
    n.device = st.st_dev;
    n.inode = st.st_ino;
    n.configKnown = true;
    {
        std::lock_guard lock(g_heldMutex);
        g_held.insert({n.device, n.inode});
        n.held = true;
    }
    if (::faccessat(n.dirFd, ".", W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS)) {
        return Fail(RC_READ_ONLY, err, "the directory cannot be written");
    }
    return RC_OK;
}

bool EditFiles::StillNamed() const {
    return native_->configKnown && native_->ConfigInPlace();
}

bool EditFiles::ReservedByteReadLocked() const {
    const int fd = native_->sourceFd;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kSqliteReservedByte;
    probe.l_len = 1;
    return fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
}

std::uint16_t EditFiles::MakeWorkCopy(std::string* err) {
    Native& n = *native_;
    // Older versions made the copy under one name beside the file; what a killed
    // one left there is stale, since nobody else holds the lock. A folder under
    // that name is left to its owner: it is in nobody's way now.
    ::unlinkat(n.dirFd, HiddenNameFor(n.fileName, kWorkSuffix).c_str(), 0);
    // The copy is the caller's own (mode 0600) until the save gives it the file's
    // owner and mode: nobody can reach it in the private folder.
    return n.MakeOwnFile(kWorkSuffix, 0600, err);
}

bool EditFiles::JournalBeside(std::string* name) const {
    const Native& n = *native_;
    const std::string journal = n.fileName + "-journal";
    struct stat st {};
    if (::fstatat(n.dirFd, journal.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // An empty journal holds nothing to roll back.
    if (S_ISREG(st.st_mode) && st.st_size == 0) return false;
    if (name != nullptr) *name = JoinPath(FolderOf(n.filePath), journal);
    return true;
}

std::uint16_t EditFiles::CopyToWorkCopy(std::string* err) {
    const std::uint16_t copied = CopySparse(native_->sourceFd, native_->copyFd, err);
    if (copied != RC_OK && err != nullptr) *err = "copying the configuration failed: " + *err;
    return copied;
}

// Updates written after a full reading arrive in the order of the rows, and a file
// that cfgtool or a save wrote keeps its rows in that order, so the pages behind the
// row last written are final. Their write-back is started now, while the updates
// still need the processor and the disk would otherwise wait for the save's sync.
void EditFiles::StartWriteback(std::int64_t lastRow) {
    Native& n = *native_;
    constexpr off_t kStep = off_t{4} << 20;
    // Pages this far behind the row last written are taken as final; SQLite's
    // own cache (1 MiB) holds the ones just changed.
    constexpr off_t kBehind = off_t{2} << 20;
    struct stat st {};
    if (n.writeback.joinable() || n.copyFd < 0 || ::fstat(n.copyFd, &st) != 0 ||
        st.st_size < 4 * kStep) {
        return;
    }
    const off_t size = st.st_size;
    const double bytesPerRow = static_cast<double>(size) / static_cast<double>(lastRow);
    const int fd = n.copyFd;
    n.writebackStop = false;
    n.updatedRow = 0;
    try {
        n.writeback = std::thread([&n, fd, size, bytesPerRow] {
            off_t done = 0;
            std::unique_lock lock(n.writebackMutex);
            while (!n.writebackStop) {
                n.writebackWake.wait_for(lock, std::chrono::milliseconds(5));
                const off_t reached =
                    static_cast<off_t>(bytesPerRow * static_cast<double>(n.updatedRow.load())) -
                    kBehind;
                if (reached - done < kStep) continue;
                const off_t upTo = std::min(reached, size);
                lock.unlock();
                ::sync_file_range(fd, done, upTo - done, SYNC_FILE_RANGE_WRITE);
                lock.lock();
                done = upTo;
            }
        });
    } catch (const std::system_error&) {
    }
}

void EditFiles::NoteRowWritten(std::int64_t row) {
    native_->updatedRow.store(row, std::memory_order_relaxed);
}

void EditFiles::StopWriteback() {
    Native& n = *native_;
    if (!n.writeback.joinable()) return;
    {
        std::lock_guard lock(n.writebackMutex);
        n.writebackStop = true;
    }
    n.writebackWake.notify_one();
    n.writeback.join();
}

// Owner and mode, sync, rename, sync the folder: until the rename the file is
// untouched, and after it the whole new content is on disk.
std::uint16_t EditFiles::ReplaceWithWorkCopy(int /*waitMs*/, std::string* err) {
    Native& n = *native_;
    auto failed = [&](const std::string& why) {
        return Fail(RC_SAVE_FAILED, err, "saving failed: " + why);
    };
    const FileCalls& calls = Calls();
    // The copy becomes the file, so it takes the file's owner and mode now, and
    // not before: until the rename nobody but us may reach it. Where the owner
    // cannot be kept (an editor other than the owner) the group still is; where
    // not even that, no group gets more than others have.
    const struct stat& st = n.config;
    mode_t mode = st.st_mode & 07777;
    if (::fchown(n.copyFd, st.st_uid, st.st_gid) != 0 && ::fchown(n.copyFd, -1, st.st_gid) != 0) {
        mode = (mode & ~static_cast<mode_t>(070)) | ((mode & 07) << 3);
    }
    if (::fchmod(n.copyFd, mode) != 0) return failed(std::strerror(errno));
    if (calls.sync(n.copyFd) != 0) return failed(std::strerror(errno));
    ReleaseFromSqlite(n.workPath);
    const int fd = n.copyFd;
    n.copyFd = -1;
    if (::close(fd) != 0) return failed(std::strerror(errno));
    // Somebody who moves our folder or the configuration meanwhile is at work in
    // the folder: nothing is put in place behind their back.
    if (!n.PrivateFolderInPlace()) {
        return failed("the private folder " + n.privateName +
                      " was moved by somebody else; the file is left as it was");
    }
    if (!n.ConfigInPlace()) {
        return failed(n.fileName +
                      " was moved or replaced by somebody else since it was opened; whatever "
                      "has its name now is left as it is");
    }
    if (calls.renameAt(n.privateFd, n.innerName.c_str(), n.dirFd, n.fileName.c_str()) != 0)
        return failed(std::strerror(errno));
    n.copyExists = false;
    if (calls.sync(n.dirFd) != 0) {
        return Fail(RC_NOT_DURABLE, err,
                    "the configuration was replaced with the saved one, but its folder could "
                    "not be synced (" +
                        std::string(std::strerror(errno)) +
                        "); a power loss may still bring the old one back");
    }
    return RC_OK;
}

void EditFiles::RemoveWorkCopy() {
    Native& n = *native_;
    if (!n.workPath.empty()) ReleaseFromSqlite(n.workPath);
    n.workPath.clear();
    if (n.copyFd >= 0) ::close(n.copyFd);
    n.copyFd = -1;
    if (n.privateFd >= 0) {
        if (n.copyExists) ::unlinkat(n.privateFd, n.innerName.c_str(), 0);
        RemovePrivateFolder(n.dirFd, n.privateName, n.privateFd);
        ::close(n.privateFd);
        n.privateFd = -1;
    }
    n.copyExists = false;
}

void EditFiles::UnlockForEditing() {
    Native& n = *native_;
    RemoveWorkCopy();
    if (n.sourceFd >= 0) {
        ::close(n.sourceFd);
        n.sourceFd = -1;
    }
    if (n.held) {
        std::lock_guard lock(g_heldMutex);
        g_held.erase({n.device, n.inode});
        n.held = false;
    }
    n.lock.Release();
    if (n.dirFd >= 0) ::close(n.dirFd);
    n.dirFd = -1;
    n.configKnown = false;
}

bool EditFiles::NameForReplacing(const std::string& path) {
    Native& n = *native_;
    const auto [dir, name] = SplitPath(path);
    n.filePath = path;
    n.fileName = name;
    n.dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    n.dirErrno = n.dirFd < 0 ? errno : 0;
    return n.dirFd >= 0;
}

std::uint16_t EditFiles::TryLockForReplacing(std::string* err) {
    Native& n = *native_;
    struct stat st {};
    if (::fstatat(n.dirFd, n.fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return RC_OK;
    }
    const std::uint16_t code = n.lock.TryTake(n.dirFd, n.fileName, st, err);
    if (code == RC_READ_ONLY) return RC_OK;
    if (code != RC_OK) return code;
    n.config = st;
    n.configKnown = true;
    n.sourceFd =
        ::openat(n.dirFd, n.fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return RC_OK;
}

std::uint16_t EditFiles::MakeNewFile(std::string* err) {
    Native& n = *native_;
    const std::uint16_t made = n.MakeOwnFile(kNewSuffix, 0666, err);
    if (made != RC_OK && err != nullptr) *err = n.filePath + ": " + *err;
    // A folder the caller may not write to is the file that cannot be made, as ever.
    return made == RC_READ_ONLY ? RC_CANNOT_OPEN : made;
}

std::uint16_t EditFiles::PutNewFileInPlace(bool replace, std::string* err) {
    Native& n = *native_;
    const FileCalls& calls = Calls();
    auto failed = [&](std::uint16_t code, const std::string& why) {
        return Fail(code, err, n.filePath + ": " + why);
    };
    if (calls.sync(n.copyFd) != 0)
        return failed(RC_IO_ERROR,
                      "cannot sync the new file: " + std::string(std::strerror(errno)));
    ReleaseFromSqlite(n.workPath);
    const int fd = n.copyFd;
    n.copyFd = -1;
    if (::close(fd) != 0) return failed(RC_IO_ERROR, std::strerror(errno));
    if (!n.PrivateFolderInPlace()) {
        return failed(RC_IO_ERROR, "the private folder " + n.privateName +
                                       " was moved by somebody else; nothing was replaced");
    }
    if (replace && n.configKnown && !n.ConfigInPlace()) {
        return failed(RC_IN_USE,
                      "the name now leads to another file than the one that was locked; "
                      "nothing was replaced");
    }
    int moved;
    if (replace) {
        moved = calls.renameAt(n.privateFd, n.innerName.c_str(), n.dirFd, n.fileName.c_str());
    } else {
        moved = ::renameat2(n.privateFd, n.innerName.c_str(), n.dirFd, n.fileName.c_str(),
                            RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without RENAME_NOREPLACE: a hard link fails just the
            // same when the target exists, and the private name goes with the folder.
            moved = ::linkat(n.privateFd, n.innerName.c_str(), n.dirFd, n.fileName.c_str(), 0);
        }
    }
    if (moved != 0) {
        const int e = errno;
        return failed(e == EEXIST ? RC_BAD_FIELD : RC_IO_ERROR, std::strerror(e));
    }
    if (calls.sync(n.dirFd) != 0) {
        return failed(RC_NOT_DURABLE, "the file is in place, but its folder could not be synced (" +
                                          std::string(std::strerror(errno)) +
                                          "); a power loss may still take it away again");
    }
    return RC_OK;
}

}  // namespace cfgsvc
