// The service's one entry point with arbitrary request blocks, each allocated at
// exactly its length so that any read or write past it is caught. A block that fails
// a check must come back untouched, and every answer is a reason code of the contract.
//
// Input: blocks one after another, each a two-byte length and its bytes. So that the
// fuzzer reaches past the open, a few fields are steered: a handle below 8 stands for
// a handle this input opened, an open names a file of the scratch folder (nothing
// outside it is ever touched; see SteerName), and a
// query's buffer is allocated at the length the block gives (at most 8 records),
// its address written into the block.
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cfgsvc/config_request.h"
#include "cfgsvc/create_config.h"
#include "cfgsvc/service.h"
#include "cfgsvc/store.h"
#include "fuzz_support.h"
#include "link_pattern.h"

namespace {

using namespace cfgsvc;

const std::set<std::uint16_t>& Reasons() {
    static const std::set<std::uint16_t> kReasons = {
        RC_OK,          RC_NOT_CONFIG_FILE,  RC_DAMAGED_OR_OLD,   RC_IN_USE,
        RC_CANNOT_OPEN, RC_READ_ONLY,        RC_NEWER_VERSION,    RC_TOO_MANY_OPEN,
        RC_IO_ERROR,    RC_OUT_OF_MEMORY,    RC_SAVE_FAILED,      RC_UNKNOWN_LINK,
        RC_NULL_BLOCK,  RC_BAD_BLOCK_LENGTH, RC_UNKNOWN_FUNCTION, RC_BAD_HANDLE,
        RC_BAD_FIELD,   RC_INTERNAL,
    };
    return kReasons;
}

bool IsRefusal(std::uint16_t code) {
    return code == RC_NULL_BLOCK || code == RC_BAD_BLOCK_LENGTH || code == RC_UNKNOWN_FUNCTION ||
           code == RC_BAD_HANDLE || code == RC_BAD_FIELD;
}

const std::string& ConfigPath() {
    static const std::string path = fuzz::ScratchDir() + "/links.cfg";
    return path;
}

// Puts the configuration back as it was made, when an input saved changes to it.
// It is made once and then copied, as making it waits for the disk each time.
void ResetConfig() {
    static const std::string pristine = [] {
        std::vector<LinkRecordBytes> records;
        const char* const names[] = {"LINK0001", "LINK0002", "PU2"};
        for (std::size_t i = 0; i < 3; ++i) {
            records.push_back(cfgtool::MakeLinkRecord(names[i], static_cast<std::uint8_t>(i * 7),
                                             static_cast<std::uint16_t>(i), 0));
        }
        FUZZ_CHECK(CreateConfig(ConfigPath(), records, true) == RC_OK,
                   "cannot make the configuration");
        return fuzz::ReadFile(ConfigPath());
    }();
    ::unlink((ConfigPath() + "-journal").c_str());
    if (fuzz::ReadFile(ConfigPath()) != pristine) fuzz::WriteFile(ConfigPath(), pristine);
}

// Keeps an open request inside the scratch folder. A name field that the contract
// allows (no zero byte) is rewritten: a name holding a slash becomes the scratch
// configuration, any other is looked for in the scratch folder. A field with a zero
// byte is left as it is, for the service to refuse.
void SteerName(std::uint8_t* block) {
    std::uint8_t* field = block + open_request::kFileName;
    if (std::find(field, field + kFileNameFieldSize, 0) != field + kFileNameFieldSize) return;
    std::string name(field, std::find(field, field + kFileNameFieldSize, ' '));
    name = name.find('/') != std::string::npos || name.empty() ? ConfigPath()
                                                               : fuzz::ScratchDir() + "/" + name;
    OpenRequest steered;
    if (!BuildOpenRequest(name, steered)) BuildOpenRequest(ConfigPath(), steered);
    std::copy(steered.bytes.begin() + open_request::kFileName,
              steered.bytes.begin() + open_request::kNameTerminator, field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        SetBusyTimeout(0);
        return true;
    }();
    (void)once;
    ResetConfig();

    fuzz::Input input(data, size);
    std::vector<std::uint32_t> handles;
    while (!input.Empty()) {
        std::size_t length = input.Byte();
        length |= static_cast<std::size_t>(input.Byte()) << 8;
        const std::string_view given = input.Take(length);
        length = given.size();
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
        std::copy(given.begin(), given.end(), block.get());
        std::uint8_t* bytes = block.get();

        std::uint16_t function = 0;
        std::vector<std::uint8_t> buffer;
        if (length >= header::kSize) {
            const std::uint32_t handle = Load32(bytes + header::kConfigHandle);
            if (handle < 8 && !handles.empty())
                Store32(bytes + header::kConfigHandle, handles[handle % handles.size()]);
            function = Load16(bytes + header::kFunctionCode);
        }
        if (function == FN_OPEN && length >= open_request::kNameTerminator) SteerName(bytes);
        if (function == FN_QUERY_LINKS && length >= link_query::kBufferAddressHigh + 4) {
            std::uint32_t bufferLength = Load32(bytes + link_query::kBufferLength);
            bufferLength %= 8 * kLinkRecordSize + 1;
            Store32(bytes + link_query::kBufferLength, bufferLength);
            buffer.resize(bufferLength);
            StoreBufferAddress(bytes, buffer.empty() ? nullptr : buffer.data());
        }

        const std::vector<std::uint8_t> before(bytes, bytes + length);
        const std::uint16_t code =
            ConfigRequest(length == 0 ? nullptr : bytes, static_cast<std::uint32_t>(length));
        FUZZ_CHECK(Reasons().count(code) != 0, "unknown reason code " + std::to_string(code));
        if (IsRefusal(code)) {
            FUZZ_CHECK(std::equal(before.begin(), before.end(), bytes),
                       "a refused block was changed (reason " + std::to_string(code) + ")");
        }
        if (code == RC_OK && function == FN_OPEN) handles.push_back(Load32(bytes));
        if (function == FN_CLOSE && (code == RC_OK || code == RC_SAVE_FAILED)) {
            std::erase(handles, Load32(bytes));
        }
    }
    for (const std::uint32_t handle : handles) {
        CloseRequest close{};
        Store32(close.bytes.data(), handle);
        Store16(close.bytes.data() + header::kFunctionCode, FN_CLOSE);
        FUZZ_CHECK(ConfigRequest(close.bytes.data(), kCloseRequestSize) == RC_OK,
                   "closing a handle this input opened failed");
    }
    return 0;
}
