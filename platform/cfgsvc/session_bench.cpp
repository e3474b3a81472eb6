// One editing session of the kind a repair run makes, timed from outside by
// session_bench.sh: open, a one-record query, a full query, an update of every link,
// close with save. It goes through the exported ConfigRequest of libcfgsvc.so.
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cfgsvc/config_request.h"
#include "cfgsvc/request_blocks.h"

using namespace cfgsvc;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cfgsvc_session_bench FILE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    OpenRequest open;
    if (!BuildOpenRequest(argv[1], open)) return 2;
    std::uint16_t rc = ConfigRequest(open.bytes.data(), kOpenRequestSize);
    if (rc != RC_OK) {
        std::fprintf(stderr, "open failed: %x\n", rc);
        return 1;
    }
    const std::uint32_t handle = Load32(open.bytes.data());
    const auto opened = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> one(kLinkRecordSize);
    auto count = BuildLinkQueryRequest(handle, one.data(), kLinkRecordSize);
    ConfigRequest(count.bytes.data(), kLinkQueryRequestSize);
    const std::uint32_t n = Load16(count.bytes.data() + link_query::kRecordsAvailable);
    // The record buffer is allocated the way the repair program does it: not zero-filled,
    // with huge pages asked for, so that the caller's share of the time stays
    // small and the figures show the service.
    constexpr std::size_t kHuge = 2u << 20;
    const std::size_t bytes = n * kLinkRecordSize;
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    auto* all = static_cast<std::uint8_t*>(rounded ? std::aligned_alloc(kHuge, rounded) : nullptr);
    if (rounded && !all) return 1;
    if (all) madvise(all, rounded, MADV_HUGEPAGE);
    auto full = BuildLinkQueryRequest(handle, all, static_cast<std::uint32_t>(bytes));
    ConfigRequest(full.bytes.data(), kLinkQueryRequestSize);
    const std::uint32_t m = Load16(full.bytes.data() + link_query::kRecordsReturned);
    const auto queried = std::chrono::steady_clock::now();
    std::size_t failed = 0;
    for (std::uint32_t i = 0; i < m; ++i) {
        const std::uint8_t* record = all + i * kLinkRecordSize;
        // Every link changes, whatever its value was, so each run does the full work.
        const auto value = static_cast<std::uint8_t>(record[link_record::kMaxIfrmRcvd] + 1);
        auto update = BuildLinkUpdateRequest(handle, record, value);
        failed += ConfigRequest(update.bytes.data(), kLinkUpdateRequestSize) != RC_OK;
    }
    const auto updated = std::chrono::steady_clock::now();
    auto close = BuildCloseRequest(handle);
    rc = ConfigRequest(close.bytes.data(), kCloseRequestSize);
    const auto closed = std::chrono::steady_clock::now();
    std::free(all);
    auto ms = [](auto a, auto b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::printf(
        "links %u updates_failed %zu open_ms %.1f queries_ms %.1f updates_ms %.1f "
        "close_ms %.1f\n",
        m, failed, ms(start, opened), ms(opened, queried), ms(queried, updated),
        ms(updated, closed));
    return rc == RC_OK && failed == 0 ? 0 : 1;
}
