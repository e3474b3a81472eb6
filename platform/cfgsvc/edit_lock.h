// The lock that every editor and every replacer of a configuration takes (POSIX).
//
// It is a lock on a hidden file beside the configuration, ".NAME.cfgsvc-lock",
// which its holder removes when it lets go. A lock on the configuration itself could be held by anyone who may
// read it, since a read lock needs only read access; the lock file can be opened
// only by users who may write the configuration, so nobody else can hold it. A
// lock file that other users could open (made with too wide a mode, or planted by
// someone who may not change the configuration) is replaced by a fresh one where
// the folder allows it and refused where it does not.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace cfgsvc {

class EditLock {
public:
    EditLock() = default;
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;
    ~EditLock() { Release(); }

    // One try at the lock of the configuration `name` in the folder `dirFd`,
    // whose status is `config`. RC_OK when it is ours; RC_IN_USE while another
    // editor holds it; RC_READ_ONLY when the caller may not write the
    // configuration; RC_CANNOT_OPEN when a foreign lock file is in the way and
    // cannot be replaced; RC_IO_ERROR for other failures.
    std::uint16_t TryTake(int dirFd, const std::string& name, const struct stat& config,
                          std::string* err);
    // Removes the lock file and lets go. Whoever waited on it finds the name gone
    // or leading to another file, and tries again.
    void Release();
    bool Held() const { return fd_ >= 0; }

    // The name of the lock file of the configuration `name`.
    static std::string LockNameFor(const std::string& name);

private:
    int fd_ = -1;
    int dirFd_ = -1;  // borrowed from the caller
    std::string lockName_;
};

// Whether `uid` may write a file of status `file` by its mode bits: root may write
// any file that has at least one write permission bit, nobody one that has none.
bool MayWrite(uid_t uid, const struct stat& file);

// The user's login name for messages, or "#UID" when it has none.
std::string UserName(uid_t uid);

}  // namespace cfgsvc
