/*
 * Runs the machine store's setup and replacement on real files and judges them by what is left on
 * disk. The first test covers the modes of the file and folder and how an empty file turns into a
 * store. The second forks a child that takes another user's identity and moves names about in the
 * store's folder while the parent, as root, replaces the store. Two pipes order the processes: the
 * child reports that its watch stands before the parent begins, and reports its move before the
 * parent's change continues.
 */
#include "winreg/machine_store_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "winreg/isolated_registry.h"
#include "winreg/registry_store.h"
#include "winreg/store_paths.h"
#include "winreg/winreg.h"

namespace winreg {
namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;
using testing::Fill;
using testing::IsolatedRegistry;

const KeyPath kKeyPath = {"HKEY_LOCAL_MACHINE", "SOFTWARE",       "Qorvel",
                          "Mirrowen for Tesk",  "CurrentVersion", "Configuration"};

class MachineStoreWriterTest : public ::testing::Test {
protected:
    // Runs before world_ is destroyed, so handles are counted while the isolated registry still
    // stands.
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), 0u) << "a handle was left open"; }

    IsolatedRegistry world_;
};

TEST_F(MachineStoreWriterTest, PrepareSystemStoreMakesAFileEveryoneMayRead) {
    const std::string path = world_.dir() / "machine/etc/registry.db";
    // Under this mask a plain creation with 0644 would give 0600, and a folder asked for with 0755
    // would give 0700, so the modes checked below cannot come from the creation mode alone.
    const mode_t old = umask(077);
    std::string why;
    const bool made = layered::PrepareSystemStore(path, &why);
    // The mask belongs to the whole process, so it is put back before an ASSERT can leave the
    // test.
    umask(old);
    ASSERT_TRUE(made) << why;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(stat((world_.dir() / "machine/etc").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // An empty file is an empty store that the first write lays out.
    Fill(path, kKeyPath, {{"Service URL", "u"}});
    // Preparing a store that already holds a key must succeed too, and the open after it shows
    // that the file still reads as a store.
    EXPECT_TRUE(layered::PrepareSystemStore(path, &why));
    store::Store db;
    EXPECT_EQ(db.Open(path, store::Store::Mode::Read), ERROR_SUCCESS);
}

// The machine store's new file is made where no other user can rename it and reached
// through descriptors, and the store's name is taken over only while it is the file
// that was copied. Another user who may write the store's folder (root trusts it on
// its command line) watches it with inotify, as an attacker would, and acts on what
// root makes there; the seam holds root's change at that moment until she is done.
TEST(MachineStoreWriterRoot, TheMachineStoresNewFileCannotBeSwapped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOtherUser = 65534;
    struct Case {
        const char* what;
        // What she does once root made `made` in `folder`; hers is her own store.
        bool (*attack)(const std::string& folder, const std::string& made, const std::string& hers,
                       const std::string& victim);
        // When false, only a refusal passes. When true, either outcome passes: root's own new
        // store in place, or a refusal that leaves the old store byte for byte.
        bool mayGoThrough;  // root's change may end in root's own new store
    };
    const Case cases[] = {
        {"what root made, renamed aside and replaced by her store",
         [](const std::string&, const std::string& made, const std::string& hers,
            const std::string&) {
             // The folder's mode 0777 has no sticky bit, so she can rename entries she does not
             // own. The hard link keeps hers.db as a second name of the same file, so a write
             // through the swapped name would show up there.
             return rename(made.c_str(), (made + ".aside").c_str()) == 0 &&
                    link(hers.c_str(), made.c_str()) == 0;
         },
         true},
        {"what root made, renamed aside and replaced by a link to a root-only file",
         [](const std::string&, const std::string& made, const std::string&,
            const std::string& victim) {
             return rename(made.c_str(), (made + ".aside").c_str()) == 0 &&
                    symlink(victim.c_str(), made.c_str()) == 0;
         },
         true},
        {"what root made, renamed aside and replaced by her folder with her store in it",
         [](const std::string&, const std::string& made, const std::string& hers,
            const std::string& victim) {
             return rename(made.c_str(), (made + ".aside").c_str()) == 0 &&
                    mkdir(made.c_str(), 0777) == 0 &&
                    link(hers.c_str(), (made + "/registry.db").c_str()) == 0 &&
                    symlink(victim.c_str(), (made + "/registry.db-journal").c_str()) == 0;
         },
         true},
        {"the store itself replaced by her store",
         [](const std::string& folder, const std::string&, const std::string& hers,
            const std::string&) {
             return link(hers.c_str(), (folder + "/planted").c_str()) == 0 &&
                    rename((folder + "/planted").c_str(), (folder + "/registry.db").c_str()) == 0;
         },
         false},
    };
    // The text tells whose change a store holds. SetValue overwrites the value "v", so "root"
    // written over "before" leaves one row, not two.
    const auto change = [](const std::string& text) {
        return [text](store::Store& work, std::string* err) {
            std::int64_t id = 0;
            bool created = false;
            LONG result = work.CreateKey({"HKEY_LOCAL_MACHINE", "SOFTWARE"}, &id, &created, err);
            if (result == ERROR_SUCCESS) result = work.SetValue(id, "v", REG_SZ, text, err);
            return result;
        };
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedRegistry world;
        const std::string path = world.systemStorePath();
        const std::string folder = path.substr(0, path.find_last_of('/'));
        const std::string secret = world.dir() / "secret";
        ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
        const std::string victim = secret + "/prod.cfg";
        WriteFile(victim, "production settings");
        ASSERT_TRUE(layered::PrepareSystemStore(path, nullptr));
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(chmod(world.dir().path().c_str(), 0711), 0);  // she may pass through
        store::SetRootTrustsStore(true);
        ASSERT_EQ(layered::ReplaceSystemStore(path, change("before"), nullptr), ERROR_SUCCESS);
        // Made in the same folder so that link and rename stay within one file system, and made
        // before the fork so that its own creation never reaches her watch.
        const std::string hers = folder + "/hers.db";
        ASSERT_EQ(layered::ReplaceSystemStore(hers, change("hers"), nullptr), ERROR_SUCCESS);
        ASSERT_EQ(chown(hers.c_str(), kOtherUser, kOtherUser), 0);
        const std::string herBytes = ReadFile(hers);
        const std::string storeBytes = ReadFile(path);
        int ready[2];
        int done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Failure is the default and is sent as well, so the parent gets a byte whichever step
            // went wrong.
            char verdict = 'f';
            // The group goes first: once setuid has given up root, the process may no longer
            // change its group.
            if (setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0) {
                const int watch = inotify_init1(IN_CLOEXEC);
                // The watch stands before the ready byte is written, so nothing root creates
                // afterwards can be missed.
                if (watch >= 0 && inotify_add_watch(watch, folder.c_str(), IN_CREATE) >= 0 &&
                    write(ready[1], "r", 1) == 1) {
                    alignas(inotify_event) char events[4096];
                    std::string made;
                    while (made.empty()) {
                        const ssize_t got = read(watch, events, sizeof events);
                        if (got <= 0) break;
                        // One read may return several events, each a header followed by len bytes
                        // of padded name. With a 16-byte header and len 32 the next event starts
                        // 48 bytes on.
                        for (ssize_t at = 0; at < got;) {
                            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                            const std::string name = event->len > 0 ? event->name : "";
                            if (made.empty() && name.rfind(".registry.db.new", 0) == 0) made = name;
                            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                        }
                    }
                    if (!made.empty() && c.attack(folder, folder + "/" + made, hers, victim))
                        verdict = 'd';
                }
            }
            if (write(done[1], &verdict, 1) != 1) _exit(2);
            // _exit skips destructors, so the child does not tear down the world the parent still
            // uses.
            _exit(0);
        }
        // With the parent's write ends closed, a child that dies early gives end of file on these
        // pipes instead of a read that waits forever.
        close(ready[1]);
        close(done[1]);
        char signal = 0;
        ASSERT_EQ(read(ready[0], &signal, 1), 1) << "her watcher could not start";
        char verdict = 0;
        // Holds root's change until her verdict arrives, for ten seconds at most; verdict stays 0
        // if nothing came.
        layered::SetReplaceSeam([&](const std::string&) {
            pollfd wait{done[0], POLLIN, 0};
            if (poll(&wait, 1, 10000) == 1) static_cast<void>(read(done[0], &verdict, 1));
        });
        std::string why;
        const LONG result = layered::ReplaceSystemStore(path, change("root"), &why);
        layered::SetReplaceSeam(nullptr);
        store::SetRootTrustsStore(false);
        // She may also have been quick enough to act between root's making the private
        // folder and opening it, before the seam: root then refuses to go on.
        if (verdict == 0) static_cast<void>(read(done[0], &verdict, 1));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(ready[0]);
        close(done[0]);
        // Without a completed move the checks below would pass while proving nothing.
        ASSERT_EQ(verdict, 'd') << "her move did not take place; root's change gave " << result
                                << ": " << why;
        EXPECT_EQ(ReadFile(victim), "production settings");
        EXPECT_EQ(ReadFile(hers), herBytes) << "her store was written";
        struct stat info {};
        // lstat does not follow a link, so a symbolic link left at the store's name fails the
        // regular file check.
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        if (c.mayGoThrough && result == ERROR_SUCCESS) {
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_uid, 0u) << "the machine store is not root's";
            EXPECT_EQ(info.st_mode & 07777, 0644u);
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            sqlite3_stmt* query = nullptr;
            // Joins the data of every value in the store, so an extra row would make the text
            // differ from "root".
            ASSERT_EQ(
                sqlite3_prepare_v2(db, "SELECT group_concat(data) FROM value", -1, &query, nullptr),
                SQLITE_OK);
            ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
            const auto* data = static_cast<const char*>(sqlite3_column_blob(query, 0));
            EXPECT_EQ(std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(query, 0))),
                      "root");
            sqlite3_finalize(query);
            sqlite3_close(db);
        } else {
            EXPECT_NE(result, ERROR_SUCCESS)
                << "a change into a store that is not root's was reported done";
            EXPECT_FALSE(why.empty());
            // In the last case the name already leads to her store, so comparing with the old
            // bytes makes sense only for the others.
            if (c.mayGoThrough) {
                EXPECT_EQ(ReadFile(path), storeBytes);
            }
        }
    }
}

}  // namespace
}  // namespace winreg
