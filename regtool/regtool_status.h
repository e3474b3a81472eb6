// regtool's exit statuses: 0 done, 1 the key or value does not exist, 2 bad usage or input
// (an export that the .reg form cannot carry included), 3 the store cannot be read or
// written (or failed unexpectedly), 4 standard output could not be written.
#pragma once

namespace regtool {

inline constexpr int kOk = 0;
inline constexpr int kMissing = 1;
inline constexpr int kUsage = 2;
inline constexpr int kStoreError = 3;
inline constexpr int kOutputFailed = 4;

}  // namespace regtool
