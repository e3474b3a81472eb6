#include "winreg/registry_store.h"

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
#include <fstream>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "winreg/folder_sync.h"
#include "winreg/isolated_registry.h"
#include "winreg/layered_store.h"
#include "winreg/machine_store_writer.h"
#include "winreg/proof_record.h"
#include "winreg/store_paths.h"
#include "winreg/winreg.h"

namespace winreg {
namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;
using testing::IsolatedRegistry;

constexpr char kKey[] = "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";

LONG PutText(const char* subKey, const std::string& name, const std::string& text) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) return result;
    result =
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return result;
}

LONG OpenSettings(REGSAM access) {
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, access, &key);
    if (result == ERROR_SUCCESS) RegCloseKey(key);
    return result;
}

void RunSql(const std::string& path, const char* sql) {
    WriteFile(path, "");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A store whose key index has lost the settings key: its entry in the index of
// UNIQUE(parent, fold) names another key, while the key table still holds the key. The
// key tree is sound, so reads do not notice; a lookup through the index misses the key,
// and a write would make it a second time. The file's change counter moves, as another
// program's change would move it.
void DamageKeyIndex(const std::string& path) {
    ASSERT_EQ(PutText(kKey, "Service URL", "http://example.com/"), ERROR_SUCCESS);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rootpage FROM sqlite_master"
                                 " WHERE name = 'sqlite_autoindex_key_1'",
                                 -1, &query, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    const std::size_t rootPage = static_cast<std::size_t>(sqlite3_column_int64(query, 0));
    sqlite3_finalize(query);
    sqlite3_close(db);
    std::string bytes = ReadFile(path);
    const std::size_t pageSize =
        (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    const std::size_t page = (rootPage - 1) * pageSize;
    const std::size_t entry = bytes.find("CONFIGURATION", page);
    ASSERT_TRUE(entry != std::string::npos && entry < page + pageSize) << "no index entry";
    bytes[entry + 12] = 'X';
    // The change counter: four bytes at offset 24, most significant first.
    std::uint32_t counter = 0;
    for (std::size_t i = 24; i < 28; ++i)
        counter = (counter << 8) | static_cast<unsigned char>(bytes[i]);
    ++counter;
    for (std::size_t i = 28; i-- > 24; counter >>= 8) bytes[i] = static_cast<char>(counter & 0xFF);
    WriteFile(path, bytes);
}

TEST(RegistryStoreLocation, FollowsTheEnvironment) {
    ScopedEnv env;
    env.Set("MIRROWEN_REGISTRY", "/srv/settings.db");
    env.Set("XDG_CONFIG_HOME", "/xdg");
    env.Set("HOME", "/home/u");
    EXPECT_EQ(store::DefaultPath(), "/srv/settings.db");
    env.Set("MIRROWEN_REGISTRY", "");
    EXPECT_EQ(store::DefaultPath(), "/xdg/mirrowen-for-tesk/registry.db");
    env.Unset("MIRROWEN_REGISTRY");
    EXPECT_EQ(store::DefaultPath(), "/xdg/mirrowen-for-tesk/registry.db");
    env.Set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(store::DefaultPath(), "/home/u/.config/mirrowen-for-tesk/registry.db");
    env.Unset("XDG_CONFIG_HOME");
    EXPECT_EQ(store::DefaultPath(), "/home/u/.config/mirrowen-for-tesk/registry.db");
}

// Files at the store's place that are not a usable store: every registry call gives
// ERROR_BADDB, nothing crashes and the file is left as it was. Damage that the proof of
// the key tree cannot see hides keys from reads; every write is still refused, by the
// integrity check a write begins with.
TEST(RegistryStoreFiles, ForeignAndDamagedFilesAreRefused) {
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        // What opening the settings key for reading gives.
        LONG read = ERROR_BADDB;
    };
    const Case cases[] = {
        {"text file", [](const std::string& path) { WriteFile(path, "Service URL=http://x/\n"); }},
        {"random bytes",
         [](const std::string& path) { WriteFile(path, std::string(8192, '\xA5')); }},
        {"database of another program",
         [](const std::string& path) { RunSql(path, "CREATE TABLE notes(text);"); }},
        {"newer layout",
         [](const std::string& path) {
             RunSql(path,
                    "PRAGMA application_id=1297240647; PRAGMA user_version=99;"
                    "CREATE TABLE key(x);");
         }},
        {"damaged pages",
         [](const std::string& path) {
             ASSERT_EQ(PutText(kKey, "Service URL", "http://example.com/"), ERROR_SUCCESS);
             std::string bytes = ReadFile(path);
             ASSERT_GT(bytes.size(), 4096u);
             // Keep the header page, wreck every table page.
             for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
             WriteFile(path, bytes);
         }},
        {"truncated header",
         [](const std::string& path) {
             ASSERT_EQ(PutText(kKey, "Service URL", "http://example.com/"), ERROR_SUCCESS);
             WriteFile(path, ReadFile(path).substr(0, 60));
         }},
        {"damaged key index, caught by the write's integrity check", DamageKeyIndex,
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedRegistry world;
        c.make(world.storePath());
        const std::string before = ReadFile(world.storePath());
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), c.read);
        EXPECT_EQ(PutText(kKey, "Service URL", "http://other/"), ERROR_BADDB);
        EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>("x"), 2),
                  ERROR_BADDB);
        EXPECT_TRUE(ReadFile(world.storePath()) == before) << "a refused file must stay untouched";
        EXPECT_EQ(OpenHandleCount(), 0u);
    }
}

TEST(RegistryStoreFiles, AnEmptyFileIsAnEmptyStore) {
    IsolatedRegistry world;
    WriteFile(world.storePath(), "");
    EXPECT_EQ(OpenSettings(KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PutText(kKey, "Service URL", "http://example.com/"), ERROR_SUCCESS);
    EXPECT_EQ(OpenSettings(KEY_READ), ERROR_SUCCESS);
}

TEST(RegistryStoreFiles, StoreInAPlaceThatCannotBeMadeIsAnError) {
    IsolatedRegistry world;
    WriteFile(world.dir() / "blocker", "a file where a folder should be");
    ScopedEnv env;
    env.Set("MIRROWEN_REGISTRY", world.dir() / "blocker/registry.db");
    EXPECT_EQ(OpenSettings(KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PutText(kKey, "v", "x"), ERROR_ACCESS_DENIED);
}

// A writer that dies in the middle of a transaction leaves the last committed state,
// and the store stays usable for the next writer.
TEST(RegistryStoreCrash, AnInterruptedWriteLeavesTheLastCommittedState) {
    IsolatedRegistry world;
    ASSERT_EQ(PutText(kKey, "Service URL", "http://committed/"), ERROR_SUCCESS);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        store::Store db;
        std::int64_t id = 0;
        bool created = false;
        if (db.Open(world.storePath(), store::Store::Mode::Write) != ERROR_SUCCESS ||
            db.Begin() != ERROR_SUCCESS ||
            db.CreateKey({"HKEY_LOCAL_MACHINE", "SOFTWARE", "Qorvel", "Mirrowen for Tesk",
                          "CurrentVersion", "Configuration"},
                         &id, &created) != ERROR_SUCCESS ||
            db.SetValue(id, "Service URL", REG_SZ, std::string("http://lost/", 12)) !=
                ERROR_SUCCESS ||
            db.SetValue(id, "Extra", REG_SZ, std::string("lost", 5)) != ERROR_SUCCESS) {
            _exit(2);
        }
        _exit(0);  // Dies with the transaction open, as a crash would.
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    char data[32] = {};
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "Service URL", nullptr, nullptr, reinterpret_cast<LPBYTE>(data),
                               &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, "http://committed/");
    EXPECT_EQ(RegQueryValueExA(key, "Extra", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegSetValueExA(key, "Extra", 0, REG_SZ, reinterpret_cast<const BYTE*>("ok"), 3),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Two processes write the same store at the same time; every one of their writes
// must be there afterwards.
TEST(RegistryStoreConcurrency, TwoProcessesWritingAThousandTimesEachLoseNothing) {
    IsolatedRegistry world;
    constexpr int kWrites = 1000;
    constexpr char kStress[] = "SOFTWARE\\Stress";
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(i);
                if (PutText(kStress, name, name + "-data") != ERROR_SUCCESS) ++failures;
            }
            _exit(failures > 100 ? 100 : failures);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "writes failed in a writer";
    }

    store::Store db;
    ASSERT_EQ(db.Open(world.storePath(), store::Store::Mode::Read), ERROR_SUCCESS);
    std::int64_t id = 0;
    ASSERT_EQ(db.FindKey({"HKEY_LOCAL_MACHINE", "SOFTWARE", "Stress"}, &id), ERROR_SUCCESS);
    std::vector<Value> values;
    ASSERT_EQ(db.ListValues(id, &values), ERROR_SUCCESS);
    EXPECT_EQ(values.size(), 2u * kWrites);
    int good = 0;
    for (const Value& value : values) {
        if (value.data == value.name + "-data" + std::string(1, '\0')) ++good;
    }
    EXPECT_EQ(good, 2 * kWrites);
}

// Stands in for the folder fsync: records which folders are synced, and fails them on
// demand, as an I/O error would.
class RecordingFolderSync : public store::FolderSync {
public:
    RecordingFolderSync() { store::SetFolderSync(this); }
    ~RecordingFolderSync() override { store::SetFolderSync(nullptr); }

    int Sync(int folderFd) override {
        char target[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        synced.push_back(length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "");
        return fail ? EIO : 0;
    }

    std::vector<std::string> synced;
    bool fail = false;
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    for (const std::string& entry : list) {
        if (entry == item) return true;
    }
    return false;
}

// A write is reported done only once it survives a power loss: every folder the first
// write made is synced into its parent, the store's folder after every commit (the
// journal's removal), the system store's after its replacement; a failed folder sync
// fails the write.
TEST(RegistryStoreDurability, EveryFolderThatChangedIsSyncedAndAFailedSyncIsAFailure) {
    struct Case {
        const char* what;
        // Makes the write; returns its result.
        LONG (*write)(const IsolatedRegistry& world);
        // Folders that must have been synced, relative to the world's folder.
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"first write into new folders",
         [](const IsolatedRegistry& world) {
             ScopedEnv env;
             env.Set("MIRROWEN_REGISTRY", world.dir() / "config/app/registry.db");
             return PutText(kKey, "Service URL", "http://x/");
         },
         {"", "/config", "/config/app"}},
        {"a later write",
         [](const IsolatedRegistry&) { return PutText(kKey, "Browser Path", "/usr/bin/b"); },
         {"/store"}},
        {"the system store replaced",
         [](const IsolatedRegistry& world) {
             return layered::ReplaceSystemStore(
                 world.systemStorePath(),
                 [](store::Store& work, std::string* err) {
                     std::int64_t id = 0;
                     bool created = false;
                     LONG result =
                         work.CreateKey({"HKEY_LOCAL_MACHINE", "SOFTWARE"}, &id, &created, err);
                     if (result == ERROR_SUCCESS)
                         result = work.SetValue(id, "v", REG_SZ, std::string("x", 2), err);
                     return result;
                 },
                 nullptr);
         },
         {"/etc/mirrowen-for-tesk"}},
    };
    for (const Case& c : cases) {
        for (const bool fail : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fail ? ", sync fails" : ""));
            IsolatedRegistry world;
            ASSERT_EQ(PutText(kKey, "User Service URL", ""), ERROR_SUCCESS);
            ASSERT_TRUE(layered::PrepareSystemStore(world.systemStorePath(), nullptr));
            char real[PATH_MAX] = {};
            ASSERT_NE(realpath(world.dir().path().c_str(), real), nullptr);
            const std::string root = real;
            RecordingFolderSync sync;
            sync.fail = fail;
            const LONG result = c.write(world);
            EXPECT_EQ(result, fail ? ERROR_REGISTRY_IO_FAILED : ERROR_SUCCESS);
            ASSERT_FALSE(sync.synced.empty()) << "no folder was synced";
            if (fail) continue;
            for (const std::string& folder : c.folders) {
                EXPECT_TRUE(Contains(sync.synced, root + folder)) << root + folder;
            }
            // The store's own folder is synced last, after the journal is gone or the
            // new store is in place.
            EXPECT_EQ(sync.synced.back(), root + c.folders.back());
        }
    }
}

// A change whose folder could not be synced is a failure, and says so in words.
TEST(RegistryStoreDurability, ACommitThatMayNotLastIsNotReportedAsDone) {
    IsolatedRegistry world;
    ASSERT_EQ(PutText(kKey, "Service URL", "http://x/"), ERROR_SUCCESS);
    RecordingFolderSync sync;
    sync.fail = true;
    store::Store db;
    std::string why;
    std::int64_t id = 0;
    bool created = false;
    ASSERT_EQ(db.Open(world.storePath(), store::Store::Mode::Write, &why), ERROR_SUCCESS) << why;
    ASSERT_EQ(db.Begin(&why), ERROR_SUCCESS) << why;
    ASSERT_EQ(db.CreateKey({"HKEY_LOCAL_MACHINE", "SOFTWARE"}, &id, &created, &why),
              ERROR_SUCCESS);
    EXPECT_EQ(db.Commit(&why), ERROR_REGISTRY_IO_FAILED);
    EXPECT_NE(why.find("may not survive a power loss"), std::string::npos) << why;
    EXPECT_NE(why.find(world.storePath()), std::string::npos) << why;
}

// Root does not follow a link planted at the store's place, nor use a store in a
// folder another user owns (that user could swap the file at any moment); it says why
// and how to override.
TEST(RegistryStoreRoot, RootRefusesAPlantedLinkAndAnotherUsersFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct Case {
        const char* what;
        const char* message;
    };
    const Case cases[] = {
        {"link", "is a symbolic link, which root does not follow"},
        {"folder", "which belongs to user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedRegistry world;
        const std::string victim = world.dir() / "victim";
        WriteFile(victim, "not a store of anybody's");
        std::string store = world.dir() / "registry.db";
        if (std::string(c.what) == "link") {
            ASSERT_EQ(symlink(victim.c_str(), store.c_str()), 0);
        } else {
            const std::string folder = world.dir() / "theirs";
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
            store = folder + "/registry.db";
        }
        ScopedEnv env;
        env.Set("MIRROWEN_REGISTRY", store);
        for (const store::Store::Mode mode : {store::Store::Mode::Read, store::Store::Mode::Write}) {
            store::Store db;
            std::string why;
            EXPECT_EQ(db.Open(store, mode, &why), ERROR_ACCESS_DENIED);
            EXPECT_NE(why.find(c.message), std::string::npos) << why;
            EXPECT_NE(why.find("--trust-store"), std::string::npos) << why;
        }
        EXPECT_EQ(PutText(kKey, "Service URL", "http://x/"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(ReadFile(victim), "not a store of anybody's");
        struct stat info {};
        EXPECT_TRUE(std::string(c.what) == "link" || lstat(store.c_str(), &info) != 0)
            << "a store was made in another user's folder";
        // The environment cannot switch the checks off; root's own word can.
        env.Set("MIRROWEN_ROOT_TRUSTS_STORE", "1");
        EXPECT_EQ(PutText(kKey, "Service URL", "http://x/"), ERROR_ACCESS_DENIED);
        store::SetRootTrustsStore(true);
        if (std::string(c.what) == "folder") {
            EXPECT_EQ(PutText(kKey, "Service URL", "http://x/"), ERROR_SUCCESS);
        }
        store::SetRootTrustsStore(false);
    }
}

// A process keeps its connection to a store, but a store file replaced behind it (as
// the system store is by every change) is read anew.
TEST(RegistryStoreKept, AReplacedStoreIsReadAnew) {
    IsolatedRegistry world;
    ASSERT_EQ(PutText(kKey, "Service URL", "http://one/"), ERROR_SUCCESS);
    const std::string copy = world.dir() / "copy.db";
    {
        ScopedEnv env;
        env.Set("MIRROWEN_REGISTRY", copy);
        ASSERT_EQ(PutText(kKey, "Service URL", "http://two/"), ERROR_SUCCESS);
    }
    const auto read = [] {
        HKEY key = nullptr;
        char data[32] = {};
        DWORD size = sizeof data;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
        RegQueryValueExA(key, "Service URL", nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size);
        RegCloseKey(key);
        return std::string(data);
    };
    EXPECT_EQ(read(), "http://one/");
    ASSERT_EQ(rename(copy.c_str(), world.storePath().c_str()), 0);
    EXPECT_EQ(read(), "http://two/");
}

}  // namespace
}  // namespace winreg
