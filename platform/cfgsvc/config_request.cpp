// The exported entry point of libcfgsvc.so; everything else in the library is
// hidden by its version script.
#include "cfgsvc/config_request.h"

#include "cfgsvc/service.h"

extern "C" std::uint16_t ConfigRequest(void* block, std::uint32_t length) {
    return cfgsvc::HandleRequest(block, length);
}
