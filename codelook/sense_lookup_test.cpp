/*
 * Checks the lookup engine by writing small data files into a temporary directory, asking for a
 * code, and comparing the whole answer text and, in many tests, the outcome with literal
 * expectations. The expected texts are put together by the helpers at the top, so a case reads as
 * general text, detail text and closing note. Tables of rows drive the worked example, the input
 * check and the file format edges. Single tests then cover the working directory, files that
 * cannot be read, repeated calls and random bytes. The last group reads the shipped sample data
 * and holds it to the same format rules.
 */
#include "sense_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace codelook {
namespace {

using test_support::ScopedChdir;
using test_support::TempDir;

// The answer texts, spelt out here on their own so that a slip in the engine's copy shows.
const std::string kInputError =
    "You must enter 4 hex digits for the Sense Code and optionally followed by 4 hex digits "
    "for the Sense Code Specific Information.\r\n\r\nFor example 080E000B    or    080E";
// The text carries the bare file name even where a test passes a full path, and it has no line
// end.
const std::string kOpenFailure = "Could not open the sense data file SENSDATA.DAT";
// Shared ending of both not-found texts. No line end follows it, unlike a description line.
const std::string kReference =
    "Please refer to the latest version of Sytems Network Architecture Formats (GA27-3136) "
    "for information on this sense code.";

// `code` is the first four typed characters in the case they were typed, without the specific
// information.
std::string NotFound(const std::string& code) {
    return "The sense code " + code + " was not found by this \"as is\" utility.\r\n" + kReference;
}

// This note is added after the general text and does not replace it. Its leading CR LF follows the
// CR LF of the last description line, so a blank line stands between the two.
std::string DetailsNotFound(const std::string& specific) {
    return "\r\nDetails for this Sense Code Specific Information " + specific +
           " were not found by this \"as is\" utility.\r\n" + kReference;
}

// Joins file lines with the given line end after each.
std::string FileOf(std::initializer_list<std::string> lines, const std::string& end = "\n") {
    // The last line gets its end too. Rows about a file without a final line end therefore write
    // their bytes out by hand.
    std::string text;
    for (const auto& line : lines) text += line + end;
    return text;
}

// Joins description texts as the answer carries them.
std::string Answer(std::initializer_list<std::string> texts) {
    // The answer uses CR LF after each text, the last included, whichever line end the data file
    // has.
    std::string answer;
    for (const auto& text : texts) answer += text + "\r\n";
    return answer;
}

// ---------------------------------------------------------------------------------------
// The worked example, read from an LF file and from a CR LF file.

const std::vector<std::string> kExampleLines = {"* sample sense data",
                                                "C080E",
                                                "!General line one",
                                                "!General line two",
                                                "D0000",
                                                "!Text for 0000",
                                                "D00XX",
                                                "!Text for 00XX",
                                                "D000B",
                                                "!Text for 000B",
                                                "C081C",
                                                "D0000",
                                                "!Text for 081C 0000"};

// Description text of the example's line n (counting from 1).
std::string Line(int n) {
    return kExampleLines.at(static_cast<std::size_t>(n - 1)).substr(1);
}

// One typed input with the full answer and the outcome it must give on the example file.
struct ExampleCase {
    std::string typed;
    std::string answer;
    LookupOutcome outcome;
};

const std::vector<ExampleCase>& ExampleCases() {
    // For 080E000B the two general lines come first. D0000 fails on its last digit, D00XX matches
    // because X is not a hex digit and so is a wildcard, and D000B matches exactly. For 080E1000
    // no pattern fits, so the note follows the general text. 081C0001 has neither general text nor
    // a fitting detail, so the code itself counts as not found. In 080E12 the two extra digits are
    // too few for specific information and are ignored, yet 080E12G is refused, because they must
    // still be hex digits.
    static const std::vector<ExampleCase> cases = {
        {"080E", Answer({Line(3), Line(4), Line(6), Line(8), Line(10)}),
         LookupOutcome::kDescription},
        {"080E000B", Answer({Line(3), Line(4), Line(8), Line(10)}), LookupOutcome::kDescription},
        {"080E0000", Answer({Line(3), Line(4), Line(6)}), LookupOutcome::kDescription},
        {"080E0001", Answer({Line(3), Line(4), Line(8)}), LookupOutcome::kDescription},
        {"080E1000", Answer({Line(3), Line(4)}) + DetailsNotFound("1000"),
         LookupOutcome::kDescription},
        {"080E12", Answer({Line(3), Line(4), Line(6), Line(8), Line(10)}),
         LookupOutcome::kDescription},
        {"080E12G", kInputError, LookupOutcome::kInputError},
        {"081C", Answer({Line(13)}), LookupOutcome::kDescription},
        {"081C0001", NotFound("081C"), LookupOutcome::kNotFound},
        {"080e", NotFound("080e"), LookupOutcome::kNotFound},
        {"080", kInputError, LookupOutcome::kInputError},
        {"080E000B0", kInputError, LookupOutcome::kInputError},
        {"", kInputError, LookupOutcome::kInputError},
        {" 080E", kInputError, LookupOutcome::kInputError},
    };
    return cases;
}

// The parameter is the line end written after each line of the example.
class WorkedExample : public ::testing::TestWithParam<std::string> {};

// The same rows must hold for LF and CR LF files, so a CR left over from the line end would show
// up as a difference in the text.
TEST_P(WorkedExample, EveryRowAnswersAsDocumented) {
    TempDir dir;
    std::string bytes;
    for (const auto& line : kExampleLines) bytes += line + GetParam();
    const std::string path = dir.Write("SENSDATA.DAT", bytes);
    for (const auto& row : ExampleCases()) {
        const SenseLookupResult result = LookupWithKind(row.typed, path);
        EXPECT_EQ(result.text, row.answer) << "typed \"" << row.typed << "\"";
        EXPECT_EQ(result.outcome, row.outcome) << "typed \"" << row.typed << "\"";
        // The plain form must give the same text as the form that also reports the outcome.
        EXPECT_EQ(SenseLookup(row.typed, path), row.answer) << "typed \"" << row.typed << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, WorkedExample, ::testing::Values("\n", "\r\n"),
                         [](const auto& info) { return info.param == "\n" ? "Lf" : "CrLf"; });

// The one-argument form reads SENSDATA.DAT of the current directory.
TEST(SenseLookupCwd, ReadsTheFileOfTheWorkingDirectory) {
    // Locals are destroyed in reverse order, so `inside` ends before `dir`. Keep `dir` declared
    // first, or the directory would go while it is still the working directory.
    TempDir dir;
    dir.Write("SENSDATA.DAT", FileOf({"C0801", "!Here"}));
    ScopedChdir inside(dir.path());
    EXPECT_EQ(SenseLookup("0801"), Answer({"Here"}));
    // Not found, as opposed to an open failure, shows that the file was opened and searched.
    EXPECT_EQ(LookupWithKind("0802").outcome, LookupOutcome::kNotFound);
}

// The input check runs before the file is opened. 08G1 therefore gets the input error although
// there is no file, while the two valid inputs get as far as the failing open.
TEST(SenseLookupCwd, WithoutTheFileValidInputFailsToOpenAndInvalidInputIsStillAnError) {
    TempDir dir;
    ScopedChdir inside(dir.path());
    EXPECT_EQ(SenseLookup("0801"), kOpenFailure);
    EXPECT_EQ(SenseLookup("08010001"), kOpenFailure);
    EXPECT_EQ(LookupWithKind("0801").outcome, LookupOutcome::kOpenFailure);
    EXPECT_EQ(SenseLookup("08G1"), kInputError);
}

// A file without a single code line is no sense data file: the answer is still the
// not-found text, and the result says why, so that a caller can name the file instead.
TEST(SenseLookupFile, SaysWhenTheFileHasNoCodeLineAtAll) {
    struct Case {
        std::string bytes;
        bool noCodeLine;
    };
    // A code line is one that starts with "C", even if it is too short to match, as the last row
    // shows. The third row is 0801 in UTF-16: its first line begins with the byte order mark, not
    // with "C", so it has no code line. Its length of 16 is given because the bytes contain NULs,
    // at which a plain literal would end.
    const Case cases[] = {
        {"", true},
        {FileOf({"* comments only", "!text", "D0001"}), true},
        {std::string("\xff\xfe" "C\0" "0\0" "8\0" "0\0" "1\0" "\r\0\n\0", 16), true},
        {FileOf({"C0802", "!another code"}), false},
        {FileOf({"C", "!a code line too short to match"}), false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("SENSDATA.DAT", c.bytes);
        const SenseLookupResult result = LookupWithKind("0801", path);
        EXPECT_EQ(result.outcome, LookupOutcome::kNotFound) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(result.text, NotFound("0801"));
        EXPECT_EQ(result.noCodeLine, c.noCodeLine) << ::testing::PrintToString(c.bytes);
    }
    // A found code never carries the mark.
    const std::string path = dir.Write("SENSDATA.DAT", FileOf({"C0801", "!x"}));
    // The file is written again under the same name, now with the code in it, so the last table
    // row does not affect this check.
    EXPECT_FALSE(LookupWithKind("0801", path).noCodeLine);
}

// ---------------------------------------------------------------------------------------
// Input check.

struct InputCase {
    // The bytes as typed, which may include NUL and bytes above 127.
    std::string typed;
    bool valid;
};

// GoogleTest finds this by argument type and uses it to name a failing row. PrintToString escapes
// the NUL and high bytes, which would be unreadable if written raw.
void PrintTo(const InputCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.typed);
}

class InputCheck : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputCheck, AcceptsFourToEightHexDigitsOnly) {
    TempDir dir;
    // The file exists but is empty, so it can be opened and matches no code. Accepted input
    // therefore ends as not found and refused input as the input error, which makes the outcome
    // tell the two apart.
    const std::string path = dir.Write("SENSDATA.DAT", "");
    const auto result = LookupWithKind(GetParam().typed, path);
    EXPECT_EQ(result.outcome,
              GetParam().valid ? LookupOutcome::kNotFound : LookupOutcome::kInputError);
    if (!GetParam().valid) {
        EXPECT_EQ(result.text, kInputError);
    }
}

// "+801" and "0x08" have a valid length and would pass a number parser such as strtoul, so these
// rows require a check of each character. The literals are split after an escape because "\xb2"
// would otherwise take in the following "1", and "\0" followed by "1" would become one octal
// escape. "0801" with a NUL after it is five characters long and must not be cut back to a valid
// four.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputCheck,
    ::testing::Values(InputCase{"0", false}, InputCase{"abc", false}, InputCase{"abcd", true},
                      InputCase{"AbCdE", true}, InputCase{"0123456", true},
                      InputCase{"09afAF12", true}, InputCase{"123456789", false},
                      InputCase{"0801 ", false}, InputCase{"08 1", false}, InputCase{"+801", false},
                      InputCase{"0x08", false}, InputCase{"080g", false},
                      InputCase{"0801000G", false},
                      // Characters above 127 are never digits, whatever the locale.
                      InputCase{"08\xb2"
                                "1",
                                false},
                      InputCase{"08\xe9"
                                "1",
                                false},
                      InputCase{std::string("08\0"
                                            "1",
                                            4),
                                false},
                      InputCase{std::string("0801\0", 5), false},
                      InputCase{std::string(100000, '0'), false}));

TEST(InputCheckFile, InvalidInputNeverOpensTheFile) {
    TempDir dir;
    // The path does not exist, so an open failure here would mean that the file was tried before
    // the input was checked.
    EXPECT_EQ(SenseLookup("08", dir / "missing"), kInputError);
}

TEST(InputCheckFile, NotFoundRepeatsTheCodeAsTyped) {
    TempDir dir;
    const std::string path = dir.Write("SENSDATA.DAT", FileOf({"C0801", "!x"}));
    // Only the code part is repeated, in lower case as typed. In the next line the fifth digit is
    // accepted but too short to be specific information, so 08011 answers like 0801.
    EXPECT_EQ(SenseLookup("abcd1234", path), NotFound("abcd"));
    EXPECT_EQ(SenseLookup("08011", path), Answer({"x"}));
}

// ---------------------------------------------------------------------------------------
// Lookups against small files, one behaviour a row.

struct FileCase {
    // Becomes part of the test name, so it must be unique within the table and contain only
    // letters and digits.
    const char* name;
    // The file's exact bytes. Rows with a NUL build the string with an explicit length: "D1", NUL,
    // "99" is 5. Against 1234 the "1" matches and the NUL makes the other positions wildcards, so
    // the "99" is not compared. Against 2234 the first position already fails.
    std::string file;
    std::string typed;
    std::string answer;
};

// Prints just the name, as the file contents can be long and hold control bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class FileCases : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileCases, Answers) {
    TempDir dir;
    const std::string path = dir.Write("SENSDATA.DAT", GetParam().file);
    EXPECT_EQ(SenseLookup(GetParam().typed, path), GetParam().answer);
}

// With the "!" mark in front this is 254 characters, exactly one piece, so the line end falls into
// the next piece and is ignored there. One more "u" leaves a rest that starts with no known mark
// and is dropped. A rest that starts with "!", "C" or "D" is taken as a text, code or detail line
// of its own. In the same way "C0801" and 249 blanks fill a piece, and the "!tail" after them
// becomes text.
const std::string k253(253, 't');

// A block runs from its code line to the next code line, whatever code that one has, and only the
// first block of a code is used. Within it, detail lines are tried in file order until one matches
// exactly. For 0001, D0xxx matches and the search goes on, D0001 matches and ends it, and a second
// D0001 is not shown. D000b does not match 000B: "b" is a hex digit, hence no wildcard, and the
// case differs. The note about missing details appears only if the block has detail lines and none
// matched.
INSTANTIATE_TEST_SUITE_P(
    Edges, FileCases,
    ::testing::Values(
        FileCase{"EmptyTextLineAddsEmptyLine", FileOf({"C0801", "!", "!b"}), "0801",
                 Answer({"", "b"})},
        FileCase{"LeadingBlanksKept", FileOf({"C0801", "!   indented"}), "0801",
                 Answer({"   indented"})},
        FileCase{"LastLineWithoutEnd", "C0801\n!one\n!two", "0801", Answer({"one", "two"})},
        FileCase{"LastLineWithoutEndCrLf", "C0801\r\n!one\r\n!two", "0801", Answer({"one", "two"})},
        FileCase{"CodeLineWithoutEndAtEof", "C0801", "0801", NotFound("0801")},
        FileCase{"LoneCrStaysInText", "C0801\r\n!a\rb\r\n", "0801", Answer({"a\rb"})},
        FileCase{"CtrlZEndsTheFile", "C0801\n!one\n\x1a!two\nC0802\n!x\n", "0801", Answer({"one"})},
        FileCase{"CtrlZHidesLaterBlocks",
                 "C0801\n!one\n\x1a"
                 "C0802\n!x\n",
                 "0802", NotFound("0802")},
        FileCase{"CtrlZInsideTextLine",
                 "C0801\n!on\x1a"
                 "e\n",
                 "0801", Answer({"on"})},
        FileCase{"SecondBlockNeverShown", FileOf({"C0801", "!first", "C0801", "!second"}), "0801",
                 Answer({"first"})},
        FileCase{"SecondBlockNotUsedForSpecific",
                 FileOf({"C0801", "!first", "C0801", "D0001", "!second"}), "08010001",
                 Answer({"first"})},
        FileCase{"LinesBeforeFirstCodeIgnored", FileOf({"!stray", "D0001", "!x", "C0801", "!in"}),
                 "08010001", Answer({"in"})},
        FileCase{"TrailingCharactersAfterCodeIgnored", FileOf({"C0801 Resource", "!in"}), "0801",
                 Answer({"in"})},
        FileCase{"LowerCaseMarksAreOtherLines",
                 FileOf({"c0801", "!no", "C0802", "!yes", "d0001", "!also yes"}), "08020001",
                 Answer({"yes", "also yes"})},
        FileCase{"LowerCaseCodeInFile", FileOf({"C080e", "!lower"}), "080e", Answer({"lower"})},
        FileCase{"LowerCaseCodeInFileNotUpper", FileOf({"C080e", "!lower"}), "080E",
                 NotFound("080E")},
        FileCase{"DetailDigitsCompareByteForByte", FileOf({"C0801", "!g", "D000b", "!d"}),
                 "0801000B", Answer({"g"}) + DetailsNotFound("000B")},
        FileCase{"DetailDigitsLowerCase", FileOf({"C0801", "!g", "D000b", "!d"}), "0801000b",
                 Answer({"g", "d"})},
        FileCase{"ShortCodeLineNeverMatches", FileOf({"C080", "!no", "C0801", "!yes"}), "0801",
                 Answer({"yes"})},
        FileCase{"BlockWithoutDetailNeedsNoNote", FileOf({"C0801", "!g"}), "08010001",
                 Answer({"g"})},
        FileCase{"WildcardThenExact",
                 FileOf({"C0801", "!g", "D0xxx", "!wild", "D0001", "!exact", "D0001", "!again"}),
                 "08010001", Answer({"g", "wild", "exact"})},
        FileCase{"ExactThenFurtherMatchingDetail",
                 FileOf({"C0801", "!g", "D0001", "!exact", "Dxxxx", "!any"}), "08010001",
                 Answer({"g", "exact"})},
        FileCase{"NoMatchThenWildcard", FileOf({"C0801", "!g", "D0002", "!two", "Dxxxx", "!any"}),
                 "08010001", Answer({"g", "any"})},
        FileCase{"OnlyDetailTextsNoGeneral", FileOf({"C0801", "Dxxxx", "!any"}), "08019999",
                 Answer({"any"})},
        FileCase{"OtherLinesInsideBlockIgnored", FileOf({"C0801", "!g", "", "* note", "!h"}),
                 "0801", Answer({"g", "h"})},
        FileCase{"NotAskedShowsAllPatterns", FileOf({"C0801", "!g", "D0001", "!a", "D0002", "!b"}),
                 "0801", Answer({"g", "a", "b"})},
        // A detail line shorter than its four positions: the line end and every position
        // beyond it are wildcards.
        FileCase{"ShortDetailLineIsWildcard", FileOf({"C0801", "!g", "D08", "!short"}), "08010899",
                 Answer({"g", "short"})},
        FileCase{"ShortDetailLineStillCompares", FileOf({"C0801", "!g", "D08", "!short"}),
                 "08010999", Answer({"g"}) + DetailsNotFound("0999")},
        FileCase{"BareDetailLineMatchesAll", FileOf({"C0801", "!g", "D", "!all"}), "08011234",
                 Answer({"g", "all"})},
        FileCase{"DetailAtEofWithoutEnd", "C0801\n!g\nD00", "08010012",
                 Answer({"g"}) + DetailsNotFound("0012")},
        // Long lines come in pieces of 254 characters; each piece is a line of its own.
        FileCase{"Text253Whole", FileOf({"C0801", "!" + k253, "!after"}), "0801",
                 Answer({k253, "after"})},
        FileCase{"Text253WholeCrLf", FileOf({"C0801", "!" + k253, "!after"}, "\r\n"), "0801",
                 Answer({k253, "after"})},
        FileCase{"Text252WithCrLfFitsExactly",
                 FileOf({"C0801", "!" + k253.substr(1), "!after"}, "\r\n"), "0801",
                 Answer({k253.substr(1), "after"})},
        FileCase{"Text254Cut", FileOf({"C0801", "!" + k253 + "u", "!after"}), "0801",
                 Answer({k253, "after"})},
        FileCase{"Text255RestIsTextLine", FileOf({"C0801", "!" + k253 + "!rest", "!after"}), "0801",
                 Answer({k253, "rest", "after"})},
        FileCase{"LongRestStartingWithCIsCodeLine",
                 FileOf({"C0801", "!" + k253 + "C0802 tail", "!after"}), "0801", Answer({k253})},
        FileCase{"LongRestCodeLineHeadsBlock",
                 FileOf({"C0801", "!" + k253 + "C0802 tail", "!after"}), "0802", Answer({"after"})},
        FileCase{"LongRestStartingWithDIsDetailLine",
                 FileOf({"C0801", "!" + k253 + "D0001", "!one", "D0002", "!two"}), "08010002",
                 Answer({k253, "two"})},
        FileCase{"LongCodeLineRestIsClassifiedAlone",
                 FileOf({"C0801" + std::string(249, ' ') + "!tail", "x!other", "!text"}), "0801",
                 Answer({"tail", "text"})},
        // NUL bytes: the line ends there for every purpose.
        FileCase{"NulCutsText", FileOf({"C0801", std::string("!ab\0cd", 6), "!next"}), "0801",
                 Answer({"ab", "next"})},
        FileCase{"NulAtLineStartIsOtherLine", FileOf({"C0801", std::string("\0!x", 3), "!y"}),
                 "0801", Answer({"y"})},
        FileCase{"NulInCodeLineNeverMatches",
                 FileOf({std::string("C08\0"
                                     "1",
                                     5),
                         "!no", "C0801", "!yes"}),
                 "0801", Answer({"yes"})},
        FileCase{"NulInDetailIsWildcardFromThere",
                 FileOf({"C0801", "!g",
                         std::string("D1\0"
                                     "99",
                                     5),
                         "!nul"}),
                 "08011234", Answer({"g", "nul"})},
        FileCase{"NulInDetailBeforeDigitsStillCompares",
                 FileOf({"C0801", "!g",
                         std::string("D1\0"
                                     "99",
                                     5),
                         "!nul"}),
                 "08012234", Answer({"g"}) + DetailsNotFound("2234")},
        FileCase{"HighBytesPassUnchanged", FileOf({"C0801", "!caf\xe9 \xff"}), "0801",
                 Answer({"caf\xe9 \xff"})},
        FileCase{"HighByteInDetailIsWildcard",
                 FileOf({"C0801", "!g",
                         "D\xb2"
                         "001",
                         "!x"}),
                 "08019001", Answer({"g", "x"})}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Files that cannot be read.

TEST(DataFileAccess, DirectoryIsAnOpenFailure) {
    // On Linux a directory can be opened for reading and only the read fails. Taken for an empty
    // file it would give the not-found text, so the test insists on the open failure, both by path
    // and through the working directory.
    TempDir dir;
    std::filesystem::create_directory(dir / "SENSDATA.DAT");
    EXPECT_EQ(SenseLookup("0801", dir / "SENSDATA.DAT"), kOpenFailure);
    ScopedChdir inside(dir.path());
    EXPECT_EQ(LookupWithKind("0801").outcome, LookupOutcome::kOpenFailure);
}

#ifndef _WIN32
// POSIX permission bits; Windows has none to take away.
TEST(DataFileAccess, UnreadableFileIsAnOpenFailure) {
    // Permission bits do not stop root, so the open would succeed and the expectation would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    TempDir dir;
    const std::string path = dir.Write("SENSDATA.DAT", FileOf({"C0801", "!x"}));
    // The file can still be removed afterwards, since that depends on the permissions of its
    // directory and not on its own.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(SenseLookup("0801", path), kOpenFailure);
}
#endif

TEST(DataFileAccess, EachCallReadsTheFileAfresh) {
    TempDir dir;
    // Both versions have the same path and the same length, so a result kept by name or size would
    // show the old text.
    const std::string path = dir.Write("SENSDATA.DAT", FileOf({"C0801", "!old"}));
    EXPECT_EQ(SenseLookup("0801", path), Answer({"old"}));
    dir.Write("SENSDATA.DAT", FileOf({"C0801", "!new"}));
    EXPECT_EQ(SenseLookup("0801", path), Answer({"new"}));
    std::filesystem::remove(path);
    EXPECT_EQ(SenseLookup("0801", path), kOpenFailure);
}

#ifndef _WIN32
// Counts descriptors in /proc/self/fd, which Windows does not have.
TEST(DataFileAccess, NoDescriptorLeaksOnAnyPath) {
    TempDir dir;
    const std::string path = dir.Write("SENSDATA.DAT", FileOf({"C0801", "!g", "D0001", "!x"}));
    const std::string missing = dir / "missing";
    // The iterator that reads the directory holds a descriptor itself while counting. It is
    // included in both counts and so cancels out.
    const auto openCount = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openCount();
    for (int i = 0; i < 50; ++i) {
        // The inputs take different ways out of the engine: description, exact detail, missing
        // detail, unknown code, refused input, and seven digits. Each meets a readable file, a
        // missing one and a directory. Fifty rounds turn a leak on a single path into a difference
        // of at least fifty.
        for (const char* typed : {"0801", "08010001", "08010002", "0802", "08", "0801000"}) {
            SenseLookup(typed, path);
            SenseLookup(typed, missing);
            SenseLookup(typed, dir.path());
        }
    }
    EXPECT_EQ(openCount(), before);
}
#endif

// Random bytes as the data file and as the input: the engine must answer, not crash or
// read out of bounds (the sanitizer build checks the latter).
TEST(Garbage, BinaryFilesAndInputsGiveAnAnswer) {
    TempDir dir;
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round can be repeated.
    std::mt19937 random(4711);
    // About half of the bytes come from this list of marks, digits, line ends, Ctrl-Z and NUL.
    // Evenly spread bytes would seldom form a code or detail line, and the search within a block
    // would hardly run.
    const char pick[] = {'C', 'D', '!', '0', '8', 'x', '\r', '\n', '\x1a', '\0', '\xff'};
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 3000, '\0');
        for (auto& b : bytes) {
            b = random() % 2 ? pick[random() % sizeof pick] : static_cast<char>(random());
        }
        const std::string path = dir.Write("SENSDATA.DAT", bytes);
        // Lengths from 0 to 9 reach past both limits of the accepted four to eight.
        std::string typed(random() % 10, '0');
        // Index 4 is the NUL written in the literal, so all five picks lie inside it. Three are
        // hex digits, while "x" and NUL make the input invalid.
        for (auto& c : typed) c = "08Cx\0"[random() % 5];
        // Random input is often refused before the file is read. The two fixed codes are valid, so
        // each round's file is searched as well, with and without specific information.
        for (const std::string& t : {typed, std::string("0800"), std::string("08000000")}) {
            const SenseLookupResult result = LookupWithKind(t, path);
            EXPECT_FALSE(result.text.empty());
            if (result.outcome == LookupOutcome::kNotFound) {
                // Not found implies that the input passed the check, so it has at least four
                // characters and substr stays in range.
                EXPECT_EQ(result.text, NotFound(t.substr(0, 4)));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// The shipped sample data.

TEST(SampleData, DescribesItsCodesAndDetails) {
    const std::string path = CODELOOK_SAMPLE_DATA;
    const auto code = LookupWithKind("0801", path);
    EXPECT_EQ(code.outcome, LookupOutcome::kDescription);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(code.text.rfind("0801  Resource not available\r\n", 0), 0u) << code.text;

    const auto detail = LookupWithKind("08010009", path);
    EXPECT_NE(detail.text.find("Specific 0009"), std::string::npos) << detail.text;
    EXPECT_EQ(detail.text.find("Specific 0001"), std::string::npos) << detail.text;

    const auto missingDetail = LookupWithKind("08017777", path);
    // A missing detail does not change the outcome: the general text was found, and the note is
    // only added to it.
    EXPECT_EQ(missingDetail.outcome, LookupOutcome::kDescription);
    EXPECT_NE(missingDetail.text.find(DetailsNotFound("7777")), std::string::npos);

    // A pattern of wildcards answers any specific information the exact ones do not.
    EXPECT_NE(SenseLookup("08350012", path).find("byte offset"), std::string::npos);
    // An exact match ends the search, but a wildcard entry placed before it would be shown too. In
    // the data file the exact entries of a code must therefore come before its wildcard entry.
    EXPECT_EQ(SenseLookup("0835000A", path).find("byte offset"), std::string::npos);

    // Relies on the sample data having no entry for 0000.
    EXPECT_EQ(LookupWithKind("0000", path).outcome, LookupOutcome::kNotFound);
}

// Every entry of the shipped file is well formed: codes unique and answerable, and no line
// so long that the reader would split it.
TEST(SampleData, EveryEntryIsWellFormed) {
    // Binary mode keeps the CR on Windows too, where text mode would remove it and the line end
    // check would fail.
    std::ifstream in(CODELOOK_SAMPLE_DATA, std::ios::binary);
    ASSERT_TRUE(in.good());
    std::vector<std::string> codes;
    std::string line;
    while (std::getline(in, line)) {
        // getline takes off only the LF, so a proper empty line still holds its CR. The check must
        // stop the test, because back() and line[0] below need at least one character.
        ASSERT_FALSE(line.empty()) << "a bare LF in a CR LF file";
        EXPECT_EQ(line.back(), '\r') << line;
        // The size includes the CR. The limit is far below the 254 characters at which the reader
        // splits a line.
        EXPECT_LT(line.size(), 80u) << line;
        if (line[0] == 'C') codes.push_back(line.substr(1, 4));
    }
    // Without a lower bound the loops below would pass on a file in which no codes were
    // recognised.
    EXPECT_GE(codes.size(), 60u);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // A repeated code would leave its second block unreachable, since the search uses the
        // first one only.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(codes[i], codes[j]);
        // Asking for the bare code also proves that the block has some text, because a block
        // without any is answered as not found.
        EXPECT_EQ(LookupWithKind(codes[i], CODELOOK_SAMPLE_DATA).outcome,
                  LookupOutcome::kDescription)
            << codes[i];
    }
}

}  // namespace
}  // namespace codelook
