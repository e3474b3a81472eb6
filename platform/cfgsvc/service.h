// The request dispatcher behind ConfigRequest: checks each block, keeps the
// table of open configurations and turns blocks into store operations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cfgsvc {

// At most this many configurations are open at once in one process.
inline constexpr std::size_t kMaxOpenConfigurations = 64;

// Carries out one request block of `length` bytes; see config_request.h.
std::uint16_t HandleRequest(void* block, std::uint32_t length) noexcept;

}  // namespace cfgsvc
