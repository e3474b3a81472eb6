// How the console writes answers: in LF line ends, gathered into blocks, and handed on
// at once when whoever reads them would otherwise wait.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace codelook {

// The status of a console action whose answer could not be written (sysexits' EX_IOERR,
// clear of the lookup's own 0 to 3).
inline constexpr int kOutputFailureStatus = 74;

// The answer as a terminal or a script wants it, appended to `to`: every CR LF becomes
// LF, and a LF is added when `to` does not then end with one.
void AppendConsoleText(std::string& to, std::string_view answer);

// The same for one answer on its own.
std::string ConsoleText(const std::string& answer);

// What is written, gathered into blocks: large writes to a file, and everything
// handed on at once when the reader of a pipe would otherwise wait for it.
class AnswerWriter {
public:
    static constexpr std::size_t kBlock = 64 * 1024;
    explicit AnswerWriter(std::ostream& out) : out_(out) { buffer_.reserve(kBlock + 4096); }

    std::string& Buffer() { return buffer_; }
    void MaybeWrite() {
        if (buffer_.size() >= kBlock) Write();
    }
    void Write() {
        if (!buffer_.empty() && out_)
            out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
    void HandOn() {
        Write();
        out_.flush();
    }
    bool Failed() const { return !out_; }

private:
    std::ostream& out_;
    std::string buffer_;
};

}  // namespace codelook
