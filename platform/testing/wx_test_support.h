// Helpers for the tests of wx windows, beside their GoogleTest main
// (wx_gtest_main.cpp): wx failures become test failures, and modal runs are driven
// from inside their own event loop.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/string.h>

#define wxTEST_DIALOG_HOOK_CLASS ::wxtest::GTestModalHook
#include <wx/testing.h>
#include <wx/timer.h>

#include <functional>
#include <string>

namespace wxtest {

// An unexpected or missing modal dialog fails the test instead of raising a wx
// assertion, which would want a dialog of its own.
class GTestModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_string(); }
};

inline std::string Utf8(const wxString& text) {
    return text.utf8_string();
}

// Runs `dialog` modally and calls `action` once its modal loop is running. A
// watchdog ends a run that `action` fails to end, so a fault fails the test
// instead of hanging it.
inline int RunModalWith(wxDialog& dialog, std::function<void()> action) {
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ADD_FAILURE() << "the dialog did not end";
        dialog.EndModal(-1);
    });
    watchdog.StartOnce(10000);
    dialog.CallAfter(std::move(action));
    return dialog.ShowModal();
}

// wx reports its own failed checks through an assertion handler; in a test they
// count as failures.
class WxAssertionsFailTests : public testing::Environment {
public:
    void SetUp() override {
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                              const wxString& cond, const wxString& msg) {
            ADD_FAILURE() << "wx assertion " << Utf8(cond) << " (" << Utf8(msg) << ") in "
                          << Utf8(func) << " at " << Utf8(file) << ":" << line;
        });
    }
};

}  // namespace wxtest
