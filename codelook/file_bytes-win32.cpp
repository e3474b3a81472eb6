#include <new>

#include "file_bytes.h"

namespace codelook {

char* AllocateFileMemory(std::size_t size) {
    return new (std::nothrow) char[size];
}

void ReleaseFileMemory(char* data, std::size_t /*size*/) {
    delete[] data;
}

// The data file is read: mapping it would keep it from being replaced while a window
// has it open.
char* MapFileMemory(int /*fd*/, std::size_t /*size*/) {
    return nullptr;
}

}  // namespace codelook
