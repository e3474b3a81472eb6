// codelook's entry point: the console actions first, then the window.
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "console_lookup.h"
#include "dialogkit/dialog_program.h"
#include "sense_lookup_app.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    // The console lookup writes the same bytes on both platforms (LF line ends), so
    // scripts and comparisons see one output.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // The console actions need no display, so they run before wx is touched.
    if (const auto status = codelook::RunConsoleCommand(argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    return dialogkit::RunDialogProgram(new codelook::CSenseLookupApp, argc, argv,
                                       "codelook: cannot open the display; use 'codelook --lookup "
                                       "CODE' for a lookup without a window\n");
}
