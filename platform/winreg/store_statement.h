// The store's prepared statements (registry_store.cpp, store_schema.cpp): borrowed from
// the connection's kept ones when free, given back reset when done with.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "winreg/registry_store.h"
#include "winreg/store_connection.h"

namespace winreg::store {

// A prepared statement that is given back when done with: reset for the next use when
// it came from the connection's kept statements, finalized otherwise.
class Store::Statement {
public:
    Statement() = default;
    ~Statement() {
        if (owner_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            owner_->inUse.erase(stmt_);
        } else {
            sqlite3_finalize(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    sqlite3_stmt** out() { return &stmt_; }
    void Borrow(Connection* owner, sqlite3_stmt* stmt) {
        owner_ = owner;
        stmt_ = stmt;
        owner->inUse.insert(stmt);
    }

    void Bind(int index, std::int64_t number) { sqlite3_bind_int64(stmt_, index, number); }
    // Names and data are bytes in the system's code page, not necessarily UTF-8, so
    // they are kept as blobs. An empty blob needs a non-null pointer, or it is NULL.
    void Bind(int index, std::string_view bytes) {
        sqlite3_bind_blob(stmt_, index,
                          bytes.data() != nullptr ? static_cast<const void*>(bytes.data()) : "",
                          static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    std::string Bytes(int column) const {
        const void* data = sqlite3_column_blob(stmt_, column);
        const int size = sqlite3_column_bytes(stmt_, column);
        if (data == nullptr || size <= 0) return {};
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    std::int64_t Number(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    Connection* owner_ = nullptr;
};

}  // namespace winreg::store
