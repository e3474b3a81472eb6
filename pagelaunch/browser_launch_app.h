// The launcher's application object: it names the program, runs the launch loop
// in its initialisation and ends the program when the loop is done.
#pragma once

#include <wx/app.h>

#include <string>

#include "launch_loop.h"
#include "launch_settings.h"
#include "process/process_starter.h"

namespace pagelaunch {

// Shows a string of the program's table in a message box with an OK button,
// captioned with the application's name.
class WxMessageSink : public MessageSink {
public:
    void ShowMessage(unsigned int stringId) override;
    void ShowText(const std::string& text) override;
};

class CBrowserLaunchApp : public wxApp, public LaunchSettingsOps {
public:
    CBrowserLaunchApp();
    ~CBrowserLaunchApp() override;

    // Runs the whole program and returns false, so the toolkit ends the program
    // without a main loop of its own.
    bool OnInit() override;

    // The settings operations, kept in the settings store.
    std::string GetBrowserPath(bool bRediscover) override;
    std::string GetUserServiceURL() override;
    std::string GetServiceURL() override;
    void SaveBrowserPath(const std::string& path) override;
    void SaveUserServiceURL(const std::string& url) override;

    // Whether the last run of the loop started a browser.
    bool Started() const { return started_; }

private:
    WxMessageSink messages_;
    LaunchSettings settings_;
    process::SystemProcessStarter starter_;
    bool started_ = false;
};

}  // namespace pagelaunch
