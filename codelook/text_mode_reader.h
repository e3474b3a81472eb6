// Line reading as the sense data file has always been read: a text-mode stream on a
// platform whose files use CR LF line ends, taken one fgets call at a time through a
// fixed 255-byte buffer.
//
// The file's bytes become characters as follows:
//   - CR LF is one line end (LF); a lone LF is a line end too; a CR not followed by LF
//     is an ordinary character;
//   - the first Ctrl-Z (0x1A) ends the file, wherever it stands;
//   - every other byte, NUL included, is an ordinary character.
// One read yields at most kMaxPieceChars characters counted after that conversion,
// the line end included when it fits. A longer line therefore arrives in pieces, and
// every piece after the first is a line of its own to the caller.
//
// The reader fills a large block at a time instead of one character at a time, which
// is what makes a lookup run at the speed of a plain fgets loop.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace codelook {

// One read through the line buffer.
struct LinePiece {
    // The characters read, without the line end; may hold NUL bytes. Valid until the
    // next call to TextModeReader::Next.
    std::string_view content;
    // True when the read ended at a line end, false when it stopped at the buffer limit
    // or at the end of the file.
    bool endsLine = false;
};

class TextModeReader {
public:
    // Size of the line buffer of the original reader, terminating NUL included.
    static constexpr std::size_t kLineBufferSize = 255;
    // Characters one read yields at most, the line end included.
    static constexpr std::size_t kMaxPieceChars = kLineBufferSize - 1;
    static constexpr std::size_t kDefaultBlockSize = 64 * 1024;
    // The block must hold a whole piece with its CR LF twice over, so that moving the
    // unread rest to the front always leaves room to read more.
    static constexpr std::size_t kMinBlockSize = 2 * (kMaxPieceChars + 2);

    // Reads from fd, which the caller keeps open for the reader's life and closes.
    explicit TextModeReader(int fd, std::size_t blockSize = kDefaultBlockSize);

    // Takes the next piece. Returns false at the end of the file, at Ctrl-Z and after a
    // read failure, which all count as the end of the file.
    bool Next(LinePiece& piece);

    // The same reading over bytes in memory: `bytes` is the file up to its first Ctrl-Z,
    // `at` where a piece starts (0, or where a previous call left it), moved past the
    // piece taken. Starting anew at any piece's start gives the pieces that follow it.
    static bool PieceIn(std::string_view bytes, std::size_t& at, LinePiece& piece);

private:
    // Makes at least `wanted` unread bytes available, unless the file ends first.
    void Fill(std::size_t wanted);

    int fd_;
    std::size_t capacity_;
    std::unique_ptr<char[]> block_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last byte read
    bool atEnd_ = false;     // nothing more is to be read from fd_
};

// A file opened read-only and closed when the object goes away.
class ReadOnlyFile {
public:
    // Opens path for reading. Returns std::nullopt when it cannot be opened or is not a
    // regular file (a directory, FIFO, device or socket is never a data file, and
    // opening one never blocks); `err`, when given, then says why in words.
    static std::optional<ReadOnlyFile> Open(const std::string& path, std::string* err = nullptr);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    int fd() const { return fd_; }

private:
    explicit ReadOnlyFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace codelook
