// pagelaunch: opens the product's web page in a web browser.
//
// The application object does all the work in its initialisation and declines to
// run a main loop; that is the normal end here, so the exit status is 0.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>

#include "browser_launch_app.h"

wxIMPLEMENT_APP_NO_MAIN(pagelaunch::CBrowserLaunchApp);

int main(int argc, char** argv) {
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "pagelaunch: cannot start the window system (is DISPLAY set?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxEntryCleanup();
    return 0;
}
