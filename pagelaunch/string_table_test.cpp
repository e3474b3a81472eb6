/*
 * Checks the texts and gaps of the string table, and the arithmetic that centres an icon in a
 * rectangle. The two tests share nothing, and neither creates a window.
 */
#include "string_table.h"

#include <gtest/gtest.h>

#include "iconic_paint.h"

namespace pagelaunch {
namespace {

TEST(PagelaunchStringTable, TextsAndGaps) {
    EXPECT_EQ(LoadString(IDS_APP_NAME), "Mirrowen for Tesk");
    // The leading space, the doubled space and the doubled full stop are part of the texts, so
    // tidying the table fails here.
    EXPECT_EQ(LoadString(IDS_INSTRUCTIONS_2).front(), ' ');
    EXPECT_NE(LoadString(IDS_INSTRUCTIONS_1).find("the  Mirrowen"), std::string::npos);
    EXPECT_EQ(LoadString(IDS_INSTRUCTIONS_1).substr(LoadString(IDS_INSTRUCTIONS_1).size() - 6),
              "Page..");
    // 0 and 16 lie just outside the range of ids; 5 and 13 are the gaps within it.
    for (unsigned int id : {0u, 5u, 13u, 16u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(FindString(id).has_value());
        EXPECT_EQ(LoadString(id), "");
    }
    for (unsigned int id = 1; id <= 15; ++id) {
        if (id == 5 || id == 13) continue;
        SCOPED_TRACE(id);
        EXPECT_FALSE(LoadString(id).empty());
    }
}

TEST(PagelaunchIconicPaint, CentresTheIconRoundingTowardsZero) {
    struct Case {
        int left, top, right, bottom, cx, cy;
        IconPosition expected;
    };
    // The result is an offset within the rectangle: 10 to 46 gives (36 - 32 + 1) / 2 = 2, the same
    // as 0 to 36.
    const Case cases[] = {
        {0, 0, 36, 36, 32, 32, {2, 2}},
        {0, 0, 20, 36, 32, 32, {-5, 2}},  // (20 - 32 + 1) / 2 = -11 / 2 = -5, not -6
        {0, 0, 36, 20, 32, 32, {2, -5}},
        {0, 0, 32, 32, 32, 32, {0, 0}},
        {0, 0, 37, 37, 32, 32, {3, 3}},
        {10, 10, 46, 46, 32, 32, {2, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IconicPaintPosition(c.left, c.top, c.right, c.bottom, c.cx, c.cy), c.expected);
    }
    // Evaluated by the compiler, so the function has to stay constexpr.
    static_assert(IconicPaintPosition(0, 0, 20, 20, 32, 32) == IconPosition{-5, -5});
}

}  // namespace
}  // namespace pagelaunch
