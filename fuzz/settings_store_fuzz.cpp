// The settings store opened on any bytes, then read and written through regtool as an
// administrator would. Whatever the bytes: every command ends (the fuzzer's time and
// memory limits catch a walk that does not), its status is one regtool documents, a
// failure says why, and a store refused as damaged is left exactly as it was. A store
// that takes a write opens cleanly afterwards and holds what was written.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "regtool_cli.h"
#include "winreg/registry_store.h"

namespace {

struct Run {
    int status = 0;
    std::string out;
    std::string err;
};

Run Regtool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    Run run;
    run.status = regtool::Run(args, out, err);
    run.out = out.str();
    run.err = err.str();
    FUZZ_CHECK(run.status >= regtool::kOk && run.status <= regtool::kStoreError,
               "regtool " + args[0] + " gave status " + std::to_string(run.status));
    FUZZ_CHECK(run.status == regtool::kOk || !run.err.empty(),
               "regtool " + args[0] + " failed without a message");
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        const std::string file = fuzz::ScratchDir() + "/registry.db";
        ::setenv("MIRROWEN_REGISTRY", file.c_str(), 1);
        return file;
    }();
    ::unlink((path + "-journal").c_str());
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzz::WriteFile(path, bytes);

    winreg::LONG opened = 0;
    {
        winreg::store::Store db;
        std::string why;
        opened = db.Open(path, winreg::store::Store::Mode::Read, &why);
        FUZZ_CHECK(opened == winreg::ERROR_SUCCESS || !why.empty(),
                   "a refused open gave no reason");
    }
    const bool damaged = opened != winreg::ERROR_SUCCESS;

    Regtool({"export", "HKLM"});
    Regtool({"list", "HKLM\\SOFTWARE"});
    Regtool({"get", "HKCU\\a", "v"});
    Regtool({"delete", "HKLM\\SOFTWARE\\a"});
    const Run set = Regtool({"set", "HKLM\\SOFTWARE\\fuzz", "name", "text"});
    if (damaged) {
        FUZZ_CHECK(set.status == regtool::kStoreError, "a damaged store took a write");
        FUZZ_CHECK(fuzz::ReadFile(path) == bytes, "a store refused as damaged was changed");
        return 0;
    }
    if (set.status == regtool::kOk) {
        winreg::store::Store db;
        FUZZ_CHECK(db.Open(path, winreg::store::Store::Mode::Read) == winreg::ERROR_SUCCESS,
                   "a store that took a write no longer opens");
        const Run get = Regtool({"get", "HKLM\\SOFTWARE\\fuzz", "name"});
        FUZZ_CHECK(get.status == regtool::kOk && get.out == "text\n",
                   "a value just set reads back as " + get.out);
    }
    return 0;
}
