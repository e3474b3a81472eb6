// pagelaunch: opens the product's web page in a web browser.
//
// The application object does all the work in its initialisation and declines to
// run a main loop; that is the normal end here, so the exit status is 0.
// The command line is read before any window system is needed: --help and --version
// are answered, and a mistake is reported, on the terminal.
#include <iostream>
#include <string>
#include <vector>

#include "browser_launch_app.h"
#include "dialogkit/dialog_program.h"
#include "launch_arguments.h"

namespace {

constexpr char kUsage[] =
    "usage: pagelaunch\n"
    "       pagelaunch --help | --version\n"
    "Opens the Mirrowen for Tesk World Wide Web page in a web browser. A dialog shows\n"
    "the browser path and the address; OK saves both and starts the browser.\n"
    "Settings: HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration,\n"
    "\"Browser Path\" and \"User Service URL\" in the user's store, \"Service URL\" from the\n"
    "system store (see regtool(1)). Exit status 0, 1 when no display can be opened, 2\n"
    "when the command line is not understood.\n";

}  // namespace

int main(int argc, char** argv) {
    const pagelaunch::StartArguments start =
        pagelaunch::ReadStartArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (start.request) {
        case pagelaunch::StartRequest::kHelp:
            std::cout << kUsage;
            return std::cout.flush() ? 0 : 1;
        case pagelaunch::StartRequest::kVersion:
            std::cout << MIRROWEN_VERSION << "\n";
            return std::cout.flush() ? 0 : 1;
        case pagelaunch::StartRequest::kUsageError:
            std::cerr << "pagelaunch: " << start.problem << "\n" << kUsage;
            return pagelaunch::kExitUsage;
        case pagelaunch::StartRequest::kDialog:
            break;
    }
    // The toolkit sees no arguments: every one has been read above.
    char* toolkitArgv[] = {argv[0], nullptr};
    return dialogkit::RunDialogProgram(
        new pagelaunch::CBrowserLaunchApp, 1, toolkitArgv,
        "pagelaunch: cannot start the window system (is DISPLAY set?)\n");
}
