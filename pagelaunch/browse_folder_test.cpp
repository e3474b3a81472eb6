/*
 * Creates one program in a temporary folder and checks a table of command texts against the folder
 * each should give.
 */
#include "browse_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/test_support.h"

namespace pagelaunch {
namespace {

TEST(PagelaunchBrowseStartFolder, FolderOfTheCurrentProgramElseUsrBin) {
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    const fs::path root = dir.path();
    // Cutting an unquoted text at the space in this name would leave "My" and give root instead.
    const fs::path folder = root / "My Browser";
    fs::create_directories(folder);
    const std::string program = (folder / "run").string();
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);

    struct Case {
        std::string current;
        std::string expected;
    };
    // The last three expect the fallback: "no folder" is never created, and the other two texts
    // hold no slash.
    const Case cases[] = {
        {program, folder.string()},
        {"\"" + program + "\" --new-window", folder.string()},
        {program + " --new-window", folder.string()},
        {(folder / "not yet there").string(), folder.string()},
        {(root / "no folder" / "run").string(), "/usr/bin"},
        {"", "/usr/bin"},
        {"browser", "/usr/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(BrowseStartFolder(c.current), c.expected);
    }
}

}  // namespace
}  // namespace pagelaunch
