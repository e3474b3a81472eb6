// Starting the browser: the launcher's stand-in for starting a process from one
// command line. The loop depends only on ProcessStarter, so tests can record what
// would be started.
#pragma once

#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace process {

class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // Starts the program named at the front of `commandLine` with the rest as its
    // arguments and does not wait for it. True when the program was started.
    virtual bool Start(const std::string& commandLine) = 0;
};

#ifdef _WIN32
// Starts the program with CreateProcessA on the command line as it stands: as on any
// Windows system, the started program parses its own command line. The child gets the
// launcher's environment and current directory, and its handles are closed at once
// (the launcher does not wait for it).
class Win32ProcessStarter : public ProcessStarter {
public:
    bool Start(const std::string& commandLine) override;

    // The process id started last; 0 when none.
    unsigned long LastProcessId() const { return lastProcessId_; }
    // The reason of the last failure (a GetLastError value); 0 after a start.
    unsigned long LastError() const { return lastError_; }

private:
    unsigned long lastProcessId_ = 0;
    unsigned long lastError_ = 0;
};

// The starter of the platform the program is built for.
using SystemProcessStarter = Win32ProcessStarter;
#else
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

// The starter of the platform the program is built for.
using SystemProcessStarter = PosixProcessStarter;
#endif

}  // namespace process
