// Build tool: writes icon resource 128 as the PNG files that the desktop's icon
// theme wants, from the same pictures that are compiled into the program.
//   codelook_icon_export OUT16.png OUT32.png
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>

#include "resources/codelook16.xpm"
#include "resources/codelook32.xpm"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT16.png OUT32.png\n", argv[0]);
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "%s: cannot initialise wxWidgets\n", argv[0]);
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler);
    const struct {
        const char* const* xpm;
        const char* path;
    } pictures[] = {{codelook_icon_16, argv[1]}, {codelook_icon_32, argv[2]}};
    for (const auto& picture : pictures) {
        const wxImage image(picture.xpm);
        if (!image.IsOk() || !image.SaveFile(picture.path, wxBITMAP_TYPE_PNG)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], picture.path);
            return 1;
        }
    }
    return 0;
}
