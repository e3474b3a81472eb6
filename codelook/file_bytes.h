// The whole of an open file in memory, for the data file that many lookups answer from.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace codelook {

class FileBytes {
public:
    enum class Status { kRead, kTooLarge, kReadError };

    // Reads fd from where it stands to its end. `expected` is the size the file had
    // when it was opened; a file that turns out to hold more than `limit` bytes is
    // not kept (kTooLarge), and a failed read gives kReadError with `err` saying why.
    // `onRead`, when given, sees the bytes read so far after each read of at most
    // kReadBytes (fresh from `freshFrom` on), while they are still in the processor's
    // cache; when it returns false, nothing more is read.
    using OnRead = std::function<bool(std::string_view soFar, std::size_t freshFrom)>;
    static Status Read(int fd, std::size_t expected, std::size_t limit, FileBytes* out,
                       std::string* err, const OnRead& onRead = {});
    static constexpr std::size_t kReadBytes = 256 * 1024;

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

// The first `size` bytes of fd, which stands at its start, seen in place where the
// platform can (null otherwise: the bytes are then read). Only a file that nobody but
// its reader and the administrator can change is mapped, since a mapped file that
// someone cuts short takes its reader down; released with ReleaseFileMemory.
char* MapFileMemory(int fd, std::size_t size);

}  // namespace codelook
