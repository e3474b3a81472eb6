/*
 * Implements the helpers the fuzz targets share, over standard file streams and one temporary
 * folder per process.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "testing/test_support.h"

namespace fuzz {

void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    // abort skips the destructors of static objects, so a failed check leaves the scratch folder
    // in place.
    std::abort();
}

const std::string& ScratchDir() {
    // Destroyed at exit, which removes the folder and what the target left there.
    static const auto dir = std::make_unique<test_support::TempDir>();
    return dir->path();
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a late write error shows only in the test after it.
    out.close();
    if (!out) Fail(__FILE__, __LINE__, "cannot write the scratch file " + path);
}

// Unlike WriteFile, does not stop on failure: a file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz
