// pagelaunch: opens the product's web page in a web browser.
//
// The application object does all the work in its initialisation and declines to
// run a main loop; that is the normal end here, so the exit status is 0.
// --help and --version are answered before any window system is needed.
#include <cstring>
#include <iostream>

#include "browser_launch_app.h"
#include "dialogkit/dialog_program.h"

namespace {

constexpr char kUsage[] =
    "usage: pagelaunch\n"
    "       pagelaunch --help | --version\n"
    "Opens the Mirrowen for Tesk World Wide Web page in a web browser. A dialog shows\n"
    "the browser path and the address; OK saves both and starts the browser.\n"
    "Settings: HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration,\n"
    "\"Browser Path\" and \"User Service URL\" in the user's store, \"Service URL\" from the\n"
    "system store (see regtool(1)). Exit status 0, or 1 when no display can be opened.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return std::cout.flush() ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << MIRROWEN_VERSION << "\n";
        return std::cout.flush() ? 0 : 1;
    }
    return dialogkit::RunDialogProgram(
        new pagelaunch::CBrowserLaunchApp, argc, argv,
        "pagelaunch: cannot start the window system (is DISPLAY set?)\n");
}
