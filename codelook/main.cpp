// codelook's entry point: the console actions first, then the window.
#include <iostream>

#include "console_lookup.h"
#include "sense_lookup_app.h"

int main(int argc, char** argv) {
    // The console actions need no display, so they run before wx is touched.
    if (const auto status = codelook::RunConsoleCommand(argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    return codelook::RunWindowProgram(argc, argv);
}
