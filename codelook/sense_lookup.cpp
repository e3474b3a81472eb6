#include "sense_lookup.h"

#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "text_mode_reader.h"

namespace codelook {

namespace {

// Answer texts. Each is written as the pieces it has always been built from.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kInputErrorText =
    "You must enter 4 hex digits for the Sense Code and "
    "optionally followed by 4 hex digits for the "
    "Sense Code Specific Information."
    "\r\n"
    "\r\n"
    "For example 080E000B    or    080E";
constexpr std::string_view kOpenFailurePrefix = "Could not open the sense data file ";
constexpr std::string_view kNotFoundBefore = "The sense code ";
constexpr std::string_view kNotFoundAfter = " was not found by this \"as is\" utility.";
constexpr std::string_view kDetailsNotFoundBefore =
    "Details for this Sense Code Specific Information ";
constexpr std::string_view kDetailsNotFoundAfter = " were not found by this \"as is\" utility.";
constexpr std::string_view kReferenceSentence =
    "Please refer to the latest version of Sytems"
    " Network Architecture Formats (GA27-3136) for"
    " information on this sense code.";

constexpr std::size_t kDigits = 4;
// A code line or detail line carries its four positions right after its first character.
constexpr std::size_t kFirstPosition = 1;
constexpr std::size_t kPositionsEnd = kFirstPosition + kDigits;

constexpr char kCodeLineMark = 'C';
constexpr char kDetailLineMark = 'D';
constexpr char kTextLineMark = '!';

// The hexadecimal-digit class of the C library's default locale, spelt out so that no
// locale setting of the process can widen it.
constexpr bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Match state of the specific information while one block is read.
enum class SpecificMatch { NotAsked, Pending, WildcardMatch, ExactMatch, NoMatch };

// What the collected description holds so far.
enum class AnswerKind { Empty, GeneralOnly, Answered };

// The validated input of one lookup.
struct SenseQuery {
    std::string_view code;
    std::string_view specific;  // empty, or four characters
    SpecificMatch initialState = SpecificMatch::NotAsked;
};

enum class LineKind { Code, Detail, Text, Other };

// The part of a piece the lookup looks at. The line buffer has always been handled as
// a C string, so a NUL byte ends the line there: what follows it in the same piece is
// neither compared nor shown.
std::string_view VisibleLine(std::string_view content) {
    const void* nul = std::memchr(content.data(), '\0', content.size());
    if (nul == nullptr) return content;
    return content.substr(0,
                          static_cast<std::size_t>(static_cast<const char*>(nul) - content.data()));
}

LineKind KindOf(const LinePiece& piece) {
    // A piece that is only a line end starts with LF, and one that starts with NUL is
    // empty as a C string: both are other lines.
    if (piece.content.empty()) return LineKind::Other;
    switch (piece.content.front()) {
        case kCodeLineMark:
            return LineKind::Code;
        case kDetailLineMark:
            return LineKind::Detail;
        case kTextLineMark:
            return LineKind::Text;
        default:
            return LineKind::Other;
    }
}

// A code line heads the block only when all four positions equal the query's code. The
// query holds hex digits only, so a line end or NUL inside the positions never equals.
bool HeadsBlockOf(const LinePiece& piece, std::string_view code) {
    return piece.content.size() >= kPositionsEnd &&
           piece.content.substr(kFirstPosition, kDigits) == code;
}

// Every position that the line does not reach, whether it ends there or a NUL cuts it
// short, is outside the digit class and so a wildcard: "D08" matches like "D08xx".
SpecificMatch CompareDetail(std::string_view line, std::string_view specific) {
    bool wildcard = false;
    for (std::size_t i = 0; i < kDigits; ++i) {
        const std::size_t at = kFirstPosition + i;
        if (at >= line.size() || !IsHexDigit(line[at])) {
            wildcard = true;
        } else if (line[at] != specific[i]) {
            return SpecificMatch::NoMatch;
        }
    }
    return wildcard ? SpecificMatch::WildcardMatch : SpecificMatch::ExactMatch;
}

std::optional<SenseQuery> CheckInput(const std::string& typed) {
    if (typed.size() < kDigits || typed.size() > 2 * kDigits) return std::nullopt;
    for (const char c : typed) {
        if (!IsHexDigit(c)) return std::nullopt;
    }
    SenseQuery query;
    const std::string_view text(typed);
    query.code = text.substr(0, kDigits);
    if (text.size() == 2 * kDigits) {
        query.specific = text.substr(kDigits, kDigits);
        query.initialState = SpecificMatch::Pending;
    }
    return query;
}

struct Collection {
    bool blockFound = false;
    bool anyCodeLine = false;
    std::string description;
    AnswerKind kind = AnswerKind::Empty;
    SpecificMatch state = SpecificMatch::NotAsked;
};

void Collect(std::string& description, const LinePiece& piece) {
    const std::string_view line = VisibleLine(piece.content);
    description.append(line.substr(1));
    description.append(kCrLf);
}

// Reads what follows the code line that heads the query's block: `next` yields the
// pieces after it, as the file's reader does.
template <typename NextPiece>
void CollectBlock(NextPiece&& next, const SenseQuery& query, Collection& result) {
    result.state = query.initialState;
    LinePiece piece;
    while (next(piece)) {
        switch (KindOf(piece)) {
            case LineKind::Code:
                return;
            case LineKind::Other:
                break;
            case LineKind::Text:
                switch (result.state) {
                    case SpecificMatch::NoMatch:
                        break;
                    case SpecificMatch::Pending:
                        Collect(result.description, piece);
                        result.kind = AnswerKind::GeneralOnly;
                        break;
                    case SpecificMatch::NotAsked:
                    case SpecificMatch::WildcardMatch:
                    case SpecificMatch::ExactMatch:
                        Collect(result.description, piece);
                        result.kind = AnswerKind::Answered;
                        break;
                }
                break;
            case LineKind::Detail:
                switch (result.state) {
                    case SpecificMatch::NotAsked:
                        break;
                    case SpecificMatch::ExactMatch:
                        return;
                    case SpecificMatch::Pending:
                    case SpecificMatch::WildcardMatch:
                    case SpecificMatch::NoMatch:
                        result.state = CompareDetail(VisibleLine(piece.content), query.specific);
                        break;
                }
                break;
        }
    }
}

// Reads the block of the query's code from the open file in a single pass.
Collection ReadBlock(int fd, const SenseQuery& query) {
    Collection result;
    TextModeReader reader(fd);
    LinePiece piece;
    while (reader.Next(piece)) {
        if (KindOf(piece) != LineKind::Code) continue;
        result.anyCodeLine = true;
        if (HeadsBlockOf(piece, query.code)) {
            result.blockFound = true;
            break;
        }
    }
    if (!result.blockFound) return result;
    CollectBlock([&reader](LinePiece& p) { return reader.Next(p); }, query, result);
    return result;
}

std::string NotFoundText(const SenseQuery& query) {
    std::string text;
    text.append(kNotFoundBefore).append(query.code).append(kNotFoundAfter);
    text.append(kCrLf).append(kReferenceSentence);
    return text;
}

// The answer for what the block reading found.
SenseLookupResult Compose(const SenseQuery& query, Collection found) {
    if (found.kind == AnswerKind::Empty) {
        return {NotFoundText(query), LookupOutcome::kNotFound, {}, !found.anyCodeLine};
    }
    std::string text = std::move(found.description);
    if (found.kind == AnswerKind::GeneralOnly &&
        (found.state == SpecificMatch::WildcardMatch || found.state == SpecificMatch::ExactMatch ||
         found.state == SpecificMatch::NoMatch)) {
        text.append(kCrLf).append(kDetailsNotFoundBefore).append(query.specific);
        text.append(kDetailsNotFoundAfter).append(kCrLf).append(kReferenceSentence);
    }
    return {std::move(text), LookupOutcome::kDescription, {}};
}

SenseLookupResult OpenFailure(std::string why) {
    std::string text(kOpenFailurePrefix);
    text.append(kSenseDataFileName);
    return {std::move(text), LookupOutcome::kOpenFailure, std::move(why)};
}

std::uint32_t CodeKey(std::string_view fourBytes) {
    std::uint32_t key = 0;
    for (const char c : fourBytes) key = key << 8 | static_cast<unsigned char>(c);
    return key;
}

// The open file's size; false when it cannot be had (on Windows, for one beyond 2 GiB).
bool FileSize(int fd, std::size_t* size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return false;
    *size = static_cast<std::size_t>(info.st_size);
    return true;
}

// Gives every piece of a text as TextModeReader::PieceIn gives them, in order, while the
// text is still arriving: Feed takes the pieces of the lines it has whole, Finish the
// rest. Line ends are found sixteen bytes at a time; only a line too long for one piece
// is taken apart piece by piece. Only pieces that start with `first` are visited: the
// index wants code lines alone, and text lines are most of a data file.
template <typename Visit>
class PieceWalker {
public:
    PieceWalker(char first, Visit visit) : first_(first), visit_(std::move(visit)) {}

    // `text` is all of the text so far (its front unchanged since the last call).
    void Feed(std::string_view text) {
        const char* p = text.data();
        const std::size_t n = text.size();
        std::size_t i = scanned_;
#ifdef __SSE2__
        const __m128i lf = _mm_set1_epi8('\n');
        for (; i + 64 <= n; i += 64) {
            std::uint64_t mask = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i bytes =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
                mask |= static_cast<std::uint64_t>(
                            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))))
                        << (16 * k);
            }
            while (mask != 0) {
                LineEnd(text, i + static_cast<std::size_t>(__builtin_ctzll(mask)));
                mask &= mask - 1;
            }
        }
#endif
        for (; i < n; ++i) {
            if (p[i] == '\n') LineEnd(text, i);
        }
        scanned_ = n;
    }

    // The whole text: the pieces after its last line end.
    void Finish(std::string_view text) {
        Feed(text);
        for (std::size_t at = start_; at < text.size();) {
            const std::size_t from = at;
            TextModeReader::PieceIn(text, at, piece_);
            if (!piece_.content.empty() && piece_.content.front() == first_) {
                visit_(from, piece_.content);
            }
        }
    }

private:
    void LineEnd(std::string_view text, std::size_t lf) {
        const std::size_t raw = lf - start_;
        const std::size_t length = raw > 0 && text[lf - 1] == '\r' ? raw - 1 : raw;
        if (raw <= TextModeReader::kMaxPieceChars && length + 1 <= TextModeReader::kMaxPieceChars) {
            if (length > 0 && text[start_] == first_) visit_(start_, text.substr(start_, length));
        } else {
            for (std::size_t at = start_; at <= lf;) {
                const std::size_t from = at;
                TextModeReader::PieceIn(text, at, piece_);
                if (!piece_.content.empty() && piece_.content.front() == first_) {
                    visit_(from, piece_.content);
                }
            }
        }
        start_ = lf + 1;
    }

    char first_;
    Visit visit_;
    std::size_t start_ = 0;    // where the line being read starts
    std::size_t scanned_ = 0;  // how far line ends have been looked for
    LinePiece piece_;
};

// Four positions of hex digits in either case: 22 characters each.
constexpr std::size_t kHexKeys = 22 * 22 * 22 * 22;

// The code's place among kHexKeys, or kHexKeys when a position is no hex digit.
std::size_t HexKeySlot(std::string_view code) {
    std::size_t slot = 0;
    for (const char c : code) {
        std::size_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::size_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::size_t>(c - 'A') + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::size_t>(c - 'a') + 16;
        } else {
            return kHexKeys;
        }
        slot = slot * 22 + digit;
    }
    return slot;
}

}  // namespace

SenseLookupResult LookupWithKind(const std::string& typed, const std::string& dataFilePath) {
    const std::optional<SenseQuery> query = CheckInput(typed);
    if (!query) return {std::string(kInputErrorText), LookupOutcome::kInputError, {}};

    Collection found;
    {
        std::string err;
        std::optional<ReadOnlyFile> file = ReadOnlyFile::Open(dataFilePath, &err);
        if (!file) return OpenFailure(std::move(err));
        found = ReadBlock(file->fd(), *query);
    }  // The file is closed here, before the answer is composed.
    return Compose(*query, std::move(found));
}

SenseIndex SenseIndex::Load(const std::string& dataFilePath) {
    SenseIndex index;
    std::optional<ReadOnlyFile> file = ReadOnlyFile::Open(dataFilePath, &index.reason_);
    if (!file) return index;
    // Which hex codes already have their block: the first one is the one a lookup finds.
    std::vector<bool> taken(kHexKeys);
    bool blockOpen = false;  // the last block recorded has not met the next code line yet
    PieceWalker walker(kCodeLineMark, [&](std::size_t start, std::string_view content) {
        index.anyCodeLine_ = true;
        if (blockOpen) index.blocks_.back().end = static_cast<std::uint32_t>(start);
        blockOpen = false;
        if (content.size() < kPositionsEnd) return;
        const std::string_view code = content.substr(kFirstPosition, kDigits);
        const std::size_t slot = HexKeySlot(code);
        if (slot == kHexKeys || taken[slot]) return;
        taken[slot] = true;
        // The end is set when the next code line, or the end of the file, is met.
        index.blocks_.push_back({CodeKey(code), static_cast<std::uint32_t>(start), 0});
        blockOpen = true;
    });
    // Each block read is walked while it is fresh in the cache, up to the first Ctrl-Z,
    // after which nothing is part of the file and nothing more is read.
    std::size_t textEnd = std::string_view::npos;
    const auto onRead = [&](std::string_view soFar, std::size_t freshFrom) {
        const std::string_view fresh = soFar.substr(freshFrom);
        if (const void* stop = std::memchr(fresh.data(), '\x1a', fresh.size())) {
            textEnd = freshFrom + static_cast<std::size_t>(static_cast<const char*>(stop) - fresh.data());
            return false;
        }
        walker.Feed(soFar);
        return true;
    };
    std::size_t size = 0;
    FileBytes::Status read = FileBytes::Status::kTooLarge;
    if (FileSize(file->fd(), &size) && size <= kMaxDataFileBytes) {
        read = FileBytes::Read(file->fd(), size, kMaxDataFileBytes, &index.bytes_, &index.reason_,
                               onRead);
    }
    if (read == FileBytes::Status::kTooLarge) {
        index.reason_ = "larger than " + std::to_string(kMaxDataFileBytes >> 20) +
                        " MiB, too large for a sense data file";
    }
    if (read != FileBytes::Status::kRead) {
        index.blocks_.clear();
        index.anyCodeLine_ = false;
        return index;
    }
    index.opened_ = true;
    index.text_ = index.bytes_.View().substr(0, textEnd);
    walker.Finish(index.text_);
    if (blockOpen) index.blocks_.back().end = static_cast<std::uint32_t>(index.text_.size());
    // The shipped file is kept in code order, so there is seldom anything to sort.
    const auto byKey = [](const Block& a, const Block& b) { return a.key < b.key; };
    if (!std::is_sorted(index.blocks_.begin(), index.blocks_.end(), byKey)) {
        std::sort(index.blocks_.begin(), index.blocks_.end(), byKey);
    }
    return index;
}

const SenseIndex::Block* SenseIndex::FindBlock(std::string_view code) const {
    const std::uint32_t key = CodeKey(code);
    const auto found = std::lower_bound(blocks_.begin(), blocks_.end(), key,
                                        [](const Block& b, std::uint32_t k) { return b.key < k; });
    return found != blocks_.end() && found->key == key ? &*found : nullptr;
}

SenseLookupResult SenseIndex::Lookup(const std::string& typed) const {
    const std::optional<SenseQuery> query = CheckInput(typed);
    if (!query) return {std::string(kInputErrorText), LookupOutcome::kInputError, {}};
    if (!opened_) return OpenFailure(reason_);
    Collection found;
    found.anyCodeLine = anyCodeLine_;
    if (const Block* block = FindBlock(query->code)) {
        found.blockFound = true;
        std::size_t next = block->at;
        LinePiece codeLine;
        TextModeReader::PieceIn(text_, next, codeLine);
        CollectBlock([&](LinePiece& p) { return TextModeReader::PieceIn(text_, next, p); }, *query,
                     found);
    }
    return Compose(*query, std::move(found));
}

std::vector<SenseIndex::Entry> SenseIndex::Entries() const {
    std::vector<Block> inFileOrder = blocks_;
    std::sort(inFileOrder.begin(), inFileOrder.end(),
              [](const Block& a, const Block& b) { return a.at < b.at; });
    std::vector<Entry> entries;
    for (const Block& block : inFileOrder) {
        std::size_t next = block.at;
        LinePiece piece;
        TextModeReader::PieceIn(text_, next, piece);
        const std::string_view code = piece.content.substr(kFirstPosition, kDigits);
        entries.push_back({std::string(code), {}});
        // Text lines belong to the code until its first detail line, then to the
        // detail line above them (to none after a detail line with wildcards).
        std::size_t owner = entries.size() - 1;
        bool owned = true;
        while (TextModeReader::PieceIn(text_, next, piece)) {
            const LineKind kind = KindOf(piece);
            if (kind == LineKind::Code) break;
            if (kind == LineKind::Detail) {
                const std::string_view line = VisibleLine(piece.content);
                bool exact = line.size() >= kPositionsEnd;
                for (std::size_t p = kFirstPosition; exact && p < kPositionsEnd; ++p) {
                    exact = IsHexDigit(line[p]);
                }
                owned = exact;
                if (exact) {
                    entries.push_back(
                        {std::string(code) + std::string(line.substr(kFirstPosition, kDigits)), {}});
                    owner = entries.size() - 1;
                }
                continue;
            }
            if (kind == LineKind::Text && owned) Collect(entries[owner].text, piece);
        }
    }
    return entries;
}

bool ForEachEntryLine(const std::string& dataFilePath,
                      const std::function<void(std::string_view value, std::string_view line)>& visit,
                      bool* anyCodeLine, std::string* reason) {
    *anyCodeLine = false;
    std::optional<ReadOnlyFile> file = ReadOnlyFile::Open(dataFilePath, reason);
    if (!file) return false;
    std::size_t size = 0;
    if (!FileSize(file->fd(), &size) || size > SenseIndex::kMaxDataFileBytes) {
        *reason = "larger than " + std::to_string(SenseIndex::kMaxDataFileBytes >> 20) +
                  " MiB, too large for a sense data file";
        return false;
    }
    std::vector<bool> taken(kHexKeys);
    char value[2 * kDigits];
    std::size_t valueSize = 0;  // 0: the lines read belong to no entry
    std::size_t codeSize = 0;   // the block's code is value[0..4) when 4, else none
    TextModeReader reader(file->fd());
    LinePiece piece;
    while (reader.Next(piece)) {
        switch (KindOf(piece)) {
            case LineKind::Code: {
                *anyCodeLine = true;
                valueSize = codeSize = 0;
                if (piece.content.size() < kPositionsEnd) break;
                const std::string_view code = piece.content.substr(kFirstPosition, kDigits);
                const std::size_t slot = HexKeySlot(code);
                if (slot == kHexKeys || taken[slot]) break;
                taken[slot] = true;
                code.copy(value, kDigits);
                valueSize = codeSize = kDigits;
                break;
            }
            case LineKind::Detail: {
                if (codeSize == 0) break;
                const std::string_view line = VisibleLine(piece.content);
                bool exact = line.size() >= kPositionsEnd;
                for (std::size_t p = kFirstPosition; exact && p < kPositionsEnd; ++p) {
                    exact = IsHexDigit(line[p]);
                }
                // Text after a detail line with wildcards belongs to no entry.
                valueSize = 0;
                if (exact) {
                    line.substr(kFirstPosition, kDigits).copy(value + kDigits, kDigits);
                    valueSize = 2 * kDigits;
                }
                break;
            }
            case LineKind::Text:
                if (valueSize != 0) {
                    visit(std::string_view(value, valueSize), VisibleLine(piece.content).substr(1));
                }
                break;
            case LineKind::Other:
                break;
        }
    }
    return true;
}

SenseLookupResult LookupWithKind(const std::string& typed) {
    return LookupWithKind(typed, kSenseDataFileName);
}

std::string SenseLookup(const std::string& typed, const std::string& dataFilePath) {
    return LookupWithKind(typed, dataFilePath).text;
}

std::string SenseLookup(const std::string& typed) {
    return LookupWithKind(typed).text;
}

}  // namespace codelook
