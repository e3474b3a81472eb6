// Where a minimised dialog draws its icon: centred in the client area, with the
// half-pixel rounded the way signed integer division rounds (towards zero), so a
// client area narrower than the icon gives a negative offset of the right size.
#pragma once

namespace pagelaunch {

struct IconPosition {
    int x;
    int y;
    bool operator==(const IconPosition&) const = default;
};

constexpr IconPosition IconicPaintPosition(int left, int top, int right, int bottom, int cx,
                                           int cy) {
    return {(right - left - cx + 1) / 2, (bottom - top - cy + 1) / 2};
}

}  // namespace pagelaunch
