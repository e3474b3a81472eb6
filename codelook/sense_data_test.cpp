// Checks the shipped SENSDATA.DAT against the table of sense code facts it was written
// from (codelook/testdata/sense-codes.tsv), through the real lookup engine: every code
// and every specific value of the table must come back found and with its own text.
//
// The table has one row per code without specific information and one row per fact about
// a specific value; a value may have more than one row, and a row may repeat. A row with
// no specific value but a meaning of the form "nnnn: ..." describes a pattern of values
// (letters other than A to F stand for any digit). The last column names the public page
// where the row's fact was seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sense_lookup.h"

namespace codelook {
namespace {

constexpr std::size_t kDigits = 4;
// The engine keeps 253 characters of a text line; longer lines are split.
constexpr std::size_t kMaxTextChars = 253;
// Text lines wider than this wrap in the window's description field.
constexpr std::size_t kReadableTextChars = 72;

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsHexDigit(char c) { return IsUpperHexDigit(c) || (c >= 'a' && c <= 'f'); }
// A wildcard position: a letter that is not a hex digit, so that no reader mistakes it
// for a digit and no blank or control character stands in a pattern.
bool IsWildcard(char c) { return ((c >= 'G' && c <= 'Z') || (c >= 'g' && c <= 'z')); }

// ---------------------------------------------------------------------------------------
// The facts table.

struct CodeFacts {
    std::string code;
    std::vector<std::string> values;    // exact specific values, ascending, no repeats
    std::vector<std::string> patterns;  // patterns of specific values, in table order
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::vector<CodeFacts> LoadFacts() {
    std::ifstream in(CODELOOK_SENSE_FACTS, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << CODELOOK_SENSE_FACTS;
    std::vector<CodeFacts> facts;
    std::map<std::string, std::size_t> index;
    std::map<std::string, std::set<std::string>> values;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        if (line.empty()) continue;
        const auto fields = SplitTabs(line);
        EXPECT_GE(fields.size(), 4u) << line;
        if (fields.size() < 4) continue;
        const std::string& code = fields[0];
        if (index.emplace(code, facts.size()).second) facts.push_back({code, {}, {}});
        CodeFacts& entry = facts[index[code]];
        const std::string& specific = fields[3];
        const std::string meaning = fields.size() > 4 ? fields[4] : "";
        if (!specific.empty()) {
            values[code].insert(specific);
        } else if (!meaning.empty()) {
            const std::string pattern = meaning.substr(0, meaning.find(':'));
            if (std::find(entry.patterns.begin(), entry.patterns.end(), pattern) ==
                entry.patterns.end())
                entry.patterns.push_back(pattern);
        }
    }
    for (auto& entry : facts) {
        const auto& set = values[entry.code];
        entry.values.assign(set.begin(), set.end());
        // Ascending by value: four upper-case hex digits sort like their numbers.
        std::sort(entry.values.begin(), entry.values.end());
    }
    return facts;
}

const std::vector<CodeFacts>& Facts() {
    static const std::vector<CodeFacts> facts = LoadFacts();
    return facts;
}

// ---------------------------------------------------------------------------------------
// The shipped file, read on its own terms (not through the engine) to know what each
// entry says, so that the engine's answers can be compared with it.

struct Detail {
    std::string pattern;
    std::vector<std::string> texts;
};

struct Entry {
    std::string code;
    std::vector<std::string> general;  // the title line first
    std::vector<Detail> details;
};

// The file's raw bytes split at LF; each piece keeps what precedes the LF, and whether
// the file ended without a line end is reported apart.
struct RawFile {
    std::vector<std::string> lines;
    bool endsWithLineEnd = true;
};

RawFile ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RawFile file;
    std::string::size_type start = 0;
    while (start < bytes.size()) {
        const auto lf = bytes.find('\n', start);
        if (lf == std::string::npos) {
            file.lines.push_back(bytes.substr(start));
            file.endsWithLineEnd = false;
            break;
        }
        file.lines.push_back(bytes.substr(start, lf - start));
        start = lf + 1;
    }
    return file;
}

std::vector<Entry> ParseEntries(const RawFile& file) {
    std::vector<Entry> entries;
    for (std::string line : file.lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        switch (line[0]) {
            case 'C':
                entries.push_back({line.substr(1, kDigits), {}, {}});
                break;
            case 'D':
                if (!entries.empty()) entries.back().details.push_back({line.substr(1), {}});
                break;
            case '!':
                if (entries.empty()) break;
                if (entries.back().details.empty()) {
                    entries.back().general.push_back(line.substr(1));
                } else {
                    entries.back().details.back().texts.push_back(line.substr(1));
                }
                break;
            default:
                break;
        }
    }
    return entries;
}

const RawFile& Shipped() {
    static const RawFile file = ReadRaw(CODELOOK_SAMPLE_DATA);
    return file;
}

const std::vector<Entry>& ShippedEntries() {
    static const std::vector<Entry> entries = ParseEntries(Shipped());
    return entries;
}

const Entry* FindEntry(const std::string& code) {
    for (const auto& entry : ShippedEntries()) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// Text lines as the engine returns them.
std::string Joined(const std::vector<std::string>& texts) {
    std::string answer;
    for (const auto& text : texts) answer += text + "\r\n";
    return answer;
}

const Detail* FindDetail(const Entry& entry, const std::string& pattern) {
    for (const auto& detail : entry.details) {
        if (detail.pattern == pattern) return &detail;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------

// Every row of the table says where its fact was seen: a web address of the public
// reference page, so that anyone can check a description against its source.
TEST(SenseData, EveryFactNamesItsSource) {
    std::ifstream in(CODELOOK_SENSE_FACTS, std::ios::binary);
    ASSERT_TRUE(in.good()) << "cannot read " << CODELOOK_SENSE_FACTS;
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto columns = SplitTabs(line);
    ASSERT_EQ(columns.size(), 6u) << line;
    EXPECT_EQ(columns[5], "source");
    std::size_t rows = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        ++rows;
        const auto fields = SplitTabs(line);
        ASSERT_EQ(fields.size(), 6u) << line;
        const std::string& source = fields[5];
        const bool web = source.rfind("https://", 0) == 0 || source.rfind("http://", 0) == 0;
        EXPECT_TRUE(web) << "no source address: " << line;
        const auto host = source.substr(source.find("//") + 2);
        EXPECT_NE(host.find('.'), std::string::npos) << "no host in the source: " << line;
        EXPECT_EQ(source.find_first_of(" \t"), std::string::npos) << line;
    }
    EXPECT_GT(rows, 0u);
}

TEST(SenseData, FactsTableIsTheOneTheFileWasWrittenFrom) {
    std::size_t values = 0;
    std::size_t patterns = 0;
    for (const auto& facts : Facts()) {
        values += facts.values.size();
        patterns += facts.patterns.size();
    }
    EXPECT_EQ(Facts().size(), 160u);
    EXPECT_EQ(values, 459u);
    EXPECT_EQ(patterns, 26u);
}

// Every line is one the engine reads as meant: CR LF ends, a kind the engine knows, code
// and detail lines of exactly four positions, text lines short enough to stay whole and
// to read without wrapping, and every entry laid out as title, general lines, details.
TEST(SenseData, EveryLineIsWellFormed) {
    const RawFile& file = Shipped();
    ASSERT_FALSE(file.lines.empty());
    EXPECT_TRUE(file.endsWithLineEnd) << "the last line lacks its CR LF";
    bool inEntry = false;
    bool afterDetail = false;
    std::size_t textsInPart = 0;
    std::string code;
    // Checks the part just ended: 1 to 3 general lines after the title, or 1 or 2 lines
    // for a detail.
    auto endPart = [&](std::size_t number) {
        if (!inEntry) return;
        if (afterDetail) {
            EXPECT_TRUE(textsInPart >= 1 && textsInPart <= 2)
                << "line " << number << ": a detail of " << code << " has " << textsInPart
                << " text lines";
        } else {
            EXPECT_TRUE(textsInPart >= 2 && textsInPart <= 4)
                << "line " << number << ": " << code << " has " << textsInPart
                << " title and general lines";
        }
    };
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const std::size_t number = i + 1;
        std::string line = file.lines[i];
        ASSERT_FALSE(line.empty() || line.back() != '\r') << "line " << number << " lacks CR";
        line.pop_back();
        EXPECT_EQ(line.find('\r'), std::string::npos) << "line " << number << ": a lone CR";
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F)
                << "line " << number << ": byte " << static_cast<int>(byte);
        }
        EXPECT_LE(line.size(), kMaxTextChars) << "line " << number;
        if (line.empty()) continue;
        switch (line[0]) {
            case 'C': {
                endPart(number);
                ASSERT_EQ(line.size(), 1 + kDigits) << "line " << number << ": " << line;
                code = line.substr(1);
                EXPECT_TRUE(std::all_of(code.begin(), code.end(), IsUpperHexDigit))
                    << "line " << number << ": " << line;
                inEntry = true;
                afterDetail = false;
                textsInPart = 0;
                // The first text line of an entry is its title, led by the code.
                ASSERT_LT(i + 1, file.lines.size());
                EXPECT_EQ(file.lines[i + 1].rfind("!" + code + "  ", 0), 0u)
                    << "line " << number + 1 << " is not the title of " << code;
                break;
            }
            case 'D':
                ASSERT_TRUE(inEntry) << "line " << number << ": a detail before any code";
                endPart(number);
                EXPECT_FALSE(!afterDetail && textsInPart == 0)
                    << "line " << number << ": a detail before " << code << "'s title";
                ASSERT_EQ(line.size(), 1 + kDigits) << "line " << number << ": " << line;
                for (std::size_t p = 1; p <= kDigits; ++p) {
                    EXPECT_TRUE(IsUpperHexDigit(line[p]) || IsWildcard(line[p]))
                        << "line " << number << ": position " << p << " of " << line;
                }
                afterDetail = true;
                textsInPart = 0;
                break;
            case '!':
                ASSERT_TRUE(inEntry) << "line " << number << ": a text line before any code";
                EXPECT_LE(line.size() - 1, kReadableTextChars) << "line " << number;
                EXPECT_NE(line.size(), 1u) << "line " << number << ": an empty text line";
                ++textsInPart;
                break;
            default:
                // Comments; none may look like the start of another kind.
                EXPECT_TRUE(line[0] == '*') << "line " << number << ": " << line;
                break;
        }
    }
    endPart(file.lines.size());
}

TEST(SenseData, NoCodeAppearsTwice) {
    std::set<std::string> seen;
    for (const auto& entry : ShippedEntries()) {
        EXPECT_TRUE(seen.insert(entry.code).second) << entry.code << " appears twice";
    }
}

// The file holds the table's codes in its order, each with the table's specific values
// ascending and its patterns after them, and nothing the table does not hold.
TEST(SenseData, HoldsExactlyTheTablesCodesAndValues) {
    std::vector<std::string> fileCodes;
    for (const auto& entry : ShippedEntries()) fileCodes.push_back(entry.code);
    std::vector<std::string> tableCodes;
    for (const auto& facts : Facts()) tableCodes.push_back(facts.code);
    EXPECT_EQ(fileCodes, tableCodes);

    for (const auto& facts : Facts()) {
        SCOPED_TRACE(facts.code);
        const Entry* entry = FindEntry(facts.code);
        ASSERT_NE(entry, nullptr);
        std::vector<std::string> expected = facts.values;
        expected.insert(expected.end(), facts.patterns.begin(), facts.patterns.end());
        std::vector<std::string> got;
        for (const auto& detail : entry->details) got.push_back(detail.pattern);
        EXPECT_EQ(got, expected);
    }
}

TEST(SenseData, EveryCodeIsFoundWithAllItsTextsInOrder) {
    for (const auto& facts : Facts()) {
        SCOPED_TRACE(facts.code);
        const Entry* entry = FindEntry(facts.code);
        ASSERT_NE(entry, nullptr);
        std::string expected = Joined(entry->general);
        for (const auto& detail : entry->details) expected += Joined(detail.texts);
        const auto answer = LookupWithKind(facts.code, CODELOOK_SAMPLE_DATA);
        EXPECT_EQ(answer.outcome, LookupOutcome::kDescription);
        EXPECT_EQ(answer.text, expected);
        EXPECT_EQ(answer.text.rfind(facts.code + "  ", 0), 0u) << "no title first";
    }
}

// A specific value comes back with the general text and the text of its own detail
// only: no other value's text, no pattern's text and no details-not-found note.
TEST(SenseData, EverySpecificValueIsFoundWithItsOwnText) {
    std::size_t checked = 0;
    for (const auto& facts : Facts()) {
        const Entry* entry = FindEntry(facts.code);
        ASSERT_NE(entry, nullptr) << facts.code;
        for (const auto& value : facts.values) {
            SCOPED_TRACE(facts.code + value);
            const Detail* detail = FindDetail(*entry, value);
            ASSERT_NE(detail, nullptr);
            ASSERT_FALSE(detail->texts.empty());
            const auto answer = LookupWithKind(facts.code + value, CODELOOK_SAMPLE_DATA);
            EXPECT_EQ(answer.outcome, LookupOutcome::kDescription);
            EXPECT_EQ(answer.text, Joined(entry->general) + Joined(detail->texts));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 459u);
}

// A pattern answers the values that no exact detail of its code holds, and it explains
// what the positions stand for.
TEST(SenseData, EveryPatternAnswersValuesWithoutAnExactDetail) {
    std::size_t checked = 0;
    for (const auto& facts : Facts()) {
        const Entry* entry = FindEntry(facts.code);
        ASSERT_NE(entry, nullptr) << facts.code;
        for (const auto& pattern : facts.patterns) {
            SCOPED_TRACE(facts.code + " " + pattern);
            ASSERT_EQ(pattern.size(), kDigits);
            EXPECT_FALSE(std::all_of(pattern.begin(), pattern.end(), IsHexDigit));
            const Detail* detail = FindDetail(*entry, pattern);
            ASSERT_NE(detail, nullptr);
            // Fill the wildcard positions so that the value is none of the exact ones.
            for (const char* fill : {"7", "3", "E", "1"}) {
                std::string value = pattern;
                for (char& c : value) {
                    if (!IsHexDigit(c)) c = fill[0];
                }
                if (std::find(facts.values.begin(), facts.values.end(), value) !=
                    facts.values.end())
                    continue;
                const auto answer = LookupWithKind(facts.code + value, CODELOOK_SAMPLE_DATA);
                EXPECT_EQ(answer.outcome, LookupOutcome::kDescription);
                EXPECT_EQ(answer.text, Joined(entry->general) + Joined(detail->texts));
                EXPECT_NE(answer.text.find(pattern), std::string::npos)
                    << "the pattern's text does not name its positions";
                ++checked;
                break;
            }
        }
    }
    EXPECT_EQ(checked, 26u);
}

}  // namespace
}  // namespace codelook
