#include "install_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"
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

TEST(InstallLayoutTest, SenseDataLiesInTheDataDirectory) {
    EXPECT_EQ(InstalledSenseDataPath("/usr/local/libexec/codelook/codelook-window",
                                     "../../share/codelook"),
              "/usr/local/share/codelook/SENSDATA.DAT");
    // The console program finds the same file through the window program's place.
    const std::filesystem::path console = "/prefix/bin/codelook";
    EXPECT_EQ(InstalledSenseDataPath(WindowProgramPath(console)),
              (console.parent_path() / CODELOOK_BIN_TO_SENSE_DATA / "SENSDATA.DAT")
                  .lexically_normal());
    EXPECT_EQ(InstalledSenseDataPath(WindowProgramPath(console)).parent_path(),
              HelpFilePath(WindowProgramPath(console)).parent_path().parent_path());
}

struct ChoiceCase {
    const char* name;
    const char* here;  // what SENSDATA.DAT of the working folder is: "", "file" or "folder"
    bool installed;    // whether the installed file exists
    bool installedKnown;
    const char* chosen;  // "here", "installed"
    bool found;
};

TEST(InstallLayoutTest, TheWorkingFoldersDataFileComesFirstThenTheInstalledOne) {
    const ChoiceCase cases[] = {
        {"file here", "file", true, true, "here", true},
        {"folder here is still here", "folder", true, true, "here", true},
        {"none here", "", true, true, "installed", true},
        {"none anywhere", "", false, true, "here", false},
        {"no installation known", "", false, false, "here", false},
    };
    for (const ChoiceCase& c : cases) {
        test_support::TempDir dir;
        std::filesystem::create_directory(dir / "work");
        const std::string here = dir / "work/SENSDATA.DAT";
        if (std::string(c.here) == "file") test_support::WriteFile(here, "C0801\r\n");
        if (std::string(c.here) == "folder") std::filesystem::create_directory(here);
        const std::string installed = dir / "share/SENSDATA.DAT";
        if (c.installed) test_support::WriteFile(installed, "C0801\r\n");
        test_support::ScopedChdir inside(dir / "work");
        const SenseDataChoice choice =
            ChooseSenseDataFile(c.installedKnown ? installed : std::string());
        EXPECT_EQ(choice.path, std::string(c.chosen) == "here" ? "SENSDATA.DAT" : installed)
            << c.name;
        EXPECT_EQ(choice.found, c.found) << c.name;
    }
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
// program and, from it, the help page and the sense data are where the two programs
// look for them.
TEST(InstallLayoutTest, TheBuildTreeHasTheWindowProgramAndHelpPageWhereTheyAreLookedFor) {
    std::filesystem::path self;
    std::string err;
    ASSERT_TRUE(RunningProgramPath(&self, &err)) << err;
    const std::filesystem::path window = WindowProgramPath(self);
    EXPECT_TRUE(std::filesystem::is_regular_file(window)) << window << " (build codelook)";
    EXPECT_TRUE(std::filesystem::is_regular_file(HelpFilePath(window))) << HelpFilePath(window);
    EXPECT_TRUE(std::filesystem::is_regular_file(InstalledSenseDataPath(window)))
        << InstalledSenseDataPath(window);
}

}  // namespace
}  // namespace codelook
