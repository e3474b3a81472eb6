// Entry point for GoogleTest programs that create wx windows.
//
// The toolkit starts as in the dialog programs, with a plain application object.
// Listing tests (CTest's discovery step) must not need a display, so that path
// returns before wx is touched.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstdio>

#include "dialogkit/dialog_program.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    if (!dialogkit::StartToolkit(new wxApp, argc, argv)) {
        fprintf(stderr, "cannot initialise wxWidgets (is DISPLAY set?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    const int result = RUN_ALL_TESTS();
    dialogkit::StopToolkit();
    return result;
}
