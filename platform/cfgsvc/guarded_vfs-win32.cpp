#include "cfgsvc/guarded_vfs.h"

namespace cfgsvc {

// Windows: SQLite's own file layer. Who may leave a journal beside a configuration
// is the folder's access control list's business there, not a file owner's.
const char* GuardedVfsName() {
    return nullptr;
}

std::optional<Refusal> TakeRefusal() {
    return std::nullopt;
}

}  // namespace cfgsvc
