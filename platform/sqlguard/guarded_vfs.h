// The SQLite file layer that configurations and settings stores are opened through.
//
// SQLite rolls back whatever journal it finds beside a database, with the rights
// of whoever opens it, and follows the name of a super-journal written in it. A
// database may sit in a folder that other users can write to, so the layer lets
// SQLite near only files it can vouch for:
//   - a rollback journal is used only when it is a regular file with one name,
//     owned by the database's owner or by the caller; SQLite reads and writes
//     exactly the file that was checked (the layer opens it itself, without
//     following links and without blocking);
//   - a write-ahead log is never used (neither format has one): one owned by
//     someone else is refused as foreign, one of ours makes the file damaged;
//   - a super-journal is never opened, looked for or deleted;
//   - a database that is not a regular file (a FIFO, a device, a socket) is refused
//     before SQLite opens it, so that nothing blocks;
//   - a name under /proc/self/fd/N/ is opened as it stands: it reaches a folder that
//     the caller holds open, whatever path that folder has by now.
// A refusal fails SQLite's call and touches nothing; TakeRefusal then tells what
// kind of refusal it was and the words for it.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <optional>
#include <string>

namespace sqlguard {

// What a layer opens, for the words of its refusals.
enum class Subject { kConfiguration = 0, kSettingsStore = 1 };

// The name of the layer to pass to sqlite3_open_v2 (registered on first use), or
// nullptr where SQLite's own layer is used as it is (Windows: who may leave a journal
// beside a file is the folder's access control list's business there).
const char* GuardedVfsName(Subject subject);

enum class RefusalKind {
    kForeign,   // a file that is not the database's own: refused, nothing touched
    kDamaged,   // the database itself is not in the form its format has
    kInternal,  // a held file was to be reached otherwise than as a database
};

struct Refusal {
    RefusalKind kind;
    std::string text;
};

// The last refusal the layer made on this thread, once; later calls give nothing
// until the layer refuses again.
std::optional<Refusal> TakeRefusal();

// A file that the caller made and holds open, to be opened by SQLite as a database
// under `name` (POSIX only). The layer gives SQLite a duplicate of `fd` and never
// looks the name up, nor a journal or log beside it: whatever somebody puts under
// that name meanwhile is never opened. Such a file has no journal (the caller turns
// it off before the first write) and no locks (nobody else can reach it).
void HoldForSqlite(const std::string& name, int fd);
void ReleaseFromSqlite(const std::string& name);

#ifndef _WIN32
// The user's login name for refusals and other messages, or "#UID" when it has none.
std::string UserName(uid_t uid);
#endif

}  // namespace sqlguard
