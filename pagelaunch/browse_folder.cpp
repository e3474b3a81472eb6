/*
 * Cuts a path at its last slash and accepts the result only if that directory exists; an empty
 * string moves the search on to the next candidate.
 */
#include "browse_folder.h"

#include <filesystem>

#include "process/command_line.h"

namespace pagelaunch {

std::string BrowseStartFolder(const std::string& currentPath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto folderOf = [&](const std::string& file) -> std::string {
        const std::string::size_type slash = file.rfind('/');
        if (slash == std::string::npos) return {};
        // For "/run" the slash is at 0, and substr would give an empty string.
        std::string folder = slash == 0 ? "/" : file.substr(0, slash);
        // Passing ec turns a failed lookup into false instead of an exception.
        return fs::is_directory(folder, ec) ? folder : std::string();
    };
    const process::ParsedCommandLine parsed = process::SplitCommandLine(
        currentPath, process::CurrentSearchPath(), process::SystemFileProbe());
    std::string folder = folderOf(parsed.program);
    if (folder.empty()) folder = folderOf(currentPath);
    if (folder.empty()) folder = "/usr/bin";
    return folder;
}

}  // namespace pagelaunch
