// What each reason code of the service means to the person who ran a tool, and what
// they can do about it: the words of the manual pages' REASON CODES section, so that a
// tool can say them where the code is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cfgsvc {

struct ReasonAdvice {
    std::string_view meaning;  // one or two sentences
    std::string_view action;   // what to do, one sentence
};

// The advice for `code`; std::nullopt for RC_OK and for any code the service never
// gives.
std::optional<ReasonAdvice> AdviceFor(std::uint16_t code);

}  // namespace cfgsvc
