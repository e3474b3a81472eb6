// The service as its client program sees it: loaded by the system's loader (the
// dynamic linker, or Windows' loader for cfgsvc.dll), exporting ConfigRequest and
// nothing of the service's insides.
#include "cfgsvc/config_request.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <vector>

#include "cfgsvc/config_fixtures.h"
#include "cfgsvc/request_blocks.h"
#include "testing/test_support.h"

namespace cfgsvc {
namespace {

// The entry point as the header declares it, so a loaded symbol of another shape shows.
using Entry = decltype(&ConfigRequest);

class CfgsvcLibrary : public ::testing::Test {
protected:
#ifdef _WIN32
    void SetUp() override {
        // The DLL sits beside the test program, where the loader looks first. It stays
        // loaded: the service's table of open configurations lives as long as the
        // process, as it does for a program bound to it.
        module_ = LoadLibraryA("cfgsvc.dll");
        ASSERT_NE(module_, nullptr) << "LoadLibrary error " << GetLastError();
    }
    void* Find(const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module_, name));
    }
    HMODULE module_ = nullptr;
#else
    void SetUp() override {
        // Kept loaded after dlclose: the service's table of open configurations
        // lives as long as the process, as it does for a program linked to it.
        handle_ = dlopen(CFGSVC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_) dlclose(handle_);
    }
    void* Find(const char* name) { return dlsym(handle_, name); }
    void* handle_ = nullptr;
#endif
};

TEST_F(CfgsvcLibrary, ExportsOnlyTheEntryPoint) {
    EXPECT_NE(Find("ConfigRequest"), nullptr);
    for (const char* hidden : {"_ZN6cfgsvc13HandleRequestEPvj", "_ZN6cfgsvc6Load16EPKh",
                               "_ZN6cfgsvc11ConfigStore4OpenERKNSt7__cxx1112basic_stringIcSt11char_"
                               "traitsIcESaIcEEENS_8OpenModeERSt10unique_ptrIS0_St14default_"
                               "deleteIS0_EERS6_"}) {
        EXPECT_EQ(Find(hidden), nullptr) << hidden;
    }
#ifdef _WIN32
    // The DLL's own names: SQLite inside it, and the decorated forms of the entry.
    for (const char* hidden : {"sqlite3_open_v2", "ConfigRequest@8", "_ConfigRequest"}) {
        EXPECT_EQ(Find(hidden), nullptr) << hidden;
    }
    // The entry point is ordinal 2, as clients that import it by number expect, and
    // no ordinal beside it answers.
    EXPECT_EQ(Find(MAKEINTRESOURCEA(2)), Find("ConfigRequest"));
    EXPECT_EQ(Find(MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(Find(MAKEINTRESOURCEA(3)), nullptr);
#endif
}

TEST_F(CfgsvcLibrary, WholeSessionThroughTheLoadedEntryPoint) {
    auto request = reinterpret_cast<Entry>(Find("ConfigRequest"));
    ASSERT_NE(request, nullptr);
    test_support::TempDir dir;
    const auto path = dir / "lib.cfg";
    testing::MakeConfig(path, {{"A", 4}, {"B", 0}});

    std::uint32_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(testing::OpenThrough(request, path, &handle));

    std::vector<std::uint8_t> one(kLinkRecordSize);
    auto count = BuildLinkQueryRequest(handle, one.data(), kLinkRecordSize);
    EXPECT_EQ(request(count.bytes.data(), kLinkQueryRequestSize), RC_OK);
    EXPECT_EQ(Load16(count.bytes.data() + link_query::kRecordsReturned), 1);
    EXPECT_EQ(Load16(count.bytes.data() + link_query::kRecordsAvailable), 2);

    std::vector<std::uint8_t> all(2 * kLinkRecordSize);
    auto full = BuildLinkQueryRequest(handle, all.data(), 2 * kLinkRecordSize);
    EXPECT_EQ(request(full.bytes.data(), kLinkQueryRequestSize), RC_OK);
    EXPECT_EQ(Load16(full.bytes.data() + link_query::kRecordsReturned), 2);
    auto update = BuildLinkUpdateRequest(handle, all.data(), 0);
    EXPECT_EQ(request(update.bytes.data(), kLinkUpdateRequestSize), RC_OK);
    auto close = BuildCloseRequest(handle);
    EXPECT_EQ(request(close.bytes.data(), kCloseRequestSize), RC_OK);
    EXPECT_EQ(request(nullptr, kLinkQueryRequestSize), RC_NULL_BLOCK);

    std::vector<LinkRecordBytes> after;
    ASSERT_EQ(testing::ReadAll(path, after), RC_OK);
    EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], 0);
    EXPECT_EQ(after[1][link_record::kMaxIfrmRcvd], 0);
    EXPECT_EQ(std::memcmp(after[0].data(), all.data(), link_record::kMaxIfrmRcvd), 0);
}

}  // namespace
}  // namespace cfgsvc
