/*
 * Drives the regtool command in the test process and checks its exit status, standard output and
 * standard error as an administrator's script would see them. A test builds up state by issuing
 * several commands in a row, since what one command stores is read back by the next through the
 * isolated registry the fixture owns. The first fixture works on the user's store; the second adds
 * the machine store chosen by --system and the merged view of both. One test starts the real
 * program through a shell instead.
 */
#include "winreg/regtool_cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "winreg/isolated_registry.h"
#include "winreg/winreg.h"

namespace winreg {
namespace {

using test_support::ReadFile;
using test_support::WriteFile;
using testing::IsolatedRegistry;

// The spelling matters as well as the path: keys are created from this text, and the export tests
// expect this same upper and lower case back.
constexpr char kConfig[] =
    "HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";

// The two streams are kept apart so that a test can tell an error message from output that a
// script would capture.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Fresh streams are used for every call, so text never carries over from an earlier command; only
// the registry does.
Outcome Regtool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunRegtool(args, out, err);
    return {status, out.str(), err.str()};
}

class RegtoolTest : public ::testing::Test {
protected:
    // Runs before world_ is destroyed, so it catches a command that returned without closing a
    // key, on failing paths as well as successful ones.
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), 0u); }
    IsolatedRegistry world_;
};

TEST_F(RegtoolTest, SetThenGet) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://example.com/"}).status, 0);
    // Key path and value name are both given in another case than the one stored, so the lookup
    // must ignore case.
    const Outcome get =
        Regtool({"get", "hklm\\software\\qorvel\\mirrowen for tesk\\currentversion\\configuration",
                 "service url"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "http://example.com/\n");
    EXPECT_EQ(get.err, "");
    // An empty name stands for the key's unnamed value, and get with no name at all must reach the
    // same one.
    ASSERT_EQ(Regtool({"set", kConfig, "", "unnamed"}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig}).out, "unnamed\n");
    EXPECT_EQ(Regtool({"get", kConfig, ""}).out, "unnamed\n");
}

TEST_F(RegtoolTest, ListShowsValuesInEnumerationOrder) {
    // The names are set out of order. The expected order is the unnamed value, shown as @, then
    // the rest without regard to case: a plain byte comparison would put "Service URL" before "b",
    // because 'S' is 0x53 and 'b' is 0x62.
    for (const char* name : {"b", "Service URL", "", "A"}) {
        ASSERT_EQ(Regtool({"set", kConfig, name, std::string("text of ") + name}).status, 0);
    }
    const Outcome list = Regtool({"list", kConfig});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out,
              "@\tREG_SZ\ttext of \n"
              "A\tREG_SZ\ttext of A\n"
              "b\tREG_SZ\ttext of b\n"
              "Service URL\tREG_SZ\ttext of Service URL\n");
}

TEST_F(RegtoolTest, ErrorsAreClearAndHaveTheirOwnStatus) {
    // Makes kConfig exist, so that the cases with a missing value fail on the value and not on the
    // key.
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://x/"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        // Matched as a part of standard error, so the wording around it may change freely.
        const char* message;
    };
    // All these commands fail without changing the store, so their order does not matter. A path
    // without a root has its first part taken for one, hence "unknown root" for SOFTWARE; the bad
    // path has two backslashes in a row once the C++ escapes are resolved, which leaves an empty
    // key name between them.
    const Case cases[] = {
        {{}, kRegtoolUsage, "usage:"},
        {{"frobnicate", kConfig}, kRegtoolUsage, "unknown command"},
        {{"get"}, kRegtoolUsage, "wrong number of arguments"},
        {{"set", kConfig, "only-name"}, kRegtoolUsage, "wrong number of arguments"},
        {{"get", "HKXX\\Software", "x"}, kRegtoolUsage, "unknown root \"HKXX\""},
        {{"get", "SOFTWARE\\Qorvel", "x"}, kRegtoolUsage, "unknown root"},
        {{"get", "HKLM\\a\\\\b", "x"}, kRegtoolUsage, "bad key path"},
        {{"get", "HKLM\\Software\\Nothing", "x"},
         kRegtoolMissing,
         "no such key: HKLM\\Software\\Nothing"},
        {{"get", kConfig, "Missing"}, kRegtoolMissing, "no value \"Missing\""},
        {{"get", kConfig, ""}, kRegtoolMissing, "no value (unnamed)"},
        {{"list", "HKLM\\Software\\Nothing"}, kRegtoolMissing, "no such key"},
        {{"delete", "HKLM\\Software\\Nothing"}, kRegtoolMissing, "no such key in the store"},
        {{"delete", kConfig, "Missing"}, kRegtoolMissing, "no value \"Missing\""},
        {{"delete", "HKLM"}, kRegtoolUsage, "a root cannot be deleted"},
        {{"export", "HKCU\\Nothing"}, kRegtoolMissing, "no such key in the store"},
        {{"import", "/nonexistent/file.reg"}, kRegtoolUsage, "cannot read /nonexistent/file.reg"},
    };
    for (const Case& c : cases) {
        const Outcome run = Regtool(c.args);
        // The first case has no arguments, so args[0] may not be read there.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.status, c.status) << what << " " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << what << " gave: " << run.err;
        EXPECT_EQ(run.out, "") << what;
    }
}

TEST_F(RegtoolTest, DeleteValueAndKeyTree) {
    ASSERT_EQ(Regtool({"set", kConfig, "Keep", "1"}).status, 0);
    ASSERT_EQ(Regtool({"set", kConfig, "Drop", "2"}).status, 0);
    ASSERT_EQ(Regtool({"set", std::string(kConfig) + "\\Sub", "x", "3"}).status, 0);
    // With a value name, delete removes just that value and again ignores case; "Keep" must
    // survive.
    EXPECT_EQ(Regtool({"delete", kConfig, "drop"}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig, "Drop"}).status, kRegtoolMissing);
    EXPECT_EQ(Regtool({"get", kConfig, "Keep"}).out, "1\n");
    // Without a value name, delete removes the key and everything under it. This key lies two
    // levels above kConfig and three above Sub, so both lookups below must now fail.
    EXPECT_EQ(Regtool({"delete", "HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk"}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig, "Keep"}).status, kRegtoolMissing);
    EXPECT_EQ(Regtool({"get", std::string(kConfig) + "\\Sub", "x"}).status, kRegtoolMissing);
    EXPECT_EQ(Regtool({"list", "HKLM\\SOFTWARE"}).status, 0) << "the level above stays";
}

TEST_F(RegtoolTest, ExportAndImportCarryEveryByte) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://example.com/"}).status, 0);
    const std::string reg =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for "
        "Tesk\\CurrentVersion\\Configuration]\r\n"
        "\"Browser Path\"=\"C:\\\\Program Files\\\\Browser\\\\b.exe\"\r\n"
        "\"Raw\"=hex(1):61,00,62,00\r\n"
        "\"Count\"=dword:00000010\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for "
        "Tesk\\CurrentVersion\\Configuration\\Sub]\r\n"
        "@=\"below\"\r\n";
    // The input uses the version 5.00 form, where hex(1) holds two-byte characters: 61,00,62,00 is
    // "ab". The dword digits are hexadecimal, so 00000010 reads back as 16.
    WriteFile(world_.dir() / "in.reg", reg);
    const Outcome import = Regtool({"import", world_.dir() / "in.reg"});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(Regtool({"get", kConfig, "Browser Path"}).out, "C:\\Program Files\\Browser\\b.exe\n");
    EXPECT_EQ(Regtool({"get", kConfig, "Count"}).out, "16\n");
    EXPECT_EQ(Regtool({"get", kConfig, "Raw"}).out, "ab\n");

    // The path is asked for in another case, yet the headings must show the stored spelling. Keys
    // without values still get a heading, and the value set before the import appears beside the
    // imported ones. "Raw" was imported without a terminating null, so it stays hex(1) and does
    // not become a quoted string; in the REGEDIT4 form it takes one byte per character, 61,62.
    const Outcome exported = Regtool({"export", "HKLM\\software\\QORVEL"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out,
              "REGEDIT4\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for Tesk]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for "
              "Tesk\\CurrentVersion\\Configuration]\n"
              "\"Browser Path\"=\"C:\\\\Program Files\\\\Browser\\\\b.exe\"\n"
              "\"Count\"=dword:00000010\n"
              "\"Raw\"=hex(1):61,62\n"
              "\"Service URL\"=\"http://example.com/\"\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for "
              "Tesk\\CurrentVersion\\Configuration\\Sub]\n"
              "@=\"below\"\n");

    // Into an empty store and out again: the same text.
    IsolatedRegistry other;
    // Commands now work on other and no longer on world_, so matching text can come only from this
    // import. It also covers reading the one-byte REGEDIT4 form, where the first import covered
    // the two-byte one.
    WriteFile(other.dir() / "out.reg", exported.out);
    ASSERT_EQ(Regtool({"import", other.dir() / "out.reg"}).status, 0);
    EXPECT_EQ(Regtool({"export", "HKLM\\SOFTWARE\\Qorvel"}).out, exported.out);
}

TEST_F(RegtoolTest, ABadImportChangesNothing) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://before/"}).status, 0);
    WriteFile(
        world_.dir() / "bad.reg",
        "REGEDIT4\n[HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration]\n"
        "\"Service URL\"=\"http://after/\"\n\"Broken\"=hex:zz\n");
    const Outcome run = Regtool({"import", world_.dir() / "bad.reg"});
    EXPECT_EQ(run.status, kRegtoolUsage);
    EXPECT_NE(run.err.find("bad.reg: line 4: bad hex byte list"), std::string::npos) << run.err;
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "http://before/\n");
}

TEST_F(RegtoolTest, UnwritableAndDamagedStores) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://x/"}).status, 0);
    ASSERT_EQ(chmod(world_.storePath().c_str(), 0444), 0);
    Outcome run = Regtool({"set", kConfig, "Service URL", "http://y/"});
    EXPECT_EQ(run.status, kRegtoolStoreError);
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    // Delete has to be refused like set; the get that follows then shows that neither command
    // altered the value.
    run = Regtool({"delete", kConfig, "Service URL"});
    EXPECT_EQ(run.status, kRegtoolStoreError);
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "http://x/\n") << "reading still works";

    for (const char* content : {"not a database at all\n", ""}) {
        IsolatedRegistry world;
        // The second content does not make an empty file: it gives 5000 bytes of 0x01, while the
        // first gives 22 bytes of text followed by the same filler.
        WriteFile(world.storePath(), std::string(content) + std::string(5000, '\x01'));
        // All five commands run against the same damaged file. If set replaced it with a new
        // store, the list, export and delete after it would no longer report the damage.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"get", kConfig, "Service URL"},
              std::vector<std::string>{"set", kConfig, "Service URL", "v"},
              std::vector<std::string>{"list", kConfig},
              std::vector<std::string>{"export", kConfig},
              std::vector<std::string>{"delete", kConfig}}) {
            run = Regtool(args);
            EXPECT_EQ(run.status, kRegtoolStoreError) << args[0];
            EXPECT_NE(run.err.find("is not a database file"), std::string::npos)
                << args[0] << " gave: " << run.err;
        }
    }
}

TEST_F(RegtoolTest, TheProgramPrintsTheDesktopBrowserCommand) {
    WriteFile(world_.dir() / "bin/web", "#!/bin/sh\n", 0755);
    // Exec gives a bare program name and a %u field; the command printed at the end must hold the
    // full path of bin/web in quotes, without the field.
    WriteFile(world_.dir() / "usr/share/applications/web.desktop",
              "[Desktop Entry]\nType=Application\nExec=web %u\n");
    // Makes web.desktop the default for http links, which is what the http key queried below
    // reports. No value is set in the store, so the answer must come from these files.
    WriteFile(world_.dir() / "usr/share/applications/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=web.desktop\n");
    // The real program, as administrators run it, with the environment of this test.
    const std::string command = std::string("'") + REGTOOL_PATH +
                                "' get 'HKLM\\Software\\Classes\\http\\shell\\open\\command' ''";
    // popen hands the text to a shell, so the single quotes keep the backslashes intact and the
    // final '' arrives as an empty value name.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    // The result is kept and checked only after pclose, because a failed ASSERT returns at once
    // and would leave the pipe open and the child not waited for.
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(line), "\"" + (world_.dir() / "bin/web") + "\"\n");
    // pclose returns a wait status, not the exit code, so it has to be unpacked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace winreg

namespace winreg {
namespace {

// Both stores belong to world_: commands with --system use the machine store alone, while those
// without it write the user's store and read the two merged.
class RegtoolSystemTest : public ::testing::Test {
protected:
    IsolatedRegistry world_;
};

TEST_F(RegtoolSystemTest, SystemWritesTheMachineStoreAndTheViewShowsItUnderTheOverlay) {
    ASSERT_EQ(Regtool({"--system", "set", kConfig, "Service URL", "file:///machine"}).status, 0);
    ASSERT_EQ(Regtool({"set", kConfig, "Browser Path", "/usr/bin/b"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
    };
    // The same key holds one value in each store. Plain get, list and export must show both in a
    // single name order, while --system must not show "Browser Path". With --source, a first
    // column names the store a value came from.
    const Case cases[] = {
        {{"get", kConfig, "Service URL"}, 0, "file:///machine\n"},
        {{"--system", "get", kConfig, "Service URL"}, 0, "file:///machine\n"},
        {{"--system", "get", kConfig, "Browser Path"}, kRegtoolMissing, ""},
        {{"list", kConfig},
         0,
         "Browser Path\tREG_SZ\t/usr/bin/b\nService URL\tREG_SZ\tfile:///machine\n"},
        {{"list", "--source", kConfig},
         0,
         "user\tBrowser Path\tREG_SZ\t/usr/bin/b\nsystem\tService URL\tREG_SZ\tfile:///machine\n"},
        {{"--system", "list", "--source", kConfig},
         0,
         "system\tService URL\tREG_SZ\tfile:///machine\n"},
        {{"--system", "export", kConfig},
         0,
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\"
         "Configuration]\n\"Service URL\"=\"file:///machine\"\n"},
        {{"export", kConfig},
         0,
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\"
         "Configuration]\n\"Browser Path\"=\"/usr/bin/b\"\n\"Service URL\"=\"file:///machine\"\n"},
        {{"--version"}, 0, "3.0.1.0\n"},
        {{"--system", "--version"}, 0, "3.0.1.0\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = Regtool(c.args);
        // Joins the whole command for the failure text, as args[0] is often just --system.
        std::string what;
        for (const std::string& arg : c.args) what += arg + " ";
        EXPECT_EQ(run.status, c.status) << what << run.err;
        EXPECT_EQ(run.out, c.out) << what;
    }
    // The user's own store got only the user's value.
    IsolatedRegistry other;
    EXPECT_EQ(Regtool({"get", kConfig, "Browser Path"}).status, kRegtoolMissing);
}

TEST_F(RegtoolSystemTest, SystemImportAndDeleteChangeTheMachineStoreOnly) {
    const std::string file = world_.dir().Write(
        "defaults.reg", "REGEDIT4\n\n[" + std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\") +
                            "Mirrowen for Tesk\\CurrentVersion\\Configuration]\n"
                            "\"Service URL\"=\"file:///page\"\n");
    ASSERT_EQ(Regtool({"--system", "import", file}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "file:///page\n");
    // Checked after the plain get above, so neither the system import nor reading through the
    // merged view may write the user's store.
    EXPECT_TRUE(ReadFile(world_.storePath()).empty()) << "the user's store was not made";
    struct stat info {};
    ASSERT_EQ(stat(world_.systemStorePath().c_str(), &info), 0);
    // The mask drops the file type bits. Mode 0644 lets every user read the machine's values but
    // only the owner change them.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(Regtool({"--system", "delete", kConfig, "Service URL"}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).status, kRegtoolMissing);
}

TEST_F(RegtoolSystemTest, SystemStoreTakesMachineKeysOnly) {
    const std::string file = world_.dir().Write(
        "user.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\X]\n\"v\"=\"w\"\n");
    // Reading is refused as well as writing. In the import case the forbidden root is inside the
    // file, not among the arguments.
    const std::vector<std::vector<std::string>> cases = {
        {"--system", "set", "HKCU\\Software\\X", "v", "w"},
        {"--system", "get", "HKCU\\Software\\X", "v"},
        {"--system", "list", "HKU\\x"},
        {"--system", "import", file},
    };
    for (const auto& args : cases) {
        const Outcome run = Regtool(args);
        EXPECT_EQ(run.status, kRegtoolUsage) << args[1];
        EXPECT_NE(run.err.find("HKEY_LOCAL_MACHINE only"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(ReadFile(world_.systemStorePath()).empty());
}

TEST_F(RegtoolSystemTest, SystemStoreThatMayNotBeWrittenIsSaidPlainly) {
    // The store must exist before its mode can be changed, and "u" is the old value that has to
    // survive the refused write.
    ASSERT_EQ(Regtool({"--system", "set", kConfig, "Service URL", "u"}).status, 0);
    ASSERT_EQ(chmod(world_.systemStorePath().c_str(), 0444), 0);
    const Outcome run = Regtool({"--system", "set", kConfig, "Service URL", "v"});
    EXPECT_EQ(run.status, kRegtoolStoreError);
    EXPECT_NE(run.err.find("only the administrator may change the system settings store " +
                           world_.systemStorePath()),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "u\n");
}

}  // namespace
}  // namespace winreg
