#include "sense_lookup_dialog.h"

#include <gtest/gtest.h>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif
#include <stdlib.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "about_dialog.h"
#include "help_viewer.h"
#include "install_layout.h"
#include "testing/test_support.h"
#include "testing/wx_test_support.h"

namespace codelook {
namespace {

using wxtest::RunModalWith;
using wxtest::Utf8;
using wxtest::WxAssertionsFailTests;

testing::Environment* const kWxEnvironment =
    testing::AddGlobalTestEnvironment(new WxAssertionsFailTests);

const std::string kInputError =
    "You must enter 4 hex digits for the Sense Code and optionally followed by 4 hex digits "
    "for the Sense Code Specific Information.\n\nFor example 080E000B    or    080E";

// The program's own string table as the window loads it.
std::string LoadProgramString(unsigned id) {
    return ProgramStrings().Load(id);
}

// Services whose lookup records what it was asked and answers a fixed text.
struct FakeLookup {
    std::vector<std::string> calls;
    std::string answer = "answer\r\n";

    SenseLookupServices Services(StringLoader strings = LoadProgramString,
                                 std::filesystem::path help = CODELOOK_HELP_PAGE) {
        return SenseLookupServices{[this](const std::string& typed) {
                                       calls.push_back(typed);
                                       return answer;
                                   },
                                   std::move(strings), std::move(help)};
    }
};

wxTextCtrl* Field(wxWindow& dialog, int id) {
    auto* field = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(id));
    EXPECT_NE(field, nullptr) << "no text field " << id;
    return field;
}

// Types `keys` into `field` at its caret, one key event each, as the keyboard would
// (letters arrive in lower case without Shift).
void Type(wxTextCtrl* field, const std::string& keys) {
    for (const char key : keys) {
#ifdef __WXMSW__
        // wxMSW emulates a key press with real keyboard input, which reaches whichever
        // window has the focus, later; the toolkit's own form of a typed character is
        // written text.
        field->WriteText(wxString(1, key));
        continue;
#endif
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = static_cast<unsigned char>(wxToupper(key));
        event.m_uniChar = static_cast<unsigned char>(key);
        field->EmulateKeyPress(event);
    }
}

void Click(wxDialog& dialog, int id) {
    wxWindow* button = dialog.FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// A temporary working directory for the real engine, left again at the end.
struct TempWorkingDirectory {
    void Write(const std::string& name, const std::string& bytes) const { dir.Write(name, bytes); }

    test_support::TempDir dir;
    test_support::ScopedChdir inside{dir.path()};
};

TEST(SenseLookupDialogTest, TemplateGeometryInDialogUnits) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services());
    EXPECT_EQ(Utf8(dialog.GetTitle()), "Codelook");
    EXPECT_EQ(dialog.GetClientSize(), dialog.ConvertDialogToPixels(wxSize(315, 135)));
    EXPECT_FALSE(dialog.HasFlag(wxMINIMIZE_BOX));
    EXPECT_FALSE(dialog.HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));

    struct Expected {
        const char* kind;
        int id;  // 0: a label, matched by its text
        const char* text;
        int x, y, cx, cy;
    };
    // Template order, which is the tab order.
    const Expected expected[] = {
        {"button", 1, "Exit", 260, 2, 50, 14},       {"button", 1000, "Help", 260, 22, 49, 14},
        {"label", 0, "Sense Data", 2, 5, 75, 8},     {"edit", 1001, "", 80, 3, 50, 12},
        {"button", 1002, "Lookup", 163, 2, 49, 14},  {"edit", 1003, "", 3, 40, 311, 92},
        {"label", 0, "Description", 117, 28, 70, 9},
    };
    const wxWindowList& children = dialog.GetChildren();
    ASSERT_EQ(children.size(), std::size(expected));
    std::size_t index = 0;
    for (wxWindow* child : children) {
        const Expected& e = expected[index++];
        SCOPED_TRACE(e.text[0] != '\0' ? e.text : std::to_string(e.id));
        if (e.id != 0) {
            EXPECT_EQ(child->GetId(), e.id);
        }
        const std::string kind = e.kind;
        const bool kindMatches = kind == "button"  ? dynamic_cast<wxButton*>(child) != nullptr
                                 : kind == "label" ? dynamic_cast<wxStaticText*>(child) != nullptr
                                                   : dynamic_cast<wxTextCtrl*>(child) != nullptr;
        EXPECT_TRUE(kindMatches) << "not a " << kind;
        EXPECT_EQ(Utf8(child->GetLabel()), e.text);
        EXPECT_EQ(child->GetPosition(), dialog.ConvertDialogToPixels(wxPoint(e.x, e.y)));
        EXPECT_EQ(child->GetSize(), dialog.ConvertDialogToPixels(wxSize(e.cx, e.cy)));
    }

    // Lookup is the default button, and the code field leaves Enter to it.
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.FindWindow(1002));
    EXPECT_FALSE(Field(dialog, 1001)->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_TRUE(Field(dialog, 1001)->IsSingleLine());
    // The description wraps its lines and takes Enter as a line break.
    EXPECT_TRUE(Field(dialog, 1003)->IsMultiLine());
    EXPECT_TRUE(Field(dialog, 1003)->HasFlag(wxTE_WORDWRAP));
    EXPECT_TRUE(Field(dialog, 1003)->IsEditable());
}

TEST(SenseLookupDialogTest, LettersBecomeUpperCaseAsTypedAndLookupGetsThem) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services());
    dialog.InitDialog();
    wxTextCtrl* code = Field(dialog, 1001);

    Type(code, "080e");
    EXPECT_EQ(Utf8(code->GetValue()), "080E");
    EXPECT_EQ(code->GetInsertionPoint(), 4);

    // Typed in the middle, the caret stays right after the new letter.
    code->SetInsertionPoint(1);
    Type(code, "ab");
    EXPECT_EQ(Utf8(code->GetValue()), "0AB80E");
    EXPECT_EQ(code->GetInsertionPoint(), 3);

    // Pasted text too, and there is no length limit.
    code->SetInsertionPointEnd();
    code->WriteText("ff00cc");
    EXPECT_EQ(Utf8(code->GetValue()), "0AB80EFF00CC");

    Click(dialog, 1002);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], "0AB80EFF00CC");
    EXPECT_EQ(Utf8(dialog.m_senseData), "0AB80EFF00CC");
}

TEST(SenseLookupDialogTest, LookupShowsTheEngineAnswerFromTheWorkingDirectory) {
    TempWorkingDirectory cwd;
    cwd.Write("SENSDATA.DAT",
              "* sample\r\nC080E\r\n!General line one\r\n!General line two\r\nD0000\r\n"
              "!Text for 0000\r\nD00XX\r\n!Text for 00XX\r\nD000B\r\n!Text for 000B\r\n"
              "C0801\r\n!Ger\xE4t nicht verf\xFCgbar\r\n");
    CSenseLookupDlg dialog(nullptr, DefaultSenseLookupServices());
    dialog.InitDialog();
    wxTextCtrl* code = Field(dialog, 1001);
    wxTextCtrl* description = Field(dialog, 1003);

    Type(code, "080e000b");
    Click(dialog, 1002);
    EXPECT_EQ(Utf8(code->GetValue()), "080E000B");
    EXPECT_EQ(Utf8(description->GetValue()),
              "General line one\nGeneral line two\nText for 00XX\nText for 000B\n");
    EXPECT_EQ(dialog.m_description, description->GetValue());

    // A line written in code page 1252 is shown, not dropped.
    code->Clear();
    Type(code, "0801");
    Click(dialog, 1002);
    EXPECT_EQ(Utf8(description->GetValue()), "Ger\xC3\xA4t nicht verf\xC3\xBCgbar\n");
}

// From a folder without SENSDATA.DAT the window answers from the installed data file,
// found relative to the window program; the working folder's file, whatever it is,
// comes first, and the answer texts are the engine's own.
TEST(SenseLookupDialogTest, LookupFallsBackToTheInstalledDataFile) {
    TempWorkingDirectory cwd;
    test_support::TempDir prefix;
    const std::filesystem::path window =
        std::filesystem::path(prefix.path()) / "libexec" / "codelook" / "codelook-window";
    CSenseLookupDlg dialog(nullptr, SenseLookupServicesFor(window));
    dialog.InitDialog();
    wxTextCtrl* code = Field(dialog, 1001);
    wxTextCtrl* description = Field(dialog, 1003);
    const auto lookUp = [&] {
        Click(dialog, 1002);
        return Utf8(description->GetValue());
    };
    Type(code, "0801");

    EXPECT_EQ(lookUp(), "Could not open the sense data file SENSDATA.DAT");
    test_support::WriteFile(InstalledSenseDataPath(window).string(), "C0801\r\n!installed\r\n");
    EXPECT_EQ(lookUp(), "installed\n");
    std::filesystem::create_directory("SENSDATA.DAT");
    EXPECT_EQ(lookUp(), "Could not open the sense data file SENSDATA.DAT");
    std::filesystem::remove("SENSDATA.DAT");
    cwd.Write("SENSDATA.DAT", "C0801\r\n!here\r\n");
    EXPECT_EQ(lookUp(), "here\n");
}

TEST(SenseLookupDialogTest, EmptyOrNonAsciiCodeGetsTheInputErrorText) {
    TempWorkingDirectory cwd;
    CSenseLookupDlg dialog(nullptr, DefaultSenseLookupServices());
    dialog.InitDialog();
    wxTextCtrl* code = Field(dialog, 1001);
    wxTextCtrl* description = Field(dialog, 1003);

    Click(dialog, 1002);
    EXPECT_EQ(Utf8(description->GetValue()), kInputError);
    EXPECT_EQ(Utf8(code->GetValue()), "");

    // Four characters, but one of them is not ASCII: it reaches the engine as a
    // byte outside the hex digits.
    code->WriteText(
        wxString::FromUTF8("08\xC3\xA9"
                           "0"));
    Click(dialog, 1002);
    EXPECT_EQ(Utf8(description->GetValue()), kInputError);
    // The letter's case follows the user's locale; the four characters stay.
    EXPECT_EQ(code->GetValue().length(), 4u);
}

TEST(SenseLookupDialogTest, TypedDescriptionIsReplacedByTheNextLookup) {
    FakeLookup fake;
    fake.answer = "first line\r\nsecond line\r\n";
    CSenseLookupDlg dialog(nullptr, fake.Services());
    dialog.InitDialog();
    Field(dialog, 1001)->ChangeValue("0801");
    Field(dialog, 1003)->ChangeValue("a note of my own\nover two lines");

    Click(dialog, 1002);
    EXPECT_EQ(Utf8(Field(dialog, 1003)->GetValue()), "first line\nsecond line\n");
    EXPECT_EQ(Utf8(Field(dialog, 1001)->GetValue()), "0801");
}

struct EndCase {
    const char* name;
    std::function<void(CSenseLookupDlg&)> action;
    int result;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class SenseLookupDialogEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(SenseLookupDialogEndTest, EndsWithoutALookup) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services());
    const int result = RunModalWith(dialog, [&] {
        Field(dialog, 1001)->ChangeValue("080E");
        GetParam().action(dialog);
    });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(Utf8(Field(dialog, 1003)->GetValue()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SenseLookupDialogEndTest,
    testing::Values(EndCase{"ExitButton", [](CSenseLookupDlg& d) { Click(d, 1); }, 1},
                    EndCase{"EscapeKey",
                            [](CSenseLookupDlg& d) {
                                // The key goes to the focused field; the dialog sees it first.
                                wxKeyEvent key(wxEVT_CHAR_HOOK);
                                key.m_keyCode = WXK_ESCAPE;
                                key.SetEventObject(d.FindWindow(1001));
                                d.FindWindow(1001)->ProcessWindowEvent(key);
                            },
                            2},
                    EndCase{"CloseBox", [](CSenseLookupDlg& d) { d.Close(); }, 2},
                    EndCase{"WindowMenuClose",
                            [](CSenseLookupDlg& d) {
                                wxCommandEvent close(wxEVT_MENU, 2);
                                d.ProcessWindowEvent(close);
                            },
                            2}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(SenseLookupDialogTest, ExitCopiesTheFieldsLikeOk) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services());
    RunModalWith(dialog, [&] {
        Type(Field(dialog, 1001), "0801");
        Click(dialog, 1);
    });
    EXPECT_EQ(Utf8(dialog.m_senseData), "0801");
}

TEST(SenseLookupDialogTest, WindowMenuEndsWithTheAboutItem) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services());
    dialog.InitDialog();
    wxMenu& menu = dialog.GetWindowMenu();
    ASSERT_EQ(menu.GetMenuItemCount(), 3u);
    EXPECT_TRUE(menu.FindItemByPosition(1)->IsSeparator());
    const wxMenuItem* about = menu.FindItemByPosition(2);
    EXPECT_EQ(about->GetId(), 16);
    EXPECT_EQ(Utf8(about->GetItemLabel()), "&About Codelook...");

    // A second initialisation does not add the item twice.
    dialog.InitDialog();
    EXPECT_EQ(menu.GetMenuItemCount(), 3u);
}

TEST(SenseLookupDialogTest, MissingAboutStringLeavesTheItemOut) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services([](unsigned) { return std::string(); }));
    dialog.InitDialog();
    wxMenu& menu = dialog.GetWindowMenu();
    ASSERT_EQ(menu.GetMenuItemCount(), 1u);
    EXPECT_EQ(menu.FindItemByPosition(0)->GetId(), 2);
}

// Records where the window menu would pop up instead of running it.
class MenuRecordingDlg : public CSenseLookupDlg {
public:
    using CSenseLookupDlg::CSenseLookupDlg;
    void ShowWindowMenu(const wxPoint& where) override { shown.push_back(where); }
    std::vector<wxPoint> shown;
};

TEST(SenseLookupDialogTest, MouseAndKeyboardOpenTheWindowMenu) {
    FakeLookup fake;
    MenuRecordingDlg dialog(nullptr, fake.Services());
    dialog.Show();

    // Right button on the dialog or a label: the menu at the pointer.
    const wxPoint at = dialog.ClientToScreen(wxPoint(5, 100));
    wxContextMenuEvent onDialog(wxEVT_CONTEXT_MENU, dialog.GetId(), at);
    onDialog.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(onDialog);
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0], wxPoint(5, 100));

    // Right button on a text field: the field keeps its own edit menu.
    wxWindow* code = dialog.FindWindow(1001);
    wxContextMenuEvent onField(wxEVT_CONTEXT_MENU, 1001, at);
    onField.SetEventObject(code);
    code->ProcessWindowEvent(onField);
    EXPECT_EQ(dialog.shown.size(), 1u);

    // The menu key and Shift+F10 work from the focused field; F10 alone does not.
    const auto press = [&](int key, int modifiers) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
        event.SetEventObject(code);
        code->ProcessWindowEvent(event);
    };
    press(WXK_MENU, 0);
    press(WXK_F10, wxMOD_SHIFT);
    press(WXK_F10, 0);
    EXPECT_EQ(dialog.shown.size(), 3u);
}

// Checks the About dialog that the About command opens.
class ExpectAbout : public wxExpectModalBase<CAboutDlg, ExpectAbout> {
public:
    explicit ExpectAbout(const wxRect& mainRect) : m_mainRect(mainRect) {}

protected:
    int OnInvoked(CAboutDlg* about) const override {
        EXPECT_EQ(Utf8(about->GetTitle()), "About Codelook");
        const wxPoint aboutCentre = about->GetRect().GetPosition() + about->GetSize() / 2;
        const wxPoint mainCentre = m_mainRect.GetPosition() + m_mainRect.GetSize() / 2;
        EXPECT_LE(std::abs(aboutCentre.x - mainCentre.x), 1);
        EXPECT_LE(std::abs(aboutCentre.y - mainCentre.y), 1);
        return 1;
    }

private:
    wxRect m_mainRect;
};

TEST(SenseLookupDialogTest, AboutCommandOpensAboutCentredAndKeepsTheFields) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services());
    dialog.InitDialog();
    Field(dialog, 1001)->ChangeValue("080E");
    Field(dialog, 1003)->ChangeValue("kept");

    for (const int id : {16, 31}) {
        wxCommandEvent command(wxEVT_MENU, id);
        wxTEST_DIALOG(dialog.ProcessWindowEvent(command), ExpectAbout(dialog.GetRect()));
    }
    EXPECT_EQ(Utf8(Field(dialog, 1001)->GetValue()), "080E");
    EXPECT_EQ(Utf8(Field(dialog, 1003)->GetValue()), "kept");
    EXPECT_TRUE(fake.calls.empty());
}

#ifdef __WXMSW__
// Windows: the item is in the real system menu, after a separator, once; choosing it
// (the system sends WM_SYSCOMMAND with the item's id) opens the About dialog.
TEST(SenseLookupDialogTest, SystemMenuEndsWithTheAboutItemThatOpensAbout) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services());
    dialog.Show();
    dialog.InitDialog();
    dialog.InitDialog();
    HMENU system = ::GetSystemMenu(static_cast<HWND>(dialog.GetHWND()), FALSE);
    ASSERT_NE(system, nullptr);
    const int count = ::GetMenuItemCount(system);
    ASSERT_GE(count, 2);
    EXPECT_EQ(::GetMenuItemID(system, count - 1), 16u);
    wchar_t label[64] = {};
    ::GetMenuStringW(system, 16, label, 64, MF_BYCOMMAND);
    EXPECT_EQ(wxString(label), "&About Codelook...");
    EXPECT_EQ(::GetMenuState(system, count - 2, MF_BYPOSITION) & MF_SEPARATOR,
              static_cast<UINT>(MF_SEPARATOR));
    int abouts = 0;
    for (int i = 0; i < count; ++i) abouts += ::GetMenuItemID(system, i) == 16u ? 1 : 0;
    EXPECT_EQ(abouts, 1) << "initialised twice, listed once";

    wxTEST_DIALOG(::SendMessageW(static_cast<HWND>(dialog.GetHWND()), WM_SYSCOMMAND, 16, 0),
                  ExpectAbout(dialog.GetRect()));
    EXPECT_TRUE(fake.calls.empty());
}
#endif

class ExpectHelpPage : public wxExpectModalBase<CHelpViewerDlg, ExpectHelpPage> {
protected:
    int OnInvoked(CHelpViewerDlg* viewer) const override {
        EXPECT_EQ(Utf8(viewer->GetHtmlWindow()->GetOpenedPageTitle()), "Codelook Help");
        const std::string text = Utf8(viewer->GetHtmlWindow()->ToText());
        EXPECT_NE(text.find("SENSDATA.DAT"), std::string::npos);
        return wxID_CLOSE;
    }
};

TEST(SenseLookupDialogTest, HelpShowsTheHelpPage) {
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services());
    wxTEST_DIALOG(Click(dialog, 1000), ExpectHelpPage());
}

class ExpectCannotShowHelp : public wxExpectModalBase<wxMessageDialog, ExpectCannotShowHelp> {
public:
    explicit ExpectCannotShowHelp(std::string path) : m_path(std::move(path)) {}

protected:
    int OnInvoked(wxMessageDialog* message) const override {
        EXPECT_NE(Utf8(message->GetMessage()).find(m_path), std::string::npos);
        return wxID_OK;
    }

private:
    std::string m_path;
};

TEST(SenseLookupDialogTest, MissingHelpPageGetsAMessage) {
    TempWorkingDirectory cwd;
    const std::string missing = (std::filesystem::current_path() / "no-such-help.html").string();
    FakeLookup fake;
    CSenseLookupDlg dialog(nullptr, fake.Services(LoadProgramString, missing));
    wxTEST_DIALOG(Click(dialog, 1000), ExpectCannotShowHelp(missing));
}

}  // namespace
}  // namespace codelook
