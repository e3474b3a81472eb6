// Where the installed programs find each other, the help page and the shipped sense data.
//
// `codelook` (the console lookup, in the bin directory) starts the window program,
// which lies in a private directory of its own; the help page and the sense data lie in
// the data directory. All these places are fixed relative to each other, in the build
// tree as in an installed tree, so no path is configured and the tree still works after
// it has been moved as a whole.
#pragma once

#include <filesystem>
#include <string>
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

// The shipped sense data file for the window program at `windowProgram`;
// `windowToSenseData` is its folder relative to the window program's directory (for
// example "../../share/codelook"). The console program finds it through
// WindowProgramPath, so both programs use the same file.
std::filesystem::path InstalledSenseDataPath(const std::filesystem::path& windowProgram,
                                             std::string_view windowToSenseData);

// The same with the layout that this build installs.
std::filesystem::path InstalledSenseDataPath(const std::filesystem::path& windowProgram);

// The data file a lookup reads.
struct SenseDataChoice {
    std::string path;
    // False when neither the working folder nor the installation has a data file; the
    // path is then the working folder's, so the lookup gives its open failure.
    bool found = true;
};

// SENSDATA.DAT of the working folder when the folder has one, whatever it is (a folder
// or an unreadable file under that name is reported, not passed over), else
// `installedData` when it exists. People start the programs from anywhere, and the
// shipped data is what they mean when their folder holds none.
SenseDataChoice ChooseSenseDataFile(const std::filesystem::path& installedData);

}  // namespace codelook
