#include "winreg/layered_store.h"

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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace winreg::layered {

namespace {

bool FoldedLess(const std::string& a, const std::string& b) {
    return FoldName(a) < FoldName(b);
}

// Merges two lists that are each in enumeration order; where both hold a name, the
// first list's entry is kept.
template <typename T, typename NameOf>
std::vector<T> MergeByName(std::vector<T> first, std::vector<T> second, NameOf nameOf) {
    std::vector<T> merged;
    merged.reserve(first.size() + second.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.size() || j < second.size()) {
        if (j == second.size()) {
            merged.push_back(std::move(first[i++]));
        } else if (i == first.size()) {
            merged.push_back(std::move(second[j++]));
        } else if (NamesEqual(nameOf(first[i]), nameOf(second[j]))) {
            merged.push_back(std::move(first[i++]));
            ++j;
        } else if (FoldedLess(nameOf(first[i]), nameOf(second[j]))) {
            merged.push_back(std::move(first[i++]));
        } else {
            merged.push_back(std::move(second[j++]));
        }
    }
    return merged;
}

std::vector<SourcedValue> Tag(std::vector<Value> values, Source source) {
    std::vector<SourcedValue> tagged;
    tagged.reserve(values.size());
    for (Value& value : values) tagged.push_back({std::move(value), source});
    return tagged;
}

bool MakeFolder(const std::string& folder, std::string* err) {
    if (folder.empty()) return true;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        if (err != nullptr) *err = folder + " is not a folder";
        return false;
    }
    const std::size_t cut = folder.find_last_of('/');
    if (cut != std::string::npos && cut > 0 && !MakeFolder(folder.substr(0, cut), err)) {
        return false;
    }
    if (mkdir(folder.c_str(), 0755) != 0) {
        if (errno == EEXIST) return true;
        if (err != nullptr) *err = "cannot make folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // mkdir honours the umask; the folder must be readable by every user all the same.
    // Given through a descriptor of the folder made: a link put in its place is not
    // followed.
    const int made = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat madeInfo {};
    if (made < 0 || fstat(made, &madeInfo) != 0 || madeInfo.st_uid != geteuid() ||
        fchmod(made, 0755) != 0) {
        if (made >= 0) close(made);
        if (err != nullptr)
            *err = "the folder " + folder + " made for the store was replaced at once";
        return false;
    }
    close(made);
    // The new folder lasts through a power loss only once its parent is synced.
    return store::SyncFolder(cut == std::string::npos ? "." : cut == 0 ? "/" : folder.substr(0, cut),
                             err);
}

}  // namespace

std::string SystemPath() {
    const char* value = std::getenv("MIRROWEN_SYSTEM_REGISTRY");
    if (value != nullptr && value[0] != '\0') return value;
    return kDefaultSystemPath;
}

const char* SourceName(Source source) {
    return source == Source::kSystem ? "system" : "user";
}

LONG LayeredKey::LoadLayer(Layer* layer, const std::string& path, const KeyPath& key,
                           std::string* err) {
    LONG result = layer->db.Open(path, store::Store::Mode::Read, err);
    if (result != ERROR_SUCCESS) return result;
    result = layer->db.FindKey(key, &layer->id, &layer->spelled, err);
    layer->found = result == ERROR_SUCCESS;
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG LayeredKey::Load(const std::string& userPath, const std::string& systemPath,
                      const KeyPath& path, std::string* err) {
    LONG result = LoadLayer(&user_, userPath, path, err);
    if (result == ERROR_SUCCESS) result = LoadSystem(systemPath, path, err);
    if (result != ERROR_SUCCESS) return result;
    return (user_.found || system_.found) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG LayeredKey::LoadSystem(const std::string& systemPath, const KeyPath& path, std::string* err) {
    if (!IsMachinePath(path) || systemPath.empty()) return ERROR_SUCCESS;
    return LoadLayer(&system_, systemPath, path, err);
}

LONG LayeredKey::Get(std::string_view name, SourcedValue* value, std::string* err) {
    LONG result = ERROR_FILE_NOT_FOUND;
    if (user_.found) {
        result = user_.db.GetValue(user_.id, name, &value->value, err);
        value->source = Source::kUser;
    }
    if (result == ERROR_FILE_NOT_FOUND && system_.found) {
        result = system_.db.GetValue(system_.id, name, &value->value, err);
        value->source = Source::kSystem;
    }
    return result;
}

LONG LayeredKey::List(std::vector<SourcedValue>* values, std::string* err) {
    values->clear();
    return ForEach([values](SourcedValue&& value) { values->push_back(std::move(value)); }, err);
}

LONG LayeredKey::ForEach(const std::function<void(SourcedValue&& value)>& visit, std::string* err) {
    // Each layer's values come in enumeration order; the two are merged as they come,
    // the overlay's value kept where both hold a name.
    store::Store::ValueReader mine;
    store::Store::ValueReader machine;
    LONG result = ERROR_SUCCESS;
    if (user_.found) result = user_.db.ReadValues(user_.id, &mine, err);
    if (result == ERROR_SUCCESS && system_.found)
        result = system_.db.ReadValues(system_.id, &machine, err);
    if (result != ERROR_SUCCESS) return result;
    SourcedValue user{{}, Source::kUser};
    SourcedValue system{{}, Source::kSystem};
    std::string userFold;
    std::string systemFold;
    // Reads the next value of a layer; false at its end or on a failure (in result).
    const auto advance = [&](store::Store::ValueReader& reader, SourcedValue* value,
                             std::string* fold) {
        result = reader.Next(&value->value, err);
        if (result != ERROR_SUCCESS) return false;
        *fold = FoldName(value->value.name);
        return true;
    };
    bool hasUser = advance(mine, &user, &userFold);
    if (!hasUser && result != ERROR_NO_MORE_ITEMS) return result;
    bool hasSystem = advance(machine, &system, &systemFold);
    if (!hasSystem && result != ERROR_NO_MORE_ITEMS) return result;
    while (hasUser || hasSystem) {
        const bool takeUser = hasUser && (!hasSystem || userFold <= systemFold);
        const bool takeSystem = hasSystem && (!hasUser || systemFold <= userFold);
        visit(takeUser ? std::move(user) : std::move(system));
        if (takeSystem) {
            hasSystem = advance(machine, &system, &systemFold);
            if (result != ERROR_SUCCESS && result != ERROR_NO_MORE_ITEMS) return result;
        }
        if (takeUser) {
            hasUser = advance(mine, &user, &userFold);
            if (result != ERROR_SUCCESS && result != ERROR_NO_MORE_ITEMS) return result;
        }
    }
    return ERROR_SUCCESS;
}

LONG LayeredKey::ListSubkeyNames(std::vector<std::string>* names, std::string* err,
                                 std::vector<Source>* sources) {
    std::vector<store::Subkey> user;
    std::vector<store::Subkey> system;
    LONG result = ERROR_SUCCESS;
    if (user_.found) result = user_.db.ListSubkeys(user_.id, &user, err);
    if (result == ERROR_SUCCESS && system_.found) {
        result = system_.db.ListSubkeys(system_.id, &system, err);
    }
    if (result != ERROR_SUCCESS) return result;
    using Named = std::pair<std::string, Source>;
    const auto tag = [](std::vector<store::Subkey> subkeys, Source source) {
        std::vector<Named> tagged;
        tagged.reserve(subkeys.size());
        for (store::Subkey& subkey : subkeys) tagged.emplace_back(std::move(subkey.name), source);
        return tagged;
    };
    names->clear();
    if (sources != nullptr) sources->clear();
    for (Named& subkey : MergeByName(tag(std::move(user), Source::kUser),
                                     tag(std::move(system), Source::kSystem),
                                     [](const Named& n) -> const std::string& { return n.first; })) {
        names->push_back(std::move(subkey.first));
        if (sources != nullptr) sources->push_back(subkey.second);
    }
    return ERROR_SUCCESS;
}

LONG LayeredKey::Stamp(KeyStamp* stamp, std::string* err) {
    stamp->userPath = user_.db.Path();
    stamp->systemPath = system_.db.Path();
    LONG result = user_.db.Stamp(&stamp->user, err);
    if (result == ERROR_SUCCESS && !stamp->systemPath.empty())
        result = system_.db.Stamp(&stamp->system, err);
    return result;
}

bool Unchanged(const KeyStamp& stamp) {
    return store::Unchanged(stamp.userPath, stamp.user) &&
           (stamp.systemPath.empty() || store::Unchanged(stamp.systemPath, stamp.system));
}

LONG LayeredKey::Tree(std::vector<TreeEntry>* entries, std::string* err) {
    entries->clear();
    const KeyPath top = Spelling();
    const std::size_t room =
        top.size() > store::kMaxKeyDepth ? 0 : store::kMaxKeyDepth + 1 - top.size();
    struct Side {
        std::vector<store::Store::TreeKey> keys;
        std::unordered_map<std::int64_t, std::vector<std::size_t>> children;
    };
    Side user;
    Side system;
    LONG result = ERROR_SUCCESS;
    if (user_.found) result = user_.db.LoadTree(user_.id, room, &user.keys, err);
    if (result == ERROR_SUCCESS && system_.found) {
        result = system_.db.LoadTree(system_.id, room, &system.keys, err);
    }
    std::vector<SourcedValue> values;
    if (result == ERROR_SUCCESS) result = List(&values, err);
    if (result != ERROR_SUCCESS) return result;
    // Keys come parents first and siblings in order, so each list of children is in
    // enumeration order.
    for (Side* side : {&user, &system}) {
        for (std::size_t i = 0; i < side->keys.size(); ++i) {
            side->children[side->keys[i].parent].push_back(i);
        }
    }
    entries->push_back({top, std::move(values)});
    static const std::vector<std::size_t> kNone;
    const auto childrenOf = [](Side& side, std::int64_t id) -> const std::vector<std::size_t>& {
        if (id <= 0) return kNone;
        const auto found = side.children.find(id);
        return found == side.children.end() ? kNone : found->second;
    };
    // The depth is bounded by the stores' walks, so this recursion is too.
    std::function<void(const KeyPath&, std::int64_t, std::int64_t)> walk =
        [&](const KeyPath& path, std::int64_t userId, std::int64_t systemId) {
            const std::vector<std::size_t>& mine = childrenOf(user, userId);
            const std::vector<std::size_t>& machine = childrenOf(system, systemId);
            std::size_t i = 0;
            std::size_t j = 0;
            while (i < mine.size() || j < machine.size()) {
                store::Store::TreeKey* u = i < mine.size() ? &user.keys[mine[i]] : nullptr;
                store::Store::TreeKey* s = j < machine.size() ? &system.keys[machine[j]] : nullptr;
                if (u != nullptr && s != nullptr && !NamesEqual(u->name, s->name)) {
                    if (FoldedLess(u->name, s->name)) {
                        s = nullptr;
                    } else {
                        u = nullptr;
                    }
                }
                if (u != nullptr) ++i;
                if (s != nullptr) ++j;
                KeyPath below = path;
                below.push_back(u != nullptr ? u->name : s->name);
                std::vector<Value> userValues;
                std::vector<Value> systemValues;
                if (u != nullptr) userValues = std::move(u->values);
                if (s != nullptr) systemValues = std::move(s->values);
                entries->push_back(
                    {below, MergeByName(Tag(std::move(userValues), Source::kUser),
                                        Tag(std::move(systemValues), Source::kSystem),
                                        [](const SourcedValue& v) -> const std::string& {
                                            return v.value.name;
                                        })});
                walk(below, u != nullptr ? u->id : 0, s != nullptr ? s->id : 0);
            }
        };
    walk(top, user_.found ? user_.id : 0, system_.found ? system_.id : 0);
    return ERROR_SUCCESS;
}

LONG InSystemStore(const std::string& systemPath, const KeyPath& path, const std::string* name,
                   bool* held, std::string* err) {
    *held = false;
    LayeredKey key;
    LONG result = key.LoadSystem(systemPath, path, err);
    if (result != ERROR_SUCCESS || !key.InSystem()) return result;
    if (name == nullptr) {
        *held = true;
        return ERROR_SUCCESS;
    }
    SourcedValue value;
    result = key.Get(*name, &value, err);
    *held = result == ERROR_SUCCESS;
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

bool PrepareSystemStore(const std::string& path, std::string* err) {
    // Root makes nothing where another user could have chosen the place.
    if (!store::RootMayUsePath(path, err)) return false;
    const std::size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0 && !MakeFolder(path.substr(0, cut), err)) {
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return true;
        if (err != nullptr)
            *err = "cannot make the system settings store " + path + ": " + std::strerror(errno) +
                   (errno == EACCES ? " (only the administrator may write it)" : "");
        return false;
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

LONG ReplaceSystemStore(const std::string& path,
                        const std::function<LONG(store::Store&, std::string*)>& changes,
                        std::string* err) {
    const std::size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string lockName = "." + base + ".lock";
    const std::string lockPath = folder + "/" + lockName;
    const auto fail = [&](LONG code, const std::string& why) {
        if (err != nullptr) *err = why;
        return code;
    };
    // Every name below is reached through the folder held open here, so a folder
    // renamed or replaced by its path meanwhile changes nothing of what is written.
    const HeldFd held(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.fd < 0) {
        return fail(ERROR_ACCESS_DENIED,
                    "cannot open the folder " + folder + ": " + std::strerror(errno));
    }
    // The lock file is the writer's own (mode 0600): no reader opens it, so no reader
    // can hold a writer up. One that is not a plain file of the writer's is refused.
    const HeldFd lock(
        openat(held.fd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.fd < 0) {
        return fail(ERROR_ACCESS_DENIED,
                    "cannot open the lock file " + lockPath + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (fstat(lock.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        return fail(ERROR_ACCESS_DENIED, "the lock file " + lockPath +
                                             " is not a plain file of this user's; remove it");
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(store::kBusyTimeoutMs);
    while (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return fail(ERROR_ACCESS_DENIED,
                        "cannot lock " + lockPath + ": " + std::strerror(errno));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return fail(ERROR_BUSY, "the system settings store " + path +
                                        " stayed locked by another administrator's change");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RemoveLeftovers(held.fd, base);

    // The store that the new one replaces: the rename below goes ahead only while the
    // store's name still is this file.
    struct stat before {};
    const bool existed = fstatat(held.fd, base.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !S_ISREG(before.st_mode)) {
        return fail(ERROR_ACCESS_DENIED, "the system settings store " + path +
                                             " is not a plain file; nothing was changed");
    }
    std::string privateName;
    struct stat privateInfo {};
    std::string why;
    const HeldFd privateFolder(
        MakePrivateFolder(held.fd, "." + base + ".new.", &privateName, &privateInfo, &why));
    if (privateFolder.fd < 0) return fail(ERROR_ACCESS_DENIED, why + " (in " + folder + ")");
    // What lies in it is removed through its descriptor, wherever another user may have
    // moved it; the folder itself only while its name is still it.
    const auto removePrivate = [&] {
        for (const std::string& name : {base, base + "-journal", "." + base + ".proven"}) {
            unlinkat(privateFolder.fd, name.c_str(), 0);
        }
        RemovePrivateFolder(held.fd, privateName);
    };
    // The new store, made here and kept open: SQLite is given the file through the held
    // folder, and what it opened is checked against this.
    const HeldFd work(openat(privateFolder.fd, base.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat created {};
    if (work.fd < 0 || fstat(work.fd, &created) != 0) {
        const std::string reason = std::strerror(errno);
        removePrivate();
        return fail(ERROR_REGISTRY_IO_FAILED, "cannot make the new system settings store in " +
                                                  folder + "/" + privateName + ": " + reason);
    }
    if (CreationSeam()) CreationSeam()(folder + "/" + privateName);
    const std::string workPath = "/proc/self/fd/" + std::to_string(privateFolder.fd) + "/" + base;
    LONG result = ERROR_SUCCESS;
    {
        store::Store current;
        result = current.Open(path, store::Store::Mode::Read, err);
        if (result == ERROR_SUCCESS) result = current.CopyTo(workPath, err);
    }
    struct stat now {};
    if (result == ERROR_SUCCESS && existed &&
        (fstatat(held.fd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
         !SameFile(now, before))) {
        result =
            fail(ERROR_ACCESS_DENIED, "the system settings store " + path +
                                          " was replaced while it was read; nothing was changed");
    }
    if (result == ERROR_SUCCESS) {
        store::Store work;
        result = work.Open(workPath, store::Store::Mode::Write, err);
        if (result == ERROR_SUCCESS) result = work.Begin(err);
        if (result == ERROR_SUCCESS) result = changes(work, err);
        // The commit syncs the work file and its folder.
        if (result == ERROR_SUCCESS) result = work.Commit(err);
    }
    if (result == ERROR_SUCCESS &&
        (fstatat(privateFolder.fd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
         !SameFile(now, created))) {
        result = fail(ERROR_REGISTRY_IO_FAILED,
                      "the new system settings store in " + folder + "/" + privateName +
                          " is not the file made for it; nothing was changed");
    }
    // Given its mode only now: nobody reads a half-made store.
    if (result == ERROR_SUCCESS && fchmod(work.fd, 0644) != 0) {
        result = fail(ERROR_ACCESS_DENIED,
                      "cannot make the new system settings store readable by all: " +
                          std::string(std::strerror(errno)));
    }
    if (result == ERROR_SUCCESS && fsync(work.fd) != 0) {
        result = fail(ERROR_REGISTRY_IO_FAILED, "cannot sync the new system settings store: " +
                                                    std::string(std::strerror(errno)));
    }
    if (result == ERROR_SUCCESS) {
        // The store's name must still be the file read: exchanged atomically, and the
        // file that came out checked; a store that is not it goes back.
        int moved = -1;
        if (existed) {
            moved =
                renameat2(privateFolder.fd, base.c_str(), held.fd, base.c_str(), RENAME_EXCHANGE);
            if (moved == 0 &&
                (fstatat(privateFolder.fd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !SameFile(now, before))) {
                renameat2(privateFolder.fd, base.c_str(), held.fd, base.c_str(), RENAME_EXCHANGE);
                removePrivate();
                return fail(ERROR_ACCESS_DENIED,
                            "the system settings store " + path +
                                " was replaced while it was changed; nothing was changed");
            }
        } else {
            moved =
                renameat2(privateFolder.fd, base.c_str(), held.fd, base.c_str(), RENAME_NOREPLACE);
        }
        if (moved != 0 && existed && errno == EINVAL) {
            // A file system that cannot exchange two names: the name is checked, then
            // taken over.
            moved = fstatat(held.fd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                            SameFile(now, before)
                        ? renameat(privateFolder.fd, base.c_str(), held.fd, base.c_str())
                        : (errno = EEXIST, -1);
        }
        if (moved != 0) {
            result = fail(ERROR_REGISTRY_IO_FAILED,
                          "cannot put the new system settings store in place of " + path + ": " +
                              std::strerror(errno));
        }
    }
    // The old store (or, on failure, the work file) and the work file's proof record go
    // with the private folder.
    removePrivate();
    if (result != ERROR_SUCCESS) return result;
    store::RecordProven(path);
    if (!store::SyncFolder(folder, err)) {
        if (err != nullptr) *err = "the system settings store " + path + " was changed, but " + *err;
        return ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

}  // namespace winreg::layered
