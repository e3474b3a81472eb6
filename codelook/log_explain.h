// codelook for a day's log: the sense data in a text, many lookups in one run, and
// codes found by their words. Every answer comes from one reading of the data file
// (SenseIndex) and is byte for byte the answer of a single lookup.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console_input.h"
#include "console_lookup.h"
#include "sense_lookup.h"

namespace codelook {

// The sense data values of one line, in order, as the console would look them up (four
// or eight hex digits in capitals). The rule, as --help and doc/codelook.md state it:
//   - a value counts only after the word "sense" (any case, a word of its own, not
//     "carrier sense"), directly or after connecting words and marks ("code", "data",
//     "hex", "=", ":", "(", ...);
//   - in a form the console accepts: 4 or 8 hex digits, two halves of four with
//     blanks and at most one ":", "-" or "/" between them, 0x..., X'...', '...';
//   - ending where no letter, digit or joining mark follows, and not followed by a
//     unit ("1000 Mbps", "250 ms"): such numbers are measurements, not sense data;
//   - several values after one "sense" may be listed with commas, semicolons,
//     slashes, blanks or "and".
// Nothing else on the line is ever taken for sense data.
std::vector<std::string> SenseValuesIn(std::string_view line);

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

class AnswerWriter;

// Many lookups in one run: answers in turn, an empty line between answers.
class LookupRun {
public:
    LookupRun(const SenseIndex& index, std::ostream& out);
    ~LookupRun();
    LookupRun(const LookupRun&) = delete;
    LookupRun& operator=(const LookupRun&) = delete;

    // One value, as pasted.
    void Answer(std::string_view pasted);
    // One value a line, answered as each line arrives; empty lines are passed over.
    // False after a read error, `err` then says why.
    bool AnswerLines(ByteInput& in, std::string* err);
    // Hands on what is written; the worst of the single statuses (3 data file, 2 input,
    // 1 not found, 0 found), or kOutputFailureStatus when the output failed.
    int Finish();

private:
    const SenseIndex& index_;
    std::unique_ptr<AnswerWriter> writer_;
    int worst_ = 0;
    bool first_ = true;
};

// --search: every code and specific value whose texts hold all the words as whole words
// (any case; a word does not match the beginning of a longer one), in code order: the
// value, its code's name, and, when it is another line, the first line of its text
// that holds the most of the words. Reads the data file once without holding it. 0 when
// something matched, 1 when nothing did, 3 when the data file cannot be used: `reason`
// says why, or `anyCodeLine` is false for a file without a code line.
int SearchWords(const std::string& dataFilePath, const std::vector<std::string>& words,
                std::ostream& out, std::string* reason, bool* anyCodeLine);

}  // namespace codelook
