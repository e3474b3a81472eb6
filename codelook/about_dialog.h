// The About dialog: program name, release and icon, with an OK button.
#pragma once

#include <wx/iconbndl.h>

#include "dialogkit/template_dialog.h"
#include "resources.h"

namespace codelook {

class CAboutDlg : public dialogkit::CTemplateDlg {
public:
    // `owner` is the window that the dialog is centred over; a dialog without one
    // is centred on the screen.
    explicit CAboutDlg(wxWindow* owner = nullptr);
    ~CAboutDlg() override;

private:
    void OnInitDialog(wxInitDialogEvent& event);

    wxIconBundle m_icons;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace codelook
