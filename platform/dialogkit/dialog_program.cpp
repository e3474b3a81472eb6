#include "dialogkit/dialog_program.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>

namespace dialogkit {

bool StartToolkit(wxApp* app, int& argc, char** argv) {
    // wx needs its application object before wxEntryStart, or the toolkit is never
    // initialised.
    wxApp::SetInstance(app);
    return wxEntryStart(argc, argv);
}

void StopToolkit() {
    wxEntryCleanup();
}

int RunDialogProgram(wxApp* app, int argc, char** argv, const char* noDisplayMessage) {
    if (!StartToolkit(app, argc, argv)) {
        std::fputs(noDisplayMessage, stderr);
        return 1;
    }
    wxTheApp->CallOnInit();
    StopToolkit();
    return 0;
}

}  // namespace dialogkit
