// cfgtool's record generator: link records for the configurations it makes, and
// the digest that dump prints. The pattern is fixed, so the same name, value and seed always give
// the same record, which is what lets tests compare files before and after.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cfgsvc/store.h"

namespace cfgtool {

using cfgsvc::LinkRecordBytes;

// A link name cfgtool accepts: 1 to 8 printable ASCII characters, no blank,
// no '='.
bool IsValidLinkName(std::string_view name);

// A record for link `name` at `position`: max_ifrm_rcvd = `maxIfrmRcvd`, the
// name zero-padded to 8 bytes, every other definition byte from a generator
// seeded by the name and `seed`; the service bytes hold the position and a
// check byte of the name.
LinkRecordBytes MakeLinkRecord(std::string_view name, std::uint8_t maxIfrmRcvd,
                               std::uint16_t position, std::uint64_t seed);

// FNV-1a (64 bit) over the definition's bytes other than max_ifrm_rcvd.
std::uint64_t DefinitionDigest(const std::uint8_t* definition);

// The digest as 16 lower-case hexadecimal digits.
std::string DigestHex(std::uint64_t digest);

// The generated name of link `index` of a `--links N` configuration:
// "LINK" and four upper-case hexadecimal digits, 8 characters with no zero.
std::string GeneratedLinkName(std::size_t index);

// The max_ifrm_rcvd of generated link `index` for `seed`: about a third are 0,
// the rest spread over 1..255.
std::uint8_t GeneratedValue(std::size_t index, std::uint64_t seed);

}  // namespace cfgtool
