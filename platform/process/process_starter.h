// Starting the browser: the launcher's stand-in for starting a process from one
// command line. The loop depends only on ProcessStarter, so tests can record what
// would be started.
#pragma once

#include <sys/types.h>

#include <string>

namespace process {

class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // Starts the program named at the front of `commandLine` with the rest as its
    // arguments and does not wait for it. True when the program was started.
    virtual bool Start(const std::string& commandLine) = 0;
};

// Starts the program with posix_spawn, never through a shell, in a session of its
// own (so it outlives the launcher and the launcher's terminal), with the launcher's
// environment and current directory and the default signal dispositions.
class PosixProcessStarter : public ProcessStarter {
public:
    bool Start(const std::string& commandLine) override;

    // The process started last, for callers that want to wait for it; -1 when none.
    pid_t LastPid() const { return lastPid_; }
    // The reason of the last failure (an errno value); 0 after a start.
    int LastError() const { return lastError_; }

private:
    pid_t lastPid_ = -1;
    int lastError_ = 0;
};

}  // namespace process
