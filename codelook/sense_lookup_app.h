// The application object of codelook's window: it runs the lookup dialog once and
// then lets the program end.
#pragma once

#include <wx/app.h>

namespace codelook {

class CSenseLookupApp : public wxApp {
public:
    CSenseLookupApp();
    ~CSenseLookupApp() override;

    // Runs the lookup dialog modally and returns false, so that no message loop of
    // the application's own follows; the caller then ends the program.
    bool OnInit() override;
};

// Runs the window program: wx start-up, the dialog, wx clean-up. Returns the exit
// status: 0 after the dialog has closed, 1 when no display can be opened.
int RunWindowProgram(int argc, char** argv);

}  // namespace codelook
