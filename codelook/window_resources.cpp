/*
 * Keeps the window's strings and its two dialog layouts as compile-time constants and hands them
 * out through small accessors. Each dialog template holds only a span over its control array, so
 * both are namespace-scope constants and a returned reference stays valid for the whole run. The
 * two version texts must come from the build as string literals, since the About dialog joins them
 * to its own text at compile time.
 */
#include "window_resources.h"

#include <array>
#include <utility>

#ifndef CODELOOK_FILE_VERSION
#error "CODELOOK_FILE_VERSION must be set by the build"
#endif
#ifndef CODELOOK_PRODUCT_VERSION
#error "CODELOOK_PRODUCT_VERSION must be set by the build"
#endif

namespace codelook {
namespace {

// The size must match the rows: an extra row fails to compile, while a missing one leaves an entry
// with id 0 and a null text, from which LoadProgramString would build a string.
constexpr std::array<std::pair<unsigned, const char*>, 7> kStringTable = {{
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

// Moving a row changes the tab order. The rectangles stay inside the dialog's 315 by 135 units:
// the description box ends at 3 + 311 = 314 and 40 + 92 = 132.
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

// Scans from the top, so the first row with the id wins: 59137 is met at the third row and gives
// "CAP".
std::string LoadProgramString(unsigned id) {
    for (const auto& [key, text] : kStringTable) {
        if (key == id) return text;
    }
    return {};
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
