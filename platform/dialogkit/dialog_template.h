// Dialog templates as data: every control of a dialog with its id, kind, text,
// place and size, in the order that is also the tab order. No window toolkit here,
// so a program's templates, ids and the launch loop's results can be used and
// checked without a display; CTemplateDlg (template_dialog.h) builds the window.
//
// Positions and sizes are in dialog units: a quarter of the dialog font's average
// character width horizontally and an eighth of its height vertically. The toolkit
// layer converts them with the font actually in use.
#pragma once

#include <span>

namespace dialogkit {

// The two standard commands, which are also a modal run's results.
inline constexpr int kIdOk = 1;       // OK or Exit button; ends a dialog with result 1.
inline constexpr int kIdCancel = 2;   // Cancel, Escape key and close box; result 2.
inline constexpr int kIdStatic = -1;  // A control that nothing refers to.

enum class ControlKind {
    PushButton,
    DefaultPushButton,  // Enter anywhere in the dialog presses it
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
    kUpperCase = 1u << 4,    // every typed letter is stored in upper case
    kWantReturn = 1u << 5,   // Enter inserts a line break instead of pressing the default button
    kAutoHScroll = 1u << 6,  // single-line field that scrolls instead of limiting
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

}  // namespace dialogkit
