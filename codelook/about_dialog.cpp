#include "about_dialog.h"

#include "main_icon.h"

namespace codelook {

// clang-format off
wxBEGIN_EVENT_TABLE(CAboutDlg, CTemplateDlg)
    EVT_INIT_DIALOG(CAboutDlg::OnInitDialog)
wxEND_EVENT_TABLE()
// clang-format on

CAboutDlg::CAboutDlg(wxWindow* owner)
    : CTemplateDlg(owner, AboutDialogTemplate(), LoadMainIcon()), m_icons(LoadMainIcon()) {
    SetIcons(m_icons);
    // Centred before it is first shown, so the window does not jump into place.
    CentreOnParent();
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::OnInitDialog(wxInitDialogEvent& event) {
    wxDialog::OnInitDialog(event);
    // The first control that takes the focus is the OK button.
    if (wxWindow* ok = GetDlgItem(kIdOk)) ok->SetFocus();
}

}  // namespace codelook
