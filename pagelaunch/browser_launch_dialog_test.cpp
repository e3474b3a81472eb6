#include "browser_launch_dialog.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include <functional>
#include <vector>

#include "browser_launch_app.h"
#include "resources.h"

namespace pagelaunch {
namespace {

class FakeSettings : public LaunchSettingsOps {
public:
    std::string discovered = "/usr/bin/found";
    std::string serviceURL = "http://default.example/";
    std::vector<std::string> log;
    std::string GetBrowserPath(bool bRediscover) override {
        log.push_back(bRediscover ? "GetBrowserPath(1)" : "GetBrowserPath(0)");
        return discovered;
    }
    std::string GetUserServiceURL() override {
        log.push_back("GetUserServiceURL");
        return {};
    }
    std::string GetServiceURL() override {
        log.push_back("GetServiceURL");
        return serviceURL;
    }
    void SaveBrowserPath(const std::string&) override { log.push_back("SaveBrowserPath"); }
    void SaveUserServiceURL(const std::string&) override { log.push_back("SaveUserServiceURL"); }
};

class PagelaunchDialogTest : public testing::Test {
protected:
    void SetUp() override {
        btnkit::ZellUserButton::SetStringSource(&strings_);
        dlg = new CBrowserLaunchDlg(nullptr, &settings);
        dlg->Fill(
            "/opt/browser/run", "http://given.example/", ProgramStrings().Load(kIdsUrlLabel),
            ProgramStrings().Load(kIdsPathLabel),
            ProgramStrings().Load(kIdsInstructions1) + ProgramStrings().Load(kIdsInstructions2));
    }
    void TearDown() override {
        delete dlg;
        btnkit::ZellUserButton::SetStringSource(nullptr);
    }

    // Runs the dialog modally; `actions` run inside the modal loop and end the run.
    // A run they fail to end is ended with -99, so no test can hang.
    int RunWith(std::function<void()> actions) {
        wxTheApp->CallAfter([this, actions] {
            actions();
            // A dialog that the actions ended is hidden at once; wxMSW keeps it modal
            // until its loop returns.
            if (dlg->IsModal() && dlg->IsShown()) dlg->EndModal(-99);
        });
        return dlg->ShowModal();
    }

    void Click(int id) {
        wxWindow* button = dlg->FindWindow(id);
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }
    void PressKey(int keyCode) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = keyCode;
        key.SetEventObject(dlg);
        dlg->ProcessWindowEvent(key);
    }
    wxString Field(int id) { return static_cast<wxTextCtrl*>(dlg->FindWindow(id))->GetValue(); }
    void SetField(int id, const wxString& text) {
        static_cast<wxTextCtrl*>(dlg->FindWindow(id))->ChangeValue(text);
    }
    wxString Label(int id) { return dlg->FindWindow(id)->GetLabel(); }

    FakeSettings settings;
    CBrowserLaunchDlg* dlg = nullptr;

private:
    dialogkit::StringTableSource strings_{ProgramStrings()};
};

TEST_F(PagelaunchDialogTest, ShowsTheProgramsTextsAndNoStoredText) {
    std::vector<std::pair<int, wxString>> seen;
    wxString caption;
    const int result = RunWith([&] {
        caption = dlg->GetTitle();
        for (int id : {kIdOk, kIdCancel, kIdBrowse, kIdRediscover, kIdDefaults, kIdPathLabel,
                       kIdUrlLabel, kIdInstructions}) {
            seen.emplace_back(id, Label(id));
        }
        seen.emplace_back(kIdBrowserPath, Field(kIdBrowserPath));
        seen.emplace_back(kIdUrl, Field(kIdUrl));
        Click(kIdCancel);
    });
    EXPECT_EQ(result, kIdCancel);
    EXPECT_EQ(caption, "Mirrowen for Tesk World Wide Web Page");
    const std::vector<std::pair<int, wxString>> expected = {
        {kIdOk, "Ok"},
        {kIdCancel, "Cancel"},
        {kIdBrowse, "&Browse..."},
        {kIdRediscover, "&Rediscover"},
        {kIdDefaults, "&Defaults"},
        {kIdPathLabel, "Web browser path:"},
        {kIdUrlLabel, "Destination URL:"},
        {kIdInstructions, wxString::FromUTF8(ProgramStrings().Load(kIdsInstructions1) +
                                             ProgramStrings().Load(kIdsInstructions2))},
        {kIdBrowserPath, "/opt/browser/run"},
        {kIdUrl, "http://given.example/"},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(PagelaunchDialogTest, ControlsFollowTheTemplateInTabOrder) {
    std::vector<int> focusable;
    std::vector<wxRect> rects;
    bool okIsDefault = false;
    RunWith([&] {
        for (wxWindow* child : dlg->GetChildren()) {
            if (child->CanAcceptFocus()) focusable.push_back(child->GetId());
        }
        for (const ControlTemplate& c : kBrowserLaunchTemplate.controls) {
            rects.push_back(dlg->FindWindow(c.id)->GetRect());
        }
        okIsDefault = dlg->GetDefaultItem() == &dlg->m_btnOK;
        Click(kIdCancel);
    });
    EXPECT_EQ(focusable, (std::vector<int>{kIdOk, kIdCancel, kIdBrowserPath, kIdUrl, kIdBrowse,
                                           kIdRediscover, kIdDefaults}));
    EXPECT_TRUE(okIsDefault);
    ASSERT_EQ(rects.size(), kBrowserLaunchTemplate.controls.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const ControlTemplate& c = kBrowserLaunchTemplate.controls[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(rects[i].GetPosition(), dlg->ConvertDialogToPixels(wxPoint(c.x, c.y)));
    }
    EXPECT_EQ(dlg->GetClientSize(), dlg->ConvertDialogToPixels(wxSize(320, 154)));
}

TEST_F(PagelaunchDialogTest, ButtonObjectsAreBoundToTheDialogsButtons) {
    RunWith([&] { Click(kIdCancel); });
    EXPECT_EQ(dlg->FindWindow(kIdOk), &dlg->m_btnOK);
    EXPECT_EQ(dlg->FindWindow(kIdCancel), &dlg->m_btnCancel);
    EXPECT_EQ(dlg->FindWindow(kIdRediscover), &dlg->m_btnRediscover);
    EXPECT_EQ(dlg->FindWindow(kIdDefaults), &dlg->m_btnDefaults);
    EXPECT_EQ(dlg->FindWindow(kIdBrowse), &dlg->m_btnBrowse);
    EXPECT_EQ(dlg->FindWindow(kIdBrowserPath), dlg->m_editBrowserPath);
    EXPECT_EQ(dlg->FindWindow(kIdUrl), dlg->m_editURL);
}

TEST_F(PagelaunchDialogTest, OkCopiesTheFieldsIntoTheMembers) {
    const int result = RunWith([&] {
        Click(kIdDefaults);
        // An edit after the last button press counts as well.
        SetField(kIdUrl, wxString::FromUTF8("http://typed.example/a b?\xC3\xA4"));
        Click(kIdOk);
    });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(dlg->BrowserPath(), "/usr/bin/found");
    EXPECT_EQ(dlg->URL(), "http://typed.example/a b?\xC3\xA4");
    EXPECT_EQ(dlg->m_strPathLabel, "Web browser path:");
    // The labels go back unchanged too, the instruction's double blank included.
    EXPECT_EQ(dlg->m_strURLLabel, "Destination URL:");
    EXPECT_EQ(dlg->m_strInstructions,
              ProgramStrings().Load(kIdsInstructions1) + ProgramStrings().Load(kIdsInstructions2));
}

TEST_F(PagelaunchDialogTest, CancelEscapeAndCloseBoxDropEveryEdit) {
    const std::vector<std::function<void()>> endings = {
        [&] { Click(kIdCancel); },
        [&] { PressKey(WXK_ESCAPE); },
        [&] { dlg->Close(); },
    };
    for (std::size_t i = 0; i < endings.size(); ++i) {
        SCOPED_TRACE(i);
        const int result = RunWith([&] {
            Click(kIdDefaults);
            SetField(kIdBrowserPath, "/edited");
            endings[i]();
        });
        EXPECT_EQ(result, kIdCancel);
        EXPECT_EQ(dlg->BrowserPath(), "/opt/browser/run");
        EXPECT_EQ(dlg->URL(), "http://given.example/");
    }
}

TEST_F(PagelaunchDialogTest, RediscoverAndDefaultsFillOnlyTheFields) {
    struct Case {
        int button;
        std::vector<std::string> calls;
        wxString path;
        wxString url;
    };
    const Case cases[] = {
        {kIdRediscover, {"GetBrowserPath(1)"}, "/usr/bin/found", "http://given.example/"},
        {kIdDefaults,
         {"GetBrowserPath(1)", "GetServiceURL"},
         "/usr/bin/found",
         "http://default.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        settings.log.clear();
        wxString path, url;
        RunWith([&] {
            Click(c.button);
            path = Field(kIdBrowserPath);
            url = Field(kIdUrl);
            Click(kIdCancel);
        });
        EXPECT_EQ(settings.log, c.calls);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(dlg->BrowserPath(), "/opt/browser/run");
    }
}

TEST_F(PagelaunchDialogTest, DefaultsWithNothingFoundEmptiesBothFields) {
    settings.discovered.clear();
    settings.serviceURL.clear();
    wxString path = "unset", url = "unset";
    RunWith([&] {
        Click(kIdDefaults);
        path = Field(kIdBrowserPath);
        url = Field(kIdUrl);
        Click(kIdOk);
    });
    EXPECT_EQ(path, "");
    EXPECT_EQ(url, "");
    EXPECT_EQ(dlg->BrowserPath(), "");
    EXPECT_EQ(dlg->URL(), "");
}

// Checks what the Browse button asks of the file dialog, then answers it.
class ExpectBrowse : public wxExpectModal<wxFileDialog> {
public:
    ExpectBrowse(const wxString& path, int id, wxString* folder, wxString* wildcard)
        : wxExpectModal<wxFileDialog>(path, id), folder_(folder), wildcard_(wildcard) {}

protected:
    int OnInvoked(wxFileDialog* dlg) const override {
        *folder_ = dlg->GetDirectory();
        *wildcard_ = dlg->GetWildcard();
        return wxExpectModal<wxFileDialog>::OnInvoked(dlg);
    }

private:
    wxString* folder_;
    wxString* wildcard_;
};

TEST_F(PagelaunchDialogTest, BrowsePutsTheChosenPathVerbatimAndCancelKeepsTheField) {
    // The current path names no existing folder, so Browse opens in /usr/bin.
    struct Case {
        int answer;
        wxString field;
    };
    const Case cases[] = {
        {wxID_OK, "/usr/bin/my browser"},
        {wxID_CANCEL, "/opt/browser/run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        wxString folder, wildcard, field;
        RunWith([&] {
            wxTEST_DIALOG(Click(kIdBrowse),
                          ExpectBrowse("/usr/bin/my browser", c.answer, &folder, &wildcard));
            field = Field(kIdBrowserPath);
            Click(kIdCancel);
        });
        EXPECT_EQ(field, c.field);
        EXPECT_EQ(folder, "/usr/bin");
        EXPECT_EQ(wildcard, "Executable Files|*");
    }
}

TEST_F(PagelaunchDialogTest, LaterRunsShowTheMembersAgain) {
    RunWith([&] {
        SetField(kIdUrl, "typed in the first run");
        Click(kIdCancel);
    });
    dlg->Fill("/second", "http://second.example/", "L2", "L1", "I");
    wxString url, path, caption, ok;
    const int result = RunWith([&] {
        url = Field(kIdUrl);
        path = Field(kIdBrowserPath);
        caption = dlg->GetTitle();
        ok = Label(kIdOk);
        Click(kIdOk);
    });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(url, "http://second.example/");
    EXPECT_EQ(path, "/second");
    EXPECT_EQ(caption, "Mirrowen for Tesk World Wide Web Page");
    EXPECT_EQ(ok, "Ok");
    EXPECT_EQ(dlg->m_strInstructions, "I");
}

TEST_F(PagelaunchDialogTest, SettingsThatAreNotUtf8ShowAsWindows1252) {
    // A path written on Windows in code page 1252: 0xE9 is e-acute and 0x80 the euro
    // sign there, which Latin-1 would make a control character.
    dlg->Fill("C:\\Programme\\Caf\xE9 \x80", "http://given.example/\x80", "L2", "L1", "I");
    wxString path, url;
    RunWith([&] {
        path = Field(kIdBrowserPath);
        url = Field(kIdUrl);
        Click(kIdCancel);
    });
    EXPECT_EQ(path, wxString(L"C:\\Programme\\Caf\u00E9 \u20AC"));
    EXPECT_EQ(url, wxString(L"http://given.example/\u20AC"));
}

TEST_F(PagelaunchDialogTest, IconIsTheProgramsOwn) {
    ASSERT_TRUE(dlg->QueryDragIcon().IsOk());
    EXPECT_EQ(dlg->QueryDragIcon().GetWidth(), 32);
    EXPECT_EQ(dlg->QueryDragIcon().GetHeight(), 32);
    wxIcon windowIcon;
    RunWith([&] {
        windowIcon = dlg->GetIcon();
        Click(kIdCancel);
    });
    EXPECT_TRUE(windowIcon.IsOk());
}

TEST_F(PagelaunchDialogTest, FocusStartsOnOk) {
    wxWindow* focus = nullptr;
    RunWith([&] {
        focus = wxWindow::FindFocus();
        Click(kIdCancel);
    });
    if (focus == nullptr) GTEST_SKIP() << "the display gives no window the focus";
    EXPECT_EQ(focus, &dlg->m_btnOK);
}

// Records the message box instead of showing it.
class ExpectMessage : public wxExpectModal<wxMessageDialog> {
public:
    ExpectMessage(wxString* text, wxString* caption, long* style)
        : wxExpectModal<wxMessageDialog>(wxID_OK), text_(text), caption_(caption), style_(style) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override {
        *text_ = dlg->GetMessage();
        *caption_ = dlg->GetTitle();
        *style_ = dlg->GetMessageDialogStyle();
        return wxID_OK;
    }

private:
    wxString* text_;
    wxString* caption_;
    long* style_;
};

TEST(PagelaunchMessages, MessageBoxShowsTheStringCaptionedWithTheApplicationName) {
    const wxString oldName = wxTheApp->GetAppDisplayName();
    wxTheApp->SetAppDisplayName(wxString::FromUTF8(ProgramStrings().Load(kIdsAppName)));
    WxMessageSink sink;
    for (unsigned int id : {kIdsNoBrowser, kIdsStartFailed}) {
        SCOPED_TRACE(id);
        wxString text, caption;
        long style = 0;
        wxTEST_DIALOG(sink.ShowMessage(id), ExpectMessage(&text, &caption, &style));
        EXPECT_EQ(text, wxString::FromUTF8(ProgramStrings().Load(id)));
        EXPECT_EQ(caption, "Mirrowen for Tesk");
        EXPECT_TRUE(style & wxOK);
        EXPECT_FALSE(style & wxCANCEL);
    }
    wxTheApp->SetAppDisplayName(oldName);
}

}  // namespace
}  // namespace pagelaunch
