// Where a settings store lives and who may use it: the store file the environment
// names, whether it may be written, the checks root makes before it uses a path another
// user could have chosen, and the one way folders are made for a store.
#pragma once

#include <string>

#include "winreg/win32_types.h"

namespace winreg::store {

// The store file to use, from the environment: $MIRROWEN_REGISTRY when set and not
// empty, else $XDG_CONFIG_HOME/mirrowen-for-tesk/registry.db, with ~/.config standing in
// for an unset or relative XDG_CONFIG_HOME. Empty when no location can be found (no
// MIRROWEN_REGISTRY, XDG_CONFIG_HOME or home folder).
std::string DefaultPath();

// The folder a path lies in: "." for a bare name, "/" for a name in the root.
std::string ParentFolder(const std::string& path);

// Whether the store file may be written: it does not exist yet, or the user may
// write it and it carries at least one write permission bit. A file with every write
// bit cleared is read-only for everybody, root included, so an administrator can lock
// a shared store. On false, err says why.
bool IsWritable(const std::string& path, std::string* err);

// Root's word that it trusts the store paths it is given whoever could change them
// (regtool --trust-store): Open then skips the checks it makes for root. Only a
// program's top level sets it, from its command line, never from the environment
// that chose the path.
void SetRootTrustsStore(bool trusted);

// The check Open makes for root, for a writer that makes a store's folders or file
// before it opens it: false, with err saying which folder or file and why, when root
// may not use the path. Always true for other users.
bool RootMayUsePath(const std::string& path, std::string* err);

// Who may read what is kept in the folders made for a store: a user's store is the
// user's alone; the machine's store is read by every user.
enum class FolderReaders {
    kOwner,     // mode 0700, less what the umask takes
    kEveryone,  // mode 0755 whatever the umask
};

// Makes a folder and its missing parents, as the XDG base directory rules ask, for the
// given readers; each folder made is synced into its parent before a store goes in.
// ERROR_ACCESS_DENIED when a folder cannot be made (or a file stands in its place),
// ERROR_REGISTRY_IO_FAILED when a folder made may not last; err says why.
LONG MakeFolders(const std::string& folder, FolderReaders readers, std::string* err);

}  // namespace winreg::store
