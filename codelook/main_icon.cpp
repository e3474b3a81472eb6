#include "main_icon.h"

#include <wx/icon.h>

#include "resources/codelook16.xpm"
#include "resources/codelook32.xpm"

namespace codelook {

wxIconBundle LoadMainIcon() {
    wxIconBundle bundle;
    bundle.AddIcon(wxIcon(codelook_icon_32));
    bundle.AddIcon(wxIcon(codelook_icon_16));
    return bundle;
}

}  // namespace codelook
