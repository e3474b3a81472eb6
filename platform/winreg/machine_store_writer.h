// The administrator's writer of the machine's system store (regtool --system): the store
// every user reads is never written in place; a new one is built beside it and takes its
// name, under a lock only the store's writers open.
#pragma once

#include <functional>
#include <string>

#include "winreg/registry_store.h"
#include "winreg/win32_types.h"

namespace winreg::layered {

// Makes the system store's folder (mode 0755) and an empty store file (mode 0644) when
// they are missing, so that every user may read what the administrator writes whatever
// the administrator's umask. On failure err says why.
bool PrepareSystemStore(const std::string& path, std::string* err);

// Changes the system store without writing the file that users read: under a lock
// that only its writers can open, the store is copied into a new file in a private
// folder (mode 0700) made beside it (.NAME.new.XXXXXX), `changes` run there in one
// transaction, and the new file, synced and made readable by all, takes the store's
// name. The folders and the new file are held open and reached through their
// descriptors, so nothing another user renames, links or plants in the store's folder
// is read or written; the store's name is taken over only while it is still the file
// that was copied. Readers keep reading the old file meanwhile and never make a writer
// wait; an interrupted write leaves at most a private folder, which the next writer
// removes, and never a journal beside the store. A `changes` that fails leaves
// everything as it was, and its code is returned.
LONG ReplaceSystemStore(const std::string& path,
                        const std::function<LONG(store::Store&, std::string*)>& changes,
                        std::string* err);

// Tests only: called with the private folder's path once it and the new store in it
// are made, before anything is written, so that a test can act there as another user
// could at that moment. An empty function, the default, does nothing.
void SetReplaceSeam(std::function<void(const std::string& folder)> afterCreation);

}  // namespace winreg::layered
