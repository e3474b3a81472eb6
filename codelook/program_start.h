// What codelook's entry point does differently per platform (program_start-posix.cpp,
// program_start-win32.cpp): where the program lies, how its output is written, and
// how the window starts when the console has nothing to do.
#pragma once

#include <filesystem>

namespace codelook {

// The running program's path, to find the installed data file from; empty when it
// cannot be had, and then only the working folder is searched.
std::filesystem::path RunningProgram();

// Makes standard output and standard error write bytes as they are, so the console
// writes the same bytes on every platform (LF line ends).
void WriteStandardStreamsAsBytes();

// Starts the window and returns the status to exit with.
int StartWindow(int argc, char** argv);

}  // namespace codelook
