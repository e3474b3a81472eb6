// The launch loop: show the launcher dialog filled from the settings, and on OK
// save both texts and start the browser, until a browser has started or the user
// cancels. No window toolkit here: the loop sees the dialog, the settings and the
// process start only through the interfaces below.
#pragma once

#include <string>

#include "dialogkit/dialog_template.h"
#include "launch_settings.h"
#include "process/process_starter.h"

namespace pagelaunch {

// Results of a modal run of the launcher dialog: the two standard commands.
using dialogkit::kIdCancel;
using dialogkit::kIdOk;

// The five LaunchSettings operations as the loop and the dialog call them: members
// of the application object, which passes them to the registry-backed
// LaunchSettings (launch_settings.h). The seam lets tests put in their own.
class LaunchSettingsOps {
public:
    virtual ~LaunchSettingsOps() = default;
    virtual std::string GetBrowserPath(bool bRediscover) = 0;
    virtual std::string GetUserServiceURL() = 0;
    virtual std::string GetServiceURL() = 0;
    virtual void SaveBrowserPath(const std::string& path) = 0;
    virtual void SaveUserServiceURL(const std::string& url) = 0;
};

// The launcher dialog as the loop uses it: five text members set before each run,
// a modal run that may be repeated, and the two edited texts read after OK.
class LaunchDialog {
public:
    virtual ~LaunchDialog() = default;
    virtual void Fill(const std::string& browserPath, const std::string& url,
                      const std::string& urlLabel, const std::string& pathLabel,
                      const std::string& instructions) = 0;
    // kIdOk after OK (the members then hold the fields' texts), kIdCancel after
    // Cancel; anything else when the dialog could not be shown.
    virtual int RunModal() = 0;
    virtual std::string BrowserPath() const = 0;
    virtual std::string URL() const = 0;
};

// Runs the passes until a browser has started (true) or the loop ends without one
// (false): after Cancel, or after a run that returned neither OK nor Cancel, which
// would otherwise come back at once, pass after pass.
bool RunLaunchLoop(LaunchSettingsOps& settings, LaunchDialog& dialog,
                   process::ProcessStarter& starter, MessageSink& messages);

}  // namespace pagelaunch
