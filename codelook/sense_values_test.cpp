#include "sense_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codelook {
namespace {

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

}  // namespace
}  // namespace codelook
