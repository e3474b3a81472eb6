// Configurations for the service's tests, built with the cfgtool pattern, and read
// back without the service. Scratch folders come from testing/test_support.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cfgsvc/create_config.h"
#include "cfgsvc/link_pattern.h"
#include "cfgsvc/request_blocks.h"
#include "cfgsvc/store.h"

namespace cfgsvc::testing {

// Links as name and max_ifrm_rcvd.
using LinkList = std::vector<std::pair<std::string, std::uint8_t>>;

inline std::vector<LinkRecordBytes> RecordsFor(const LinkList& links, std::uint64_t seed = 0) {
    std::vector<LinkRecordBytes> records;
    for (std::size_t i = 0; i < links.size(); ++i) {
        records.push_back(
            MakeLinkRecord(links[i].first, links[i].second, static_cast<std::uint16_t>(i), seed));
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
        records.push_back(MakeLinkRecord(GeneratedLinkName(i), GeneratedValue(i, seed),
                                         static_cast<std::uint16_t>(i), seed));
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
