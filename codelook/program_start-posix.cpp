#include <iostream>
#include <string>

#include "install_layout.h"
#include "program_start.h"
#include "window_start.h"

namespace codelook {

std::filesystem::path RunningProgram() {
    std::filesystem::path self;
    return RunningProgramPath(&self, nullptr) ? self : std::filesystem::path();
}

void WriteStandardStreamsAsBytes() {
    // POSIX streams have no text mode.
}

// The window is a program of its own, which this process becomes by exec.
int StartWindow(int, char** argv) {
    std::filesystem::path self;
    std::string problem;
    if (!RunningProgramPath(&self, &problem)) {
        std::cerr << "codelook: " << problem << "\n";
        return kWindowProgramMissingStatus;
    }
    // exec drops whatever stdio still holds.
    std::cout.flush();
    return ExecWindowProgram(WindowProgramPath(self), argv, std::cerr);
}

}  // namespace codelook
