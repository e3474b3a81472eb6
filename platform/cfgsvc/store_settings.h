// The configuration format's fixed numbers, and what every open of a configuration
// in the process shares: the bounded wait for another editor and the page cache.
// Below the store and its helpers alike, which all read them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cfgsvc {

inline constexpr std::int32_t kApplicationId = 0x4D574346;  // "MWCF"
inline constexpr std::int32_t kFormatVersion = 1;
inline constexpr std::size_t kMaxLinks = 65535;

// How long an open waits for another editor to let go before it reports
// RC_IN_USE, unless SetBusyTimeout changed it. A commit waits ten times as
// long for readers to finish before it gives up with RC_SAVE_FAILED.
inline constexpr int kDefaultBusyTimeoutMs = 3000;

// Changes the bounded wait for every later open in this process (tests use a
// short one). A value below 0 restores the default.
void SetBusyTimeout(int milliseconds);

// A changed wait for as long as the object lives: the default comes back however the
// scope is left, also by a failed ASSERT, so a short wait never reaches a later test.
class ScopedBusyTimeout {
public:
    explicit ScopedBusyTimeout(int milliseconds) { SetBusyTimeout(milliseconds); }
    ~ScopedBusyTimeout() { SetBusyTimeout(-1); }
    ScopedBusyTimeout(const ScopedBusyTimeout&) = delete;
    ScopedBusyTimeout& operator=(const ScopedBusyTimeout&) = delete;
};

// Changes the page cache of every later open in this process. A small cache
// makes a session write pages to its work copy long before its commit; the
// crash tests use one to reach that path. A value of 0 or below restores the
// default.
void SetCacheSize(int kibibytes);

}  // namespace cfgsvc
