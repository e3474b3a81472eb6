// A stand-in configuration service for measuring linkmend's own share of a
// repair. Preloaded with LD_PRELOAD, its ConfigRequest takes the place of the
// real one: it serves LINKMEND_BENCH_LINKS links (65535 by default, the
// most a configuration holds), two in three with a non-zero max_ifrm_rcvd,
// accepts every update and saves nothing. What remains of a run's time is linkmend's own work.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfgsvc/request_blocks.h"

namespace {

using namespace cfgsvc;

std::size_t LinkCount() {
    static const std::size_t count = [] {
        const char* env = std::getenv("LINKMEND_BENCH_LINKS");
        return std::min<std::size_t>(env != nullptr ? std::strtoul(env, nullptr, 10) : 65535,
                                     65535);
    }();
    return count;
}

// Writes link i straight into the caller's buffer, so the stand-in holds no
// memory of its own and adds no more than one copy per record to the run.
void PlaceRecord(std::uint8_t* record, std::size_t i) {
    static const auto pattern = [] {
        std::array<std::uint8_t, kLinkRecordSize> p{};
        for (std::size_t b = 0; b < p.size(); ++b) p[b] = static_cast<std::uint8_t>(b * 31 + 7);
        return p;
    }();
    std::memcpy(record, pattern.data(), kLinkRecordSize);
    char name[kLinkNameSize + 1] = {};
    std::snprintf(name, sizeof name, "L%04zx", i);
    std::memset(record + link_record::kLinkName, 0, kLinkNameSize);
    std::memcpy(record + link_record::kLinkName, name, std::strlen(name));
    record[link_record::kMaxIfrmRcvd] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i);
}

}  // namespace

extern "C" std::uint16_t ConfigRequest(void* block, std::uint32_t length) {
    auto* b = static_cast<std::uint8_t*>(block);
    const std::size_t count = LinkCount();
    switch (Load16(b + header::kFunctionCode)) {
        case FN_OPEN:
            Store32(b + header::kConfigHandle, 1);
            return RC_OK;
        case FN_QUERY_LINKS: {
            const std::size_t fit = std::min<std::size_t>(
                Load32(b + link_query::kBufferLength) / kLinkRecordSize, count);
            auto* buffer = static_cast<std::uint8_t*>(LoadBufferAddress(b));
            for (std::size_t i = 0; i < fit; ++i) PlaceRecord(buffer + i * kLinkRecordSize, i);
            Store16(b + link_query::kRecordsReturned, static_cast<std::uint16_t>(fit));
            Store16(b + link_query::kRecordsAvailable, static_cast<std::uint16_t>(count));
            return RC_OK;
        }
        case FN_UPDATE_LINK:
        case FN_CLOSE:
            return length != 0 ? RC_OK : 0xFFFF;
    }
    return 0xFFFF;
}
