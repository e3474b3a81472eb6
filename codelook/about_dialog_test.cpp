/*
 * Checks the About dialog against its expected layout, texts and result codes. The first test
 * builds the dialog without running it and compares its children, in list order, with a table of
 * positions and sizes. The second runs it modally and ends it once by a button event and once by
 * Escape, with a new dialog for each.
 */
#include "about_dialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <string>

#include "testing/wx_test_support.h"

namespace codelook {
namespace {

using wxtest::RunModalWith;
using wxtest::Utf8;

TEST(AboutDialogTest, TemplateGeometryTextsAndIcon) {
    CAboutDlg about;
    EXPECT_EQ(Utf8(about.GetTitle()), "About Codelook");
    // Expected sizes are in dialog units and are converted by the dialog itself, so the comparison
    // follows the font in use.
    EXPECT_EQ(about.GetClientSize(), about.ConvertDialogToPixels(wxSize(217, 55)));

    struct Expected {
        int x, y, cx, cy;
    };
    const Expected expected[] = {
        {11, 17, 20, 20}, {40, 10, 119, 8}, {40, 25, 119, 8}, {176, 6, 32, 14}};
    const wxWindowList& children = about.GetChildren();
    // Stops the test on a mismatch, because the loop and the casts below index both lists by the
    // same position.
    ASSERT_EQ(children.size(), std::size(expected));
    std::vector<wxWindow*> controls(children.begin(), children.end());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(controls[i]->GetPosition(),
                  about.ConvertDialogToPixels(wxPoint(expected[i].x, expected[i].y)));
        EXPECT_EQ(controls[i]->GetSize(),
                  about.ConvertDialogToPixels(wxSize(expected[i].cx, expected[i].cy)));
    }

    auto* icon = dynamic_cast<wxStaticBitmap*>(controls[0]);
    ASSERT_NE(icon, nullptr);
    // In pixels, unlike the geometry above.
    EXPECT_EQ(icon->GetBitmap().GetSize(), wxSize(32, 32));

    ASSERT_NE(dynamic_cast<wxStaticText*>(controls[1]), nullptr);
    EXPECT_EQ(Utf8(controls[1]->GetLabel()), "Codelook Version 1.0");
    // The notice line names the release and the file version.
    const std::string notice = Utf8(controls[2]->GetLabel());
    EXPECT_NE(notice.find("3.0"), std::string::npos);
    EXPECT_NE(notice.find(FileVersion()), std::string::npos);
    // It fits its line.
    EXPECT_LE(controls[2]->GetTextExtent(controls[2]->GetLabel()).x, controls[2]->GetSize().x);

    ASSERT_NE(dynamic_cast<wxButton*>(controls[3]), nullptr);
    EXPECT_EQ(controls[3]->GetId(), 1);
    EXPECT_EQ(Utf8(controls[3]->GetLabel()), "OK");
    // The default item is the one that Enter activates.
    EXPECT_EQ(about.GetDefaultItem(), controls[3]);
}

TEST(AboutDialogTest, OkEndsWithOneAndEscapeWithTwo) {
    {
        CAboutDlg about;
        EXPECT_EQ(RunModalWith(about,
                               [&] {
                                   // Sent straight to the button and naming it as the source, so
                                   // no mouse input is needed.
                                   wxCommandEvent ok(wxEVT_BUTTON, 1);
                                   ok.SetEventObject(about.FindWindow(1));
                                   about.FindWindow(1)->ProcessWindowEvent(ok);
                               }),
                  1);
    }
    {
        CAboutDlg about;
        EXPECT_EQ(RunModalWith(about,
                               [&] {
                                   // CAboutDlg's own event table has no entry for keys or buttons,
                                   // so both result codes come from its base classes.
                                   wxKeyEvent key(wxEVT_CHAR_HOOK);
                                   key.m_keyCode = WXK_ESCAPE;
                                   about.ProcessWindowEvent(key);
                               }),
                  2);
    }
}

}  // namespace
}  // namespace codelook
