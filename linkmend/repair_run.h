// The link repair run: opens a configuration through the configuration
// service, lists every link with its max_ifrm_rcvd setting, resets every
// non-zero value to 0 and saves the configuration.
//
// The run touches the outside world only through the seams below, so that
// tests can watch every request block it sends and every byte it prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace linkmend {

// Exit statuses. The negative ones are those scripts have always seen (as
// 253 to 250 once the shell keeps the low 8 bits). The positive ones mark
// failures after the configuration was opened, which the run once reported
// with status 0; they stay clear of 250..253.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = -3;
inline constexpr int kExitNotFound = -4;
inline constexpr int kExitCannotOpen = -5;
inline constexpr int kExitNotConfig = -6;
inline constexpr int kExitSaveFailed = 1;    // the close gave a non-zero code after updates
inline constexpr int kExitUpdateFailed = 2;  // an update was refused; the close succeeded
inline constexpr int kExitQueryFailed = 3;   // a link query was refused; nothing was changed
inline constexpr int kExitOutOfMemory = 4;   // no memory for a record buffer; nothing was changed

// The configuration service entry point: a request block and its full length
// in, a 16-bit reason code out.
class ConfigService {
public:
    virtual ~ConfigService() = default;
    virtual std::uint16_t Request(void* block, std::uint32_t length) = 0;
};

// What a trial open for reading found out about a file.
enum class Openability {
    kOpenable,   // it opened for reading (and was closed again at once)
    kMissing,    // no such file
    kUnreadable  // it exists, or its path is unusable, but it cannot be read
};

class FileProbe {
public:
    virtual ~FileProbe() = default;
    virtual Openability Probe(const std::string& fileName) = 0;
    // Once the service could not open the configuration (c102): which file it
    // refused, in words, for the explanation: a file the service keeps beside the
    // configuration that is in the way (its journal, its lock file), or else the
    // configuration itself.
    virtual std::string RefusedFile(const std::string& fileName) { return fileName; }
};

// Where the run's text goes. Flush is called before the open, the queries and
// the close, so that what was printed is on record whatever the service does
// next. BeforeUpdate is called before each link update, once that link's
// reset has been announced; there are up to 65,535 of them, so a sink may
// keep buffering unless someone is watching the output as it comes.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void Write(std::string_view text) = 0;
    virtual void Flush() {}
    virtual void BeforeUpdate() { Flush(); }
};

// Record buffers. Allocate returns zero-filled memory or null when none is
// left; a request for 0 bytes may return null without that being a failure.
// Release gets back the size the buffer was allocated with.
class BufferAllocator {
public:
    virtual ~BufferAllocator() = default;
    virtual void* Allocate(std::size_t bytes) = 0;
    virtual void Release(void* buffer, std::size_t bytes) = 0;
};

// The real platform pieces: a trial open of the file (open(2), CreateFileA on
// Windows), C streams, the heap and fresh pages for large buffers (mmap(2),
// VirtualAlloc), in repair_run-posix.cpp and repair_run-win32.cpp.
class SystemFileProbe final : public FileProbe {
public:
    Openability Probe(const std::string& fileName) override;
    std::string RefusedFile(const std::string& fileName) override;
};

// Whether `stream` is a terminal, which a StreamSink on it is told.
bool IsTerminal(std::FILE* stream);

// A C stream, normally stdout. On a terminal every announced reset shows
// before its update is sent; into a file or a pipe, the updates go out
// without a write of their own each, which would otherwise double the run's
// own time on a large configuration.
class StreamSink final : public OutputSink {
public:
    StreamSink(std::FILE* stream, bool interactive) : stream_(stream), interactive_(interactive) {}
    void Write(std::string_view text) override;
    void Flush() override;
    void BeforeUpdate() override;

private:
    std::FILE* stream_;
    bool interactive_;
};

class HeapAllocator final : public BufferAllocator {
public:
    void* Allocate(std::size_t bytes) override;
    void Release(void* buffer, std::size_t bytes) override;
};

struct RunSeams {
    ConfigService& service;
    FileProbe& probe;
    OutputSink& out;
    BufferAllocator& allocator;
    // Normally standard error: after each line of `out` that shows a reason code,
    // what the code means and what to do. Scripts read `out`, so the explanations
    // stay apart from it. None are written when null.
    OutputSink* notes = nullptr;
};

// Runs the repair for the command line argc/argv (argv[0] is the program)
// and returns the exit status to pass to exit(). "--help" and "--version" as the
// one argument print the usage or the version and give status 0; a file of that
// name is given as ./--help.
int RunRepair(int argc, const char* const* argv, const RunSeams& seams);

}  // namespace linkmend
