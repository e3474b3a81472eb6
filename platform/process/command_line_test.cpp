#include "process/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace process {
namespace {

class FakeProbe : public FileProbe {
public:
    explicit FakeProbe(std::set<std::string> files) : files_(std::move(files)) {}
    bool IsExecutableFile(const std::string& path) const override { return files_.count(path); }

private:
    std::set<std::string> files_;
};

using Args = std::vector<std::string>;

TEST(PagelaunchSplitArguments, WindowsRules) {
    struct Case {
        const char* text;
        Args args;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y", {"xa by"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"unclosed group", {"unclosed group"}},
        {"a\\b", {"a\\b"}},  // backslashes before others stay
        {"a\\\\b", {"a\\\\b"}},
        {"a\\\"b", {"a\"b"}},          // odd count: literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},  // even count: half, and the quote groups
        {"a\\\\\\\"b", {"a\\\"b"}},    // three: one backslash and a quote
        {"\"a\"\"b\"", {"a\"b"}},      // "" inside a group is a quote
        {"http://h/a;b&c $(id) `x` 'q'", {"http://h/a;b&c", "$(id)", "`x`", "'q'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitArguments(c.text), c.args);
    }
}

TEST(PagelaunchSplitCommandLine, FindsTheProgramAtTheFront) {
    const FakeProbe probe({"/usr/bin/firefox", "/opt/My Browser/run", "/opt/My", "/bin/ls",
                           "./here", "/usr/local/bin/local"});
    const std::string path = "/usr/local/bin:/usr/bin::/bin";
    struct Case {
        const char* line;
        const char* program;
        Args argv;
    };
    const Case cases[] = {
        {"/usr/bin/firefox http://x/", "/usr/bin/firefox", {"/usr/bin/firefox", "http://x/"}},
        // Blanks in the path: the shortest prefix that is executable wins, as on the
        // settings' home system. "/opt/My" is executable, so it is taken first.
        {"/opt/My Browser/run http://x/", "/opt/My", {"/opt/My", "Browser/run", "http://x/"}},
        {"\"/opt/My Browser/run\" http://x/",
         "/opt/My Browser/run",
         {"/opt/My Browser/run", "http://x/"}},
        {"\"/opt/My Browser/run\" --new http://x/",
         "/opt/My Browser/run",
         {"/opt/My Browser/run", "--new", "http://x/"}},
        {"\"/opt/My Browser/run", "/opt/My Browser/run", {"/opt/My Browser/run"}},
        {"\"/usr/bin/firefox\"\"a b\" c", "/usr/bin/firefox", {"/usr/bin/firefox", "a b", "c"}},
        // Names without a slash are looked up along PATH; an empty entry is ".".
        {"firefox -private http://x/", "/usr/bin/firefox", {"firefox", "-private", "http://x/"}},
        {"local http://x/", "/usr/local/bin/local", {"local", "http://x/"}},
        {"here now", "./here", {"here", "now"}},
        // Nothing executable: the first word, which cannot start.
        {"/nowhere/browser http://x/", "", {"/nowhere/browser", "http://x/"}},
        {"nosuch http://x/", "", {"nosuch", "http://x/"}},
        // An empty path gives a line that begins with a blank: no program.
        {" http://x/", "", {"", "http://x/"}},
        {" ls", "", {"", "ls"}},
        {"", "", {""}},
        {"/bin/ls ", "/bin/ls", {"/bin/ls"}},
        {"/bin/ls\t-l", "/bin/ls", {"/bin/ls", "-l"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine parsed = SplitCommandLine(c.line, path, probe);
        EXPECT_EQ(parsed.program, c.program);
        EXPECT_EQ(parsed.argv, c.argv);
    }
}

TEST(PagelaunchSplitCommandLine, PathWithBlanksStartsWhenNoShorterPrefixIsExecutable) {
    const FakeProbe probe({"/opt/My Browser/run"});
    const ParsedCommandLine parsed = SplitCommandLine("/opt/My Browser/run a\"b c\"", "", probe);
    EXPECT_EQ(parsed.program, "/opt/My Browser/run");
    EXPECT_EQ(parsed.argv, (Args{"/opt/My Browser/run", "ab c"}));
}

TEST(PagelaunchResolveProgram, SlashNamesAreTakenAsTheyStand) {
    const FakeProbe probe({"/usr/bin/x", "rel/x"});
    EXPECT_EQ(ResolveProgram("rel/x", "/usr/bin", probe), "rel/x");
    EXPECT_EQ(ResolveProgram("/usr/bin/x", "", probe), "/usr/bin/x");
    EXPECT_EQ(ResolveProgram("x", "/usr/bin/", probe), "/usr/bin/x");
    EXPECT_EQ(ResolveProgram("x", "/sbin", probe), "");
    EXPECT_EQ(ResolveProgram("", "/usr/bin", probe), "");
}

TEST(PagelaunchBrowseStartFolder, FolderOfTheCurrentProgramElseUsrBin) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "pagelaunch-browse-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path folder = root / "My Browser";
    fs::create_directories(folder);
    const std::string program = (folder / "run").string();
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);

    struct Case {
        std::string current;
        std::string expected;
    };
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
    fs::remove_all(root);
}

}  // namespace
}  // namespace process
