// The sense code lookup engine: typed text in, description text out.
//
// Both texts are byte strings in the data file's single-byte code page. The answer
// uses CR LF line ends because it goes unchanged into a multi-line field.
//
// The data file is read in a single pass as text-mode fgets through a 255-byte buffer
// would read it (see text_mode_reader.h). Where the file format leaves a choice:
//   - A detail line that ends, or is cut short, before its four positions are complete
//     is a wildcard at every position it does not reach: "D08" matches like "D08xx".
//   - A NUL byte ends a line's visible content, as the line buffer is a C string: the
//     text after it is not shown, detail positions from it on are wildcards, and a code
//     line holding one never matches. The piece is still consumed whole, so the bytes
//     after the NUL are not read as a line of their own.
//   - A data file that is a directory cannot be opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file_bytes.h"

namespace codelook {

// The data file, looked for in the process's current working directory.
inline constexpr const char kSenseDataFileName[] = "SENSDATA.DAT";

// Looks the typed text up in SENSDATA.DAT of the current directory. Opens, reads
// and closes the file within the call; never throws, every failure is an answer text.
std::string SenseLookup(const std::string& typed);

// The same lookup on another file (tests, benchmarks).
std::string SenseLookup(const std::string& typed, const std::string& dataFilePath);

// Which of the fixed answers a lookup gave. The values are the console lookup's exit
// statuses.
enum class LookupOutcome {
    // Description text from the file, with or without the details-not-found note.
    kDescription = 0,
    kNotFound = 1,
    kInputError = 2,
    kOpenFailure = 3,
};

struct SenseLookupResult {
    std::string text;
    LookupOutcome outcome = LookupOutcome::kInputError;
    // kOpenFailure: why the data file could not be used, in the system's words.
    std::string reason;
    // kNotFound from a file without a single code line: an empty file, a binary one or
    // text in another encoding, which is no sense data file at all. The answer text is
    // the not-found text all the same.
    bool noCodeLine = false;
};

// SenseLookup that also says which kind of answer it gave; the text is the same.
SenseLookupResult LookupWithKind(const std::string& typed);
SenseLookupResult LookupWithKind(const std::string& typed, const std::string& dataFilePath);

// Many lookups from one reading of a data file: every answer is byte for byte what
// LookupWithKind gives for the same text and file, without reading the file again.
// Holds the file's bytes once, and where each code's first block begins: never more
// than the file's size, plus 8 bytes per code.
class SenseIndex {
public:
    // No sense data file is this large (every possible code with pages of text stays
    // far below it); a larger file is refused rather than held in memory.
    static constexpr std::size_t kMaxDataFileBytes = std::size_t{64} << 20;

    // Reads the file. One that cannot be opened, or is larger than kMaxDataFileBytes,
    // answers every lookup as LookupWithKind answers for a file that cannot be opened,
    // and OpenFailureReason says why.
    static SenseIndex Load(const std::string& dataFilePath);

    SenseLookupResult Lookup(const std::string& typed) const;

    bool Opened() const { return opened_; }
    // Why the file could not be opened, in the system's words (empty: missing).
    const std::string& OpenFailureReason() const { return reason_; }
    bool HasCodeLine() const { return anyCodeLine_; }

    // Every code of the file whose block a lookup finds, in file order, each followed by
    // the specific values its detail lines name in full (no wildcard positions), with
    // each one's own text lines (a code's: those before its first detail line).
    struct Entry {
        std::string value;
        std::string text;  // CR LF line ends, as answers have them
    };
    std::vector<Entry> Entries() const;


private:
    // A code line's four positions, where its piece starts in text_ and where the next
    // code line's does (or the end).
    struct Block {
        std::uint32_t key;
        std::uint32_t at;
        std::uint32_t end;
    };
    const Block* FindBlock(std::string_view code) const;

    bool opened_ = false;
    bool anyCodeLine_ = false;
    std::string reason_;
    FileBytes bytes_;
    std::string_view text_;  // the file up to its first Ctrl-Z
    // The first block of each code whose positions are hex digits (the only ones a
    // lookup can ask for), ordered by key.
    std::vector<Block> blocks_;
};

// One reading of a data file for a search, without holding it: calls visit(value, line)
// for every text line of every entry that SenseIndex::Entries lists (CR LF dropped), in
// file order; a code's first call is its title line. Returns false when the file cannot
// be used (`reason` says why: the system's words, or that it is too large for a sense data
// file); `anyCodeLine` says whether it has a code line at all.
bool ForEachEntryLine(const std::string& dataFilePath,
                      const std::function<void(std::string_view value, std::string_view line)>& visit,
                      bool* anyCodeLine, std::string* reason);

}  // namespace codelook
