// The launcher dialog's layout as data: every control with its id, kind, stored
// text, place and size in dialog units. Template order is tab order. Texts that
// begin with "*" (after an "&", where there is one), the "xxxx" of the instruction
// field and the caption are placeholders that are replaced before the dialog shows.
#pragma once

#include <array>

namespace pagelaunch {

enum class ControlKind { Button, Static, Edit };

// The few style bits that change what a control does.
enum ControlStyle : unsigned int {
    kStyleNone = 0,
    kStyleDefaultButton = 1u << 0,  // Enter anywhere in the dialog presses it
    kStyleTabStop = 1u << 1,
    kStyleGroup = 1u << 2,
    kStyleBorder = 1u << 3,
    kStyleAutoHScroll = 1u << 4,  // single-line field that scrolls instead of limiting
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    unsigned int style;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;  // dialog units
    std::array<ControlTemplate, 10> controls;
};

// Control ids of the launcher dialog.
enum ControlId : int {
    IDC_OK = 1,
    IDC_CANCEL = 2,
    IDC_URL = 1001,
    IDC_URL_LABEL = 1002,
    IDC_PATH_LABEL = 1003,
    IDC_BROWSER_PATH = 1004,
    IDC_BROWSE = 1005,
    IDC_INSTRUCTIONS = 1006,
    IDC_REDISCOVER = 1007,
    IDC_DEFAULTS = 1008,
};

extern const DialogTemplate kBrowserLaunchTemplate;

}  // namespace pagelaunch
