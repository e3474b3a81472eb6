#include "install_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "window_start.h"

namespace codelook {
namespace {

TEST(InstallLayoutTest, HelpPageLiesInTheDataDirectory) {
    EXPECT_EQ(HelpFilePath("/usr/local/libexec/codelook/codelook-window", "../../share"),
              "/usr/local/share/codelook/help/codelook.html");
    EXPECT_EQ(HelpFilePath("/home/u/src/build/libexec/codelook/codelook-window", "../../share"),
              "/home/u/src/build/share/codelook/help/codelook.html");
    // A data directory outside the prefix, as a distribution may choose.
    EXPECT_EQ(HelpFilePath("/opt/mirrowen/lib/codelook/codelook-window", "../../../../usr/share"),
              "/usr/share/codelook/help/codelook.html");
}

TEST(InstallLayoutTest, WindowProgramLiesInItsPrivateDirectory) {
    EXPECT_EQ(WindowProgramPath("/usr/bin/codelook", "../libexec/codelook"),
              "/usr/libexec/codelook/codelook-window");
    EXPECT_EQ(WindowProgramPath("/home/u/src/build/bin/codelook", "../libexec/codelook"),
              "/home/u/src/build/libexec/codelook/codelook-window");
    EXPECT_EQ(WindowProgramPath("/usr/bin/codelook", "../lib/x86_64-linux-gnu/codelook"),
              "/usr/lib/x86_64-linux-gnu/codelook/codelook-window");
}

// The window started by the installed codelook finds the help page where the install
// rules put it: in the data directory beside the bin directory.
TEST(InstallLayoutTest, BuildLayoutMatchesTheInstallRules) {
    const std::filesystem::path console = "/prefix/bin/codelook";
    const std::filesystem::path window = WindowProgramPath(console);
    EXPECT_TRUE(window.is_absolute());
    EXPECT_EQ(window.filename(), kWindowProgramName);
    EXPECT_NE(window.parent_path(), console.parent_path());

    const std::filesystem::path page = HelpFilePath(window);
    EXPECT_EQ(page,
              (console.parent_path() / CODELOOK_BIN_TO_DATA / "codelook" / "help" / "codelook.html")
                  .lexically_normal());
}

// This test lies in the build tree's bin directory, like codelook: from here the window
// program and, from it, the help page are where the two programs look for them.
TEST(InstallLayoutTest, TheBuildTreeHasTheWindowProgramAndHelpPageWhereTheyAreLookedFor) {
    std::filesystem::path self;
    std::string err;
    ASSERT_TRUE(RunningProgramPath(&self, &err)) << err;
    const std::filesystem::path window = WindowProgramPath(self);
    EXPECT_TRUE(std::filesystem::is_regular_file(window)) << window << " (build codelook)";
    EXPECT_TRUE(std::filesystem::is_regular_file(HelpFilePath(window))) << HelpFilePath(window);
}

}  // namespace
}  // namespace codelook
