#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "dialogkit/dialog_program.h"
#include "program_start.h"
#include "sense_lookup_app.h"
// After the toolkit's headers, which want winsock2.h before it.
#include <windows.h>

namespace codelook {

std::filesystem::path RunningProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void WriteStandardStreamsAsBytes() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// The program is the window too: a GUI program here starts without a toolkit to load
// from shared libraries, and a second program would only be a second file to install.
int StartWindow(int argc, char** argv) {
    return dialogkit::RunDialogProgram(new CSenseLookupApp, argc, argv,
                                       "codelook: cannot open the display; use 'codelook --lookup "
                                       "CODE' for a lookup without a window\n");
}

}  // namespace codelook
