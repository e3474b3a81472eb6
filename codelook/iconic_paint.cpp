/*
 * Finds the top-left corner that centres an icon in a client area.
 */
#include "iconic_paint.h"

namespace codelook {

IconOrigin IconicIconOrigin(const ClientRect& client, int iconWidth, int iconHeight) {
    // The + 1 rounds an odd gap up: a width of 37 and an icon of 32 give (5 + 1) / 2 = 3.
    return IconOrigin{(client.right - client.left - iconWidth + 1) / 2,
                      (client.bottom - client.top - iconHeight + 1) / 2};
}

}  // namespace codelook
