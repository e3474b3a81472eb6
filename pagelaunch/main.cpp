// pagelaunch: opens the product's web page in a web browser.
//
// The application object does all the work in its initialisation and declines to
// run a main loop; that is the normal end here, so the exit status is 0.
#include "browser_launch_app.h"
#include "dialogkit/dialog_program.h"

int main(int argc, char** argv) {
    return dialogkit::RunDialogProgram(
        new pagelaunch::CBrowserLaunchApp, argc, argv,
        "pagelaunch: cannot start the window system (is DISPLAY set?)\n");
}
