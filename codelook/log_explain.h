// codelook --explain: the sense data in a day's log, each value answered from one
// reading of the data file (SenseIndex), byte for byte as a single lookup answers it.
// Which values a line carries is sense_values.h's rule.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "console_input.h"
#include "sense_lookup.h"

namespace codelook {

// One input of --explain: a name for messages and where to read it.
struct ExplainInput {
    std::string name;
    ByteInput* in;  // null: it could not be opened; `why` says why
    std::string why;
};

// --explain: each line that carries sense data, then each value's answer indented by
// two blanks, then an empty line; with `summary`, one line per distinct value instead
// (how often, the value, the answer's first line), most frequent first. Lines are
// answered as they are read, and what was written is handed on whenever the next read
// would wait. A line longer than kLongLineBytes is shown by its first kShownHeadBytes
// and "[...]". Returns 0 when a value was found, 1 when none was, 2 when an input could
// not be read (the others are still read), kOutputFailureStatus when the output failed.
int ExplainLog(const SenseIndex& index, const std::vector<ExplainInput>& inputs, bool summary,
               std::ostream& out, std::ostream& err);

inline constexpr std::size_t kLongLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kShownHeadBytes = 256;

}  // namespace codelook
