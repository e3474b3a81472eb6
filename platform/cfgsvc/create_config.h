// A new configuration made in one go (cfgtool create, the tests' fixtures): built
// as a new file beside the target and moved into place, so that a reader never sees
// a half-written configuration. A replacement takes the same locks as an editing
// session (config_locks.h), so it waits for a running editor and no editor starts
// on the file it replaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cfgsvc/store.h"

namespace cfgsvc {

// Writes a new configuration holding `records` in their order to `path`. The
// file appears whole or not at all. Unless `replace` is set an existing file is
// left alone and reported as an error.
std::uint16_t CreateConfig(const std::string& path, const std::vector<LinkRecordBytes>& records,
                           bool replace, std::string* err = nullptr);

}  // namespace cfgsvc
