/*
 * Shows an HTML page in a modal dialog. ShowHelpContents builds the dialog, loads the page and
 * only then runs it, so a page that fails to load leads to a message box and no empty viewer
 * appears. The child windows are created with new and belong to the dialog, which destroys them
 * with itself.
 */
#include "help_viewer.h"

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <system_error>

namespace codelook {

CHelpViewerDlg::CHelpViewerDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Codelook Help", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    m_html = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition,
                              ConvertDialogToPixels(wxSize(300, 200)), wxHW_SCROLLBAR_AUTO);
    auto* close = new wxButton(this, wxID_CLOSE);
    close->SetDefault();
    // This makes the Close button end the modal run, and lets the Escape key do the same, without
    // a handler of its own.
    SetEscapeId(wxID_CLOSE);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_html, wxSizerFlags(1).Expand());
    sizer->Add(close, wxSizerFlags().Right().Border());
    SetSizerAndFit(sizer);
    CentreOnParent();
}

bool CHelpViewerDlg::LoadPage(const std::filesystem::path& page) {
    std::error_code error;
    // With the error code given, a path that cannot be examined yields false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(page, error)) return false;
    // The viewer reports a failed load through the log, which would show a second
    // message later; the caller reports it instead.
    wxLogNull quiet;
    return m_html->LoadFile(wxFileName(wxString(page.native())));
}

bool ShowHelpContents(wxWindow* parent, const std::filesystem::path& page) {
    CHelpViewerDlg viewer(parent);
    if (!viewer.LoadPage(page)) {
        wxMessageBox(
            wxString::Format("The help file\n%s\ncannot be shown.", wxString(page.native())),
            "Codelook", wxOK | wxICON_ERROR, parent);
        return false;
    }
    viewer.ShowModal();
    return true;
}

}  // namespace codelook
