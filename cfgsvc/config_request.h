// The configuration service's one entry point, exported by libcfgsvc.so, and
// every reason code it can return.
//
// ConfigRequest takes the address of a request block (see
// linkmend/config_blocks.h for the layouts) and the block's full length,
// carries out the request, writes the block's output fields and returns a
// 16-bit reason code. Every block is checked before it is used; a block that
// fails a check is left untouched and no configuration changes.
#pragma once

#include <cstdint>

extern "C" std::uint16_t ConfigRequest(void* block, std::uint32_t length);

namespace cfgsvc {

// The request was carried out.
inline constexpr std::uint16_t RC_OK = 0x0000;

// Open: the file is not a configuration file (not an SQLite database, or one
// without the configuration application id).
inline constexpr std::uint16_t RC_NOT_CONFIG_FILE = 0xC001;

// Open: the configuration is damaged (failed integrity check, missing table or
// index, rows of the wrong size, duplicate link names) or was written in an
// older format version.
inline constexpr std::uint16_t RC_DAMAGED_OR_OLD = 0xC00A;

// Open: another editor holds the configuration open and did not let go within
// the bounded wait.
inline constexpr std::uint16_t RC_IN_USE = 0xC101;

// Open: the file does not exist or cannot be opened (missing directory, no
// permission to read, a directory rather than a file).
inline constexpr std::uint16_t RC_CANNOT_OPEN = 0xC102;

// Open: the configuration can be read but not written (read-only file or
// directory, read-only file system).
inline constexpr std::uint16_t RC_READ_ONLY = 0xC103;

// Open: the configuration was written by a newer format version.
inline constexpr std::uint16_t RC_NEWER_VERSION = 0xC104;

// Open: too many configurations are open in this process at once.
inline constexpr std::uint16_t RC_TOO_MANY_OPEN = 0xC105;

// Any request: reading or writing the file failed (disk full, I/O error).
inline constexpr std::uint16_t RC_IO_ERROR = 0xC106;

// Any request: the service ran out of memory.
inline constexpr std::uint16_t RC_OUT_OF_MEMORY = 0xC107;

// Close with save: the changes could not be committed; they were rolled back
// and the file is as it was before the open. The handle is gone.
inline constexpr std::uint16_t RC_SAVE_FAILED = 0xC108;

// Update: no link of the open configuration has the name in the definition.
inline constexpr std::uint16_t RC_UNKNOWN_LINK = 0xC110;

// The block pointer is null.
inline constexpr std::uint16_t RC_NULL_BLOCK = 0xC120;

// The length is shorter than a request header or is not the size of the block
// that the function code names.
inline constexpr std::uint16_t RC_BAD_BLOCK_LENGTH = 0xC121;

// The function code names no request.
inline constexpr std::uint16_t RC_UNKNOWN_FUNCTION = 0xC122;

// The handle is not that of an open configuration (never issued, or closed).
inline constexpr std::uint16_t RC_BAD_HANDLE = 0xC123;

// A field of the block holds a value the request cannot use: an empty file
// name, a null buffer with a non-zero length, an empty link name, a save flag
// other than 0 or 1.
inline constexpr std::uint16_t RC_BAD_FIELD = 0xC124;

// An unexpected failure inside the service.
inline constexpr std::uint16_t RC_INTERNAL = 0xC1FF;

}  // namespace cfgsvc
