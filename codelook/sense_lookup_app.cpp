#include "sense_lookup_app.h"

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

}  // namespace codelook
