/*
 * Tests the binding and captions of the button on real dialogs, which need an initialised
 * wxWidgets. Each test builds a dialog with three ordinary buttons, calls Attach or SetLegend on
 * the button objects that the dialog holds by value, and looks at the resulting children, labels
 * and events. The fixture installs its own string table before each test and removes it
 * afterwards, because the source is a static pointer that would otherwise outlive the table.
 */
#include "btnkit/zell_user_button.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>

#include <map>
#include <memory>

namespace btnkit {
namespace {

// An absent id gives nullopt, which keeps it distinct from an entry with an empty text.
class TableSource : public StringSource {
public:
    std::optional<std::string> LoadString(unsigned int id) const override {
        auto it = texts.find(id);
        if (it == texts.end()) return std::nullopt;
        return it->second;
    }
    // Entry 20 is 6 bytes of UTF-8 but 4 characters, so decoding it byte by byte would give a
    // different label.
    std::map<unsigned int, std::string> texts{
        {11, "&Browse..."}, {14, "Ok"}, {20, "Gr\xC3\xBC\xC3\x9F"}};
};

// A dialog whose window holds three buttons made by the window itself, the way a
// dialog template makes them, and two control objects made before the window.
class ButtonsDialog : public wxDialog {
public:
    // The members are constructed before this body runs, so they have no window yet when the
    // dialog's own buttons are made.
    ButtonsDialog() : first(0), second(7) {
        Create(nullptr, wxID_ANY, "buttons");
        // The dialog owns these buttons as its children, so no pointer to them is kept.
        new wxButton(this, 10, "&*First", wxPoint(5, 6), wxSize(70, 30));
        new wxButton(this, 20, "&*Second", wxPoint(80, 6), wxSize(71, 31));
        new wxButton(this, 30, "Third", wxPoint(160, 6));
        SetDefaultItem(FindWindow(10));
    }
    // Members are destroyed before the wxDialog base, and a window leaves its parent's list of
    // children when it is destroyed, so the dialog does not delete a bound button a second time.
    ZellUserButton first;
    ZellUserButton second;
};

class BtnkitTest : public testing::Test {
protected:
    void SetUp() override { ZellUserButton::SetStringSource(&strings); }
    void TearDown() override { ZellUserButton::SetStringSource(nullptr); }
    TableSource strings;
};

std::vector<wxWindowID> ChildIds(wxWindow* w) {
    std::vector<wxWindowID> ids;
    for (wxWindow* child : w->GetChildren()) ids.push_back(child->GetId());
    return ids;
}

TEST_F(BtnkitTest, AttachTakesOverTheExistingButton) {
    auto dlg = std::make_unique<ButtonsDialog>();
    // Position and size are copied now because Attach destroys this button, after which `before`
    // must not be used.
    wxWindow* before = dlg->FindWindow(20);
    const wxPoint pos = before->GetPosition();
    const wxSize size = before->GetSize();

    ASSERT_FALSE(dlg->second.IsAttached());
    ASSERT_TRUE(dlg->second.Attach(dlg.get(), 20));

    EXPECT_TRUE(dlg->second.IsAttached());
    EXPECT_EQ(dlg->FindWindow(20), &dlg->second);
    EXPECT_EQ(dlg->second.GetLabel(), "&*Second");
    EXPECT_EQ(dlg->second.GetPosition(), pos);
    EXPECT_EQ(dlg->second.GetSize(), size);
    EXPECT_EQ(dlg->second.GetKind(), 7u);
    // The old button is gone and the new one holds its place in the tab order.
    EXPECT_EQ(ChildIds(dlg.get()), (std::vector<wxWindowID>{10, 20, 30}));
}

TEST_F(BtnkitTest, AttachKeepsTheDefaultButton) {
    auto dlg = std::make_unique<ButtonsDialog>();
    ASSERT_TRUE(dlg->first.Attach(dlg.get(), 10));
    // The constructor made the old button 10 the default, so that role must have moved to its
    // replacement.
    EXPECT_EQ(dlg->GetDefaultItem(), &dlg->first);
}

TEST_F(BtnkitTest, AttachTwiceKeepsTheFirstBinding) {
    auto dlg = std::make_unique<ButtonsDialog>();
    ASSERT_TRUE(dlg->first.Attach(dlg.get(), 10));
    // The object is already bound, so this returns true without looking for id 20. Button 20 stays
    // an ordinary one, and the count of 3 shows that no child was added or lost.
    EXPECT_TRUE(dlg->first.Attach(dlg.get(), 20));
    EXPECT_EQ(dlg->FindWindow(10), &dlg->first);
    EXPECT_NE(dlg->FindWindow(20), &dlg->first);
    EXPECT_EQ(dlg->GetChildren().size(), 3u);
}

TEST_F(BtnkitTest, AttachFailsWithoutSuchButton) {
    auto dlg = std::make_unique<ButtonsDialog>();
    EXPECT_FALSE(dlg->first.Attach(dlg.get(), 99));
    EXPECT_FALSE(dlg->first.Attach(nullptr, 10));
    EXPECT_FALSE(dlg->first.IsAttached());
}

TEST_F(BtnkitTest, SetLegendTakesTheCaptionFromTheProgramsTable) {
    auto dlg = std::make_unique<ButtonsDialog>();
    ASSERT_TRUE(dlg->first.Attach(dlg.get(), 10));
    struct Case {
        unsigned int id;
        int result;
        const char* label;
    };
    // The order of the rows matters: the row for 99 expects the caption that the row before it has
    // set.
    const Case cases[] = {
        {11, 1, "&Browse..."},  // access key kept
        {14, 1, "Ok"},
        {20, 1, "Gr\xC3\xBC\xC3\x9F"},  // UTF-8 text arrives as such
        {99, 0, "Gr\xC3\xBC\xC3\x9F"},  // missing string: caption stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(dlg->first.SetLegend(c.id), c.result);
        EXPECT_EQ(dlg->first.GetLabel(), wxString::FromUTF8(c.label));
    }
    EXPECT_EQ(dlg->first.GetLabelText(), wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"));
    ASSERT_EQ(dlg->first.SetLegend(11), 1);
    // GetLabelText drops the access key mark that GetLabel keeps.
    EXPECT_EQ(dlg->first.GetLabelText(), "Browse...");
}

// One condition fails at a time: first there is a table but no window, then a window but no table.
TEST_F(BtnkitTest, SetLegendNeedsABindingAndATable) {
    auto dlg = std::make_unique<ButtonsDialog>();
    EXPECT_EQ(dlg->second.SetLegend(11), 0);
    ASSERT_TRUE(dlg->second.Attach(dlg.get(), 20));
    ZellUserButton::SetStringSource(nullptr);
    EXPECT_EQ(dlg->second.SetLegend(11), 0);
    EXPECT_EQ(dlg->second.GetLabel(), "&*Second");
}

TEST_F(BtnkitTest, ClicksOfTheBoundButtonReachTheDialog) {
    auto dlg = std::make_unique<ButtonsDialog>();
    int clicks = 0;
    // Bound by id before Attach, so it counts a click only if the new button has id 20 and its
    // event travels up to the dialog.
    dlg->Bind(
        wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; }, 20);
    ASSERT_TRUE(dlg->second.Attach(dlg.get(), 20));
    // The event is made by hand and handled at once, so no event loop has to run.
    wxCommandEvent click(wxEVT_BUTTON, 20);
    click.SetEventObject(&dlg->second);
    dlg->second.ProcessWindowEvent(click);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace btnkit
