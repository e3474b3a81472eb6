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
    const bool damaged = refusal->kind == sqlguard::RefusalKind::kDamaged;
    return Refusal{damaged ? RC_DAMAGED_OR_OLD : RC_CANNOT_OPEN, std::move(refusal->text)};
}

}  // namespace cfgsvc
