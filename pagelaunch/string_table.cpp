/*
 * Maps numeric ids to fixed texts held in one compile-time array of pairs. FindString scans the
 * array and copies the match into an owned string; LoadString builds on it and turns a missing id
 * into the empty text. The array is constant, so lookups need no set-up and no order of calls.
 */
#include "string_table.h"

#include <array>
#include <utility>

namespace pagelaunch {

namespace {

// The texts stand exactly as the product ships them, odd spacing and doubled full
// stop included: administrators' documentation quotes them.
constexpr std::array<std::pair<unsigned int, const char*>, 13> kStrings{{
    {IDS_PATH_LABEL, "Web browser path:"},
    {IDS_URL_LABEL, "Destination URL:"},
    {IDS_NO_BROWSER,
     "A web browser could not be located in the system. Specify the path to an installed web "
     "browser."},
    {IDS_INSTRUCTIONS_2,
     " Click Rediscover to attempt to locate a browser within the system. When finished, click "
     "OK to launch the browser."},
    {IDS_CAPTION, "Mirrowen for Tesk World Wide Web Page"},
    {IDS_INSTRUCTIONS_1,
     "Specify the path to an installed web browser and the URL for locating the  Mirrowen for "
     "Tesk World Wide Web Page.."},
    {IDS_START_FAILED,
     "Could not start the browser. Check that the browser's path and executable are valid."},
    {IDS_APP_NAME, "Mirrowen for Tesk"},
    {IDS_LEGEND_DEFAULTS, "&Defaults"},
    {IDS_LEGEND_BROWSE, "&Browse..."},
    {IDS_LEGEND_REDISCOVER, "&Rediscover"},
    {IDS_LEGEND_OK, "Ok"},
    {IDS_LEGEND_CANCEL, "Cancel"},
}};

}  // namespace

// Ids are compared as plain numbers, so the order of the rows does not matter. Id 5 has no row:
// the loop passes over all 13 entries and nullopt is returned.
std::optional<std::string> FindString(unsigned int id) {
    for (const auto& [key, text] : kStrings) {
        if (key == id) return std::string(text);
    }
    return std::nullopt;
}

std::string LoadString(unsigned int id) {
    return FindString(id).value_or(std::string());
}

}  // namespace pagelaunch
