#include "resources.h"

#include <array>

#ifndef CODELOOK_FILE_VERSION
#error "CODELOOK_FILE_VERSION must be set by the build"
#endif
#ifndef CODELOOK_PRODUCT_VERSION
#error "CODELOOK_PRODUCT_VERSION must be set by the build"
#endif

namespace codelook {
namespace {

using dialogkit::kBorder;
using dialogkit::kGroup;
using dialogkit::kTabStop;
using dialogkit::kUpperCase;
using dialogkit::kVerticalScroll;
using dialogkit::kWantReturn;

constexpr std::array<dialogkit::StringEntry, 7> kStrings = {{
    {kIdsAboutBox, "&About Codelook..."},
    // The framework's keyboard-indicator texts; kept with the table although
    // nothing in the program shows them.
    {59136, "EXT"},
    {59137, "CAP"},
    {59138, "NUM"},
    {59139, "SCRL"},
    {59140, "OVR"},
    {59141, "REC"},
}};

constexpr std::array<ControlTemplate, 7> kSenseLookupControls = {{
    {kIdOk, ControlKind::PushButton, "Exit", 260, 2, 50, 14, kTabStop},
    {kIdHelpButton, ControlKind::PushButton, "Help", 260, 22, 49, 14, kTabStop},
    {kIdStatic, ControlKind::StaticText, "Sense Data", 2, 5, 75, 8, kGroup},
    {kIdSenseData, ControlKind::Edit, "", 80, 3, 50, 12, kBorder | kTabStop | kUpperCase},
    {kIdLookup, ControlKind::DefaultPushButton, "Lookup", 163, 2, 49, 14, kTabStop},
    {kIdDescription, ControlKind::MultiLineEdit, "", 3, 40, 311, 92,
     kBorder | kVerticalScroll | kTabStop | kWantReturn},
    {kIdStatic, ControlKind::StaticText, "Description", 117, 28, 70, 9, kGroup},
}};

constexpr DialogTemplate kSenseLookupDialog = {kIdSenseLookupDialog, "Codelook", 0, 0, 315, 135,
                                               kSenseLookupControls};

constexpr std::array<ControlTemplate, 4> kAboutControls = {{
    {kIdStatic, ControlKind::Icon, nullptr, 11, 17, 20, 20, 0, kIdMainIcon},
    {kIdStatic, ControlKind::StaticText, "Codelook Version 1.0", 40, 10, 119, 8, 0},
    {kIdStatic, ControlKind::StaticText,
     "Mirrowen for Tesk " CODELOOK_PRODUCT_VERSION " (" CODELOOK_FILE_VERSION ")", 40, 25, 119, 8,
     0},
    {kIdOk, ControlKind::DefaultPushButton, "OK", 176, 6, 32, 14, kGroup | kTabStop},
}};

constexpr DialogTemplate kAboutDialog = {kIdAboutDialog, "About Codelook", 34, 22, 217, 55,
                                         kAboutControls};

}  // namespace

const dialogkit::StringTable& ProgramStrings() {
    static constexpr dialogkit::StringTable kTable{kStrings};
    return kTable;
}

const DialogTemplate& SenseLookupDialogTemplate() {
    return kSenseLookupDialog;
}
const DialogTemplate& AboutDialogTemplate() {
    return kAboutDialog;
}

const char* FileVersion() {
    return CODELOOK_FILE_VERSION;
}
const char* ProductVersion() {
    return CODELOOK_PRODUCT_VERSION;
}

}  // namespace codelook
