#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_bytes.h"

namespace codelook {

char* AllocateFileMemory(std::size_t size) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    // The pages are made at once rather than one fault at a time as the file fills
    // them, which is most of what reading a large data file would otherwise cost.
    flags |= MAP_POPULATE;
#endif
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
}

void ReleaseFileMemory(char* data, std::size_t size) {
    ::munmap(data, size);
}

char* MapFileMemory(int fd, std::size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // Whoever else may write the file could cut it short under the mapping.
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return nullptr;
    if (static_cast<std::size_t>(st.st_size) != size || ::lseek(fd, 0, SEEK_CUR) != 0)
        return nullptr;
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    void* memory = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
}

}  // namespace codelook
