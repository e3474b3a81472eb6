// A child for the starter's tests: writes the command line it was given and the
// arguments its C runtime split from it, one per line, to the file named by
// $ARGV_RECORD.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* out = std::getenv("ARGV_RECORD");
    if (out == nullptr) return 2;
    std::FILE* file = std::fopen(out, "wb");
    if (file == nullptr) return 3;
    std::fprintf(file, "%s\n", GetCommandLineA());
    for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return 0;
}
