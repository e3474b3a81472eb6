#include <new>

#include "file_bytes.h"

namespace codelook {

char* AllocateFileMemory(std::size_t size) {
    return new (std::nothrow) char[size];
}

void ReleaseFileMemory(char* data, std::size_t /*size*/) {
    delete[] data;
}

}  // namespace codelook
