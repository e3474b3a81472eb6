#include "cfgsvc/reason_advice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cfgsvc/reason_pages.h"
#include "cfgsvc/request_blocks.h"

namespace cfgsvc {
namespace {

// Every code the service gives has advice, in sentences. The manual pages of the
// programs that report the codes are checked against it in those programs' tests
// (reason_pages.h).
TEST(ReasonAdvice, EveryCodeHasAdvice) {
    for (const std::uint16_t code : testing::kEveryReasonCode) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", code);
        const auto advice = AdviceFor(code);
        ASSERT_TRUE(advice.has_value()) << hex;
        EXPECT_FALSE(advice->meaning.empty()) << hex;
        EXPECT_FALSE(advice->action.empty()) << hex;
        EXPECT_EQ(advice->meaning.back(), '.') << hex;
        EXPECT_EQ(advice->action.back(), '.') << hex;
    }
    EXPECT_FALSE(AdviceFor(RC_OK).has_value());
    EXPECT_FALSE(AdviceFor(0x1234).has_value());
}

}  // namespace
}  // namespace cfgsvc
