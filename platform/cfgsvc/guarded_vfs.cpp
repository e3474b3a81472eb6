#include "cfgsvc/guarded_vfs.h"

#include "cfgsvc/request_blocks.h"
#include "sqlguard/guarded_vfs.h"

namespace cfgsvc {

const char* GuardedVfsName() {
    return sqlguard::GuardedVfsName(sqlguard::Subject::kConfiguration);
}

std::optional<Refusal> TakeRefusal() {
    std::optional<sqlguard::Refusal> refusal = sqlguard::TakeRefusal();
    if (!refusal) return std::nullopt;
    const std::uint16_t code = refusal->kind == sqlguard::RefusalKind::kDamaged    ? RC_DAMAGED_OR_OLD
                               : refusal->kind == sqlguard::RefusalKind::kInternal ? RC_INTERNAL
                                                                                   : RC_CANNOT_OPEN;
    return Refusal{code, std::move(refusal->text)};
}

#ifndef _WIN32
// Files are handed over by descriptor only where the layer guards them.
void HoldForSqlite(const std::string& name, int fd) {
    sqlguard::HoldForSqlite(name, fd);
}

void ReleaseFromSqlite(const std::string& name) {
    sqlguard::ReleaseFromSqlite(name);
}
#endif

}  // namespace cfgsvc
