// The program's string table: every text that pagelaunch shows comes from here.
#pragma once

#include <optional>
#include <string>

namespace pagelaunch {

// Ids of the table. 5 and 13 are reserved and hold no text.
enum StringId : unsigned int {
    IDS_PATH_LABEL = 1,
    IDS_URL_LABEL = 2,
    IDS_NO_BROWSER = 3,
    IDS_INSTRUCTIONS_2 = 4,
    IDS_CAPTION = 6,
    IDS_INSTRUCTIONS_1 = 7,
    IDS_START_FAILED = 8,
    IDS_APP_NAME = 9,
    IDS_LEGEND_DEFAULTS = 10,
    IDS_LEGEND_BROWSE = 11,
    IDS_LEGEND_REDISCOVER = 12,
    IDS_LEGEND_OK = 14,
    IDS_LEGEND_CANCEL = 15,
};

// The text of `id`, or nothing when the table holds no such string.
std::optional<std::string> FindString(unsigned int id);

// The text of `id`, or the empty text when the table holds no such string.
std::string LoadString(unsigned int id);

}  // namespace pagelaunch
