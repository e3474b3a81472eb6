// What the errno of a failed file call means as the service's reason code (POSIX).
#pragma once

#include <cerrno>
#include <cstdint>

#include "cfgsvc/request_blocks.h"

namespace cfgsvc {

inline std::uint16_t CodeForErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case ENXIO:
        case ENODEV:
            return RC_CANNOT_OPEN;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return RC_READ_ONLY;
        case ENOMEM:
            return RC_OUT_OF_MEMORY;
        default:
            return RC_IO_ERROR;
    }
}

}  // namespace cfgsvc
