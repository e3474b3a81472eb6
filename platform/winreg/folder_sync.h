// Syncing a store's folder to disk, so that a name made or removed in it survives a
// power loss, through a seam that lets tests make that step fail.
#pragma once

#include <string>

namespace winreg::store {

// Stands in for fsync(2) of a store's folder, so that tests can make that step fail;
// the real one is fsync.
class FolderSync {
public:
    virtual ~FolderSync() = default;
    // 0 on success, else an errno value.
    virtual int Sync(int folderFd) = 0;
};

// Installs a folder sync for the process; nullptr restores fsync.
void SetFolderSync(FolderSync* sync);

// Syncs a folder's entries to disk through the installed folder sync, so that a name
// made or removed in it survives a power loss. On false err says why.
bool SyncFolder(const std::string& folder, std::string* err);

}  // namespace winreg::store
