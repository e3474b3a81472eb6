#include "launch_loop.h"

#include "resources.h"

namespace pagelaunch {

bool RunLaunchLoop(LaunchSettingsOps& settings, LaunchDialog& dialog,
                   process::ProcessStarter& starter, MessageSink& messages) {
    int lastResult = kIdOk;
    bool started = false;
    while (lastResult != kIdCancel) {
        // Every pass reads the settings afresh, so after a failed start the dialog
        // shows what was just saved (or the default address when none was).
        const std::string browserPath = settings.GetBrowserPath(false);
        std::string url = settings.GetUserServiceURL();
        if (url.empty()) url = settings.GetServiceURL();

        dialog.Fill(
            browserPath, url, ProgramStrings().Load(kIdsUrlLabel),
            ProgramStrings().Load(kIdsPathLabel),
            ProgramStrings().Load(kIdsInstructions1) + ProgramStrings().Load(kIdsInstructions2));

        lastResult = dialog.RunModal();
        if (lastResult == kIdOk) {
            const std::string confirmedPath = dialog.BrowserPath();
            const std::string confirmedURL = dialog.URL();
            // Saved before the start and whatever it does: what the user confirmed
            // is kept even when the browser then fails to start.
            settings.SaveBrowserPath(confirmedPath);
            settings.SaveUserServiceURL(confirmedURL);

            started = starter.Start(confirmedPath + " " + confirmedURL);
            if (!started) messages.ShowMessage(kIdsStartFailed);
        } else if (lastResult != kIdCancel) {
            break;
        }
        if (started) break;
    }
    return started;
}

}  // namespace pagelaunch
