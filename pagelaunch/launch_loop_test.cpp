#include "launch_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "resources.h"

namespace pagelaunch {
namespace {

// A settings store that behaves like the real operations: reads give what was
// saved, an empty stored path falls back to discovery, and every call is logged.
class FakeSettings : public LaunchSettingsOps {
public:
    std::string storedPath;
    std::string storedUserURL;
    std::string serviceURL;
    std::string discovered;
    std::vector<std::string> log;
    MessageSink* messages = nullptr;

    std::string GetBrowserPath(bool bRediscover) override {
        log.push_back(bRediscover ? "GetBrowserPath(1)" : "GetBrowserPath(0)");
        if (!bRediscover && !storedPath.empty()) return storedPath;
        if (discovered.empty() && messages != nullptr) messages->ShowMessage(kIdsNoBrowser);
        return discovered;
    }
    std::string GetUserServiceURL() override {
        log.push_back("GetUserServiceURL");
        return storedUserURL;
    }
    std::string GetServiceURL() override {
        log.push_back("GetServiceURL");
        return serviceURL;
    }
    void SaveBrowserPath(const std::string& path) override {
        log.push_back("SaveBrowserPath(" + path + ")");
        storedPath = path;
    }
    void SaveUserServiceURL(const std::string& url) override {
        log.push_back("SaveUserServiceURL(" + url + ")");
        storedUserURL = url;
    }
};

struct Filled {
    std::string browserPath, url, urlLabel, pathLabel, instructions;
};

// Each run takes the next scripted step: what the user does to the two fields and
// which button ends the run.
class FakeDialog : public LaunchDialog {
public:
    struct Step {
        int result;
        std::function<void(std::string& path, std::string& url)> edit;
    };
    std::deque<Step> steps;
    std::vector<Filled> shown;
    int runs = 0;

    void Fill(const std::string& browserPath, const std::string& url, const std::string& urlLabel,
              const std::string& pathLabel, const std::string& instructions) override {
        filled_ = {browserPath, url, urlLabel, pathLabel, instructions};
    }
    int RunModal() override {
        ++runs;
        shown.push_back(filled_);
        if (runs > 20 || steps.empty()) return -100;  // the loop ran away: fail loudly
        Step step = steps.front();
        steps.pop_front();
        std::string path = filled_.browserPath;
        std::string url = filled_.url;
        if (step.edit) step.edit(path, url);
        if (step.result == kIdOk) {
            path_ = path;
            url_ = url;
        }
        return step.result;
    }
    std::string BrowserPath() const override { return path_; }
    std::string URL() const override { return url_; }

private:
    Filled filled_;
    std::string path_;
    std::string url_;
};

class FakeStarter : public process::ProcessStarter {
public:
    std::deque<bool> results;
    std::vector<std::string> lines;
    bool Start(const std::string& commandLine) override {
        lines.push_back(commandLine);
        if (results.empty()) return false;
        const bool ok = results.front();
        results.pop_front();
        return ok;
    }
};

class RecordingSink : public MessageSink {
public:
    std::vector<unsigned int> shown;
    void ShowMessage(unsigned int stringId) override { shown.push_back(stringId); }
    void ShowText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class PagelaunchLoopTest : public testing::Test {
protected:
    void SetUp() override {
        settings.messages = &messages;
        settings.storedPath = "/usr/bin/browser";
        settings.storedUserURL = "http://user.example/";
        settings.serviceURL = "http://default.example/";
        settings.discovered = "/usr/bin/found";
    }
    bool Run() { return RunLaunchLoop(settings, dialog, starter, messages); }

    FakeSettings settings;
    FakeDialog dialog;
    FakeStarter starter;
    RecordingSink messages;
};

const FakeDialog::Step kOk{kIdOk, nullptr};
const FakeDialog::Step kCancel{kIdCancel, nullptr};

TEST_F(PagelaunchLoopTest, CancelAtFirstShowingEndsWithoutSavingOrStarting) {
    dialog.steps = {kCancel};
    EXPECT_FALSE(Run());
    EXPECT_EQ(dialog.runs, 1);
    EXPECT_TRUE(starter.lines.empty());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(settings.log, (std::vector<std::string>{"GetBrowserPath(0)", "GetUserServiceURL"}));
}

TEST_F(PagelaunchLoopTest, PassFillsAllFiveMembersFromSettingsAndStringTable) {
    dialog.steps = {kCancel};
    Run();
    ASSERT_EQ(dialog.shown.size(), 1u);
    const Filled& f = dialog.shown[0];
    EXPECT_EQ(f.browserPath, "/usr/bin/browser");
    EXPECT_EQ(f.url, "http://user.example/");
    EXPECT_EQ(f.urlLabel, "Destination URL:");
    EXPECT_EQ(f.pathLabel, "Web browser path:");
    EXPECT_EQ(f.instructions,
              "Specify the path to an installed web browser and the URL for locating the  "
              "Mirrowen for Tesk World Wide Web Page.. Click Rediscover to attempt to locate a "
              "browser within the system. When finished, click OK to launch the browser.");
}

TEST_F(PagelaunchLoopTest, OkSavesBothTextsThenStartsPathBlankAddress) {
    dialog.steps = {{kIdOk, [](std::string& path, std::string& url) {
                         path = "/opt/My Browser/run";
                         url = "http://edited.example/a b";
                     }}};
    starter.results = {true};
    EXPECT_TRUE(Run());
    EXPECT_EQ(dialog.runs, 1);
    ASSERT_EQ(starter.lines.size(), 1u);
    EXPECT_EQ(starter.lines[0], "/opt/My Browser/run http://edited.example/a b");
    EXPECT_EQ(settings.log,
              (std::vector<std::string>{"GetBrowserPath(0)", "GetUserServiceURL",
                                        "SaveBrowserPath(/opt/My Browser/run)",
                                        "SaveUserServiceURL(http://edited.example/a b)"}));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(PagelaunchLoopTest, FailedStartShowsMessageAndNextPassShowsSavedValues) {
    dialog.steps = {{kIdOk,
                     [](std::string& path, std::string& url) {
                         path = "/nowhere/browser";
                         url = "http://typed.example/";
                     }},
                    kOk};
    starter.results = {false, true};
    EXPECT_TRUE(Run());
    EXPECT_EQ(messages.shown, (std::vector<unsigned int>{kIdsStartFailed}));
    ASSERT_EQ(dialog.shown.size(), 2u);
    EXPECT_EQ(dialog.shown[1].browserPath, "/nowhere/browser");
    EXPECT_EQ(dialog.shown[1].url, "http://typed.example/");
    // The instruction text is set afresh, not appended to.
    EXPECT_EQ(dialog.shown[1].instructions, dialog.shown[0].instructions);
    EXPECT_EQ(starter.lines, (std::vector<std::string>{"/nowhere/browser http://typed.example/",
                                                       "/nowhere/browser http://typed.example/"}));
}

TEST_F(PagelaunchLoopTest, FailedStartThenCancelKeepsWhatWasSaved) {
    dialog.steps = {{kIdOk, [](std::string& path, std::string&) { path = "/bad"; }}, kCancel};
    starter.results = {false};
    EXPECT_FALSE(Run());
    EXPECT_EQ(dialog.runs, 2);
    EXPECT_EQ(settings.storedPath, "/bad");
    EXPECT_EQ(settings.storedUserURL, "http://user.example/");
    EXPECT_EQ(starter.lines.size(), 1u);
}

TEST_F(PagelaunchLoopTest, EmptyAddressIsSavedAndNextPassShowsTheDefault) {
    dialog.steps = {{kIdOk, [](std::string&, std::string& url) { url.clear(); }}, kCancel};
    starter.results = {false};
    Run();
    EXPECT_EQ(starter.lines, (std::vector<std::string>{"/usr/bin/browser "}));
    EXPECT_EQ(settings.storedUserURL, "");
    ASSERT_EQ(dialog.shown.size(), 2u);
    EXPECT_EQ(dialog.shown[1].url, "http://default.example/");
    EXPECT_EQ(settings.log[settings.log.size() - 1], "GetServiceURL");
}

TEST_F(PagelaunchLoopTest, EmptyPathIsSavedStartFailsAndNextPassRediscovers) {
    dialog.steps = {{kIdOk, [](std::string& path, std::string&) { path.clear(); }}, kCancel};
    settings.discovered = "";
    starter.results = {false};
    Run();
    EXPECT_EQ(starter.lines, (std::vector<std::string>{" http://user.example/"}));
    EXPECT_EQ(settings.storedPath, "");
    // Message 8 for the failed start, then message 3 from discovery before the
    // second showing, which has an empty path.
    EXPECT_EQ(messages.shown, (std::vector<unsigned int>{kIdsStartFailed, kIdsNoBrowser}));
    ASSERT_EQ(dialog.shown.size(), 2u);
    EXPECT_EQ(dialog.shown[1].browserPath, "");
}

TEST_F(PagelaunchLoopTest, OptionsInThePathGoAheadOfTheAddressUnquoted) {
    settings.storedPath = "\"/opt/b b/x\" --new-window";
    dialog.steps = {kOk};
    starter.results = {true};
    Run();
    EXPECT_EQ(starter.lines,
              (std::vector<std::string>{"\"/opt/b b/x\" --new-window http://user.example/"}));
}

TEST_F(PagelaunchLoopTest, EmptyUserAddressFallsBackToDefault) {
    settings.storedUserURL = "";
    dialog.steps = {kCancel};
    Run();
    EXPECT_EQ(dialog.shown[0].url, "http://default.example/");
}

TEST_F(PagelaunchLoopTest, RunThatIsNeitherOkNorCancelEndsTheLoop) {
    for (int result : {-1, 0, 3, 5101}) {
        SCOPED_TRACE(result);
        FakeDialog d;
        d.steps = {{result, nullptr}};
        FakeStarter s;
        RecordingSink m;
        EXPECT_FALSE(RunLaunchLoop(settings, d, s, m));
        EXPECT_EQ(d.runs, 1);
        EXPECT_TRUE(s.lines.empty());
        EXPECT_TRUE(m.shown.empty());
    }
}

}  // namespace
}  // namespace pagelaunch
