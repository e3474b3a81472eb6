// Costs of the registry calls the launcher makes, each looking at the store anew as
// every call does (on the connection the process keeps), beside a bare SQLite lookup on
// an open connection as the floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/test_support.h"
#include "winreg/browser_discovery.h"
#include "winreg/isolated_registry.h"
#include "winreg/winreg.h"

namespace {

using namespace winreg;

constexpr char kKey[] = "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";

void PutText(const char* subKey, const char* name, const std::string& text) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

// What the launcher does to read one setting: open the key, ask the size, read.
void ReadServiceUrlEachIteration(benchmark::State& state) {
    for (auto _ : state) {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
        DWORD size = 0;
        RegQueryValueExA(key, "Service URL", nullptr, nullptr, nullptr, &size);
        char buffer[64];
        RegQueryValueExA(key, "Service URL", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer),
                         &size);
        RegCloseKey(key);
        benchmark::DoNotOptimize(buffer);
    }
}

// One settings read as the launcher does it: open, size, read, close.
void BM_ReadSetting(benchmark::State& state) {
    testing::IsolatedRegistry world;
    for (int i = 0; i < state.range(0); ++i) {
        PutText(kKey, ("Value " + std::to_string(i)).c_str(), "filler");
    }
    PutText(kKey, "Service URL", "http://example.com/");
    ReadServiceUrlEachIteration(state);
}
BENCHMARK(BM_ReadSetting)->Arg(3)->Arg(1000);

// The same read when the machine's store is there too: the value comes from the system
// store under an overlay that holds the key with other values, as on an installed machine
// after the user's first OK. Both files are opened, so this is the launcher's real cost.
void BM_ReadMachineSetting(benchmark::State& state) {
    testing::IsolatedRegistry world;
    {
        test_support::ScopedEnv administrator;
        administrator.Set("MIRROWEN_REGISTRY", world.systemStorePath());
        PutText(kKey, "Service URL", "http://example.com/");
    }
    PutText(kKey, "Browser Path", "/usr/bin/browser");
    PutText(kKey, "User Service URL", "");
    ReadServiceUrlEachIteration(state);
}
BENCHMARK(BM_ReadMachineSetting);

// The floor: the same lookup as one prepared query on a connection kept open.
void BM_RawSqliteLookup(benchmark::State& state) {
    testing::IsolatedRegistry world;
    PutText(kKey, "Service URL", "http://example.com/");
    sqlite3* db = nullptr;
    sqlite3_open_v2(world.storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM value WHERE key=?1 AND fold=?2", -1, &query, nullptr);
    for (auto _ : state) {
        sqlite3_reset(query);
        sqlite3_bind_int64(query, 1, 6);
        sqlite3_bind_blob(query, 2, "SERVICE URL", 11, SQLITE_STATIC);
        benchmark::DoNotOptimize(sqlite3_step(query));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
}
BENCHMARK(BM_RawSqliteLookup);

// A key of N values, put straight into the user's store.
void FillKey(const testing::IsolatedRegistry& world, int values) {
    std::vector<std::pair<std::string, std::string>> filler;
    for (int i = 0; i < values; ++i) filler.emplace_back("Value " + std::to_string(i), "filler");
    testing::Fill(world.storePath(), {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Many"}, filler);
}

// A whole RegEnumValueA loop over a key of N values, names and data: the handle reads
// the key once, so the time per value stays the same from 1,000 to 10,000 values.
void BM_EnumerateKey(benchmark::State& state) {
    testing::IsolatedRegistry world;
    FillKey(world, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Many", 0, KEY_READ, &key);
        char name[64];
        BYTE data[64];
        for (DWORD index = 0;; ++index) {
            DWORD length = sizeof name;
            DWORD size = sizeof data;
            if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, data, &size) !=
                ERROR_SUCCESS)
                break;
            benchmark::DoNotOptimize(data);
        }
        RegCloseKey(key);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnumerateKey)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Its floor: the key's values in one query on a connection kept open.
void BM_RawSqliteListing(benchmark::State& state) {
    testing::IsolatedRegistry world;
    FillKey(world, static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    sqlite3_open_v2(world.storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name, type, data FROM value WHERE key=(SELECT id FROM key WHERE"
                       " fold=CAST('MANY' AS BLOB)) ORDER BY fold",
                       -1, &query, nullptr);
    for (auto _ : state) {
        sqlite3_reset(query);
        while (sqlite3_step(query) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_blob(query, 2));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawSqliteListing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One settings save: create or open, set in one transaction, close. Bound by the
// file system's fsync.
void BM_SaveSetting(benchmark::State& state) {
    testing::IsolatedRegistry world;
    PutText(kKey, "Browser Path", "");
    int n = 0;
    for (auto _ : state) PutText(kKey, "Browser Path", "/usr/bin/browser" + std::to_string(n++));
}
BENCHMARK(BM_SaveSetting)->Unit(benchmark::kMillisecond)->Iterations(50);

// Discovery from a small desktop tree, through the http command key.
void BM_DiscoverBrowser(benchmark::State& state) {
    testing::IsolatedRegistry world;
    test_support::WriteFile(world.dir() / "bin/web", "#!/bin/sh\n", 0755);
    for (int i = 0; i < 50; ++i) {
        test_support::WriteFile(
            world.dir() / ("usr/share/applications/app" + std::to_string(i) + ".desktop"),
            "[Desktop Entry]\nType=Application\nExec=web %u\n");
    }
    test_support::WriteFile(
        world.dir() / "usr/share/applications/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/http=missing.desktop;app49.desktop\n");
    for (auto _ : state) {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\http\\shell\\open\\command\\", 0,
                      KEY_ALL_ACCESS, &key);
        char name[32];
        DWORD length = sizeof name;
        DWORD size = 0;
        benchmark::DoNotOptimize(
            RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, &size));
        RegCloseKey(key);
    }
}
BENCHMARK(BM_DiscoverBrowser);

}  // namespace

BENCHMARK_MAIN();
