#include "launch_arguments.h"

#include <gtest/gtest.h>

namespace pagelaunch {
namespace {

TEST(LaunchArguments, OnlyHelpVersionAndTwoDashesAreUnderstood) {
    const struct {
        std::vector<std::string> args;
        StartRequest request;
        const char* problem;  // part of the reason ("" when understood)
    } cases[] = {
        {{}, StartRequest::kDialog, ""},
        {{"--"}, StartRequest::kDialog, ""},
        {{"--help"}, StartRequest::kHelp, ""},
        {{"-h"}, StartRequest::kHelp, ""},
        {{"--version"}, StartRequest::kVersion, ""},
        {{"--bogus"}, StartRequest::kUsageError, "unknown option --bogus"},
        {{"-x"}, StartRequest::kUsageError, "unknown option -x"},
        {{"--display=:1"}, StartRequest::kUsageError, "unknown option --display=:1"},
        {{"--help", "--version"}, StartRequest::kUsageError, "--help takes no other argument"},
        {{"--version", "x"}, StartRequest::kUsageError, "--version takes no other argument"},
        {{"--", "--help"}, StartRequest::kUsageError, "unexpected argument --help"},
        {{"http://x/"}, StartRequest::kUsageError, "unexpected argument http://x/"},
        {{"-"}, StartRequest::kUsageError, "unexpected argument -"},
        {{"--", "--"}, StartRequest::kUsageError, "unexpected argument --"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& word : c.args) what += " " + word;
        const StartArguments read = ReadStartArguments(c.args);
        EXPECT_EQ(read.request, c.request) << what;
        if (*c.problem == '\0') {
            EXPECT_EQ(read.problem, "") << what;
        } else {
            EXPECT_NE(read.problem.find(c.problem), std::string::npos)
                << what << ": " << read.problem;
        }
    }
}

}  // namespace
}  // namespace pagelaunch
