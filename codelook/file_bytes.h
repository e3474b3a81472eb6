// The whole of an open file in memory, for the data file that many lookups answer from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace codelook {

class FileBytes {
public:
    enum class Status { kRead, kTooLarge, kReadError };

    // Reads fd from where it stands to its end. `expected` is the size the file had
    // when it was opened; a file that turns out to hold more than `limit` bytes is
    // not kept (kTooLarge), and a failed read gives kReadError with `err` saying why.
    static Status Read(int fd, std::size_t expected, std::size_t limit, FileBytes* out,
                       std::string* err);

    FileBytes() = default;
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::string_view View() const { return {data_, size_}; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Memory for FileBytes, per platform: handed over ready to be written, so that filling
// it costs no fault per page (null when there is none).
char* AllocateFileMemory(std::size_t size);
void ReleaseFileMemory(char* data, std::size_t size);

}  // namespace codelook
