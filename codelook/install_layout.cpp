#include "install_layout.h"

#if !defined(CODELOOK_WINDOW_TO_DATA) || !defined(CODELOOK_BIN_TO_WINDOW)
#error "CODELOOK_WINDOW_TO_DATA and CODELOOK_BIN_TO_WINDOW must be set by the build"
#endif

namespace codelook {

std::filesystem::path HelpFilePath(const std::filesystem::path& windowProgram,
                                   std::string_view windowToData) {
    const std::filesystem::path page =
        windowProgram.parent_path() / windowToData / "codelook" / "help" / "codelook.html";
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

}  // namespace codelook
