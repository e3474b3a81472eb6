// A disk that fills up, for tests of what a full disk leaves behind. While a FullDisk
// lives, SQLite's own file layer writes to the files it counts until the space given
// is taken, and then fails as the system's ENOSPC makes it fail (SQLITE_FULL), the
// files of every connection alike, whatever file layer of ours sits on top. Writes a
// test makes itself count against the same space through Take and Took.
// POSIX only: the fault goes in through SQLite's seam for its unix layer's system
// calls (write, pwrite64).
#pragma once

#include <climits>
#include <cstddef>
#include <string>

namespace test_support {

class FullDisk {
public:
    static constexpr long long kUnlimited = LLONG_MAX;

    // Counts writes to files whose path ends in `suffix`, or to every file when it is
    // empty; others are written as ever. The disk starts with room to spare. One at a
    // time: the fault is put into the one default file layer of the process.
    explicit FullDisk(std::string suffix = "");
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // From now on `bytes` more bytes fit (0: the disk is full), and the count of bytes
    // written starts again.
    void SetSpace(long long bytes);
    void Fill() { SetSpace(0); }
    void Free() { SetSpace(kUnlimited); }
    // Bytes written to counted files since the last SetSpace.
    long long Written() const;

    // For a test's own write calls: how many of `wanted` bytes still fit, 0 with
    // errno ENOSPC when none do; then Took with what was written (a failed or empty
    // write counts nothing).
    static std::size_t Take(std::size_t wanted);
    static void Took(long long bytes);
};

}  // namespace test_support
