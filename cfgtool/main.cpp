#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cfgtool.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    int status = cfgtool::kCfgtoolFailed;
    // The last resort: whatever escapes the command is reported as a failure in words,
    // never as an abort with a core dump.
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        status = cfgtool::RunCfgtool(args, std::cout, std::cerr);
        std::cout.flush();
        if (!std::cout && status == cfgtool::kCfgtoolOk) {
            std::cerr << "cfgtool: cannot write to standard output\n";
            return cfgtool::kCfgtoolFailed;
        }
    } catch (const std::exception& error) {
        std::cerr << "cfgtool: unexpected failure: " << error.what() << "\n";
        return cfgtool::kCfgtoolFailed;
    } catch (...) {
        std::cerr << "cfgtool: unexpected failure\n";
        return cfgtool::kCfgtoolFailed;
    }
    // The last of the output may only reach the file when standard output is closed.
    if (std::fclose(stdout) != 0 && status == cfgtool::kCfgtoolOk) {
        std::cerr << "cfgtool: cannot write to standard output: " << std::strerror(errno) << "\n";
        return cfgtool::kCfgtoolFailed;
    }
    return status;
}
