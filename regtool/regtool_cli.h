// regtool, the administrator's command for the settings store, for its program and its
// tests; the exit statuses are in regtool_status.h.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "regtool_status.h"

namespace regtool {

// Runs one regtool command; args excludes the program name.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace regtool
