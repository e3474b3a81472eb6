// The repair run's platform pieces on POSIX systems: open(2) and fstat(2) for the
// file probe, isatty(3), and mmap(2) for large record buffers.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cfgsvc/edit_files.h"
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

// The service works beside the file a link finally names, and refuses a journal, a
// log or a lock file there that is not a plain file of the configuration's owner or
// of the caller: the first such file is named, else the configuration itself.
std::string SystemFileProbe::RefusedFile(const std::string& fileName) {
    char* real = ::realpath(fileName.c_str(), nullptr);
    const std::string file = real != nullptr ? std::string(real) : fileName;
    std::free(real);
    struct stat config {};
    if (::stat(file.c_str(), &config) != 0 || !S_ISREG(config.st_mode)) return fileName;
    const auto slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    for (const std::string& beside :
         {name + "-journal", name + "-wal", cfgsvc::HiddenNameFor(name, cfgsvc::kLockSuffix)}) {
        const std::string path = dir + "/" + beside;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) return path + " (a folder)";
        if (S_ISLNK(st.st_mode)) return path + " (a symbolic link)";
        if (!S_ISREG(st.st_mode)) return path + " (not a plain file)";
        if (st.st_nlink != 1) return path + " (a file with other names)";
        if (st.st_uid != config.st_uid && st.st_uid != ::geteuid()) {
            const struct passwd* owner = ::getpwuid(st.st_uid);
            return path + " (a file of user " +
                   (owner != nullptr ? std::string(owner->pw_name)
                                     : "#" + std::to_string(st.st_uid)) +
                   ")";
        }
    }
    return fileName;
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
