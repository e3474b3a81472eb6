// codelook's entry point: the console actions, or the window.
//
// This program links only the lookup engine and the console, so a lookup from a script
// costs little more than reading the data file; the window toolkit is loaded only by
// the window program, which it becomes when no arguments are given.
//
// On Windows the program is the window too: a GUI program there starts without a
// toolkit to load from shared libraries, and a second program would only be a second
// file to install. What differs is in program_start-posix.cpp and -win32.cpp.
#include <filesystem>
#include <iostream>
#include <memory>

#include "console_command.h"
#include "install_layout.h"
#include "program_start.h"

int main(int argc, char** argv) {
    codelook::WriteStandardStreamsAsBytes();
    const std::filesystem::path program = codelook::RunningProgram();
    const std::filesystem::path installedData =
        program.empty() ? std::filesystem::path()
                        : codelook::InstalledSenseDataPath(codelook::WindowProgramPath(program));
    // Standard input is read by descriptor, so that an answer can be handed on as soon
    // as the next read would wait.
    const std::unique_ptr<codelook::ByteInput> input = codelook::StandardInput();
    if (const auto status = codelook::RunConsoleCommand(argc, argv, std::cout, std::cerr,
                                                        installedData, input.get())) {
        return *status;
    }
    return codelook::StartWindow(argc, argv);
}
