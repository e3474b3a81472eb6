#include "resources.h"

#include <gtest/gtest.h>

namespace pagelaunch {
namespace {

TEST(PagelaunchStringTable, TextsAndGaps) {
    const dialogkit::StringTable& strings = ProgramStrings();
    EXPECT_EQ(strings.Load(kIdsAppName), "Mirrowen for Tesk");
    EXPECT_EQ(strings.Load(kIdsInstructions2).front(), ' ');
    EXPECT_NE(strings.Load(kIdsInstructions1).find("the  Mirrowen"), std::string::npos);
    EXPECT_EQ(strings.Load(kIdsInstructions1).substr(strings.Load(kIdsInstructions1).size() - 6),
              "Page..");
    for (unsigned int id : {0u, 5u, 13u, 16u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(strings.Find(id).has_value());
        EXPECT_EQ(strings.Load(id), "");
    }
    for (unsigned int id = 1; id <= 15; ++id) {
        if (id == 5 || id == 13) continue;
        SCOPED_TRACE(id);
        EXPECT_FALSE(strings.Load(id).empty());
    }
}

}  // namespace
}  // namespace pagelaunch
