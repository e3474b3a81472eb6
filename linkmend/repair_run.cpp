#include "repair_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cfgsvc/reason_advice.h"
#include "cfgsvc/request_blocks.h"

#ifndef LINKMEND_VERSION
#error "LINKMEND_VERSION must be defined by the build"
#endif

namespace linkmend {

// The request blocks and reason codes are the service's own contract.
using namespace cfgsvc;

void StreamSink::Write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream_);
}

void StreamSink::Flush() {
    std::fflush(stream_);
}

void StreamSink::BeforeUpdate() {
    if (interactive_) std::fflush(stream_);
}

namespace {

std::string Hex(std::uint16_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(code));
    return text;
}

constexpr std::string_view kUsage =
    "Usage: linkmend CONFIGFILE\n"
    "       linkmend --help | --version\n"
    "\n"
    "Resets max_ifrm_rcvd to 0 on every link of the configuration file CONFIGFILE\n"
    "and saves it, through the configuration service. Each step is reported on\n"
    "standard output; after a line that shows a reason code, standard error says\n"
    "what the code means and what to do. A file whose name starts with a dash\n"
    "is given after -- (linkmend -- -net.cfg) or as a path (linkmend ./--help).\n"
    "\n"
    "Exit status:\n"
    "  0  every link listed and, where needed, reset and saved\n"
    "  1  links were reset but saving failed\n"
    "  2  the service refused some link updates; the others were saved\n"
    "  3  the service refused a link query; nothing was changed\n"
    "  4  not enough memory for the link records; nothing was changed\n"
    "250  not a valid configuration file, or damaged or from an older version\n"
    "251  the file exists but cannot be opened for reading\n"
    "252  the file does not exist, or the service could not open the configuration\n"
    "253  not exactly one argument\n"
    "(250 to 253 are the program's -6 to -3 as a POSIX shell sees them.)\n"
    "\n"
    "The reason codes are explained in linkmend(1).\n";

// The explanation of a reason code, two lines: what it means, what to do; between
// them, when it is known, which file was refused.
std::string ReasonNote(std::uint16_t code, const std::string& refused = {}) {
    const std::string prefix = "linkmend: " + Hex(code) + ": ";
    const std::optional<ReasonAdvice> advice = AdviceFor(code);
    if (!advice) return prefix + "not a reason code of the configuration service.\n";
    std::string note = prefix;
    note.append(advice->meaning).append("\n");
    if (!refused.empty()) note.append(prefix).append("Refused: ").append(refused).append(".\n");
    note.append(prefix).append(advice->action).append("\n");
    return note;
}

// The link's name as "%.8s" prints it: at most 8 bytes, ending early at a
// zero byte, and never a look at the byte that follows the field.
std::string_view LinkName(const std::uint8_t* record) {
    const char* name = reinterpret_cast<const char*>(record + link_record::kLinkName);
    const void* zero = std::memchr(name, 0, kLinkNameSize);
    const std::size_t length = zero != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(zero) - name)
                                   : kLinkNameSize;
    return {name, length};
}

// Releases a record buffer on every way out of the run.
class BufferHold {
public:
    BufferHold(BufferAllocator& allocator, std::size_t bytes)
        : allocator_(allocator), buffer_(allocator.Allocate(bytes)), bytes_(bytes) {}
    ~BufferHold() {
        if (buffer_ != nullptr) allocator_.Release(buffer_, bytes_);
    }
    BufferHold(const BufferHold&) = delete;
    BufferHold& operator=(const BufferHold&) = delete;

    // An allocation of no bytes may come back null and still have succeeded.
    bool Failed() const { return buffer_ == nullptr && bytes_ != 0; }
    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(buffer_); }

private:
    BufferAllocator& allocator_;
    void* buffer_;
    std::size_t bytes_;
};

class Run {
public:
    explicit Run(const RunSeams& seams) : seams_(seams) {}

    int Main(int argc, const char* const* argv);

private:
    // Every request but the link updates; see SendUpdate.
    std::uint16_t Send(void* block, std::size_t length) {
        seams_.out.Flush();
        return seams_.service.Request(block, static_cast<std::uint32_t>(length));
    }
    std::uint16_t SendUpdate(LinkUpdateRequest& update) {
        seams_.out.BeforeUpdate();
        return seams_.service.Request(update.bytes.data(),
                                      static_cast<std::uint32_t>(update.bytes.size()));
    }
    void Print(std::string_view text) { seams_.out.Write(text); }
    // After a printed line that shows `code`: what the code means, on the notes.
    // The line is flushed first, so that on a terminal the note follows it.
    void Explain(std::uint16_t code, const std::string& refused = {}) {
        if (seams_.notes == nullptr) return;
        seams_.out.Flush();
        seams_.notes->Write(ReasonNote(code, refused));
        seams_.notes->Flush();
    }

    // The command line: the file to repair in `fileName`, or the status the run ends
    // with at once (usage, --help, --version).
    std::optional<int> ReadArguments(int argc, const char* const* argv, std::string& fileName);
    int OpenFailure(std::uint16_t code, const std::string& fileName);
    // Everything between a successful open and the close; returns the status
    // the run ends with unless the close changes it.
    int ListAndReset(std::uint32_t handle, unsigned& sentUpdates, unsigned& failedUpdates);
    int ReportOutOfMemory(std::size_t records);

    RunSeams seams_;
};

std::optional<int> Run::ReadArguments(int argc, const char* const* argv, std::string& fileName) {
    // "--" ends the options, so that a file whose name starts with a dash can be given
    // (linkmend -- -net.cfg); before it, such a word is an option.
    const bool optionsEnded = argc >= 2 && std::string_view(argv[1]) == "--";
    const int first = optionsEnded ? 2 : 1;
    if (argc - first != 1) {
        Print("Usage: LINKMEND <configfilename>\n");
        return kExitUsage;
    }
    fileName = argv[first];
    if (!optionsEnded && fileName == "--help") {
        Print(kUsage);
        return kExitOk;
    }
    if (!optionsEnded && fileName == "--version") {
        Print(LINKMEND_VERSION "\n");
        return kExitOk;
    }
    // "-" alone is a name, as it is for every POSIX utility.
    if (!optionsEnded && fileName.size() > 1 && fileName[0] == '-') {
        Print("Usage: LINKMEND <configfilename>\n");
        if (seams_.notes != nullptr) {
            seams_.out.Flush();
            seams_.notes->Write("linkmend: unknown option " + fileName +
                                "; a file whose name starts with a dash is given after --: "
                                "linkmend -- " +
                                fileName + "\n");
            seams_.notes->Flush();
        }
        return kExitUsage;
    }
    return std::nullopt;
}

int Run::Main(int argc, const char* const* argv) {
    std::string fileName;
    if (const std::optional<int> ended = ReadArguments(argc, argv, fileName)) return *ended;

    switch (seams_.probe.Probe(fileName)) {
        case Openability::kOpenable:
            break;
        case Openability::kMissing:
            Print("LINKMEND:  The file " + fileName + ", could not be found.\n");
            return kExitNotFound;
        case Openability::kUnreadable:
            Print("LINKMEND:  The configuration file, " + fileName + ", cannot be opened\n");
            return kExitCannotOpen;
    }

    // A name longer than the request's name field cannot reach the service
    // whole, and one that ends in a blank would reach it as another file's
    // name, because the service takes the blanks that fill the field for
    // padding. The run treats either file as one it cannot open.
    OpenRequest open;
    if (fileName.ends_with(' ') || !BuildOpenRequest(fileName, open)) {
        Print("LINKMEND:  The configuration file, " + fileName + ", cannot be opened\n");
        return kExitCannotOpen;
    }
    const std::uint16_t openCode = Send(open.bytes.data(), open.bytes.size());
    if (openCode != RC_OK) return OpenFailure(openCode, fileName);
    const std::uint32_t handle = Load32(open.bytes.data() + header::kConfigHandle);

    // The changed flag of the run is "at least one update was sent".
    unsigned sentUpdates = 0;
    unsigned failedUpdates = 0;
    int status = ListAndReset(handle, sentUpdates, failedUpdates);
    const bool changed = sentUpdates != 0;

    // The close is sent whatever happened since the open, so that the service
    // always releases the configuration.
    CloseRequest close = BuildCloseRequest(handle);
    const std::uint16_t closeCode = Send(close.bytes.data(), close.bytes.size());

    if (changed) {
        if (closeCode != RC_OK) {
            Print("LINKMEND: An error occurred while saving changes.  Reason = " + Hex(closeCode) +
                  "\n");
            Explain(closeCode);
            status = kExitSaveFailed;
        } else if (failedUpdates != 0) {
            Print("LINKMEND: " + std::to_string(failedUpdates) + " of " +
                  std::to_string(sentUpdates) + " link updates failed\n");
        } else {
            Print("LINKMEND: Updates completed successfully\n");
        }
    }
    return status;
}

int Run::OpenFailure(std::uint16_t code, const std::string& fileName) {
    switch (code) {
        case RC_NOT_CONFIG_FILE:
            Print("LINKMEND:  The file specified is not a valid configuration file\n");
            return kExitNotConfig;
        case RC_DAMAGED_OR_OLD:
            Print(
                "LINKMEND:  File configuration file specified is corruptted or from an older "
                "version\n");
            return kExitNotConfig;
        default:
            Print("LINKMEND: The configuration file could not opened.  Reason = " + Hex(code) +
                  "\n");
            // The service's block has no room for the reason in words: the run
            // looks for itself which file was in the way.
            Explain(code, code == RC_CANNOT_OPEN && seams_.notes != nullptr
                              ? seams_.probe.RefusedFile(fileName)
                              : std::string());
            return kExitNotFound;
    }
}

int Run::ReportOutOfMemory(std::size_t records) {
    Print("LINKMEND: Not enough memory to read " + std::to_string(records) + " link records\n");
    return kExitOutOfMemory;
}

int Run::ListAndReset(std::uint32_t handle, unsigned& sentUpdates, unsigned& failedUpdates) {
    // The counting query: a one-record buffer tells how many links there are.
    std::size_t available = 0;
    {
        BufferHold one(seams_.allocator, kLinkRecordSize);
        if (one.Failed()) return ReportOutOfMemory(1);
        LinkQueryRequest count = BuildLinkQueryRequest(handle, one.Data(), kLinkRecordSize);
        const std::uint16_t code = Send(count.bytes.data(), count.bytes.size());
        if (code != RC_OK) {
            Print("LINKMEND: The link query failed.  Reason = " + Hex(code) + "\n");
            Explain(code);
            return kExitQueryFailed;
        }
        available = Load16(count.bytes.data() + link_query::kRecordsAvailable);
    }

    // The full query, with room for every link counted (none at all for a
    // configuration without links).
    const std::size_t bytes = available * kLinkRecordSize;
    BufferHold records(seams_.allocator, bytes);
    if (records.Failed()) return ReportOutOfMemory(available);
    LinkQueryRequest all =
        BuildLinkQueryRequest(handle, records.Data(), static_cast<std::uint32_t>(bytes));
    const std::uint16_t queryCode = Send(all.bytes.data(), all.bytes.size());
    if (queryCode != RC_OK) {
        // The buffer's content is not to be trusted after a refused query, and
        // writing it back could damage links; nothing is changed.
        Print("LINKMEND: The link query failed.  Reason = " + Hex(queryCode) + "\n");
        Explain(queryCode);
        return kExitQueryFailed;
    }
    // Only the records the service placed are walked, and never more than the
    // buffer holds, whatever count it wrote.
    const std::size_t returned =
        std::min<std::size_t>(Load16(all.bytes.data() + link_query::kRecordsReturned), available);

    for (std::size_t i = 0; i < returned; ++i) {
        const std::uint8_t* record = records.Data() + i * kLinkRecordSize;
        const std::string_view name = LinkName(record);
        const unsigned value = record[link_record::kMaxIfrmRcvd];

        std::string line = "LINKMEND: link ";
        line.append(name);
        line += "\tmax_ifrm_rcvd = ";
        line += std::to_string(value);
        std::string refusal;
        std::uint16_t refusedCode = RC_OK;
        if (value != 0) {
            // The reset is announced before it is sent.
            line += "\tResetting to 0";
            Print(line);
            line.clear();
            ++sentUpdates;
            LinkUpdateRequest update = BuildLinkUpdateRequest(handle, record, 0);
            const std::uint16_t code = SendUpdate(update);
            if (code != RC_OK) {
                ++failedUpdates;
                refusedCode = code;
                refusal = "LINKMEND: The update of link ";
                refusal.append(name);
                refusal += " failed.  Reason = " + Hex(code) + "\n";
            }
        }
        line += "\n";
        Print(line);
        if (!refusal.empty()) {
            Print(refusal);
            Explain(refusedCode);
        }
    }

    Print(sentUpdates != 0 ? "Saving changes\n" : "No changes needed.\n");
    return failedUpdates != 0 ? kExitUpdateFailed : kExitOk;
}

}  // namespace

int RunRepair(int argc, const char* const* argv, const RunSeams& seams) {
    Run run(seams);
    const int status = run.Main(argc, argv);
    // Whatever way the run ended, its last words reach the user before exit.
    seams.out.Flush();
    return status;
}

}  // namespace linkmend
