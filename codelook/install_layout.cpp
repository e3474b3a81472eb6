/*
 * Derives the places of the help page, the window program and the sense data from the path of a
 * running program, and picks the data file for a lookup. Each path function joins a relative step
 * to the program's folder; the one-argument forms pass the step set by the build. Only
 * ChooseSenseDataFile looks at the disk.
 */
#include "install_layout.h"

#include <system_error>

#include "sense_lookup.h"

#if !defined(CODELOOK_WINDOW_TO_DATA) || !defined(CODELOOK_BIN_TO_WINDOW) || \
    !defined(CODELOOK_WINDOW_TO_SENSE_DATA)
#error "CODELOOK_WINDOW_TO_DATA, CODELOOK_BIN_TO_WINDOW and CODELOOK_WINDOW_TO_SENSE_DATA must be set by the build"
#endif

namespace codelook {

std::filesystem::path HelpFilePath(const std::filesystem::path& windowProgram,
                                   std::string_view windowToData) {
    const std::filesystem::path page =
        windowProgram.parent_path() / windowToData / "codelook" / "help" / "codelook.html";
    // Normalising works on the text alone: it folds each ".." into the folder before it, follows
    // no symbolic links and does not need the page to exist.
    return page.lexically_normal();
}

std::filesystem::path HelpFilePath(const std::filesystem::path& windowProgram) {
    return HelpFilePath(windowProgram, CODELOOK_WINDOW_TO_DATA);
}

std::filesystem::path WindowProgramPath(const std::filesystem::path& consoleProgram,
                                        std::string_view binToWindow) {
    const std::filesystem::path program =
        consoleProgram.parent_path() / binToWindow / kWindowProgramName;
    return program.lexically_normal();
}

std::filesystem::path WindowProgramPath(const std::filesystem::path& consoleProgram) {
    return WindowProgramPath(consoleProgram, CODELOOK_BIN_TO_WINDOW);
}

std::filesystem::path InstalledSenseDataPath(const std::filesystem::path& windowProgram,
                                             std::string_view windowToSenseData) {
    const std::filesystem::path data =
        windowProgram.parent_path() / windowToSenseData / kSenseDataFileName;
    return data.lexically_normal();
}

std::filesystem::path InstalledSenseDataPath(const std::filesystem::path& windowProgram) {
    return InstalledSenseDataPath(windowProgram, CODELOOK_WINDOW_TO_SENSE_DATA);
}

SenseDataChoice ChooseSenseDataFile(const std::filesystem::path& installedData) {
    // Anything under the name counts as there, even when it cannot be examined, so
    // that its reason is reported rather than another file read in its place.
    std::error_code ec;
    const auto here = std::filesystem::status(kSenseDataFileName, ec);
    // A status that fails for another reason, such as a denied permission, has a type other than
    // not_found and so counts as there. The name returned is relative, so the file must be opened
    // before the working folder changes.
    if (here.type() != std::filesystem::file_type::not_found) return {kSenseDataFileName, true};
    // An empty path means that the caller knows of no installation. An installed file that exists
    // but cannot be examined is still chosen, by the same rule as above.
    if (!installedData.empty() &&
        std::filesystem::status(installedData, ec).type() != std::filesystem::file_type::not_found) {
        return {installedData.string(), true};
    }
    return {kSenseDataFileName, false};
}

}  // namespace codelook
