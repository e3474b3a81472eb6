// Where the installed programs find each other and the help page.
//
// `codelook` (the console lookup, in the bin directory) starts the window program,
// which lies in a private directory of its own; the help page lies in the data
// directory. All three places are fixed relative to each other, in the build tree as in
// an installed tree, so no path is configured and the tree still works after it has
// been moved as a whole.
#pragma once

#include <filesystem>
#include <string_view>

namespace codelook {

// The file name of the window program, in its private directory.
inline constexpr std::string_view kWindowProgramName = "codelook-window";

// The help page's path for the window program at `windowProgram`; `windowToData` is
// the data directory relative to the window program's directory (for example
// "../../share").
std::filesystem::path HelpFilePath(const std::filesystem::path& windowProgram,
                                   std::string_view windowToData);

// The same with the layout that this build installs.
std::filesystem::path HelpFilePath(const std::filesystem::path& windowProgram);

// The window program's path for `codelook` at `consoleProgram`; `binToWindow` is the
// window program's directory relative to the bin directory (for example
// "../libexec/codelook").
std::filesystem::path WindowProgramPath(const std::filesystem::path& consoleProgram,
                                        std::string_view binToWindow);

// The same with the layout that this build installs.
std::filesystem::path WindowProgramPath(const std::filesystem::path& consoleProgram);

}  // namespace codelook
