#include "text_mode_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace codelook {

namespace {

constexpr char kCtrlZ = '\x1a';

#ifdef _WIN32
// The C runtime's own text mode would convert line ends and stop at Ctrl-Z by its own
// rules; the conversion is this reader's, so the file is read as it is.
constexpr int kOpenFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
// Without blocking: a FIFO put in the data file's place would wait for a writer.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#endif

}  // namespace

TextModeReader::TextModeReader(int fd, std::size_t blockSize)
    : fd_(fd),
      capacity_(std::max(blockSize, kMinBlockSize)),
      block_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

void TextModeReader::Fill(std::size_t wanted) {
    if (atEnd_ || end_ - begin_ >= wanted) return;
    if (begin_ > 0) {
        std::memmove(block_.get(), block_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (!atEnd_ && end_ - begin_ < wanted) {
        const ssize_t got = ::read(fd_, block_.get() + end_, capacity_ - end_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A read failure ends the file just as its real end does.
            atEnd_ = true;
            break;
        }
        char* fresh = block_.get() + end_;
        // Nothing after the first Ctrl-Z is ever part of the file, so the block is cut
        // there once and the piece logic never needs to look for it.
        if (const void* stop = std::memchr(fresh, kCtrlZ, static_cast<std::size_t>(got))) {
            end_ += static_cast<std::size_t>(static_cast<const char*>(stop) - fresh);
            atEnd_ = true;
            break;
        }
        end_ += static_cast<std::size_t>(got);
    }
}

bool TextModeReader::Next(LinePiece& piece) {
    // A piece of kMaxPieceChars characters may consume one byte more than that when it
    // ends in CR LF, so that many bytes must be in view to decide where it ends.
    Fill(kMaxPieceChars + 1);
    std::size_t at = 0;
    if (!PieceIn(std::string_view(block_.get() + begin_, end_ - begin_), at, piece)) return false;
    begin_ += at;
    return true;
}

bool TextModeReader::PieceIn(std::string_view bytes, std::size_t& at, LinePiece& piece) {
    constexpr std::size_t kWindow = kMaxPieceChars + 1;
    if (at >= bytes.size()) return false;
    const std::size_t available = bytes.size() - at;
    const char* start = bytes.data() + at;
    const std::size_t scan = std::min(available, kWindow);
    if (const void* found = std::memchr(start, '\n', scan)) {
        const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - start);
        // Only a CR directly before the LF belongs to the line end; any other CR is an
        // ordinary character, so the piece is the raw bytes with that one CR dropped.
        const std::size_t length = (lf > 0 && start[lf - 1] == '\r') ? lf - 1 : lf;
        if (length + 1 <= kMaxPieceChars) {
            piece.content = std::string_view(start, length);
            piece.endsLine = true;
            at += lf + 1;
            return true;
        }
    }
    // No line end fits: the buffer takes as many characters as it can hold. A CR among
    // them is never the first half of a CR LF, as that case was taken above.
    const std::size_t length = std::min(available, kMaxPieceChars);
    piece.content = std::string_view(start, length);
    piece.endsLine = false;
    at += length;
    return true;
}

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, std::string* err) {
    int fd;
    do {
        fd = ::open(path.c_str(), kOpenFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int reason = errno;
        // Windows refuses to open a folder with "permission denied"; it is said as
        // Linux says it, so the reason names what is wrong.
        struct stat named {};
        const bool folder = ::stat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode);
        if (err != nullptr) *err = std::strerror(folder ? EISDIR : reason);
        return std::nullopt;
    }
    ReadOnlyFile file(fd);
    // Linux opens a directory for reading; the file systems the data file came from do
    // not, and reading one only fails later, so it is refused here, as is anything
    // else that is not a plain file.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        if (err != nullptr) *err = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder gets the words the system has for reading one.
        if (err != nullptr)
            *err = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return std::nullopt;
    }
#ifndef _WIN32
    // Reads of the data file wait for the disk as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace codelook
