// The configuration service's contract: the request blocks exchanged through
// ConfigRequest, their function codes and every reason code the service returns.
//
// Every block is a fixed-size byte array that the caller zero-fills, fills in and
// passes together with its full length. Fields lie exactly at the offsets below,
// with no padding; integers are in the host's byte order (little-endian on
// every host we build for), as both sides of the call run in one process.
// The blocks are kept as plain byte arrays rather than packed structs so that
// neither side depends on compiler packing rules or on the alignment of the
// caller's buffer, and all field access goes through Load/Store helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cfgsvc {

// Function codes (RequestHeader::function_code).
inline constexpr std::uint16_t FN_OPEN = 0xCA01;
inline constexpr std::uint16_t FN_QUERY_LINKS = 0xCC0C;
inline constexpr std::uint16_t FN_UPDATE_LINK = 0xCA0C;
inline constexpr std::uint16_t FN_CLOSE = 0xCA02;

// Reason codes. The caller tells RC_OK, RC_NOT_CONFIG_FILE and RC_DAMAGED_OR_OLD
// apart; any other code is simply "failed" to it.

// The request was carried out.
inline constexpr std::uint16_t RC_OK = 0x0000;

// Open: the file is not a configuration file (not an SQLite database, or one
// without the configuration application id).
inline constexpr std::uint16_t RC_NOT_CONFIG_FILE = 0xC001;

// Open: the configuration is damaged (failed integrity check, missing table or
// index, rows of the wrong size, duplicate link names, write-ahead-log mode) or
// was written in an older format version. Update: the name index leads to
// another link's row; the session is doomed and nothing is saved.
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

// Any request: reading or writing failed (disk full, I/O error).
inline constexpr std::uint16_t RC_IO_ERROR = 0xC106;

// Any request: the service ran out of memory.
inline constexpr std::uint16_t RC_OUT_OF_MEMORY = 0xC107;

// Close with save: a step of the save before the file was replaced failed
// (commit, sync or rename of the work copy); the file is as it was before the
// open. The handle is gone.
inline constexpr std::uint16_t RC_SAVE_FAILED = 0xC108;

// Close with save (and a replacement of a configuration): the file was replaced
// with the new one, but its folder could not be synced, so a power loss may still
// bring the old file back.
inline constexpr std::uint16_t RC_NOT_DURABLE = 0xC109;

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

// Block and record sizes in bytes; the length passed to ConfigRequest is always
// the block's full size.
inline constexpr std::size_t kOpenRequestSize = 292;
inline constexpr std::size_t kLinkQueryRequestSize = 60;
inline constexpr std::size_t kLinkUpdateRequestSize = 1840;
inline constexpr std::size_t kCloseRequestSize = 284;
inline constexpr std::size_t kLinkRecordSize = 1824;
inline constexpr std::size_t kLinkDefinitionSize = 1821;
inline constexpr std::size_t kFileNameFieldSize = 260;
inline constexpr std::size_t kLinkNameSize = 8;

// The 16 bytes that start every block.
//   0   4  config_handle   0 in an open request; the service writes the handle there
//   4   2  function_code
//   6  10  zero
namespace header {
inline constexpr std::size_t kConfigHandle = 0;
inline constexpr std::size_t kFunctionCode = 4;
inline constexpr std::size_t kReserved = 6;
inline constexpr std::size_t kReservedSize = 10;
inline constexpr std::size_t kSize = 16;
}  // namespace header

// OpenRequest, 292 bytes.
//  16 260  file_name       the name, then spaces up to offset 275; never a zero byte
// 276   1  zero, stored explicitly so that even a 260-byte name is terminated
// 277  15  zero
namespace open_request {
inline constexpr std::size_t kFileName = 16;
inline constexpr std::size_t kNameTerminator = 276;
inline constexpr std::size_t kTrailingZero = 277;
inline constexpr std::uint8_t kNameFiller = 0x20;
}  // namespace open_request

// LinkQueryRequest, 60 bytes.
//  16   4  buffer_address       low 32 bits of the record buffer's address
//  20   4  buffer_length        bytes, a whole number of records (0 allowed)
//  24   4  buffer_address_high  high 32 bits of the address on a 64-bit host, else 0
//  28   2  records_returned     output
//  30   2  records_available    output
//  32   1  query_option         0x10 in every query
//  33  27  zero
//
// The address field of the block is only 32 bits wide. On a 64-bit host the
// upper half travels in the otherwise unused word at offset 24, so no other
// offset moves; StoreBufferAddress and LoadBufferAddress are the only code that
// knows this, and both the caller and the service use them.
namespace link_query {
inline constexpr std::size_t kBufferAddress = 16;
inline constexpr std::size_t kBufferLength = 20;
inline constexpr std::size_t kBufferAddressHigh = 24;
inline constexpr std::size_t kRecordsReturned = 28;
inline constexpr std::size_t kRecordsAvailable = 30;
inline constexpr std::size_t kQueryOption = 32;
inline constexpr std::size_t kTrailingZero = 33;
inline constexpr std::uint8_t kQueryOptionLinks = 0x10;
}  // namespace link_query

// LinkRecord, 1824 bytes, as the service places it in the caller's buffer
// (record i at byte i * 1824).
//    0    2  service bytes; the caller neither reads nor returns them
//    2 1821  LinkDefinition
// 1823    1  service byte
namespace link_record {
inline constexpr std::size_t kServiceLead = 0;
inline constexpr std::size_t kServiceLeadSize = 2;
inline constexpr std::size_t kDefinition = 2;
inline constexpr std::size_t kLinkName = 2;
inline constexpr std::size_t kMaxIfrmRcvd = 185;
inline constexpr std::size_t kServiceTail = 1823;
}  // namespace link_record

// LinkDefinition, 1821 bytes.
//    0    8  link_name      at most 8 characters; readers stop early at a zero byte
//    8  175  further settings, carried unchanged
//  183    1  max_ifrm_rcvd  unsigned, 0..255
//  184 1637  further settings, carried unchanged
namespace link_definition {
inline constexpr std::size_t kLinkName = 0;
inline constexpr std::size_t kMaxIfrmRcvd = 183;
}  // namespace link_definition

// LinkUpdateRequest, 1840 bytes.
//   16 1821  LinkDefinition (record bytes 2..1822; request offset = record offset + 14)
// 1837    3  zero
namespace link_update {
inline constexpr std::size_t kDefinition = 16;
inline constexpr std::size_t kLinkName = 16;
inline constexpr std::size_t kMaxIfrmRcvd = 199;
inline constexpr std::size_t kTrailingZero = 1837;
}  // namespace link_update

// CloseRequest, 284 bytes.
//  16   1  save_flag    1 = write the configuration back, 0 = discard changes
//  17   1  option_flag  0
//  18 266  zero
namespace close_request {
inline constexpr std::size_t kSaveFlag = 16;
inline constexpr std::size_t kOptionFlag = 17;
inline constexpr std::size_t kTrailingZero = 18;
}  // namespace close_request

static_assert(open_request::kFileName + kFileNameFieldSize == open_request::kNameTerminator);
static_assert(open_request::kTrailingZero + 15 == kOpenRequestSize);
static_assert(link_query::kTrailingZero + 27 == kLinkQueryRequestSize);
static_assert(link_record::kDefinition + kLinkDefinitionSize == link_record::kServiceTail);
static_assert(link_record::kServiceTail + 1 == kLinkRecordSize);
static_assert(link_record::kMaxIfrmRcvd ==
              link_record::kDefinition + link_definition::kMaxIfrmRcvd);
static_assert(link_update::kDefinition + kLinkDefinitionSize == link_update::kTrailingZero);
static_assert(link_update::kTrailingZero + 3 == kLinkUpdateRequestSize);
static_assert(link_update::kMaxIfrmRcvd ==
              link_update::kDefinition + link_definition::kMaxIfrmRcvd);
static_assert(close_request::kTrailingZero + 266 == kCloseRequestSize);

struct OpenRequest {
    std::array<std::uint8_t, kOpenRequestSize> bytes{};
};
struct LinkQueryRequest {
    std::array<std::uint8_t, kLinkQueryRequestSize> bytes{};
};
struct LinkUpdateRequest {
    std::array<std::uint8_t, kLinkUpdateRequestSize> bytes{};
};
struct CloseRequest {
    std::array<std::uint8_t, kCloseRequestSize> bytes{};
};
static_assert(sizeof(OpenRequest) == kOpenRequestSize);
static_assert(sizeof(LinkQueryRequest) == kLinkQueryRequestSize);
static_assert(sizeof(LinkUpdateRequest) == kLinkUpdateRequestSize);
static_assert(sizeof(CloseRequest) == kCloseRequestSize);

// Builds an open request for fileName. Returns false, leaving `out` all zero,
// when the name does not fit the 260-byte field or contains a zero byte (the
// field may hold none).
bool BuildOpenRequest(std::string_view fileName, OpenRequest& out);

// A query for the links of `handle` into `buffer` of `bufferLength` bytes,
// query_option 0x10.
LinkQueryRequest BuildLinkQueryRequest(std::uint32_t handle, void* buffer,
                                       std::uint32_t bufferLength);

// An update carrying the definition of one 1824-byte LinkRecord (its bytes
// 2..1822) with max_ifrm_rcvd replaced by `maxIfrmRcvd`. The record itself is
// not changed; its service bytes 0, 1 and 1823 are not carried.
LinkUpdateRequest BuildLinkUpdateRequest(std::uint32_t handle, const std::uint8_t* record,
                                         std::uint8_t maxIfrmRcvd);

// A close that saves: save_flag 1, option_flag 0.
CloseRequest BuildCloseRequest(std::uint32_t handle);

// Host-order field access at any alignment, without aliasing the block.
std::uint16_t Load16(const std::uint8_t* p);
std::uint32_t Load32(const std::uint8_t* p);
void Store16(std::uint8_t* p, std::uint16_t v);
void Store32(std::uint8_t* p, std::uint32_t v);

// Writes the buffer's address into a query block (low half at offset 16, high
// half at offset 24) and reads it back. A null buffer is stored as 0.
void StoreBufferAddress(std::uint8_t* queryBlock, const void* buffer);
void* LoadBufferAddress(const std::uint8_t* queryBlock);

}  // namespace cfgsvc
