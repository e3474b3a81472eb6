#include "winreg/store_connection.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace winreg::store {

namespace {

std::mutex& NoticeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& Notice() {
    static std::function<void(const std::string&)> notice;
    return notice;
}

std::uint64_t NextConnectionSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

// The connections of the process that no Store uses at the moment. A Store takes one
// for itself while it lives, so a connection is never used by two at once.
struct KeptConnections {
    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;
    int snapshots = 0;
    // A child made by fork inherits the parent's connections, which SQLite does not
    // allow it to use (nor to close: that would drop locks the parent relies on).
    pid_t owner = getpid();
};

// Never destroyed: closing idle connections at exit only costs a short process time,
// and the files need nothing done (no transaction is open then).
KeptConnections& Kept() {
    static KeptConnections* kept = new KeptConnections;
    return *kept;
}

void EndSnapshotRead(Connection* connection) {
    sqlite3_exec(connection->db, "COMMIT", nullptr, nullptr, nullptr);
    connection->inSnapshot = false;
}

}  // namespace

void SetLockWaitNotice(std::function<void(const std::string& path)> notice) {
    std::lock_guard<std::mutex> lock(NoticeMutex());
    Notice() = std::move(notice);
}

Connection::Connection() : serial(NextConnectionSerial()) {}

Connection::~Connection() {
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    sqlite3_close_v2(db);
}

int WaitForLock(void* self, int attempt) {
    using std::chrono::milliseconds;
    // The connection's own: a kept connection outlives the Store that opened it.
    Connection& store = *static_cast<Connection*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) {
        store.waitStart = now;
        store.waitTold = false;
    }
    const auto waited = std::chrono::duration_cast<milliseconds>(now - store.waitStart);
    if (waited >= milliseconds(kBusyTimeoutMs)) return 0;
    if (!store.waitTold && waited >= milliseconds(kNoticeableWaitMs)) {
        store.waitTold = true;
        std::lock_guard<std::mutex> lock(NoticeMutex());
        if (Notice()) Notice()(store.path);
    }
    // Short steps first, as SQLite's own timeout takes them: most locks are a single
    // write transaction of a few milliseconds.
    static constexpr int kStepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
    const int step = attempt < static_cast<int>(std::size(kStepsMs)) ? kStepsMs[attempt] : 100;
    const auto left = milliseconds(kBusyTimeoutMs) - waited;
    std::this_thread::sleep_for(std::min<milliseconds>(milliseconds(step), left));
    return 1;
}

std::unique_ptr<Connection> TakeKept(const std::string& path, bool readWrite) {
    KeptConnections& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.owner != getpid()) {
        for (auto& inherited : kept.idle) static_cast<void>(inherited.release());
        kept.idle.clear();
        kept.snapshots = 0;
        kept.owner = getpid();
    }
    for (auto it = kept.idle.begin(); it != kept.idle.end(); ++it) {
        if ((*it)->path == path && (*it)->readWrite == readWrite &&
            (*it)->vfs == sqlite3_vfs_find(nullptr)) {
            std::unique_ptr<Connection> found = std::move(*it);
            kept.idle.erase(it);
            return found;
        }
    }
    return nullptr;
}

void ReturnKept(std::unique_ptr<Connection> connection) {
    // What a kept connection keeps is the file and the proof, not the settings: its
    // cached pages go, and the next call reads the values from the file again.
    sqlite3_db_release_memory(connection->db);
    KeptConnections& kept = Kept();
    std::unique_ptr<Connection> replaced;
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (connection->inSnapshot && kept.snapshots == 0) EndSnapshotRead(connection.get());
    for (auto& other : kept.idle) {
        if (other->path == connection->path && other->readWrite == connection->readWrite &&
            !other->inSnapshot) {
            replaced = std::move(other);
            other = std::move(connection);
            return;
        }
    }
    kept.idle.push_back(std::move(connection));
}

bool SnapshotAlive() {
    KeptConnections& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.snapshots > 0;
}

ReadSnapshot::ReadSnapshot() {
    KeptConnections& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    ++kept.snapshots;
}

ReadSnapshot::~ReadSnapshot() {
    KeptConnections& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (--kept.snapshots > 0) return;
    for (auto& connection : kept.idle) {
        if (connection->inSnapshot) EndSnapshotRead(connection.get());
    }
}

bool ReadCommitCount(sqlite3* db, bool* rollback, std::uint32_t* counter) {
    unsigned char bytes[28] = {};
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr ||
        file->pMethods->xRead(file, bytes, sizeof bytes, 0) != SQLITE_OK) {
        return false;
    }
    *rollback = bytes[18] == 1 && bytes[19] == 1;
    *counter = (std::uint32_t{bytes[24]} << 24) | (std::uint32_t{bytes[25]} << 16) |
               (std::uint32_t{bytes[26]} << 8) | std::uint32_t{bytes[27]};
    return true;
}

bool Unchanged(const std::string& path, const ChangeStamp& stamp) {
    FileIdentity now;
    const bool exists = Identify(path, &now);
    if (!exists || !stamp.exists) return !exists && !stamp.exists;
    if (static_cast<std::uint64_t>(now.device) != stamp.device ||
        static_cast<std::uint64_t>(now.inode) != stamp.inode ||
        static_cast<std::int64_t>(now.size) != stamp.size || now.modified != stamp.modified ||
        now.changed != stamp.changed) {
        return false;
    }
    // Only the connection the stamp was taken on can say what changed since: another
    // connection's data_version counts from elsewhere.
    std::unique_ptr<Connection> connection;
    {
        KeptConnections& kept = Kept();
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.owner != getpid()) return false;
        for (auto it = kept.idle.begin(); it != kept.idle.end(); ++it) {
            if ((*it)->serial == stamp.connection) {
                connection = std::move(*it);
                kept.idle.erase(it);
                break;
            }
        }
    }
    if (connection == nullptr) return false;
    bool same = connection->commits == stamp.commits;
    bool rollback = false;
    std::uint32_t counter = 0;
    if (same && stamp.rollbackJournal) {
        // One read of the header, no lock: the cheap answer for a store as SQLite keeps it
        // by default, and as these tools always write it.
        same = ReadCommitCount(connection->db, &rollback, &counter) && rollback &&
               counter == stamp.changeCounter;
    } else if (same) {
        // The statement the opens prepared on the connection, else one made for it.
        constexpr char kSql[] = "PRAGMA data_version";
        sqlite3_stmt* query = connection->statements[kSql];
        if (query == nullptr) {
            if (sqlite3_prepare_v3(connection->db, kSql, -1, SQLITE_PREPARE_PERSISTENT, &query,
                                   nullptr) == SQLITE_OK) {
                connection->statements[kSql] = query;
            } else {
                connection->statements.erase(kSql);
                query = nullptr;
            }
        }
        same = query != nullptr && sqlite3_step(query) == SQLITE_ROW &&
               sqlite3_column_int64(query, 0) == stamp.dataVersion;
        if (query != nullptr) sqlite3_reset(query);
    }
    ReturnKept(std::move(connection));
    return same;
}

}  // namespace winreg::store
