// Configurations for the service's tests, made of records of a fixed pattern, and
// read back without the service. Scratch folders come from testing/test_support.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cfgsvc/create_config.h"
#include "cfgsvc/request_blocks.h"
#include "cfgsvc/store.h"

namespace cfgsvc::testing {

// Links as name and max_ifrm_rcvd.
using LinkList = std::vector<std::pair<std::string, std::uint8_t>>;

// A record for link `name` at `position`: max_ifrm_rcvd = `maxIfrmRcvd`, the name
// zero-padded to 8 bytes, every other definition byte from a generator seeded by the
// name and `seed`; the service bytes hold the position and the name's length. The same
// arguments always give the same record, so tests compare files before and after.
// (cfgtool makes its records with a pattern of its own, cfgtool/link_pattern.h.)
inline LinkRecordBytes FixtureRecord(std::string_view name, std::uint8_t maxIfrmRcvd,
                                     std::uint16_t position, std::uint64_t seed) {
    LinkRecordBytes record{};
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (const char c : name) state = (state ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ULL;
    std::uint8_t* def = record.data() + link_record::kDefinition;
    for (std::size_t i = kLinkNameSize; i < kLinkDefinitionSize; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        def[i] = static_cast<std::uint8_t>(state >> 56);
    }
    std::memcpy(def + link_definition::kLinkName, name.data(),
                std::min(name.size(), kLinkNameSize));
    def[link_definition::kMaxIfrmRcvd] = maxIfrmRcvd;
    Store16(record.data() + link_record::kServiceLead, position);
    record[link_record::kServiceTail] = static_cast<std::uint8_t>(name.size());
    return record;
}

inline std::vector<LinkRecordBytes> RecordsFor(const LinkList& links, std::uint64_t seed = 0) {
    std::vector<LinkRecordBytes> records;
    for (std::size_t i = 0; i < links.size(); ++i) {
        records.push_back(
            FixtureRecord(links[i].first, links[i].second, static_cast<std::uint16_t>(i), seed));
    }
    return records;
}

inline void MakeConfig(const std::string& path, const LinkList& links) {
    std::string error;
    ASSERT_EQ(CreateConfig(path, RecordsFor(links), true, &error), RC_OK) << error;
}

inline std::vector<LinkRecordBytes> GeneratedRecords(std::size_t count, std::uint64_t seed) {
    std::vector<LinkRecordBytes> records;
    for (std::size_t i = 0; i < count; ++i) {
        // "LINK" and four hexadecimal digits; about a third of the values are 0.
        char name[16];
        std::snprintf(name, sizeof name, "LINK%04zX", i & 0xFFFF);
        const auto value =
            static_cast<std::uint8_t>((i * 7 + seed) % 3 == 0 ? 0 : 1 + (i * 37 + seed) % 255);
        records.push_back(FixtureRecord(name, value, static_cast<std::uint16_t>(i), seed));
    }
    return records;
}

// Opens the configuration at `path` through `entry`: HandleRequest in this process, or
// ConfigRequest as the loaded library exports it. Fails the test unless it opens; wrap
// the call in ASSERT_NO_FATAL_FAILURE to stop there.
template <typename Entry>
void OpenThrough(Entry entry, const std::string& path, std::uint32_t* handle) {
    OpenRequest open;
    ASSERT_TRUE(BuildOpenRequest(path, open));
    ASSERT_EQ(entry(open.bytes.data(), kOpenRequestSize), RC_OK);
    *handle = Load32(open.bytes.data());
}

// Every record of the configuration at `path`, read without the service.
inline std::uint16_t ReadAll(const std::string& path, std::vector<LinkRecordBytes>& records) {
    std::unique_ptr<ConfigStore> store;
    std::string error;
    std::uint16_t code = ConfigStore::Open(path, OpenMode::Read, store, &error);
    if (code != RC_OK) return code;
    records.assign(store->LinkCount(), LinkRecordBytes{});
    std::size_t copied = 0;
    code = store->ReadRecords(records.empty() ? nullptr : records.front().data(), records.size(),
                              copied, &error);
    records.resize(copied);
    store->Close(false, &error);
    return code;
}

}  // namespace cfgsvc::testing
