// The lookup window: a code field, a Lookup button and the description field that
// shows the engine's answer, with Help, Exit and an About item.
#pragma once

#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/string.h>

#include <filesystem>
#include <functional>
#include <string>

#include "dialogkit/template_dialog.h"
#include "resources.h"

namespace codelook {

// What the window needs from outside; tests put their own in.
struct SenseLookupServices {
    // Typed bytes in, answer bytes out.
    std::function<std::string(const std::string&)> lookup;
    StringLoader loadString;
    std::filesystem::path helpFile;
};

// The sense data engine on SENSDATA.DAT of the working folder, else on the installed
// data file; the program's string table; and the help page. The installed files are
// found relative to `windowProgram`.
SenseLookupServices SenseLookupServicesFor(const std::filesystem::path& windowProgram);

// The same for the running executable.
SenseLookupServices DefaultSenseLookupServices();

// The running executable's path, as the toolkit has it (per platform: file names are
// wide on Windows).
std::filesystem::path ExecutablePath();

class CSenseLookupDlg : public dialogkit::CTemplateDlg {
public:
    explicit CSenseLookupDlg(wxWindow* parent = nullptr,
                             SenseLookupServices services = DefaultSenseLookupServices());
    ~CSenseLookupDlg() override;

    // The texts of the code field and the description field. The fields and these
    // members meet only through the validators' data exchange.
    wxString m_senseData;
    wxString m_description;
    // Icon resource 128.
    wxIconBundle m_hIcon;

    // The menu that stands in for the window menu, filled by the dialog's
    // initialisation.
    wxMenu& GetWindowMenu() { return m_windowMenu; }

    // Pops the window menu up at `where` (client coordinates).
    virtual void ShowWindowMenu(const wxPoint& where);

protected:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnSysCommand(wxCommandEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnLookup(wxCommandEvent& event);
    void OnHelpButton(wxCommandEvent& event);
    void OnSenseDataText(wxCommandEvent& event);
#ifdef __WXMSW__
    // The About item of the real system menu arrives as WM_SYSCOMMAND
    // (sense_lookup_dialog-win32.cpp). An override of the toolkit's Windows-only
    // window procedure can only be declared where the toolkit has one.
    WXLRESULT MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) override;
#endif

private:
    void ShowAbout();
    // Windows has a system menu of its own: the About item goes there too, after a
    // separator, once however often the dialog is initialised. The Linux desktop keeps
    // the window menu to itself, so there the dialog's own menu is all there is.
    void AddAboutToSystemMenu(const wxString& about);

    SenseLookupServices m_services;
    wxMenu m_windowMenu;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace codelook
