// For tests: every reason code the service gives, and the check that a program's
// manual page documents them with the service's own advice (reason_advice.h). The
// page's program runs the check in its own tests (cfgtool/, linkmend/).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "cfgsvc/reason_advice.h"
#include "cfgsvc/request_blocks.h"

namespace cfgsvc::testing {

inline constexpr std::uint16_t kEveryReasonCode[] = {
    RC_NOT_CONFIG_FILE, RC_DAMAGED_OR_OLD, RC_IN_USE,     RC_CANNOT_OPEN,      RC_READ_ONLY,
    RC_NEWER_VERSION,   RC_TOO_MANY_OPEN,  RC_IO_ERROR,   RC_OUT_OF_MEMORY,    RC_SAVE_FAILED,
    RC_NOT_DURABLE,     RC_UNKNOWN_LINK,   RC_NULL_BLOCK, RC_BAD_BLOCK_LENGTH, RC_UNKNOWN_FUNCTION,
    RC_BAD_HANDLE,      RC_BAD_FIELD,      RC_INTERNAL};

// The words of a font-alternating request (.RB a "b c" d): its arguments run together.
inline std::string Alternating(const std::string& arguments) {
    std::string joined;
    bool quoted = false;
    for (const char c : arguments) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c != ' ' || quoted) {
            joined += c;
        }
    }
    return joined;
}

// The manual page `page` lists exactly the codes that have advice, and every sentence
// of the advice stands in it, line breaks aside (the malformed requests share one
// entry there, so only their common start is looked for).
inline void ExpectPageHasTheAdvice(const char* page) {
    std::set<std::string> documented;
    for (const std::uint16_t code : kEveryReasonCode) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", code);
        documented.insert(hex);
    }
    std::ifstream in(page);
    ASSERT_TRUE(in.good()) << page;
    std::set<std::string> listed;
    std::string text;
    std::string line;
    const std::regex entry(R"(^\.B (c[0-9a-f]{3})$)");
    std::smatch m;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH ", 0) == 0) inSection = line == ".SH REASON CODES";
        if (!inSection) continue;
        if (std::regex_match(line, m, entry)) listed.insert(m[1]);
        // Roff lines joined as the reader sees them, font requests dropped.
        if (line.rfind(".RB ", 0) == 0) line = Alternating(line.substr(4));
        if (line.empty() || line[0] == '.') continue;
        text += (text.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(listed, documented) << page;
    for (const std::uint16_t code : kEveryReasonCode) {
        const auto advice = AdviceFor(code);
        ASSERT_TRUE(advice.has_value()) << code;
        const std::string meaning(advice->meaning);
        const std::string start = meaning.rfind("The request itself was malformed", 0) == 0
                                      ? "The request itself was malformed"
                                      : meaning;
        EXPECT_NE(text.find(start), std::string::npos) << page << ": " << meaning;
        if (advice->action.find("calling program") == std::string_view::npos) {
            EXPECT_NE(text.find(std::string(advice->action)), std::string::npos)
                << page << ": " << advice->action;
        }
    }
}

}  // namespace cfgsvc::testing
