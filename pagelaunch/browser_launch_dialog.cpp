#include "browser_launch_dialog.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/iconbndl.h>

#include "browse_folder.h"
#include "dialogkit/wx_text.h"
#include "resources.h"

namespace pagelaunch {

namespace {

using dialogkit::FromWx;
using dialogkit::ToWx;

#include "pagelaunch_icon.xpm"

// Programs here carry no extension and the toolkit filters by name only, so the
// one filter lists every file; the folder it opens in is where browsers live.
constexpr const char* kBrowseFilter = "Executable Files|*";

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CBrowserLaunchDlg, CTemplateDlg)
    EVT_INIT_DIALOG(CBrowserLaunchDlg::OnInitDialog)
    EVT_PAINT(CBrowserLaunchDlg::OnPaint)
    EVT_BUTTON(kIdOk, CBrowserLaunchDlg::OnOK)
    EVT_BUTTON(kIdCancel, CBrowserLaunchDlg::OnCancel)
    EVT_CLOSE(CBrowserLaunchDlg::OnClose)
    EVT_BUTTON(kIdBrowse, CBrowserLaunchDlg::OnBrowse)
    EVT_BUTTON(kIdRediscover, CBrowserLaunchDlg::OnRediscover)
    EVT_BUTTON(kIdDefaults, CBrowserLaunchDlg::OnDefaults)
wxEND_EVENT_TABLE()
// clang-format on

CBrowserLaunchDlg::CBrowserLaunchDlg(wxWindow* pParent, LaunchSettingsOps* settings)
    : CTemplateDlg(pParent, kBrowserLaunchTemplate),
      m_btnOK(0),
      m_btnCancel(0),
      m_btnRediscover(0),
      m_btnDefaults(0),
      m_btnBrowse(0),
      m_hIcon(pagelaunch_icon_xpm),
      m_settings(settings) {
    // Each text member is exchanged with its control by a validator.
    const std::pair<int, std::string*> exchanged[] = {
        {kIdUrl, &m_strURL},
        {kIdBrowserPath, &m_strBrowserPath},
        {kIdPathLabel, &m_strPathLabel},
        {kIdUrlLabel, &m_strURLLabel},
        {kIdInstructions, &m_strInstructions},
    };
    for (const auto& [id, member] : exchanged) {
        FindWindow(id)->SetValidator(dialogkit::TextExchangeValidator(member));
    }
}

// The control objects are members and go before the window's own destruction
// deletes its children, so no child is deleted twice.
CBrowserLaunchDlg::~CBrowserLaunchDlg() = default;

LaunchSettingsOps* CBrowserLaunchDlg::Settings() const {
    if (m_settings != nullptr) return m_settings;
    return dynamic_cast<LaunchSettingsOps*>(wxTheApp);
}

void CBrowserLaunchDlg::Fill(const std::string& browserPath, const std::string& url,
                             const std::string& urlLabel, const std::string& pathLabel,
                             const std::string& instructions) {
    m_strBrowserPath = browserPath;
    m_strURL = url;
    m_strURLLabel = urlLabel;
    m_strPathLabel = pathLabel;
    m_strInstructions = instructions;
}

bool CBrowserLaunchDlg::DoDataExchange(bool toWindow) {
    // A binding takes effect only once; later runs find the objects bound.
    const bool bound = m_btnOK.Attach(this, kIdOk) && m_btnCancel.Attach(this, kIdCancel) &&
                       m_btnRediscover.Attach(this, kIdRediscover) &&
                       m_btnDefaults.Attach(this, kIdDefaults) &&
                       m_btnBrowse.Attach(this, kIdBrowse);
    if (!bound) return false;
    if (m_editBrowserPath == nullptr)
        m_editBrowserPath = dynamic_cast<wxTextCtrl*>(FindWindow(kIdBrowserPath));
    if (m_editURL == nullptr) m_editURL = dynamic_cast<wxTextCtrl*>(FindWindow(kIdUrl));
    if (m_editBrowserPath == nullptr || m_editURL == nullptr) return false;

    for (int id : {kIdUrl, kIdBrowserPath, kIdPathLabel, kIdUrlLabel, kIdInstructions}) {
        wxWindow* control = FindWindow(id);
        wxValidator* validator = control != nullptr ? control->GetValidator() : nullptr;
        if (validator == nullptr) return false;
        if (!(toWindow ? validator->TransferToWindow() : validator->TransferFromWindow()))
            return false;
    }
    return true;
}

bool CBrowserLaunchDlg::TransferDataToWindow() {
    return DoDataExchange(true);
}

bool CBrowserLaunchDlg::TransferDataFromWindow() {
    return DoDataExchange(false);
}

int CBrowserLaunchDlg::ShowModal() {
    // Everything the template stores as a placeholder is replaced here, before the
    // window is shown; the toolkit's own initialisation on showing then finds the
    // run initialised.
    m_initialisedThisRun = false;
    InitDialog();
    CentreOnScreen();
    const int result = wxDialog::ShowModal();
    m_initialisedThisRun = false;
    return result;
}

void CBrowserLaunchDlg::OnInitDialog(wxInitDialogEvent&) {
    if (m_initialisedThisRun) return;
    m_initialisedThisRun = true;

    TransferDataToWindow();

    wxIconBundle icons;
    icons.AddIcon(m_hIcon);
    SetIcons(icons);

    const std::pair<btnkit::ZellUserButton*, unsigned int> legends[] = {
        {&m_btnBrowse, kIdsLegendBrowse},     {&m_btnRediscover, kIdsLegendRediscover},
        {&m_btnDefaults, kIdsLegendDefaults}, {&m_btnOK, kIdsLegendOk},
        {&m_btnCancel, kIdsLegendCancel},
    };
    for (const auto& [button, id] : legends) button->SetLegend(id);

    SetTitle(ToWx(ProgramStrings().Load(kIdsCaption)));

    // The first tab stop, OK, starts with the focus, so Enter right away means OK.
    m_btnOK.SetFocus();
}

void CBrowserLaunchDlg::OnPaint(wxPaintEvent& event) {
    PaintIconic(event, m_hIcon);
}

void CBrowserLaunchDlg::OnOK(wxCommandEvent&) {
    if (Validate() && TransferDataFromWindow()) EndModal(kIdOk);
}

void CBrowserLaunchDlg::OnCancel(wxCommandEvent&) {
    if (IsModal()) EndModal(kIdCancel);
}

void CBrowserLaunchDlg::OnClose(wxCloseEvent& event) {
    if (IsModal()) {
        EndModal(kIdCancel);
    } else {
        // Outside a run the window only hides: it lives as long as this object.
        event.Veto();
        Hide();
    }
}

void CBrowserLaunchDlg::OnBrowse(wxCommandEvent&) {
    if (m_editBrowserPath == nullptr) return;
    wxFileDialog dialog(this, wxFileSelectorPromptStr,
                        ToWx(BrowseStartFolder(FromWx(m_editBrowserPath->GetValue()))),
                        wxEmptyString, kBrowseFilter, wxFD_OPEN);
    dialog.SetFilterIndex(0);
    if (dialog.ShowModal() != wxID_OK) return;
    wxString path = dialog.GetPath();
    if (path.empty() && !dialog.GetFilename().empty()) {
        // Under the toolkit's test hook the full path can come back empty, while
        // the folder and the name are set.
        path = wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath();
    }
    if (!path.empty()) m_editBrowserPath->ChangeValue(path);
}

void CBrowserLaunchDlg::OnRediscover(wxCommandEvent&) {
    LaunchSettingsOps* settings = Settings();
    if (settings == nullptr || m_editBrowserPath == nullptr) return;
    m_editBrowserPath->ChangeValue(ToWx(settings->GetBrowserPath(true)));
}

void CBrowserLaunchDlg::OnDefaults(wxCommandEvent& event) {
    OnRediscover(event);
    LaunchSettingsOps* settings = Settings();
    if (settings == nullptr || m_editURL == nullptr) return;
    m_editURL->ChangeValue(ToWx(settings->GetServiceURL()));
}

}  // namespace pagelaunch
