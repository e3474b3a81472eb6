// codelook for a day's log: the sense data in a text, many lookups in one run, and
// codes found by their words. Every answer comes from one reading of the data file
// (SenseIndex) and is byte for byte the answer of a single lookup.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sense_lookup.h"

namespace codelook {

// The sense data values of one line, in order, as the console would look them up (four
// or eight hex digits in capitals). A value counts only where it follows the word
// "sense" (any case), directly or after connecting words and marks ("code", "data",
// "=", ":", ...), in a form the console accepts: 4 or 8 hex digits, two halves of four
// with a blank, colon or hyphen between them, 0x..., X'...'. Several values after one
// "sense" may be listed with commas or blanks. Nothing else on the line is ever taken
// for sense data.
std::vector<std::string> SenseValuesIn(std::string_view line);

// One input of --explain: a name for messages and the stream to read.
struct ExplainInput {
    std::string name;
    std::istream* in;  // null: it could not be opened; `why` says why
    std::string why;
};

// --explain: each line that carries sense data, then each value's answer indented by
// two blanks, then an empty line; with `summary`, one line per distinct value instead
// (how often, the value, the answer's first line), most frequent first. Returns 0
// when a value was found, 1 when none was, 2 when an input could not be read (the
// others are still read).
int ExplainLog(const SenseIndex& index, const std::vector<ExplainInput>& inputs, bool summary,
               std::ostream& out, std::ostream& err);

// Answers each value in turn, an empty line between answers; returns the worst of the
// single statuses (3 data file, 2 input, 1 not found, 0 found).
int LookupMany(const SenseIndex& index, const std::vector<std::string>& values,
               std::ostream& out);

// --search: every code and specific value whose texts hold all the words (any case),
// in file order, as "VALUE  first line". 0 when something matched, 1 when nothing did.
int SearchWords(const SenseIndex& index, const std::vector<std::string>& words,
                std::ostream& out);

}  // namespace codelook
