#include "install_layout.h"

#include <gtest/gtest.h>

namespace codelook {
namespace {

TEST(InstallLayoutTest, HelpPageLiesInTheDataDirectoryBesideBin) {
    EXPECT_EQ(HelpFilePath("/usr/local/bin/codelook", "../share"),
              "/usr/local/share/codelook/help/codelook.html");
    EXPECT_EQ(HelpFilePath("/home/u/src/build/bin/codelook", "../share"),
              "/home/u/src/build/share/codelook/help/codelook.html");
    // A data directory outside the prefix, as a distribution may choose.
    EXPECT_EQ(HelpFilePath("/opt/mirrowen/bin/codelook", "../../../usr/share"),
              "/usr/share/codelook/help/codelook.html");
}

TEST(InstallLayoutTest, BuildLayoutMatchesTheInstallRules) {
    const std::filesystem::path page = HelpFilePath("/prefix/bin/codelook");
    EXPECT_TRUE(page.is_absolute());
    EXPECT_EQ(page.filename(), "codelook.html");
    EXPECT_EQ(page.parent_path().filename(), "help");
}

}  // namespace
}  // namespace codelook
