// The launcher's resources as data, in dialogkit's model: the dialog's template and
// control ids, and the string table from which every text that pagelaunch shows
// comes. No window toolkit here: the launch loop and the settings use the ids too.
#pragma once

#include "dialogkit/dialog_template.h"
#include "dialogkit/string_table.h"

namespace pagelaunch {

using dialogkit::ControlKind;
using dialogkit::ControlTemplate;
using dialogkit::DialogTemplate;

// Control ids of the launcher dialog. OK and Cancel are the two standard commands.
enum ControlId : int {
    IDC_OK = dialogkit::kIdOk,
    IDC_CANCEL = dialogkit::kIdCancel,
    IDC_URL = 1001,
    IDC_URL_LABEL = 1002,
    IDC_PATH_LABEL = 1003,
    IDC_BROWSER_PATH = 1004,
    IDC_BROWSE = 1005,
    IDC_INSTRUCTIONS = 1006,
    IDC_REDISCOVER = 1007,
    IDC_DEFAULTS = 1008,
};

// The launcher dialog's layout: every control with its id, kind, stored text, place
// and size in dialog units. Template order is tab order. Texts that begin with "*"
// (after an "&", where there is one), the "xxxx" of the instruction field and the
// caption are placeholders that are replaced before the dialog shows.
extern const DialogTemplate kBrowserLaunchTemplate;

// Ids of the string table. 5 and 13 are reserved and hold no text.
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

// The program's string table.
const dialogkit::StringTable& ProgramStrings();

}  // namespace pagelaunch
