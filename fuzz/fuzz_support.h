// What every fuzz target shares: a check that stops the run with a message, and a
// private scratch folder for the files a target writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// libFuzzer's entry point; replay_main.cpp calls it for each committed input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// Prints what was expected and aborts, which libFuzzer records as a finding and a
// replay test reports as a failure.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);

// The folder of this process's scratch files, made on first use and removed at exit.
const std::string& ScratchDir();

// Writes bytes into a file, replacing it; aborts when that fails, as nothing the
// target checks would mean anything then.
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Takes pieces off the front of the input.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}
    bool Empty() const { return rest_.empty(); }
    std::uint8_t Byte() {
        if (rest_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // A piece whose length is the next byte (at most 255 bytes).
    std::string_view Short() { return Take(Byte()); }
    std::string_view Take(std::size_t count) {
        const std::string_view piece = rest_.substr(0, count);
        rest_.remove_prefix(piece.size());
        return piece;
    }
    std::string_view Rest() {
        const std::string_view piece = rest_;
        rest_ = {};
        return piece;
    }

private:
    std::string_view rest_;
};

}  // namespace fuzz

#define FUZZ_CHECK(condition, what)                                 \
    do {                                                            \
        if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, (what)); \
    } while (false)
