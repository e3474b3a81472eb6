// The lookup window's entry point. `codelook` execs this program when it is started
// without arguments; it reads SENSDATA.DAT from the working directory it inherits (or,
// when that has none, the installed data file) and finds the help page and the
// installed data relative to its own path.
#include "dialogkit/dialog_program.h"
#include "sense_lookup_app.h"

int main(int argc, char** argv) {
    return dialogkit::RunDialogProgram(new codelook::CSenseLookupApp, argc, argv,
                                       "codelook: cannot open the display; use 'codelook --lookup "
                                       "CODE' for a lookup without a window\n");
}
