#include "console_lookup.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace codelook {
namespace {

using test_support::ScopedChdir;
using test_support::TempDir;

const std::string kReference =
    "Please refer to the latest version of Sytems Network Architecture Formats (GA27-3136) "
    "for information on this sense code.";

struct ConsoleRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

ConsoleRun RunWith(std::vector<const char*> args) {
    args.insert(args.begin(), "codelook");
    std::ostringstream out;
    std::ostringstream err;
    ConsoleRun run;
    run.status = RunConsoleCommand(static_cast<int>(args.size()), args.data(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

struct ConsoleCase {
    const char* name;
    std::vector<const char*> args;
    int status;
    std::string out;  // exact standard output
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleCases : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleCases, StatusAndOutput) {
    TempDir dir;
    dir.Write("SENSDATA.DAT",
              "C0801\r\n!Resource not available\r\n!\r\n!last\r\nD0001\r\n!one\r\n"
              "C0802\r\n!no line end at the end");
    ScopedChdir inside(dir.path());
    const ConsoleRun run = RunWith(GetParam().args);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_EQ(*run.status, GetParam().status);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, ConsoleCases,
    ::testing::Values(
        ConsoleCase{"Found", {"--lookup", "0801"}, 0, "Resource not available\n\nlast\none\n"},
        ConsoleCase{
            "FoundWithEqualsForm", {"--lookup=0801"}, 0, "Resource not available\n\nlast\none\n"},
        ConsoleCase{"DetailsNotFoundIsStillADescription",
                    {"--lookup", "08010002"},
                    0,
                    "Resource not available\n\nlast\n\nDetails for this Sense Code Specific "
                    "Information 0002 were not found by this \"as is\" utility.\n" +
                        kReference + "\n"},
        ConsoleCase{
            "NotFound",
            {"--lookup", "0803"},
            1,
            "The sense code 0803 was not found by this \"as is\" utility.\n" + kReference + "\n"},
        ConsoleCase{"InputError",
                    {"--lookup", "08"},
                    2,
                    "You must enter 4 hex digits for the Sense Code and optionally followed by 4 "
                    "hex digits for the Sense Code Specific Information.\n\nFor example "
                    "080E000B    or    080E\n"},
        ConsoleCase{"EmptyTextIsAnInputError",
                    {"--lookup", ""},
                    2,
                    "You must enter 4 hex digits for the Sense Code and optionally followed by 4 "
                    "hex digits for the Sense Code Specific Information.\n\nFor example "
                    "080E000B    or    080E\n"},
        ConsoleCase{"TextThatLooksLikeAnOption",
                    {"--lookup", "--help"},
                    2,
                    "You must enter 4 hex digits for the Sense Code and optionally followed by 4 "
                    "hex digits for the Sense Code Specific Information.\n\nFor example "
                    "080E000B    or    080E\n"},
        ConsoleCase{"Version", {"--version"}, 0, "3.0.1.0\n"}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

TEST(ConsoleLookup, OpenFailureIsStatusThree) {
    TempDir dir;
    ScopedChdir inside(dir.path());
    const ConsoleRun run = RunWith({"--lookup", "0801"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Could not open the sense data file SENSDATA.DAT\n");
    // The fixed answer stays as it is; the help is on standard error, one line.
    EXPECT_NE(run.err.find("SENSDATA.DAT was looked for in the current folder, " +
                           std::filesystem::current_path().string()),
              std::string::npos)
        << run.err;
}

#ifndef _WIN32
// A data file that is there but no plain file answers at once, with the reason.
TEST(ConsoleLookup, DataFileThatIsNoPlainFileIsStatusThreeWithTheReason) {
    TempDir dir;
    ScopedChdir inside(dir.path());
    ASSERT_EQ(::mkfifo("SENSDATA.DAT", 0600), 0);
    const ConsoleRun run = RunWith({"--lookup", "0801"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Could not open the sense data file SENSDATA.DAT\n");
    EXPECT_EQ(run.err.rfind("codelook: SENSDATA.DAT: not a regular file\n", 0), 0u) << run.err;
}
#endif

TEST(ConsoleLookup, OpenFailureHintNamesTheInstalledDataFileWhenThereIsOne) {
    TempDir dir;
    const std::string installed = dir / "share/codelook/SENSDATA.DAT";
    test_support::WriteFile(installed, "C0801\r\n");
    struct Case {
        std::string installedData;
        std::string says;
    };
    const Case cases[] = {
        {installed, "; the installed data file is " + installed + ": run (cd '" + dir.path() +
                        "/share/codelook' && codelook --lookup CODE)\n"},
        {dir / "share/nothing/SENSDATA.DAT",
         "; run codelook in the folder that holds the data file\n"},
        {"", "; run codelook in the folder that holds the data file\n"},
    };
    for (const Case& c : cases) {
        const std::string hint = OpenFailureHint("/some/where", c.installedData);
        EXPECT_EQ(hint.rfind("codelook: SENSDATA.DAT was looked for in the current folder, "
                             "/some/where",
                             0),
                  0u)
            << hint;
        EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
    }
}

TEST(ConsoleLookup, NoArgumentsLeavesItToTheWindow) {
    const ConsoleRun run = RunWith({});
    EXPECT_FALSE(run.status.has_value());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(ConsoleLookup, HelpNamesEveryOptionAndStatus) {
    for (const char* option : {"--help", "-h"}) {
        const ConsoleRun run = RunWith({option});
        EXPECT_EQ(run.status, 0);
        for (const char* needed : {"--lookup TEXT", "--help", "--version", "SENSDATA.DAT", "  0 ",
                                   "  1 ", "  2 ", "  3 ", " 64 "}) {
            EXPECT_NE(run.out.find(needed), std::string::npos) << needed;
        }
    }
}

struct UsageCase {
    std::vector<const char*> args;
    const char* complaint;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.complaint;
}

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, GoToStandardErrorWithStatus64) {
    const ConsoleRun run = RunWith(GetParam().args);
    EXPECT_EQ(run.status, kUsageStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().complaint), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("codelook --help"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(UsageCase{{"--lookup"}, "requires an argument"},
                      UsageCase{{"0801"}, "unrecognized argument '0801'"},
                      UsageCase{{"--frobnicate"}, "unrecognized argument '--frobnicate'"},
                      UsageCase{{"--lookup", "0801", "0802"}, "unexpected argument '0802'"},
                      UsageCase{{"--lookup=0801", "x"}, "unexpected argument 'x'"},
                      UsageCase{{"--version", "x"}, "unexpected argument 'x'"}));

TEST(ConsoleLookup, FailedWriteIsReported) {
    TempDir dir;
    dir.Write("SENSDATA.DAT", "C0801\n!x\n");
    ScopedChdir inside(dir.path());
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    std::ostringstream err;
    const char* args[] = {"codelook", "--lookup", "0801"};
    EXPECT_EQ(RunConsoleCommand(3, args, out, err), kOutputFailureStatus);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos);
}

struct TextCase {
    std::string answer;
    std::string console;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.answer);
}

class ConsoleTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConsoleTextCases, ConvertsLineEnds) {
    EXPECT_EQ(ConsoleText(GetParam().answer), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleTextCases,
    ::testing::Values(TextCase{"", "\n"}, TextCase{"a", "a\n"}, TextCase{"a\r\n", "a\n"},
                      TextCase{"a\r\n\r\nb", "a\n\nb\n"}, TextCase{"a\rb\r\n", "a\rb\n"},
                      TextCase{"a\r", "a\r\n"}, TextCase{"a\r\r\n", "a\r\n"},
                      TextCase{"a\n", "a\n"},
                      TextCase{std::string("a\0b", 3), std::string("a\0b\n", 4)}));

}  // namespace
}  // namespace codelook
