#include "sqlguard/guarded_vfs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace sqlguard {

namespace {

constexpr std::string_view kJournalSuffix = "-journal";
constexpr std::string_view kWalSuffix = "-wal";
constexpr std::string_view kShmSuffix = "-shm";

thread_local std::optional<Refusal> t_refusal;
// The journal last opened on this thread: the one whose super-journal SQLite asks for.
thread_local std::string t_lastJournal;

int Refuse(RefusalKind code, std::string text, int rc = SQLITE_CANTOPEN) {
    t_refusal = Refusal{code, std::move(text)};
    return rc;
}

// Short names, as the configuration service calls the outcomes.
constexpr RefusalKind RC_CANNOT_OPEN = RefusalKind::kForeign;
constexpr RefusalKind RC_DAMAGED_OR_OLD = RefusalKind::kDamaged;
constexpr RefusalKind RC_INTERNAL = RefusalKind::kInternal;

// One layer per kind of database, for the words of its refusals.
struct Layer {
    sqlite3_vfs* real = nullptr;
    const char* one = "";   // "configuration"
    const char* many = "";  // "configurations"
};

sqlite3_vfs* Real(sqlite3_vfs* vfs) {
    return static_cast<Layer*>(vfs->pAppData)->real;
}

std::string One(sqlite3_vfs* vfs) {
    return static_cast<Layer*>(vfs->pAppData)->one;
}

std::string Many(sqlite3_vfs* vfs) {
    return static_cast<Layer*>(vfs->pAppData)->many;
}

// A name beginning so reaches a folder through a descriptor the caller holds open:
// SQLite must open it as it stands, not by the path the folder has now.
constexpr std::string_view kHeldFolderPrefix = "/proc/self/fd/";

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The databases opened through the layer: only their own journal, log and shared
// memory names may be looked for or deleted, so a name that a journal carries (a
// super-journal) never is.
std::mutex g_namesMutex;
std::set<std::string, std::less<>> g_databases;

// The files handed over by descriptor (HoldForSqlite), by the name SQLite knows them by.
std::map<std::string, int, std::less<>> g_held;

// The descriptor held under `name`, or -1.
int HeldFd(std::string_view name) {
    std::lock_guard lock(g_namesMutex);
    const auto found = g_held.find(name);
    return found != g_held.end() ? found->second : -1;
}

// Whether `name` is a held file or a journal, log or shared memory beside one.
bool IsHeldOrCompanion(std::string_view name) {
    if (HeldFd(name) >= 0) return true;
    for (std::string_view suffix : {kJournalSuffix, kWalSuffix, kShmSuffix}) {
        if (EndsWith(name, suffix) && HeldFd(name.substr(0, name.size() - suffix.size())) >= 0)
            return true;
    }
    return false;
}

bool IsCompanionOfKnownDatabase(std::string_view name) {
    for (std::string_view suffix : {kJournalSuffix, kWalSuffix, kShmSuffix}) {
        if (!EndsWith(name, suffix)) continue;
        std::lock_guard lock(g_namesMutex);
        if (g_databases.count(name.substr(0, name.size() - suffix.size())) != 0) return true;
    }
    return false;
}

// A rollback journal, read and written through the descriptor that was checked.
struct JournalFile {
    sqlite3_file base;
    int fd;
};

int JournalClose(sqlite3_file* file) {
    auto* journal = reinterpret_cast<JournalFile*>(file);
    if (journal->fd >= 0) ::close(journal->fd);
    journal->fd = -1;
    return SQLITE_OK;
}

int JournalRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    const int fd = reinterpret_cast<JournalFile*>(file)->fd;
    auto* bytes = static_cast<char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t got = ::pread(fd, bytes + done, static_cast<std::size_t>(amount - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SQLITE_IOERR_READ;
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    if (done == amount) return SQLITE_OK;
    std::memset(bytes + done, 0, static_cast<std::size_t>(amount - done));
    return SQLITE_IOERR_SHORT_READ;
}

sqlite3_vfs* g_real = nullptr;

// SQLite's own layer's pwrite64, so that whatever a test puts in its place (a disk
// that fills up) reaches the files this layer writes as well.
ssize_t Pwrite(int fd, const void* buffer, std::size_t length, off_t offset) {
    using Call = ssize_t (*)(int, const void*, std::size_t, off_t);
    const sqlite3_syscall_ptr call = g_real != nullptr && g_real->iVersion >= 3
                                         ? g_real->xGetSystemCall(g_real, "pwrite64")
                                         : nullptr;
    return call != nullptr ? reinterpret_cast<Call>(call)(fd, buffer, length, offset)
                           : ::pwrite(fd, buffer, length, offset);
}

int JournalWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    const int fd = reinterpret_cast<JournalFile*>(file)->fd;
    const auto* bytes = static_cast<const char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t put = Pwrite(fd, bytes + done, static_cast<std::size_t>(amount - done),
                                   static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno == ENOSPC || errno == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        done += static_cast<int>(put);
    }
    return SQLITE_OK;
}

int JournalTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return ::ftruncate(reinterpret_cast<JournalFile*>(file)->fd, static_cast<off_t>(size)) == 0
               ? SQLITE_OK
               : SQLITE_IOERR_TRUNCATE;
}

int JournalSync(sqlite3_file* file, int) {
    return ::fsync(reinterpret_cast<JournalFile*>(file)->fd) == 0 ? SQLITE_OK
                                                                  : SQLITE_IOERR_FSYNC;
}

int JournalFileSize(sqlite3_file* file, sqlite3_int64* size) {
    struct stat st {};
    if (::fstat(reinterpret_cast<JournalFile*>(file)->fd, &st) != 0) return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}

// A journal is never locked: SQLite locks the database it belongs to.
int JournalLock(sqlite3_file*, int) {
    return SQLITE_OK;
}
int JournalCheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}
int JournalFileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}
int JournalSectorSize(sqlite3_file*) {
    return 4096;
}
int JournalDeviceCharacteristics(sqlite3_file*) {
    return 0;
}

constexpr sqlite3_io_methods kJournalMethods = {
    1,
    JournalClose,
    JournalRead,
    JournalWrite,
    JournalTruncate,
    JournalSync,
    JournalFileSize,
    JournalLock,
    JournalLock,
    JournalCheckReservedLock,
    JournalFileControl,
    JournalSectorSize,
    JournalDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The journal or log `name` of the database `database`. A file that exists must
// be a regular file with one name, owned by the database's owner or by the caller;
// a new one gets the database's mode and, for root, its owner, as SQLite's own
// layer does.
int OpenCompanion(sqlite3_vfs* vfs, std::string_view database, const char* name, JournalFile* file,
                  int flags, int* outFlags) {
    struct stat db {};
    if (::stat(std::string(database).c_str(), &db) != 0) return SQLITE_CANTOPEN;
    const bool writable = (flags & SQLITE_OPEN_READWRITE) != 0;
    int openFlags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    int fd = -1;
    if ((flags & SQLITE_OPEN_CREATE) != 0) {
        fd = ::open(name, openFlags | O_CREAT | O_EXCL, db.st_mode & 0777);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST) return SQLITE_CANTOPEN;
    }
    if (fd < 0) fd = ::open(name, openFlags);
    if (fd < 0) {
        const int e = errno;
        struct stat named {};
        const bool exists = ::lstat(name, &named) == 0;
        if (e == ELOOP || (exists && !S_ISREG(named.st_mode))) {
            const char* what = S_ISLNK(named.st_mode)   ? " is a symbolic link"
                               : S_ISDIR(named.st_mode) ? " is a folder"
                                                        : " is not a regular file";
            return Refuse(RC_CANNOT_OPEN, std::string(name) + what + ", not this " + One(vfs) +
                                              "'s journal; remove it if you trust the " +
                                              One(vfs) + " as it is");
        }
        return SQLITE_CANTOPEN;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return SQLITE_IOERR_FSTAT;
    }
    if (created) {
        ::fchmod(fd, db.st_mode & 0777);  // the umask may have taken bits away
        // As SQLite does for root: the journal keeps the database's owner, or nobody
        // else could roll it back.
        if (::geteuid() == 0 && ::fchown(fd, db.st_uid, db.st_gid) != 0) {
            ::close(fd);
            return SQLITE_CANTOPEN;
        }
    } else {
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return Refuse(RC_CANNOT_OPEN,
                          std::string(name) +
                              (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file") +
                              ", not this " + One(vfs) + "'s journal; remove it if you trust the " +
                              One(vfs) + " as it is");
        }
        std::string problem;
        if (st.st_nlink != 1) {
            problem = " has other names (hard links)";
        } else if (st.st_uid != db.st_uid && st.st_uid != ::geteuid()) {
            problem = " belongs to user " + UserName(st.st_uid);
        }
        if (!problem.empty()) {
            ::close(fd);
            return Refuse(RC_CANNOT_OPEN, std::string(name) + problem + ", not to the " + One(vfs) +
                                              "'s owner or to you, so it is not taken for the " +
                                              One(vfs) + "'s journal; remove it if you trust the " +
                                              One(vfs) + " as it is");
        }
    }
    file->fd = fd;
    file->base.pMethods = &kJournalMethods;
    t_lastJournal = name;
    if (outFlags != nullptr) *outFlags = flags;
    return SQLITE_OK;
}

int GuardedOpen(sqlite3_vfs* vfs, sqlite3_filename zName, sqlite3_file* file, int flags,
                int* outFlags) {
    file->pMethods = nullptr;
    const std::string_view name = zName != nullptr ? std::string_view(zName) : std::string_view();
    if (zName != nullptr && IsHeldOrCompanion(name)) {
        // A held file is read and written through its own descriptor; it never has
        // a journal or a log, so a name beside it is never looked up.
        const int held = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? HeldFd(name) : -1;
        if (held < 0) {
            return Refuse(RC_INTERNAL, std::string(name) + " was to be opened beside a work copy");
        }
        const int fd = ::fcntl(held, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return SQLITE_CANTOPEN;
        auto* own = reinterpret_cast<JournalFile*>(file);
        own->fd = fd;
        own->base.pMethods = &kJournalMethods;
        if (outFlags != nullptr) *outFlags = flags;
        return SQLITE_OK;
    }
    if ((flags & SQLITE_OPEN_SUPER_JOURNAL) != 0) {
        return Refuse(RC_CANNOT_OPEN, std::string(name) +
                                          " is named as a super-journal in a journal beside the " +
                                          One(vfs) + "; " + Many(vfs) + " never have one");
    }
    if ((flags & SQLITE_OPEN_WAL) != 0) {
        // The format has no write-ahead log. A log of the configuration's owner or
        // the caller, or none at all (the header asks for one), makes the file
        // damaged; anybody else's is foreign and says nothing about the file.
        struct stat st {};
        struct stat db {};
        const std::string database(name.substr(0, name.size() - std::min(name.size(), kWalSuffix.size())));
        const bool exists = ::lstat(zName, &st) == 0;
        if (!exists || (::stat(database.c_str(), &db) == 0 && S_ISREG(st.st_mode) &&
                        (st.st_uid == db.st_uid || st.st_uid == ::geteuid()))) {
            return Refuse(RC_DAMAGED_OR_OLD, "damaged: the file is in write-ahead-log mode");
        }
        return Refuse(RC_CANNOT_OPEN, std::string(name) + " belongs to user " +
                                          UserName(st.st_uid) + " and is not the " + One(vfs) +
                                          "'s; remove it if you trust the " + One(vfs) +
                                          " as it is");
    }
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && EndsWith(name, kJournalSuffix)) {
        return OpenCompanion(vfs, name.substr(0, name.size() - kJournalSuffix.size()), zName,
                             reinterpret_cast<JournalFile*>(file), flags, outFlags);
    }
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && zName != nullptr) {
        // Looked at by name only: opening the file here and closing it again would
        // drop the locks this process's connections hold on it.
        struct stat st {};
        if (::stat(zName, &st) == 0 && !S_ISREG(st.st_mode)) {
            return Refuse(RC_CANNOT_OPEN, "not a regular file");
        }
        std::lock_guard lock(g_namesMutex);
        g_databases.emplace(name);
    }
    return Real(vfs)->xOpen(Real(vfs), zName, file, flags, outFlags);
}

int GuardedDelete(sqlite3_vfs* vfs, const char* zName, int syncDir) {
    if (zName != nullptr && IsHeldOrCompanion(zName)) return SQLITE_OK;  // nothing there
    if (zName == nullptr || !IsCompanionOfKnownDatabase(zName)) {
        return Refuse(RC_CANNOT_OPEN,
                      std::string(zName != nullptr ? zName : "") +
                          " was to be deleted as a journal of the " + One(vfs) +
                          ", which it is not",
                      SQLITE_IOERR_DELETE);
    }
    return Real(vfs)->xDelete(Real(vfs), zName, syncDir);
}

int GuardedAccess(sqlite3_vfs* vfs, const char* zName, int flags, int* result) {
    if (zName != nullptr && IsHeldOrCompanion(zName)) {
        // A held file's companions never exist, whatever lies under their names.
        *result = 0;
        return SQLITE_OK;
    }
    if (zName != nullptr && !IsCompanionOfKnownDatabase(zName)) {
        std::lock_guard lock(g_namesMutex);
        if (g_databases.count(std::string_view(zName)) == 0) {
            *result = 0;
            t_refusal = Refusal{RC_CANNOT_OPEN,
                                (t_lastJournal.empty() ? std::string("a journal") : t_lastJournal) +
                                    " names " + zName + " as its super-journal; " + Many(vfs) +
                                    " never have one, so the journal is not used: remove it "
                                    "if you trust the " +
                                    One(vfs) + " as it is"};
            return SQLITE_IOERR_ACCESS;
        }
    }
    return Real(vfs)->xAccess(Real(vfs), zName, flags, result);
}

int GuardedFullPathname(sqlite3_vfs* vfs, const char* zName, int nOut, char* zOut) {
    // A held file's name is taken as it is: following links in it would look it up.
    // And SQLite's own layer would resolve a held folder's descriptor link to the
    // folder's present path, which another user may have renamed.
    const std::string_view name = zName != nullptr ? std::string_view(zName) : std::string_view();
    if ((zName != nullptr && HeldFd(name) >= 0) ||
        (name.substr(0, kHeldFolderPrefix.size()) == kHeldFolderPrefix &&
         name.find("/..") == std::string_view::npos)) {
        if (name.size() + 1 > static_cast<std::size_t>(nOut)) return SQLITE_CANTOPEN;
        std::memcpy(zOut, zName, name.size() + 1);
        return SQLITE_OK;
    }
    return Real(vfs)->xFullPathname(Real(vfs), zName, nOut, zOut);
}
void* GuardedDlOpen(sqlite3_vfs* vfs, const char* zFilename) {
    return Real(vfs)->xDlOpen(Real(vfs), zFilename);
}
void GuardedDlError(sqlite3_vfs* vfs, int nByte, char* zErrMsg) {
    Real(vfs)->xDlError(Real(vfs), nByte, zErrMsg);
}
void (*GuardedDlSym(sqlite3_vfs* vfs, void* handle, const char* zSymbol))(void) {
    return Real(vfs)->xDlSym(Real(vfs), handle, zSymbol);
}
void GuardedDlClose(sqlite3_vfs* vfs, void* handle) {
    Real(vfs)->xDlClose(Real(vfs), handle);
}
int GuardedRandomness(sqlite3_vfs* vfs, int nByte, char* zOut) {
    return Real(vfs)->xRandomness(Real(vfs), nByte, zOut);
}
int GuardedSleep(sqlite3_vfs* vfs, int microseconds) {
    return Real(vfs)->xSleep(Real(vfs), microseconds);
}
int GuardedCurrentTime(sqlite3_vfs* vfs, double* now) {
    return Real(vfs)->xCurrentTime(Real(vfs), now);
}
int GuardedGetLastError(sqlite3_vfs* vfs, int n, char* text) {
    return Real(vfs)->xGetLastError(Real(vfs), n, text);
}
int GuardedCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return Real(vfs)->xCurrentTimeInt64(Real(vfs), now);
}

constexpr int kSubjects = 2;
sqlite3_vfs g_vfs[kSubjects]{};
Layer g_layers[kSubjects]{};
char g_vfsName[kSubjects][48];

// Every copy of this code (the service library and a program that links the core
// as well share one SQLite) registers a layer of its own under a name of its own,
// and takes it away again when its code is unloaded.
struct Registration {
    bool registered = false;
    Registration() {
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        if (real == nullptr || real->iVersion < 2) return;
        g_real = real;
        g_layers[0] = Layer{real, "configuration", "configurations"};
        g_layers[1] = Layer{real, "settings store", "settings stores"};
        registered = true;
        for (int i = 0; i < kSubjects; ++i) {
            sqlite3_vfs& vfs = g_vfs[i];
            std::snprintf(g_vfsName[i], sizeof g_vfsName[i], "guarded-%d-%p", i,
                          static_cast<void*>(&vfs));
            vfs.iVersion = 2;
            vfs.szOsFile = std::max(real->szOsFile, static_cast<int>(sizeof(JournalFile)));
            vfs.mxPathname = real->mxPathname;
            vfs.zName = g_vfsName[i];
            vfs.pAppData = &g_layers[i];
            vfs.xOpen = GuardedOpen;
            vfs.xDelete = GuardedDelete;
            vfs.xAccess = GuardedAccess;
            vfs.xFullPathname = GuardedFullPathname;
            vfs.xDlOpen = GuardedDlOpen;
            vfs.xDlError = GuardedDlError;
            vfs.xDlSym = GuardedDlSym;
            vfs.xDlClose = GuardedDlClose;
            vfs.xRandomness = GuardedRandomness;
            vfs.xSleep = GuardedSleep;
            vfs.xCurrentTime = GuardedCurrentTime;
            vfs.xGetLastError = GuardedGetLastError;
            vfs.xCurrentTimeInt64 = GuardedCurrentTimeInt64;
            registered = registered && sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
        }
    }
    ~Registration() {
        for (sqlite3_vfs& vfs : g_vfs) {
            if (vfs.zName != nullptr) sqlite3_vfs_unregister(&vfs);
        }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

}  // namespace

const char* GuardedVfsName(Subject subject) {
    static Registration registration;
    // Without the layer no database is opened at all: SQLite's own would trust every
    // journal.
    return registration.registered ? g_vfsName[static_cast<int>(subject)] : "guarded-unavailable";
}

std::string UserName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "#" + std::to_string(uid);
}

void HoldForSqlite(const std::string& name, int fd) {
    std::lock_guard lock(g_namesMutex);
    g_held[name] = fd;
}

void ReleaseFromSqlite(const std::string& name) {
    std::lock_guard lock(g_namesMutex);
    g_held.erase(name);
}

std::optional<Refusal> TakeRefusal() {
    std::optional<Refusal> refusal = std::move(t_refusal);
    t_refusal.reset();
    return refusal;
}

}  // namespace sqlguard
