// The configuration service's one entry point, exported by libcfgsvc.so.
//
// ConfigRequest takes the address of a request block and the block's full
// length (cfgsvc/request_blocks.h has the layouts and the reason codes),
// carries out the request, writes the block's output fields and returns a
// 16-bit reason code. Every block is checked before it is used; a block that
// fails a check is left untouched and no configuration changes.
#pragma once

#include <cstdint>

#include "cfgsvc/request_blocks.h"

extern "C" std::uint16_t ConfigRequest(void* block, std::uint32_t length);
