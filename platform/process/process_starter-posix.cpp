#include <spawn.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "process/command_line.h"
#include "process/process_starter.h"

extern char** environ;

namespace process {

namespace {

// Frees a spawn attribute object on every path.
class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // A new session, no blocked signals and the default action for the signals that
    // a toolkit or a terminal may have changed for the launcher.
    int Prepare() {
        if (!ok_) return ENOMEM;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGUSR1,
                        SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU}) {
            sigaddset(&defaults, sig);
        }
        int rc = posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &defaults);
        return rc;
    }
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

}  // namespace

bool PosixProcessStarter::Start(const std::string& commandLine) {
    lastPid_ = -1;
    const ParsedCommandLine parsed =
        SplitCommandLine(commandLine, CurrentSearchPath(), SystemFileProbe());
    if (parsed.program.empty()) {
        lastError_ = ENOENT;
        return false;
    }

    std::vector<char*> argv;
    argv.reserve(parsed.argv.size() + 1);
    for (const std::string& arg : parsed.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    int rc = attributes.Prepare();
    pid_t pid = -1;
    // posix_spawn reports a program that cannot be executed through its result.
    if (rc == 0)
        rc = posix_spawn(&pid, parsed.program.c_str(), nullptr, attributes.get(), argv.data(),
                         environ);
    lastError_ = rc;
    if (rc != 0) return false;
    lastPid_ = pid;
    return true;
}

}  // namespace process
