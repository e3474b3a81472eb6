#include "pasted_value.h"

#include <gtest/gtest.h>

#include <string>

namespace codelook {
namespace {

// Values as logs and screens show them are looked up as the window's field would hold
// them; what cannot be read as one value is left for the input check.
struct PastedCase {
    std::string pasted;
    std::string value;
};

void PrintTo(const PastedCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.pasted);
}

class PastedValues : public ::testing::TestWithParam<PastedCase> {};

TEST_P(PastedValues, BecomeWhatTheWindowWouldLookUp) {
    EXPECT_EQ(PastedSenseData(GetParam().pasted), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PastedValues,
    ::testing::Values(
        PastedCase{"080E", "080E"}, PastedCase{"080e", "080E"}, PastedCase{"  080e\t", "080E"},
        PastedCase{"0801\n", "0801"}, PastedCase{"0x0801", "0801"}, PastedCase{"0X080e", "080E"},
        PastedCase{"X'08010000'", "08010000"}, PastedCase{"x'0801'", "0801"},
        PastedCase{"X' 0801 '", "0801"}, PastedCase{"0801 0000", "08010000"},
        // Plain quotes, as --help shows the value, and a slash between the halves.
        PastedCase{"'080E 000B'", "080E000B"}, PastedCase{"\"0x0801\"", "0801"},
        PastedCase{"0801/0000", "08010000"}, PastedCase{"0801 / 0000", "08010000"},
        PastedCase{"'0801", "'0801"}, PastedCase{"0801//0000", "0801//0000"},
        PastedCase{"0801   0000", "08010000"}, PastedCase{"0801:000b", "0801000B"},
        PastedCase{"0801-0000", "08010000"}, PastedCase{"0801 - 0000", "08010000"},
        PastedCase{"X'0801 0000'", "08010000"}, PastedCase{"0x0801:0000", "08010000"},
        // Not one value: left as it is, to be refused.
        PastedCase{"0801 000", "0801 000"}, PastedCase{"080 10000", "080 10000"},
        PastedCase{"0801 00000", "0801 00000"}, PastedCase{"0801::0000", "0801::0000"},
        PastedCase{"0801 0000 0000", "0801 0000 0000"}, PastedCase{"X'0801", "X'0801"},
        PastedCase{"0x", ""}, PastedCase{"", ""}, PastedCase{"0801x", "0801X"},
        // Bytes above 127 stay as they are.
        PastedCase{"08\xe9"
                   "1",
                   "08\xe9"
                   "1"}));

}  // namespace
}  // namespace codelook
