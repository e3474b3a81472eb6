// The sense code lookup engine: typed text in, description text out.
//
// Both texts are byte strings in the data file's single-byte code page. The answer
// uses CR LF line ends because it goes unchanged into a multi-line field.
#pragma once

#include <string>

namespace codelook {

// The data file, looked for in the process's current working directory.
inline constexpr const char kSenseDataFileName[] = "SENSDATA.DAT";

// Looks the typed text up in SENSDATA.DAT of the current directory. Opens, reads
// and closes the file within the call; never throws, every failure is an answer text.
std::string SenseLookup(const std::string& typed);

// The same lookup on another file (tests, benchmarks).
std::string SenseLookup(const std::string& typed, const std::string& dataFilePath);

}  // namespace codelook
