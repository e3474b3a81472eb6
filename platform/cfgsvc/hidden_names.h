// The hidden names a configuration's editors give what they keep beside it, made
// from the configuration's own name. Below the file layer, the lock and the private
// folders alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace cfgsvc {

// The hidden names beside a configuration: its session's work copy and the lock
// file every editor takes. On POSIX the work copy, and a new file that is to replace
// a configuration, lie in a private folder named after these suffixes, the process
// and a random number (".NAME.cfgsvc-work.PID.RANDOM"), which nobody else can
// rename anything in.
inline constexpr const char* kWorkSuffix = ".cfgsvc-work";
inline constexpr const char* kNewSuffix = ".cfgsvc-new";
inline constexpr const char* kLockSuffix = ".cfgsvc-lock";

// A hidden name beside the file `fileName` (no folder), ending in `suffix`, made from
// the file's own name so that the next editor finds what a killed one left. Names
// longer than most file systems take (255 bytes) are shortened and told apart by a
// hash of the whole name.
inline std::string HiddenNameFor(const std::string& fileName, const char* suffix) {
    constexpr std::size_t kMaxNameBytes = 255;
    std::string name = "." + fileName + suffix;
    if (name.size() <= kMaxNameBytes) return name;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : fileName) hash = (hash ^ c) * 0x100000001b3ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    // Appended piece by piece: GCC 12 wrongly warns of an overlapping copy when a
    // literal is prepended to a temporary string here.
    std::string shortened(1, '.');
    shortened.append(fileName, 0, 200);
    return shortened + "~" + hex + suffix;
}

}  // namespace cfgsvc
