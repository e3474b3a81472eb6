/*
 * Checks splitting, program lookup and quoting against tables of literal input. Most lookups run
 * on FakeProbe, so each test fixes which paths count as executable; one test, left out on Windows,
 * uses SystemFileProbe on files it creates. The last test joins both directions: what
 * QuoteArgument and JoinCommandLine write must come back unchanged from SplitArguments and
 * SplitCommandLine.
 */
#include "process/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace process {
namespace {

// A path is executable exactly when its text is in the set. Nothing is normalised, so "here" and
// "./here" differ and "/usr/bin//x" would miss "/usr/bin/x"; the tests thereby also pin how
// ResolveProgram spells its candidates.
class FakeProbe : public FileProbe {
public:
    explicit FakeProbe(std::set<std::string> files) : files_(std::move(files)) {}
    bool IsExecutableFile(const std::string& path) const override { return files_.count(path); }

private:
    std::set<std::string> files_;
};

using Args = std::vector<std::string>;
using test_support::TempDir;
using test_support::WriteFile;

// The table tells no argument from an empty one: blanks alone give an empty vector, while a pair
// of quotes gives one empty string. Quotes in mid-word group without ending the argument, so x"a
// b"y is the single argument xa by.
TEST(ProcessSplitArguments, WindowsRules) {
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
        // Names the input in a failure message, as the loop would otherwise not show which row
        // failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitArguments(c.text), c.args);
    }
}

TEST(ProcessSplitCommandLine, FindsTheProgramAtTheFront) {
    // Both "/opt/My" and "/opt/My Browser/run" are listed, so the unquoted line shows the shorter
    // prefix winning and the quoted one shows how to reach the longer path.
    const FakeProbe probe({"/usr/bin/firefox", "/opt/My Browser/run", "/opt/My", "/bin/ls",
                           "./here", "/usr/local/bin/local"});
    // The two colons in a row make an empty third entry. The name "here" misses in the first two
    // folders and is then found as "./here".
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
        // program is the resolved file, whereas argv[0] keeps the spelling of the line: "firefox"
        // resolves to "/usr/bin/firefox" but stays "firefox" in argv.
        EXPECT_EQ(parsed.program, c.program);
        EXPECT_EQ(parsed.argv, c.argv);
    }
}

TEST(ProcessSplitCommandLine, PathWithBlanksStartsWhenNoShorterPrefixIsExecutable) {
    const FakeProbe probe({"/opt/My Browser/run"});
    // The prefix "/opt/My" is not in the set this time, so the search goes on to the next blank
    // and finds the full path. The empty search path does no harm, as a prefix holding a slash is
    // not looked up there. In the rest, a"b c" joins into ab c.
    const ParsedCommandLine parsed = SplitCommandLine("/opt/My Browser/run a\"b c\"", "", probe);
    EXPECT_EQ(parsed.program, "/opt/My Browser/run");
    EXPECT_EQ(parsed.argv, (Args{"/opt/My Browser/run", "ab c"}));
}

TEST(ProcessResolveProgram, SlashNamesAreTakenAsTheyStand) {
    const FakeProbe probe({"/usr/bin/x", "rel/x"});
    EXPECT_EQ(ResolveProgram("rel/x", "/usr/bin", probe), "rel/x");
    EXPECT_EQ(ResolveProgram("/usr/bin/x", "", probe), "/usr/bin/x");
    // The entry already ends in a slash, so none is added; a doubled one would miss the entry in
    // the set.
    EXPECT_EQ(ResolveProgram("x", "/usr/bin/", probe), "/usr/bin/x");
    EXPECT_EQ(ResolveProgram("x", "/sbin", probe), "");
    EXPECT_EQ(ResolveProgram("", "/usr/bin", probe), "");
}

#ifndef _WIN32
// The POSIX search path (colon-separated, slash-rooted); Windows programs start by CreateProcessA.
TEST(ProcessResolveProgram, AbsoluteOnlyRuleFindsExecutablesAlongThePath) {
    TempDir dir;
    WriteFile(dir / "one/tool", "#!/bin/sh\n", 0644);  // not executable
    WriteFile(dir / "two/tool", "#!/bin/sh\n", 0755);
    // Makes "two/sub" a folder, so that looking up "sub" below meets a path that exists but is not
    // a file.
    WriteFile(dir / "two/sub/placeholder", "", 0644);
    // The relative and the empty entry must be skipped. Folder "one" comes before "two", so the
    // search must also pass over a file of the right name that lacks the execute bit.
    const std::string path = "relative/bin::" + (dir / "one") + ":" + (dir / "two");
    const SystemFileProbe files;
    // The registry's form of the answer: found or not, and where.
    const auto resolve = [&](const std::string& name, const std::string& searchPath,
                             std::string* found) {
        *found = ResolveProgram(name, searchPath, files, SearchRule::kAbsoluteOnly);
        return !found->empty();
    };
    std::string found;
    ASSERT_TRUE(resolve("tool", path, &found));
    EXPECT_EQ(found, dir / "two/tool");
    EXPECT_TRUE(resolve(dir / "two/tool", "", &found));
    EXPECT_FALSE(resolve("sub", path, &found)) << "a folder is not a program";
    EXPECT_FALSE(resolve("missing", path, &found));
    // The file exists below this folder, but a name holding a slash is not joined to the search
    // path, and this one does not begin with a slash.
    EXPECT_FALSE(resolve("two/tool", dir.path(), &found)) << "relative paths are refused";
    EXPECT_FALSE(resolve(dir / "one/tool", "", &found)) << "not executable";
}
#endif

TEST(ProcessResolveProgram, AbsoluteOnlyRuleSkipsRelativeEntriesAndTrailingSlashes) {
    // "./x" and "rel/x" are listed as executable on purpose: if the absolute rule let an empty or
    // relative entry through, one of them would be returned before "/usr/bin/x".
    const FakeProbe probe({"./x", "rel/x", "/usr/bin/x", "/x"});
    EXPECT_EQ(ResolveProgram("x", "::rel:/usr/bin//", probe, SearchRule::kAbsoluteOnly),
              "/usr/bin/x");
    // The same search path under the default rule: its first entry is empty, so "./x" wins at
    // once.
    EXPECT_EQ(ResolveProgram("x", "::rel:/usr/bin//", probe), "./x");
    // The root entry must survive the trimming of trailing slashes and give "/x", not "//x".
    EXPECT_EQ(ResolveProgram("x", "rel:/", probe, SearchRule::kAbsoluteOnly), "/x");
    EXPECT_EQ(ResolveProgram("x", "", probe, SearchRule::kAbsoluteOnly), "");
    EXPECT_EQ(ResolveProgram("rel/x", "", probe, SearchRule::kAbsoluteOnly), "");
    EXPECT_EQ(ResolveProgram("rel/x", "", probe), "rel/x");
}

TEST(ProcessQuoting, WindowsCommandLine) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "\"/usr/bin/b\""},
        {{"-x", "--y=1"}, "\"/usr/bin/b\" -x --y=1"},
        {{"two words"}, "\"/usr/bin/b\" \"two words\""},
        {{"say \"hi\""}, "\"/usr/bin/b\" \"say \\\"hi\\\"\""},
        {{"end\\ slash"}, "\"/usr/bin/b\" \"end\\ slash\""},
        {{"tail slash\\"}, "\"/usr/bin/b\" \"tail slash\\\\\""},
        {{""}, "\"/usr/bin/b\" \"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoinCommandLine("/usr/bin/b", c.args), c.expected);
    }
}

// The rows gather the arguments where quoting could lose something: empty ones, blanks at either
// end, lone and doubled quotes, and backslashes before a quote or at the end.
TEST(ProcessQuoting, SplittingGivesBackWhatWasQuoted) {
    const Args cases[] = {
        {},
        {""},
        {"", ""},
        {"plain", "-x", "--y=1"},
        {"two words", "tab\there", "line\nfeed", "vertical\vtab"},
        {"say \"hi\"", "\"", "\"\"", "a\"\"b"},
        {"a\\b", "a\\\\b", "\\\\server\\share"},
        {"tail\\", "tail slash\\", "two\\\\", "end\\ slash"},
        {"\\\"", "\\\\\"", "x\\\"y z"},
        {"http://h/a;b&c", "$(id)", "`x`", "'q'", "%u"},
        {" lead", "trail ", "  "},
    };
    const FakeProbe probe({"/opt/My Browser/run"});
    for (const Args& args : cases) {
        for (const std::string& arg : args) {
            SCOPED_TRACE(arg);
            // Comparing with a vector of one element also catches an argument that comes back in
            // two pieces or not at all.
            EXPECT_EQ(SplitArguments(QuoteArgument(arg)), Args{arg});
        }
        // The program path holds a blank, so this relies on JoinCommandLine quoting it and on
        // SplitCommandLine reading up to the closing quote.
        const std::string line = JoinCommandLine("/opt/My Browser/run", args);
        SCOPED_TRACE(line);
        const ParsedCommandLine parsed = SplitCommandLine(line, "", probe);
        EXPECT_EQ(parsed.program, "/opt/My Browser/run");
        Args expected{"/opt/My Browser/run"};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(parsed.argv, expected);
    }
}

}  // namespace
}  // namespace process
