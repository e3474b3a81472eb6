// A dialog built from a numbered template, with the classic dialog manager's
// handling of the two standard commands: command 1 (the OK or Exit button) copies
// the fields into their members and ends the dialog with result 1; command 2 (the
// Escape key, the close box, the window menu's Close) ends it with result 2 and
// copies nothing.
//
// wx's own dialog ends with wxID_OK or wxID_CANCEL whatever ids the buttons carry,
// and sends Escape only to a button with the escape id; template dialogs have no
// button 2, so both commands are handled here.
#pragma once

#include <wx/dialog.h>
#include <wx/iconbndl.h>

#include "window_resources.h"

namespace codelook {

class CTemplateDialog : public wxDialog {
public:
    // Creates the dialog and its controls in template order (the tab order).
    // `icons` supplies the picture of Icon controls.
    CTemplateDialog(wxWindow* parent, const DialogTemplate& dialogTemplate,
                    const wxIconBundle& icons = wxIconBundle());

    // The control with the given id, or null.
    wxWindow* GetDlgItem(int id) const;

    // Sends a command to the dialog as a button or menu would.
    void SendCommand(int id);

protected:
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

private:
    void EndWithResult(int result);
    void CreateControl(const ControlTemplate& control, const wxIconBundle& icons);

    wxDECLARE_EVENT_TABLE();
};

}  // namespace codelook
