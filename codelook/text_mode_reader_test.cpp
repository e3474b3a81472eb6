#include "text_mode_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

namespace codelook {
namespace {

using test_support::TempDir;

struct Piece {
    std::string content;
    bool endsLine;
    bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& piece, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(piece.content) << (piece.endsLine ? ", LF}" : "}");
}

std::vector<Piece> ReadAll(int fd, std::size_t blockSize) {
    std::vector<Piece> pieces;
    TextModeReader reader(fd, blockSize);
    LinePiece piece;
    while (reader.Next(piece)) pieces.push_back({std::string(piece.content), piece.endsLine});
    return pieces;
}

std::vector<Piece> ReadFile(const TempDir& dir, const std::string& bytes,
                            std::size_t blockSize = TextModeReader::kDefaultBlockSize) {
    const auto file = ReadOnlyFile::Open(dir.Write("data", bytes));
    EXPECT_TRUE(file.has_value());
    if (!file) return {};
    return ReadAll(file->fd(), blockSize);
}

// The obvious model of the old reader, one character at a time: the text-mode
// conversion first, then fgets into a 255-byte buffer.
std::vector<Piece> ModelRead(const std::string& bytes) {
    std::string chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1a') break;
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        chars.push_back(bytes[i]);
    }
    std::vector<Piece> pieces;
    std::string buffer;
    for (const char c : chars) {
        if (c == '\n') {
            pieces.push_back({buffer, true});
            buffer.clear();
            continue;
        }
        buffer.push_back(c);
        if (buffer.size() == 254) {
            pieces.push_back({buffer, false});
            buffer.clear();
        }
    }
    if (!buffer.empty()) pieces.push_back({buffer, false});
    return pieces;
}

struct ReaderCase {
    const char* name;
    std::string bytes;
    std::vector<Piece> expected;
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, YieldsThePiecesOfTextModeFgets) {
    TempDir dir;
    EXPECT_EQ(ReadFile(dir, GetParam().bytes), GetParam().expected);
    EXPECT_EQ(ModelRead(GetParam().bytes), GetParam().expected) << "the model disagrees";
}

const std::string k253(253, 'a');
const std::string k254(254, 'b');

INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderTable,
    ::testing::Values(
        ReaderCase{"Empty", "", {}},
        ReaderCase{"LfLines", "abc\ndef\n", {{"abc", true}, {"def", true}}},
        ReaderCase{"CrLfLines", "abc\r\ndef\r\n", {{"abc", true}, {"def", true}}},
        ReaderCase{"LoneCrIsACharacter", "a\rb\r\n\r", {{"a\rb", true}, {"\r", false}}},
        ReaderCase{"CrCrLf", "a\r\r\n", {{"a\r", true}}},
        ReaderCase{"BlankLines", "\n\r\n\n", {{"", true}, {"", true}, {"", true}}},
        ReaderCase{"LastLineWithoutEnd", "abc\nxyz", {{"abc", true}, {"xyz", false}}},
        ReaderCase{"CtrlZEndsTheFile",
                   "abc\nde\x1a"
                   "f\nghi\n",
                   {{"abc", true}, {"de", false}}},
        ReaderCase{"CtrlZAtLineStart",
                   "abc\n\x1a"
                   "def\n",
                   {{"abc", true}}},
        ReaderCase{"CrBeforeCtrlZIsKept", "ab\r\x1a\n", {{"ab\r", false}}},
        ReaderCase{"NulIsACharacter", std::string("a\0b\n", 4), {{std::string("a\0b", 3), true}}},
        ReaderCase{"HighBytes", "\xff\xb2\x80\n", {{"\xff\xb2\x80", true}}},
        ReaderCase{"253PlusLfFits", k253 + "\n", {{k253, true}}},
        ReaderCase{"253PlusCrLfFits", k253 + "\r\n", {{k253, true}}},
        ReaderCase{"254PlusLfSplits", k254 + "\nx\n", {{k254, false}, {"", true}, {"x", true}}},
        ReaderCase{"254PlusCrLfSplits", k254 + "\r\n", {{k254, false}, {"", true}}},
        ReaderCase{"255Splits", k254 + "c\n", {{k254, false}, {"c", true}}},
        ReaderCase{"CrAtPiece254IsKept", k253 + "\rz\n", {{k253 + "\r", false}, {"z", true}}},
        ReaderCase{"254WithoutEnd", k254, {{k254, false}}},
        ReaderCase{"LongLine",
                   std::string(600, 'q') + "\n",
                   {{std::string(254, 'q'), false},
                    {std::string(254, 'q'), false},
                    {std::string(92, 'q'), true}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// Random files heavy in the bytes that matter, read with blocks of several sizes so that
// every case also meets a block boundary, must read exactly as the model does.
TEST(ReaderRandom, AgreesWithTheModelAcrossBlockBoundaries) {
    TempDir dir;
    std::mt19937 random(20261216);
    const char alphabet[] = {'a', 'C', '!', 'D', '\r', '\n', '\0', '\xff'};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const int runs = static_cast<int>(random() % 40);
        for (int r = 0; r < runs; ++r) {
            const char c = alphabet[random() % sizeof alphabet];
            // Mostly short runs, sometimes a run long enough to cross the 254 limit.
            const std::size_t length = random() % 8 == 0 ? random() % 600 : random() % 4;
            bytes.append(length, c);
            if (random() % 3 == 0) bytes.append(random() % 2 ? "\r\n" : "\n");
        }
        if (random() % 20 == 0) bytes.insert(random() % (bytes.size() + 1), 1, '\x1a');
        const auto expected = ModelRead(bytes);
        for (const std::size_t block :
             {TextModeReader::kMinBlockSize, std::size_t{777}, TextModeReader::kDefaultBlockSize}) {
            ASSERT_EQ(ReadFile(dir, bytes, block), expected)
                << "round " << round << ", block " << block;
        }
    }
}

#ifndef _WIN32
// POSIX pipes; the Windows build reads files only.
// A pipe hands out the data in small pieces; short reads must not change the result.
TEST(ReaderRandom, ShortReadsFromAPipe) {
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
        bytes += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
        if (i % 50 == 0) bytes += std::string(300, 'x') + "\r\n";
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 7) {
            const std::size_t n = std::min<std::size_t>(7, bytes.size() - at);
            if (::write(fds[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
        }
        ::close(fds[1]);
    });
    const auto pieces = ReadAll(fds[0], TextModeReader::kMinBlockSize);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(pieces, ModelRead(bytes));
}
#endif

TEST(ReadOnlyFileTest, RefusesWhatIsNotARegularFileAndSaysWhy) {
    TempDir dir;
    struct Case {
        std::string path;
        bool opens;
        std::string why;  // what the refusal says
    };
    std::vector<Case> cases{
        {dir / "missing", false, std::strerror(ENOENT)},
        {dir.path(), false, std::strerror(EISDIR)},
        {dir.Write("there", "x"), true, ""},
    };
#ifndef _WIN32
    // Neither may block: a FIFO without a writer would wait forever.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, false, "not a regular file"});
    cases.push_back({"/dev/null", false, "not a regular file"});
#endif
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(ReadOnlyFile::Open(c.path, &err).has_value(), c.opens) << c.path;
        EXPECT_EQ(err, c.why) << c.path;
    }
}

TEST(ReadOnlyFileTest, ClosesItsDescriptor) {
    TempDir dir;
    const std::string path = dir.Write("there", "x");
    int fd = -1;
    {
        auto file = ReadOnlyFile::Open(path);
        ASSERT_TRUE(file.has_value());
        fd = file->fd();
        ReadOnlyFile moved = std::move(*file);
        EXPECT_EQ(moved.fd(), fd);
        EXPECT_EQ(file->fd(), -1);
    }
    char c;
    EXPECT_EQ(::read(fd, &c, 1), -1) << "descriptor still open after the file went away";
}

}  // namespace
}  // namespace codelook
