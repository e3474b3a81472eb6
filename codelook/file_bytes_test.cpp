/*
 * Checks which files MapFileMemory agrees to map, and that FileBytes::Read behaves alike for
 * mapped and for read files. Each test writes a known pattern to a temporary file and uses the
 * file's mode to steer which path is taken: 0644 lets it be mapped, while write permission for
 * group or others forces reading.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace codelook {
namespace {

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    // Steps of 7 through the 26 letters give a, h, o, v, c and so on, repeating only after 26
    // bytes, so a piece shifted by a few bytes does not compare equal.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
}

int OpenWith(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The mode is set on the open descriptor because the umask could strip the write bits from the
    // mode given to open, and because a read-only mode must not get in the way of the write above.
    EXPECT_EQ(::fchmod(fd, mode), 0);
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Only a file that nobody else may cut short is mapped; everything else is read.
TEST(FileBytes, MapsOnlyWhatNobodyElseCanChange) {
    test_support::TempDir dir;
    const std::string text = Pattern(10000);
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
        off_t startAt;
        std::size_t size;
        bool mapped;
    } cases[] = {
        {"own file, 0644", 0644, false, 0, text.size(), true},
        {"own file, 0444", 0444, false, 0, text.size(), true},
        {"group may write", 0664, false, 0, text.size(), false},
        {"others may write", 0646, false, 0, text.size(), false},
        {"not at its start", 0644, false, 10, text.size(), false},
        {"size no longer the one expected", 0644, false, 0, text.size() - 1, false},
        {"another user's", 0644, true, 0, text.size(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case needs a file whose owner is neither the caller nor root, so it is skipped for
        // other users.
        if (c.otherOwner && ::geteuid() != 0) continue;  // only root can give a file away
        const int fd = OpenWith(dir / "data", text, c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        }
        ::lseek(fd, c.startAt, SEEK_SET);
        char* memory = MapFileMemory(fd, c.size);
        EXPECT_EQ(memory != nullptr, c.mapped);
        if (memory != nullptr) {
            EXPECT_EQ(std::string(memory, c.size), text);
            ReleaseFileMemory(memory, c.size);
        }
        ::close(fd);
    }
    // A pipe is not a regular file and has no size to compare, so it has to be refused whatever
    // size is asked for.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_EQ(MapFileMemory(ends[0], 1), nullptr);
    ::close(ends[0]);
    ::close(ends[1]);
}

// Mapped or read, the caller gets the same bytes, shown in the same pieces of at most
// kReadBytes, and can stop early the same way.
TEST(FileBytes, MappedAndReadFilesLookTheSame) {
    test_support::TempDir dir;
    // Two full pieces and a rest: 2 * 262144 + 123 = 524411 bytes, shown as the ranges 0 to
    // 262144, to 524288 and to 524411.
    const std::string text = Pattern(FileBytes::kReadBytes * 2 + 123);
    using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;
    const auto readWith = [&](mode_t mode, std::size_t stopAfter, Pieces* pieces) {
        const int fd = OpenWith(dir / "data", text, mode);
        FileBytes bytes;
        std::string err;
        const auto onRead = [&](std::string_view soFar, std::size_t fresh) {
            EXPECT_EQ(soFar, std::string_view(text).substr(0, soFar.size()));
            pieces->emplace_back(soFar.size(), fresh);
            // Returning false at the piece numbered `stopAfter` ends the run; 100 is never reached
            // with three pieces, and 1 stops after the first.
            return pieces->size() < stopAfter;
        };
        EXPECT_EQ(FileBytes::Read(fd, text.size(), text.size() * 2, &bytes, &err, onRead),
                  FileBytes::Status::kRead)
            << err;
        ::close(fd);
        return std::string(bytes.View());
    };
    for (const std::size_t stopAfter : {std::size_t{100}, std::size_t{1}}) {
        Pieces mappedPieces, readPieces;
        const std::string mapped = readWith(0644, stopAfter, &mappedPieces);
        const std::string read = readWith(0666, stopAfter, &readPieces);
        EXPECT_EQ(mappedPieces, readPieces);
        for (const auto& [size, fresh] : readPieces) EXPECT_LE(size - fresh, FileBytes::kReadBytes);
        // After an early stop the contents differ by design, the mapped view being whole and the
        // read one ending at the first piece, so they are compared only for full runs.
        if (stopAfter > 1) {
            EXPECT_EQ(mapped, text);
            EXPECT_EQ(read, text);
            EXPECT_EQ(readPieces.size(), 3u);
        }
    }
}

}  // namespace
}  // namespace codelook
