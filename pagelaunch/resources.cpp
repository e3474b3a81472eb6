#include "resources.h"

#include <array>

namespace pagelaunch {

namespace {

using dialogkit::kBorder;
using dialogkit::kGroup;
using dialogkit::kTabStop;

constexpr unsigned int kButton = kTabStop;
constexpr unsigned int kField = kBorder | dialogkit::kAutoHScroll | kTabStop;

constexpr std::array<ControlTemplate, 10> kBrowserLaunchControls = {{
    {IDC_OK, ControlKind::DefaultPushButton, "&*OK", 75, 133, 50, 14, kButton},
    {IDC_CANCEL, ControlKind::PushButton, "&*Cancel", 134, 133, 50, 14, kButton},
    {IDC_PATH_LABEL, ControlKind::StaticText, "*Default web browser path:", 7, 55, 86, 8, kGroup},
    {IDC_BROWSER_PATH, ControlKind::Edit, "", 7, 68, 188, 14, kField},
    {IDC_URL_LABEL, ControlKind::StaticText, "*Enter the destination URL:", 7, 93, 306, 8, kGroup},
    {IDC_URL, ControlKind::Edit, "", 7, 105, 306, 14, kField},
    {IDC_BROWSE, ControlKind::PushButton, "&*Browse...", 204, 68, 50, 14, kButton},
    {IDC_INSTRUCTIONS, ControlKind::StaticText, "xxxx", 7, 7, 306, 38, kGroup},
    {IDC_REDISCOVER, ControlKind::PushButton, "&*Rediscover", 263, 68, 50, 14, kButton},
    {IDC_DEFAULTS, ControlKind::PushButton, "&*Defaults", 194, 133, 50, 14, kButton},
}};

// The texts stand exactly as the product ships them, odd spacing and doubled full
// stop included: administrators' documentation quotes them.
constexpr std::array<dialogkit::StringEntry, 13> kStrings{{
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

// The dialog has no place of its own: the launcher centres it on the screen before
// each run.
const DialogTemplate kBrowserLaunchTemplate{
    102, "Velmora Online Documentation", 0, 0, 320, 154, kBrowserLaunchControls,
};

const dialogkit::StringTable& ProgramStrings() {
    static constexpr dialogkit::StringTable kTable{kStrings};
    return kTable;
}

}  // namespace pagelaunch
