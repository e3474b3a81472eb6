// Icon resource 128, the program's picture: a page of sense code text under a
// magnifying glass, in a 32 by 32 and a 16 by 16 image.
#pragma once

#include <wx/iconbndl.h>

namespace codelook {

wxIconBundle LoadMainIcon();

}  // namespace codelook
