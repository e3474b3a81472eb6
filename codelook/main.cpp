// codelook's entry point: the console actions, or the window by exec.
//
// This program links only the lookup engine and the console, so a lookup from a script
// costs little more than reading the data file; the window toolkit is loaded only by
// the window program, which it becomes when no arguments are given.
//
// On Windows the program is the window too: a GUI program there starts without a
// toolkit to load from shared libraries, and a second program would only be a second
// file to install.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "console_command.h"

#include "install_layout.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "dialogkit/dialog_program.h"
#include "sense_lookup_app.h"
// After the toolkit's headers, which want winsock2.h before it.
#include <windows.h>
#else
#include "window_start.h"
#endif

namespace {

// The running program's path, to find the installed data file from; empty when it
// cannot be had, and then only the working folder is searched.
std::filesystem::path RunningProgram() {
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
#else
    std::filesystem::path self;
    return codelook::RunningProgramPath(&self, nullptr) ? self : std::filesystem::path();
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The console lookup writes the same bytes on both platforms (LF line ends), so
    // scripts and comparisons see one output.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::filesystem::path program = RunningProgram();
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
#ifdef _WIN32
    return dialogkit::RunDialogProgram(new codelook::CSenseLookupApp, argc, argv,
                                       "codelook: cannot open the display; use 'codelook --lookup "
                                       "CODE' for a lookup without a window\n");
#else
    std::filesystem::path self;
    std::string problem;
    if (!codelook::RunningProgramPath(&self, &problem)) {
        std::cerr << "codelook: " << problem << "\n";
        return codelook::kWindowProgramMissingStatus;
    }
    // exec drops whatever stdio still holds.
    std::cout.flush();
    return codelook::ExecWindowProgram(codelook::WindowProgramPath(self), argv, std::cerr);
#endif
}
