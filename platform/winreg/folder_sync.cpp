#include "winreg/folder_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "error_text.h"

namespace winreg::store {

namespace {

class RealFolderSync : public FolderSync {
public:
    int Sync(int folderFd) override { return fsync(folderFd) == 0 ? 0 : errno; }
};

FolderSync* RealSync() {
    static RealFolderSync real;
    return &real;
}

std::atomic<FolderSync*>& InstalledFolderSync() {
    static std::atomic<FolderSync*> installed{RealSync()};
    return installed;
}

}  // namespace

void SetFolderSync(FolderSync* sync) {
    InstalledFolderSync().store(sync != nullptr ? sync : RealSync());
}

bool SyncFolder(const std::string& folder, std::string* err) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int failure = fd < 0 ? errno : InstalledFolderSync().load()->Sync(fd);
    if (fd >= 0) close(fd);
    if (failure == 0) return true;
    return Fail(err, "cannot sync the folder " + folder + " to disk (" + std::strerror(failure) +
                         "); the change may not survive a power loss");
}

}  // namespace winreg::store
