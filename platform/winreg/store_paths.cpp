#include "winreg/store_paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "error_text.h"
#include "winreg/folder_sync.h"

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
using Refuse = std::function<bool(const std::string& why)>;

// Root's own link in root's own folder: its target is checked as if named, with the
// levels after the link put below it. False when the link cannot be read.
bool ResolveLink(const std::string& link, const std::string& folder, std::size_t at,
                 std::vector<std::string>* levels) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    std::vector<std::string> rest(levels->begin() + static_cast<long>(at) + 1, levels->end());
    std::vector<std::string> resolved;
    const std::string text(target, static_cast<std::size_t>(length));
    if (text.front() != '/') resolved = PathLevels(folder);
    for (std::string& part : PathLevels(text)) resolved.push_back(std::move(part));
    for (std::string& part : rest) resolved.push_back(std::move(part));
    *levels = std::move(resolved);
    return true;
}

// The store's own folder (info), or the nearest that exists, where the rest is to be
// made, and the store file in it when the whole path exists.
bool StoreFileMayBeUsed(const std::string& folder, const struct stat& info, const std::string& name,
                        bool pathExists, const Refuse& refuse) {
    if (OthersMayWrite(info)) {
        return refuse("lies in the folder " + folder + ", which other users may write (mode " +
                      ModeText(info.st_mode) +
                      "); there they could plant a journal or swap the store: keep root's store "
                      "in a folder only root may write");
    }
    if (!pathExists) return true;  // the store does not exist yet
    const std::string store = (folder == "/" ? "" : folder) + "/" + name;
    struct stat file {};
    if (lstat(store.c_str(), &file) != 0) return true;
    if (S_ISLNK(file.st_mode)) {
        return refuse(
            "is a symbolic link, which root does not follow (another user may have "
            "planted it): name the real file in a folder root owns");
    }
    if (file.st_uid != 0) {
        return refuse("belongs to user " + UserText(file.st_uid) +
                      ", not to root; root does not use another user's store: run the command "
                      "as that user (or with su -, sudo -i)");
    }
    return true;
}

bool RootMayUse(const std::string& path, std::string* err) {
    if (geteuid() != 0 || RootTrust().load()) return true;
    const std::string override = "; to use it anyway, run regtool with --trust-store";
    const Refuse refuse = [&](const std::string& why) {
        return Fail(err, "the settings store " + path + " " + why + override);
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
            if (++linksFollowed > 32 || !ResolveLink(next, folder, i, &levels))
                return refuse("lies below links that do not end");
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
    return StoreFileMayBeUsed(folder, info, name, i >= levels.size(), refuse);
}

std::string UnderAFile(const std::string& path) {
    return "the settings store " + path +
           " cannot exist: a part of its folder path is a file, not a folder";
}

// mkdir honours the umask; a folder every user must read is given its mode all the
// same, through a descriptor of the folder made, so that a link put in its place is
// not followed.
bool OpenToEveryone(const std::string& folder, std::string* err) {
    const int made = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat madeInfo {};
    const bool given = made >= 0 && fstat(made, &madeInfo) == 0 && madeInfo.st_uid == geteuid() &&
                       fchmod(made, 0755) == 0;
    if (made >= 0) close(made);
    return given || Fail(err, "the folder " + folder + " made for the store was replaced at once");
}

}  // namespace

std::string ParentFolder(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

LONG MakeFolders(const std::string& folder, FolderReaders readers, std::string* err) {
    if (folder.empty()) return ERROR_SUCCESS;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return ERROR_SUCCESS;
        return Fail(ERROR_ACCESS_DENIED, err, folder + " is not a folder");
    }
    const std::string parent = ParentFolder(folder);
    if (parent != folder) {
        const LONG result = MakeFolders(parent, readers, err);
        if (result != ERROR_SUCCESS) return result;
    }
    const mode_t mode = readers == FolderReaders::kEveryone ? 0755 : 0700;
    if (mkdir(folder.c_str(), mode) != 0) {
        if (errno == EEXIST) return ERROR_SUCCESS;
        return Fail(ERROR_ACCESS_DENIED, err,
                    "cannot make folder " + folder + ": " + std::strerror(errno));
    }
    if (readers == FolderReaders::kEveryone && !OpenToEveryone(folder, err))
        return ERROR_ACCESS_DENIED;
    // The new folder lasts through a power loss only once its parent is synced.
    return SyncFolder(parent, err) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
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
        return Fail(err, errno == ENOTDIR ? UnderAFile(path)
                                          : "cannot examine " + path + ": " + std::strerror(errno));
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return Fail(err, "the settings store " + path + " is read-only (no write permission bit)");
    if (access(path.c_str(), W_OK) != 0)
        return Fail(err, "the settings store " + path + " may not be written by this user");
    return true;
}

void SetRootTrustsStore(bool trusted) {
    RootTrust().store(trusted);
}

bool RootMayUsePath(const std::string& path, std::string* err) {
    return RootMayUse(path, err);
}

}  // namespace winreg::store
