// The lookup window's part for the Linux desktop, which has no system menu to add to.
#include <wx/stdpaths.h>

#include "sense_lookup_dialog.h"

namespace codelook {

std::filesystem::path ExecutablePath() {
    return std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().fn_str().data());
}

void CSenseLookupDlg::AddAboutToSystemMenu(const wxString&) {}

}  // namespace codelook
