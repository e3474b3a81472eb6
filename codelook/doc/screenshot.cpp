// Makes doc/codelook.md's picture of the lookup window: the window on the shipped data
// after a lookup of 080e, written as a PNG file. Run under a display, e.g. Xvfb:
//   codelook_screenshot OUT.png
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdio>
#include <filesystem>

#include "dialogkit/dialog_program.h"
#include "sense_lookup_dialog.h"

namespace {

bool Capture(wxWindow& window, const wxString& path) {
    const wxSize size = window.GetClientSize();
    wxBitmap bitmap(size);
    wxMemoryDC memory(bitmap);
    wxClientDC client(&window);
    if (!memory.Blit(0, 0, size.x, size.y, &client, 0, 0)) return false;
    memory.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    const wxString out = wxString::FromUTF8(argv[1]);
    std::filesystem::current_path(CODELOOK_SAMPLE_DATA_DIR);
    if (!dialogkit::StartToolkit(new wxApp, argc, argv)) return 1;
    wxInitAllImageHandlers();
    bool saved = false;
    {
        codelook::CSenseLookupDlg dialog;
        // Timers run inside the modal loop; the second one lets the window draw
        // itself before it is captured.
        wxTimer type;
        wxTimer capture;
        type.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            auto* code = wxStaticCast(dialog.FindWindow(codelook::kIdSenseData), wxTextCtrl);
            code->WriteText("080e");
            dialog.SendCommand(codelook::kIdLookup);
            capture.StartOnce(1000);
        });
        capture.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            saved = Capture(dialog, out);
            dialog.EndModal(codelook::kIdOk);
        });
        type.StartOnce(500);
        dialog.ShowModal();
    }
    dialogkit::StopToolkit();
    if (!saved) std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return saved ? 0 : 1;
}
