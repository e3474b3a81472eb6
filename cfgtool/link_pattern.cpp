/*
 * Builds reproducible link records, with the names and values that go into them, and digests
 * definitions for comparison. Everything derives from two primitives: an FNV hash turns bytes into
 * a number, and a SplitMix generator expands a 64-bit state into pattern bits. No state outlives a
 * call, so equal arguments give equal results.
 */
#include "link_pattern.h"

#include <cstdio>
#include <cstring>

namespace cfgtool {

using namespace cfgsvc;

namespace {

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;

std::uint64_t Fnv(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace

bool IsValidLinkName(std::string_view name) {
    if (name.empty() || name.size() > kLinkNameSize) return false;
    for (char c : name) {
        // The lower bound also refuses bytes above 127 where char is signed, since they are
        // negative there; the upper bound refuses them where it is unsigned.
        if (c <= ' ' || c > '~' || c == '=') return false;
    }
    return true;
}

LinkRecordBytes MakeLinkRecord(std::string_view name, std::uint8_t maxIfrmRcvd,
                               std::uint16_t position, std::uint64_t seed) {
    LinkRecordBytes record{};
    const auto nameHash =
        Fnv(kFnvOffset, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    std::uint64_t state = nameHash ^ (seed * 0xD6E8FEB86659FD93ULL);
    std::uint8_t* def = record.data() + link_record::kDefinition;
    for (std::size_t i = kLinkNameSize; i < kLinkDefinitionSize; i += 8) {
        const std::uint64_t bits = SplitMix(state);
        // The last block is cut to what is left, so a size that is no multiple of 8 is not
        // overrun.
        const std::size_t n = std::min<std::size_t>(8, kLinkDefinitionSize - i);
        std::memcpy(def + i, &bits, n);
    }
    std::memcpy(def + link_definition::kLinkName, name.data(),
                std::min(name.size(), kLinkNameSize));
    // Must follow the pattern loop, which writes the definition from kLinkNameSize on.
    def[link_definition::kMaxIfrmRcvd] = maxIfrmRcvd;
    Store16(record.data() + link_record::kServiceLead, position);
    record[link_record::kServiceTail] = static_cast<std::uint8_t>(nameHash);
    return record;
}

std::uint64_t DefinitionDigest(const std::uint8_t* definition) {
    // The second call continues from this hash, so definitions that differ only in max_ifrm_rcvd
    // have the same digest.
    std::uint64_t hash = Fnv(kFnvOffset, definition, link_definition::kMaxIfrmRcvd);
    const std::size_t after = link_definition::kMaxIfrmRcvd + 1;
    return Fnv(hash, definition + after, kLinkDefinitionSize - after);
}

std::string DigestHex(std::uint64_t digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

std::string GeneratedLinkName(std::size_t index) {
    char text[16];
    // The mask keeps four digits: index 26 gives LINK001A, and 65536 wraps round to LINK0000.
    std::snprintf(text, sizeof text, "LINK%04zX", index & 0xFFFF);
    return text;
}

std::uint8_t GeneratedValue(std::size_t index, std::uint64_t seed) {
    std::uint64_t state = seed * 0x2545F4914F6CDD1DULL + index;
    const std::uint64_t bits = SplitMix(state);
    if (bits % 3 == 0) return 0;
    // The remainder is 0 to 254, so this gives 1 to 255 and zero comes only from the branch above.
    return static_cast<std::uint8_t>(1 + (bits >> 8) % 255);
}

}  // namespace cfgtool
