// Who can keep an editor out: other editors, and nobody else.
#include "cfgsvc/edit_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cfgsvc/config_fixtures.h"
#include "cfgsvc/store.h"
#include "testing/test_support.h"

namespace cfgsvc {
namespace {

using test_support::TempDir;
using testing::MakeConfig;
using testing::RecordsFor;

constexpr uid_t kOtherUser = 65534;  // nobody

// Another process that holds a lock on `path` until it is destroyed: what a user
// who may only read the file can do.
class LockHolder {
public:
    enum class Kind { ReadRange, SharedFlock, WriteWhole };
    LockHolder(const std::string& path, Kind kind, off_t start = 0, off_t length = 0) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), kind == Kind::WriteWhole ? O_RDWR : O_RDONLY);
            bool locked = false;
            if (fd >= 0 && kind == Kind::SharedFlock) {
                locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
            } else if (fd >= 0) {
                struct flock lock {};
                lock.l_type = kind == Kind::WriteWhole ? F_WRLCK : F_RDLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = start;
                lock.l_len = length;
                locked = ::fcntl(fd, F_SETLK, &lock) == 0;
            }
            const char answer = locked ? 'y' : 'n';
            (void)::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// Edits every link of `path` to `value` and saves.
std::uint16_t EditAndSave(const std::string& path, std::uint8_t value, std::string* err) {
    std::unique_ptr<ConfigStore> store;
    std::uint16_t code = ConfigStore::Open(path, OpenMode::Edit, store, err);
    if (code != RC_OK) return code;
    std::vector<LinkRecordBytes> records(store->LinkCount());
    std::size_t copied = 0;
    code = store->ReadRecords(records.front().data(), records.size(), copied, err);
    for (std::size_t i = 0; code == RC_OK && i < copied; ++i) {
        records[i][link_record::kMaxIfrmRcvd] = value;
        code = store->UpdateDefinition(records[i].data() + link_record::kDefinition, err);
    }
    const std::uint16_t closed = store->Close(code == RC_OK, err);
    return code != RC_OK ? code : closed;
}

std::uint8_t FirstValue(const std::string& path) {
    std::vector<LinkRecordBytes> records;
    EXPECT_EQ(testing::ReadAll(path, records), RC_OK);
    return records.empty() ? 0 : records.front()[link_record::kMaxIfrmRcvd];
}

class CfgsvcEditLock : public ::testing::Test {
protected:
    void SetUp() override { MakeConfig(config_, {{"A", 5}, {"B", 7}}); }
    const ScopedBusyTimeout wait_{2000};
    TempDir dir_;
    const std::string config_ = dir_ / "links.cfg";
};

// A reader's lock on any byte of the configuration, or on all of it, keeps
// nobody from editing it.
// Write permission by the mode bits. A file without any write bit is read-only for
// everyone, root included, as the read-only attribute is on Windows.
TEST(CfgsvcMayWrite, FollowsTheModeBitsAndRootOnlyWhereABitIsSet) {
    const uid_t owner = 1000;
    struct Case {
        mode_t mode;
        uid_t uid;
        bool may;
    };
    const Case cases[] = {
        {0644, owner, true},       {0444, owner, false},      {0644, 0, true},
        {0200, 0, true},           {0002, 0, true},           {0444, 0, false},
        {0400, 0, false},          {0000, 0, false},          {0666, kOtherUser, true},
        {0664, kOtherUser, false}, {0555, 0, false},
    };
    for (const Case& c : cases) {
        struct stat file {};
        file.st_mode = S_IFREG | c.mode;
        file.st_uid = owner;
        file.st_gid = 1000;
        EXPECT_EQ(MayWrite(c.uid, file), c.may) << std::oct << c.mode << " for uid " << std::dec << c.uid;
    }
}

TEST_F(CfgsvcEditLock, AReaderCannotKeepAnEditorOut) {
    struct Case {
        const char* name;
        LockHolder::Kind kind;
        off_t start;
        off_t length;
    };
    const Case cases[] = {
        {"the byte editors of this kind once locked", LockHolder::Kind::ReadRange, 0x40000200, 1},
        {"SQLite's reserved byte", LockHolder::Kind::ReadRange, 0x40000001, 1},
        {"the whole file", LockHolder::Kind::ReadRange, 0, 0},
        {"a shared flock", LockHolder::Kind::SharedFlock, 0, 0},
    };
    std::uint8_t value = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockHolder reader(config_, c.kind, c.start, c.length);
        ASSERT_TRUE(reader.held());
        std::string error;
        EXPECT_EQ(EditAndSave(config_, value, &error), RC_OK) << error;
        EXPECT_EQ(FirstValue(config_), value);
        ++value;
    }
}

// An editor of SQLite's kind that holds the file's write lock still keeps editors
// out, as before.
TEST_F(CfgsvcEditLock, AWriterOfSqlitesKindStillKeepsEditorsOut) {
    const ScopedBusyTimeout shorterWait(200);
    LockHolder writer(config_, LockHolder::Kind::WriteWhole, 0x40000001, 1);
    ASSERT_TRUE(writer.held());
    std::string error;
    EXPECT_EQ(EditAndSave(config_, 1, &error), RC_IN_USE) << error;
    EXPECT_EQ(FirstValue(config_), 5);
}

// The lock file can be opened only by those who may write the configuration.
TEST_F(CfgsvcEditLock, LockFileIsOpenOnlyToWriters) {
    struct Case {
        mode_t config;
        mode_t lock;
    };
    const Case cases[] = {{0644, 0600}, {0640, 0600}, {0664, 0660}, {0666, 0666}, {0604, 0600}};
    const std::string lockFile = dir_ / ".links.cfg.cfgsvc-lock";
    for (const Case& c : cases) {
        SCOPED_TRACE("configuration mode " + std::to_string(c.config));
        ASSERT_EQ(::chmod(config_.c_str(), c.config), 0);
        std::unique_ptr<ConfigStore> store;
        std::string error;
        ASSERT_EQ(ConfigStore::Open(config_, OpenMode::Edit, store, &error), RC_OK) << error;
        struct stat st {};
        ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.lock);
        store->Close(false);
        EXPECT_FALSE(std::filesystem::exists(lockFile)) << "the lock file goes with the lock";
    }
}

// A replacement of the file waits for the editor, and is refused after the wait:
// neither reports success for content that is then gone.
TEST_F(CfgsvcEditLock, AReplacementDuringAnEditIsRefusedAndNothingIsLost) {
    const ScopedBusyTimeout shorterWait(200);
    std::unique_ptr<ConfigStore> store;
    std::string error;
    ASSERT_EQ(ConfigStore::Open(config_, OpenMode::Edit, store, &error), RC_OK) << error;
    std::vector<LinkRecordBytes> records(store->LinkCount());
    std::size_t copied = 0;
    ASSERT_EQ(store->ReadRecords(records.front().data(), records.size(), copied, &error), RC_OK);
    records[0][link_record::kMaxIfrmRcvd] = 0;
    ASSERT_EQ(store->UpdateDefinition(records[0].data() + link_record::kDefinition, &error), RC_OK);

    EXPECT_EQ(CreateConfig(config_, RecordsFor({{"NEW", 1}}), true, &error), RC_IN_USE) << error;
    // cfgtool create --force says so as well (cfgtool_test.cpp).

    ASSERT_EQ(store->Close(true, &error), RC_OK) << error;
    EXPECT_EQ(FirstValue(config_), 0) << "the editor's save stands";
    // Once the editor is done, the replacement goes through.
    EXPECT_EQ(CreateConfig(config_, RecordsFor({{"NEW", 1}}), true, &error), RC_OK) << error;
    EXPECT_EQ(FirstValue(config_), 1);
}

// A lock file that another user planted is replaced by root, whatever its holder
// does with it; a link under its name leads root nowhere.
TEST_F(CfgsvcEditLock, APlantedLockFileDoesNotKeepRootOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's file";
    const std::string shared = dir_ / "shared";
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string config = shared + "/links.cfg";
    MakeConfig(config, {{"A", 5}});
    const std::string lockFile = shared + "/.links.cfg.cfgsvc-lock";
    const std::string target = dir_ / "root-only";
    test_support::WriteFile(target, "root's own\n", 0600);

    for (const bool asLink : {false, true}) {
        SCOPED_TRACE(asLink ? "a link" : "a file held locked");
        std::filesystem::remove(lockFile);
        std::unique_ptr<LockHolder> holder;
        if (asLink) {
            std::filesystem::create_symlink(target, lockFile);
            ASSERT_EQ(::lchown(lockFile.c_str(), kOtherUser, kOtherUser), 0);
        } else {
            test_support::WriteFile(lockFile, "", 0666);
            ASSERT_EQ(::chown(lockFile.c_str(), kOtherUser, kOtherUser), 0);
            holder = std::make_unique<LockHolder>(lockFile, LockHolder::Kind::WriteWhole, 0, 0);
            ASSERT_TRUE(holder->held());
        }
        std::string error;
        EXPECT_EQ(EditAndSave(config, asLink ? 1 : 2, &error), RC_OK) << error;
        EXPECT_EQ(FirstValue(config), asLink ? 1 : 2);
        EXPECT_EQ(test_support::ReadFile(target), "root's own\n");
    }
}

}  // namespace
}  // namespace cfgsvc
