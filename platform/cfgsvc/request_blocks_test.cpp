#include "cfgsvc/request_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace cfgsvc {
namespace {

// Expected blocks are written out with literal offsets on purpose, so that a
// wrong named offset in the header cannot hide behind the same constant here; the
// records and buffers the builders are given use the header's names.
template <std::size_t N>
std::array<std::uint8_t, N> Expected(std::uint32_t handle, std::uint16_t fn) {
    std::array<std::uint8_t, N> b{};
    b[0] = handle & 0xFF;
    b[1] = (handle >> 8) & 0xFF;
    b[2] = (handle >> 16) & 0xFF;
    b[3] = (handle >> 24) & 0xFF;
    b[4] = fn & 0xFF;
    b[5] = fn >> 8;
    return b;
}

TEST(BlocksOpen, NamesOfEveryLengthThatFits) {
    for (std::size_t len :
         {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{259}, std::size_t{260}}) {
        std::string name(len, 'x');
        for (std::size_t i = 0; i < len; ++i) name[i] = static_cast<char>('a' + i % 26);
        auto want = Expected<292>(0, 0xCA01);
        for (std::size_t i = 16; i < 276; ++i) want[i] = ' ';
        std::memcpy(want.data() + 16, name.data(), len);
        OpenRequest req;
        req.bytes.fill(0xEE);  // builder must not depend on the caller's zero fill
        ASSERT_TRUE(BuildOpenRequest(name, req)) << len;
        EXPECT_EQ(req.bytes, want) << "length " << len;
        EXPECT_EQ(req.bytes[276], 0) << len;
    }
}

TEST(BlocksOpen, TooLongOrEmbeddedZeroIsRefusedAndLeavesZeroes) {
    OpenRequest req;
    req.bytes.fill(0xEE);
    EXPECT_FALSE(BuildOpenRequest(std::string(261, 'n'), req));
    EXPECT_EQ(req.bytes, OpenRequest{}.bytes);

    req.bytes.fill(0xEE);
    EXPECT_FALSE(BuildOpenRequest(std::string_view("a\0b", 3), req));
    EXPECT_EQ(req.bytes, OpenRequest{}.bytes);
}

TEST(BlocksQuery, FieldsAndAddressRoundTrip) {
    std::vector<std::uint8_t> buffer(3 * kLinkRecordSize);
    auto req = BuildLinkQueryRequest(0x11223344, buffer.data(), 3 * kLinkRecordSize);

    auto want = Expected<60>(0x11223344, 0xCC0C);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto address64 = static_cast<std::uint64_t>(address);
    for (int i = 0; i < 4; ++i) want[16 + i] = (address64 >> (8 * i)) & 0xFF;
    for (int i = 0; i < 4; ++i) want[24 + i] = (address64 >> (32 + 8 * i)) & 0xFF;
    const std::uint32_t len = 3 * 1824;
    for (int i = 0; i < 4; ++i) want[20 + i] = (len >> (8 * i)) & 0xFF;
    want[32] = 0x10;
    EXPECT_EQ(req.bytes, want);
    EXPECT_EQ(LoadBufferAddress(req.bytes.data()), buffer.data());
    EXPECT_EQ(Load32(req.bytes.data() + 20), 3u * 1824u);
    EXPECT_EQ(Load16(req.bytes.data() + 28), 0);
    EXPECT_EQ(Load16(req.bytes.data() + 30), 0);
}

TEST(BlocksQuery, NullZeroLengthBuffer) {
    auto req = BuildLinkQueryRequest(7, nullptr, 0);
    auto want = Expected<60>(7, 0xCC0C);
    want[32] = 0x10;
    EXPECT_EQ(req.bytes, want);
    EXPECT_EQ(LoadBufferAddress(req.bytes.data()), nullptr);
}

TEST(BlocksUpdate, CarriesDefinitionWithOnlyMaxIfrmChanged) {
    std::array<std::uint8_t, kLinkRecordSize> record;
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(i * 7 + 3);
    record[link_record::kMaxIfrmRcvd] = 200;
    const auto original = record;

    auto req = BuildLinkUpdateRequest(0xA5A5A5A5, record.data(), 0);

    auto want = Expected<1840>(0xA5A5A5A5, 0xCA0C);
    for (std::size_t r = 2; r <= 1822; ++r) want[r + 14] = record[r];
    want[199] = 0;
    EXPECT_EQ(req.bytes, want);
    EXPECT_EQ(record, original) << "the caller's record must stay as it was";
    for (std::size_t i = 6; i < 16; ++i) EXPECT_EQ(req.bytes[i], 0) << i;
    for (std::size_t i = 1837; i < 1840; ++i) EXPECT_EQ(req.bytes[i], 0) << i;
    // Record bytes 0, 1 and 1823 have distinct values; none may leak into the block
    // at the positions a misplaced copy would put them.
    EXPECT_NE(req.bytes[14], record[0]);
    EXPECT_NE(req.bytes[1837], record[1823]);
}

TEST(BlocksUpdate, NameAndValueAtTheirOffsets) {
    std::array<std::uint8_t, kLinkRecordSize> record{};
    std::memcpy(record.data() + link_record::kLinkName, "LINK0001", 8);
    auto req = BuildLinkUpdateRequest(1, record.data(), 255);
    EXPECT_EQ(std::memcmp(req.bytes.data() + 16, "LINK0001", 8), 0);
    EXPECT_EQ(req.bytes[199], 255);
}

TEST(BlocksClose, SaveFlagSetAndIdenticalApartFromHandle) {
    auto a = BuildCloseRequest(1);
    auto b = BuildCloseRequest(0xFFFFFFFF);
    auto want = Expected<284>(1, 0xCA02);
    want[16] = 1;
    want[17] = 0;
    EXPECT_EQ(a.bytes, want);
    for (std::size_t i = 4; i < 284; ++i) EXPECT_EQ(a.bytes[i], b.bytes[i]) << i;
    EXPECT_EQ(Load32(b.bytes.data()), 0xFFFFFFFFu);
}

TEST(BlocksAccess, LittleEndianAtOddAddresses) {
    std::array<std::uint8_t, 8> raw{};
    Store32(raw.data() + 1, 0x04030201);
    Store16(raw.data() + 5, 0x0605);
    EXPECT_EQ(raw, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(Load32(raw.data() + 1), 0x04030201u);
    EXPECT_EQ(Load16(raw.data() + 5), 0x0605);
}

}  // namespace
}  // namespace cfgsvc
