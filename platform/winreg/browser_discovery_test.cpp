/*
 * Checks the default browser search on three levels: the Exec splitter on plain strings, the
 * search against a temporary folder tree, and the registry key that serves its result. A test
 * first writes desktop files, association lists and dummy programs and sets environment variables,
 * then asks, because the search reads its environment at the moment of the question. The key is
 * read either through the registry functions in this process or by regtool in a new one. Where the
 * gio command is installed, its answer is compared as a second opinion.
 */
#include "winreg/browser_discovery.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "winreg/isolated_registry.h"
#include "winreg/winreg.h"

namespace winreg::discovery {
namespace {

using test_support::ScopedEnv;
using test_support::WriteFile;
using winreg::testing::IsolatedRegistry;

// Standard output and exit status of a shell command, run in a process of its own with
// this process's environment.
struct CommandResult {
    std::string out;
    // Stays -1 when the shell could not be started, and is -1 as well when a signal ended it, so
    // it can't be mistaken for an exit status of 0 or 1.
    int status = -1;
};

// Reads the output to its end before pclose waits for the child, so a long output can't leave the
// child blocked on a full pipe.
CommandResult RunShell(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    // fgets fills at most 511 characters and the NUL; a longer line arrives in pieces that the
    // loop joins again.
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) result.out += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Makes one shell word of any text. Within single quotes the shell changes nothing, but a single
// quote can't stand there, so each one closes the quotes, adds an escaped quote and opens them
// again: it's becomes 'it'\''s'. Empty text gives '', still a word.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The http open command as regtool reads it, in a process of its own: GIO reads the XDG
// folders once per process, so every set-up needs a fresh one anyway.
CommandResult HttpCommandFromRegtool() {
    // The single quotes around the key keep the shell from eating its backslashes, and the ''
    // after it passes an empty value name, the key's default value. Error output is dropped, so
    // callers judge by status and standard output alone.
    return RunShell(Quoted(REGTOOL_PATH) +
               " get 'HKLM\\Software\\Classes\\http\\shell\\open\\command' '' 2>/dev/null");
}

// The desktop file ID that GIO's own command names as the default for http, or "" when
// it names none; nullopt when the command is not installed.
std::optional<std::string> GioDefault() {
    // Kept apart from the empty answer: without the command there is nothing to compare, whereas
    // "" is an answer that a test can expect.
    if (access("/usr/bin/gio", X_OK) != 0) return std::nullopt;
    const CommandResult result = RunShell("/usr/bin/gio mime x-scheme-handler/http 2>/dev/null");
    const std::string marker = "Default application for";
    const std::size_t at = result.out.find(marker);
    if (at == std::string::npos) return std::string();
    const std::size_t end = result.out.find('\n', at);
    const std::string line = result.out.substr(at, end - at);
    // The ID is what follows the last space of the marker's line: a line ending in "http:
    // alpha.desktop" gives "alpha.desktop". If no line break follows, the length computed from
    // npos simply takes the rest of the output.
    return line.substr(line.rfind(' ') + 1);
}

// Calls the splitter directly, without key-file escapes, so only the Exec quoting rules and field
// codes are at work.
TEST(RegistryExecSplit, QuotingRulesAndFieldCodes) {
    struct Case {
        const char* exec;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"firefox %u", {"firefox"}},
        {"/usr/bin/browser --new-window %U", {"/usr/bin/browser", "--new-window"}},
        {"\"/opt/My Browser/run\" -x %f", {"/opt/My Browser/run", "-x"}},
        {"run \"a \\\"quoted\\\" \\$word \\\\ \\`x\\`\"", {"run", "a \"quoted\" $word \\ `x`"}},
        {"run --url=%u", {"run", "--url="}},
        {"run 100%%", {"run", "100%"}},
        {"run %i %c %k %F %d %D %n %N %v %m", {"run"}},
        {"run  \"\"  two", {"run", "", "two"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments;
        std::string error;
        EXPECT_TRUE(SplitExec(c.exec, &arguments, &error)) << c.exec << ": " << error;
        EXPECT_EQ(arguments, c.expected) << c.exec;
    }
}

// The values fail for different reasons: the first three leave no program once blanks and field
// codes are gone; then come an unclosed quote and text touching a closing quote. The others hold
// an unquoted reserved character (dollar, semicolon, tilde, single quote, tab, backtick), an
// unknown code %z, or a percent sign with nothing after it.
TEST(RegistryExecSplit, UnparsableLinesAreRefused) {
    for (const char* exec : {"", "   ", "%u", "\"unclosed", "run \"a\"b", "run $HOME", "run a;b",
                             "run ~/x", "run it's", "run %z", "run 50%", "run a\tb", "run `id`"}) {
        std::vector<std::string> arguments;
        std::string error;
        EXPECT_FALSE(SplitExec(exec, &arguments, &error)) << exec;
        EXPECT_FALSE(error.empty()) << exec;
    }
}

// A temporary XDG tree: the isolated registry points every XDG variable and PATH into
// it. Paths below are relative to its root.
class RegistryDiscoveryTest : public ::testing::Test {
protected:
    std::string Root(const std::string& relative) const { return world_.dir() / relative; }

    // Mode 0755 matters, since the search accepts only executable regular files. The content
    // doesn't: these tests compare the command's text and never run it.
    void Program(const std::string& name) { WriteFile(Root("bin/" + name), "#!/bin/sh\n", 0755); }

    // The text of exec goes in raw, so key-file escapes apply to it before the Exec quoting. The
    // line extra lands in the same group and must bring its own line break. No MimeType= line is
    // written, so an entry becomes a candidate only when a list names it.
    void Entry(const std::string& relative, const std::string& exec,
               const std::string& extra = "") {
        WriteFile(Root(relative),
                  "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + exec + "\n" + extra);
    }

    void List(const std::string& relative, const std::string& body) {
        WriteFile(Root(relative), body);
    }

    // Folds both outcomes into one string. A command starts with a double quote, so it can't be
    // confused with "none: ". The environment is read anew on each call, which lets a test change
    // a variable between two questions.
    std::string Discover() {
        std::string command;
        std::string why;
        if (!DefaultHttpCommand(XdgEnvironment::FromProcess(), &command, &why))
            return "none: " + why;
        return command;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with a tree of
    // its own.
    IsolatedRegistry world_;
};

TEST_F(RegistryDiscoveryTest, UserDefaultWithBareProgramName) {
    Program("browser");
    Entry("home/.local/share/applications/browser.desktop", "browser --new-window %u");
    List("home/.config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=browser.desktop;\n");
    // The bare name has become an absolute path, always quoted; %u is gone, and the option needs
    // no quotes.
    EXPECT_EQ(Discover(), "\"" + Root("bin/browser") + "\" --new-window");
}

TEST_F(RegistryDiscoveryTest, FirstInstalledDefaultOfTheFirstListThatHasOneWins) {
    Program("second");
    Program("system");
    Entry("usr/share/applications/second.desktop", "second %U");
    Entry("usr/share/applications/system.desktop", "system %U");
    Entry("usr/share/applications/hidden.desktop", "system %U", "Hidden=true\n");
    // Neither listed entry in the user's list is usable: one is missing, one hidden;
    // the next list's default is taken.
    List("home/.config/mimeapps.list",
         "[Default Applications]\nX-Scheme-Handler/HTTP=missing.desktop;hidden.desktop\n");
    List("etc/xdg/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=second.desktop\n");
    // The last list names an installed, usable application too. Getting "second" therefore shows
    // that the order of the lists decided, not mere availability.
    List("usr/share/applications/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=system.desktop\n");
    EXPECT_EQ(Discover(), "\"" + Root("bin/second") + "\"");
}

TEST_F(RegistryDiscoveryTest, DesktopSpecificListsCountOnlyForTheCurrentDesktop) {
    Program("plain");
    Program("kdeonly");
    Entry("usr/share/applications/plain.desktop", "plain");
    Entry("usr/share/applications/kdeonly.desktop", "kdeonly");
    List("home/.config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=plain.desktop\n");
    List("home/.config/kde-mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=kdeonly.desktop\n");
    EXPECT_EQ(Discover(), "\"" + Root("bin/plain") + "\"");
    ScopedEnv env;
    // The desktop's name is matched in lower case: KDE selects kde-mimeapps.list, which then goes
    // before the plain list in the same folder.
    env.Set("XDG_CURRENT_DESKTOP", "KDE");
    // A second question in one process can get a new answer because GIO is asked in a helper
    // process started for each question.
    EXPECT_EQ(Discover(), "\"" + Root("bin/kdeonly") + "\"");
}

TEST_F(RegistryDiscoveryTest, EntryLookupAlongDataFolders) {
    Program("vendorb");
    Program("shadow");
    // "vendor-b.desktop" lives in a subfolder; the user's copy of an entry hides the
    // system's one.
    Entry("usr/share/applications/vendor/b.desktop", "vendorb");
    Entry("usr/share/applications/over.desktop", "shadow");
    Entry("home/.local/share/applications/over.desktop", "vendorb", "Hidden=true\n");
    List("home/.config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=over.desktop;vendor-b.desktop\n");
    // An answer of "shadow" would mean that the system's over.desktop was used although the user's
    // hidden copy stands before it.
    EXPECT_EQ(Discover(), "\"" + Root("bin/vendorb") + "\"");
}

TEST_F(RegistryDiscoveryTest, DesktopIdsNeverClimbOutOfTheApplicationsFolders) {
    Program("outside");
    // "sub-..-outside.desktop" would reach applications/sub/../outside.desktop.
    WriteFile(Root("usr/share/applications/sub/placeholder"), "");
    // A valid entry with an installed program, so the refusal below can only come from how the ID
    // is resolved. The placeholder makes the folder sub exist, without which the climbing path
    // would fail for lack of a folder.
    Entry("usr/share/applications/outside.desktop", "outside");
    List("home/.config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=sub-..-outside.desktop\n");
    // Only the prefix is compared, leaving the wording of the reason free to change.
    EXPECT_EQ(Discover().substr(0, 5), "none:");
}

TEST_F(RegistryDiscoveryTest, AddedAssociationsAreTheFallbackAndRemovalsApplyToLaterLists) {
    Program("early");
    Program("late");
    Entry("usr/share/applications/early.desktop", "early");
    Entry("usr/share/applications/late.desktop", "late");
    List("home/.config/mimeapps.list",
         "[Removed Associations]\nx-scheme-handler/http=early.desktop\n");
    List("etc/xdg/mimeapps.list",
         "[Added Associations]\nx-scheme-handler/http=early.desktop;late.desktop\n");
    // No list has a default, so added associations are used: early.desktop comes first there, but
    // the user's earlier list has removed it, which leaves late.desktop.
    EXPECT_EQ(Discover(), "\"" + Root("bin/late") + "\"");
}

TEST_F(RegistryDiscoveryTest, EscapesQuotesAndArgumentsInTheCommand) {
    Program("browser");
    // Two layers of escapes are undone in turn. The file holds My\sProfile, where the key-file
    // rules turn \s into a space, and --x= with four backslashes: the key-file rules halve them to
    // two, the Exec quoting to one.
    Entry("usr/share/applications/b.desktop",
          "\"" + Root("bin/browser") + "\" --profile \"My\\sProfile\" \"--x=\\\\\\\\\" %u");
    List("usr/share/applications/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
    // On output only the argument with a space is quoted again. The single backslash stays as it
    // is, since it stands before no double quote.
    EXPECT_EQ(Discover(), "\"" + Root("bin/browser") + "\" --profile \"My Profile\" --x=\\");
}

TEST_F(RegistryDiscoveryTest, AProgramWhosePathHoldsADoubleQuoteIsPassedOver) {
    // The command quotes the program without escaping it, so such a path cannot be written.
    WriteFile(Root("we\"ird/browser"), "#!/bin/sh\n", 0755);
    Program("browser");
    Entry("usr/share/applications/b.desktop", "browser %u");
    List("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
    ScopedEnv env;
    // The folder that can't be quoted comes first, so the search has to pass over a match and go
    // on along PATH instead of stopping there.
    env.Set("PATH", Root("we\"ird") + ":" + Root("bin"));
    EXPECT_EQ(Discover(), "\"" + Root("bin/browser") + "\"");
}

TEST_F(RegistryDiscoveryTest, NothingUsableMeansNoCommand) {
    struct Case {
        const char* what;
        std::string exec;
        // An empty string means that no mimeapps.list is written at all.
        std::string list;
    };
    const Case cases[] = {
        {"no association", "browser", ""},
        {"no usable entry", "browser",
         "[Default Applications]\nx-scheme-handler/http=gone.desktop\n"},
        {"other type only", "browser",
         "[Default Applications]\nx-scheme-handler/https=b.desktop\n"},
        {"unparsable Exec", "browser \"open",
         "[Default Applications]\nx-scheme-handler/http=b.desktop\n"},
        {"program missing", "nosuchbrowser",
         "[Default Applications]\nx-scheme-handler/http=b.desktop\n"},
    };
    for (const Case& c : cases) {
        // A world for each case, so no file of one case can influence the next.
        IsolatedRegistry world;
        // The program is installed in every case, so a failure comes from the list or the entry.
        WriteFile(world.dir() / "bin/browser", "#!/bin/sh\n", 0755);
        WriteFile(world.dir() / "usr/share/applications/b.desktop",
                  "[Desktop Entry]\nType=Application\nExec=" + c.exec + "\n");
        if (!c.list.empty()) WriteFile(world.dir() / "home/.config/mimeapps.list", c.list);
        std::string command;
        std::string why;
        EXPECT_FALSE(DefaultHttpCommand(XdgEnvironment::FromProcess(), &command, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        HKEY key = nullptr;
        // A failed search shows as a missing key, not as an error of its own or a key with an
        // empty value.
        EXPECT_EQ(
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http\\shell\\open\\command\\", 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND)
            << c.what;
    }
}

TEST_F(RegistryDiscoveryTest, TheHttpCommandKeyAnswersFromTheDesktop) {
    Program("browser");
    Entry("usr/share/applications/b.desktop", "browser -new %u");
    List("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
    HKEY key = nullptr;
    // The path differs in case from the usual spelling and ends in a backslash; both must still
    // reach the discovered key. Full access is granted although nothing is stored yet.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\classes\\HTTP\\shell\\open\\command\\",
                            0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    char name[32] = {};
    DWORD nameLength = sizeof name;
    DWORD type = 0;
    DWORD size = 0;
    // With no data buffer the call reports only the type and the size needed, which sizes the
    // buffer for the query below.
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    // An empty name is the key's default value, the one that holds the command.
    EXPECT_EQ(nameLength, 0u);
    EXPECT_EQ(type, REG_SZ);
    std::string data(size, '\0');
    ASSERT_EQ(
        RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()), &size),
        ERROR_SUCCESS);
    // The reported size counts the terminating NUL, so the expected text needs one added.
    EXPECT_EQ(data, "\"" + Root("bin/browser") + "\" -new" + std::string(1, '\0'));
    // The call takes the buffer's size in this variable and returns the name's length in it, here
    // 0. Without the reset the next call would be told that the buffer has no room.
    nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The keys above it exist too, without values.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
    // Both handles opened above are closed by now, so a count above zero would mean one was left
    // behind.
    EXPECT_EQ(OpenHandleCount(), 0u);
}

TEST_F(RegistryDiscoveryTest, AStoredHttpCommandKeyAlwaysWins) {
    Program("browser");
    Entry("usr/share/applications/b.desktop", "browser");
    List("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http\\shell\\open\\command",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Opening an existing key through create does not store it, so discovery still
    // answers; only a key that is really stored, even an empty one, hides it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http\\shell\\open\\command", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const char kStored[] = "\"/stored/browser\" -a";
    // Writing a value through the handle of a discovered key is what stores the key. The size
    // includes the NUL, as REG_SZ data should.
    ASSERT_EQ(RegSetValueExA(key, "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(kStored),
                             sizeof kStored),
              ERROR_SUCCESS);
    char name[32] = {};
    DWORD nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Other") << "the stored key, not the discovered one";
    nameLength = sizeof name;
    // The stored key has no default value, yet the discovered command doesn't fill the gap: the
    // two are never merged.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

// Desktop set-ups as the desktop's own tools leave them, from testdata/desktops: each
// folder is laid over the isolated world (home/.config is XDG_CONFIG_HOME, etc/xdg
// XDG_CONFIG_DIRS, home/.local/share XDG_DATA_HOME, usr/share XDG_DATA_DIRS). Every
// case runs regtool in a process of its own and expects the key to hold the program of
// the application that GIO, and GIO's own gio command, name.
TEST(RegistryDesktopSetups, TheKeyHoldsTheProgramTheDesktopNames) {
    struct Case {
        const char* folder;
        const char* browser;  // $BROWSER; "@BIN@" stands for the world's program folder
        bool alternative;     // whether an x-www-browser program is installed
        const char* desktopId;  // GIO's answer, "" for none
        const char* program;    // the key's program, "" for no key
    };
    // Where $BROWSER lists two entries, both are installed, so "delta" shows that the first one
    // wins. The entry with spaces around the path checks that they are trimmed.
    const Case cases[] = {
        {"mimeinfo-cache-only", nullptr, false, "alpha.desktop", "alpha"},
        {"defaults-list-only", nullptr, false, "beta.desktop", "beta"},
        {"mimeapps-config-home", nullptr, false, "gamma.desktop", "gamma"},
        {"mimeapps-config-dirs", nullptr, false, "gamma.desktop", "gamma"},
        {"mimeapps-data-home", nullptr, false, "gamma.desktop", "gamma"},
        {"mimeapps-data-dirs", nullptr, false, "gamma.desktop", "gamma"},
        {"removed-association", nullptr, false, "beta.desktop", "beta"},
        // The desktop's answer wins over $BROWSER and the alternative.
        {"mimeinfo-cache-only", "delta", true, "alpha.desktop", "alpha"},
        // Nothing from the desktop: $BROWSER's first entry, a name or a path; then the
        // x-www-browser alternative; else no key.
        {"no-http-handler", "delta:alpha", false, "", "delta"},
        {"no-http-handler", " @BIN@/delta :alpha", true, "", "delta"},
        {"no-http-handler", "nosuchbrowser", true, "", "x-www-browser"},
        {"no-http-handler", nullptr, true, "", "x-www-browser"},
        {"no-http-handler", nullptr, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " BROWSER=" + (c.browser ? c.browser : "(unset)"));
        IsolatedRegistry world;
        // With only the recursive option, copy merges into existing folders but throws on a file
        // that already exists, so it runs while the world is still fresh.
        std::filesystem::copy(std::string(DESKTOP_FIXTURES) + "/" + c.folder, world.dir().path(),
                              std::filesystem::copy_options::recursive);
        // The four programs exist in every case; the fixture and $BROWSER, not what is installed,
        // decide between them.
        for (const char* name : {"alpha", "beta", "gamma", "delta"}) {
            WriteFile(world.dir() / ("bin/" + std::string(name)), "#!/bin/sh\n", 0755);
        }
        if (c.alternative) WriteFile(world.dir() / "bin/x-www-browser", "#!/bin/sh\n", 0755);
        ScopedEnv env;
        if (c.browser != nullptr) {
            std::string browser = c.browser;
            const std::size_t at = browser.find("@BIN@");
            // 5 is the length of the placeholder, so " @BIN@/delta :alpha" keeps its spaces and
            // second entry. The check is needed because replace throws when given npos.
            if (at != std::string::npos) browser.replace(at, 5, world.dir() / "bin");
            env.Set("BROWSER", browser);
        }
        // Asked before the key is read, to check the fixture itself: a mismatch here means that
        // GIO reads the set-up differently from the table, whatever regtool then says.
        const std::optional<std::string> gio = GioDefault();
        if (gio.has_value()) {
            EXPECT_EQ(*gio, c.desktopId) << "GIO's own answer";
        }
        const CommandResult key = HttpCommandFromRegtool();
        if (*c.program == '\0') {
            EXPECT_EQ(key.status, 1) << key.out;
        } else {
            EXPECT_EQ(key.status, 0);
            // The closing quote and regtool's line break directly after the program also prove
            // that no field code or argument was left over.
            EXPECT_EQ(key.out, "\"" + (world.dir() / "bin/") + c.program + "\"\n");
        }
    }
}

// With a browser installed on this machine, a user with an empty home gets the
// program that the machine's desktop names.
TEST(RegistryDesktopSetups, AnInstalledBrowserIsFoundForANewUser) {
    test_support::TempDir home;
    ScopedEnv env;
    env.Set("HOME", home.path());
    env.Set("XDG_CONFIG_HOME", home / ".config");
    env.Set("XDG_DATA_HOME", home / ".local/share");
    // Both stores lie in the temporary home, so no key stored on this machine can hide the
    // discovered one.
    env.Set("MIRROWEN_REGISTRY", home / "registry.db");
    env.Set("MIRROWEN_SYSTEM_REGISTRY", home / "system-registry.db");
    // Unset, these fall back to their documented defaults, so the machine's own folders are
    // searched; the default data folders are the two read below.
    for (const char* name : {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "BROWSER"})
        env.Unset(name);
    const std::optional<std::string> gio = GioDefault();
    std::string expected;
    if (gio.has_value() && !gio->empty()) {
        // The program named first in the application's Exec line, found along PATH.
        for (const char* folder : {"/usr/local/share/applications", "/usr/share/applications"}) {
            const std::string text = test_support::ReadFile(std::string(folder) + "/" + *gio);
            // The leading line break keeps TryExec= from matching. The first match belongs to the
            // main group, which the desktop entry format puts before the groups of extra actions.
            const std::size_t exec = text.find("\nExec=");
            if (exec == std::string::npos) continue;
            std::vector<std::string> arguments;
            std::string error;
            // The value starts 6 characters after the match, past the line break and "Exec=": with
            // the match at 100 and the next line break at 120, it is the 14 characters from 106.
            const std::string line = text.substr(exec + 6, text.find('\n', exec + 6) - exec - 6);
            ASSERT_TRUE(SplitExec(line, &arguments, &error)) << line << ": " << error;
            // The shell does its own lookup along PATH, independent of the code under test.
            // front() has an element, as a value without a program is refused by SplitExec.
            expected = RunShell("command -v " + Quoted(arguments.front())).out;
            break;
        }
    } else {
        expected = RunShell("command -v x-www-browser").out;
    }
    // Must come before pop_back, which is undefined on an empty string.
    if (expected.empty()) GTEST_SKIP() << "no web browser is installed on this machine";
    expected.pop_back();  // the line break
    const CommandResult key = HttpCommandFromRegtool();
    ASSERT_EQ(key.status, 0);
    // Two characters more for the quotes: /usr/bin/browser has 16, so 18 are compared. Arguments
    // may follow and depend on the machine, so they are left out.
    EXPECT_EQ(key.out.substr(0, expected.size() + 2), "\"" + expected + "\"") << key.out;
}

}  // namespace
}  // namespace winreg::discovery
