#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "regtool_cli.h"

int main(int argc, char** argv) {
    int status = regtool::kStoreError;
    // The last resort: whatever escapes the command is reported as a failure in words,
    // never as an abort with a core dump.
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        status = regtool::Run(args, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "regtool: unexpected failure: " << error.what() << "\n";
        return regtool::kStoreError;
    } catch (...) {
        std::cerr << "regtool: unexpected failure\n";
        return regtool::kStoreError;
    }
    // The last of the output may only reach the file when standard output is closed.
    if (std::fclose(stdout) != 0 && status == regtool::kOk) {
        std::cerr << "regtool: cannot write to standard output: " << std::strerror(errno) << "\n";
        return regtool::kOutputFailed;
    }
    return status;
}
