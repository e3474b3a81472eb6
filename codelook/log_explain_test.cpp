#include "log_explain.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console_lookup.h"
#include "sense_lookup.h"
#include "testing/test_support.h"

namespace codelook {
namespace {

using test_support::TempDir;

// Every accepted shape, as real messages carry it, with the values it holds.
TEST(SenseValuesIn, FindsEveryAcceptedFormAfterTheWordSense) {
    const struct {
        const char* line;
        std::vector<std::string> values;
    } cases[] = {
        {"IST1234I ACTIVATION FAILED SENSE=08570003", {"08570003"}},
        {"Sense data: 0801 0000", {"08010000"}},
        {"sense code 0x087D0001", {"087D0001"}},
        {"SNA sense X'10010000'", {"10010000"}},
        {"sense 080e", {"080E"}},
        {"session lost, sense code = 0801:0003 (retry)", {"08010003"}},
        {"sense data 0801-0003.", {"08010003"}},
        {"SENSE CODE IS 0x0801", {"0801"}},
        {"sense x'0801 000B'", {"0801000B"}},
        {"sense codes 08010000, 08570003 and 080E", {"08010000", "08570003", "080E"}},
        {"first sense=0801 then later sense=0805", {"0801", "0805"}},
        {"Sense:08010000", {"08010000"}},
        // Code and specific information joined by a slash, colon, hyphen or blank are
        // one value.
        {"sense: 0801/0000", {"08010000"}},
        {"SENSE=0801/0000", {"08010000"}},
        {"sense 0801:0000", {"08010000"}},
        {"sense 0801-0000", {"08010000"}},
        {"sense 0801 0000", {"08010000"}},
        // The shapes host messages and traces print.
        {"IST1138I REQUEST FAILED SENSE(0801)", {"0801"}},
        {"SNA SENSE CODE (HEX) = 0801", {"0801"}},
        {"session ended, sense data '08010000'", {"08010000"}},
        {"sense data \"0801 0000\"", {"08010000"}},
        {"sense codes 08010000/08570003", {"08010000", "08570003"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SenseValuesIn(c.line), c.values) << c.line;
}

// Hex that does not follow "sense" is never sense data, nor is what follows it when
// it is not a value standing on its own.
TEST(SenseValuesIn, TakesNothingFromNoise) {
    const char* noise[] = {
        "2026-12-17T10:01:46.123Z link up",
        "00:1a:2b:3c:4d:5e 192.168.10.1 ::ffff:c0a8:0a01",
        "0000: 0801 0000 087d 0001 4142 4344  ..}.ABCD",
        "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
        "sense check passed",
        "sense at 12:30:45",
        "sense 12:30:45",
        "code 08010000 rejected",
        "nonsense 0801 and sensed 0801",
        "sense 0801000",
        "sense 080100001",
        "sense 0801:0000:1111",
        "sense 00:1a:2b:3c:4d:5e",
        "sense deadbeefcafe",
        "sense 0x08G1",
        "sense X'0801",
        // Networking's own uses of the word, with numbers that are measurements.
        "carrier sense: 1000 Mbps",
        "Carrier Sense 0801",
        "carrier-sense 0801",
        "link sense: 1000 Mbps full duplex",
        "sense time 250 ms",
        "sense 2500 ms",
        "sense level 80 %",
        "sense 0100 kbps",
        "sense 0801 0000 Mbps",
    };
    for (const char* line : noise) EXPECT_TRUE(SenseValuesIn(line).empty()) << line;
}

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
