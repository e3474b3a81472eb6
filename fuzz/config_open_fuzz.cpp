// Opening a configuration file of any bytes: for reading, for editing, through the
// service's open request and through cfgtool dump. Whatever the bytes, nothing
// crashes, the reason is one the contract names, and a session closed without save
// leaves the file exactly as it was. The seeds are files cfgtool create made.
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "cfgsvc/request_blocks.h"
#include "cfgsvc/service.h"
#include "cfgsvc/store.h"
#include "cfgtool.h"
#include "fuzz_support.h"

namespace {

// The reasons an open may give, shared by the direct opens and the service request below.
bool IsOpenReason(std::uint16_t code) {
    static const std::set<std::uint16_t> kReasons = {
        cfgsvc::RC_OK,
        cfgsvc::RC_NOT_CONFIG_FILE,
        cfgsvc::RC_DAMAGED_OR_OLD,
        cfgsvc::RC_IN_USE,
        cfgsvc::RC_CANNOT_OPEN,
        cfgsvc::RC_READ_ONLY,
        cfgsvc::RC_NEWER_VERSION,
        cfgsvc::RC_IO_ERROR,
        cfgsvc::RC_OUT_OF_MEMORY,
    };
    return kReasons.count(code) != 0;
}

// Reads as many records as the store says it has. An empty vector has no front(), so a count of
// zero passes a null pointer with a length of 0.
void ReadAll(cfgsvc::ConfigStore& store) {
    std::vector<cfgsvc::LinkRecordBytes> records(store.LinkCount());
    std::size_t copied = 0;
    store.ReadRecords(records.empty() ? nullptr : records.front().data(), records.size(), copied);
    FUZZ_CHECK(copied <= records.size(), "more records copied than asked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The initializer of a static runs once, so the timeout is set on the first input and holds
    // for the later ones in this process.
    static const bool once = [] {
        cfgsvc::SetBusyTimeout(0);
        return true;
    }();
    (void)once;
    // Every input reuses this one path, so a journal left beside it by an earlier input is removed
    // before the new bytes are written.
    const std::string path = fuzz::ScratchDir() + "/fuzzed.cfg";
    ::unlink((path + "-journal").c_str());
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzz::WriteFile(path, bytes);

    // The file is compared after each mode, so a change made by the read open is caught before the
    // edit open starts.
    for (const cfgsvc::OpenMode mode : {cfgsvc::OpenMode::Read, cfgsvc::OpenMode::Edit}) {
        std::unique_ptr<cfgsvc::ConfigStore> store;
        const std::uint16_t code = cfgsvc::ConfigStore::Open(path, mode, store);
        FUZZ_CHECK(IsOpenReason(code), "open gave reason " + std::to_string(code));
        // Fails both ways: success without a store, and an error code that still hands one out.
        FUZZ_CHECK((code == cfgsvc::RC_OK) == (store != nullptr), "open and its session disagree");
        if (store) {
            ReadAll(*store);
            store->Close(false);
        }
        FUZZ_CHECK(fuzz::ReadFile(path) == bytes, "an open closed without save changed the file");
    }

    cfgsvc::OpenRequest open;
    FUZZ_CHECK(cfgsvc::BuildOpenRequest(path, open), "the scratch path does not fit a request");
    const std::uint16_t code = cfgsvc::HandleRequest(open.bytes.data(), open.bytes.size());
    FUZZ_CHECK(IsOpenReason(code), "the open request gave reason " + std::to_string(code));
    if (code == cfgsvc::RC_OK) {
        // A successful open leaves the handle in the block's first four bytes. It has to be closed
        // here, or it would stay open while the process goes on to further inputs.
        const std::uint32_t handle = cfgsvc::Load32(open.bytes.data());
        cfgsvc::CloseRequest close{};
        cfgsvc::Store32(close.bytes.data(), handle);
        // Only the handle and the function code are filled in. The rest of the block stays zero
        // from its initialization, and the file comparison below relies on that closing without a
        // save.
        cfgsvc::Store16(close.bytes.data() + cfgsvc::header::kFunctionCode, cfgsvc::FN_CLOSE);
        FUZZ_CHECK(cfgsvc::HandleRequest(close.bytes.data(), close.bytes.size()) == cfgsvc::RC_OK,
                   "closing an open configuration failed");
    }
    FUZZ_CHECK(fuzz::ReadFile(path) == bytes, "a request closed without save changed the file");

    std::ostringstream out;
    std::ostringstream err;
    const int status = cfgtool::RunCfgtool({"dump", path}, out, err);
    FUZZ_CHECK(status == cfgtool::kCfgtoolOk || status == cfgtool::kCfgtoolFailed,
               "cfgtool dump gave status " + std::to_string(status));
    // Arbitrary bytes may well make the dump fail, and that is accepted as long as the error
    // stream says something.
    FUZZ_CHECK(status == cfgtool::kCfgtoolOk || !err.str().empty(),
               "cfgtool dump failed without a message");
    return 0;
}
