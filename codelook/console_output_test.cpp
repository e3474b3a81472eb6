#include "console_output.h"

#include <gtest/gtest.h>

#include <string>

namespace codelook {
namespace {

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
