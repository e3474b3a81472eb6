// regtool, the administrator's command for the settings store. Exit statuses:
// 0 done, 1 the key or value does not exist, 2 bad usage or input (an export that the
// .reg form cannot carry included), 3 the store cannot be read or written (or failed
// unexpectedly), 4 standard output could not be written.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace winreg {

inline constexpr int kRegtoolOk = 0;
inline constexpr int kRegtoolMissing = 1;
inline constexpr int kRegtoolUsage = 2;
inline constexpr int kRegtoolStoreError = 3;
inline constexpr int kRegtoolOutputFailed = 4;

// Runs one regtool command; args excludes the program name.
int RunRegtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace winreg
