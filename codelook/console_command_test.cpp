#include "console_command.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <sstream>
#include <string>
#include <vector>

#include "console_output.h"
#include "install_layout.h"
#include "sense_lookup.h"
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
    EXPECT_NE(run.err.find("--data FILE"), std::string::npos) << run.err;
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

TEST(ConsoleLookup, OpenFailureHintNamesEveryPlaceLookedAtAndTheWayOut) {
    struct Case {
        std::string installedData;
        std::string hint;
    };
    const Case cases[] = {
        {"/opt/share/codelook/SENSDATA.DAT",
         "codelook: SENSDATA.DAT was looked for in the current folder, /some/where, and as "
         "/opt/share/codelook/SENSDATA.DAT; name a data file with --data FILE\n"},
        {"",
         "codelook: SENSDATA.DAT was looked for in the current folder, /some/where; name a "
         "data file with --data FILE\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenFailureHint("/some/where", c.installedData), c.hint);
    }
}

// Where the data comes from: the working folder's file first, whatever it is; the
// installed one when the folder has none; the file --data names, whatever else there is.
struct DataCase {
    const char* name;
    bool hereFile;       // the working folder has a data file (code 0801 "here")
    bool installedFile;  // the installation has one (code 0801 "installed")
    std::vector<const char*> args;
    int status;
    std::string out;
    std::string errStart;  // the start of standard error; HERE and INSTALLED stand for paths
};

void PrintTo(const DataCase& c, std::ostream* os) {
    *os << c.name;
}

class DataFiles : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataFiles, AreFoundAndNamed) {
    const DataCase& c = GetParam();
    TempDir dir;
    const std::string here = dir / "here";
    std::filesystem::create_directory(here);
    if (c.hereFile) dir.Write("here/SENSDATA.DAT", "C0801\r\n!here\r\n");
    const std::string installed = dir / "share/SENSDATA.DAT";
    if (c.installedFile) test_support::WriteFile(installed, "C0801\r\n!installed\r\n");
    dir.Write("other.dat", "C0801\r\n!other\r\n");
    ScopedChdir inside(here);
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "codelook");
    std::ostringstream out;
    std::ostringstream err;
    const auto status =
        RunConsoleCommand(static_cast<int>(args.size()), args.data(), out, err, installed);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.str(), c.out);
    // The folder as the system names it, and the installed file as it was given.
    std::string wanted = c.errStart;
    const auto put = [&wanted](const std::string& mark, const std::string& text) {
        const std::size_t at = wanted.find(mark);
        if (at != std::string::npos) wanted.replace(at, mark.size(), text);
    };
    put("HERE", std::filesystem::current_path().string());
    put("INSTALLED", installed);
    EXPECT_EQ(err.str().substr(0, wanted.size()), wanted) << err.str();
}

const std::string kOpenFailureLine = "Could not open the sense data file SENSDATA.DAT\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFiles,
    ::testing::Values(
        DataCase{"WorkingFolderFirst", true, true, {"0801"}, 0, "here\n", ""},
        DataCase{"InstalledWhenTheFolderHasNone", false, true, {"0801"}, 0, "installed\n", ""},
        DataCase{"NeitherGivesTheHint",
                 false,
                 false,
                 {"0801"},
                 3,
                 kOpenFailureLine,
                 "codelook: SENSDATA.DAT was looked for in the current folder, HERE, and as "
                 "INSTALLED; name a data file with --data FILE\n"},
        DataCase{"DataOption", true, true, {"--data", "../other.dat", "0801"}, 0, "other\n", ""},
        DataCase{"DataOptionWithEquals",
                 false,
                 false,
                 {"--lookup=0801", "--data=../other.dat"},
                 0,
                 "other\n",
                 ""},
        DataCase{"MissingNamedFile",
                 true,
                 true,
                 {"--data", "../none.dat", "--lookup", "0801"},
                 3,
                 kOpenFailureLine,
                 "codelook: ../none.dat: No such file or directory\n"},
        DataCase{"InputIsCheckedBeforeTheFile",
                 false,
                 false,
                 {"--data", "../none.dat", "08"},
                 2,
                 "You must enter 4 hex digits for the Sense Code and optionally followed by 4 hex "
                 "digits for the Sense Code Specific Information.\n\nFor example 080E000B    or    "
                 "080E\n",
                 ""}),
    [](const ::testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

// Data files that are there but of no use: status 3 and, on standard error, the path
// with the reason. Standard output has the window's answer when the file could not be
// opened and nothing when it is no sense data file, as "not found" would blame the code.
// A literal's bytes, NULs included, without the terminating one.
template <std::size_t N>
std::string Bytes(const char (&bytes)[N]) {
    return std::string(bytes, N - 1);
}

struct BadDataCase {
    const char* name;
    std::string bytes;  // the file's content; "<folder>" makes a folder of that name
    std::string out;
    std::string err;
};

void PrintTo(const BadDataCase& c, std::ostream* os) {
    *os << c.name;
}

class BadDataFiles : public ::testing::TestWithParam<BadDataCase> {};

TEST_P(BadDataFiles, AreStatusThreeWithThePathAndTheReason) {
    const BadDataCase& c = GetParam();
    for (const bool named : {false, true}) {
        TempDir dir;
        const std::string path = dir / "SENSDATA.DAT";
        if (c.bytes == "<folder>") {
            std::filesystem::create_directory(path);
        } else {
            test_support::WriteFile(path, c.bytes);
        }
        // An installed file that would answer must not be read instead.
        const std::string installed = dir.Write("installed.dat", "C0801\r\n!installed\r\n");
        ScopedChdir inside(dir.path());
        std::vector<const char*> args = {"codelook", "--lookup", "0801"};
        if (named) {
            args.push_back("--data");
            args.push_back(path.c_str());
        }
        std::ostringstream out;
        std::ostringstream err;
        const auto status =
            RunConsoleCommand(static_cast<int>(args.size()), args.data(), out, err, installed);
        const std::string shown = named ? path : "SENSDATA.DAT";
        EXPECT_EQ(status, 3) << (named ? "--data" : "working folder");
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), "codelook: " + shown + ": " + c.err + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDataFiles,
    ::testing::Values(BadDataCase{"Folder", "<folder>", kOpenFailureLine, "Is a directory"},
                      BadDataCase{"Empty", "", "", "not a sense data file"},
                      BadDataCase{"OnlyComments", "* sense data\r\n!text\r\nD0001\r\n", "",
                                  "not a sense data file"},
                      BadDataCase{"Binary",
                                  Bytes("\x7f"
                                        "ELF\x02\x01\x01\0\0\0\xff\n\x01\x02"),
                                  "", "not a sense data file"},
                      // "C0801\r\n!x\r\n" in UTF-16 with its byte order mark.
                      BadDataCase{"Utf16",
                                  Bytes("\xff\xfe"
                                        "C\0"
                                        "0\0"
                                        "8\0"
                                        "0\0"
                                        "1\0"
                                        "\r\0\n\0"
                                        "!\0x\0\r\0\n\0"),
                                  "", "not a sense data file"}),
    [](const ::testing::TestParamInfo<BadDataCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// POSIX permission bits; Windows has none to take away.
TEST(ConsoleLookup, UnreadableDataFileIsStatusThreeWithTheSystemsReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    TempDir dir;
    const std::string path = dir.Write("SENSDATA.DAT", "C0801\r\n!x\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    ScopedChdir inside(dir.path());
    const ConsoleRun run = RunWith({"0801"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "codelook: SENSDATA.DAT: Permission denied\n");
}
#endif

// The console answers a pasted value exactly as the window answers the normalised one.
TEST(ConsoleLookup, PastedValuesGetTheAnswerOfTheirNormalForm) {
    TempDir dir;
    dir.Write("SENSDATA.DAT", "C080E\r\n!General\r\nD000B\r\n!Eleven\r\nC0801\r\n!Here\r\n");
    ScopedChdir inside(dir.path());
    struct Case {
        std::vector<const char*> args;
        const char* normal;
    };
    const Case cases[] = {
        {{"--lookup", "080e"}, "080E"},
        {{"0801 0000"}, "08010000"},
        {{"X'0801000B'"}, "0801000B"},
        {{"--lookup", "0x0801"}, "0801"},
        {{"--lookup=080e-000b"}, "080E000B"},
        {{" 080E:000B "}, "080E000B"},
        {{"0801 00"}, "0801 00"},
    };
    for (const Case& c : cases) {
        const ConsoleRun run = RunWith(c.args);
        const SenseLookupResult window = LookupWithKind(c.normal);
        EXPECT_EQ(run.status, static_cast<int>(window.outcome)) << c.normal;
        EXPECT_EQ(run.out, ConsoleText(window.text)) << c.normal;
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
        for (const char* needed :
             {"--lookup TEXT", "--data FILE", "--help", "--version", "SENSDATA.DAT",
              "installed data file", "080e", "0x080E", "X'080E000B'", "'080E 000B'", "080E:000B",
              "080E-000B", "  0 ", "  1 ", "  2 ", "  3 ", " 64 "}) {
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
                      UsageCase{{"--data", "a", "--data", "b", "0801"}, "unexpected argument"},
                      UsageCase{{"-x", "0801"}, "unrecognized argument '-x'"},
                      UsageCase{{"--data", "f"}, "needs a TEXT to look up"},
                      UsageCase{{"0801", "--data"}, "option '--data' requires an argument"},
                      UsageCase{{"--help", "0801"}, "unexpected argument '0801'"},
                      UsageCase{{"--frobnicate"}, "unrecognized argument '--frobnicate'"},
                      // Several values are several lookups; these modes need their partners.
                      UsageCase{{"--summary", "0801"}, "goes with '--explain'"},
                      UsageCase{{"--search"}, "needs a WORD"},
                      UsageCase{{"--explain", "--search", "x"}, "do not go together"},
                      UsageCase{{"--version", "x"}, "unexpected argument 'x'"},
                      // After "--" every argument is a value; an option before it is still one.
                      UsageCase{{"--bogus", "--", "0801"}, "unrecognized argument '--bogus'"}));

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

}  // namespace
}  // namespace codelook
