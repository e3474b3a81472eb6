// How much the display conversion adds to a lookup's answer, against the least any
// conversion must do: copy the bytes and drop the CR of each CR LF.
#include <benchmark/benchmark.h>

#include <string>

#include "display_text.h"

namespace {

// An answer of `lines` description lines of 60 characters, the shape of the shipped
// data's answers; `highByte` puts one byte above 127 into every line.
std::string Answer(int lines, char highByte) {
    std::string answer;
    for (int i = 0; i < lines; ++i) {
        std::string line(60, 'x');
        if (highByte != 0) line[30] = highByte;
        answer += line + "\r\n";
    }
    return answer;
}

std::string CopyWithoutCr(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

void BM_Baseline_CopyWithoutCr(benchmark::State& state) {
    const std::string answer = Answer(static_cast<int>(state.range(0)), 0);
    for (auto _ : state) benchmark::DoNotOptimize(CopyWithoutCr(answer));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}

void BM_AnswerBytesToText_Ascii(benchmark::State& state) {
    const std::string answer = Answer(static_cast<int>(state.range(0)), 0);
    for (auto _ : state) benchmark::DoNotOptimize(codelook::AnswerBytesToText(answer));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}

void BM_AnswerBytesToText_Cp1252(benchmark::State& state) {
    const std::string answer = Answer(static_cast<int>(state.range(0)), '\xE9');
    for (auto _ : state) benchmark::DoNotOptimize(codelook::AnswerBytesToText(answer));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}

void BM_TypedTextToBytes(benchmark::State& state) {
    const std::string typed = "080E000B";
    for (auto _ : state) benchmark::DoNotOptimize(codelook::TypedTextToBytes(typed));
}

// 8 lines is a typical answer; 1000 lines is far beyond any block of the sample file.
BENCHMARK(BM_Baseline_CopyWithoutCr)->Arg(8)->Arg(1000);
BENCHMARK(BM_AnswerBytesToText_Ascii)->Arg(8)->Arg(1000);
BENCHMARK(BM_AnswerBytesToText_Cp1252)->Arg(8)->Arg(1000);
BENCHMARK(BM_TypedTextToBytes);

}  // namespace

BENCHMARK_MAIN();
