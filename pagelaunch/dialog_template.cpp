#include "dialog_template.h"

namespace pagelaunch {

constexpr unsigned int kButton = kStyleTabStop;
constexpr unsigned int kField = kStyleBorder | kStyleAutoHScroll | kStyleTabStop;

const DialogTemplate kBrowserLaunchTemplate{
    102,
    "Velmora Online Documentation",
    320,
    154,
    {{
        {IDC_OK, ControlKind::Button, "&*OK", 75, 133, 50, 14, kButton | kStyleDefaultButton},
        {IDC_CANCEL, ControlKind::Button, "&*Cancel", 134, 133, 50, 14, kButton},
        {IDC_PATH_LABEL, ControlKind::Static, "*Default web browser path:", 7, 55, 86, 8,
         kStyleGroup},
        {IDC_BROWSER_PATH, ControlKind::Edit, "", 7, 68, 188, 14, kField},
        {IDC_URL_LABEL, ControlKind::Static, "*Enter the destination URL:", 7, 93, 306, 8,
         kStyleGroup},
        {IDC_URL, ControlKind::Edit, "", 7, 105, 306, 14, kField},
        {IDC_BROWSE, ControlKind::Button, "&*Browse...", 204, 68, 50, 14, kButton},
        {IDC_INSTRUCTIONS, ControlKind::Static, "xxxx", 7, 7, 306, 38, kStyleGroup},
        {IDC_REDISCOVER, ControlKind::Button, "&*Rediscover", 263, 68, 50, 14, kButton},
        {IDC_DEFAULTS, ControlKind::Button, "&*Defaults", 194, 133, 50, 14, kButton},
    }},
};

}  // namespace pagelaunch
