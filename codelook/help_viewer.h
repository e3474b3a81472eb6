// The program's help contents: an HTML page shown in a dialog of its own.
//
// The viewer is modal because the main window is: a modeless window would not
// take input while the main dialog's modal run holds it.
#pragma once

#include <wx/dialog.h>

#include <filesystem>

class wxHtmlWindow;

namespace codelook {

class CHelpViewerDlg : public wxDialog {
public:
    explicit CHelpViewerDlg(wxWindow* parent);

    // Loads the page; false when it cannot be read.
    bool LoadPage(const std::filesystem::path& page);

    wxHtmlWindow* GetHtmlWindow() const { return m_html; }

private:
    wxHtmlWindow* m_html;
};

// Shows `page` over `parent`. A page that cannot be shown gets a message box that
// names it; the function then returns false.
bool ShowHelpContents(wxWindow* parent, const std::filesystem::path& page);

}  // namespace codelook
