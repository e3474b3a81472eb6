#include "log_explain.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console_command.h"
#include "sense_lookup.h"
#include "testing/test_support.h"

namespace codelook {
namespace {

using test_support::TempDir;

// The index answers every lookup as a single lookup of the same file does: every code
// and specific value of the shipped file, and random values, present or not.
TEST(SenseIndex, AnswersByteForByteAsASingleLookup) {
    const std::string data = CODELOOK_SAMPLE_DATA;
    const SenseIndex index = SenseIndex::Load(data);
    ASSERT_TRUE(index.Opened());
    std::vector<std::string> values;
    for (const SenseIndex::Entry& entry : index.Entries()) values.push_back(entry.value);
    ASSERT_GT(values.size(), 100u);
    std::mt19937 random(7);
    const char* digits = "0123456789ABCDEFabcdef";
    for (int i = 0; i < 2000; ++i) {
        std::string value;
        const int length = i % 3 == 0 ? 4 : 8;
        for (int d = 0; d < length; ++d) value.push_back(digits[random() % 22]);
        values.push_back(value);
    }
    for (const char* odd : {"", "08", "0801000", "zz08", "0801 ", "FFFF", "0000"})
        values.push_back(odd);
    for (const std::string& value : values) {
        const SenseLookupResult single = LookupWithKind(value, data);
        const SenseLookupResult indexed = index.Lookup(value);
        ASSERT_EQ(indexed.text, single.text) << value;
        ASSERT_EQ(indexed.outcome, single.outcome) << value;
    }
}

// A few whole runs of each mode, with their statuses.
TEST(LogExplain, ModesEndWithTheirStatuses) {
    TempDir dir;
    const std::string data = CODELOOK_SAMPLE_DATA;
    const std::string log = dir.Write("day.log",
                                      "10:00 start\n"
                                      "10:01 SENSE=08010000 on LU1\r\n"
                                      "10:02 sense data: 0801 0000\n"
                                      "10:03 sense code 0x080E\n");
    const std::string quiet = dir.Write("quiet.log", "nothing here 0801\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string outHas;  // what the output holds ("" for nothing)
        std::string errHas;
    };
    const std::vector<Case> cases = {
        {{"--explain", log},
         0,
         "10:01 SENSE=08010000 on LU1\n  0801  Resource not available\n",
         ""},
        {{"--explain", "--summary", log},
         0,
         "2\t08010000\t0801  Resource not available\n1\t080E\t",
         ""},
        {{"--explain", quiet}, 1, "", ""},
        {{"--explain", dir / "missing.log", log}, 2, "10:03 sense code 0x080E\n", "missing.log"},
        {{"--lookup", "0801", "zz", "0802"}, 2, "0801  Resource not available", ""},
        {{"--lookup", "0801", "FFFF"}, 1, "\n\nThe sense code FFFF was not found", ""},
        {{"--search", "session", "limit"},
         0,
         "0805      Session limit exceeded\n08050002  Session limit exceeded\n          Specific "
         "0002: the BIND would go over the session limit for XRF backup\n",
         ""},
        {{"--search", "ROUTE"}, 0, "0855      Route Setup procedure failure\n", ""},
        {{"--search", "rout"}, 1, "", ""},
        {{"--", "0801"}, 0, "0801  Resource not available", ""},
        // After "--" a value that starts with a dash is a value, not an option.
        {{"--", "-0801", "0801"}, 2, "You must enter 4 hex digits", ""},
        {{"--explain", "--", log}, 0, "10:03 sense code 0x080E\n", ""},
        {{"--search", "no-such-words-anywhere"}, 1, "", ""},
        {{"--summary", log}, 64, "", "goes with '--explain'"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"codelook", "--data", data.c_str()};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const auto status = RunConsoleCommand(static_cast<int>(argv.size()), argv.data(), out, err);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.status) << c.args[0] << " " << c.args[1] << "\n" << err.str();
        if (c.outHas.empty()) {
            EXPECT_EQ(out.str(), "") << c.args[0];
        } else {
            EXPECT_NE(out.str().find(c.outHas), std::string::npos) << out.str();
        }
        EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
    }

    // Whole words only: "route" is not found inside "reroute" ("do not reroute").
    {
        const char* argv[] = {"codelook", "--data", data.c_str(), "--search", "route"};
        std::ostringstream out, err;
        EXPECT_EQ(RunConsoleCommand(5, argv, out, err), 0);
        EXPECT_EQ(out.str().find("080A0005"), std::string::npos) << out.str();
        EXPECT_NE(
            out.str().find("08550008  Route Setup procedure failure\n          Specific 0008"),
            std::string::npos)
            << out.str();
    }

    // One value a line from standard input.
    std::istringstream values("0801\n\n080e\n");
    std::streambuf* saved = std::cin.rdbuf(values.rdbuf());
    std::ostringstream out, err;
    const char* argv[] = {"codelook", "--data", data.c_str(), "--lookup", "-"};
    const auto status = RunConsoleCommand(5, argv, out, err);
    std::cin.rdbuf(saved);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str().find("0801  Resource not available"), 0u);
    EXPECT_NE(out.str().find("\n\n080E  NAU not authorized"), std::string::npos);

    // A data file that cannot be used ends every mode with status 3.
    const std::string empty = dir.Write("empty.dat", "");
    const char* onEmpty[] = {"codelook", "--data", empty.c_str(), "--explain", log.c_str()};
    std::ostringstream out3, err3;
    EXPECT_EQ(RunConsoleCommand(5, onEmpty, out3, err3), 3);
    EXPECT_NE(err3.str().find("not a sense data file"), std::string::npos);
}

}  // namespace
}  // namespace codelook
