// The lookup window's Windows-only part: the About item in the real system menu.
#include <wx/msw/wrapwin.h>
#include <wx/stdpaths.h>

#include "sense_lookup_dialog.h"

namespace codelook {

std::filesystem::path ExecutablePath() {
    // File names are wide on Windows; the path takes them as they are.
    return std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().ToStdWstring());
}

void CSenseLookupDlg::AddAboutToSystemMenu(const wxString& about) {
    HMENU system = ::GetSystemMenu(static_cast<HWND>(GetHWND()), FALSE);
    if (system != nullptr &&
        ::GetMenuState(system, kIdAboutCommand, MF_BYCOMMAND) == static_cast<UINT>(-1)) {
        ::AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(system, MF_STRING, kIdAboutCommand, about.wc_str());
    }
}

WXLRESULT CSenseLookupDlg::MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) {
    // The low four bits of a system command are the system's own.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == kIdAboutCommand) {
        ShowAbout();
        return 0;
    }
    return CTemplateDlg::MSWWindowProc(message, wParam, lParam);
}

}  // namespace codelook
