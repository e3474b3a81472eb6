// The settings stores are the user's own files: a failure of one is a fault the user can
// mend, and standard error is not seen when the program starts from the menu.
#include "launch_settings.h"
#include "resources.h"

namespace pagelaunch {

void LaunchSettings::ShowStoreProblem(const std::string& why, bool forWriting) {
    // The boxes of the string table would blame the browser; one box says what is wrong
    // with the store.
    if (storeProblemShown_) return;
    storeProblemShown_ = true;
    messages_.ShowText(
        ProgramStrings().Load(kIdsAppName) +
        (forWriting ? " cannot save its settings: " : " cannot read its settings: ") + why + ".");
}

}  // namespace pagelaunch
