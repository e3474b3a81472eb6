// Measures a lookup that has to read the whole of a large data file against the floor
// for any single pass: a plain loop of fgets calls through a 255-byte buffer over the
// same file, in the same run. Prints the ratio at the end; the aim is at most 1.2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "sense_lookup.h"
#include "testing/test_support.h"

namespace {

// A data file with every code 0000 to FFFF, each with two general text lines and two
// detail blocks, about 10 MB with CR LF line ends.
class GeneratedFile {
public:
    GeneratedFile() : path_(dir_ / "SENSDATA.DAT") {
        std::ofstream out(path_, std::ios::binary);
        char line[256];
        for (unsigned code = 0; code <= 0xFFFF; ++code) {
            std::snprintf(line, sizeof line,
                          "C%04X\r\n"
                          "!%04X  Generated sense code for the benchmark\r\n"
                          "!Second general line with a few more words.\r\n"
                          "D0001\r\n!Specific 0001: first detail.\r\n"
                          "D00xx\r\n!Any other detail.\r\n",
                          code, code);
            out << line;
        }
        size_ = static_cast<std::size_t>(out.tellp());
    }
    const std::string& path() const { return path_; }
    std::size_t size() const { return size_; }

private:
    test_support::TempDir dir_;
    std::string path_;
    std::size_t size_ = 0;
};

const GeneratedFile& File() {
    static const GeneratedFile file;
    return file;
}

void BM_Fgets255(benchmark::State& state) {
    const std::string& path = File().path();
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) {
            state.SkipWithError("cannot open the generated file");
            break;
        }
        char buffer[255];
        std::size_t lines = 0;
        while (std::fgets(buffer, sizeof buffer, f) != nullptr) ++lines;
        std::fclose(f);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File().size()));
}
BENCHMARK(BM_Fgets255)->Unit(benchmark::kMillisecond);

void BM_SenseLookupLastCode(benchmark::State& state) {
    const std::string& path = File().path();
    for (auto _ : state) {
        std::string answer = codelook::SenseLookup("FFFF", path);
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File().size()));
}
BENCHMARK(BM_SenseLookupLastCode)->Unit(benchmark::kMillisecond);

void BM_SenseLookupLastCodeSpecific(benchmark::State& state) {
    const std::string& path = File().path();
    for (auto _ : state) {
        std::string answer = codelook::SenseLookup("FFFF0042", path);
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File().size()));
}
BENCHMARK(BM_SenseLookupLastCodeSpecific)->Unit(benchmark::kMillisecond);

// Keeps the real and CPU time of every benchmark so that the ratios can be printed at the
// end: the median when repetitions were asked for, else the mean of the runs. On a busy
// machine the CPU time is the steadier of the two.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    struct Times {
        double real = 0;
        double cpu = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const Times times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[name] = times;
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                Sum& sum = sums_[name];
                sum.times.real += times.real;
                sum.times.cpu += times.cpu;
                ++sum.count;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    Times Of(const std::string& name) const {
        if (const auto median = medians_.find(name); median != medians_.end()) {
            return median->second;
        }
        const auto it = sums_.find(name);
        if (it == sums_.end() || it->second.count == 0) return {};
        return {it->second.times.real / it->second.count, it->second.times.cpu / it->second.count};
    }

private:
    struct Sum {
        Times times;
        int count = 0;
    };
    std::map<std::string, Times> medians_;
    std::map<std::string, Sum> sums_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::cout << "Generated data file: " << File().size() << " bytes\n";
    RatioReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const RatioReporter::Times floor = reporter.Of("BM_Fgets255");
    for (const char* name : {"BM_SenseLookupLastCode", "BM_SenseLookupLastCodeSpecific"}) {
        const RatioReporter::Times time = reporter.Of(name);
        if (floor.real > 0 && floor.cpu > 0 && time.real > 0) {
            std::printf("%s / BM_Fgets255 = %.3f real, %.3f CPU (goal <= 1.2)\n", name,
                        time.real / floor.real, time.cpu / floor.cpu);
        }
    }
    benchmark::Shutdown();
    return 0;
}
