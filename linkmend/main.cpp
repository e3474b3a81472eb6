// linkmend: resets max_ifrm_rcvd to 0 on every link of a configuration file.
// The run itself lives in repair_run.cpp; this file binds it to the real
// configuration service, the file system and standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cfgsvc/config_request.h"
#include "repair_run.h"

namespace {

class CfgsvcService final : public linkmend::ConfigService {
public:
    std::uint16_t Request(void* block, std::uint32_t length) override {
        return ConfigRequest(block, length);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Once the configuration is open the run must reach the close, which saves
    // it. A reader that goes away early (linkmend FILE | head -1) must not
    // end the run half-way through the updates, so a closed pipe only loses
    // the output.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CfgsvcService service;
    linkmend::SystemFileProbe probe;
    linkmend::StreamSink out(stdout, linkmend::IsTerminal(stdout));
    linkmend::StreamSink notes(stderr, true);
    linkmend::HeapAllocator allocator;
    const int status = linkmend::RunRepair(argc, argv, {service, probe, out, allocator, &notes});
    // exit() rather than a return, so the status reaches the shell the way the
    // tool has always ended (-3 shows as 253, and so on).
    std::exit(status);
}
