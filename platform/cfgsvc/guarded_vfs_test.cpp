// Journals and logs planted beside a configuration, as another user of a shared
// folder would leave them for root to open.
#include "cfgsvc/guarded_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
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
using testing::LinkList;
using testing::MakeConfig;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr std::uint32_t kSectorSize = 512;

void Put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A hot rollback journal that, played back on any database, turns it into the
// database whose bytes are `image`; it names `superJournal` when one is given.
std::string CraftJournal(const std::string& image, std::uint32_t pageSize,
                         const std::string& superJournal = "") {
    const std::uint32_t pages = static_cast<std::uint32_t>(image.size() / pageSize);
    const std::uint32_t nonce = 0x5eed1234;
    std::string journal("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    Put32(journal, pages);
    Put32(journal, nonce);
    Put32(journal, pages);
    Put32(journal, kSectorSize);
    Put32(journal, pageSize);
    journal.resize(kSectorSize, '\0');
    for (std::uint32_t page = 0; page < pages; ++page) {
        const std::string data = image.substr(static_cast<std::size_t>(page) * pageSize, pageSize);
        std::uint32_t sum = nonce;
        for (int i = static_cast<int>(pageSize) - 200; i > 0; i -= 200) {
            sum += static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
        }
        Put32(journal, page + 1);
        journal += data;
        Put32(journal, sum);
    }
    if (!superJournal.empty()) {
        journal.resize((journal.size() + kSectorSize - 1) / kSectorSize * kSectorSize, '\0');
        Put32(journal, 0x40000000u / pageSize + 1);
        journal += superJournal;
        std::uint32_t sum = 0;
        for (unsigned char c : superJournal) sum += c;
        Put32(journal, static_cast<std::uint32_t>(superJournal.size()));
        Put32(journal, sum);
        journal.append("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    }
    return journal;
}

std::vector<std::string> LinkNames(const std::string& path) {
    std::vector<LinkRecordBytes> records;
    std::vector<std::string> names;
    if (testing::ReadAll(path, records) != RC_OK) return {"(unreadable)"};
    for (const auto& r : records) names.emplace_back(LinkNameOf(r.data() + link_record::kDefinition));
    return names;
}

// What SQLite alone does with the crafted journal: it is a real one.
TEST(CfgsvcGuardedFiles, CraftedJournalTakesOverAConfigurationWithoutTheLayer) {
    TempDir dir;
    const std::string victim = dir / "victim.cfg";
    const std::string evil = dir / "evil.cfg";
    MakeConfig(victim, {{"A", 1}, {"B", 2}});
    MakeConfig(evil, {{"EVIL", 9}});
    test_support::WriteFile(victim + "-journal", CraftJournal(test_support::ReadFile(evil), 65536));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(victim.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM links", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(LinkNames(victim), std::vector<std::string>{"EVIL"});
}

enum class Planted { Journal, JournalLink, HardLinkedJournal, FifoJournal, Wal };

struct PlantCase {
    const char* name;
    Planted what;
    bool otherUser;     // planted by another user (root only)
    bool namesSuper;    // the journal names a root-only file as its super-journal
    std::uint16_t edit;  // what an editing open gives
    std::uint16_t read;  // what a reading open gives
    bool editTakesOver;  // the editing open plays the journal back (only for one it trusts)
};

constexpr PlantCase kPlantCases[] = {
    {.name = "another user's journal",
     .what = Planted::Journal,
     .otherUser = true,
     .namesSuper = false,
     .edit = RC_CANNOT_OPEN,
     .read = RC_CANNOT_OPEN,
     .editTakesOver = false},
    {.name = "another user's journal naming a super-journal",
     .what = Planted::Journal,
     .otherUser = true,
     .namesSuper = true,
     .edit = RC_CANNOT_OPEN,
     .read = RC_CANNOT_OPEN,
     .editTakesOver = false},
    // A reader stops before it would read the name: the journal waits for an editor.
    {.name = "own journal naming a super-journal",
     .what = Planted::Journal,
     .otherUser = false,
     .namesSuper = true,
     .edit = RC_CANNOT_OPEN,
     .read = RC_IN_USE,
     .editTakesOver = false},
    {.name = "a symbolic link to a journal",
     .what = Planted::JournalLink,
     .otherUser = false,
     .namesSuper = false,
     .edit = RC_CANNOT_OPEN,
     .read = RC_CANNOT_OPEN,
     .editTakesOver = false},
    {.name = "a journal with a second name",
     .what = Planted::HardLinkedJournal,
     .otherUser = false,
     .namesSuper = false,
     .edit = RC_CANNOT_OPEN,
     .read = RC_CANNOT_OPEN,
     .editTakesOver = false},
    {.name = "a FIFO as the journal",
     .what = Planted::FifoJournal,
     .otherUser = false,
     .namesSuper = false,
     .edit = RC_CANNOT_OPEN,
     .read = RC_CANNOT_OPEN,
     .editTakesOver = false},
    {.name = "another user's write-ahead log",
     .what = Planted::Wal,
     .otherUser = true,
     .namesSuper = false,
     .edit = RC_CANNOT_OPEN,
     .read = RC_CANNOT_OPEN,
     .editTakesOver = false},
    // An interrupted editor's journal of the caller's own: an editor rolls it back as
    // SQLite always has, a reader leaves it for the editor.
    {.name = "own journal",
     .what = Planted::Journal,
     .otherUser = false,
     .namesSuper = false,
     .edit = RC_OK,
     .read = RC_IN_USE,
     .editTakesOver = true},
};

TEST(CfgsvcGuardedFiles, PlantedJournalsAreRefusedAndNothingIsTouched) {
    const bool root = ::geteuid() == 0;
    int ran = 0;
    for (const PlantCase& c : kPlantCases) {
        if (c.otherUser && !root) continue;
        for (const OpenMode mode : {OpenMode::Edit, OpenMode::Read}) {
            SCOPED_TRACE(std::string(c.name) + (mode == OpenMode::Edit ? ", editing" : ", reading"));
            TempDir top;
            // A shared drop folder: anybody may add files, only owners remove them.
            const std::string shared = top / "shared";
            ASSERT_TRUE(std::filesystem::create_directory(shared));
            ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
            const std::string config = shared + "/links.cfg";
            const std::string evil = top / "evil.cfg";
            const std::string secret = top / "secret";
            MakeConfig(config, {{"A", 1}, {"B", 2}});
            MakeConfig(evil, {{"EVIL", 9}});
            test_support::WriteFile(secret, "root's own\n", 0600);
            const std::string before = test_support::ReadFile(config);
            const std::string journal =
                CraftJournal(test_support::ReadFile(evil), 65536, c.namesSuper ? secret : "");

            std::string planted = config + (c.what == Planted::Wal ? "-wal" : "-journal");
            switch (c.what) {
                case Planted::Journal:
                case Planted::Wal:
                    test_support::WriteFile(planted, journal);
                    break;
                case Planted::JournalLink:
                    test_support::WriteFile(top / "elsewhere", journal);
                    std::filesystem::create_symlink(top / "elsewhere", planted);
                    break;
                case Planted::HardLinkedJournal:
                    test_support::WriteFile(planted, journal);
                    std::filesystem::create_hard_link(planted, top / "second-name");
                    break;
                case Planted::FifoJournal:
                    ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
                    break;
            }
            if (c.otherUser) {
                ASSERT_EQ(::lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
            }
            struct stat plantedBefore {};
            ASSERT_EQ(::lstat(planted.c_str(), &plantedBefore), 0);

            std::unique_ptr<ConfigStore> store;
            std::string error;
            const std::uint16_t code = ConfigStore::Open(config, mode, store, &error);
            const std::uint16_t expected = mode == OpenMode::Edit ? c.edit : c.read;
            EXPECT_EQ(code, expected) << std::hex << code << ": " << error;
            if (store) store->Close(false);
            ++ran;

            EXPECT_EQ(test_support::ReadFile(secret), "root's own\n") << "the named file is kept";
            if (mode == OpenMode::Edit && c.editTakesOver) {
                EXPECT_EQ(LinkNames(config), std::vector<std::string>{"EVIL"});
                continue;
            }
            EXPECT_EQ(test_support::ReadFile(config), before) << "the configuration must not change";
            struct stat plantedAfter {};
            ASSERT_EQ(::lstat(planted.c_str(), &plantedAfter), 0) << "the planted file stays";
            EXPECT_EQ(plantedAfter.st_ino, plantedBefore.st_ino);
            EXPECT_EQ(plantedAfter.st_size, plantedBefore.st_size);
            if (code != RC_OK && expected == RC_CANNOT_OPEN) {
                // The reason names what was found, and says what to do.
                EXPECT_NE(error.find(planted), std::string::npos) << error;
                EXPECT_NE(error.find("remove it"), std::string::npos) << error;
            }
        }
    }
    EXPECT_GE(ran, 10);
}

}  // namespace
}  // namespace cfgsvc
