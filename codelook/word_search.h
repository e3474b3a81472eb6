// codelook --search: the codes and specific values whose descriptions hold given words.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace codelook {

// Every code and specific value whose texts hold all the words as whole words (any
// case; a word does not match the beginning of a longer one), in code order: the value,
// its code's name, and, when it is another line, the first line of its text that holds
// the most of the words. Reads the data file once without holding it. 0 when something
// matched, 1 when nothing did, 3 when the data file cannot be used: `reason` says why,
// or `anyCodeLine` is false for a file without a code line.
int SearchWords(const std::string& dataFilePath, const std::vector<std::string>& words,
                std::ostream& out, std::string* reason, bool* anyCodeLine);

}  // namespace codelook
