// Many lookups in one run (several TEXTs, --lookup -): every answer from one reading of
// the data file (SenseIndex), byte for byte as a single lookup answers it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "console_input.h"
#include "console_output.h"
#include "sense_lookup.h"

namespace codelook {

// Answers in turn, an empty line between answers.
class LookupRun {
public:
    LookupRun(const SenseIndex& index, std::ostream& out);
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
    AnswerWriter writer_;
    int worst_ = 0;
    bool first_ = true;
};

}  // namespace codelook
