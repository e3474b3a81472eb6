// The repair run's platform pieces on POSIX systems: open(2) and fstat(2) for the
// file probe, isatty(3), and mmap(2) for large record buffers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "repair_run.h"

namespace linkmend {

Openability SystemFileProbe::Probe(const std::string& fileName) {
    // A trial open, closed again at once: the service opens the file by itself,
    // and holding it here would only get in its way.
    // Without blocking: a FIFO under the name would wait for a writer forever.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only "no such file or directory" is a missing file. A path that runs
        // through a plain file (ENOTDIR), a denied permission, a loop of links
        // or an overlong name all name something that cannot be opened.
        return errno == ENOENT ? Openability::kMissing : Openability::kUnreadable;
    }
    // Linux lets a directory be opened for reading, but it is never a file the
    // service could read a configuration from; nor is a FIFO, device or socket.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? Openability::kOpenable : Openability::kUnreadable;
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

namespace {

// From this size on a record buffer gets pages of its own, asked to be huge
// pages: a full configuration's buffer is about 114 MiB, and touching it page
// by page would cost tens of thousands of page faults.
constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

}  // namespace

void* HeapAllocator::Allocate(std::size_t bytes) {
    if (bytes < kLargeBuffer) return std::calloc(bytes, 1);
    void* buffer =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) return nullptr;
    // Only a hint: without transparent huge pages the buffer works the same.
    ::madvise(buffer, bytes, MADV_HUGEPAGE);
    return buffer;
}

void HeapAllocator::Release(void* buffer, std::size_t bytes) {
    if (bytes < kLargeBuffer) {
        std::free(buffer);
    } else {
        ::munmap(buffer, bytes);
    }
}

}  // namespace linkmend
