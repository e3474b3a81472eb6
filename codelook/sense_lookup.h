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

// Which of the fixed answers a lookup gave. The values are the console lookup's exit
// statuses.
enum class LookupOutcome {
    // Description text from the file, with or without the details-not-found note.
    kDescription = 0,
    kNotFound = 1,
    kInputError = 2,
    kOpenFailure = 3,
};

struct SenseLookupResult {
    std::string text;
    LookupOutcome outcome = LookupOutcome::kInputError;
};

// SenseLookup that also says which kind of answer it gave; the text is the same.
SenseLookupResult LookupWithKind(const std::string& typed);
SenseLookupResult LookupWithKind(const std::string& typed, const std::string& dataFilePath);

}  // namespace codelook
