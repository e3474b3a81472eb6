// The resources of codelook's window: its string table and its two dialog
// templates, kept as data (in dialogkit's model) so that the layout can be read and
// checked in one place.
#pragma once

#include <functional>
#include <string>

#include "dialogkit/dialog_template.h"
#include "dialogkit/string_table.h"

namespace codelook {

using dialogkit::ControlKind;
using dialogkit::ControlTemplate;
using dialogkit::DialogTemplate;

// Command and control ids. The Exit button is command 1 (kIdOk); the Escape key
// and the close box are command 2 (kIdCancel).
using dialogkit::kIdCancel;
using dialogkit::kIdOk;
using dialogkit::kIdStatic;
inline constexpr int kIdHelpButton = 1000;
inline constexpr int kIdSenseData = 1001;
inline constexpr int kIdLookup = 1002;
inline constexpr int kIdDescription = 1003;

// Command of the About item in the window menu. The window system reserves the low
// four bits of such commands, so 16 to 31 all mean About.
inline constexpr int kIdAboutCommand = 16;

// Dialog template ids.
inline constexpr int kIdAboutDialog = 100;
inline constexpr int kIdSenseLookupDialog = 102;

// Icon resource id.
inline constexpr int kIdMainIcon = 128;

// String ids.
inline constexpr unsigned kIdsAboutBox = 101;

// Loads a string resource by id; a missing string gives the empty text. The
// window takes its texts through this, so tests can put in their own.
using StringLoader = std::function<std::string(unsigned id)>;

// The program's own string table.
const dialogkit::StringTable& ProgramStrings();

const DialogTemplate& SenseLookupDialogTemplate();
const DialogTemplate& AboutDialogTemplate();

// Version resource: file version and product version of the program.
const char* FileVersion();
const char* ProductVersion();

}  // namespace codelook
