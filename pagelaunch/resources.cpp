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
    {kIdOk, ControlKind::DefaultPushButton, "&*OK", 75, 133, 50, 14, kButton},
    {kIdCancel, ControlKind::PushButton, "&*Cancel", 134, 133, 50, 14, kButton},
    {kIdPathLabel, ControlKind::StaticText, "*Default web browser path:", 7, 55, 86, 8, kGroup},
    {kIdBrowserPath, ControlKind::Edit, "", 7, 68, 188, 14, kField},
    {kIdUrlLabel, ControlKind::StaticText, "*Enter the destination URL:", 7, 93, 306, 8, kGroup},
    {kIdUrl, ControlKind::Edit, "", 7, 105, 306, 14, kField},
    {kIdBrowse, ControlKind::PushButton, "&*Browse...", 204, 68, 50, 14, kButton},
    {kIdInstructions, ControlKind::StaticText, "xxxx", 7, 7, 306, 38, kGroup},
    {kIdRediscover, ControlKind::PushButton, "&*Rediscover", 263, 68, 50, 14, kButton},
    {kIdDefaults, ControlKind::PushButton, "&*Defaults", 194, 133, 50, 14, kButton},
}};

// The texts stand exactly as the product ships them, odd spacing and doubled full
// stop included: administrators' documentation quotes them.
constexpr std::array<dialogkit::StringEntry, 13> kStrings{{
    {kIdsPathLabel, "Web browser path:"},
    {kIdsUrlLabel, "Destination URL:"},
    {kIdsNoBrowser,
     "A web browser could not be located in the system. Specify the path to an installed web "
     "browser."},
    {kIdsInstructions2,
     " Click Rediscover to attempt to locate a browser within the system. When finished, click "
     "OK to launch the browser."},
    {kIdsCaption, "Mirrowen for Tesk World Wide Web Page"},
    {kIdsInstructions1,
     "Specify the path to an installed web browser and the URL for locating the  Mirrowen for "
     "Tesk World Wide Web Page.."},
    {kIdsStartFailed,
     "Could not start the browser. Check that the browser's path and executable are valid."},
    {kIdsAppName, "Mirrowen for Tesk"},
    {kIdsLegendDefaults, "&Defaults"},
    {kIdsLegendBrowse, "&Browse..."},
    {kIdsLegendRediscover, "&Rediscover"},
    {kIdsLegendOk, "Ok"},
    {kIdsLegendCancel, "Cancel"},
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
