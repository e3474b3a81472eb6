// What starting the browser costs the launcher: the command-line splitting (file
// probes along the line and PATH) and the start itself, next to a bare posix_spawn
// of the same program as the baseline.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "process/command_line.h"
#include "process/process_starter.h"
#include "testing/test_support.h"

// Declared here because POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A browser installed under a folder with blanks, as "Program Files" style paths are.
class BlankPathBrowser {
public:
    // The file needs its execute bit, or the probe would refuse it and the benchmark would time
    // the failing search instead.
    BlankPathBrowser() {
        fs::create_directories(root_ / "Web Browsers" / "My Browser 2");
        program_ = (root_ / "Web Browsers" / "My Browser 2" / "browser").string();
        std::ofstream(program_) << "#!/bin/true\n";
        fs::permissions(program_, fs::perms::owner_all);
    }
    const std::string& program() const { return program_; }

private:
    test_support::TempDir temp_;
    // Initialised from temp_, so it must stay declared after it.
    const fs::path root_{temp_.path()};
    std::string program_;
};

// The path below the temporary folder holds three blanks. If the folder's own path has none, three
// prefixes fail before the fourth, the full path, is found, at one file probe each.
void BM_SplitCommandLine_PathWithBlanks(benchmark::State& state) {
    BlankPathBrowser browser;
    const std::string line = browser.program() + " http://example.com/docs/index.html?a=1&b=2";
    const std::string searchPath = process::CurrentSearchPath();
    const process::SystemFileProbe probe;
    for (auto _ : state) {
        benchmark::DoNotOptimize(process::SplitCommandLine(line, searchPath, probe));
    }
}
BENCHMARK(BM_SplitCommandLine_PathWithBlanks);

// A name without a slash costs one probe for each PATH entry up to the first hit.
void BM_SplitCommandLine_BareNameOnPath(benchmark::State& state) {
    const std::string line = "true --new-window \"http://example.com/a b\"";
    const std::string searchPath = process::CurrentSearchPath();
    const process::SystemFileProbe probe;
    for (auto _ : state) {
        benchmark::DoNotOptimize(process::SplitCommandLine(line, searchPath, probe));
    }
}
BENCHMARK(BM_SplitCommandLine_BareNameOnPath);

void BM_Baseline_PosixSpawnTrue(benchmark::State& state) {
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        int status = 0;
        // Reaps the child so that zombies do not pile up over the iterations; its run time is thus
        // part of the measurement.
        waitpid(pid, &status, 0);
    }
}
// Wall time is what counts, as the benchmark mostly waits for another process and uses little CPU
// time itself.
BENCHMARK(BM_Baseline_PosixSpawnTrue)->UseRealTime();

void BM_StarterStartTrue(benchmark::State& state) {
    process::PosixProcessStarter starter;
    for (auto _ : state) {
        // "/bin/true" is found at the first blank, so splitting adds a single probe to the spawn.
        if (!starter.Start("/bin/true http://example.com/docs/")) {
            state.SkipWithError("start failed");
            break;
        }
        int status = 0;
        waitpid(starter.LastPid(), &status, 0);
    }
}
BENCHMARK(BM_StarterStartTrue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
