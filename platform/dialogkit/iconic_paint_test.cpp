/*
 * Checks the centring arithmetic for a minimised dialog's icon without opening a window. A
 * parameterised suite runs each case as a test of its own, a plain loop adds an exact fit and a
 * larger surplus, and a static_assert has the compiler evaluate one case.
 */
#include "dialogkit/iconic_paint.h"

#include <gtest/gtest.h>

#include <ostream>

namespace dialogkit {
namespace {

struct OriginCase {
    ClientRect client;
    int iconWidth;
    int iconHeight;
    IconOrigin expected;
    // GoogleTest finds this by argument-dependent lookup and uses it to name a failing case. It
    // prints extents, not positions, so the client {10, 20, 46, 56} reads as 36x36.
    friend void PrintTo(const OriginCase& c, std::ostream* os) {
        *os << c.client.right - c.client.left << "x" << c.client.bottom - c.client.top
            << " client, " << c.iconWidth << "x" << c.iconHeight << " icon";
    }
};

class IconicIconOriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(IconicIconOriginTest, CentresByTheRoundedHalf) {
    const OriginCase& c = GetParam();
    EXPECT_EQ(IconicIconOrigin(c.client, c.iconWidth, c.iconHeight), c.expected);
}

// The empty client in the last case gives (0 - 16 + 1) / 2 = -15 / 2, which truncates to -7.
INSTANTIATE_TEST_SUITE_P(
    Cases, IconicIconOriginTest,
    testing::Values(
        // The usual minimised client: a 32 by 32 icon sits 2 pixels in.
        OriginCase{{0, 0, 36, 36}, 32, 32, {2, 2}},
        // A narrower client: (20 - 32 + 1) / 2 truncates toward zero to -5, not -6.
        OriginCase{{0, 0, 20, 36}, 32, 32, {-5, 2}}, OriginCase{{0, 0, 36, 20}, 32, 32, {2, -5}},
        // An odd surplus rounds up: (35 - 32 + 1) / 2 = 2.
        OriginCase{{0, 0, 35, 33}, 32, 32, {2, 1}},
        // Only the extent counts, not where the rectangle lies.
        OriginCase{{10, 20, 46, 56}, 32, 32, {2, 2}}, OriginCase{{0, 0, 0, 0}, 16, 16, {-7, -7}}));

TEST(IconicPaint, CentresTheIconRoundingTowardsZero) {
    struct Case {
        int left, top, right, bottom, cx, cy;
        IconOrigin expected;
    };
    // In an exact fit the added 1 is lost in the division: (32 - 32 + 1) / 2 = 0.
    const Case cases[] = {
        {0, 0, 36, 36, 32, 32, {2, 2}},
        {0, 0, 20, 36, 32, 32, {-5, 2}},  // (20 - 32 + 1) / 2 = -11 / 2 = -5, not -6
        {0, 0, 36, 20, 32, 32, {2, -5}},
        {0, 0, 32, 32, 32, 32, {0, 0}},
        {0, 0, 37, 37, 32, 32, {3, 3}},
        {10, 10, 46, 46, 32, 32, {2, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IconicIconOrigin(ClientRect{c.left, c.top, c.right, c.bottom}, c.cx, c.cy),
                  c.expected);
    }
    static_assert(IconicIconOrigin(ClientRect{0, 0, 20, 20}, 32, 32) == IconOrigin{-5, -5});
}

}  // namespace
}  // namespace dialogkit
