// The whole launcher on a private settings store: the real dialog, settings,
// discovery and process start, with a fake browser that records its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <deque>
#include <fstream>
#include <functional>
#include <sstream>

#include "browser_launch_app.h"
#include "browser_launch_dialog.h"
#include "launch_loop.h"
#include "launch_settings.h"
#include "regtool_cli.h"
#include "resources.h"
#include "testing/test_support.h"
#include "winreg/isolated_registry.h"
#include "winreg/winreg.h"

namespace pagelaunch {
namespace {

using test_support::ReadFile;
using test_support::WriteFile;
using winreg::testing::IsolatedRegistry;

class RecordingSink : public MessageSink {
public:
    std::vector<unsigned int> shown;
    void ShowMessage(unsigned int stringId) override { shown.push_back(stringId); }
    void ShowText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// The application object's part: the five operations kept in the settings store.
class StoreSettings : public LaunchSettingsOps {
public:
    explicit StoreSettings(MessageSink& messages) : settings_(messages) {}
    std::string GetBrowserPath(bool b) override { return settings_.GetBrowserPath(b); }
    std::string GetUserServiceURL() override { return settings_.GetUserServiceURL(); }
    std::string GetServiceURL() override { return settings_.GetServiceURL(); }
    void SaveBrowserPath(const std::string& p) override { settings_.SaveBrowserPath(p); }
    void SaveUserServiceURL(const std::string& u) override { settings_.SaveUserServiceURL(u); }

private:
    LaunchSettings settings_;
};

// The real dialog, with one scripted user action per run.
class ScriptedDialog : public LaunchDialog {
public:
    ScriptedDialog(CBrowserLaunchDlg& dlg) : dlg_(dlg) {}
    std::deque<std::function<void(CBrowserLaunchDlg&)>> actions;
    std::vector<std::string> shownPaths, shownURLs;

    void Fill(const std::string& p, const std::string& u, const std::string& ul,
              const std::string& pl, const std::string& i) override {
        dlg_.Fill(p, u, ul, pl, i);
    }
    int RunModal() override {
        if (actions.empty()) return -1;
        auto action = actions.front();
        actions.pop_front();
        wxTheApp->CallAfter([this, action] {
            shownPaths.push_back(dlg_.m_editBrowserPath->GetValue().utf8_string());
            shownURLs.push_back(dlg_.m_editURL->GetValue().utf8_string());
            action(dlg_);
            if (dlg_.IsModal()) dlg_.EndModal(-99);
        });
        return dlg_.RunModal();
    }
    std::string BrowserPath() const override { return dlg_.BrowserPath(); }
    std::string URL() const override { return dlg_.URL(); }

private:
    CBrowserLaunchDlg& dlg_;
};

void Click(CBrowserLaunchDlg& dlg, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(dlg.FindWindow(id));
    dlg.FindWindow(id)->ProcessWindowEvent(click);
}

class PagelaunchIntegrationTest : public testing::Test {
protected:
    void SetUp() override {
        btnkit::ZellUserButton::SetStringSource(&strings_);
        browser_ = world_.dir() / "opt/my browser/fake";
        output_ = world_.dir() / "argv.out";
        WriteFile(
            browser_,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + output_ + "'\n",
            0755);
        // The desktop's default browser, found by discovery.
        WriteFile(world_.dir() / "home/.config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=fake.desktop\n");
        WriteFile(world_.dir() / "home/.local/share/applications/fake.desktop",
                  "[Desktop Entry]\nType=Application\nName=Fake\nExec=\"" + browser_ + "\" %u\n");
        // The default address the product's installation leaves behind.
        winreg::HKEY key = nullptr;
        char cls[] = "";
        ASSERT_EQ(winreg::RegCreateKeyExA(winreg::HKEY_LOCAL_MACHINE, kSettingsKey, 0, cls, 0,
                                          winreg::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        const std::string url = "http://service.example/docs?a=1&b=2";
        winreg::RegSetValueExA(key, "Service URL", 0, winreg::REG_SZ,
                               reinterpret_cast<const winreg::BYTE*>(url.c_str()),
                               static_cast<winreg::DWORD>(url.size() + 1));
        winreg::RegCloseKey(key);
    }
    void TearDown() override { btnkit::ZellUserButton::SetStringSource(nullptr); }

    std::vector<std::string> RecordedArgs(pid_t pid) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        std::vector<std::string> lines;
        std::ifstream in(output_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static constexpr const char* kSettingsKey =
        "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";
    IsolatedRegistry world_;
    std::string browser_;
    std::string output_;
    RecordingSink messages_;
    StoreSettings settings_{messages_};
    process::PosixProcessStarter starter_;

private:
    dialogkit::StringTableSource strings_{ProgramStrings()};
};

TEST_F(PagelaunchIntegrationTest, FirstRunDiscoversSavesAndStartsTheBrowser) {
    CBrowserLaunchDlg dlg(nullptr, &settings_);
    ScriptedDialog dialog(dlg);
    dialog.actions = {[](CBrowserLaunchDlg& d) { Click(d, kIdOk); }};

    ASSERT_TRUE(RunLaunchLoop(settings_, dialog, starter_, messages_));
    EXPECT_EQ(dialog.shownPaths, (std::vector<std::string>{browser_}));
    EXPECT_EQ(dialog.shownURLs, (std::vector<std::string>{"http://service.example/docs?a=1&b=2"}));
    EXPECT_TRUE(messages_.shown.empty());
    // Both texts are saved on OK.
    EXPECT_EQ(settings_.GetBrowserPath(false), browser_);
    EXPECT_EQ(settings_.GetUserServiceURL(), "http://service.example/docs?a=1&b=2");
    EXPECT_EQ(RecordedArgs(starter_.LastPid()),
              (std::vector<std::string>{"http://service.example/docs?a=1&b=2"}));
}

TEST_F(PagelaunchIntegrationTest, FailedStartShowsMessageThenTheSavedTexts) {
    CBrowserLaunchDlg dlg(nullptr, &settings_);
    ScriptedDialog dialog(dlg);
    dialog.actions = {
        [&](CBrowserLaunchDlg& d) {
            d.m_editBrowserPath->ChangeValue(world_.dir() / "no/such browser");
            d.m_editURL->ChangeValue("http://typed.example/");
            Click(d, kIdOk);
        },
        [](CBrowserLaunchDlg& d) {
            // Defaults brings the discovered browser and the installed address back.
            Click(d, kIdDefaults);
            Click(d, kIdOk);
        },
    };
    ASSERT_TRUE(RunLaunchLoop(settings_, dialog, starter_, messages_));
    EXPECT_EQ(messages_.shown, (std::vector<unsigned int>{kIdsStartFailed}));
    ASSERT_EQ(dialog.shownPaths.size(), 2u);
    EXPECT_EQ(dialog.shownPaths[1], world_.dir() / "no/such browser");
    EXPECT_EQ(dialog.shownURLs[1], "http://typed.example/");
    EXPECT_EQ(settings_.GetBrowserPath(false), browser_);
    EXPECT_EQ(RecordedArgs(starter_.LastPid()),
              (std::vector<std::string>{"http://service.example/docs?a=1&b=2"}));
}

TEST_F(PagelaunchIntegrationTest, CancelSavesNothing) {
    CBrowserLaunchDlg dlg(nullptr, &settings_);
    ScriptedDialog dialog(dlg);
    dialog.actions = {[](CBrowserLaunchDlg& d) {
        d.m_editURL->ChangeValue("http://typed.example/");
        Click(d, kIdCancel);
    }};
    EXPECT_FALSE(RunLaunchLoop(settings_, dialog, starter_, messages_));
    EXPECT_EQ(settings_.GetUserServiceURL(), "");
    EXPECT_EQ(starter_.LastPid(), -1);
}

TEST_F(PagelaunchIntegrationTest, MachineDefaultReachesEveryUserAndChoicesStayWithTheUser) {
    // The administrator sets the machine's default once; this user has none of its own.
    const std::string key = std::string("HKLM\\") + kSettingsKey;
    const std::string machineURL = "file:///usr/share/doc/mirrowen-for-tesk/index.html";
    std::ostringstream out, err;
    ASSERT_EQ(regtool::Run({"delete", key, "Service URL"}, out, err), 0) << err.str();
    ASSERT_EQ(regtool::Run({"--system", "set", key, "Service URL", machineURL}, out, err), 0)
        << err.str();
    const std::string machineStore = ReadFile(world_.systemStorePath());

    CBrowserLaunchDlg dlg(nullptr, &settings_);
    ScriptedDialog dialog(dlg);
    std::string afterDefaults;
    dialog.actions = {[&](CBrowserLaunchDlg& d) {
        d.m_editURL->ChangeValue("");
        Click(d, kIdDefaults);
        afterDefaults = d.m_editURL->GetValue().utf8_string();
        Click(d, kIdOk);
    }};
    ASSERT_TRUE(RunLaunchLoop(settings_, dialog, starter_, messages_));
    EXPECT_EQ(dialog.shownURLs, (std::vector<std::string>{machineURL}));
    EXPECT_EQ(afterDefaults, machineURL);
    EXPECT_EQ(RecordedArgs(starter_.LastPid()), (std::vector<std::string>{machineURL}));

    // The choices went into this user's overlay, not into the machine's store.
    EXPECT_EQ(ReadFile(world_.systemStorePath()), machineStore);
    out.str("");
    EXPECT_EQ(regtool::Run({"list", "--source", key}, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "user\tBrowser Path\tREG_SZ\t" + browser_ +
                             "\nsystem\tService URL\tREG_SZ\t" + machineURL +
                             "\nuser\tUser Service URL\tREG_SZ\t" + machineURL + "\n");

    // Another user sees the machine's values and none of this user's.
    test_support::ScopedEnv otherUser;
    otherUser.Set("MIRROWEN_REGISTRY", world_.dir() / "other-user/registry.db");
    EXPECT_EQ(settings_.GetServiceURL(), machineURL);
    EXPECT_EQ(settings_.GetUserServiceURL(), "");
}

// The launcher as the program runs it, with the program's own message boxes, on a
// settings store that cannot be written: one box names the store and why, before the
// first dialog and only once in the run; the loop then goes on as it always has.
class RecordBox : public wxExpectModal<wxMessageDialog> {
public:
    explicit RecordBox(std::vector<std::string>* events)
        : wxExpectModal<wxMessageDialog>(wxID_OK), events_(events) {}

protected:
    int OnInvoked(wxMessageDialog* box) const override {
        events_->push_back(box->GetTitle().utf8_string() + ": " + box->GetMessage().utf8_string());
        return wxID_OK;
    }

private:
    std::vector<std::string>* events_;
};

// OK with a browser that does not start, then Cancel.
class OkThenCancelDialog : public LaunchDialog {
public:
    explicit OkThenCancelDialog(std::vector<std::string>* events) : events_(events) {}
    void Fill(const std::string&, const std::string&, const std::string&, const std::string&,
              const std::string&) override {}
    int RunModal() override {
        events_->push_back("dialog");
        return ++runs_ == 1 ? kIdOk : kIdCancel;
    }
    std::string BrowserPath() const override { return "/nonexistent/browser"; }
    std::string URL() const override { return "http://example.com/"; }

private:
    std::vector<std::string>* events_;
    int runs_ = 0;
};

TEST(PagelaunchStoreMessage, OneBoxNamesTheStoreBeforeTheDialogOncePerStart) {
    IsolatedRegistry world;
    const std::string key = "HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";
    std::ostringstream out, err;
    ASSERT_EQ(regtool::Run({"set", key, "Browser Path", "/usr/bin/stored"}, out, err), 0);
    // An administrator's lock: no write permission bit, so the store is read-only for
    // everybody, root included.
    ASSERT_EQ(chmod(world.storePath().c_str(), 0444), 0);

    const wxString oldName = wxTheApp->GetAppDisplayName();
    wxTheApp->SetAppDisplayName("Mirrowen for Tesk");
    WxMessageSink messages;
    std::ostringstream diagnostics;
    LaunchSettings store(messages, &diagnostics);
    class Ops : public LaunchSettingsOps {
    public:
        explicit Ops(LaunchSettings& s) : s_(s) {}
        std::string GetBrowserPath(bool b) override { return s_.GetBrowserPath(b); }
        std::string GetUserServiceURL() override { return s_.GetUserServiceURL(); }
        std::string GetServiceURL() override { return s_.GetServiceURL(); }
        void SaveBrowserPath(const std::string& p) override { s_.SaveBrowserPath(p); }
        void SaveUserServiceURL(const std::string& u) override { s_.SaveUserServiceURL(u); }

    private:
        LaunchSettings& s_;
    } settings(store);
    std::vector<std::string> events;
    OkThenCancelDialog dialog(&events);
    process::PosixProcessStarter starter;
    bool started = true;
    wxTEST_DIALOG(started = RunLaunchLoop(settings, dialog, starter, messages),
                  RecordBox(&events), RecordBox(&events), RecordBox(&events), RecordBox(&events));
    wxTheApp->SetAppDisplayName(oldName);

    EXPECT_FALSE(started);
    const std::string noBrowser = "Mirrowen for Tesk: " + ProgramStrings().Load(kIdsNoBrowser);
    const std::string notStarted = "Mirrowen for Tesk: " + ProgramStrings().Load(kIdsStartFailed);
    const std::vector<std::string> expected = {
        "Mirrowen for Tesk: Mirrowen for Tesk cannot read its settings: the settings store " +
            world.storePath() + " is read-only (no write permission bit).",
        noBrowser, "dialog", notStarted, noBrowser, "dialog"};
    EXPECT_EQ(events, expected);
    // Standard error keeps its lines: the read, the save, and the read of the next pass.
    EXPECT_NE(diagnostics.str().find("pagelaunch: cannot read the settings: the settings store " +
                                     world.storePath() + " is read-only"),
              std::string::npos)
        << diagnostics.str();
    EXPECT_NE(diagnostics.str().find("pagelaunch: cannot save the settings: "), std::string::npos)
        << diagnostics.str();
}

}  // namespace
}  // namespace pagelaunch
