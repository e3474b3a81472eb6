#include "sqlguard/guarded_vfs.h"

namespace sqlguard {

// Windows: SQLite's own file layer. Who may leave a journal beside a database is
// the folder's access control list's business there, not a file owner's.
const char* GuardedVfsName(Subject) {
    return nullptr;
}

std::optional<Refusal> TakeRefusal() {
    return std::nullopt;
}

}  // namespace sqlguard
