#include "winreg/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "sqlguard/guarded_vfs.h"

namespace winreg::store {

namespace {

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = EnvText("HOME");
    if (!home.empty()) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string ParentFolder(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

class RealFolderSync : public FolderSync {
public:
    int Sync(int folderFd) override { return fsync(folderFd) == 0 ? 0 : errno; }
};

std::atomic<FolderSync*>& InstalledFolderSync() {
    static RealFolderSync real;
    static std::atomic<FolderSync*> installed{&real};
    return installed;
}

// Makes a folder's entries durable: a name made or removed in it survives a power
// loss only after this.
bool SyncFolderAt(const std::string& folder, std::string* err) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int failure = fd < 0 ? errno : InstalledFolderSync().load()->Sync(fd);
    if (fd >= 0) close(fd);
    if (failure == 0) return true;
    if (err != nullptr)
        *err = "cannot sync the folder " + folder + " to disk (" + std::strerror(failure) +
               "); the change may not survive a power loss";
    return false;
}

// Makes a folder and its missing parents, as the XDG base directory rules ask, with
// mode 0700. Each folder made is synced into its parent before the store goes in.
LONG MakeFolders(const std::string& folder, std::string* err) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return ERROR_SUCCESS;
        if (err != nullptr) *err = folder + " is not a folder";
        return ERROR_ACCESS_DENIED;
    }
    const std::string parent = ParentFolder(folder);
    if (parent != folder) {
        const LONG result = MakeFolders(parent, err);
        if (result != ERROR_SUCCESS) return result;
    }
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST) return ERROR_SUCCESS;
        if (err != nullptr) *err = "cannot make folder " + folder + ": " + std::strerror(errno);
        return ERROR_ACCESS_DENIED;
    }
    return SyncFolderAt(parent, err) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

std::atomic<bool>& RootTrust() {
    static std::atomic<bool> trusted{false};
    return trusted;
}

std::string UserText(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return std::to_string(uid) + " (" + found->pw_name + ")";
    }
    return std::to_string(uid);
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether users other than root may make, rename or remove names in a folder: its
// other users' write bit, or its group's for a group other than root's.
bool OthersMayWrite(const struct stat& folder) {
    return (folder.st_mode & S_IWOTH) != 0 ||
           ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0);
}

std::vector<std::string> PathLevels(const std::string& path) {
    std::vector<std::string> levels;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t next = path.find('/', at);
        const std::string level =
            path.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (!level.empty() && level != ".") levels.push_back(level);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return levels;
}

// Root runs these tools on store paths from a user's environment (su without -
// keeps XDG_CONFIG_HOME), so anything another user could change on the way to the
// store would let that user choose which file root reads, makes or rolls back: a
// folder of theirs, a folder they may write (where they plant a journal or swap a
// name), a link of theirs, or the store file itself. Every folder from / down to the
// store's is root's; a folder others may write is passed through only when it is
// sticky and what root finds in it is root's own, and never as the store's own folder
// (nor as the nearest folder that exists, where the store's folders are to be made).
// Links that root owns in such folders are followed; nobody else could have made them.
bool RootMayUse(const std::string& path, std::string* err) {
    if (geteuid() != 0 || RootTrust().load()) return true;
    const std::string override = "; to use it anyway, run regtool with --trust-store";
    const auto refuse = [&](const std::string& why) {
        if (err != nullptr) *err = "the settings store " + path + " " + why + override;
        return false;
    };
    std::vector<std::string> levels;
    if (path.empty() || path.front() != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr)
            return refuse("cannot be checked: the working folder is unknown");
        levels = PathLevels(here);
    }
    for (std::string& level : PathLevels(path)) levels.push_back(std::move(level));
    if (levels.empty()) return refuse("names no file");
    const std::string name = levels.back();
    levels.pop_back();
    std::string folder = "/";
    struct stat info {};
    if (stat("/", &info) != 0)
        return refuse("cannot be checked: " + std::string(std::strerror(errno)));
    bool sticky = false;  // the folder above is one others may write, but sticky
    int linksFollowed = 0;
    std::size_t i = 0;
    for (; i < levels.size(); ++i) {
        const std::string& level = levels[i];
        if (level == "..") {
            folder = ParentFolder(folder);
            if (stat(folder.c_str(), &info) != 0) break;
            continue;
        }
        const std::string next = (folder == "/" ? "" : folder) + "/" + level;
        struct stat here {};
        if (lstat(next.c_str(), &here) != 0) break;  // made below by the write, mode 0700
        if (S_ISLNK(here.st_mode)) {
            if (here.st_uid != 0 || sticky || OthersMayWrite(info)) {
                return refuse("lies below " + next + ", a symbolic link of user " +
                              UserText(here.st_uid) +
                              ", which root does not follow (another user may have planted "
                              "it or may change it): name the real folder");
            }
            // Root's own link in root's own folder: its target is checked as if named.
            char target[PATH_MAX];
            const ssize_t length = readlink(next.c_str(), target, sizeof target - 1);
            if (length <= 0 || ++linksFollowed > 32)
                return refuse("lies below links that do not end");
            std::vector<std::string> rest(levels.begin() + static_cast<long>(i) + 1, levels.end());
            std::vector<std::string> resolved;
            const std::string text(target, static_cast<std::size_t>(length));
            if (text.front() != '/') resolved = PathLevels(folder);
            for (std::string& part : PathLevels(text)) resolved.push_back(std::move(part));
            for (std::string& part : rest) resolved.push_back(std::move(part));
            levels = std::move(resolved);
            folder = "/";
            stat("/", &info);
            sticky = false;
            i = static_cast<std::size_t>(-1);
            continue;
        }
        if (!S_ISDIR(here.st_mode)) break;  // the open says that a file lies in the path
        if (here.st_uid != 0) {
            return refuse("lies in the folder " + next + ", which belongs to user " +
                          UserText(here.st_uid) +
                          "; root does not use a store that another user can replace: run the "
                          "command as that user (or with su -, sudo -i)");
        }
        if (OthersMayWrite(here) && (here.st_mode & S_ISVTX) == 0) {
            return refuse("lies in the folder " + next + ", which other users may write (mode " +
                          ModeText(here.st_mode) +
                          "); root does not use a store whose folders another user can change");
        }
        sticky = OthersMayWrite(here);
        folder = next;
        info = here;
    }
    // The store's own folder, or the nearest that exists, where the rest is to be made.
    if (OthersMayWrite(info)) {
        return refuse("lies in the folder " + folder + ", which other users may write (mode " +
                      ModeText(info.st_mode) +
                      "); there they could plant a journal or swap the store: keep root's store "
                      "in a folder only root may write");
    }
    if (i < levels.size()) return true;  // the store does not exist yet
    const std::string store = (folder == "/" ? "" : folder) + "/" + name;
    if (lstat(store.c_str(), &info) != 0) return true;
    if (S_ISLNK(info.st_mode)) {
        return refuse(
            "is a symbolic link, which root does not follow (another user may have "
            "planted it): name the real file in a folder root owns");
    }
    if (info.st_uid != 0) {
        return refuse("belongs to user " + UserText(info.st_uid) +
                      ", not to root; root does not use another user's store: run the command "
                      "as that user (or with su -, sudo -i)");
    }
    return true;
}

// What a kept connection trusts: while the path names the same file, unchanged in
// size and times, nothing but SQLite can have changed it, and SQLite's data_version
// tells that. Rewriting the bytes in place changes the times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileIdentity&) const = default;
};

bool Identify(const std::string& path, FileIdentity* identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    identity->device = info.st_dev;
    identity->inode = info.st_ino;
    identity->size = info.st_size;
    identity->modified = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    identity->changed = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
    return true;
}

// The header's file change counter as it is on disk, which every SQLite write
// transaction advances. Read through the connection's own file: opening and closing the
// store file anew would drop every lock the process holds on it (POSIX locks belong to
// the process, not to the descriptor). With no connection, the caller must hold none.
bool ReadChangeCounter(sqlite3* db, const std::string& path, std::uint32_t* counter) {
    unsigned char bytes[4] = {};
    bool ok = false;
    sqlite3_file* file = nullptr;
    if (db != nullptr) {
        ok = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
             file != nullptr && file->pMethods != nullptr &&
             file->pMethods->xRead(file, bytes, sizeof bytes, 24) == SQLITE_OK;
    } else {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        ok = pread(fd, bytes, sizeof bytes, 24) == static_cast<ssize_t>(sizeof bytes);
        close(fd);
    }
    *counter = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return ok;
}

// A proof of the key tree outlives the process that made it in .NAME.proven beside the
// store: the store's identity and change counter when it was proven. The next process
// that finds the store so unchanged skips the walk over every key. Only a record of the
// store's owner counts, and only when the owner is the caller or root: a record gives
// no more than that owner could do to the store itself, and every walk is bounded
// anyway, so a false record can only hide damage from its own writer.
std::string ProofPath(const std::string& path) {
    const std::string folder = ParentFolder(path);
    const std::size_t cut = path.find_last_of('/');
    const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    return folder + "/." + base + ".proven";
}

// How much a record proves: the key tree, or also every page and index (SQLite's
// integrity_check, which a writer needs).
enum class Proof { kNone, kTree, kWhole };

std::string ProofText(const FileIdentity& identity, std::uint32_t counter, Proof proof) {
    return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
           std::to_string(identity.size) + " " + std::to_string(identity.modified) + " " +
           std::to_string(identity.changed) + " " + std::to_string(counter) +
           (proof == Proof::kWhole ? " whole\n" : " tree\n");
}

Proof ProofOnRecord(sqlite3* db, const std::string& path) {
    struct stat store {};
    if (stat(path.c_str(), &store) != 0) return Proof::kNone;
    if (store.st_uid != geteuid() && store.st_uid != 0) return Proof::kNone;
    const int fd = open(ProofPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Proof::kNone;
    struct stat record {};
    char text[256] = {};
    const bool trusted = fstat(fd, &record) == 0 && S_ISREG(record.st_mode) &&
                         record.st_uid == store.st_uid && (record.st_mode & 022) == 0;
    const ssize_t length = trusted ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    FileIdentity now;
    std::uint32_t counter = 0;
    if (length <= 0 || !Identify(path, &now) || !ReadChangeCounter(db, path, &counter)) {
        return Proof::kNone;
    }
    const std::string recorded(text, static_cast<std::size_t>(length));
    if (recorded == ProofText(now, counter, Proof::kWhole)) return Proof::kWhole;
    if (recorded == ProofText(now, counter, Proof::kTree)) return Proof::kTree;
    return Proof::kNone;
}

// Removes what writers killed before they could rename their record into place left:
// RECORD.PID of this user's, whose process is gone.
void RemoveStaleRecords(const std::string& record) {
    const std::string folder = ParentFolder(record);
    const std::string prefix = record.substr(record.find_last_of('/') + 1) + ".";
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    const int fd = dirfd(listing);
    for (const std::string& name : stale) {
        struct stat info {};
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == geteuid()) {
            unlinkat(fd, name.c_str(), 0);
        }
    }
    closedir(listing);
}

// Records the store as proven in its present state, when the caller owns it and its
// change counter is the one expected (0: any).
void RecordProof(sqlite3* db, const std::string& path, std::uint32_t expectedCounter,
                 Proof proof) {
    struct stat store {};
    FileIdentity now;
    std::uint32_t counter = 0;
    if (stat(path.c_str(), &store) != 0 || store.st_uid != geteuid() || !Identify(path, &now) ||
        !ReadChangeCounter(db, path, &counter) || (expectedCounter != 0 && counter != expectedCounter)) {
        return;
    }
    // Written beside and renamed into place, so that nothing planted at the record's name
    // is followed or half read.
    const std::string record = ProofPath(path);
    RemoveStaleRecords(record);
    const std::string fresh = record + "." + std::to_string(getpid());
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = ProofText(now, counter, proof);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fchmod(fd, 0644);
    close(fd);
    if (!written || rename(fresh.c_str(), record.c_str()) != 0) unlink(fresh.c_str());
}

constexpr char kSchema[] =
    "CREATE TABLE key("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE value("
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;";

// The schema as sqlite_master lists it, one text per object.
constexpr char kMasterQuery[] =
    "SELECT type || char(31) || name || char(31) || tbl_name || char(31) || ifnull(sql, '')"
    " FROM sqlite_master ORDER BY name";

// What sqlite_master of a sound store holds, in the query's order: SQLite records each
// CREATE statement's text as written, and the index that UNIQUE(parent, fold) needs.
// (Laying the schema out in a database in memory gives the same rows, at the cost of a
// second database in every short-lived process.)
const std::vector<std::string>& ExpectedMasterRows() {
    static const std::vector<std::string> rows = [] {
        const std::string schema = kSchema;
        const std::size_t end = schema.find(';');
        const std::string key = schema.substr(0, end);
        const std::string value = schema.substr(end + 1, schema.size() - end - 2);
        return std::vector<std::string>{"table\x1fkey\x1fkey\x1f" + key,
                                        "index\x1fsqlite_autoindex_key_1\x1fkey\x1f",
                                        "table\x1fvalue\x1fvalue\x1f" + value};
    }();
    return rows;
}

// The file layer every store is opened through (sqlguard/guarded_vfs.h).
const char* StoreVfs() {
    return sqlguard::GuardedVfsName(sqlguard::Subject::kSettingsStore);
}

std::string UnderAFile(const std::string& path) {
    return "the settings store " + path +
           " cannot exist: a part of its folder path is a file, not a folder";
}

const void* BlobOrEmpty(std::string_view bytes) {
    return bytes.data() != nullptr ? bytes.data() : "";
}

}  // namespace

namespace {

std::mutex& NoticeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& Notice() {
    static std::function<void(const std::string&)> notice;
    return notice;
}

}  // namespace

void SetLockWaitNotice(std::function<void(const std::string& path)> notice) {
    std::lock_guard<std::mutex> lock(NoticeMutex());
    Notice() = std::move(notice);
}


std::string DefaultPath() {
    std::string path = EnvText("MIRROWEN_REGISTRY");
    if (!path.empty()) return path;
    std::string config = EnvText("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        config = home + "/.config";
    }
    return config + "/mirrowen-for-tesk/registry.db";
}

bool IsWritable(const std::string& path, std::string* err) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        *err = errno == ENOTDIR ? UnderAFile(path)
                                : "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        *err = "the settings store " + path + " is read-only (no write permission bit)";
        return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
        *err = "the settings store " + path + " may not be written by this user";
        return false;
    }
    return true;
}

namespace {

std::uint64_t NextConnectionSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

}  // namespace

// One connection to a store file. The process keeps it between opens, with the
// statements prepared on it, so that a store is opened and proven once.
struct Store::Connection {
    sqlite3* db = nullptr;
    std::string path;
    bool readWrite = false;
    // The file layer it was opened with; one installed since (a test's) gets a new one.
    sqlite3_vfs* vfs = nullptr;
    FileIdentity identity;
    std::int64_t dataVersion = -1;
    // Which connection of the process this is, and how many write transactions it
    // committed itself, which its data_version does not count: a ChangeStamp holds both.
    std::uint64_t serial = NextConnectionSerial();
    std::uint64_t commits = 0;
    bool proven = false;
    // Also every page and index, as integrity_check proves them.
    bool wholeProven = false;
    bool hasSchema = false;
    // Holds the read transaction of the ReadSnapshot that is alive.
    bool inSnapshot = false;
    std::unordered_map<std::string, sqlite3_stmt*> statements;
    std::unordered_set<sqlite3_stmt*> inUse;
    // The wait for another program's lock that is going on (WaitForLock).
    std::chrono::steady_clock::time_point waitStart;
    bool waitTold = false;

    ~Connection() {
        for (auto& entry : statements) sqlite3_finalize(entry.second);
        sqlite3_close_v2(db);
    }
};

int Store::WaitForLock(void* self, int attempt) {
    using std::chrono::milliseconds;
    // The connection's own: a kept connection outlives the Store that opened it.
    Connection& store = *static_cast<Connection*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) {
        store.waitStart = now;
        store.waitTold = false;
    }
    const auto waited = std::chrono::duration_cast<milliseconds>(now - store.waitStart);
    if (waited >= milliseconds(kBusyTimeoutMs)) return 0;
    if (!store.waitTold && waited >= milliseconds(kNoticeableWaitMs)) {
        store.waitTold = true;
        std::lock_guard<std::mutex> lock(NoticeMutex());
        if (Notice()) Notice()(store.path);
    }
    // Short steps first, as SQLite's own timeout takes them: most locks are a single
    // write transaction of a few milliseconds.
    static constexpr int kStepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
    const int step = attempt < static_cast<int>(std::size(kStepsMs)) ? kStepsMs[attempt] : 100;
    const auto left = milliseconds(kBusyTimeoutMs) - waited;
    std::this_thread::sleep_for(std::min<milliseconds>(milliseconds(step), left));
    return 1;
}

namespace {

// The connections of the process that no Store uses at the moment. A Store takes one
// for itself while it lives, so a connection is never used by two at once.
struct KeptConnections {
    std::mutex mutex;
    std::vector<std::unique_ptr<Store::Connection>> idle;
    int snapshots = 0;
    // A child made by fork inherits the parent's connections, which SQLite does not
    // allow it to use (nor to close: that would drop locks the parent relies on).
    pid_t owner = getpid();
};

// Never destroyed: closing idle connections at exit only costs a short process time,
// and the files need nothing done (no transaction is open then).
KeptConnections& Kept() {
    static KeptConnections* kept = new KeptConnections;
    return *kept;
}

std::unique_ptr<Store::Connection> TakeKept(const std::string& path, bool readWrite) {
    KeptConnections& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.owner != getpid()) {
        for (auto& inherited : kept.idle) static_cast<void>(inherited.release());
        kept.idle.clear();
        kept.snapshots = 0;
        kept.owner = getpid();
    }
    for (auto it = kept.idle.begin(); it != kept.idle.end(); ++it) {
        if ((*it)->path == path && (*it)->readWrite == readWrite &&
            (*it)->vfs == sqlite3_vfs_find(nullptr)) {
            std::unique_ptr<Store::Connection> found = std::move(*it);
            kept.idle.erase(it);
            return found;
        }
    }
    return nullptr;
}

void EndSnapshotRead(Store::Connection* connection) {
    sqlite3_exec(connection->db, "COMMIT", nullptr, nullptr, nullptr);
    connection->inSnapshot = false;
}

void ReturnKept(std::unique_ptr<Store::Connection> connection) {
    // What a kept connection keeps is the file and the proof, not the settings: its
    // cached pages go, and the next call reads the values from the file again.
    sqlite3_db_release_memory(connection->db);
    KeptConnections& kept = Kept();
    std::unique_ptr<Store::Connection> replaced;
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (connection->inSnapshot && kept.snapshots == 0) EndSnapshotRead(connection.get());
    for (auto& other : kept.idle) {
        if (other->path == connection->path && other->readWrite == connection->readWrite &&
            !other->inSnapshot) {
            replaced = std::move(other);
            other = std::move(connection);
            return;
        }
    }
    kept.idle.push_back(std::move(connection));
}

}  // namespace

bool SyncFolder(const std::string& folder, std::string* err) {
    return SyncFolderAt(folder, err);
}

void SetRootTrustsStore(bool trusted) {
    RootTrust().store(trusted);
}

bool RootMayUsePath(const std::string& path, std::string* err) {
    return RootMayUse(path, err);
}

void RecordProven(const std::string& path) {
    RecordProof(nullptr, path, 0, Proof::kWhole);
}

std::string ProofRecordPath(const std::string& path) {
    return ProofPath(path);
}

void SetFolderSync(FolderSync* sync) {
    static RealFolderSync real;
    InstalledFolderSync().store(sync != nullptr ? sync : &real);
}

ReadSnapshot::ReadSnapshot() {
    KeptConnections& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    ++kept.snapshots;
}

ReadSnapshot::~ReadSnapshot() {
    KeptConnections& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (--kept.snapshots > 0) return;
    for (auto& connection : kept.idle) {
        if (connection->inSnapshot) EndSnapshotRead(connection.get());
    }
}

bool WithinLimits(const KeyPath& path, const std::string* valueName, std::string* err) {
    if (path.size() > kMaxKeyDepth + 1) {
        *err = "the key " + KeyText(KeyPath(path.begin(), path.begin() + 3)) + "\\... is " +
               std::to_string(path.size() - 1) + " levels deep; a registry key may be at most " +
               std::to_string(kMaxKeyDepth) + " levels below its root";
        return false;
    }
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i].size() > kMaxKeyNameLength) {
            *err = "a key name of " + std::to_string(path[i].size()) + " characters (level " +
                   std::to_string(i) + "); a registry key name may have at most " +
                   std::to_string(kMaxKeyNameLength);
            return false;
        }
    }
    if (valueName != nullptr && valueName->size() > kMaxValueNameLength) {
        *err = "a value name of " + std::to_string(valueName->size()) +
               " characters; a registry value name may have at most " +
               std::to_string(kMaxValueNameLength);
        return false;
    }
    return true;
}

// A prepared statement that is given back when done with: reset for the next use when
// it came from the connection's kept statements, finalized otherwise.
class Store::Statement {
public:
    Statement() = default;
    ~Statement() {
        if (owner_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            owner_->inUse.erase(stmt_);
        } else {
            sqlite3_finalize(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    sqlite3_stmt** out() { return &stmt_; }
    void Borrow(Store::Connection* owner, sqlite3_stmt* stmt) {
        owner_ = owner;
        stmt_ = stmt;
        owner->inUse.insert(stmt);
    }

    void Bind(int index, std::int64_t number) { sqlite3_bind_int64(stmt_, index, number); }
    // Names and data are bytes in the system's code page, not necessarily UTF-8, so
    // they are kept as blobs. An empty blob needs a non-null pointer, or it is NULL.
    void Bind(int index, std::string_view bytes) {
        sqlite3_bind_blob(stmt_, index, BlobOrEmpty(bytes), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    std::string Bytes(int column) const {
        const void* data = sqlite3_column_blob(stmt_, column);
        const int size = sqlite3_column_bytes(stmt_, column);
        if (data == nullptr || size <= 0) return {};
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    std::int64_t Number(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    Store::Connection* owner_ = nullptr;
};

Store::~Store() {
    if (connection_ == nullptr) return;
    if (inTransaction_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        connection_->proven = false;
    }
    if (inRead_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    std::unique_ptr<Connection> connection(connection_);
    // Only a proven store outside any transaction but a snapshot's is worth keeping.
    if (connection->proven && connection->inUse.empty() &&
        (connection->inSnapshot || sqlite3_get_autocommit(db_) != 0)) {
        ReturnKept(std::move(connection));
    }
}

LONG Store::Fail(int rc, const std::string& what, std::string* err) const {
    // The guarded layer's own reason comes first: SQLite only knows that it could not
    // open a file.
    if (std::optional<sqlguard::Refusal> refusal = sqlguard::TakeRefusal()) {
        const bool damaged = refusal->kind == sqlguard::RefusalKind::kDamaged;
        if (err != nullptr)
            *err = "the settings store " + path_ + (damaged ? " is " : " was left as it is: ") +
                   refusal->text;
        return damaged ? ERROR_BADDB : ERROR_ACCESS_DENIED;
    }
    const int primary = rc & 0xff;
    const char* detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    switch (primary) {
        case SQLITE_NOTADB:
            if (err != nullptr) *err = "the settings store " + path_ + " is not a database file";
            return ERROR_BADDB;
        case SQLITE_CORRUPT:
            if (err != nullptr)
                *err = "the settings store " + path_ + " is damaged (" + detail + ")";
            return ERROR_BADDB;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            if (err != nullptr)
                *err = "cannot write the settings store " + path_ + " (" + detail + ")";
            return ERROR_ACCESS_DENIED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            if (err != nullptr)
                *err = "the settings store " + path_ + " stayed locked by another program";
            return ERROR_BUSY;
        case SQLITE_NOMEM:
            if (err != nullptr) *err = "out of memory";
            return ERROR_OUTOFMEMORY;
        case SQLITE_FULL:
            if (err != nullptr)
                *err = "the disk is full: " + what + " in the settings store " + path_ +
                       " failed and nothing was changed; free some space and try again";
            return ERROR_REGISTRY_IO_FAILED;
        case SQLITE_IOERR: {
            const int system = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
            if (err != nullptr)
                *err = what + " failed in the settings store " + path_ + " (" +
                       (system != 0 ? std::strerror(system) : detail) + "); nothing was changed";
            return ERROR_REGISTRY_IO_FAILED;
        }
        default:
            if (err != nullptr)
                *err = what + " failed in the settings store " + path_ + " (" + detail + ")";
            return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG Store::Open(const std::string& path, Mode mode, std::string* err) {
    path_ = path;
    sqlguard::TakeRefusal();  // an earlier one, told or not, is not this open's
    if (path.empty()) {
        if (err != nullptr) *err = "no place for the settings store: set MIRROWEN_REGISTRY or HOME";
        return ERROR_FILE_NOT_FOUND;
    }
    if (!RootMayUse(path, err)) return ERROR_ACCESS_DENIED;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (err != nullptr)
            *err = "the settings store " + path +
                   " is a folder; it must be a file (set MIRROWEN_REGISTRY to a file name)";
        return ERROR_ACCESS_DENIED;
    }
    std::string why;
    const bool writable = IsWritable(path, &why);
    int flags = SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::Write) {
        if (!writable) {
            if (err != nullptr) *err = why;
            return ERROR_ACCESS_DENIED;
        }
        const LONG made = MakeFolders(ParentFolder(path), err);
        if (made != ERROR_SUCCESS) return made;
        // A folder another made first, in the moment before root's mkdir, is not root's.
        if (!RootMayUse(path, err)) return ERROR_ACCESS_DENIED;
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        if (stat(path.c_str(), &info) != 0) {
            // No store yet; a path through a file holds none either, and readers find
            // no keys there (regtool says why).
            if (errno == ENOENT || errno == ENOTDIR) return ERROR_SUCCESS;
            if (err != nullptr)
                *err = "cannot open the settings store " + path + ": " + std::strerror(errno);
            return ERROR_ACCESS_DENIED;
        }
        // A writable file is opened for writing even to read it, so that a journal
        // left behind by a crashed writer can be rolled back.
        flags |= writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    }
    // Links on the path are followed: for root, RootMayUse let through only links that
    // nobody but root could have made or could change (or root's command line trusts
    // the path).
    return Attach(flags, (flags & SQLITE_OPEN_READWRITE) != 0, mode, err);
}

LONG Store::Attach(int flags, bool readWrite, Mode mode, std::string* err) {
    bool snapshot = false;
    {
        KeptConnections& kept = Kept();
        std::lock_guard<std::mutex> lock(kept.mutex);
        snapshot = kept.snapshots > 0 && mode == Mode::Read;
    }
    std::unique_ptr<Connection> connection = TakeKept(path_, readWrite);
    if (connection != nullptr && !connection->inSnapshot) {
        FileIdentity now;
        if (!Identify(path_, &now) || !(now == connection->identity)) connection.reset();
    }
    // A writer must not share the connection that holds the snapshot's read transaction.
    if (connection != nullptr && connection->inSnapshot && mode == Mode::Write) {
        ReturnKept(std::move(connection));
    }
    if (connection == nullptr) {
        connection = std::make_unique<Connection>();
        connection->path = path_;
        connection->readWrite = readWrite;
        connection->vfs = sqlite3_vfs_find(nullptr);
        // Through the guarded layer: a journal beside the store that is not its owner's
        // or the caller's is refused, not rolled back with the caller's rights.
        const int rc = sqlite3_open_v2(path_.c_str(), &connection->db, flags, StoreVfs());
        db_ = connection->db;
        if (rc != SQLITE_OK) {
            const LONG result = Fail(rc, "opening", err);
            db_ = nullptr;
            return result;
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_handler(db_, &Store::WaitForLock, connection.get());
        // A commit waits for the file and the journal to reach the disk; the folder
        // that loses the journal is synced after it (SyncFolder).
        sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        Identify(path_, &connection->identity);
    }
    db_ = connection->db;
    connection_ = connection.release();
    hasSchema_ = connection_->hasSchema;
    if (connection_->inSnapshot) return ERROR_SUCCESS;
    if (snapshot || mode == Mode::Read) {
        LONG result = Exec("BEGIN", err);
        if (result != ERROR_SUCCESS) return result;
        if (snapshot) {
            connection_->inSnapshot = true;
        } else {
            inRead_ = true;
        }
    }
    return ProveIfChanged(err);
}

// The proof of the structure holds until another program changes the file.
LONG Store::ProveIfChanged(std::string* err) {
    Statement query;
    LONG result = Prepare("PRAGMA data_version", &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "reading the store header", err);
    const std::int64_t version = query.Number(0);
    if (connection_->proven && version == connection_->dataVersion) return ERROR_SUCCESS;
    connection_->proven = false;
    connection_->wholeProven = false;
    result = CheckSchema(err);
    if (result != ERROR_SUCCESS) return result;
    connection_->proven = true;
    connection_->dataVersion = version;
    connection_->hasSchema = hasSchema_;
    return ERROR_SUCCESS;
}

LONG Store::Exec(const char* sql, std::string* err) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, sql, err);
}

LONG Store::Prepare(const char* sql, Statement* statement, std::string* err) {
    if (connection_ != nullptr) {
        sqlite3_stmt*& kept = connection_->statements[sql];
        if (kept == nullptr) {
            const int rc =
                sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr);
            if (rc != SQLITE_OK) {
                connection_->statements.erase(sql);
                return Fail(rc, "preparing a query", err);
            }
        }
        if (connection_->inUse.count(kept) == 0) {
            statement->Borrow(connection_, kept);
            return ERROR_SUCCESS;
        }
    }
    const int rc = sqlite3_prepare_v2(db_, sql, -1, statement->out(), nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "preparing a query", err);
}

LONG Store::CheckSchema(std::string* err) {
    Statement query;
    LONG result = Prepare(
        "SELECT (SELECT application_id FROM pragma_application_id),"
        " (SELECT user_version FROM pragma_user_version),"
        " (SELECT count(*) FROM sqlite_master)",
        &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "reading the store header", err);
    const std::int64_t applicationId = query.Number(0);
    const std::int64_t version = query.Number(1);
    const std::int64_t objects = query.Number(2);
    if (applicationId == 0 && objects == 0) {
        hasSchema_ = false;  // A new, empty database; the first write lays out the schema.
        return ERROR_SUCCESS;
    }
    if (applicationId != kApplicationId) {
        if (err != nullptr)
            *err = "the file " + path_ + " is a database of another program, not a settings store";
        return ERROR_BADDB;
    }
    if (version != kSchemaVersion) {
        if (err != nullptr)
            *err = "the settings store " + path_ + " has layout version " +
                   std::to_string(version) + ", this program knows version " +
                   std::to_string(kSchemaVersion);
        return ERROR_BADDB;
    }
    result = CheckStructure(err);
    if (result != ERROR_SUCCESS) return result;
    hasSchema_ = true;
    return ERROR_SUCCESS;
}

LONG Store::CheckStructure(std::string* err) {
    const auto damaged = [&](const std::string& why) {
        if (err != nullptr)
            *err = "the settings store " + path_ + " is damaged (" + why +
                   "); it was left as it is: restore it from a backup or move it away";
        return ERROR_BADDB;
    };
    // Every query below reads these tables and columns as laid out here; a store with
    // anything else (one changed byte is enough) would be read, and written, wrongly.
    std::vector<std::string> rows;
    {
        Statement query;
        LONG result = Prepare(kMasterQuery, &query, err);
        if (result != ERROR_SUCCESS) return result;
        int rc;
        while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
            rows.emplace_back(text != nullptr ? text : "");
        }
        if (rc != SQLITE_DONE) return Fail(rc, "reading the store layout", err);
    }
    if (rows != ExpectedMasterRows()) return damaged("its tables are not the ones expected");
    const Proof recorded = ProofOnRecord(db_, path_);
    connection_->wholeProven = recorded == Proof::kWhole;
    if (recorded != Proof::kNone) return ERROR_SUCCESS;

    // Every walk of the tree, from a lookup to a recursive delete or an export, relies
    // on this: ids are positive (and unique, being the rowid), and every key's parent is
    // 0 or an existing key with a smaller id. Keys are only ever made below an existing
    // key with the next free rowid, so every store written through SQLite by these
    // tools holds it, and it leaves no room for a cycle: a walk up ends at a root, a walk
    // down only meets larger ids. One pass over the table proves it, with no walk.
    Statement query;
    LONG result = Prepare(
        "SELECT (SELECT ifnull(min(id), 1) FROM key),"
        " (SELECT count(*) FROM key AS k WHERE k.parent <> 0 AND (k.parent >= k.id"
        "  OR NOT EXISTS (SELECT 1 FROM key AS up WHERE up.id = k.parent)))",
        &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "checking the key tree", err);
    if (query.Number(0) <= 0) return damaged("key ids are repeated or not positive");
    if (query.Number(1) != 0) return damaged("keys form a cycle or lie outside every root");
    // Recorded only inside a transaction, where no other writer can have changed the
    // store between the proof and the record.
    if (sqlite3_get_autocommit(db_) == 0) RecordProof(db_, path_, 0, Proof::kTree);
    return ERROR_SUCCESS;
}

LONG Store::CheckIntegrity(std::string* err) {
    Statement query;
    LONG result = Prepare("PRAGMA integrity_check(1)", &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "checking the store", err);
    std::string verdict = query.Bytes(0);
    if (verdict == "ok") return ERROR_SUCCESS;
    verdict = verdict.substr(0, verdict.find('\n'));
    if (err != nullptr)
        *err = "the settings store " + path_ + " is damaged (" + verdict +
               "); it was left as it is: restore it from a backup or move it away";
    return ERROR_BADDB;
}

LONG Store::CreateSchema(std::string* err) {
    LONG result = Exec(kSchema, err);
    if (result != ERROR_SUCCESS) return result;
    const std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    result = Exec(pragmas.c_str(), err);
    if (result == ERROR_SUCCESS) hasSchema_ = true;
    return result;
}

LONG Store::Begin(std::string* err) {
    if (db_ == nullptr) {
        if (err != nullptr) *err = "the settings store is not open for writing";
        return ERROR_ACCESS_DENIED;
    }
    LONG result = Exec("BEGIN IMMEDIATE", err);
    if (result != ERROR_SUCCESS) return result;
    inTransaction_ = true;
    // Another process may have changed the store, or laid out the schema, since this
    // one looked.
    result = ProveIfChanged(err);
    if (result == ERROR_SUCCESS && !hasSchema_) return CreateSchema(err);
    // Before anything is written, the whole file is checked once: a damaged page or
    // index can hide a key from a lookup, and a write would then add a second one. The
    // check holds, in this process and in the record beside the store, until another
    // program changes the file; this one's own changes keep it.
    if (result == ERROR_SUCCESS && !connection_->wholeProven) {
        result = CheckIntegrity(err);
        if (result == ERROR_SUCCESS) {
            connection_->wholeProven = true;
            RecordProof(db_, path_, 0, Proof::kWhole);
        }
    }
    if (result != ERROR_SUCCESS) {
        connection_->proven = false;
        connection_->wholeProven = false;
    }
    return result;
}

LONG Store::Commit(std::string* err) {
    // The change keeps what the proof holds (keys are only made below existing ones,
    // with the next free id), so the store stays proven: the record follows it when no
    // other writer came in between, which the change counter tells.
    std::uint32_t before = 0;
    const bool counted = connection_->proven && hasSchema_ && ReadChangeCounter(db_, path_, &before);
    const LONG result = Exec("COMMIT", err);
    if (result != ERROR_SUCCESS) {
        connection_->proven = false;
        return result;
    }
    inTransaction_ = false;
    ++connection_->commits;
    connection_->hasSchema = hasSchema_;
    Identify(path_, &connection_->identity);
    if (counted && before + 1 != 0) {
        RecordProof(db_, path_, before + 1,
                    connection_->wholeProven ? Proof::kWhole : Proof::kTree);
    }
    return SyncFolder(err);
}

// SQLite has synced the file and the journal and then deleted the journal; until the
// folder is synced too, a power loss can bring the journal back and roll the
// committed change back with it.
LONG Store::SyncFolder(std::string* err) {
    if (SyncFolderAt(ParentFolder(path_), err)) return ERROR_SUCCESS;
    if (err != nullptr) *err = "the settings store " + path_ + " was changed, but " + *err;
    return ERROR_REGISTRY_IO_FAILED;
}

LONG Store::FindKey(const KeyPath& path, std::int64_t* id, KeyPath* spelled, std::string* err) {
    if (db_ == nullptr || !hasSchema_) return ERROR_FILE_NOT_FOUND;
    Statement query;
    LONG result = Prepare("SELECT id, name FROM key WHERE parent=?1 AND fold=?2", &query, err);
    if (result != ERROR_SUCCESS) return result;
    std::int64_t current = 0;
    KeyPath names;
    for (const std::string& level : path) {
        sqlite3_reset(query.get());
        query.Bind(1, current);
        query.Bind(2, FoldName(level));
        const int rc = sqlite3_step(query.get());
        if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW) return Fail(rc, "looking up a key", err);
        current = query.Number(0);
        names.push_back(query.Bytes(1));
    }
    *id = current;
    if (spelled != nullptr) *spelled = std::move(names);
    return ERROR_SUCCESS;
}

LONG Store::GetValue(std::int64_t key, std::string_view name, Value* value, std::string* err) {
    if (db_ == nullptr || !hasSchema_) return ERROR_FILE_NOT_FOUND;
    Statement query;
    LONG result =
        Prepare("SELECT name, type, data FROM value WHERE key=?1 AND fold=?2", &query, err);
    if (result != ERROR_SUCCESS) return result;
    query.Bind(1, key);
    query.Bind(2, FoldName(name));
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return Fail(rc, "reading a value", err);
    value->name = query.Bytes(0);
    value->type = static_cast<DWORD>(query.Number(1));
    value->data = query.Bytes(2);
    return ERROR_SUCCESS;
}

LONG Store::ListValues(std::int64_t key, std::vector<Value>* values, std::string* err) {
    values->clear();
    ValueReader reader;
    LONG result = ReadValues(key, &reader, err);
    Value value;
    while (result == ERROR_SUCCESS && (result = reader.Next(&value, err)) == ERROR_SUCCESS) {
        values->push_back(std::move(value));
    }
    return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
}

Store::ValueReader::ValueReader() = default;
Store::ValueReader::~ValueReader() = default;

LONG Store::ReadValues(std::int64_t key, ValueReader* reader, std::string* err) {
    reader->store_ = this;
    reader->query_.reset();
    // A store without the schema holds no values: the reader has nothing to give.
    if (db_ == nullptr || !hasSchema_) return ERROR_SUCCESS;
    auto query = std::make_unique<Statement>();
    const LONG result =
        Prepare("SELECT name, type, data FROM value WHERE key=?1 ORDER BY fold", query.get(), err);
    if (result != ERROR_SUCCESS) return result;
    query->Bind(1, key);
    reader->query_ = std::move(query);
    return ERROR_SUCCESS;
}

LONG Store::ValueReader::Next(Value* value, std::string* err) {
    if (query_ == nullptr) return ERROR_NO_MORE_ITEMS;
    const int rc = sqlite3_step(query_->get());
    if (rc == SQLITE_ROW) {
        value->name = query_->Bytes(0);
        value->type = static_cast<DWORD>(query_->Number(1));
        value->data = query_->Bytes(2);
        return ERROR_SUCCESS;
    }
    const LONG result =
        rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : store_->Fail(rc, "listing values", err);
    query_.reset();
    return result;
}

LONG Store::ListSubkeys(std::int64_t key, std::vector<Subkey>* subkeys, std::string* err) {
    subkeys->clear();
    if (db_ == nullptr || !hasSchema_) return ERROR_SUCCESS;
    Statement query;
    LONG result = Prepare("SELECT id, name FROM key WHERE parent=?1 ORDER BY fold", &query, err);
    if (result != ERROR_SUCCESS) return result;
    query.Bind(1, key);
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        subkeys->push_back({query.Number(0), query.Bytes(1)});
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, "listing subkeys", err);
}

namespace {

// Whether the store keeps a rollback journal, and its header's change counter, as they
// are on disk, read through the connection's own file (see ReadChangeCounter) without a
// lock. With a rollback journal every commit, by any connection, advances the counter;
// in WAL mode (which a foreign writer may have set) it does not, and data_version tells.
bool ReadCommitCount(sqlite3* db, bool* rollback, std::uint32_t* counter) {
    unsigned char bytes[28] = {};
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr ||
        file->pMethods->xRead(file, bytes, sizeof bytes, 0) != SQLITE_OK) {
        return false;
    }
    *rollback = bytes[18] == 1 && bytes[19] == 1;
    *counter = (std::uint32_t{bytes[24]} << 24) | (std::uint32_t{bytes[25]} << 16) |
               (std::uint32_t{bytes[26]} << 8) | std::uint32_t{bytes[27]};
    return true;
}

}  // namespace

LONG Store::Stamp(ChangeStamp* stamp, std::string* err) {
    *stamp = ChangeStamp();
    FileIdentity now;
    if (connection_ == nullptr || !Identify(path_, &now)) return ERROR_SUCCESS;
    if (!ReadCommitCount(db_, &stamp->rollbackJournal, &stamp->changeCounter))
        stamp->rollbackJournal = false;
    Statement query;
    const LONG result = Prepare("PRAGMA data_version", &query, err);
    if (result != ERROR_SUCCESS) return result;
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW) return Fail(rc, "reading the store header", err);
    stamp->exists = true;
    stamp->device = static_cast<std::uint64_t>(now.device);
    stamp->inode = static_cast<std::uint64_t>(now.inode);
    stamp->size = static_cast<std::int64_t>(now.size);
    stamp->modified = now.modified;
    stamp->changed = now.changed;
    stamp->connection = connection_->serial;
    stamp->dataVersion = query.Number(0);
    stamp->commits = connection_->commits;
    return ERROR_SUCCESS;
}

bool Unchanged(const std::string& path, const ChangeStamp& stamp) {
    FileIdentity now;
    const bool exists = Identify(path, &now);
    if (!exists || !stamp.exists) return !exists && !stamp.exists;
    if (static_cast<std::uint64_t>(now.device) != stamp.device ||
        static_cast<std::uint64_t>(now.inode) != stamp.inode ||
        static_cast<std::int64_t>(now.size) != stamp.size || now.modified != stamp.modified ||
        now.changed != stamp.changed) {
        return false;
    }
    // Only the connection the stamp was taken on can say what changed since: another
    // connection's data_version counts from elsewhere.
    std::unique_ptr<Store::Connection> connection;
    {
        KeptConnections& kept = Kept();
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.owner != getpid()) return false;
        for (auto it = kept.idle.begin(); it != kept.idle.end(); ++it) {
            if ((*it)->serial == stamp.connection) {
                connection = std::move(*it);
                kept.idle.erase(it);
                break;
            }
        }
    }
    if (connection == nullptr) return false;
    bool same = connection->commits == stamp.commits;
    bool rollback = false;
    std::uint32_t counter = 0;
    if (same && stamp.rollbackJournal) {
        // One read of the header, no lock: the cheap answer for a store as SQLite keeps it
        // by default, and as these tools always write it.
        same = ReadCommitCount(connection->db, &rollback, &counter) && rollback &&
               counter == stamp.changeCounter;
    } else if (same) {
        // The statement the opens prepared on the connection, else one made for it.
        constexpr char kSql[] = "PRAGMA data_version";
        sqlite3_stmt* query = connection->statements[kSql];
        if (query == nullptr) {
            if (sqlite3_prepare_v3(connection->db, kSql, -1, SQLITE_PREPARE_PERSISTENT, &query,
                                   nullptr) == SQLITE_OK) {
                connection->statements[kSql] = query;
            } else {
                connection->statements.erase(kSql);
                query = nullptr;
            }
        }
        same = query != nullptr && sqlite3_step(query) == SQLITE_ROW &&
               sqlite3_column_int64(query, 0) == stamp.dataVersion;
        if (query != nullptr) sqlite3_reset(query);
    }
    ReturnKept(std::move(connection));
    return same;
}

LONG Store::LoadTree(std::int64_t key, std::size_t depth, std::vector<TreeKey>* keys,
                     std::string* err) {
    keys->clear();
    if (db_ == nullptr || !hasSchema_) return ERROR_SUCCESS;
    // Parents are listed before their children and children in enumeration order, so
    // the caller can hang each key below its parent as it comes. The walk goes one
    // level past the limit, to see whether anything lies there.
    Statement walk;
    LONG result = Prepare(
        "WITH RECURSIVE tree(id, depth) AS (SELECT ?1, 0 UNION ALL"
        " SELECT key.id, tree.depth + 1 FROM key JOIN tree ON key.parent = tree.id"
        " WHERE tree.depth <= ?2)"
        " SELECT key.id, key.parent, key.name, tree.depth FROM tree JOIN key ON key.id = tree.id"
        " WHERE tree.depth > 0 ORDER BY tree.depth, key.parent, key.fold",
        &walk, err);
    if (result != ERROR_SUCCESS) return result;
    walk.Bind(1, key);
    walk.Bind(2, static_cast<std::int64_t>(depth));
    int rc;
    while ((rc = sqlite3_step(walk.get())) == SQLITE_ROW) {
        if (static_cast<std::size_t>(walk.Number(3)) > depth) {
            if (err != nullptr)
                *err = "the settings store " + path_ +
                       " is damaged (keys nested too deep); it was left as it is";
            return ERROR_BADDB;
        }
        keys->push_back({walk.Number(0), walk.Number(1), walk.Bytes(2), {}});
    }
    if (rc != SQLITE_DONE) return Fail(rc, "walking the key tree", err);
    for (TreeKey& below : *keys) {
        result = ListValues(below.id, &below.values, err);
        if (result != ERROR_SUCCESS) return result;
    }
    return ERROR_SUCCESS;
}

LONG Store::CopyTo(const std::string& target, std::string* err) {
    if (db_ == nullptr) return ERROR_SUCCESS;
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &copy,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             StoreVfs());
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
        if (backup == nullptr) {
            rc = sqlite3_errcode(copy);
        } else {
            rc = sqlite3_backup_step(backup, -1);
            const int finished = sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? finished : rc;
        }
    }
    const std::string detail = copy != nullptr ? sqlite3_errmsg(copy) : sqlite3_errstr(rc);
    sqlite3_close_v2(copy);
    if (rc == SQLITE_OK) return ERROR_SUCCESS;
    if (err != nullptr) *err = "cannot copy the settings store " + path_ + " to " + target + " (" + detail + ")";
    return ERROR_REGISTRY_IO_FAILED;
}

LONG Store::CreateKey(const KeyPath& path, std::int64_t* id, bool* created, std::string* err) {
    Statement find;
    Statement insert;
    LONG result = Prepare("SELECT id FROM key WHERE parent=?1 AND fold=?2", &find, err);
    if (result == ERROR_SUCCESS) {
        result = Prepare("INSERT INTO key(parent, name, fold) VALUES(?1, ?2, ?3)", &insert, err);
    }
    if (result != ERROR_SUCCESS) return result;
    std::int64_t current = 0;
    bool made = false;
    for (const std::string& level : path) {
        sqlite3_reset(find.get());
        find.Bind(1, current);
        find.Bind(2, FoldName(level));
        int rc = sqlite3_step(find.get());
        if (rc == SQLITE_ROW) {
            current = find.Number(0);
            made = false;
            continue;
        }
        if (rc != SQLITE_DONE) return Fail(rc, "looking up a key", err);
        sqlite3_reset(insert.get());
        insert.Bind(1, current);
        insert.Bind(2, level);
        insert.Bind(3, FoldName(level));
        rc = sqlite3_step(insert.get());
        if (rc != SQLITE_DONE) return Fail(rc, "making a key", err);
        current = sqlite3_last_insert_rowid(db_);
        made = true;
    }
    *id = current;
    *created = made;
    return ERROR_SUCCESS;
}

LONG Store::SetValue(std::int64_t key, std::string_view name, DWORD type, std::string_view data,
                     std::string* err) {
    // An existing value keeps the spelling of its name; only type and data change.
    Statement upsert;
    LONG result = Prepare(
        "INSERT INTO value(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data",
        &upsert, err);
    if (result != ERROR_SUCCESS) return result;
    upsert.Bind(1, key);
    upsert.Bind(2, name);
    upsert.Bind(3, FoldName(name));
    upsert.Bind(4, static_cast<std::int64_t>(type));
    upsert.Bind(5, data);
    const int rc = sqlite3_step(upsert.get());
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, "storing a value", err);
}

LONG Store::DeleteValue(std::int64_t key, std::string_view name, std::string* err) {
    Statement remove;
    LONG result = Prepare("DELETE FROM value WHERE key=?1 AND fold=?2", &remove, err);
    if (result != ERROR_SUCCESS) return result;
    remove.Bind(1, key);
    remove.Bind(2, FoldName(name));
    const int rc = sqlite3_step(remove.get());
    if (rc != SQLITE_DONE) return Fail(rc, "deleting a value", err);
    return sqlite3_changes(db_) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG Store::DeleteKey(std::int64_t key, std::string* err) {
    static const char* const kSteps[] = {
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION"
        " SELECT key.id FROM key JOIN tree ON key.parent = tree.id)"
        " DELETE FROM value WHERE key IN tree",
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION"
        " SELECT key.id FROM key JOIN tree ON key.parent = tree.id)"
        " DELETE FROM key WHERE id IN tree",
    };
    // UNION, not UNION ALL: a key met twice is not walked again, so the walk ends even
    // on a cycle that appeared after the open proved the tree.
    for (const char* sql : kSteps) {
        Statement remove;
        LONG result = Prepare(sql, &remove, err);
        if (result != ERROR_SUCCESS) return result;
        remove.Bind(1, key);
        const int rc = sqlite3_step(remove.get());
        if (rc != SQLITE_DONE) return Fail(rc, "deleting a key", err);
    }
    return ERROR_SUCCESS;
}

}  // namespace winreg::store
