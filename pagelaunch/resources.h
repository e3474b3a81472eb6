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
using dialogkit::kIdCancel;
using dialogkit::kIdOk;

// Control ids of the launcher dialog, beside OK and Cancel, the two standard commands
// (kIdOk, kIdCancel).
inline constexpr int kIdUrl = 1001;
inline constexpr int kIdUrlLabel = 1002;
inline constexpr int kIdPathLabel = 1003;
inline constexpr int kIdBrowserPath = 1004;
inline constexpr int kIdBrowse = 1005;
inline constexpr int kIdInstructions = 1006;
inline constexpr int kIdRediscover = 1007;
inline constexpr int kIdDefaults = 1008;

// The launcher dialog's layout: every control with its id, kind, stored text, place
// and size in dialog units. Template order is tab order. Texts that begin with "*"
// (after an "&", where there is one), the "xxxx" of the instruction field and the
// caption are placeholders that are replaced before the dialog shows.
extern const DialogTemplate kBrowserLaunchTemplate;

// Ids of the string table. 5 and 13 are reserved and hold no text.
inline constexpr unsigned kIdsPathLabel = 1;
inline constexpr unsigned kIdsUrlLabel = 2;
inline constexpr unsigned kIdsNoBrowser = 3;
inline constexpr unsigned kIdsInstructions2 = 4;
inline constexpr unsigned kIdsCaption = 6;
inline constexpr unsigned kIdsInstructions1 = 7;
inline constexpr unsigned kIdsStartFailed = 8;
inline constexpr unsigned kIdsAppName = 9;
inline constexpr unsigned kIdsLegendDefaults = 10;
inline constexpr unsigned kIdsLegendBrowse = 11;
inline constexpr unsigned kIdsLegendRediscover = 12;
inline constexpr unsigned kIdsLegendOk = 14;
inline constexpr unsigned kIdsLegendCancel = 15;

// The program's string table.
const dialogkit::StringTable& ProgramStrings();

}  // namespace pagelaunch
