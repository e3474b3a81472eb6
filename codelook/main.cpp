// codelook's entry point: the console actions, or the window by exec.
//
// This program links only the lookup engine and the console, so a lookup from a script
// costs little more than reading the data file; the window toolkit is loaded only by
// the window program, which it becomes when no arguments are given.
#include <iostream>
#include <string>

#include "console_lookup.h"
#include "install_layout.h"
#include "window_start.h"

int main(int argc, char** argv) {
    if (const auto status = codelook::RunConsoleCommand(argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    std::filesystem::path self;
    std::string problem;
    if (!codelook::RunningProgramPath(&self, &problem)) {
        std::cerr << "codelook: " << problem << "\n";
        return codelook::kWindowProgramMissingStatus;
    }
    // exec drops whatever stdio still holds.
    std::cout.flush();
    return codelook::ExecWindowProgram(codelook::WindowProgramPath(self), argv, std::cerr);
}
