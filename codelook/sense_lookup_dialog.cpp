#include "sense_lookup_dialog.h"

#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "about_dialog.h"
#include "dialogkit/wx_text.h"
#include "display_text.h"
#include "help_viewer.h"
#include "install_layout.h"
#include "main_icon.h"
#include "sense_lookup.h"

namespace codelook {

SenseLookupServices DefaultSenseLookupServices() {
    return SenseLookupServicesFor(ExecutablePath());
}

SenseLookupServices SenseLookupServicesFor(const std::filesystem::path& windowProgram) {
    return SenseLookupServices{
        // Chosen at every lookup, as the file is read afresh at every lookup.
        [installed = InstalledSenseDataPath(windowProgram)](const std::string& typed) {
            return SenseLookup(typed, ChooseSenseDataFile(installed).path);
        },
        [](unsigned id) { return ProgramStrings().Load(id); },
        HelpFilePath(windowProgram),
    };
}

// clang-format off
wxBEGIN_EVENT_TABLE(CSenseLookupDlg, CTemplateDlg)
    EVT_INIT_DIALOG(CSenseLookupDlg::OnInitDialog)
    EVT_MENU_RANGE(kIdAboutCommand, kIdAboutCommand + 15, CSenseLookupDlg::OnSysCommand)
    EVT_CONTEXT_MENU(CSenseLookupDlg::OnContextMenu)
    EVT_CHAR_HOOK(CSenseLookupDlg::OnCharHook)
    EVT_PAINT(CSenseLookupDlg::OnPaint)
    EVT_BUTTON(kIdLookup, CSenseLookupDlg::OnLookup)
    EVT_BUTTON(kIdHelpButton, CSenseLookupDlg::OnHelpButton)
    EVT_TEXT(kIdSenseData, CSenseLookupDlg::OnSenseDataText)
wxEND_EVENT_TABLE()
// clang-format on

CSenseLookupDlg::CSenseLookupDlg(wxWindow* parent, SenseLookupServices services)
    : CTemplateDlg(parent, SenseLookupDialogTemplate(), LoadMainIcon()),
      m_hIcon(LoadMainIcon()),
      m_services(std::move(services)) {
    SetIcons(m_hIcon);
    GetDlgItem(kIdSenseData)->SetValidator(wxTextValidator(wxFILTER_NONE, &m_senseData));
    GetDlgItem(kIdDescription)->SetValidator(wxTextValidator(wxFILTER_NONE, &m_description));
    // Centred on the screen before it is first shown, so it does not jump there.
    Centre();
}

CSenseLookupDlg::~CSenseLookupDlg() = default;

void CSenseLookupDlg::OnInitDialog(wxInitDialogEvent& event) {
    // The fields show the members (both empty at the start).
    wxDialog::OnInitDialog(event);

    // Window managers on Linux keep the window menu to themselves, so the About
    // item lives in a menu of the dialog's own: the window's Close, then a
    // separator and the item, as the window menu would end.
    while (m_windowMenu.GetMenuItemCount() > 0) {
        m_windowMenu.Destroy(m_windowMenu.FindItemByPosition(0));
    }
    m_windowMenu.Append(kIdCancel, "&Close");
    const std::string about = m_services.loadString ? m_services.loadString(kIdsAboutBox) : "";
    if (!about.empty()) {
        m_windowMenu.AppendSeparator();
        m_windowMenu.Append(kIdAboutCommand, wxString::FromUTF8(about));
    }
    if (!about.empty()) AddAboutToSystemMenu(wxString::FromUTF8(about));

    GetDlgItem(kIdSenseData)->SetFocus();
}

void CSenseLookupDlg::OnSysCommand(wxCommandEvent& event) {
    if ((event.GetId() & ~0xF) == kIdAboutCommand) {
        ShowAbout();
        return;
    }
    event.Skip();
}

void CSenseLookupDlg::ShowAbout() {
    CAboutDlg about(this);
    about.ShowModal();
}

void CSenseLookupDlg::ShowWindowMenu(const wxPoint& where) {
    PopupMenu(&m_windowMenu, where);
}

void CSenseLookupDlg::OnContextMenu(wxContextMenuEvent& event) {
    // The text fields keep their own edit menu (cut, copy, paste).
    if (dynamic_cast<wxTextCtrl*>(event.GetEventObject()) != nullptr) {
        event.Skip();
        return;
    }
    const wxPoint screen = event.GetPosition();
    ShowWindowMenu(screen == wxDefaultPosition ? wxPoint(0, 0) : ScreenToClient(screen));
}

void CSenseLookupDlg::OnCharHook(wxKeyEvent& event) {
    // The keyboard's menu key and Shift+F10 open the window menu from anywhere in
    // the dialog, the text fields included, so the About item is always in reach.
    const int key = event.GetKeyCode();
    if ((key == WXK_MENU && !event.HasAnyModifiers()) ||
        (key == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT)) {
        ShowWindowMenu(wxPoint(0, 0));
        return;
    }
    event.Skip();
}

void CSenseLookupDlg::OnPaint(wxPaintEvent& event) {
    PaintIconic(event, m_hIcon);
}

void CSenseLookupDlg::OnLookup(wxCommandEvent&) {
    // The description field's text is copied too, but the answer replaces it.
    TransferDataFromWindow();
    // The engine reads bytes in the data file's code page; the answer comes back as
    // such bytes and is decoded for display.
    const std::string answer = m_services.lookup(TypedTextToBytes(dialogkit::FromWx(m_senseData)));
    m_description = wxString::FromUTF8(AnswerBytesToText(answer));
    TransferDataToWindow();
}

void CSenseLookupDlg::OnHelpButton(wxCommandEvent&) {
    ShowHelpContents(this, m_services.helpFile);
}

void CSenseLookupDlg::OnSenseDataText(wxCommandEvent& event) {
    // Letters become upper case as they are typed or pasted. wxTextCtrl's own
    // ForceUpper() mangles typed text on GTK, so the field is mended here, with the
    // caret and selection put back where they were.
    auto* field = wxStaticCast(event.GetEventObject(), wxTextCtrl);
    const wxString value = field->GetValue();
    const wxString upper = value.Upper();
    if (upper != value) {
        long from = 0;
        long to = 0;
        field->GetSelection(&from, &to);
        const long caret = field->GetInsertionPoint();
        field->ChangeValue(upper);
        if (from != to) {
            field->SetSelection(from, to);
        } else {
            field->SetInsertionPoint(caret);
        }
    }
    event.Skip();
}

}  // namespace codelook
