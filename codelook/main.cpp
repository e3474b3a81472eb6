// codelook for consoles: the lookup window is not part of this program yet, so without
// arguments it explains its command line.
#include <iostream>

#include "console_lookup.h"

int main(int argc, char** argv) {
    if (const std::optional<int> status =
            codelook::RunConsoleCommand(argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    codelook::WriteUsage(std::cout);
    std::cout.flush();
    return std::cout ? 0 : codelook::kOutputFailureStatus;
}
