/*
 * Turns the current process into another program, and finds the path of the program now running.
 * Both functions report failure as text and a return value.
 */
#include "window_start.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "error_text.h"

namespace codelook {

int ExecWindowProgram(const std::filesystem::path& program, char* const* argv, std::ostream& err) {
    // A program started with no arguments at all still hands the window a name.
    static char defaultName[] = "codelook";
    char* const fallback[] = {defaultName, nullptr};
    execv(program.c_str(), argv != nullptr && argv[0] != nullptr ? argv : fallback);
    // Reached only when execv failed, as a successful call never returns. errno is saved first
    // because the stream output may overwrite it.
    const int reason = errno;
    err << "codelook: cannot start the window program " << program.native() << ": "
        << std::strerror(reason) << "\n";
    // A missing file gives 127; any other error, such as EACCES for a file without execute
    // permission, gives 126.
    return reason == ENOENT ? kWindowProgramMissingStatus : kWindowProgramNotRunnableStatus;
}

bool RunningProgramPath(std::filesystem::path* path, std::string* err) {
    std::error_code failure;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) return Fail(err, "cannot find the running program: " + failure.message());
    *path = std::move(self);
    return true;
}

}  // namespace codelook
