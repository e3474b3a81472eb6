// The application object of codelook's window: it runs the lookup dialog once and
// then lets the program end (dialogkit::RunDialogProgram starts and stops wx).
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

}  // namespace codelook
