#include "install_layout.h"

#ifndef CODELOOK_BIN_TO_DATA
#error "CODELOOK_BIN_TO_DATA must be set by the build"
#endif

namespace codelook {

std::filesystem::path HelpFilePath(const std::filesystem::path& executable,
                                   std::string_view binToData) {
    const std::filesystem::path page =
        executable.parent_path() / binToData / "codelook" / "help" / "codelook.html";
    return page.lexically_normal();
}

std::filesystem::path HelpFilePath(const std::filesystem::path& executable) {
    return HelpFilePath(executable, CODELOOK_BIN_TO_DATA);
}

}  // namespace codelook
