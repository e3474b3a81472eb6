/*
 * Drives HandleRequest with whole request blocks against configuration files in temporary
 * directories. Small helpers send a block and read the answer out of its bytes; the tests then
 * check codes, counts, record bytes and what a close left in the file. The table of open
 * configurations is shared by the whole process, so each test has to close what it opened: a
 * handle left behind would take a slot from the test that fills the table to its limit.
 */
#include "cfgsvc/service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cfgsvc/config_fixtures.h"
#include "cfgsvc/request_blocks.h"
#include "testing/test_support.h"

namespace cfgsvc {
namespace {

using test_support::TempDir;
using testing::MakeConfig;

// Taken by reference because the service answers inside the block, where the caller looks for
// handles and counts.
std::uint16_t Send(auto& request) {
    return HandleRequest(request.bytes.data(), static_cast<std::uint32_t>(request.bytes.size()));
}

// The open writes the new handle into the first four bytes of the block. EXPECT is used because
// ASSERT needs a function that returns void.
std::uint32_t OpenOk(const std::string& path) {
    OpenRequest open;
    EXPECT_TRUE(BuildOpenRequest(path, open));
    EXPECT_EQ(Send(open), RC_OK) << path;
    return Load32(open.bytes.data());
}

std::uint16_t Close(std::uint32_t handle, std::uint8_t save = 1) {
    auto close = BuildCloseRequest(handle);
    close.bytes[close_request::kSaveFlag] = save;
    return Send(close);
}

struct QueryResult {
    std::uint16_t code, returned, available;
};

// Queries into a buffer of `length` bytes that sits between guard bytes, and
// checks that nothing beyond the records the service reports was written.
QueryResult Query(std::uint32_t handle, std::uint32_t length,
                  std::vector<std::uint8_t>* out = nullptr) {
    constexpr std::size_t kGuard = 64;
    // A byte that no longer holds 0xEE gives a write away. Even for length 0 the pointer handed
    // over is not null, as it points past the first guard.
    std::vector<std::uint8_t> area(kGuard + length + kGuard, 0xEE);
    auto request = BuildLinkQueryRequest(handle, area.data() + kGuard, length);
    const std::uint16_t code = Send(request);
    QueryResult r{code, Load16(request.bytes.data() + link_query::kRecordsReturned),
                  Load16(request.bytes.data() + link_query::kRecordsAvailable)};
    EXPECT_LE(r.returned, length / kLinkRecordSize);
    std::size_t stray = 0;
    for (std::size_t i = 0; i < kGuard; ++i) stray += area[i] != 0xEE;
    EXPECT_EQ(stray, 0u) << "bytes written before the buffer";
    // The check starts after the returned records, not after the buffer: with room for 2 records
    // and 5 bytes, those 5 must still hold 0xEE as well.
    const std::size_t used = static_cast<std::size_t>(r.returned) * kLinkRecordSize;
    for (std::size_t i = kGuard + used; i < area.size(); ++i) stray += area[i] != 0xEE;
    EXPECT_EQ(stray, 0u) << "bytes written beyond the records returned";
    if (out) out->assign(area.begin() + kGuard, area.begin() + kGuard + used);
    return r;
}

TEST(CfgsvcService, QueryCountsWithOneRecordZeroAndPartialBuffers) {
    TempDir dir;
    const auto path = dir / "three.cfg";
    MakeConfig(path, {{"A", 1}, {"B", 0}, {"C", 7}});
    const std::uint32_t handle = OpenOk(path);

    struct Case {
        std::uint32_t length;
        std::uint16_t returned;
    };
    // Each length is divided down to whole records and capped by the 3 links: one byte short of a
    // record gives 0, 2 records and 5 bytes give 2, room for 100 gives 3.
    const Case cases[] = {{0, 0},
                          {kLinkRecordSize, 1},
                          {kLinkRecordSize - 1, 0},
                          {2 * kLinkRecordSize + 5, 2},
                          {3 * kLinkRecordSize, 3},
                          {4 * kLinkRecordSize, 3},
                          {100 * kLinkRecordSize, 3}};
    for (const auto& c : cases) {
        const auto r = Query(handle, c.length);
        EXPECT_EQ(r.code, RC_OK) << c.length;
        EXPECT_EQ(r.returned, c.returned) << c.length;
        EXPECT_EQ(r.available, 3) << c.length;
    }
    std::vector<std::uint8_t> records;
    Query(handle, 3 * kLinkRecordSize, &records);
    const auto expected = testing::RecordsFor({{"A", 1}, {"B", 0}, {"C", 7}});
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(
            std::memcmp(records.data() + i * kLinkRecordSize, expected[i].data(), kLinkRecordSize),
            0)
            << i;
    }
    EXPECT_EQ(Close(handle), RC_OK);
}

TEST(CfgsvcService, ConfigurationWithoutLinks) {
    TempDir dir;
    const auto path = dir / "empty.cfg";
    MakeConfig(path, {});
    const std::uint32_t handle = OpenOk(path);
    auto r = Query(handle, kLinkRecordSize);
    EXPECT_EQ(r.available, 0);
    EXPECT_EQ(r.returned, 0);
    // A null buffer is accepted when its length is 0; with a length it is refused, as the test of
    // malformed blocks shows.
    auto request = BuildLinkQueryRequest(handle, nullptr, 0);
    EXPECT_EQ(Send(request), RC_OK);
    EXPECT_EQ(Load16(request.bytes.data() + link_query::kRecordsReturned), 0);
    EXPECT_EQ(Close(handle), RC_OK);
}

TEST(CfgsvcService, UpdateRoundTripThenSaveOrDiscard) {
    TempDir dir;
    // Each round makes its own file, so the discard round starts from 200, 0 and 255 and not from
    // what the save round wrote.
    for (std::uint8_t save : {1, 0}) {
        SCOPED_TRACE(save ? "save" : "discard");
        const auto path = dir / (save ? "s.cfg" : "d.cfg");
        MakeConfig(path, {{"LINK1", 200}, {"LINK2", 0}, {"LONGNAME", 255}});
        const std::uint32_t handle = OpenOk(path);
        std::vector<std::uint8_t> records;
        Query(handle, 3 * kLinkRecordSize, &records);
        // Links 0 and 2 go from 200 and 255 to 0. Link 1 gets no update and must come back byte
        // for byte.
        for (std::size_t i : {0u, 2u}) {
            auto update = BuildLinkUpdateRequest(handle, records.data() + i * kLinkRecordSize, 0);
            EXPECT_EQ(Send(update), RC_OK);
        }
        // Within the open configuration the change shows at once.
        std::vector<std::uint8_t> seen;
        Query(handle, 3 * kLinkRecordSize, &seen);
        EXPECT_EQ(seen[link_record::kMaxIfrmRcvd], 0);
        EXPECT_EQ(seen[2 * kLinkRecordSize + link_record::kMaxIfrmRcvd], 0);
        EXPECT_EQ(Close(handle, save), RC_OK);

        std::vector<LinkRecordBytes> after;
        ASSERT_EQ(testing::ReadAll(path, after), RC_OK);
        ASSERT_EQ(after.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // `records` was read before the updates and holds the old values: after a save,
            // records 0 and 2 are expected with 0 in this one byte, after a discard with 200 and
            // 255. Comparing whole records also catches a change to their other fields.
            std::vector<std::uint8_t> want(records.begin() + i * kLinkRecordSize,
                                           records.begin() + (i + 1) * kLinkRecordSize);
            if (save && i != 1) want[link_record::kMaxIfrmRcvd] = 0;
            EXPECT_EQ(std::memcmp(after[i].data(), want.data(), kLinkRecordSize), 0)
                << "record " << i;
        }
    }
}

TEST(CfgsvcService, UnknownLinkIsRefusedAndChangesNothing) {
    TempDir dir;
    const auto path = dir / "u.cfg";
    MakeConfig(path, {{"A", 3}});
    const std::uint32_t handle = OpenOk(path);
    std::vector<std::uint8_t> records;
    Query(handle, kLinkRecordSize, &records);
    // Two bytes are copied, the letter and a zero byte, so the record now names B, a link the file
    // does not have.
    std::memcpy(records.data() + link_record::kLinkName, "B\0", 2);
    auto update = BuildLinkUpdateRequest(handle, records.data(), 0);
    EXPECT_EQ(Send(update), RC_UNKNOWN_LINK);
    // This closes with save, so a change wrongly kept in the session would reach the file and show
    // below.
    EXPECT_EQ(Close(handle), RC_OK);
    std::vector<LinkRecordBytes> after;
    ASSERT_EQ(testing::ReadAll(path, after), RC_OK);
    EXPECT_EQ(after[0][link_record::kMaxIfrmRcvd], 3);
}

TEST(CfgsvcService, MalformedBlocksAreRefusedAndLeftUntouched) {
    TempDir dir;
    const auto path = dir / "m.cfg";
    MakeConfig(path, {{"A", 3}});
    const std::uint32_t handle = OpenOk(path);

    EXPECT_EQ(HandleRequest(nullptr, kOpenRequestSize), RC_NULL_BLOCK);
    EXPECT_EQ(HandleRequest(nullptr, 0), RC_NULL_BLOCK);

    struct Case {
        const char* what;
        std::uint16_t function;
        std::uint32_t handle;
        std::uint32_t length;
        std::uint16_t expected;
    };
    // Only one configuration is open here, so handle ^ 0x5A5A5A5A and handle + 1, which both
    // differ from its handle, name nothing.
    const Case cases[] = {
        {"short header", FN_QUERY_LINKS, handle, 15, RC_BAD_BLOCK_LENGTH},
        {"zero length", FN_QUERY_LINKS, handle, 0, RC_BAD_BLOCK_LENGTH},
        {"open too short", FN_OPEN, 0, kOpenRequestSize - 1, RC_BAD_BLOCK_LENGTH},
        {"open too long", FN_OPEN, 0, kOpenRequestSize + 1, RC_BAD_BLOCK_LENGTH},
        {"query with update length", FN_QUERY_LINKS, handle, kLinkUpdateRequestSize,
         RC_BAD_BLOCK_LENGTH},
        {"update with query length", FN_UPDATE_LINK, handle, kLinkQueryRequestSize,
         RC_BAD_BLOCK_LENGTH},
        {"close too short", FN_CLOSE, handle, kCloseRequestSize - 1, RC_BAD_BLOCK_LENGTH},
        {"unknown function", 0xCA03, handle, kCloseRequestSize, RC_UNKNOWN_FUNCTION},
        {"zero function", 0, handle, kLinkQueryRequestSize, RC_UNKNOWN_FUNCTION},
        {"query, unknown handle", FN_QUERY_LINKS, handle ^ 0x5A5A5A5A, kLinkQueryRequestSize,
         RC_BAD_HANDLE},
        {"update, handle 0", FN_UPDATE_LINK, 0, kLinkUpdateRequestSize, RC_BAD_HANDLE},
        {"close, unknown handle", FN_CLOSE, handle + 1, kCloseRequestSize, RC_BAD_HANDLE},
    };
    for (const auto& c : cases) {
        // The block is allocated at exactly the stated length, so a read or
        // write beyond it shows under the address sanitizer.
        std::vector<std::uint8_t> block(std::max<std::uint32_t>(c.length, 1), 0);
        // Six bytes hold the handle (4) and the function code (2). The row of length 0 stays zero
        // but still gets a block of one byte, as an empty vector may hand out a null pointer and
        // the answer would then be RC_NULL_BLOCK.
        if (c.length >= 6) {
            Store32(block.data(), c.handle);
            Store16(block.data() + 4, c.function);
        }
        // A valid save flag, so that a close is refused for the fault its row names.
        if (c.function == FN_CLOSE && c.length > 16) block[16] = 1;
        const auto before = block;
        EXPECT_EQ(HandleRequest(block.data(), c.length), c.expected) << c.what;
        EXPECT_EQ(block, before) << c.what << ": a refused block must stay as it was";
    }

    // Bad fields: a null buffer with a length, a save flag other than 0 or 1,
    // an empty file name.
    auto query = BuildLinkQueryRequest(handle, nullptr, kLinkRecordSize);
    EXPECT_EQ(Send(query), RC_BAD_FIELD);
    auto close = BuildCloseRequest(handle);
    close.bytes[16] = 2;
    EXPECT_EQ(Send(close), RC_BAD_FIELD);
    OpenRequest open;
    ASSERT_TRUE(BuildOpenRequest("", open));
    EXPECT_EQ(Send(open), RC_BAD_FIELD);
    EXPECT_EQ(Load32(open.bytes.data()), 0u);

    // The handle survived every refused request and is gone after its close.
    EXPECT_EQ(Query(handle, kLinkRecordSize).returned, 1);
    EXPECT_EQ(Close(handle), RC_OK);
    EXPECT_EQ(Close(handle), RC_BAD_HANDLE);
    EXPECT_EQ(Query(handle, kLinkRecordSize).code, RC_BAD_HANDLE);
}

#ifndef _WIN32
// A file name of 260 bytes exceeds MAX_PATH on Windows.
TEST(CfgsvcService, OpenReadsNameWithoutTrailingSpacesAndReportsFileErrors) {
    TempDir dir;
    // A name of exactly 260 bytes, which leaves no space in the field.
    std::string path = dir.path() + "/";
    // The filler makes up the length: after a directory part of 30 characters, 260 - 30 - 4 = 226
    // letters and the 4 of ".cfg" give 260. With no zero byte or trailing space, only the field's
    // size ends the name.
    path += std::string(260 - path.size() - 4, 'n') + ".cfg";
    ASSERT_EQ(path.size(), 260u);
    MakeConfig(path, {{"A", 1}});
    const std::uint32_t handle = OpenOk(path);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(Close(handle), RC_OK);

    struct Case {
        std::string file;
        std::uint16_t expected;
    };
    test_support::WriteFile(dir / "text", "hello\n");
    const Case cases[] = {{dir / "missing", RC_CANNOT_OPEN}, {dir / "text", RC_NOT_CONFIG_FILE}};
    for (const auto& c : cases) {
        OpenRequest open;
        ASSERT_TRUE(BuildOpenRequest(c.file, open));
        const auto before = open.bytes;
        EXPECT_EQ(Send(open), c.expected) << c.file;
        EXPECT_EQ(open.bytes, before) << "nothing is written on failure";
    }
}
#endif

TEST(CfgsvcService, SeveralConfigurationsAtOnceWithDistinctHandlesUpToTheLimit) {
    TempDir dir;
    std::vector<std::uint32_t> handles;
    // Each slot needs its own copy of the file, as a second open of one file is refused. The
    // original stays unopened, so its refusal later comes from the limit alone.
    MakeConfig(dir / "extra", {{"X", 1}});
    for (std::size_t i = 0; i < kMaxOpenConfigurations; ++i) {
        const auto path = dir / ("c" + std::to_string(i));
        std::filesystem::copy_file(dir / "extra", path);
        handles.push_back(OpenOk(path));
    }
    // adjacent_find compares neighbours only, so the handles must be sorted for it to find
    // duplicates.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
    EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 0);

    OpenRequest open;
    ASSERT_TRUE(BuildOpenRequest(dir / "extra", open));
    EXPECT_EQ(Send(open), RC_TOO_MANY_OPEN);

    for (auto h : handles) EXPECT_EQ(Close(h, 0), RC_OK);
    // After the closes a slot is free again, and the refused open has left no hold on the file.
    EXPECT_EQ(Close(OpenOk(dir / "extra")), RC_OK);
}

TEST(CfgsvcService, SameFileTwiceIsInUse) {
    TempDir dir;
    const auto path = dir / "twice.cfg";
    MakeConfig(path, {{"A", 1}});
    const ScopedBusyTimeout shortWait(20);
    const std::uint32_t first = OpenOk(path);
    OpenRequest open;
    ASSERT_TRUE(BuildOpenRequest(path, open));
    // The refusal must not harm the first session, which still closes with RC_OK; after that the
    // file can be opened again.
    EXPECT_EQ(Send(open), RC_IN_USE);
    EXPECT_EQ(Close(first), RC_OK);
    EXPECT_EQ(Close(OpenOk(path)), RC_OK);
}

}  // namespace
}  // namespace cfgsvc
