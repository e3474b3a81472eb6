// cfgsvc.dll as its client program sees it: loaded by the system loader, exporting
// ConfigRequest by name and at ordinal 2, and nothing of the service's insides.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "cfgsvc/config_fixtures.h"
#include "cfgsvc/config_request.h"
#include "cfgsvc/request_blocks.h"
#include "testing/test_support.h"

namespace cfgsvc {
namespace {

using Entry = std::uint16_t (*)(void*, std::uint32_t);

class CfgsvcDll : public ::testing::Test {
protected:
    void SetUp() override {
        // The DLL sits beside the test program, where the loader looks first. It stays
        // loaded: the service's table of open configurations lives as long as the
        // process, as it does for a program bound to it.
        module_ = LoadLibraryA("cfgsvc.dll");
        ASSERT_NE(module_, nullptr) << "LoadLibrary error " << GetLastError();
    }
    Entry Find(const char* name) {
        return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    HMODULE module_ = nullptr;
};

TEST_F(CfgsvcDll, ExportsOnlyTheEntryPointByNameAndOrdinal) {
    const Entry byName = Find("ConfigRequest");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(Find(MAKEINTRESOURCEA(2)), byName);
    for (const char* hidden : {"_ZN6cfgsvc13HandleRequestEPvj", "_ZN6cfgsvc6Load16EPKh",
                               "sqlite3_open_v2", "ConfigRequest@8", "_ConfigRequest"}) {
        EXPECT_EQ(Find(hidden), nullptr) << hidden;
    }
    // Only one export: no ordinal beside 2 answers.
    EXPECT_EQ(Find(MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(Find(MAKEINTRESOURCEA(3)), nullptr);
}

TEST_F(CfgsvcDll, WholeSessionThroughTheLoadedEntryPoint) {
    const Entry request = Find("ConfigRequest");
    ASSERT_NE(request, nullptr);
    test_support::TempDir dir;
    const auto path = dir / "lib.cfg";
    testing::MakeConfig(path, {{"A", 4}, {"B", 0}});

    std::uint32_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(testing::OpenThrough(request, path, &handle));

    std::vector<std::uint8_t> one(1824);
    auto count = BuildLinkQueryRequest(handle, one.data(), 1824);
    EXPECT_EQ(request(count.bytes.data(), 60), RC_OK);
    EXPECT_EQ(Load16(count.bytes.data() + 28), 1);
    EXPECT_EQ(Load16(count.bytes.data() + 30), 2);

    std::vector<std::uint8_t> all(2 * 1824);
    auto full = BuildLinkQueryRequest(handle, all.data(), 2 * 1824);
    EXPECT_EQ(request(full.bytes.data(), 60), RC_OK);
    EXPECT_EQ(Load16(full.bytes.data() + 28), 2);
    auto update = BuildLinkUpdateRequest(handle, all.data(), 0);
    EXPECT_EQ(request(update.bytes.data(), 1840), RC_OK);
    auto close = BuildCloseRequest(handle);
    EXPECT_EQ(request(close.bytes.data(), 284), RC_OK);
    EXPECT_EQ(request(nullptr, 60), RC_NULL_BLOCK);

    std::vector<LinkRecordBytes> after;
    ASSERT_EQ(testing::ReadAll(path, after), RC_OK);
    EXPECT_EQ(after[0][185], 0);
    EXPECT_EQ(after[1][185], 0);
    EXPECT_EQ(std::memcmp(after[0].data(), all.data(), 185), 0);
}

}  // namespace
}  // namespace cfgsvc
