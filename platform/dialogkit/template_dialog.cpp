#include "dialogkit/template_dialog.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogkit/iconic_paint.h"

namespace dialogkit {

// clang-format off
wxBEGIN_EVENT_TABLE(CTemplateDlg, wxDialog)
    EVT_BUTTON(kIdOk, CTemplateDlg::OnOK)
    EVT_BUTTON(kIdCancel, CTemplateDlg::OnCancel)
    EVT_MENU(kIdCancel, CTemplateDlg::OnCancel)
    EVT_CHAR_HOOK(CTemplateDlg::OnCharHook)
    EVT_CLOSE(CTemplateDlg::OnCloseWindow)
wxEND_EVENT_TABLE()
// clang-format on

CTemplateDlg::CTemplateDlg(wxWindow* parent, const DialogTemplate& dialogTemplate,
                           const wxIconBundle& icons) {
    // A caption with a close box, fixed size, no minimise or maximise box: the
    // modal frame of a template dialog.
    Create(parent, dialogTemplate.id, wxString::FromUTF8(dialogTemplate.caption), wxDefaultPosition,
           wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    SetAffirmativeId(kIdOk);
    SetEscapeId(kIdCancel);

#ifdef __WXMSW__
    // On Windows the templates keep their own font, as the resource compiler gave it to
    // every dialog: 8-point MS Sans Serif. Dialog units follow it, as MapDialogRect
    // measures them, and the controls take it over.
    SetFont(wxFont(wxFontInfo(8).FaceName("MS Sans Serif")));
#endif
    // Dialog units follow the dialog's font, so the conversion needs the window
    // to exist first.
    SetClientSize(ConvertDialogToPixels(wxSize(dialogTemplate.cx, dialogTemplate.cy)));
    wxPoint origin = ConvertDialogToPixels(wxPoint(dialogTemplate.x, dialogTemplate.y));
    if (parent != nullptr) origin += parent->GetScreenPosition();
    Move(origin);

    for (const ControlTemplate& control : dialogTemplate.controls) CreateControl(control, icons);
}

void CTemplateDlg::CreateControl(const ControlTemplate& control, const wxIconBundle& icons) {
    const wxPoint pos = ConvertDialogToPixels(wxPoint(control.x, control.y));
    const wxSize size = ConvertDialogToPixels(wxSize(control.cx, control.cy));
    const int id = control.id == kIdStatic ? wxID_ANY : control.id;
    const wxString text = wxString::FromUTF8(control.text != nullptr ? control.text : "");

    switch (control.kind) {
        case ControlKind::PushButton:
            new wxButton(this, id, text, pos, size);
            break;
        case ControlKind::DefaultPushButton:
            (new wxButton(this, id, text, pos, size))->SetDefault();
            break;
        case ControlKind::StaticText:
            new wxStaticText(this, id, text, pos, size, wxALIGN_LEFT | wxST_NO_AUTORESIZE);
            break;
        case ControlKind::Edit:
            // Without wxTE_PROCESS_ENTER the Enter key presses the default button.
            new wxTextCtrl(this, id, text, pos, size);
            break;
        case ControlKind::MultiLineEdit: {
            long style = wxTE_MULTILINE | wxTE_WORDWRAP;
            if (control.styles & kVerticalScroll) style |= wxVSCROLL | wxALWAYS_SHOW_SB;
            new wxTextCtrl(this, id, text, pos, size, style);
            break;
        }
        case ControlKind::Icon: {
            // The picture keeps its own 32 by 32 pixels inside the tabled area.
            const wxIcon icon =
                icons.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER);
            new wxStaticBitmap(this, id, icon, pos, size);
            break;
        }
    }
}

wxWindow* CTemplateDlg::GetDlgItem(int id) const {
    return FindWindow(id);
}

void CTemplateDlg::SendCommand(int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

void CTemplateDlg::PaintIconic(wxPaintEvent& event, const wxIconBundle& icons) {
    if (!IsIconized()) {
        event.Skip();
        return;
    }
    int cx = wxSystemSettings::GetMetric(wxSYS_ICON_X, this);
    int cy = wxSystemSettings::GetMetric(wxSYS_ICON_Y, this);
    if (cx <= 0) cx = 32;
    if (cy <= 0) cy = 32;
    DrawIconCentred(icons.GetIcon(wxSize(cx, cy), wxIconBundle::FALLBACK_NEAREST_LARGER),
                    wxSize(cx, cy));
}

void CTemplateDlg::PaintIconic(wxPaintEvent& event, const wxIcon& icon) {
    if (!IsIconized()) {
        event.Skip();
        return;
    }
    DrawIconCentred(icon, wxSize(icon.GetWidth(), icon.GetHeight()));
}

void CTemplateDlg::DrawIconCentred(const wxIcon& icon, wxSize size) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const wxRect rect = GetClientRect();
    const IconOrigin origin =
        IconicIconOrigin(ClientRect{rect.GetLeft(), rect.GetTop(), rect.GetLeft() + rect.GetWidth(),
                                    rect.GetTop() + rect.GetHeight()},
                         size.x, size.y);
    dc.DrawIcon(icon, origin.x, origin.y);
}

void CTemplateDlg::OnOK(wxCommandEvent&) {
    // Like the dialog manager's OK: the fields reach their members, and only then
    // does the dialog end.
    if (!Validate() || !TransferDataFromWindow()) return;
    EndWithResult(kIdOk);
}

void CTemplateDlg::OnCancel(wxCommandEvent&) {
    EndWithResult(kIdCancel);
}

void CTemplateDlg::EndWithResult(int result) {
    // A dialog that is shown without a modal run is hidden instead, as the dialog
    // manager does; either way its result can be read afterwards.
    SetReturnCode(result);
    EndDialog(result);
}

void CTemplateDlg::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
        SendCommand(kIdCancel);
        return;
    }
    event.Skip();
}

void CTemplateDlg::OnCloseWindow(wxCloseEvent&) {
    SendCommand(kIdCancel);
}

}  // namespace dialogkit
