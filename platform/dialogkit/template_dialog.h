// A dialog built from a template (dialog_template.h), with the classic dialog
// manager's handling of the two standard commands: command 1 (the OK or Exit
// button) copies the fields into their members and ends the dialog with result 1;
// command 2 (the Escape key, the close box, the window menu's Close) ends it with
// result 2 and copies nothing. Every dialog of both programs derives from it; a
// dialog whose commands mean more binds its own handlers for ids 1 and 2 and for
// the close box, which then come first.
//
// wx's own dialog ends with wxID_OK or wxID_CANCEL whatever ids the buttons carry,
// and sends Escape only to a button with the escape id; template dialogs need not
// have a button 2, so both commands are handled here.
#pragma once

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>

#include "dialogkit/dialog_template.h"

namespace dialogkit {

class CTemplateDlg : public wxDialog {
public:
    // Creates the dialog and its controls in template order (the tab order).
    // `icons` supplies the picture of Icon controls.
    CTemplateDlg(wxWindow* parent, const DialogTemplate& dialogTemplate,
                 const wxIconBundle& icons = wxIconBundle());

    // The control with the given id, or null.
    wxWindow* GetDlgItem(int id) const;

    // Sends a command to the dialog as a button or menu would.
    void SendCommand(int id);

protected:
    // The paint handler's work for a dialog that draws its own icon while it is
    // minimised: the icon centred on the background (iconic_paint.h); a dialog that
    // is not minimised is left to the toolkit. With a bundle the icon has the
    // system's icon size, 32 by 32 when the system names none; a single icon is
    // drawn at its own size.
    void PaintIconic(wxPaintEvent& event, const wxIconBundle& icons);
    void PaintIconic(wxPaintEvent& event, const wxIcon& icon);

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

private:
    void EndWithResult(int result);
    void CreateControl(const ControlTemplate& control, const wxIconBundle& icons);
    void DrawIconCentred(const wxIcon& icon, wxSize size);

    wxDECLARE_EVENT_TABLE();
};

}  // namespace dialogkit
