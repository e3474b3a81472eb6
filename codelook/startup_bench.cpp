// Times two programs as whole processes, side by side: a baseline and a contender,
// started alternately in interleaved pairs of samples so that a change in the machine's
// load falls on both. Each sample starts its program RUNS times (posix_spawn, standard
// output to /dev/null, in the current directory) and takes the mean wall time of one run
// and the minor page faults of one run. Prints each program's median and range and the
// ratio contender / baseline per pair, with its median and range.
//
//   codelook_startup_bench PAIRS RUNS BASELINE [ARG...] -- CONTENDER [ARG...]
//
// A run that does not end with status 0 stops the benchmark: a failing program is fast
// for the wrong reason. In an argument, %RUN% stands for a number that differs from run
// to run (a write of the same data again may change nothing, and be fast for that).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
    double milliseconds = 0;  // wall time of one run
    double faults = 0;        // minor page faults of one run
};

struct Program {
    std::string label;
    std::vector<char*> argv;  // null-terminated
    std::vector<Sample> samples;
};

// The program's arguments for one run, %RUN% replaced by that run's number.
std::vector<std::string> ArgumentsFor(const Program& program, long run) {
    std::vector<std::string> arguments;
    for (char* const* argument = program.argv.data(); *argument != nullptr; ++argument) {
        std::string text = *argument;
        for (std::size_t at = text.find("%RUN%"); at != std::string::npos;
             at = text.find("%RUN%", at)) {
            text.replace(at, 5, std::to_string(run));
        }
        arguments.push_back(std::move(text));
    }
    return arguments;
}

// Starts the program `runs` times one after the other; false when a run fails.
bool TakeSample(Program& program, int runs, int devNull) {
    static long run = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devNull, STDOUT_FILENO);
    long faults = 0;
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        pid_t pid = 0;
        std::vector<std::string> arguments = ArgumentsFor(program, ++run);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            ok = false;
            break;
        }
        int status = 0;
        rusage usage{};
        ok = wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        faults += usage.ru_minflt;
    }
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!ok) return false;
    program.samples.push_back(
        {std::chrono::duration<double, std::milli>(end - start).count() / runs,
         static_cast<double>(faults) / runs});
    return true;
}

// The program's file name, for the report.
std::string Name(const char* path) {
    const std::string text = path;
    return text.substr(text.rfind('/') + 1);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Report(const char* label, const std::vector<double>& values, const char* unit) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-34s median %9.3f %s   range %9.3f .. %9.3f\n", label, Median(values), unit,
                *low, *high);
}

}  // namespace

int main(int argc, char** argv) {
    int separator = 0;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "--") separator = i;
    }
    const int pairs = argc > 3 ? std::atoi(argv[1]) : 0;
    const int runs = argc > 3 ? std::atoi(argv[2]) : 0;
    if (pairs < 1 || runs < 1 || separator == 0 || separator + 1 >= argc) {
        std::fprintf(stderr, "usage: %s PAIRS RUNS BASELINE [ARG...] -- CONTENDER [ARG...]\n",
                     argv[0]);
        return 2;
    }
    Program baseline{Name(argv[3]), {argv + 3, argv + separator}, {}};
    Program contender{Name(argv[separator + 1]), {argv + separator + 1, argv + argc}, {}};
    baseline.argv.push_back(nullptr);
    contender.argv.push_back(nullptr);

    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return 2;
    // One unmeasured sample each, so both start with their files in the page cache.
    std::vector<Sample> discarded;
    for (Program* program : {&baseline, &contender}) {
        if (!TakeSample(*program, runs, devNull)) {
            std::fprintf(stderr, "%s did not run with status 0\n", program->label.c_str());
            return 1;
        }
        program->samples.clear();
    }
    for (int pair = 0; pair < pairs; ++pair) {
        // Alternate who goes first, so neither always follows the other.
        Program* first = pair % 2 == 0 ? &baseline : &contender;
        Program* second = pair % 2 == 0 ? &contender : &baseline;
        for (Program* program : {first, second}) {
            if (!TakeSample(*program, runs, devNull)) {
                std::fprintf(stderr, "%s did not run with status 0\n", program->label.c_str());
                return 1;
            }
        }
    }

    std::vector<double> ratios;
    std::printf("%d interleaved pairs, %d runs per sample; per run:\n", pairs, runs);
    for (const Program* program : {&baseline, &contender}) {
        std::vector<double> ms;
        std::vector<double> faults;
        for (const Sample& s : program->samples) {
            ms.push_back(s.milliseconds);
            faults.push_back(s.faults);
        }
        Report((program->label + " wall").c_str(), ms, "ms");
        Report((program->label + " minor faults").c_str(), faults, "  ");
    }
    for (int i = 0; i < pairs; ++i) {
        ratios.push_back(contender.samples[i].milliseconds / baseline.samples[i].milliseconds);
    }
    Report("ratio contender / baseline", ratios, "x ");
    return 0;
}
