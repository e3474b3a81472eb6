#include "browser_launch_app.h"

#include <wx/msgdlg.h>

#include <iostream>

#include "browser_launch_dialog.h"
#include "dialogkit/wx_text.h"
#include "resources.h"

namespace pagelaunch {

namespace {

using dialogkit::ToWx;

}  // namespace

void WxMessageSink::ShowMessage(unsigned int stringId) {
    const wxString caption = wxTheApp != nullptr ? wxTheApp->GetAppDisplayName() : wxString();
    wxMessageBox(ToWx(ProgramStrings().Load(stringId)), caption, wxOK);
}

void WxMessageSink::ShowText(const std::string& text) {
    const wxString caption = wxTheApp != nullptr ? wxTheApp->GetAppDisplayName() : wxString();
    wxMessageBox(ToWx(text), caption, wxOK);
}

// A store that cannot be read or written is told on standard error; the message boxes
// keep their fixed texts.
CBrowserLaunchApp::CBrowserLaunchApp() : settings_(messages_, &std::cerr) {}

CBrowserLaunchApp::~CBrowserLaunchApp() = default;

bool CBrowserLaunchApp::OnInit() {
    // The application's name is the caption of every message box.
    SetAppDisplayName(ToWx(ProgramStrings().Load(kIdsAppName)));
    // The buttons' captions come from the program's own table.
    const dialogkit::StringTableSource buttonStrings(ProgramStrings());
    btnkit::ZellUserButton::SetStringSource(&buttonStrings);
    {
        // One dialog for the whole loop, without a parent and not the main window.
        CBrowserLaunchDlg dialog(nullptr, this);
        started_ = RunLaunchLoop(*this, dialog, starter_, messages_);
    }
    btnkit::ZellUserButton::SetStringSource(nullptr);
    return false;
}

std::string CBrowserLaunchApp::GetBrowserPath(bool bRediscover) {
    return settings_.GetBrowserPath(bRediscover);
}

std::string CBrowserLaunchApp::GetUserServiceURL() {
    return settings_.GetUserServiceURL();
}

std::string CBrowserLaunchApp::GetServiceURL() {
    return settings_.GetServiceURL();
}

void CBrowserLaunchApp::SaveBrowserPath(const std::string& path) {
    settings_.SaveBrowserPath(path);
}

void CBrowserLaunchApp::SaveUserServiceURL(const std::string& url) {
    settings_.SaveUserServiceURL(url);
}

}  // namespace pagelaunch
