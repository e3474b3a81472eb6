/*
 * Checks lookups in one small constant table, both directly and through the adapter that buttons
 * use. The table has gaps between its ids and one empty text, so a missing string and an empty one
 * can be told apart.
 */
#include "dialogkit/string_table.h"

#include <gtest/gtest.h>

#include <array>

namespace dialogkit {
namespace {

constexpr std::array<StringEntry, 3> kEntries = {{
    {1, "one"},
    {3, " three, with its blank"},
    {7, ""},
}};
constexpr StringTable kTable{kEntries};

TEST(StringTable, FindsStoredTextsAndNothingElse) {
    EXPECT_EQ(kTable.Find(1), "one");
    EXPECT_EQ(kTable.Find(3), " three, with its blank");
    // An empty text is a text all the same.
    ASSERT_TRUE(kTable.Find(7).has_value());
    EXPECT_EQ(*kTable.Find(7), "");
    // These ids lie below, between and above the stored ones.
    for (unsigned int id : {0u, 2u, 8u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(kTable.Find(id).has_value());
    }
}

TEST(StringTable, LoadGivesTheEmptyTextForAMissingString) {
    EXPECT_EQ(kTable.Load(1), "one");
    EXPECT_EQ(kTable.Load(2), "");
}

TEST(StringTable, ButtonsReadTheSameTable) {
    const StringTableSource source(kTable);
    // Calling through the base reference exercises the virtual override.
    const btnkit::StringSource& asButtonsSeeIt = source;
    EXPECT_EQ(asButtonsSeeIt.LoadString(3), " three, with its blank");
    EXPECT_FALSE(asButtonsSeeIt.LoadString(2).has_value());
}

}  // namespace
}  // namespace dialogkit
