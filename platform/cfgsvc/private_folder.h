// The private folders that root makes beside a configuration (POSIX): a session's
// work copy and a replacement's new file lie in a folder of the caller's that nobody
// else may enter or change, held open, so that nobody can rename or replace what lies
// in it ("NAME.cfgsvc-work.PID.RANDOM", see edit_files.h). What killed processes
// left is found by the name's start and removed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace cfgsvc {

// The start of the names of the private folders of the file `fileName` whose
// suffix is `suffix`: ".NAME.cfgsvc-work." (shortened as HiddenNameFor does).
std::string PrivatePrefix(const std::string& fileName, const char* suffix);

// Makes a private folder in `dirFd` whose name starts with `prefix`, and holds it
// open (`fd`, its status `st`): what lies in it can be neither renamed nor replaced
// by anybody else, whatever they do to the folder's name.
std::uint16_t MakePrivateFolder(int dirFd, const std::string& prefix, std::string& name, int& fd,
                                struct stat& st, std::string* err);

// Removes the private folder `name` of `dirFd` (held as `heldFd`, or -1 to open it
// here), when it is one of ours and still has that name: emptied first when it is
// stale (opened here), left alone when it still holds anything besides what its
// holder removed.
void RemovePrivateFolder(int dirFd, const std::string& name, int heldFd);

// Removes the private folders starting with `prefix` that processes now gone left in
// `dirFd` (a kill, a crash, a power loss). The folders of other users, and of
// processes that still run, are left alone: with a random part in every name, none
// is ever in the way.
void RemoveStalePrivateFolders(int dirFd, const std::string& prefix);

}  // namespace cfgsvc
