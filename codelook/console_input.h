// What the console modes read: standard input or a named file, taken in blocks as they
// arrive, and whether the next read would have to wait for a writer, which is when
// what was answered so far must reach its reader (a pipe, a terminal) at once.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace codelook {

class ByteInput {
public:
    virtual ~ByteInput() = default;
    // Reads at most `size` bytes into `buffer`, waiting only until some are there.
    // Returns how many, 0 at the end of the input, or -1 after a read error (`err`
    // then says why, in the system's words).
    virtual long long Read(char* buffer, std::size_t size, std::string* err) = 0;
    // True when the next Read may wait: nothing more has arrived on a pipe or terminal.
    // A file on disk never waits.
    virtual bool NextReadMayWait() = 0;
};

// The process's standard input, read in binary.
std::unique_ptr<ByteInput> StandardInput();

// A named file; null when it cannot be opened (`err` says why).
std::unique_ptr<ByteInput> OpenInputFile(const std::string& path, std::string* err);

// A stream's bytes (tests, and the standard input a caller handed in as std::cin): its
// reads never wait.
std::unique_ptr<ByteInput> StreamInput(std::istream& in);

}  // namespace codelook
