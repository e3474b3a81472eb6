#include "winreg/proof_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "winreg/store_paths.h"

namespace winreg::store {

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

namespace {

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

std::string ProofText(const FileIdentity& identity, std::uint32_t counter, Proof proof) {
    return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
           std::to_string(identity.size) + " " + std::to_string(identity.modified) + " " +
           std::to_string(identity.changed) + " " + std::to_string(counter) +
           (proof == Proof::kWhole ? " whole\n" : " tree\n");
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

}  // namespace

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

void RecordProof(sqlite3* db, const std::string& path, std::uint32_t expectedCounter, Proof proof) {
    struct stat store {};
    FileIdentity now;
    std::uint32_t counter = 0;
    if (stat(path.c_str(), &store) != 0 || store.st_uid != geteuid() || !Identify(path, &now) ||
        !ReadChangeCounter(db, path, &counter) ||
        (expectedCounter != 0 && counter != expectedCounter)) {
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

void RecordProven(const std::string& path) {
    RecordProof(nullptr, path, 0, Proof::kWhole);
}

std::string ProofRecordPath(const std::string& path) {
    return ProofPath(path);
}

}  // namespace winreg::store
