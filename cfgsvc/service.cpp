/*
 * Carries out configuration requests that arrive as raw byte blocks and answers each with a reason
 * code. HandleRequest turns exceptions into codes; Dispatch checks the length and function code,
 * locks the handle table and finds the store that the handle names. Open puts a store into that
 * one process-wide table and writes its handle into the block; queries and updates use the handle
 * until a close erases the entry. The table's mutex is held for the whole request, so requests run
 * one at a time, and a slow open holds up the others.
 */
#include "service.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>

#include "config_blocks.h"
#include "config_request.h"
#include "store.h"

namespace cfgsvc {

namespace lb = linkmend;

// The caller tells these three codes apart; both sides must mean the same values.
static_assert(RC_OK == lb::RC_OK);
static_assert(RC_NOT_CONFIG_FILE == lb::RC_NOT_CONFIG_FILE);
static_assert(RC_DAMAGED_OR_OLD == lb::RC_DAMAGED_OR_OLD);

namespace {

// Open configurations by handle. Handles are drawn at random so that a stale or
// guessed value is unlikely to name another configuration; 0 is never issued.
class HandleTable {
public:
    // Guards the map and the generator alike. NewHandle does not lock, so its caller must already
    // hold it.
    std::mutex mutex;
    std::map<std::uint32_t, std::unique_ptr<ConfigStore>> open;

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

// Returns 0 for an unknown function code, which Dispatch reports apart from a wrong length.
std::size_t SizeFor(std::uint16_t function) {
    switch (function) {
        case lb::FN_OPEN:
            return lb::kOpenRequestSize;
        case lb::FN_QUERY_LINKS:
            return lb::kLinkQueryRequestSize;
        case lb::FN_UPDATE_LINK:
            return lb::kLinkUpdateRequestSize;
        case lb::FN_CLOSE:
            return lb::kCloseRequestSize;
        default:
            return 0;
    }
}

// The name is the field's bytes up to the first zero byte, if any, without the
// trailing spaces that fill the field.
std::string FileNameOf(const std::uint8_t* block) {
    // A name may fill the whole field without a zero byte, so the length is bounded by the field
    // size. "my net  " becomes "my net"; a field of spaces becomes an empty name, which Open
    // refuses.
    const char* field = reinterpret_cast<const char*>(block + lb::open_request::kFileName);
    std::size_t len = 0;
    while (len < lb::kFileNameFieldSize && field[len] != '\0') ++len;
    while (len > 0 && field[len - 1] == ' ') --len;
    return std::string(field, len);
}

std::uint16_t Open(HandleTable& table, std::uint8_t* block) {
    if (table.open.size() >= kMaxOpenConfigurations) return RC_TOO_MANY_OPEN;
    const std::string name = FileNameOf(block);
    if (name.empty()) return RC_BAD_FIELD;
    std::unique_ptr<ConfigStore> store;
    std::string error;
    const std::uint16_t code = ConfigStore::Open(name, OpenMode::Edit, store, error);
    if (code != RC_OK) return code;
    const std::uint32_t handle = table.NewHandle();
    // The store enters the table before the handle is written to the block, so if the insertion
    // throws, the caller never sees a handle that names nothing.
    table.open.emplace(handle, std::move(store));
    lb::Store32(block + lb::header::kConfigHandle, handle);
    return RC_OK;
}

std::uint16_t Query(ConfigStore& store, std::uint8_t* block) {
    const std::uint32_t length = lb::Load32(block + lb::link_query::kBufferLength);
    auto* buffer = static_cast<std::uint8_t*>(lb::LoadBufferAddress(block));
    if (buffer == nullptr && length != 0) return RC_BAD_FIELD;
    // Rounds down to whole records: a buffer of two records and ten bytes takes two. A length of
    // 0, even with a null buffer, copies nothing but still reports how many records are available.
    const std::size_t fit = length / lb::kLinkRecordSize;
    const std::size_t wanted = std::min(fit, store.LinkCount());
    std::size_t copied = 0;
    std::string error;
    const std::uint16_t code = store.ReadRecords(buffer, wanted, copied, error);
    lb::Store16(block + lb::link_query::kRecordsReturned, static_cast<std::uint16_t>(copied));
    lb::Store16(block + lb::link_query::kRecordsAvailable,
                static_cast<std::uint16_t>(store.LinkCount()));
    return code;
}

std::uint16_t Dispatch(std::uint8_t* block, std::uint32_t length) {
    // Comes before the function code is read, because a shorter block may not contain that field.
    if (length < lb::header::kSize) return RC_BAD_BLOCK_LENGTH;
    const std::uint16_t function = lb::Load16(block + lb::header::kFunctionCode);
    const std::size_t size = SizeFor(function);
    if (size == 0) return RC_UNKNOWN_FUNCTION;
    if (length != size) return RC_BAD_BLOCK_LENGTH;

    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (function == lb::FN_OPEN) return Open(table, block);

    const std::uint32_t handle = lb::Load32(block + lb::header::kConfigHandle);
    const auto found = table.open.find(handle);
    if (found == table.open.end()) return RC_BAD_HANDLE;
    ConfigStore& store = *found->second;
    std::string error;
    switch (function) {
        case lb::FN_QUERY_LINKS:
            return Query(store, block);
        case lb::FN_UPDATE_LINK:
            return store.UpdateDefinition(block + lb::link_update::kDefinition, error);
        case lb::FN_CLOSE: {
            const std::uint8_t save = block[lb::close_request::kSaveFlag];
            // A bad flag returns before the close, so the handle stays usable.
            if (save > 1) return RC_BAD_FIELD;
            const std::uint16_t code = store.Close(save == 1, error);
            // The entry goes even when the save failed. This destroys the store, so the code is
            // taken first and `store` must not be used afterwards.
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
