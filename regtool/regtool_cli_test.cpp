#include "regtool_cli.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "regfile.h"
#include "testing/full_disk.h"
#include "testing/test_support.h"
#include "winreg/folder_sync.h"
#include "winreg/isolated_registry.h"
#include "winreg/layered_store.h"
#include "winreg/machine_store_writer.h"
#include "winreg/proof_record.h"
#include "winreg/registry_store.h"
#include "winreg/store_paths.h"
#include "winreg/winreg.h"

namespace regtool {
namespace {

using namespace winreg;

using test_support::ReadFile;
using test_support::WriteFile;
using winreg::testing::Fill;
using winreg::testing::IsolatedRegistry;
using winreg::testing::Read;
using winreg::testing::Save;

constexpr char kConfig[] =
    "HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// ASCII text as UTF-16LE after a byte order mark.
std::string Utf16Le(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) bytes.append({c, '\0'});
    return bytes;
}

Outcome Regtool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = Run(args, out, err);
    return {status, out.str(), err.str()};
}

class RegtoolTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), 0u); }
    IsolatedRegistry world_;
};

TEST_F(RegtoolTest, SetThenGet) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://example.com/"}).status, 0);
    const Outcome get =
        Regtool({"get", "hklm\\software\\qorvel\\mirrowen for tesk\\currentversion\\configuration",
                 "service url"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "http://example.com/\n");
    EXPECT_EQ(get.err, "");
    ASSERT_EQ(Regtool({"set", kConfig, "", "unnamed"}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig}).out, "unnamed\n");
    EXPECT_EQ(Regtool({"get", kConfig, ""}).out, "unnamed\n");
}

TEST_F(RegtoolTest, ListShowsValuesInEnumerationOrder) {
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
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://x/"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{}, kUsage, "usage:"},
        {{"frobnicate", kConfig}, kUsage, "unknown command"},
        {{"get"}, kUsage, "wrong number of arguments"},
        {{"set", kConfig, "only-name"}, kUsage, "wrong number of arguments"},
        {{"get", "HKXX\\Software", "x"}, kUsage, "unknown root \"HKXX\""},
        {{"get", "SOFTWARE\\Qorvel", "x"}, kUsage, "unknown root"},
        {{"get", "HKLM\\a\\\\b", "x"}, kUsage, "bad key path"},
        {{"get", "HKLM\\Software\\Nothing", "x"}, kMissing, "no such key: HKLM\\Software\\Nothing"},
        {{"get", kConfig, "Missing"}, kMissing, "no value \"Missing\""},
        {{"get", kConfig, ""}, kMissing, "no value (unnamed)"},
        {{"list", "HKLM\\Software\\Nothing"}, kMissing, "no such key"},
        {{"delete", "HKLM\\Software\\Nothing"}, kMissing, "no such key in the store"},
        {{"delete", kConfig, "Missing"}, kMissing, "no value \"Missing\""},
        {{"delete", "HKLM"}, kUsage, "a root cannot be deleted"},
        {{"export", "HKCU\\Nothing"}, kMissing, "no such key in the store"},
        {{"import", "/nonexistent/file.reg"}, kUsage, "cannot read /nonexistent/file.reg"},
    };
    for (const Case& c : cases) {
        const Outcome run = Regtool(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.status, c.status) << what << " " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << what << " gave: " << run.err;
        EXPECT_EQ(run.out, "") << what;
    }
}

// Options stand before operands; "--" ends them, and the first operand does too. A word
// that looks like an option where one may stand is a usage error, never an operand.
TEST_F(RegtoolTest, OptionsEndAtTheFirstOperandOrAtTwoDashes) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://x/"}).status, 0);
    test_support::ScopedChdir here(world_.dir().path());
    WriteFile("-old.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Dash]\n\"v\"=\"from -old.reg\"\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;      // the whole of standard output
        const char* message;  // part of standard error ("" when it must stay empty)
    };
    const Case cases[] = {
        {{"--", "get", kConfig, "Service URL"}, kOk, "http://x/\n", ""},
        {{"get", "--", kConfig, "Service URL"}, kOk, "http://x/\n", ""},
        {{"set", "HKCU\\Dash", "-dash", "-1"}, kOk, "", ""},
        {{"get", "HKCU\\Dash", "-dash"}, kOk, "-1\n", ""},
        {{"import", "--", "-old.reg"}, kOk, "", ""},
        {{"get", "HKCU\\Dash", "v"}, kOk, "from -old.reg\n", ""},
        {{"import", "-old.reg"}, kUsage, "", "unknown option: -old.reg"},
        {{"--bogus", "get", kConfig, "Service URL"}, kUsage, "", "unknown option: --bogus"},
        {{"get", "--bogus", kConfig}, kUsage, "", "unknown option: --bogus"},
        {{"list", "--sourc", kConfig}, kUsage, "", "unknown option: --sourc"},
        {{"get", "--help"}, kUsage, "", "unknown option: --help"},
        {{"-x"}, kUsage, "", "unknown option: -x"},
        {{"--", "--help"}, kUsage, "", "unknown command: --help"},
        {{"--", "list", "--source", kConfig}, kUsage, "", "wrong number of arguments"},
        {{"list", "--", "--source", kConfig}, kUsage, "", "wrong number of arguments"},
        {{"--help", "get"}, kUsage, "", "usage:"},
        {{"--"}, kUsage, "", "usage:"},
        {{"-", kConfig}, kUsage, "", "unknown command"},
    };
    for (const Case& c : cases) {
        const Outcome run = Regtool(c.args);
        std::string what;
        for (const std::string& word : c.args) what += " " + word;
        EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << what;
        if (*c.message == '\0') {
            EXPECT_EQ(run.err, "") << what;
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << what << " gave: " << run.err;
        }
    }
}

TEST_F(RegtoolTest, DeleteValueAndKeyTree) {
    ASSERT_EQ(Regtool({"set", kConfig, "Keep", "1"}).status, 0);
    ASSERT_EQ(Regtool({"set", kConfig, "Drop", "2"}).status, 0);
    ASSERT_EQ(Regtool({"set", std::string(kConfig) + "\\Sub", "x", "3"}).status, 0);
    EXPECT_EQ(Regtool({"delete", kConfig, "drop"}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig, "Drop"}).status, kMissing);
    EXPECT_EQ(Regtool({"get", kConfig, "Keep"}).out, "1\n");
    EXPECT_EQ(Regtool({"delete", "HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk"}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig, "Keep"}).status, kMissing);
    EXPECT_EQ(Regtool({"get", std::string(kConfig) + "\\Sub", "x"}).status, kMissing);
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
    WriteFile(world_.dir() / "in.reg", reg);
    const Outcome import = Regtool({"import", world_.dir() / "in.reg"});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(Regtool({"get", kConfig, "Browser Path"}).out, "C:\\Program Files\\Browser\\b.exe\n");
    EXPECT_EQ(Regtool({"get", kConfig, "Count"}).out, "16\n");
    EXPECT_EQ(Regtool({"get", kConfig, "Raw"}).out, "ab\n");

    const Outcome exported = Regtool({"export", "--regedit4", "HKLM\\software\\QORVEL"});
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

    // By default, as regedit writes it: UTF-16LE after a byte order mark, CR LF, a blank
    // line after each key, the text of hex(1) values in UTF-16 too.
    const Outcome unicode = Regtool({"export", "HKLM\\software\\QORVEL"});
    ASSERT_EQ(unicode.status, 0) << unicode.err;
    EXPECT_EQ(unicode.out,
              Utf16Le("Windows Registry Editor Version 5.00\r\n"
                      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel]\r\n"
                      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for Tesk]\r\n"
                      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for "
                      "Tesk\\CurrentVersion]\r\n"
                      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for "
                      "Tesk\\CurrentVersion\\Configuration]\r\n"
                      "\"Browser Path\"=\"C:\\\\Program Files\\\\Browser\\\\b.exe\"\r\n"
                      "\"Count\"=dword:00000010\r\n"
                      "\"Raw\"=hex(1):61,00,62,00\r\n"
                      "\"Service URL\"=\"http://example.com/\"\r\n"
                      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for "
                      "Tesk\\CurrentVersion\\Configuration\\Sub]\r\n"
                      "@=\"below\"\r\n"
                      "\r\n"));

    // Into an empty store and out again: the same text, in either form.
    for (const Outcome* form : {&exported, &unicode}) {
        IsolatedRegistry other;
        WriteFile(other.dir() / "out.reg", form->out);
        ASSERT_EQ(Regtool({"import", other.dir() / "out.reg"}).status, 0);
        EXPECT_EQ(Regtool({"export", "--regedit4", "HKLM\\SOFTWARE\\Qorvel"}).out, exported.out);
        EXPECT_EQ(Regtool({"export", "HKLM\\SOFTWARE\\Qorvel"}).out, unicode.out);
    }
}

TEST_F(RegtoolTest, ABadImportChangesNothing) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://before/"}).status, 0);
    WriteFile(
        world_.dir() / "bad.reg",
        "REGEDIT4\n[HKLM\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration]\n"
        "\"Service URL\"=\"http://after/\"\n\"Broken\"=hex:zz\n");
    const Outcome run = Regtool({"import", world_.dir() / "bad.reg"});
    EXPECT_EQ(run.status, kUsage);
    EXPECT_NE(run.err.find("bad.reg: line 4: bad hex byte list"), std::string::npos) << run.err;
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "http://before/\n");
}

TEST_F(RegtoolTest, UnwritableAndDamagedStores) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://x/"}).status, 0);
    ASSERT_EQ(chmod(world_.storePath().c_str(), 0444), 0);
    Outcome run = Regtool({"set", kConfig, "Service URL", "http://y/"});
    EXPECT_EQ(run.status, kStoreError);
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    run = Regtool({"delete", kConfig, "Service URL"});
    EXPECT_EQ(run.status, kStoreError);
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "http://x/\n") << "reading still works";

    for (const char* content : {"not a database at all\n", ""}) {
        IsolatedRegistry world;
        WriteFile(world.storePath(), std::string(content) + std::string(5000, '\x01'));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"get", kConfig, "Service URL"},
              std::vector<std::string>{"set", kConfig, "Service URL", "v"},
              std::vector<std::string>{"list", kConfig},
              std::vector<std::string>{"export", kConfig},
              std::vector<std::string>{"delete", kConfig}}) {
            run = Regtool(args);
            EXPECT_EQ(run.status, kStoreError) << args[0];
            EXPECT_NE(run.err.find("is not a database file"), std::string::npos)
                << args[0] << " gave: " << run.err;
        }
    }
}

TEST_F(RegtoolTest, TheProgramPrintsTheDesktopBrowserCommand) {
    WriteFile(world_.dir() / "bin/web", "#!/bin/sh\n", 0755);
    WriteFile(world_.dir() / "usr/share/applications/web.desktop",
              "[Desktop Entry]\nType=Application\nExec=web %u\n");
    WriteFile(world_.dir() / "usr/share/applications/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=web.desktop\n");
    // The real program, as administrators run it, with the environment of this test.
    const std::string command = std::string("'") + REGTOOL_PATH +
                                "' get 'HKLM\\Software\\Classes\\http\\shell\\open\\command' ''";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(line), "\"" + (world_.dir() / "bin/web") + "\"\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs the real regtool through the shell, standard output redirected to `target`.
Outcome RegtoolProcess(const std::string& args, const std::string& target,
                       const test_support::TempDir& dir) {
    const std::string errFile = dir / "stderr.txt";
    const std::string command =
        std::string("'") + REGTOOL_PATH + "' " + args + " >" + target + " 2>'" + errFile + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ReadFile(errFile)};
}

// Applies SQL to a store file directly, as damage from outside would.
void Damage(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

TEST_F(RegtoolTest, ADamagedKeyTreeIsRefusedQuicklyAndLeftAsItIs) {
    // Ids as a fresh store gives them: 1 HKLM, 2 SOFTWARE, 3 a, 4 b, 5 c.
    struct Case {
        const char* what;
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"two keys that are each other's parent", "UPDATE key SET parent=5 WHERE id=4",
         "keys form a cycle"},
        {"a key that is its own parent", "UPDATE key SET parent=3 WHERE id=3", "keys form a cycle"},
        {"a root whose id is its parent",
         "UPDATE key SET id=0 WHERE id=1; UPDATE key SET parent=0 WHERE id=2",
         "key ids are repeated or not positive"},
        {"one changed byte in the schema",
         "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql=replace(sql, 'parent INTEGER',"
         " 'parent INTEGEX') WHERE name='key'",
         "its tables are not the ones expected"},
    };
    for (const Case& c : cases) {
        IsolatedRegistry world;
        ASSERT_EQ(Regtool({"set", "HKLM\\SOFTWARE\\a\\b\\c", "v", "x"}).status, 0);
        Damage(world.storePath(), c.sql);
        const std::string before = ReadFile(world.storePath());
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"export", "HKLM"},
              std::vector<std::string>{"list", "HKLM\\SOFTWARE\\a"},
              std::vector<std::string>{"delete", "HKLM\\SOFTWARE\\a"},
              std::vector<std::string>{"set", "HKLM\\SOFTWARE\\a\\b\\c\\d", "v", "x"},
              std::vector<std::string>{"get", "HKLM\\SOFTWARE\\a\\b\\c", "v"}}) {
            const auto start = std::chrono::steady_clock::now();
            const Outcome run = Regtool(args);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
                << c.what << ": " << args[0];
            EXPECT_EQ(run.status, kStoreError) << c.what << ": " << args[0];
            EXPECT_NE(run.err.find(c.message), std::string::npos)
                << c.what << ": " << args[0] << " gave: " << run.err;
            EXPECT_EQ(run.out, "") << c.what << ": " << args[0];
        }
        EXPECT_EQ(ReadFile(world.storePath()), before) << c.what;
    }
}

// A proof of the key tree is kept for the next process in a record beside the store,
// which counts only when the store's owner wrote it and nobody else may change it: a
// record of another user's, or one that others may write, is ignored and the tree is
// proven again. (The record of the owner is believed: the owner could as well change
// the store itself.)
TEST_F(RegtoolTest, OnlyTheOwnersRecordSparesTheProof) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the record to another user";
    struct Case {
        const char* what;
        void (*spoil)(const std::string& record);
        bool believed;
    };
    const Case cases[] = {
        {"the owner's record", [](const std::string&) {}, true},
        {"another user's record",
         [](const std::string& record) { ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0); },
         false},
        {"a record others may write",
         [](const std::string& record) { ASSERT_EQ(chmod(record.c_str(), 0666), 0); }, false},
        {"a link to a record",
         [](const std::string& record) {
             ASSERT_EQ(rename(record.c_str(), (record + ".real").c_str()), 0);
             ASSERT_EQ(symlink((record + ".real").c_str(), record.c_str()), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedRegistry world;
        ASSERT_EQ(Regtool({"set", "HKLM\\SOFTWARE\\a\\b\\c", "v", "x"}).status, 0);
        Damage(world.storePath(), "UPDATE key SET parent=5 WHERE id=4");
        store::RecordProven(world.storePath());
        c.spoil(store::ProofRecordPath(world.storePath()));
        const Outcome run = Regtool({"list", "HKLM\\SOFTWARE\\a"});
        if (c.believed) {
            EXPECT_EQ(run.status, kOk) << run.err;
        } else {
            EXPECT_EQ(run.status, kStoreError);
            EXPECT_NE(run.err.find("keys form a cycle"), std::string::npos) << run.err;
        }
    }
}

// The names in a folder that begin so, in order.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Root and another user (nobody) on one machine: the user may write a folder on the
// way to a store that root is pointed at (su without -, sudo -E keep MIRROWEN_REGISTRY
// and XDG_CONFIG_HOME), or own the store. Root neither reads her store nor writes
// into it, nor uses its own store where she could swap a name or plant a journal;
// a variable in that same environment cannot switch this off, root's own command
// line can.
constexpr uid_t kOtherUser = 65534;

// A store with one value, made with root's checks waived (as --trust-store does), in
// places root itself then refuses.
void MakeStore(const std::string& path, const std::string& browser) {
    store::SetRootTrustsStore(true);
    Fill(path,
         {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Qorvel", "Mirrowen for Tesk", "CurrentVersion",
          "Configuration"},
         {{"Browser Path", browser}});
    store::SetRootTrustsStore(false);
}

TEST(RegtoolRootTest, RootUsesNoStoreAnotherUserCouldChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
    struct Case {
        const char* what;
        // Lays the store out below the folder; returns the path root is given.
        std::string (*setUp)(const std::string& folder);
        const char* message;
    };
    const Case cases[] = {
        {"another user's store in a root-owned 1777 folder",
         [](const std::string& folder) {
             const std::string shared = folder + "/shared";
             EXPECT_EQ(mkdir(shared.c_str(), 0700), 0);
             EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
             MakeStore(shared + "/registry.db", "her browser");
             EXPECT_EQ(chown((shared + "/registry.db").c_str(), kOtherUser, kOtherUser), 0);
             return shared + "/registry.db";
         },
         "which other users may write (mode 1777)"},
        {"root's own store in a root-owned 1777 folder",
         [](const std::string& folder) {
             const std::string shared = folder + "/shared";
             EXPECT_EQ(mkdir(shared.c_str(), 0700), 0);
             EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
             MakeStore(shared + "/registry.db", "root's browser");
             return shared + "/registry.db";
         },
         "plant a journal or swap the store"},
        {"root's folder in a folder others may write",
         [](const std::string& folder) {
             const std::string shared = folder + "/shared";
             EXPECT_EQ(mkdir(shared.c_str(), 0700), 0);
             EXPECT_EQ(chmod(shared.c_str(), 0777), 0);
             EXPECT_EQ(mkdir((shared + "/mine").c_str(), 0700), 0);
             MakeStore(shared + "/mine/registry.db", "root's browser");
             return shared + "/mine/registry.db";
         },
         "other users may write (mode 0777)"},
        {"a folder another group may write",
         [](const std::string& folder) {
             const std::string shared = folder + "/group";
             EXPECT_EQ(mkdir(shared.c_str(), 0700), 0);
             EXPECT_EQ(chown(shared.c_str(), 0, kOtherUser), 0);
             EXPECT_EQ(chmod(shared.c_str(), 0770), 0);
             MakeStore(shared + "/registry.db", "root's browser");
             return shared + "/registry.db";
         },
         "other users may write (mode 0770)"},
        {"a linked folder of another user's",
         [](const std::string& folder) {
             EXPECT_EQ(mkdir((folder + "/real").c_str(), 0700), 0);
             MakeStore(folder + "/real/registry.db", "root's browser");
             EXPECT_EQ(symlink("real", (folder + "/theirs").c_str()), 0);
             EXPECT_EQ(lchown((folder + "/theirs").c_str(), kOtherUser, kOtherUser), 0);
             return folder + "/theirs/registry.db";
         },
         "a symbolic link of user 65534"},
        {"another user's store in root's folder",
         [](const std::string& folder) {
             MakeStore(folder + "/registry.db", "her browser");
             EXPECT_EQ(chown((folder + "/registry.db").c_str(), kOtherUser, kOtherUser), 0);
             return folder + "/registry.db";
         },
         "belongs to user 65534"},
    };
    for (const Case& c : cases) {
        for (const bool environmentOverride : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (environmentOverride ? ", trust in the environment" : ""));
            IsolatedRegistry world;
            const std::string path = c.setUp(world.dir().path());
            test_support::ScopedEnv env;
            env.Set("MIRROWEN_REGISTRY", path);
            if (environmentOverride) env.Set("MIRROWEN_ROOT_TRUSTS_STORE", "1");
            char real[PATH_MAX] = {};
            ASSERT_NE(realpath(path.c_str(), real), nullptr);
            const std::string before = ReadFile(real);
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"get", kConfig, "Browser Path"},
                  std::vector<std::string>{"list", kConfig},
                  std::vector<std::string>{"set", kConfig, "Browser Path", "root's value"},
                  std::vector<std::string>{"delete", kConfig}}) {
                const Outcome run = Regtool(args);
                EXPECT_EQ(run.status, kStoreError) << args[0] << ": " << run.out;
                EXPECT_EQ(run.out, "") << args[0];
                EXPECT_NE(run.err.find(c.message), std::string::npos) << args[0] << ": " << run.err;
                EXPECT_NE(run.err.find("--trust-store"), std::string::npos) << run.err;
                EXPECT_EQ(ReadFile(real), before) << args[0];
            }
            EXPECT_FALSE(std::ifstream(std::string(real) + "-journal").good());
            // Root's own word on its command line is what lets it through.
            const Outcome trusted = Regtool({"--trust-store", "get", kConfig, "Browser Path"});
            EXPECT_EQ(trusted.status, kOk) << trusted.err;
            EXPECT_EQ(Regtool({"get", kConfig, "Browser Path"}).status, kStoreError)
                << "the trust of one command outlived it";
        }
    }
}

// A hot journal planted beside root's own store is not replayed onto it: not where
// root refuses the folder, and not where root's command line trusts the store.
TEST(RegtoolRootTest, APlantedJournalIsNotReplayedOntoRootsStore) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "--trust-store" : "checked");
        IsolatedRegistry world;
        const std::string shared = world.dir() / "shared";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        const std::string path = shared + "/registry.db";
        std::vector<std::pair<std::string, std::string>> values;
        for (int i = 0; i < 400; ++i)
            values.push_back({"v" + std::to_string(i), std::string(300, 'r')});
        store::SetRootTrustsStore(true);
        Fill(path, {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Big"}, values);
        store::SetRootTrustsStore(false);
        // A writer that dies in the middle leaves a journal that would change the file
        // back; planted by the other user, it is theirs.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sqlite3* db = nullptr;
            if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(2);
            sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE value SET data=zeroblob(300);",
                         nullptr, nullptr, nullptr);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string journal = path + "-journal";
        ASSERT_TRUE(std::ifstream(journal).good()) << "no journal was left";
        ASSERT_EQ(chown(journal.c_str(), kOtherUser, kOtherUser), 0);
        const std::string store = ReadFile(path);
        const std::string planted = ReadFile(journal);
        test_support::ScopedEnv env;
        env.Set("MIRROWEN_REGISTRY", path);
        std::vector<std::string> args = {"get", "HKLM\\SOFTWARE\\Big", "v1"};
        if (trusted) args.insert(args.begin(), "--trust-store");
        const Outcome run = Regtool(args);
        EXPECT_EQ(run.status, kStoreError) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(trusted ? journal + " belongs to user nobody" : "mode 1777"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ReadFile(path), store) << "the journal was replayed";
        EXPECT_EQ(ReadFile(journal), planted);
    }
}

// The machine store's writer makes nothing, and changes nothing, where another user
// could have chosen the place: not its folders, not an empty store, not a new one.
TEST(RegtoolRootTest, RootMakesNoSystemStoreWhereAnotherUserCouldChooseThePlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    IsolatedRegistry world;
    const std::string shared = world.dir() / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string open = world.dir() / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    MakeStore(open + "/registry.db", "the machine's browser");
    const std::string before = ReadFile(open + "/registry.db");
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {shared + "/etc/registry.db", "which other users may write (mode 1777)"},
        {open + "/registry.db", "which other users may write (mode 0777)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        test_support::ScopedEnv env;
        env.Set("MIRROWEN_SYSTEM_REGISTRY", c.path);
        const Outcome run = Regtool({"--system", "set", kConfig, "Browser Path", "root's"});
        EXPECT_EQ(run.status, kStoreError);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    struct stat info {};
    EXPECT_NE(lstat((shared + "/etc").c_str(), &info), 0) << "a folder was made in the 1777 folder";
    EXPECT_EQ(ReadFile(open + "/registry.db"), before);
    EXPECT_EQ(NamesStartingWith(open, ""), std::vector<std::string>({".", "..", "registry.db"}));
}

TEST_F(RegtoolTest, ExportImportIsExactOrRefusedForEveryName) {
    struct Case {
        std::vector<std::string> key;  // below HKEY_LOCAL_MACHINE
        std::string name;
        DWORD type;
        std::string data;
        bool unicode;      // carried by the default form
        bool regedit4;     // and by --regedit4
        const char* told;  // in the message of a form that refuses
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {{"plain"}, "name", REG_SZ, "text" + nul, true, true, ""},
        {{"q\"uote"}, "back\\slash \"quoted\"", REG_SZ, "C:\\a\\" + nul, true, true, ""},
        {{"a]"}, "tab\there", REG_SZ, "line\r\nbreak" + nul, true, true, ""},
        {{"[x]", " space "},
         "cr\r",
         REG_EXPAND_SZ,
         "no terminator",
         true,
         false,
         "the value name \"cr\\r\" holds a line break, which a REGEDIT4 file cannot carry"},
        {{"semi;colon"}, ";", REG_BINARY, nul + "\xff" + nul, true, true, ""},
        {{"k"}, "@", 0x12345678, "", true, true, ""},
        {{"k"}, "", REG_DWORD, "\x01\x02\x03\x04", true, true, ""},
        {{"nul" + nul + "in key"},
         "nul" + nul + "in name",
         REG_MULTI_SZ,
         "a" + nul + nul,
         true,
         true,
         ""},
        {{"k"},
         "new\nline",
         REG_SZ,
         "x" + nul,
         true,
         false,
         "the value name \"new\\nline\" holds a line break, which a REGEDIT4 file cannot carry"},
        {{"Ümlaut Key"},
         "Grüße",
         REG_SZ,
         "Grüße, café" + nul,
         true,
         false,
         "the key name \"Ümlaut Key\" holds a byte above 0x7F"},
        {{"k"}, "v", REG_SZ, "caf\xe9" + nul, false, false, "the value \"v\" has text"},
        {{"a]\n;x"},
         "v",
         REG_SZ,
         "x" + nul,
         false,
         false,
         "holds a line break, which a .reg file cannot carry"},
    };
    for (const Case& c : cases) {
        IsolatedRegistry world;
        winreg::KeyPath path = {"HKEY_LOCAL_MACHINE"};
        path.insert(path.end(), c.key.begin(), c.key.end());
        {
            store::Store db;
            std::int64_t id = 0;
            bool created = false;
            ASSERT_EQ(db.Open(world.storePath(), store::Store::Mode::Write), ERROR_SUCCESS);
            ASSERT_EQ(db.Begin(), ERROR_SUCCESS);
            ASSERT_EQ(db.CreateKey(path, &id, &created), ERROR_SUCCESS);
            ASSERT_EQ(db.SetValue(id, c.name, c.type, c.data), ERROR_SUCCESS);
            ASSERT_EQ(db.Commit(), ERROR_SUCCESS);
        }
        for (const bool regedit4 : {false, true}) {
            SCOPED_TRACE(c.name + (regedit4 ? " (--regedit4)" : ""));
            const Outcome exported =
                Regtool(regedit4 ? std::vector<std::string>{"export", "--regedit4", "HKLM"}
                                 : std::vector<std::string>{"export", "HKLM"});
            if (!(regedit4 ? c.regedit4 : c.unicode)) {
                EXPECT_EQ(exported.status, kUsage);
                EXPECT_EQ(exported.out, "");
                EXPECT_NE(exported.err.find("nothing was exported: "), std::string::npos)
                    << exported.err;
                EXPECT_NE(exported.err.find(c.told), std::string::npos) << exported.err;
                continue;
            }
            ASSERT_EQ(exported.status, 0) << exported.err;
            IsolatedRegistry other;
            WriteFile(other.dir() / "back.reg", exported.out);
            const Outcome imported = Regtool({"import", other.dir() / "back.reg"});
            ASSERT_EQ(imported.status, 0) << imported.err << "\n" << exported.out;
            store::Store db;
            ASSERT_EQ(db.Open(other.storePath(), store::Store::Mode::Read), ERROR_SUCCESS);
            std::int64_t id = 0;
            winreg::KeyPath spelled;
            ASSERT_EQ(db.FindKey(path, &id, &spelled), ERROR_SUCCESS);
            EXPECT_EQ(spelled, path);
            std::vector<Value> values;
            ASSERT_EQ(db.ListValues(id, &values), ERROR_SUCCESS);
            ASSERT_EQ(values.size(), 1u);
            EXPECT_EQ(values[0].name, c.name);
            EXPECT_EQ(values[0].type, c.type);
            EXPECT_EQ(values[0].data, c.data);
        }
    }
}

// regtool export --regedit4 of text regedit would read in another code page stops with
// the value's name and writes nothing, also as the real program writing to a file.
TEST_F(RegtoolTest, Regedit4RefusesTextItWouldChange) {
    ASSERT_EQ(Regtool({"set", kConfig, "Greeting", "Grüße"}).status, 0);
    ASSERT_EQ(Regtool({"set", kConfig, "Plain", "hello"}).status, 0);
    const std::string out = world_.dir() / "out.reg";
    const Outcome run =
        RegtoolProcess("export --regedit4 'HKLM\\SOFTWARE\\Qorvel'", "'" + out + "'", world_.dir());
    EXPECT_EQ(run.status, kUsage);
    EXPECT_EQ(ReadFile(out), "") << "nothing was written";
    EXPECT_NE(run.err.find("nothing was exported: the value \"Greeting\" has text with a byte "
                           "above 0x7F"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(std::string("(in ") + "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen "
                                                 "for Tesk\\CurrentVersion\\Configuration)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("without --regedit4"), std::string::npos) << run.err;
    // The default form carries it.
    EXPECT_EQ(
        RegtoolProcess("export 'HKLM\\SOFTWARE\\Qorvel'", "'" + out + "'", world_.dir()).status,
        kOk);
    EXPECT_EQ(ReadFile(out).substr(0, 2), "\xFF\xFE");
}

// Runs a shell command line with the test's environment; its status and standard error.
Outcome Shell(const std::string& command, const test_support::TempDir& dir) {
    const std::string errFile = dir / "stderr.txt";
    const int raw = std::system((command + " 2>'" + errFile + "'").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ReadFile(errFile)};
}

// A file regedit wrote (regtool/testdata/make-regedit-fixtures.sh) goes into the store
// and comes out as regedit wrote it, byte for byte, whether import reads it from a
// file or from a pipe; every value reads as regedit had it.
TEST_F(RegtoolTest, RegeditsExportComesBackByteForByte) {
    const std::string fixture = REGTOOL_TESTDATA "/regedit-export.reg";
    const std::string key = "HKCU\\Software\\Qorvel\\Regedit Fixture";
    const std::string program = std::string("'") + REGTOOL_PATH + "'";
    for (const std::string& import : {program + " import '" + fixture + "'",
                                      "/bin/cat '" + fixture + "' | " + program + " import -",
                                      program + " import - <'" + fixture + "'"}) {
        SCOPED_TRACE(import);
        IsolatedRegistry world;
        const Outcome run = Shell(import, world.dir());
        ASSERT_EQ(run.status, kOk) << run.err;
        EXPECT_EQ(Regtool({"get", key, "Text"}).out, "Grüße, café\n");
        EXPECT_EQ(Regtool({"get", key, "Ünïcödé Name"}).out, "日本語のテキスト 😀\n");
        EXPECT_EQ(Regtool({"get", key + "\\Ümlaut Key", "Ü"}).out, "0\n");
        EXPECT_EQ(Regtool({"get", key, "Multi With Empty"}).out, "a\n");
        const std::string out = world.dir() / "back.reg";
        ASSERT_EQ(RegtoolProcess("export '" + key + "'", "'" + out + "'", world.dir()).status, kOk);
        EXPECT_EQ(ReadFile(out), ReadFile(fixture)) << "not as regedit wrote it";
    }
}

// Standard input that cannot be read is a failure, and so is one that is a folder; a
// terminal gets no UTF-16 from export.
TEST_F(RegtoolTest, StandardInputAndOutputThatDoNotFit) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://before/"}).status, 0);
    const std::string program = std::string("'") + REGTOOL_PATH + "'";
    const std::string writeOnly = world_.dir().Write("write-only.reg", "");
    struct Case {
        std::string command;
        const char* message;
    };
    const Case cases[] = {
        {program + " import - 0>>'" + writeOnly + "'", "cannot read -: Bad file descriptor"},
        {program + " import - </", "cannot read -: it is a folder"},
        {program + " import /proc/self/mem", "cannot read /proc/self/mem: Input/output error"},
    };
    for (const Case& c : cases) {
        const Outcome run = Shell(c.command, world_.dir());
        EXPECT_EQ(run.status, kUsage) << c.command;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.command << ": " << run.err;
    }
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "http://before/\n");

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const Outcome onTerminal = Shell(program + " export HKLM >'" + terminal + "'", world_.dir());
    EXPECT_EQ(onTerminal.status, kUsage);
    EXPECT_NE(onTerminal.err.find("which a terminal does not show"), std::string::npos)
        << onTerminal.err;
    EXPECT_NE(onTerminal.err.find("regtool export --regedit4"), std::string::npos);
    EXPECT_NE(onTerminal.err.find("> FILE.reg"), std::string::npos);
    // Nothing reached the terminal.
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    char byte = 0;
    EXPECT_LT(read(master, &byte, 1), 1);
    // ASCII is for terminals too.
    EXPECT_EQ(Shell(program + " export --regedit4 HKLM >'" + terminal + "'", world_.dir()).status,
              kOk);
    close(master);
}

TEST_F(RegtoolTest, ListKeepsOneLinePerValue) {
    ASSERT_EQ(Regtool({"set", kConfig, "two\nlines", "first\nsecond\r"}).status, 0);
    ASSERT_EQ(Regtool({"set", kConfig, "tab\tbed", "a\tb"}).status, 0);
    const Outcome list = Regtool({"list", kConfig});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out,
              "tab\\tbed\tREG_SZ\ta\\tb\n"
              "two\\nlines\tREG_SZ\tfirst\\nsecond\\r\n");
}

TEST_F(RegtoolTest, AFullDiskLeavesNothingBehind) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://before/"}).status, 0);
    WriteFile(world_.dir() / "in.reg",
              "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New\\Deep]\n\"v\"=\"x\"\n");
    const std::string before = ReadFile(world_.storePath());
    test_support::FullDisk disk;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "HKLM\\SOFTWARE\\New\\Deep", "v", "x"},
          std::vector<std::string>{"import", world_.dir() / "in.reg"},
          std::vector<std::string>{"set", kConfig, "Service URL", "http://after/"}}) {
        disk.Fill();
        const Outcome run = Regtool(args);
        disk.Free();
        EXPECT_EQ(run.status, kStoreError) << args[0];
        EXPECT_NE(run.err.find("the disk is full"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(world_.storePath()), before) << args[0];
        EXPECT_EQ(Regtool({"list", "HKLM\\SOFTWARE\\New"}).status, kMissing) << args[0];
    }
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "http://before/\n");
}

TEST_F(RegtoolTest, AnOutputThatCannotBeWrittenIsAFailure) {
    ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://x/"}).status, 0);
    const std::string key = "'" + std::string(kConfig) + "'";
    for (const std::string& args :
         {"get " + key + " 'Service URL'", "list " + key, "export " + key}) {
        const Outcome run = RegtoolProcess(args, "/dev/full", world_.dir());
        EXPECT_EQ(run.status, kOutputFailed) << args << ": " << run.err;
        EXPECT_NE(run.err.find("cannot write to standard output"), std::string::npos)
            << args << ": " << run.err;
    }
    EXPECT_EQ(RegtoolProcess("list " + key, "/dev/null", world_.dir()).status, 0);
}

TEST_F(RegtoolTest, MessagesNameTheCause) {
    const test_support::TempDir place;
    WriteFile(place / "file", "x");
    ASSERT_EQ(mkdir((place / "folder.db").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((place / "in.reg").c_str(), 0700), 0);
    struct Case {
        std::string store;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {place / "file/registry.db",
         {"get", kConfig, "x"},
         kStoreError,
         "a part of its folder path is a file, not a folder"},
        {place / "file/registry.db",
         {"list", kConfig},
         kStoreError,
         "a part of its folder path is a file, not a folder"},
        {place / "file/registry.db",
         {"set", kConfig, "x", "y"},
         kStoreError,
         "a part of its folder path is a file, not a folder"},
        {place / "file/registry.db",
         {"export", "HKLM"},
         kStoreError,
         "a part of its folder path is a file, not a folder"},
        {place / "folder.db", {"get", kConfig, "x"}, kStoreError, "is a folder; it must be a file"},
        {place / "folder.db",
         {"set", kConfig, "x", "y"},
         kStoreError,
         "is a folder; it must be a file"},
        {place / "folder.db", {"export", "HKLM"}, kStoreError, "is a folder; it must be a file"},
        {place / "new.db",
         {"import", place / "in.reg"},
         kUsage,
         "it is a folder; name a .reg file"},
        {place / "new.db",
         {"import", place / "missing.reg"},
         kUsage,
         "cannot read " + (place / "missing.reg") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        test_support::ScopedEnv env;
        env.Set("MIRROWEN_REGISTRY", c.store);
        const Outcome run = Regtool(c.args);
        EXPECT_EQ(run.status, c.status) << c.store << " " << c.args[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos)
            << c.store << " " << c.args[0] << " gave: " << run.err;
    }
    // A directory given to import reaches the user as a message, not an abort.
    const Outcome run = RegtoolProcess("import '" + (place / "in.reg") + "'", "/dev/null", place);
    EXPECT_EQ(run.status, kUsage) << run.err;
}

// The registry's limits are kept by set and import alike: a name at a limit is taken,
// one past it refused with words and no change.
TEST_F(RegtoolTest, TheRegistryLimitsAreKeptAtTheDoor) {
    const std::string deep = [] {
        std::string key = "HKLM";
        for (int i = 0; i < 512; ++i) key += "\\k";
        return key;
    }();
    struct Case {
        const char* what;
        std::string key;
        std::string name;
        bool taken;
        const char* message;
    };
    const Case cases[] = {
        {"value name of 16,383 characters", "HKLM\\SOFTWARE\\L", std::string(16383, 'n'), true, ""},
        {"value name of 16,384 characters", "HKLM\\SOFTWARE\\L", std::string(16384, 'n'), false,
         "a value name of 16384 characters; a registry value name may have at most 16383"},
        {"key name of 255 characters", "HKLM\\SOFTWARE\\" + std::string(255, 'k'), "v", true, ""},
        {"key name of 256 characters", "HKLM\\SOFTWARE\\" + std::string(256, 'k'), "v", false,
         "a key name of 256 characters (level 2); a registry key name may have at most 255"},
        {"512 levels", deep, "v", true, ""},
        {"513 levels", deep + "\\k", "v", false,
         "is 513 levels deep; a registry key may be at most 512 levels below its root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedRegistry world;
        const Outcome set = Regtool({"set", c.key, c.name, "x"});
        WriteFile(world.dir() / "in.reg",
                  "REGEDIT4\n\n[" + c.key + "]\n\"" + c.name + "\"=\"x\"\n");
        const Outcome import = Regtool({"import", world.dir() / "in.reg"});
        for (const Outcome& run : {set, import}) {
            EXPECT_EQ(run.status, c.taken ? kOk : kUsage) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        if (c.taken) {
            const Outcome list = Regtool({"list", c.key});
            EXPECT_EQ(list.status, kOk) << list.err;
            EXPECT_EQ(list.out, c.name + "\tREG_SZ\tx\n");
        } else {
            EXPECT_FALSE(std::ifstream(world.storePath()).good())
                << "a refused change made a store";
        }
    }
}

// What is in a store is listed, even a name longer than the registry allows (written
// by hand or by an older version); an import too large to be a settings export is
// refused before it is read, also from a file that never ends.
TEST_F(RegtoolTest, ListTakesAnyStoredNameAndImportRefusesAnEndlessFile) {
    const std::string longName(40000, 'n');
    {
        store::Store db;
        std::int64_t id = 0;
        bool created = false;
        ASSERT_EQ(db.Open(world_.storePath(), store::Store::Mode::Write), ERROR_SUCCESS);
        ASSERT_EQ(db.Begin(), ERROR_SUCCESS);
        ASSERT_EQ(db.CreateKey({"HKEY_LOCAL_MACHINE", "SOFTWARE", "L"}, &id, &created),
                  ERROR_SUCCESS);
        ASSERT_EQ(db.SetValue(id, longName, REG_SZ, std::string("x", 2)), ERROR_SUCCESS);
        ASSERT_EQ(db.Commit(), ERROR_SUCCESS);
    }
    const Outcome list = Regtool({"list", "HKLM\\SOFTWARE\\L"});
    EXPECT_EQ(list.status, kOk) << list.err;
    EXPECT_EQ(list.out, longName + "\tREG_SZ\tx\n");

    const std::string sparse = world_.dir() / "huge.reg";
    WriteFile(sparse, "REGEDIT4\n");
    ASSERT_EQ(truncate(sparse.c_str(), (std::int64_t{64} << 20) + 1), 0);
    for (const std::string& file : {std::string("/dev/zero"), sparse}) {
        const Outcome run = Regtool({"import", file});
        EXPECT_EQ(run.status, kUsage) << file;
        EXPECT_NE(run.err.find("it is larger than 64 MiB"), std::string::npos) << run.err;
    }
}

// A reading command sees one state of the store while imports change it in another
// process: every export and listing is one of the two states the imports write, never
// a mixture.
TEST_F(RegtoolTest, ReadsShowOneStateUnderAConcurrentImport) {
    const auto state = [&](const std::string& text) {
        std::string file = "REGEDIT4\n";
        for (int key = 0; key < 8; ++key) {
            file += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Snap\\k" + std::to_string(key) + "]\n";
            for (int value = 0; value < 8; ++value)
                file += "\"v" + std::to_string(value) + "\"=\"" + text + "\"\n";
        }
        return world_.dir().Write("state-" + text + ".reg", file);
    };
    const std::string fileA = state("A");
    const std::string fileB = state("B");
    ASSERT_EQ(Regtool({"import", fileB}).status, 0);
    const std::string exportB = Regtool({"export", "HKLM\\SOFTWARE\\Snap"}).out;
    const std::string listB = Regtool({"list", "HKLM\\SOFTWARE\\Snap\\k7"}).out;
    ASSERT_EQ(Regtool({"import", fileA}).status, 0);
    const std::string exportA = Regtool({"export", "HKLM\\SOFTWARE\\Snap"}).out;
    const std::string listA = Regtool({"list", "HKLM\\SOFTWARE\\Snap\\k7"}).out;
    ASSERT_NE(exportA, exportB);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        for (int round = 0; round < 60; ++round) {
            if (Regtool({"import", round % 2 == 0 ? fileB : fileA}).status != 0) ++failures;
        }
        _exit(failures);
    }
    int mixtures = 0;
    int failures = 0;
    int reads = 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0 || reads < 20) {
        const Outcome exported = Regtool({"export", "HKLM\\SOFTWARE\\Snap"});
        const Outcome listed = Regtool({"list", "HKLM\\SOFTWARE\\Snap\\k7"});
        ++reads;
        if (exported.status != 0 || listed.status != 0) ++failures;
        if (exported.out != exportA && exported.out != exportB) ++mixtures;
        if (listed.out != listA && listed.out != listB) ++mixtures;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mixtures, 0) << "of " << reads << " reads";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "imports failed";
}

}  // namespace
}  // namespace regtool

namespace regtool {
namespace {

using namespace winreg;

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
    const Case cases[] = {
        {{"get", kConfig, "Service URL"}, 0, "file:///machine\n"},
        {{"--system", "get", kConfig, "Service URL"}, 0, "file:///machine\n"},
        {{"--system", "get", kConfig, "Browser Path"}, kMissing, ""},
        {{"list", kConfig},
         0,
         "Browser Path\tREG_SZ\t/usr/bin/b\nService URL\tREG_SZ\tfile:///machine\n"},
        {{"list", "--source", kConfig},
         0,
         "user\tBrowser Path\tREG_SZ\t/usr/bin/b\nsystem\tService URL\tREG_SZ\tfile:///machine\n"},
        {{"--system", "list", "--source", kConfig},
         0,
         "system\tService URL\tREG_SZ\tfile:///machine\n"},
        {{"--system", "export", "--regedit4", kConfig},
         0,
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\"
         "Configuration]\n\"Service URL\"=\"file:///machine\"\n"},
        {{"export", "--regedit4", kConfig},
         0,
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\"
         "Configuration]\n\"Browser Path\"=\"/usr/bin/b\"\n\"Service URL\"=\"file:///machine\"\n"},
        {{"--version"}, 0, "3.0.1.0\n"},
        {{"--system", "--version"}, 0, "3.0.1.0\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = Regtool(c.args);
        std::string what;
        for (const std::string& arg : c.args) what += arg + " ";
        EXPECT_EQ(run.status, c.status) << what << run.err;
        EXPECT_EQ(run.out, c.out) << what;
    }
    // The user's own store got only the user's value.
    IsolatedRegistry other;
    EXPECT_EQ(Regtool({"get", kConfig, "Browser Path"}).status, kMissing);
}

// A delete in the user's overlay shows the machine's value again.
TEST_F(RegtoolSystemTest, DeletingTheOverlayValueShowsTheMachineValueAgain) {
    const char kKey[] = "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";
    const KeyPath kKeyPath = {"HKEY_LOCAL_MACHINE", "SOFTWARE",       "Qorvel",
                              "Mirrowen for Tesk",  "CurrentVersion", "Configuration"};
    Fill(world_.systemStorePath(), kKeyPath, {{"Service URL", "file:///machine"}});
    ASSERT_EQ(Save(kKey, "Service URL", "http://mine/"), ERROR_SUCCESS);
    const std::string key = std::string("HKLM\\") + kKey;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(regtool::Run({"delete", key, "Service URL"}, out, err), kOk) << err.str();
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Service URL").second, "file:///machine");

    // What is left is the machine's: the user's regtool cannot delete it.
    err.str("");
    EXPECT_EQ(regtool::Run({"delete", key, "Service URL"}, out, err), kStoreError);
    EXPECT_NE(err.str().find("regtool --system"), std::string::npos) << err.str();
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kKey, "Service URL").second, "file:///machine");
    EXPECT_EQ(OpenHandleCount(), 0u);
}

TEST_F(RegtoolSystemTest, SystemImportAndDeleteChangeTheMachineStoreOnly) {
    const std::string file = world_.dir().Write(
        "defaults.reg", "REGEDIT4\n\n[" + std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorvel\\") +
                            "Mirrowen for Tesk\\CurrentVersion\\Configuration]\n"
                            "\"Service URL\"=\"file:///page\"\n");
    ASSERT_EQ(Regtool({"--system", "import", file}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "file:///page\n");
    EXPECT_TRUE(ReadFile(world_.storePath()).empty()) << "the user's store was not made";
    struct stat info {};
    ASSERT_EQ(stat(world_.systemStorePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(Regtool({"--system", "delete", kConfig, "Service URL"}).status, 0);
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).status, kMissing);
}

TEST_F(RegtoolSystemTest, SystemStoreTakesMachineKeysOnly) {
    const std::string file = world_.dir().Write(
        "user.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\X]\n\"v\"=\"w\"\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--system", "set", "HKCU\\Software\\X", "v", "w"},
        {"--system", "get", "HKCU\\Software\\X", "v"},
        {"--system", "list", "HKU\\x"},
        {"--system", "import", file},
    };
    for (const auto& args : cases) {
        const Outcome run = Regtool(args);
        EXPECT_EQ(run.status, kUsage) << args[1];
        EXPECT_NE(run.err.find("HKEY_LOCAL_MACHINE only"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(ReadFile(world_.systemStorePath()).empty());
}

TEST_F(RegtoolSystemTest, SystemStoreThatMayNotBeWrittenIsSaidPlainly) {
    ASSERT_EQ(Regtool({"--system", "set", kConfig, "Service URL", "u"}).status, 0);
    ASSERT_EQ(chmod(world_.systemStorePath().c_str(), 0444), 0);
    const Outcome run = Regtool({"--system", "set", kConfig, "Service URL", "v"});
    EXPECT_EQ(run.status, kStoreError);
    EXPECT_NE(run.err.find("only the administrator may change the system settings store " +
                           world_.systemStorePath()),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "u\n");
}

// A user who keeps a read transaction open on the system store (any program reading
// it) does not hold up the administrator: the change is made beside the store and put
// in its place, and the reader goes on seeing the store as it was.
TEST_F(RegtoolSystemTest, AReaderOfTheSystemStoreCannotBlockItsAdministrator) {
    ASSERT_EQ(Regtool({"--system", "set", kConfig, "Service URL", "file:///before"}).status, 0);
    sqlite3* reader = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(world_.systemStorePath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM value;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--system", "set", kConfig, "Service URL", "file:///after"},
          std::vector<std::string>{"--system", "delete", kConfig, "Service URL"},
          std::vector<std::string>{"--system", "set", kConfig, "Service URL", "file:///after"}}) {
        const Outcome run = Regtool(args);
        EXPECT_EQ(run.status, kOk) << args[1] << ": " << run.err;
    }
    EXPECT_FALSE(std::ifstream(world_.systemStorePath() + "-journal").good());
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(reader, "SELECT data FROM value WHERE name=CAST('Service URL' AS BLOB)",
                           -1, &query, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_STREQ(static_cast<const char*>(sqlite3_column_blob(query, 0)), "file:///before");
    sqlite3_finalize(query);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "file:///after\n");
}

// A change of the system store that dies half way leaves the store as it was, no
// journal beside it that its readers would have to roll back, and a work file the next
// change clears away.
TEST_F(RegtoolSystemTest, AnInterruptedSystemChangeLeavesTheStoreReadable) {
    ASSERT_EQ(Regtool({"--system", "set", kConfig, "Service URL", "file:///kept"}).status, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        layered::ReplaceSystemStore(
            world_.systemStorePath(),
            [](store::Store& work, std::string* err) {
                std::int64_t id = 0;
                bool created = false;
                work.CreateKey({"HKEY_LOCAL_MACHINE", "SOFTWARE", "Half"}, &id, &created, err);
                work.SetValue(id, "v", REG_SZ, std::string(100000, 'x'), err);
                _exit(0);  // Dies in the middle of the change, as a crash or power cut would.
                return ERROR_SUCCESS;
            },
            nullptr);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string folder = world_.dir() / "etc/mirrowen-for-tesk";
    EXPECT_FALSE(std::ifstream(world_.systemStorePath() + "-journal").good());
    const std::vector<std::string> left = NamesStartingWith(folder, ".registry.db.new.");
    ASSERT_EQ(left.size(), 1u) << "the private folder of the change is not what was left";
    // Proof records that killed writers left half made (gone process: the child's),
    // beside one of a writer still at work (the process that started this one).
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(getppid());
    for (const std::string& name :
         {".registry.db.proven." + dead, "..registry.db.new.proven." + dead,
          ".registry.db.proven." + alive}) {
        WriteFile(folder + "/" + name, "1 2 3");
    }
    // A reader that may not write the store reads it as a user would.
    ASSERT_EQ(chmod(world_.systemStorePath().c_str(), 0444), 0);
    const Outcome get = Regtool({"get", kConfig, "Service URL"});
    EXPECT_EQ(get.status, kOk) << get.err;
    EXPECT_EQ(get.out, "file:///kept\n");
    EXPECT_EQ(Regtool({"list", "HKLM\\SOFTWARE\\Half"}).status, kMissing);
    ASSERT_EQ(chmod(world_.systemStorePath().c_str(), 0644), 0);
    ASSERT_EQ(Regtool({"--system", "set", kConfig, "Service URL", "file:///next"}).status, 0);
    EXPECT_EQ(NamesStartingWith(folder, ".registry.db.new"), std::vector<std::string>{});
    EXPECT_EQ(NamesStartingWith(folder, "..registry.db.new"), std::vector<std::string>{});
    EXPECT_EQ(NamesStartingWith(folder, ".registry.db.proven."),
              std::vector<std::string>{".registry.db.proven." + alive});
    EXPECT_EQ(Regtool({"get", kConfig, "Service URL"}).out, "file:///next\n");
    struct stat info {};
    ASSERT_EQ(stat(world_.systemStorePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace regtool

namespace regtool {
namespace {

using namespace winreg;

class RegtoolReportTest : public ::testing::Test {
protected:
    IsolatedRegistry world_;
};

// A change under HKLM that stays in the caller's overlay is said to be so when the
// caller could have changed the machine's settings instead; nothing else gets the note.
TEST_F(RegtoolReportTest, AnOverlayChangeThatTheCallerCouldHaveMadeForEveryUserIsNoted) {
    const std::string reg = world_.dir() / "in.reg";
    const std::string userReg = world_.dir() / "user.reg";
    WriteFile(reg,
              "REGEDIT4\n\n[" + std::string(kConfig) + "]\n\"Service URL\"=\"http://imported/\"\n");
    WriteFile(userReg, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Own]\n\"a\"=\"b\"\n");
    struct Case {
        std::vector<std::string> args;
        bool systemLocked;  // the system store may not be written, by anyone
        bool noted;
    };
    const Case cases[] = {
        {{"set", kConfig, "Service URL", "http://mine/"}, false, true},
        {{"delete", kConfig, "Service URL"}, false, true},
        {{"import", reg}, false, true},
        {{"set", "HKCU\\Software\\Own", "a", "b"}, false, false},
        {{"import", userReg}, false, false},
        {{"--system", "set", kConfig, "Service URL", "http://all/"}, false, false},
        {{"set", kConfig, "Service URL", "http://mine/"}, true, false},
    };
    for (const Case& c : cases) {
        IsolatedRegistry world;
        ASSERT_EQ(Regtool({"set", kConfig, "Service URL", "http://before/"}).status, 0);
        if (c.systemLocked) {
            ASSERT_EQ(Regtool({"--system", "set", kConfig, "Service URL", "x"}).status, 0);
            ASSERT_EQ(chmod(world.systemStorePath().c_str(), 0444), 0);
        }
        const Outcome run = Regtool(c.args);
        EXPECT_EQ(run.status, kOk) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, "");
        const bool noted = run.err.find("only your own settings changed") != std::string::npos &&
                           run.err.find("regtool --system") != std::string::npos;
        EXPECT_EQ(noted, c.noted) << c.args[0] << " " << c.args[1] << ": " << run.err;
        if (!c.noted) {
            EXPECT_EQ(run.err, "") << c.args[0];
        }
    }
    // The note gives the command that changes the machine's settings, ready for a shell.
    const Outcome run = Regtool({"set", kConfig, "Service URL", "http://it's/"});
    EXPECT_NE(run.err.find(std::string("run: regtool --system set '") + kConfig +
                           "' 'Service URL' 'http://it'\\''s/'\n"),
              std::string::npos)
        << run.err;
}

// Subkeys follow the values, each name with a backslash after it; with --source, the
// layer that holds it.
TEST_F(RegtoolReportTest, ListShowsSubkeysSoThatTheStoreCanBeBrowsed) {
    ASSERT_EQ(Regtool({"--system", "set", "HKLM\\SOFTWARE\\Qorvel\\Machine", "m", "1"}).status, 0);
    ASSERT_EQ(Regtool({"--system", "set", "HKLM\\SOFTWARE\\Both", "m", "1"}).status, 0);
    ASSERT_EQ(Regtool({"set", "HKLM\\SOFTWARE\\both", "u", "2"}).status, 0);
    ASSERT_EQ(Regtool({"set", "HKLM\\SOFTWARE\\Qorvel\\User", "u", "2"}).status, 0);
    ASSERT_EQ(Regtool({"set", "HKLM\\SOFTWARE", "v", "3"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    const Case cases[] = {
        {{"list", "HKLM"}, "SOFTWARE\\\n"},
        {{"list", "HKLM\\SOFTWARE"}, "v\tREG_SZ\t3\nboth\\\nQorvel\\\n"},
        {{"list", "--source", "HKLM\\SOFTWARE"},
         "user\tv\tREG_SZ\t3\nuser\tboth\\\nuser\tQorvel\\\n"},
        {{"list", "--source", "HKLM\\SOFTWARE\\Qorvel"}, "system\tMachine\\\nuser\tUser\\\n"},
        {{"--system", "list", "HKLM\\SOFTWARE"}, "Both\\\nQorvel\\\n"},
        {{"list", "HKLM\\SOFTWARE\\Qorvel\\User"}, "u\tREG_SZ\t2\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = Regtool(c.args);
        EXPECT_EQ(run.status, kOk) << run.err;
        EXPECT_EQ(run.out, c.out) << c.args.back();
    }
}

// A store that another program keeps locked: the wait is announced once on standard
// error, and the command completes when the lock goes.
TEST_F(RegtoolReportTest, ALongWaitForALockedStoreIsAnnouncedOnce) {
    const char kKey[] = "HKCU\\Software\\Own";
    ASSERT_EQ(Regtool({"set", kKey, "a", "before"}).status, 0);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(world_.storePath().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string command = std::string("'") + REGTOOL_PATH + "' set '" + kKey +
                                "' a after 2>&1 >/dev/null; echo status $?";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The first line comes while the lock is still held: only the notice can be it.
    char line[1024] = {};
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    std::string rest;
    char more[1024];
    while (fgets(more, sizeof more, pipe) != nullptr) rest += more;
    pclose(pipe);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(line), "regtool: the settings store " + world_.storePath() +
                                     " is locked by another program; waiting for it (up to 15 "
                                     "seconds)\n");
    EXPECT_EQ(rest, "status 0\n") << "announced once, and the change made";
    EXPECT_EQ(Regtool({"get", kKey, "a"}).out, "after\n");
}

}  // namespace
}  // namespace regtool
