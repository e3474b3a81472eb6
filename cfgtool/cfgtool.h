// cfgtool: makes, lists and edits configuration files for administrators and
// tests. RunCfgtool is the whole program apart from its process entry point.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cfgtool {

// Exit statuses.
inline constexpr int kCfgtoolOk = 0;
inline constexpr int kCfgtoolFailed = 1;  // the file or the operation failed
inline constexpr int kCfgtoolUsage = 2;   // bad command line

// `args` are the arguments after the program name.
int RunCfgtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cfgtool
