// Where the installed program finds its help page.
//
// The page lies in the data directory beside the program's bin directory, both in
// the build tree and in an installed tree, so the program needs no configured path
// and still works after the whole tree has been moved.
#pragma once

#include <filesystem>
#include <string_view>

namespace codelook {

// The help page's path for the program at `executable`; `binToData` is the data
// directory relative to the program's directory (for example "../share").
std::filesystem::path HelpFilePath(const std::filesystem::path& executable,
                                   std::string_view binToData);

// The same with the layout that this build installs.
std::filesystem::path HelpFilePath(const std::filesystem::path& executable);

}  // namespace codelook
