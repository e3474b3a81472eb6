/*
 * Serves packed request blocks: HandleRequest turns exceptions into codes, Dispatch checks the
 * block and finds the store by its handle, and Open, Query or the store itself does the work.
 * Results go back into the caller's block. One process-wide table owns the open stores, and its
 * mutex is held while a request is carried out, so requests from several threads run one after
 * another. A handle comes from an open and stays good until its close.
 */
#include "cfgsvc/service.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>

#include "cfgsvc/request_blocks.h"
#include "cfgsvc/store.h"

namespace cfgsvc {

namespace {

// Open configurations by handle. Handles are drawn at random so that a stale or
// guessed value is unlikely to name another configuration; 0 is never issued.
class HandleTable {
public:
    std::mutex mutex;
    std::map<std::uint32_t, std::unique_ptr<ConfigStore>> open;

    // Call with the mutex held, as the search reads `open`. Seeding waits for the first handle; if
    // the random device throws, seeded_ stays false and the next open tries again.
    std::uint32_t NewHandle() {
        if (!seeded_) {
            std::random_device device;
            rng_.seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
            seeded_ = true;
        }
        for (;;) {
            const auto handle = static_cast<std::uint32_t>(rng_());
            if (handle != 0 && open.find(handle) == open.end()) return handle;
        }
    }

private:
    std::mt19937_64 rng_;
    bool seeded_ = false;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // never destroyed: usable during exit
    return *table;
}

// 0 marks an unknown function, which lets Dispatch tell it from a known one of the wrong length.
std::size_t SizeFor(std::uint16_t function) {
    switch (function) {
        case FN_OPEN:
            return kOpenRequestSize;
        case FN_QUERY_LINKS:
            return kLinkQueryRequestSize;
        case FN_UPDATE_LINK:
            return kLinkUpdateRequestSize;
        case FN_CLOSE:
            return kCloseRequestSize;
        default:
            return 0;
    }
}

// The name is the field's bytes up to the first zero byte, if any, without the
// trailing spaces that fill the field.
std::string FileNameOf(const std::uint8_t* block) {
    const char* field = reinterpret_cast<const char*>(block + open_request::kFileName);
    std::size_t len = 0;
    while (len < kFileNameFieldSize && field[len] != '\0') ++len;
    while (len > 0 && field[len - 1] == ' ') --len;
    return std::string(field, len);
}

std::uint16_t Open(HandleTable& table, std::uint8_t* block) {
    if (table.open.size() >= kMaxOpenConfigurations) return RC_TOO_MANY_OPEN;
    const std::string name = FileNameOf(block);
    if (name.empty()) return RC_BAD_FIELD;
    // The block has no room for a reason in words, so none is asked for.
    std::unique_ptr<ConfigStore> store;
    const std::uint16_t code = ConfigStore::Open(name, OpenMode::Edit, store);
    if (code != RC_OK) return code;
    const std::uint32_t handle = table.NewHandle();
    table.open.emplace(handle, std::move(store));
    // The handle is written last, once the table owns the store: an open that fails or throws
    // leaves the block as it came, and the unique_ptr lets go of the store.
    Store32(block + header::kConfigHandle, handle);
    return RC_OK;
}

std::uint16_t Query(ConfigStore& store, std::uint8_t* block) {
    const std::uint32_t length = Load32(block + link_query::kBufferLength);
    auto* buffer = static_cast<std::uint8_t*>(LoadBufferAddress(block));
    if (buffer == nullptr && length != 0) return RC_BAD_FIELD;
    // Only whole records count: with 3 links and room for 2 records and 5 bytes, fit and wanted
    // are both 2, so 2 are asked for while 3 are reported available.
    const std::size_t fit = length / kLinkRecordSize;
    const std::size_t wanted = std::min(fit, store.LinkCount());
    std::size_t copied = 0;
    const std::uint16_t code = store.ReadRecords(buffer, wanted, copied);
    Store16(block + link_query::kRecordsReturned, static_cast<std::uint16_t>(copied));
    Store16(block + link_query::kRecordsAvailable, static_cast<std::uint16_t>(store.LinkCount()));
    return code;
}

std::uint16_t Dispatch(std::uint8_t* block, std::uint32_t length) {
    // The header must be there before its function code can be read; the exact length is compared
    // only once the function is known.
    if (length < header::kSize) return RC_BAD_BLOCK_LENGTH;
    const std::uint16_t function = Load16(block + header::kFunctionCode);
    const std::size_t size = SizeFor(function);
    if (size == 0) return RC_UNKNOWN_FUNCTION;
    if (length != size) return RC_BAD_BLOCK_LENGTH;

    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (function == FN_OPEN) return Open(table, block);

    const std::uint32_t handle = Load32(block + header::kConfigHandle);
    const auto found = table.open.find(handle);
    if (found == table.open.end()) return RC_BAD_HANDLE;
    ConfigStore& store = *found->second;
    switch (function) {
        case FN_QUERY_LINKS:
            return Query(store, block);
        case FN_UPDATE_LINK:
            return store.UpdateDefinition(block + link_update::kDefinition);
        case FN_CLOSE: {
            // Checked before the close, so a bad flag leaves the configuration open. Past this
            // check the handle goes whatever code Close returns, and a failed save cannot be tried
            // again with it.
            const std::uint8_t save = block[close_request::kSaveFlag];
            if (save > 1) return RC_BAD_FIELD;
            const std::uint16_t code = store.Close(save == 1);
            table.open.erase(found);
            return code;
        }
        default:
            return RC_UNKNOWN_FUNCTION;
    }
}

}  // namespace

std::uint16_t HandleRequest(void* block, std::uint32_t length) noexcept {
    if (block == nullptr) return RC_NULL_BLOCK;
    try {
        return Dispatch(static_cast<std::uint8_t*>(block), length);
    } catch (const std::bad_alloc&) {
        return RC_OUT_OF_MEMORY;
    } catch (...) {
        return RC_INTERNAL;
    }
}

}  // namespace cfgsvc
