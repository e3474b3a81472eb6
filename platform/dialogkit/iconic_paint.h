// Where a minimised dialog draws its icon. CTemplateDlg::PaintIconic does the
// drawing; the arithmetic is here so it can be checked without a display.
#pragma once

namespace dialogkit {

// A client rectangle in the window system's convention: right and bottom lie one
// past the last pixel.
struct ClientRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct IconOrigin {
    int x = 0;
    int y = 0;
    friend constexpr bool operator==(const IconOrigin&, const IconOrigin&) = default;
};

// The top-left corner at which an icon of iconWidth by iconHeight pixels is drawn
// centred in `client`: (extent - icon + 1) / 2 on each axis, with C++'s division
// that truncates toward zero, so a client narrower than the icon gives a negative
// origin and the icon is clipped evenly on both sides.
constexpr IconOrigin IconicIconOrigin(const ClientRect& client, int iconWidth, int iconHeight) {
    return IconOrigin{(client.right - client.left - iconWidth + 1) / 2,
                      (client.bottom - client.top - iconHeight + 1) / 2};
}

}  // namespace dialogkit
