#include "sense_lookup_app.h"

#include <wx/init.h>

#include <cstdio>

#include "sense_lookup_dialog.h"

namespace codelook {

CSenseLookupApp::CSenseLookupApp() = default;
CSenseLookupApp::~CSenseLookupApp() = default;

bool CSenseLookupApp::OnInit() {
    // The base class's OnInit() would parse the command line, which the console
    // side has already handled, so it is not called.
    SetAppName("codelook");
    SetAppDisplayName("Codelook");

    CSenseLookupDlg dialog;
    SetTopWindow(&dialog);
    dialog.ShowModal();
    SetTopWindow(nullptr);
    return false;
}

int RunWindowProgram(int argc, char** argv) {
    // wx's own entry point turns a false OnInit() into exit status 255. Here the
    // start-up, the initialisation that runs the dialog and the clean-up are called
    // one by one, and a normal close ends with 0.
    wxApp::SetInstance(new CSenseLookupApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr,
                     "codelook: cannot open the display; use 'codelook --lookup CODE' "
                     "for a lookup without a window\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxEntryCleanup();
    return 0;
}

}  // namespace codelook
