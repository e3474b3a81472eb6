// The resources of codelook's window: its string table and its two dialog
// templates, kept as data so that the layout can be read and checked in one place.
//
// Positions and sizes are in dialog units: a quarter of the dialog font's average
// character width horizontally and an eighth of its height vertically. The toolkit
// layer converts them with the font actually in use.
#pragma once

#include <functional>
#include <span>
#include <string>

namespace codelook {

// Command and control ids.
inline constexpr int kIdOk = 1;       // Exit button; ends a dialog with result 1.
inline constexpr int kIdCancel = 2;   // Escape key and close box; result 2.
inline constexpr int kIdStatic = -1;  // A control that nothing refers to.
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

// Loads a string resource by id; a missing string gives the empty text.
using StringLoader = std::function<std::string(unsigned id)>;

// The program's own string table.
std::string LoadProgramString(unsigned id);

enum class ControlKind {
    PushButton,
    DefaultPushButton,
    StaticText,
    Edit,
    MultiLineEdit,
    Icon,
};

// Control styles that change behaviour on every toolkit.
enum ControlStyle : unsigned {
    kTabStop = 1u << 0,
    kGroup = 1u << 1,
    kBorder = 1u << 2,
    kVerticalScroll = 1u << 3,
    kUpperCase = 1u << 4,   // every typed letter is stored in upper case
    kWantReturn = 1u << 5,  // Enter inserts a line break instead of pressing the default button
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;  // for an Icon, unused: `resource` names the icon
    int x, y, cx, cy;
    unsigned styles;
    int resource = 0;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int x, y, cx, cy;                           // cx and cy measure the client area
    std::span<const ControlTemplate> controls;  // template order is tab order
};

const DialogTemplate& SenseLookupDialogTemplate();
const DialogTemplate& AboutDialogTemplate();

// Version resource: file version and product version of the program.
const char* FileVersion();
const char* ProductVersion();

}  // namespace codelook
