/*
 * Loads an open file into a buffer that is released through ReleaseFileMemory, whichever way it
 * was filled. Read first asks MapFileMemory for the file in place and, when that gives null, fills
 * allocated memory until the end of the file, growing it as needed. Both paths feed the same
 * callback, and both build a local object that is moved into the caller's only on success, so a
 * failure leaves the caller's object untouched and the destructor releases what was gathered.
 */
#include "file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace codelook {

namespace {

long long ReadSome(int fd, char* to, std::size_t size) {
#ifdef _WIN32
    // _read returns an int, so the cap of 1 << 30 keeps every possible count within it; the
    // caller's loop fetches the rest.
    return _read(fd, to, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
    for (;;) {
        const ssize_t got = ::read(fd, to, size);
        // A signal that arrives before any byte does gives EINTR, which is no failure of the file,
        // so the read is tried again.
        if (got >= 0 || errno != EINTR) return got;
    }
#endif
}

}  // namespace

FileBytes::Status FileBytes::Read(int fd, std::size_t expected, std::size_t limit, FileBytes* out,
                                  std::string* err, const OnRead& onRead) {
    FileBytes bytes;
    // A data file seen in place costs neither the copy nor fresh memory to copy into,
    // which is most of what reading a large one costs.
    if (expected > 0 && expected <= limit) {
        if (char* mapped = MapFileMemory(fd, expected)) {
            bytes.data_ = mapped;
            bytes.size_ = bytes.capacity_ = expected;
            // The whole file is there already; it is only shown in steps. Stopping early ends the
            // calls but not the view, which still covers all `expected` bytes, whereas the read
            // path keeps just what was read so far.
            for (std::size_t fresh = 0; fresh < expected && onRead;) {
                const std::size_t next = std::min(expected, fresh + kReadBytes);
                if (!onRead(bytes.View().substr(0, next), fresh)) break;
                fresh = next;
            }
            *out = std::move(bytes);
            return Status::kRead;
        }
    }
    // One byte more than expected shows at once whether the file has grown.
    bytes.capacity_ = std::min(expected, limit) + 1;
    bytes.data_ = AllocateFileMemory(bytes.capacity_);
    if (bytes.data_ == nullptr) {
        if (err != nullptr) *err = std::strerror(ENOMEM);
        return Status::kReadError;
    }
    for (;;) {
        if (bytes.size_ == bytes.capacity_) {
            // A full buffer of more than `limit` bytes proves the file too large. With expected
            // 100 and limit 150 the capacity goes from 101 to min(202, 151) = 151, and filling
            // that ends here.
            if (bytes.capacity_ > limit) return Status::kTooLarge;
            const std::size_t grown = std::min(bytes.capacity_ * 2, limit + 1);
            char* larger = AllocateFileMemory(grown);
            if (larger == nullptr) {
                if (err != nullptr) *err = std::strerror(ENOMEM);
                return Status::kReadError;
            }
            std::memcpy(larger, bytes.data_, bytes.size_);
            ReleaseFileMemory(bytes.data_, bytes.capacity_);
            bytes.data_ = larger;
            bytes.capacity_ = grown;
        }
        // With someone to see the bytes, each read stops at kReadBytes, so that they
        // are looked at while still in the processor's cache.
        const std::size_t room = bytes.capacity_ - bytes.size_;
        const long long got =
            ReadSome(fd, bytes.data_ + bytes.size_, onRead ? std::min(room, kReadBytes) : room);
        if (got < 0) {
            if (err != nullptr) *err = std::strerror(errno);
            return Status::kReadError;
        }
        if (got == 0) break;
        const std::size_t fresh = bytes.size_;
        bytes.size_ += static_cast<std::size_t>(got);
        if (onRead && !onRead(bytes.View(), fresh)) break;
    }
    *out = std::move(bytes);
    return Status::kRead;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        // The memory is released with its capacity, not its size: on POSIX the length given must
        // cover the whole mapping, including the part that was not filled.
        if (data_ != nullptr) ReleaseFileMemory(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

FileBytes::~FileBytes() {
    if (data_ != nullptr) ReleaseFileMemory(data_, capacity_);
}

}  // namespace codelook
