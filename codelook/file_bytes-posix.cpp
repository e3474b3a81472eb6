#include <sys/mman.h>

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

}  // namespace codelook
