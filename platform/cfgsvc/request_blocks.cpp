#include "cfgsvc/request_blocks.h"

#include <algorithm>
#include <cstring>

namespace cfgsvc {

std::uint16_t Load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

void Store32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

void StoreBufferAddress(std::uint8_t* queryBlock, const void* buffer) {
    const auto address = reinterpret_cast<std::uintptr_t>(buffer);
    Store32(queryBlock + link_query::kBufferAddress, static_cast<std::uint32_t>(address));
    std::uint32_t high = 0;
    if constexpr (sizeof(std::uintptr_t) > sizeof(std::uint32_t)) {
        high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32);
    }
    Store32(queryBlock + link_query::kBufferAddressHigh, high);
}

void* LoadBufferAddress(const std::uint8_t* queryBlock) {
    std::uint64_t address = Load32(queryBlock + link_query::kBufferAddress);
    if constexpr (sizeof(std::uintptr_t) > sizeof(std::uint32_t)) {
        address |= static_cast<std::uint64_t>(Load32(queryBlock + link_query::kBufferAddressHigh))
                   << 32;
    }
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

namespace {

template <std::size_t N>
void StoreHeader(std::array<std::uint8_t, N>& block, std::uint32_t handle, std::uint16_t fn) {
    Store32(block.data() + header::kConfigHandle, handle);
    Store16(block.data() + header::kFunctionCode, fn);
}

}  // namespace

bool BuildOpenRequest(std::string_view fileName, OpenRequest& out) {
    out = OpenRequest{};
    if (fileName.size() > kFileNameFieldSize || fileName.find('\0') != std::string_view::npos) {
        return false;
    }
    StoreHeader(out.bytes, 0, FN_OPEN);
    auto* field = out.bytes.data() + open_request::kFileName;
    std::fill(field, field + kFileNameFieldSize, open_request::kNameFiller);
    std::memcpy(field, fileName.data(), fileName.size());
    out.bytes[open_request::kNameTerminator] = 0;
    return true;
}

LinkQueryRequest BuildLinkQueryRequest(std::uint32_t handle, void* buffer,
                                       std::uint32_t bufferLength) {
    LinkQueryRequest req;
    StoreHeader(req.bytes, handle, FN_QUERY_LINKS);
    StoreBufferAddress(req.bytes.data(), buffer);
    Store32(req.bytes.data() + link_query::kBufferLength, bufferLength);
    req.bytes[link_query::kQueryOption] = link_query::kQueryOptionLinks;
    return req;
}

LinkUpdateRequest BuildLinkUpdateRequest(std::uint32_t handle, const std::uint8_t* record,
                                         std::uint8_t maxIfrmRcvd) {
    LinkUpdateRequest req;
    StoreHeader(req.bytes, handle, FN_UPDATE_LINK);
    std::memcpy(req.bytes.data() + link_update::kDefinition, record + link_record::kDefinition,
                kLinkDefinitionSize);
    req.bytes[link_update::kMaxIfrmRcvd] = maxIfrmRcvd;
    return req;
}

CloseRequest BuildCloseRequest(std::uint32_t handle) {
    CloseRequest req;
    StoreHeader(req.bytes, handle, FN_CLOSE);
    req.bytes[close_request::kSaveFlag] = 1;
    req.bytes[close_request::kOptionFlag] = 0;
    return req;
}

}  // namespace cfgsvc
