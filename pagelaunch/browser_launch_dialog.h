// The launcher dialog: the browser path and the destination URL, with Browse,
// Rediscover and Defaults to fill them, OK to accept and Cancel to give up.
//
// The dialog keeps no settings of its own. The launch loop sets the five text
// members before each modal run and reads the two edited ones after OK; Rediscover
// and Defaults ask the application's settings operations for values and write
// them into the fields only, so Cancel drops them with every other edit.
//
// It is a template dialog whose OK, Cancel and close box end only a modal run:
// outside one, Cancel does nothing and the close box only hides the window.
#pragma once

#include <wx/icon.h>
#include <wx/textctrl.h>

#include <string>

#include "btnkit/zell_user_button.h"
#include "dialogkit/template_dialog.h"
#include "launch_loop.h"

namespace pagelaunch {

class CBrowserLaunchDlg : public dialogkit::CTemplateDlg, public LaunchDialog {
public:
    // `settings` is the source of Rediscover and Defaults; by default the running
    // application object, when it offers the settings operations.
    explicit CBrowserLaunchDlg(wxWindow* pParent = nullptr, LaunchSettingsOps* settings = nullptr);
    ~CBrowserLaunchDlg() override;

    // Initialises the window (texts, icons, legends, caption, focus) before it
    // becomes visible, then runs it: 1 after OK, 2 after Cancel, Esc or the close box.
    int ShowModal() override;

    // The data exchange, in both directions: binds the control objects, then moves
    // the texts of 1001, 1004, 1003, 1002 and 1006 in that order.
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    // The icon a window manager may show while the dialog is dragged or minimised.
    const wxIcon& QueryDragIcon() const { return m_hIcon; }

    // LaunchDialog
    void Fill(const std::string& browserPath, const std::string& url, const std::string& urlLabel,
              const std::string& pathLabel, const std::string& instructions) override;
    int RunModal() override { return ShowModal(); }
    std::string BrowserPath() const override { return m_strBrowserPath; }
    std::string URL() const override { return m_strURL; }

    // Control objects, bound to the dialog's controls by the data exchange.
    btnkit::ZellUserButton m_btnOK;
    btnkit::ZellUserButton m_btnCancel;
    btnkit::ZellUserButton m_btnRediscover;
    btnkit::ZellUserButton m_btnDefaults;
    btnkit::ZellUserButton m_btnBrowse;
    // The two fields, for the handlers; owned by the window, not by these pointers.
    wxTextCtrl* m_editBrowserPath = nullptr;
    wxTextCtrl* m_editURL = nullptr;

    std::string m_strURL;
    std::string m_strBrowserPath;
    std::string m_strPathLabel;
    std::string m_strURLLabel;
    std::string m_strInstructions;

    wxIcon m_hIcon;

private:
    bool DoDataExchange(bool toWindow);
    LaunchSettingsOps* Settings() const;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnRediscover(wxCommandEvent& event);
    void OnDefaults(wxCommandEvent& event);

    LaunchSettingsOps* m_settings;
    bool m_initialisedThisRun = false;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace pagelaunch
