// The reason the last failure of the registry functions on this thread arose, kept where
// it arose, as the system keeps its last error: the functions return a code alone, and
// DescribeFailure (winreg.h) later gives this reason instead of looking at the stores
// again, which by then may have changed.
#pragma once

#include <cstdint>
#include <string>

#include "winreg/win32_types.h"

namespace winreg {

struct FailureReason {
    LONG code = ERROR_SUCCESS;
    std::string text;
};

// Keeps `text` as the reason of the failure `code` for this thread (a store's open,
// the write access a handle was refused).
void KeepFailureReason(LONG code, std::string text);

// The reason kept for this thread; code ERROR_SUCCESS and no text when none was kept.
const FailureReason& LastFailureReason();

// Around each registry function: a call that fails without keeping a reason of its own
// forgets the one kept before, so that a reason never tells another call's failure. A
// call that succeeds leaves it, as the system's last error stays: callers tell a failure
// after other calls (closing the handle, reading another key).
class FailureReasonScope {
public:
    FailureReasonScope();
    // The call's result, passed through.
    LONG Result(LONG result) const;

private:
    std::uint64_t before_;
};

}  // namespace winreg
