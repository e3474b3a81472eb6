/*
 * Passes the arguments after the program name to RunRegtool, whose result becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "winreg/regtool_cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return winreg::RunRegtool(args, std::cout, std::cerr);
}
