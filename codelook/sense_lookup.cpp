#include "sense_lookup.h"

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

    result.state = query.initialState;
    while (reader.Next(piece)) {
        switch (KindOf(piece)) {
            case LineKind::Code:
                return result;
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
                        return result;
                    case SpecificMatch::Pending:
                    case SpecificMatch::WildcardMatch:
                    case SpecificMatch::NoMatch:
                        result.state = CompareDetail(VisibleLine(piece.content), query.specific);
                        break;
                }
                break;
        }
    }
    return result;
}

std::string NotFoundText(const SenseQuery& query) {
    std::string text;
    text.append(kNotFoundBefore).append(query.code).append(kNotFoundAfter);
    text.append(kCrLf).append(kReferenceSentence);
    return text;
}

}  // namespace

SenseLookupResult LookupWithKind(const std::string& typed, const std::string& dataFilePath) {
    const std::optional<SenseQuery> query = CheckInput(typed);
    if (!query) return {std::string(kInputErrorText), LookupOutcome::kInputError, {}};

    Collection found;
    {
        std::string why;
        std::optional<ReadOnlyFile> file = ReadOnlyFile::Open(dataFilePath, &why);
        if (!file) {
            std::string text(kOpenFailurePrefix);
            text.append(kSenseDataFileName);
            return {std::move(text), LookupOutcome::kOpenFailure, std::move(why)};
        }
        found = ReadBlock(file->fd(), *query);
    }  // The file is closed here, before the answer is composed.

    if (found.kind == AnswerKind::Empty) {
        return {NotFoundText(*query), LookupOutcome::kNotFound, {}, !found.anyCodeLine};
    }
    std::string text = std::move(found.description);
    if (found.kind == AnswerKind::GeneralOnly &&
        (found.state == SpecificMatch::WildcardMatch || found.state == SpecificMatch::ExactMatch ||
         found.state == SpecificMatch::NoMatch)) {
        text.append(kCrLf).append(kDetailsNotFoundBefore).append(query->specific);
        text.append(kDetailsNotFoundAfter).append(kCrLf).append(kReferenceSentence);
    }
    return {std::move(text), LookupOutcome::kDescription, {}};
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
