#include "winreg/failure_reason.h"

#include <utility>

namespace winreg {

namespace {

struct Kept {
    FailureReason reason;
    // How many reasons this thread has kept, to tell whether a call kept one.
    std::uint64_t serial = 0;
};

Kept& ThreadReason() {
    thread_local Kept kept;
    return kept;
}

}  // namespace

void KeepFailureReason(LONG code, std::string text) {
    Kept& kept = ThreadReason();
    kept.reason = FailureReason{code, std::move(text)};
    ++kept.serial;
}

const FailureReason& LastFailureReason() {
    return ThreadReason().reason;
}

FailureReasonScope::FailureReasonScope() : before_(ThreadReason().serial) {}

LONG FailureReasonScope::Result(LONG result) const {
    Kept& kept = ThreadReason();
    if (result != ERROR_SUCCESS && kept.serial == before_) kept.reason = FailureReason{};
    return result;
}

}  // namespace winreg
