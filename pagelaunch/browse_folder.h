// Where the launcher's Browse dialog opens, so that picking another browser starts
// next to the one already set.
#pragma once

#include <string>

namespace pagelaunch {

// The folder of the program the current text names (quoted or not, options after it
// allowed), else that of the text itself, else /usr/bin, where browsers are usually
// installed.
std::string BrowseStartFolder(const std::string& currentPath);

}  // namespace pagelaunch
