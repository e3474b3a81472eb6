#include "repair_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cfgsvc/reason_advice.h"
#include "cfgsvc/request_blocks.h"
#include "testing/test_support.h"

namespace linkmend {

// The request blocks and reason codes are the service's own contract.
using namespace cfgsvc;
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps everything written and how much of it had been flushed, so the
// service double can tell what a user would have seen at each request.
class RecordingSink final : public OutputSink {
public:
    void Write(std::string_view text) override { text_.append(text); }
    void Flush() override { flushed_ = text_.size(); }
    const std::string& Text() const { return text_; }
    std::size_t Flushed() const { return flushed_; }

private:
    std::string text_;
    std::size_t flushed_ = 0;
};

// Standard error: each note with what standard output had shown when it was written.
class NotesSink final : public OutputSink {
public:
    explicit NotesSink(const RecordingSink& out) : out_(out) {}
    void Write(std::string_view text) override {
        notes.push_back({std::string(text), out_.Text().substr(0, out_.Flushed())});
    }
    struct Note {
        std::string text;
        std::string outShown;
    };
    std::vector<Note> notes;

private:
    const RecordingSink& out_;
};

class FixedProbe final : public FileProbe {
public:
    explicit FixedProbe(Openability answer) : answer_(answer) {}
    Openability Probe(const std::string& fileName) override {
        probed.push_back(fileName);
        return answer_;
    }
    std::string RefusedFile(const std::string& fileName) override {
        return fileName + "-journal (a folder)";
    }
    std::vector<std::string> probed;

private:
    Openability answer_;
};

// Allocates exactly the bytes asked for, so that AddressSanitizer catches any
// read past a record buffer, and can refuse chosen allocations.
class CountingAllocator final : public BufferAllocator {
public:
    void* Allocate(std::size_t bytes) override {
        sizes.push_back(bytes);
        if (failAt && *failAt == sizes.size() - 1) return nullptr;
        void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
        ++live;
        return p;
    }
    void Release(void* buffer, std::size_t bytes) override {
        --live;
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), bytes), sizes.end())
            << "released with a size never allocated";
        std::free(buffer);
    }
    std::optional<std::size_t> failAt;  // index of the allocation that fails
    std::vector<std::size_t> sizes;
    int live = 0;
};

struct Link {
    std::string name;  // up to 8 bytes, zero-padded in the record
    std::uint8_t value;
};

// A record with recognisable filler in every byte, so that any byte moved to
// the wrong place or dropped shows up in the update block.
Bytes MakeRecord(const Link& link, std::size_t index) {
    Bytes record(kLinkRecordSize);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>((i * 7 + index * 13 + 1) | 1);
    std::memset(record.data() + link_record::kLinkName, 0, kLinkNameSize);
    std::memcpy(record.data() + link_record::kLinkName, link.name.data(), link.name.size());
    record[link_record::kMaxIfrmRcvd] = link.value;
    return record;
}

struct Call {
    Bytes block;                // as sent, before the service wrote anything
    std::string seenOutput;     // what had reached the user by then
    std::string writtenOutput;  // everything written by then, flushed or not
};

// Plays the configuration service: answers with the codes it is given, holds
// a list of links, and records a copy of every block it receives.
class RecordingService final : public ConfigService {
public:
    explicit RecordingService(const RecordingSink& sink) : sink_(sink) {}

    std::uint16_t Request(void* block, std::uint32_t length) override {
        auto* b = static_cast<std::uint8_t*>(block);
        calls.push_back(
            {Bytes(b, b + length), sink_.Text().substr(0, sink_.Flushed()), sink_.Text()});
        switch (Load16(b + header::kFunctionCode)) {
            case FN_OPEN:
                if (openCode == RC_OK) Store32(b + header::kConfigHandle, kHandle);
                return openCode;
            case FN_QUERY_LINKS:
                return Query(b);
            case FN_UPDATE_LINK: {
                const std::size_t n = updates++;
                auto it = updateCodes.find(n);
                return it == updateCodes.end() ? RC_OK : it->second;
            }
            case FN_CLOSE:
                return closeCode;
        }
        return 0xFFFF;
    }

    std::vector<std::uint16_t> Functions() const {
        std::vector<std::uint16_t> f;
        for (const Call& c : calls) f.push_back(Load16(c.block.data() + header::kFunctionCode));
        return f;
    }

    static constexpr std::uint32_t kHandle = 0x8badf00d;
    std::uint16_t openCode = RC_OK;
    std::vector<std::uint16_t> queryCodes;  // by query index; missing means RC_OK
    std::uint16_t closeCode = RC_OK;
    std::map<std::size_t, std::uint16_t> updateCodes;  // by update index
    std::vector<Bytes> records;
    std::optional<std::uint16_t> availableOverride;
    std::optional<std::uint16_t> returnedOverride;  // only for the full query
    std::vector<Call> calls;

private:
    std::uint16_t Query(std::uint8_t* b) {
        const std::size_t n = queries++;
        const std::uint32_t length = Load32(b + link_query::kBufferLength);
        auto* buffer = static_cast<std::uint8_t*>(LoadBufferAddress(b));
        std::size_t fit = std::min<std::size_t>(length / kLinkRecordSize, records.size());
        for (std::size_t i = 0; i < fit; ++i)
            std::memcpy(buffer + i * kLinkRecordSize, records[i].data(), kLinkRecordSize);
        std::uint16_t returned = static_cast<std::uint16_t>(fit);
        if (n == 1 && returnedOverride) returned = *returnedOverride;
        Store16(b + link_query::kRecordsReturned, returned);
        Store16(b + link_query::kRecordsAvailable,
                availableOverride.value_or(static_cast<std::uint16_t>(records.size())));
        return n < queryCodes.size() ? queryCodes[n] : RC_OK;
    }

    const RecordingSink& sink_;
    std::size_t queries = 0;
    std::size_t updates = 0;
};

struct Outcome {
    int status;
    std::string output;
};

class Harness {
public:
    explicit Harness(Openability probeAnswer = Openability::kOpenable)
        : notes(sink), probe(probeAnswer), service(sink) {}

    Outcome Run(std::vector<std::string> args) {
        std::vector<const char*> argv{"linkmend"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const int status = RunRepair(static_cast<int>(argv.size() - 1), argv.data(),
                                     {service, probe, sink, allocator, &notes});
        EXPECT_EQ(allocator.live, 0) << "a record buffer was not released";
        EXPECT_EQ(sink.Flushed(), sink.Text().size()) << "output left unflushed at the end";
        return {status, sink.Text()};
    }

    void SetLinks(const std::vector<Link>& links) {
        service.records.clear();
        for (std::size_t i = 0; i < links.size(); ++i)
            service.records.push_back(MakeRecord(links[i], i));
    }

    RecordingSink sink;
    NotesSink notes;
    FixedProbe probe;
    RecordingService service;
    CountingAllocator allocator;
};

constexpr std::uint16_t O = FN_OPEN, Q = FN_QUERY_LINKS, U = FN_UPDATE_LINK, C = FN_CLOSE;

// ---------------------------------------------------------------------------
// The whole run, scenario by scenario: output, status and request sequence.

// A row names what it sets; what it leaves out is as below: a file that opens, a
// service that answers every request with RC_OK, no links.
struct Scenario {
    const char* name;
    std::vector<std::string> args{};
    Openability probe = Openability::kOpenable;
    std::uint16_t openCode = RC_OK;
    std::vector<Link> links{};
    std::vector<std::uint16_t> queryCodes{};             // by query index
    std::map<std::size_t, std::uint16_t> updateCodes{};  // by update index
    std::uint16_t closeCode = RC_OK;
    std::string output{};  // everything the run printed
    int status = 0;
    std::vector<std::uint16_t> functions{};  // the requests, in order
};

const std::vector<Link> kMixed = {{"LINKA", 5}, {"ABCDEFGH", 255}, {"L3", 0}};
const std::string kMixedLines =
    "LINKMEND: link LINKA\tmax_ifrm_rcvd = 5\tResetting to 0\n"
    "LINKMEND: link ABCDEFGH\tmax_ifrm_rcvd = 255\tResetting to 0\n"
    "LINKMEND: link L3\tmax_ifrm_rcvd = 0\n";

const Scenario kScenarios[] = {
    {.name = "NoArgument", .output = "Usage: LINKMEND <configfilename>\n", .status = -3},
    {.name = "TwoArguments",
     .args = {"a.cfg", "b.cfg"},
     .output = "Usage: LINKMEND <configfilename>\n",
     .status = -3},
    {.name = "Missing",
     .args = {"gone.cfg"},
     .probe = Openability::kMissing,
     .output = "LINKMEND:  The file gone.cfg, could not be found.\n",
     .status = -4},
    {.name = "Unreadable",
     .args = {"locked.cfg"},
     .probe = Openability::kUnreadable,
     .output = "LINKMEND:  The configuration file, locked.cfg, cannot be opened\n",
     .status = -5},
    {.name = "NotConfigFile",
     .args = {"x.cfg"},
     .openCode = 0xC001,
     .output = "LINKMEND:  The file specified is not a valid configuration file\n",
     .status = -6,
     .functions = {O}},
    {.name = "DamagedOrOld",
     .args = {"x.cfg"},
     .openCode = 0xC00A,
     .output =
         "LINKMEND:  File configuration file specified is corruptted or from an older version\n",
     .status = -6,
     .functions = {O}},
    {.name = "OpenOtherCode",
     .args = {"x.cfg"},
     .openCode = 0xC0FE,
     .output = "LINKMEND: The configuration file could not opened.  Reason = c0fe\n",
     .status = -4,
     .functions = {O}},
    {.name = "OpenSmallCode",
     .args = {"x.cfg"},
     .openCode = 0x0007,
     .output = "LINKMEND: The configuration file could not opened.  Reason = 7\n",
     .status = -4,
     .functions = {O}},
    {.name = "NoLinks",
     .args = {"x.cfg"},
     .output = "No changes needed.\n",
     .status = 0,
     .functions = {O, Q, Q, C}},
    {.name = "AllZeroCloseResultIgnored",
     .args = {"x.cfg"},
     .links = {{"A", 0}, {"B", 0}},
     .closeCode = 0xC0DE,
     .output = "LINKMEND: link A\tmax_ifrm_rcvd = 0\nLINKMEND: link B\tmax_ifrm_rcvd = 0\n"
               "No changes needed.\n",
     .status = 0,
     .functions = {O, Q, Q, C}},
    {.name = "Mixed",
     .args = {"x.cfg"},
     .links = kMixed,
     .output = kMixedLines + "Saving changes\nLINKMEND: Updates completed successfully\n",
     .status = 0,
     .functions = {O, Q, Q, U, U, C}},
    {.name = "CloseFailsAfterUpdates",
     .args = {"x.cfg"},
     .links = kMixed,
     .closeCode = 0xC123,
     .output = kMixedLines +
               "Saving changes\nLINKMEND: An error occurred while saving changes.  Reason = "
               "c123\n",
     .status = 1,
     .functions = {O, Q, Q, U, U, C}},
    {.name = "UpdateFails",
     .args = {"x.cfg"},
     .links = kMixed,
     .updateCodes = {{1, 0x0042}},
     .output = "LINKMEND: link LINKA\tmax_ifrm_rcvd = 5\tResetting to 0\n"
               "LINKMEND: link ABCDEFGH\tmax_ifrm_rcvd = 255\tResetting to 0\n"
               "LINKMEND: The update of link ABCDEFGH failed.  Reason = 42\n"
               "LINKMEND: link L3\tmax_ifrm_rcvd = 0\n"
               "Saving changes\nLINKMEND: 1 of 2 link updates failed\n",
     .status = 2,
     .functions = {O, Q, Q, U, U, C}},
    {.name = "UpdateAndCloseFail",
     .args = {"x.cfg"},
     .links = kMixed,
     .updateCodes = {{0, 0x9}},
     .closeCode = 0xa,
     .output = "LINKMEND: link LINKA\tmax_ifrm_rcvd = 5\tResetting to 0\n"
               "LINKMEND: The update of link LINKA failed.  Reason = 9\n"
               "LINKMEND: link ABCDEFGH\tmax_ifrm_rcvd = 255\tResetting to 0\n"
               "LINKMEND: link L3\tmax_ifrm_rcvd = 0\n"
               "Saving changes\nLINKMEND: An error occurred while saving changes.  Reason = a\n",
     .status = 1,
     .functions = {O, Q, Q, U, U, C}},
    {.name = "CountingQueryFails",
     .args = {"x.cfg"},
     .links = kMixed,
     .queryCodes = {0xC051},
     .output = "LINKMEND: The link query failed.  Reason = c051\n",
     .status = 3,
     .functions = {O, Q, C}},
    {.name = "FullQueryFails",
     .args = {"x.cfg"},
     .links = kMixed,
     .queryCodes = {0, 0x31},
     .output = "LINKMEND: The link query failed.  Reason = 31\n",
     .status = 3,
     .functions = {O, Q, Q, C}},
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class LinkmendRunScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(LinkmendRunScenario, OutputStatusAndRequests) {
    const Scenario& s = GetParam();
    Harness h(s.probe);
    h.service.openCode = s.openCode;
    h.service.queryCodes = s.queryCodes;
    h.service.updateCodes = s.updateCodes;
    h.service.closeCode = s.closeCode;
    h.SetLinks(s.links);

    const Outcome result = h.Run(s.args);

    EXPECT_EQ(result.output, s.output);
    EXPECT_EQ(result.status, s.status);
    EXPECT_EQ(h.service.Functions(), s.functions);
    if (s.args.size() != 1) {
        EXPECT_TRUE(h.probe.probed.empty()) << "usage must touch no file";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LinkmendRunScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The request blocks as the service receives them.

// ---------------------------------------------------------------------------
// After each line that shows a reason code, its meaning and what to do, on the notes
// (standard error), once that line is out; standard output stays as it is.

// A case names what it sets; what it leaves out answers with RC_OK.
struct NoteCase {
    const char* name;
    std::uint16_t openCode = RC_OK;
    std::vector<std::uint16_t> queryCodes{};
    std::map<std::size_t, std::uint16_t> updateCodes{};
    std::uint16_t closeCode = RC_OK;
    // The line each note follows, and the code it explains.
    std::vector<std::pair<std::string, std::uint16_t>> notes{};
    // The file the first note names as refused, if any.
    std::string refused{};
};

void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkmendRunNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(LinkmendRunNotes, FollowEachLineWithAReasonCode) {
    const NoteCase& c = GetParam();
    Harness h;
    h.SetLinks(kMixed);
    h.service.openCode = c.openCode;
    h.service.queryCodes = c.queryCodes;
    h.service.updateCodes = c.updateCodes;
    h.service.closeCode = c.closeCode;
    const Outcome run = h.Run({"x.cfg"});

    // The same run without notes prints the same bytes and ends the same way.
    Harness quiet;
    quiet.SetLinks(kMixed);
    quiet.service.openCode = c.openCode;
    quiet.service.queryCodes = c.queryCodes;
    quiet.service.updateCodes = c.updateCodes;
    quiet.service.closeCode = c.closeCode;
    std::vector<const char*> argv{"linkmend", "x.cfg", nullptr};
    const int quietStatus = RunRepair(2, argv.data(),
                                      {quiet.service, quiet.probe, quiet.sink, quiet.allocator});
    EXPECT_EQ(quiet.sink.Text(), run.output);
    EXPECT_EQ(quietStatus, run.status);

    ASSERT_EQ(h.notes.notes.size(), c.notes.size()) << run.output;
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
        const auto& [line, code] = c.notes[i];
        const NotesSink::Note& note = h.notes.notes[i];
        EXPECT_TRUE(note.outShown.ends_with(line)) << "note " << i << " after:\n" << note.outShown;
        const auto advice = AdviceFor(code);
        ASSERT_TRUE(advice.has_value());
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", code);
        const std::string prefix = std::string("linkmend: ") + hex + ": ";
        const std::string refused =
            i == 0 && !c.refused.empty() ? prefix + "Refused: " + c.refused + ".\n" : "";
        EXPECT_EQ(note.text, prefix + std::string(advice->meaning) + "\n" + refused + prefix +
                                 std::string(advice->action) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkmendRunNotes,
    ::testing::Values(
        NoteCase{.name = "Success"},
        // These lines name the failure in words and show no code.
        NoteCase{.name = "NotAConfiguration", .openCode = RC_NOT_CONFIG_FILE},
        NoteCase{.name = "DamagedOrOld", .openCode = RC_DAMAGED_OR_OLD},
        NoteCase{.name = "InUse",
                 .openCode = RC_IN_USE,
                 .notes = {{"LINKMEND: The configuration file could not opened.  Reason = c101\n",
                            RC_IN_USE}}},
        // Which file was refused: the service cannot say, the run looks.
        NoteCase{.name = "CannotOpen",
                 .openCode = RC_CANNOT_OPEN,
                 .notes = {{"LINKMEND: The configuration file could not opened.  Reason = c102\n",
                            RC_CANNOT_OPEN}},
                 .refused = "x.cfg-journal (a folder)"},
        NoteCase{.name = "ReadOnly",
                 .openCode = RC_READ_ONLY,
                 .notes = {{"LINKMEND: The configuration file could not opened.  Reason = c103\n",
                            RC_READ_ONLY}}},
        NoteCase{.name = "CountingQuery",
                 .queryCodes = {RC_IO_ERROR},
                 .notes = {{"LINKMEND: The link query failed.  Reason = c106\n", RC_IO_ERROR}}},
        NoteCase{
            .name = "FullQuery",
            .queryCodes = {RC_OK, RC_OUT_OF_MEMORY},
            .notes = {{"LINKMEND: The link query failed.  Reason = c107\n", RC_OUT_OF_MEMORY}}},
        NoteCase{.name = "UpdatesAndSave",
                 .updateCodes = {{0, RC_UNKNOWN_LINK}, {1, RC_IO_ERROR}},
                 .closeCode = RC_SAVE_FAILED,
                 .notes = {{"LINKMEND: The update of link LINKA failed.  Reason = c110\n",
                            RC_UNKNOWN_LINK},
                           {"LINKMEND: The update of link ABCDEFGH failed.  Reason = c106\n",
                            RC_IO_ERROR},
                           {"LINKMEND: An error occurred while saving changes.  Reason = c108\n",
                            RC_SAVE_FAILED}}},
        // The file was replaced: the note must not say that it is as it was.
        NoteCase{.name = "SavedButFolderNotSynced",
                 .closeCode = RC_NOT_DURABLE,
                 .notes = {{"LINKMEND: An error occurred while saving changes.  Reason = c109\n",
                            RC_NOT_DURABLE}}}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

TEST(LinkmendRunNotes, ACodeTheServiceDoesNotDocumentIsSaidToBeOne) {
    Harness h;
    h.service.openCode = 0x1234;
    const Outcome run = h.Run({"x.cfg"});
    EXPECT_EQ(run.output, "LINKMEND: The configuration file could not opened.  Reason = 1234\n");
    EXPECT_EQ(run.status, kExitNotFound);
    ASSERT_EQ(h.notes.notes.size(), 1u);
    EXPECT_EQ(h.notes.notes[0].text,
              "linkmend: 1234: not a reason code of the configuration service.\n");
}

// ---------------------------------------------------------------------------
// --help and --version: status 0, nothing probed or sent; a file of such a name is
// still reached through a path, and every other argument is a file name as before.

TEST(LinkmendRunOptions, HelpAndVersionAnswerWithoutTouchingAnything) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> wanted;  // pieces the output holds
        int status;
        std::vector<std::string> probed;
    };
    const Case cases[] = {
        {{"--help"},
         {"Usage: linkmend CONFIGFILE\n", "linkmend --help | --version", "linkmend ./--help",
          "standard error", "  0  ", "253  "},
         kExitOk,
         {}},
        {{"--version"}, {"3.0.1.0\n"}, kExitOk, {}},
        {{"--help", "x.cfg"}, {"Usage: LINKMEND <configfilename>\n"}, kExitUsage, {}},
        {{"./--help"},
         {"LINKMEND:  The file ./--help, could not be found.\n"},
         kExitNotFound,
         {"./--help"}},
    };
    for (const Case& c : cases) {
        Harness h(Openability::kMissing);
        const Outcome run = h.Run(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        for (const std::string& piece : c.wanted) {
            EXPECT_NE(run.output.find(piece), std::string::npos) << c.args[0] << ": " << piece;
        }
        EXPECT_EQ(h.probe.probed, c.probed) << c.args[0];
        EXPECT_TRUE(h.service.calls.empty()) << c.args[0];
        EXPECT_TRUE(h.notes.notes.empty()) << c.args[0];
    }
    // The version line is the whole output.
    Harness h;
    EXPECT_EQ(h.Run({"--version"}).output, "3.0.1.0\n");
}

// "--" ends the options: the one argument after it is the file, whatever it starts with.
// Before it, a word that starts with a dash is an option, and one linkmend does not have
// is a usage error that touches nothing.
TEST(LinkmendRunOptions, TwoDashesEndTheOptionsAndAnUnknownOptionIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        std::string output;  // the whole of standard output
        int status;
        std::vector<std::string> probed;
        std::string note;  // part of standard error; "" when nothing is written there
    };
    const std::string usage = "Usage: LINKMEND <configfilename>\n";
    const Case cases[] = {
        {{"--", "-net.cfg"},
         "LINKMEND:  The file -net.cfg, could not be found.\n",
         kExitNotFound,
         {"-net.cfg"},
         ""},
        {{"--", "--help"},
         "LINKMEND:  The file --help, could not be found.\n",
         kExitNotFound,
         {"--help"},
         ""},
        {{"--", "--"}, "LINKMEND:  The file --, could not be found.\n", kExitNotFound, {"--"}, ""},
        {{"-"}, "LINKMEND:  The file -, could not be found.\n", kExitNotFound, {"-"}, ""},
        {{"-h"}, usage, kExitUsage, {}, "unknown option -h; "},
        {{"--bogus"}, usage, kExitUsage, {}, "linkmend -- --bogus\n"},
        {{"-net.cfg"}, usage, kExitUsage, {}, "unknown option -net.cfg"},
        {{"--"}, usage, kExitUsage, {}, ""},
        {{"--", "a.cfg", "b.cfg"}, usage, kExitUsage, {}, ""},
        {{"a.cfg", "--"}, usage, kExitUsage, {}, ""},
    };
    for (const Case& c : cases) {
        Harness h(Openability::kMissing);
        const Outcome run = h.Run(c.args);
        std::string what;
        for (const std::string& word : c.args) what += " " + word;
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_EQ(run.output, c.output) << what;
        EXPECT_EQ(h.probe.probed, c.probed) << what;
        EXPECT_TRUE(h.service.calls.empty()) << what;
        std::string notes;
        for (const auto& note : h.notes.notes) notes += note.text;
        if (c.note.empty()) {
            EXPECT_EQ(notes, "") << what;
        } else {
            EXPECT_NE(notes.find(c.note), std::string::npos) << what << " gave: " << notes;
        }
    }
    // A file whose name starts with a dash is repaired when given after "--".
    Harness h;
    h.SetLinks(kMixed);
    const Outcome run = h.Run({"--", "-net.cfg"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(h.probe.probed, std::vector<std::string>{"-net.cfg"});
    EXPECT_NE(run.output.find("Updates completed successfully"), std::string::npos) << run.output;
}

TEST(LinkmendRunBlocks, EveryRequestCarriesTheHandleAndTheQueriesTheRightBuffers) {
    Harness h;
    h.SetLinks(kMixed);
    ASSERT_EQ(h.Run({"x.cfg"}).status, 0);
    const auto& calls = h.service.calls;
    ASSERT_EQ(calls.size(), 6u);

    EXPECT_EQ(calls[0].block.size(), kOpenRequestSize);
    EXPECT_EQ(Load32(calls[0].block.data() + header::kConfigHandle), 0u);
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(Load32(calls[i].block.data() + header::kConfigHandle), RecordingService::kHandle)
            << "request " << i;

    // Counting query: one record; full query: room for all three.
    EXPECT_EQ(calls[1].block.size(), kLinkQueryRequestSize);
    EXPECT_EQ(Load32(calls[1].block.data() + link_query::kBufferLength), kLinkRecordSize);
    EXPECT_EQ(Load32(calls[2].block.data() + link_query::kBufferLength), 3 * kLinkRecordSize);
    for (int q : {1, 2}) {
        EXPECT_EQ(calls[q].block[link_query::kQueryOption], 0x10);
        EXPECT_EQ(Load16(calls[q].block.data() + link_query::kRecordsReturned), 0u)
            << "a query block must be fresh";
    }
    EXPECT_EQ(h.allocator.sizes, (std::vector<std::size_t>{kLinkRecordSize, 3 * kLinkRecordSize}));
}

TEST(LinkmendRunBlocks, UpdateCarriesTheWholeDefinitionWithOnlyTheValueZeroed) {
    Harness h;
    h.SetLinks(kMixed);
    ASSERT_EQ(h.Run({"x.cfg"}).status, 0);
    const auto& calls = h.service.calls;
    ASSERT_EQ(calls.size(), 6u);

    // Updates go for links 0 and 1 (link 2 is already 0).
    for (std::size_t u = 0; u < 2; ++u) {
        const Bytes& block = calls[3 + u].block;
        ASSERT_EQ(block.size(), kLinkUpdateRequestSize);
        // Built here by hand rather than by the block builder: header,
        // definition, zero tail.
        Bytes expected(kLinkUpdateRequestSize, 0);
        Store32(expected.data() + header::kConfigHandle, RecordingService::kHandle);
        Store16(expected.data() + header::kFunctionCode, FN_UPDATE_LINK);
        std::memcpy(expected.data() + link_update::kDefinition,
                    h.service.records[u].data() + link_record::kDefinition, kLinkDefinitionSize);
        expected[link_update::kMaxIfrmRcvd] = 0;
        EXPECT_EQ(block, expected) << "update " << u;
    }
}

TEST(LinkmendRunBlocks, CloseIsTheSameWhetherOrNotAnythingChanged) {
    Harness changed;
    changed.SetLinks(kMixed);
    changed.Run({"x.cfg"});
    Harness unchanged;
    unchanged.SetLinks({{"A", 0}});
    unchanged.Run({"x.cfg"});

    const Bytes& a = changed.service.calls.back().block;
    const Bytes& b = unchanged.service.calls.back().block;
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), kCloseRequestSize);
    EXPECT_EQ(a[close_request::kSaveFlag], 1);
    EXPECT_EQ(a[close_request::kOptionFlag], 0);
}

TEST(LinkmendRunBlocks, NoLinksSendsTheFullQueryWithAZeroLengthBuffer) {
    Harness h;
    ASSERT_EQ(h.Run({"x.cfg"}).status, 0);
    ASSERT_EQ(h.service.calls.size(), 4u);
    EXPECT_EQ(Load32(h.service.calls[2].block.data() + link_query::kBufferLength), 0u);
}

TEST(LinkmendRunBlocks, TheFileNameReachesTheServiceUnchanged) {
    Harness h;
    h.service.openCode = 0xC001;
    h.Run({"./Dir/Mixed Case.CFG"});
    ASSERT_EQ(h.probe.probed, std::vector<std::string>{"./Dir/Mixed Case.CFG"});
    ASSERT_EQ(h.service.calls.size(), 1u);
    const Bytes& open = h.service.calls[0].block;
    ASSERT_EQ(open.size(), kOpenRequestSize);
    EXPECT_EQ(std::string(open.begin() + open_request::kFileName,
                          open.begin() + open_request::kFileName + 20),
              "./Dir/Mixed Case.CFG");
    EXPECT_EQ(open[open_request::kFileName + 20], ' ');
}

// ---------------------------------------------------------------------------
// Names at the limit of the open request's field.

TEST(LinkmendRunName, A260ByteNameFillsTheFieldAndIsTerminated) {
    Harness h;
    const std::string name(260, 'n');
    ASSERT_EQ(h.Run({name}).status, 0);
    const Bytes& open = h.service.calls.at(0).block;
    EXPECT_EQ(std::string(open.begin() + open_request::kFileName,
                          open.begin() + open_request::kNameTerminator),
              name);
    EXPECT_EQ(open[open_request::kNameTerminator], 0);
}

TEST(LinkmendRunName, NamesTheFieldCannotCarryCannotBeOpenedAndSendNothing) {
    // Too long for the field, or ending in a blank that the service would
    // take for the field's padding and so open "a.cfg" for "a.cfg ".
    for (const std::string& name :
         {std::string(261, 'n'), std::string("a.cfg "), std::string(259, 'n') + " "}) {
        Harness h;
        const Outcome r = h.Run({name});
        EXPECT_EQ(r.status, -5) << '[' << name << ']';
        EXPECT_EQ(r.output, "LINKMEND:  The configuration file, " + name + ", cannot be opened\n");
        EXPECT_TRUE(h.service.calls.empty()) << '[' << name << ']';
    }
}

TEST(LinkmendRunName, BlanksInsideANameAreCarried) {
    Harness h;
    ASSERT_EQ(h.Run({" my file.cfg"}).status, 0);
    const Bytes& open = h.service.calls.at(0).block;
    EXPECT_EQ(std::string(open.begin() + open_request::kFileName,
                          open.begin() + open_request::kFileName + 12),
              " my file.cfg");
}

// ---------------------------------------------------------------------------
// Counts the service reports.

TEST(LinkmendRunCounts, OnlyTheRecordsReturnedAreWalked) {
    Harness h;
    h.SetLinks(kMixed);
    h.service.returnedOverride = 1;  // three counted, one placed
    const Outcome r = h.Run({"x.cfg"});
    EXPECT_EQ(r.output,
              "LINKMEND: link LINKA\tmax_ifrm_rcvd = 5\tResetting to 0\n"
              "Saving changes\nLINKMEND: Updates completed successfully\n");
    EXPECT_EQ(h.service.Functions(), (std::vector<std::uint16_t>{O, Q, Q, U, C}));
}

TEST(LinkmendRunCounts, AReturnedCountBeyondTheBufferIsCutToTheBuffer) {
    // A misbehaving service claims more records than fit; the allocator hands
    // out exactly the bytes asked for, so a read past them would be caught.
    Harness h;
    h.SetLinks({{"A", 0}, {"B", 0}});
    h.service.returnedOverride = 40;
    const Outcome r = h.Run({"x.cfg"});
    EXPECT_EQ(r.output,
              "LINKMEND: link A\tmax_ifrm_rcvd = 0\nLINKMEND: link B\tmax_ifrm_rcvd = 0\n"
              "No changes needed.\n");
    EXPECT_EQ(r.status, 0);
}

TEST(LinkmendRunCounts, ANameOfEightBytesNeverShowsTheByteAfterIt) {
    Harness h;
    Bytes record = MakeRecord({"ABCDEFGH", 0}, 0);
    record[link_record::kLinkName + kLinkNameSize] = 'Z';  // first byte after the name
    h.service.records = {record};
    EXPECT_EQ(h.Run({"x.cfg"}).output,
              "LINKMEND: link ABCDEFGH\tmax_ifrm_rcvd = 0\nNo changes needed.\n");
}

TEST(LinkmendRunCounts, ANameStopsAtItsFirstZeroByte) {
    Harness h;
    Bytes record = MakeRecord({"AB", 0}, 0);
    record[link_record::kLinkName + 3] = 'X';  // filler after the terminating zero
    h.service.records = {record};
    EXPECT_EQ(h.Run({"x.cfg"}).output,
              "LINKMEND: link AB\tmax_ifrm_rcvd = 0\nNo changes needed.\n");
}

// ---------------------------------------------------------------------------
// Order of output and requests.

TEST(LinkmendRunOrder, EachResetIsShownBeforeItsUpdateIsSent) {
    Harness h;
    h.SetLinks(kMixed);
    h.Run({"x.cfg"});
    const auto& calls = h.service.calls;
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[3].seenOutput, "LINKMEND: link LINKA\tmax_ifrm_rcvd = 5\tResetting to 0");
    EXPECT_EQ(calls[4].seenOutput,
              "LINKMEND: link LINKA\tmax_ifrm_rcvd = 5\tResetting to 0\n"
              "LINKMEND: link ABCDEFGH\tmax_ifrm_rcvd = 255\tResetting to 0");
    EXPECT_EQ(calls[5].seenOutput, kMixedLines + "Saving changes\n");
    for (const Call& c : calls) EXPECT_EQ(c.seenOutput, c.writtenOutput);
}

// ---------------------------------------------------------------------------
// Running out of memory for a record buffer.

TEST(LinkmendRunMemory, NoRoomForTheRecordsClosesTheConfiguration) {
    Harness h;
    h.SetLinks(kMixed);
    h.allocator.failAt = 1;  // the full query's buffer
    const Outcome r = h.Run({"x.cfg"});
    EXPECT_EQ(r.output, "LINKMEND: Not enough memory to read 3 link records\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(h.service.Functions(), (std::vector<std::uint16_t>{O, Q, C}));
}

TEST(LinkmendRunMemory, NoRoomForTheCountingRecordClosesTheConfiguration) {
    Harness h;
    h.SetLinks(kMixed);
    h.allocator.failAt = 0;
    const Outcome r = h.Run({"x.cfg"});
    EXPECT_EQ(r.output, "LINKMEND: Not enough memory to read 1 link records\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(h.service.Functions(), (std::vector<std::uint16_t>{O, C}));
}

TEST(LinkmendRunMemory, AnEmptyAllocationThatComesBackNullIsNoFailure) {
    class NullForZero final : public BufferAllocator {
    public:
        void* Allocate(std::size_t bytes) override {
            return bytes == 0 ? nullptr : std::calloc(bytes, 1);
        }
        void Release(void* buffer, std::size_t) override { std::free(buffer); }
    } allocator;
    RecordingSink sink;
    FixedProbe probe(Openability::kOpenable);
    RecordingService service(sink);
    const char* argv[] = {"linkmend", "x.cfg", nullptr};
    EXPECT_EQ(RunRepair(2, argv, {service, probe, sink, allocator}), 0);
    EXPECT_EQ(sink.Text(), "No changes needed.\n");
}

// ---------------------------------------------------------------------------
// The real output stream: what reaches the file before each update.

TEST(LinkmendStreamSink, HoldsUpdatesBackUnlessSomeoneIsWatching) {
    for (const bool interactive : {false, true}) {
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        const auto written = [&] {
            struct stat st {};
            ::fstat(::fileno(stream), &st);
            return st.st_size;
        };
        const std::string announced = "LINKMEND: link A\tmax_ifrm_rcvd = 5\tResetting to 0";
        const off_t size = static_cast<off_t>(announced.size());
        StreamSink sink(stream, interactive);
        sink.Write(announced);
        sink.BeforeUpdate();
        EXPECT_EQ(written(), interactive ? size : 0) << "interactive " << interactive;
        sink.Flush();
        EXPECT_EQ(written(), size);
        std::fclose(stream);
    }
}

// ---------------------------------------------------------------------------
// The real openability check against the file system.

class LinkmendProbe : public ::testing::Test {
protected:
    std::string Touch(const std::string& name) {
        const auto path = dir_ / name;
        std::ofstream(path) << "x";
        return path.string();
    }
    test_support::TempDir temp_;
    const std::filesystem::path dir_{temp_.path()};
    SystemFileProbe probe_;
};

TEST_F(LinkmendProbe, TellsMissingFromUnreadable) {
    const std::string plain = Touch("plain.cfg");
    struct Case {
        std::string path;
        Openability expected;
    };
    std::vector<Case> cases{
        {plain, Openability::kOpenable},
        {(dir_ / "missing.cfg").string(), Openability::kMissing},
        {(dir_ / "no-dir" / "x.cfg").string(), Openability::kMissing},
        {dir_.string(), Openability::kUnreadable},                            // a directory
        {(dir_ / std::string(300, 'n')).string(), Openability::kUnreadable},  // name too long
    };
#ifdef _WIN32
    const std::string readOnly = Touch("read-only.cfg");
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    cases.push_back({readOnly, Openability::kOpenable});  // reading is all the probe asks for
    cases.push_back({(dir_ / "bad<name>.cfg").string(), Openability::kUnreadable});  // no file name
#else
    std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    cases.push_back({(dir_ / "dangling").string(), Openability::kMissing});
    cases.push_back({plain + "/x.cfg", Openability::kUnreadable});  // a path through a plain file
    // A FIFO would block a plain open until somebody writes to it.
    const std::string fifo = (dir_ / "fifo.cfg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, Openability::kUnreadable});
    cases.push_back({"/dev/null", Openability::kUnreadable});  // a device
#endif
    for (const auto& c : cases) EXPECT_EQ(probe_.Probe(c.path), c.expected) << c.path;
}

#ifdef _WIN32
TEST_F(LinkmendProbe, AFileLockedByAnotherProgramIsUnreadable) {
    const std::string locked = Touch("locked.cfg");
    // Opened without sharing, as a program that holds it exclusively does.
    const HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(probe_.Probe(locked), Openability::kUnreadable);
    CloseHandle(holder);
    EXPECT_EQ(probe_.Probe(locked), Openability::kOpenable);
}

// The Windows allocator takes large buffers from VirtualAlloc and small ones from the
// heap; both must come zero-filled.
TEST(LinkmendAllocator, SmallAndLargeBuffersComeZeroFilledAndGoBack) {
    HeapAllocator allocator;
    for (const std::size_t bytes : {kLinkRecordSize, std::size_t{64} << 20}) {
        auto* buffer = static_cast<unsigned char*>(allocator.Allocate(bytes));
        ASSERT_NE(buffer, nullptr) << bytes;
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[bytes / 2], 0);
        EXPECT_EQ(buffer[bytes - 1], 0);
        std::memset(buffer, 0xA5, bytes);
        allocator.Release(buffer, bytes);
    }
}
#else
TEST_F(LinkmendProbe, AFileWithoutReadPermissionIsUnreadable) {
    const std::string locked = Touch("locked.cfg");
    ::chmod(locked.c_str(), 0);
    if (::access(locked.c_str(), R_OK) == 0) GTEST_SKIP() << "this user can read any file";
    EXPECT_EQ(probe_.Probe(locked), Openability::kUnreadable);
}

#endif
}  // namespace
}  // namespace linkmend
