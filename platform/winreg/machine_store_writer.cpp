#include "winreg/machine_store_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "error_text.h"
#include "winreg/folder_sync.h"
#include "winreg/proof_record.h"
#include "winreg/store_paths.h"

namespace winreg::layered {

bool PrepareSystemStore(const std::string& path, std::string* err) {
    // Root makes nothing where another user could have chosen the place.
    if (!store::RootMayUsePath(path, err)) return false;
    const std::size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0 &&
        store::MakeFolders(path.substr(0, cut), store::FolderReaders::kEveryone, err) !=
            ERROR_SUCCESS) {
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return true;
        return Fail(err, "cannot make the system settings store " + path + ": " +
                             std::strerror(errno) +
                             (errno == EACCES ? " (only the administrator may write it)" : ""));
    }
    // open honours the umask too.
    fchmod(fd, 0644);
    close(fd);
    return true;
}

namespace {

std::function<void(const std::string& folder)>& CreationSeam() {
    static std::function<void(const std::string&)> seam;
    return seam;
}

// A descriptor closed with its owner.
struct HeldFd {
    int fd = -1;
    HeldFd() = default;
    explicit HeldFd(int opened) : fd(opened) {}
    ~HeldFd() {
        if (fd >= 0) close(fd);
    }
    HeldFd(const HeldFd&) = delete;
    HeldFd& operator=(const HeldFd&) = delete;
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ProcessGone(const std::string& digits) {
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Empties and removes a private folder that an interrupted writer left in the held
// folder: only a folder of this user's, and in it only what is not a folder.
void RemovePrivateFolder(int folderFd, const std::string& name) {
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
        close(fd);
        return;
    }
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    for (const std::string& entryName : names) unlinkat(dirfd(listing), entryName.c_str(), 0);
    struct stat named {};
    if (fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, info)) {
        unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    }
    closedir(listing);
}

// What interrupted writers left beside the store, found under the writers' lock, so
// that no writer at work is disturbed: their private folders (.NAME.new.XXXXXX), and
// the work file, its journal and its proof records of the writers before them, whose
// process is gone.
void RemoveLeftovers(int folderFd, const std::string& base) {
    const std::string work = "." + base + ".new";
    unlinkat(folderFd, (work + "-journal").c_str(), 0);
    unlinkat(folderFd, work.c_str(), 0);
    unlinkat(folderFd, ("." + work + ".proven").c_str(), 0);
    const int fd = dup(folderFd);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    std::vector<std::string> folders;
    std::vector<std::string> records;
    const std::string privatePrefix = work + ".";
    const std::string recordPrefix = "." + work + ".proven.";
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.compare(0, privatePrefix.size(), privatePrefix) == 0 &&
            name.size() == privatePrefix.size() + 6) {
            folders.push_back(name);
        } else if (name.compare(0, recordPrefix.size(), recordPrefix) == 0 &&
                   ProcessGone(name.substr(recordPrefix.size()))) {
            records.push_back(name);
        }
    }
    closedir(listing);
    for (const std::string& name : folders) RemovePrivateFolder(folderFd, name);
    for (const std::string& name : records) {
        struct stat info {};
        if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            unlinkat(folderFd, name.c_str(), 0);
        }
    }
}

// Makes a folder of this user's alone (mode 0700) in the held folder, under a name no
// one can guess, and holds it open: nobody else can make, rename or remove anything in
// it, and whatever happens to its name, the descriptor stays on it.
int MakePrivateFolder(int folderFd, const std::string& prefix, std::string* name, struct stat* info,
                      std::string* err) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            if (errno == EINTR) continue;
            *err = std::string("cannot draw a random name: ") + std::strerror(errno);
            return -1;
        }
        *name = prefix;
        for (const unsigned char byte : random) *name += kLetters[byte % (sizeof kLetters - 1)];
        if (mkdirat(folderFd, name->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            *err = "cannot make a private folder beside the store: " +
                   std::string(std::strerror(errno));
            return -1;
        }
        const int fd =
            openat(folderFd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Between the two calls another user who may write the folder could have put
        // something else under the name; what is opened must be this user's own folder.
        if (fd >= 0 && fstat(fd, info) == 0 && S_ISDIR(info->st_mode) &&
            info->st_uid == geteuid() && (info->st_mode & 077) == 0) {
            return fd;
        }
        if (fd >= 0) close(fd);
        *err = "the private folder " + *name +
               " made beside the store was replaced at once by "
               "another user's; nothing was changed";
        return -1;
    }
    *err = "cannot find a free name for a private folder beside the store";
    return -1;
}

}  // namespace

void SetReplaceSeam(std::function<void(const std::string& folder)> afterCreation) {
    CreationSeam() = std::move(afterCreation);
}

namespace {

// One replacement as its steps hand it on: where the store lives, its folder held open,
// the store as the writer found it, and the private folder and new store made for it.
struct Replacement {
    std::string path;
    std::string folder;
    std::string base;
    int held = -1;
    bool existed = false;
    struct stat before {};
    int privateFd = -1;
    std::string privateName;
    int work = -1;
    struct stat created {};

    // The new store as SQLite is given it: through the held private folder.
    std::string WorkPath() const {
        return "/proc/self/fd/" + std::to_string(privateFd) + "/" + base;
    }
    std::string PrivatePath() const { return folder + "/" + privateName; }
    // Whether a name in the held folder (or, with `inPrivate`, the private one) is
    // still the file `expected`.
    bool StillIs(bool inPrivate, const struct stat& expected) const {
        struct stat now {};
        return fstatat(inPrivate ? privateFd : held, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
                   0 &&
               SameFile(now, expected);
    }
    // What lies in the private folder is removed through its descriptor, wherever
    // another user may have moved it; the folder itself only while its name is still it.
    void RemovePrivate() const {
        for (const std::string& name : {base, base + "-journal", "." + base + ".proven"}) {
            unlinkat(privateFd, name.c_str(), 0);
        }
        RemovePrivateFolder(held, privateName);
    }
};

// Opens the store's folder into `held` and takes the writers' lock in it into `lock`,
// waiting up to kBusyTimeoutMs for another administrator's change.
LONG LockWriters(const Replacement& at, HeldFd* held, HeldFd* lock, std::string* err) {
    const std::string lockName = "." + at.base + ".lock";
    const std::string lockPath = at.folder + "/" + lockName;
    // Every name below is reached through the folder held open here, so a folder
    // renamed or replaced by its path meanwhile changes nothing of what is written.
    held->fd = open(at.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held->fd < 0) {
        return Fail(ERROR_ACCESS_DENIED, err,
                    "cannot open the folder " + at.folder + ": " + std::strerror(errno));
    }
    // The lock file is the writer's own (mode 0600): no reader opens it, so no reader
    // can hold a writer up. One that is not a plain file of the writer's is refused.
    lock->fd = openat(held->fd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock->fd < 0) {
        return Fail(ERROR_ACCESS_DENIED, err,
                    "cannot open the lock file " + lockPath + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (fstat(lock->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        return Fail(ERROR_ACCESS_DENIED, err,
                    "the lock file " + lockPath + " is not a plain file of this user's; remove it");
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(store::kBusyTimeoutMs);
    while (flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return Fail(ERROR_ACCESS_DENIED, err,
                        "cannot lock " + lockPath + ": " + std::strerror(errno));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return Fail(ERROR_BUSY, err,
                        "the system settings store " + at.path +
                            " stayed locked by another administrator's change");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ERROR_SUCCESS;
}

// Builds the new store in the work file: the store as it is, copied, with `changes`
// made in one transaction; then checks that it is still the file made for it and makes
// it readable by all and durable.
LONG BuildNewStore(const Replacement& at,
                   const std::function<LONG(store::Store&, std::string*)>& changes,
                   std::string* err) {
    const std::string workPath = at.WorkPath();
    LONG result = ERROR_SUCCESS;
    {
        store::Store current;
        result = current.Open(at.path, store::Store::Mode::Read, err);
        if (result == ERROR_SUCCESS) result = current.CopyTo(workPath, err);
    }
    if (result != ERROR_SUCCESS) return result;
    if (at.existed && !at.StillIs(false, at.before)) {
        return Fail(ERROR_ACCESS_DENIED, err,
                    "the system settings store " + at.path +
                        " was replaced while it was read; nothing was changed");
    }
    {
        store::Store work;
        result = work.Open(workPath, store::Store::Mode::Write, err);
        if (result == ERROR_SUCCESS) result = work.Begin(err);
        if (result == ERROR_SUCCESS) result = changes(work, err);
        // The commit syncs the work file and its folder.
        if (result == ERROR_SUCCESS) result = work.Commit(err);
    }
    if (result != ERROR_SUCCESS) return result;
    if (!at.StillIs(true, at.created)) {
        return Fail(ERROR_REGISTRY_IO_FAILED, err,
                    "the new system settings store in " + at.PrivatePath() +
                        " is not the file made for it; nothing was changed");
    }
    // Given its mode only now: nobody reads a half-made store.
    if (fchmod(at.work, 0644) != 0) {
        return Fail(ERROR_ACCESS_DENIED, err,
                    "cannot make the new system settings store readable by all: " +
                        std::string(std::strerror(errno)));
    }
    if (fsync(at.work) != 0) {
        return Fail(
            ERROR_REGISTRY_IO_FAILED, err,
            "cannot sync the new system settings store: " + std::string(std::strerror(errno)));
    }
    return ERROR_SUCCESS;
}

// The store's name must still be the file read: exchanged atomically, and the file
// that came out checked; a store that is not it goes back.
LONG PutInPlace(const Replacement& at, std::string* err) {
    int moved = -1;
    if (at.existed) {
        moved = renameat2(at.privateFd, at.base.c_str(), at.held, at.base.c_str(), RENAME_EXCHANGE);
        if (moved == 0 && !at.StillIs(true, at.before)) {
            renameat2(at.privateFd, at.base.c_str(), at.held, at.base.c_str(), RENAME_EXCHANGE);
            return Fail(ERROR_ACCESS_DENIED, err,
                        "the system settings store " + at.path +
                            " was replaced while it was changed; nothing was changed");
        }
    } else {
        moved =
            renameat2(at.privateFd, at.base.c_str(), at.held, at.base.c_str(), RENAME_NOREPLACE);
    }
    if (moved != 0 && at.existed && errno == EINVAL) {
        // A file system that cannot exchange two names: the name is checked, then
        // taken over.
        moved = at.StillIs(false, at.before)
                    ? renameat(at.privateFd, at.base.c_str(), at.held, at.base.c_str())
                    : (errno = EEXIST, -1);
    }
    if (moved != 0) {
        return Fail(ERROR_REGISTRY_IO_FAILED, err,
                    "cannot put the new system settings store in place of " + at.path + ": " +
                        std::strerror(errno));
    }
    return ERROR_SUCCESS;
}

// Everything of the replacement once the writers' lock is held: the private folder,
// the new store in it, built and put in place. The private folder goes in the end,
// with the old store (or, on failure, the new one) and the new one's proof record.
LONG Replace(Replacement* at, const std::function<LONG(store::Store&, std::string*)>& changes,
             std::string* err) {
    // The store that the new one replaces: the rename goes ahead only while the
    // store's name still is this file.
    at->existed = fstatat(at->held, at->base.c_str(), &at->before, AT_SYMLINK_NOFOLLOW) == 0;
    if (at->existed && !S_ISREG(at->before.st_mode)) {
        return Fail(
            ERROR_ACCESS_DENIED, err,
            "the system settings store " + at->path + " is not a plain file; nothing was changed");
    }
    std::string why;
    struct stat privateInfo {};
    const HeldFd privateFolder(MakePrivateFolder(at->held, "." + at->base + ".new.",
                                                 &at->privateName, &privateInfo, &why));
    if (privateFolder.fd < 0)
        return Fail(ERROR_ACCESS_DENIED, err, why + " (in " + at->folder + ")");
    at->privateFd = privateFolder.fd;
    // The new store, made here and kept open: SQLite is given the file through the held
    // folder, and what it opened is checked against this.
    const HeldFd work(openat(privateFolder.fd, at->base.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (work.fd < 0 || fstat(work.fd, &at->created) != 0) {
        const std::string reason = std::strerror(errno);
        at->RemovePrivate();
        return Fail(
            ERROR_REGISTRY_IO_FAILED, err,
            "cannot make the new system settings store in " + at->PrivatePath() + ": " + reason);
    }
    at->work = work.fd;
    if (CreationSeam()) CreationSeam()(at->PrivatePath());
    LONG result = BuildNewStore(*at, changes, err);
    if (result == ERROR_SUCCESS) result = PutInPlace(*at, err);
    at->RemovePrivate();
    return result;
}

}  // namespace

LONG ReplaceSystemStore(const std::string& path,
                        const std::function<LONG(store::Store&, std::string*)>& changes,
                        std::string* err) {
    Replacement at;
    at.path = path;
    at.folder = store::ParentFolder(path);
    const std::size_t cut = path.find_last_of('/');
    at.base = cut == std::string::npos ? path : path.substr(cut + 1);
    HeldFd held;
    HeldFd lock;
    LONG result = LockWriters(at, &held, &lock, err);
    if (result != ERROR_SUCCESS) return result;
    at.held = held.fd;
    RemoveLeftovers(held.fd, at.base);
    result = Replace(&at, changes, err);
    if (result != ERROR_SUCCESS) return result;
    store::RecordProven(path);
    if (!store::SyncFolder(at.folder, err)) {
        if (err != nullptr)
            *err = "the system settings store " + path + " was changed, but " + *err;
        return ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

}  // namespace winreg::layered
