// Starting the lookup window from `codelook`.
//
// The window lives in a program of its own so that the console lookup loads nothing
// of the window toolkit. `codelook` becomes that program by exec: the window runs in
// the same process, so whoever started `codelook` (a desktop, a shell, a script)
// sees the window's exit status and can signal it as before.
#pragma once

#include <filesystem>
#include <ostream>

namespace codelook {

// The statuses a shell gives a command it cannot run: not found, found but not runnable.
inline constexpr int kWindowProgramMissingStatus = 127;
inline constexpr int kWindowProgramNotRunnableStatus = 126;

// Replaces this process with the window program at `program`, passing `argv` (a null-
// terminated array) unchanged, so the window keeps the name it was started by. Returns
// only when the program could not be started: then it reports why on `err` and returns
// one of the statuses above.
int ExecWindowProgram(const std::filesystem::path& program, char* const* argv, std::ostream& err);

// The path of the running program, from /proc; false, with the reason in `err`, when
// it cannot be read.
bool RunningProgramPath(std::filesystem::path* path, std::string* err);

}  // namespace codelook
