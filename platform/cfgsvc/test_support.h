// Helpers shared by the service's tests: a private temporary directory and
// small configurations built with the cfgtool pattern.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cfgsvc/config_request.h"
#include "cfgsvc/link_pattern.h"
#include "cfgsvc/store.h"

namespace cfgsvc::testing {

// Owns one freshly made directory for the life of the object. Copying is deleted because the
// destructor removes the whole tree, so a copy would delete it under the other owner.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp requires the six trailing X
        // characters.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/cfgsvc_test.XXXXXX";
        // mkdtemp replaces the X characters in place, so the real name is in pattern only after
        // this call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away the owner's rights on the directory, and remove_all needs
        // them to delete its entries. The error_code overloads keep failures from throwing out of
        // the destructor.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Links as name and max_ifrm_rcvd.
using LinkList = std::vector<std::pair<std::string, std::uint8_t>>;

// Each link's position becomes the third argument of its record, so the order of the list matters.
inline std::vector<LinkRecordBytes> RecordsFor(const LinkList& links, std::uint64_t seed = 0) {
    std::vector<LinkRecordBytes> records;
    for (std::size_t i = 0; i < links.size(); ++i) {
        records.push_back(
            MakeLinkRecord(links[i].first, links[i].second, static_cast<std::uint16_t>(i), seed));
    }
    return records;
}

// Returns void because ASSERT_EQ requires it. A failure leaves only this function, and the calling
// test runs on unless it checks.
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

// Every record of the configuration at `path`, read without the service.
inline std::uint16_t ReadAll(const std::string& path, std::vector<LinkRecordBytes>& records) {
    std::unique_ptr<ConfigStore> store;
    std::string error;
    std::uint16_t code = ConfigStore::Open(path, OpenMode::Read, store, &error);
    if (code != RC_OK) return code;
    // ReadRecords writes through a raw pointer, so the space must exist beforehand. If Open fails,
    // records keeps its old contents.
    records.assign(store->LinkCount(), LinkRecordBytes{});
    std::size_t copied = 0;
    code = store->ReadRecords(records.empty() ? nullptr : records.front().data(), records.size(),
                              copied, &error);
    // Drops unfilled slots: with 5 links and 3 copied, 3 records remain.
    records.resize(copied);
    store->Close(false, &error);
    return code;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace cfgsvc::testing
