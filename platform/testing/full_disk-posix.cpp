#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string>

#include "testing/full_disk.h"

namespace test_support {

namespace {

std::atomic<long long> g_spaceLeft{FullDisk::kUnlimited};
std::atomic<long long> g_written{0};
std::string g_suffix;  // set while no write can happen: before the hooks go in
sqlite3_vfs* g_vfs = nullptr;
sqlite3_syscall_ptr g_realWrite = nullptr;
sqlite3_syscall_ptr g_realPwrite64 = nullptr;

bool Counted(int fd) {
    if (g_suffix.empty()) return true;
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string name(target, static_cast<std::size_t>(n));
    return name.size() > g_suffix.size() &&
           name.compare(name.size() - g_suffix.size(), g_suffix.size(), g_suffix) == 0;
}

ssize_t FullDiskWrite(int fd, const void* buffer, std::size_t length) {
    using Write = ssize_t (*)(int, const void*, std::size_t);
    const auto real = reinterpret_cast<Write>(g_realWrite);
    if (!Counted(fd)) return real(fd, buffer, length);
    const std::size_t granted = FullDisk::Take(length);
    if (granted == 0 && length != 0) return -1;
    const ssize_t done = real(fd, buffer, granted);
    FullDisk::Took(done);
    return done;
}

ssize_t FullDiskPwrite64(int fd, const void* buffer, std::size_t length, off64_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, std::size_t, off64_t);
    const auto real = reinterpret_cast<Pwrite>(g_realPwrite64);
    if (!Counted(fd)) return real(fd, buffer, length, offset);
    const std::size_t granted = FullDisk::Take(length);
    if (granted == 0 && length != 0) return -1;
    const ssize_t done = real(fd, buffer, granted, offset);
    FullDisk::Took(done);
    return done;
}

}  // namespace

FullDisk::FullDisk(std::string suffix) {
    if (g_vfs != nullptr) throw std::runtime_error("FullDisk: one full disk at a time");
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3)
        throw std::runtime_error("FullDisk: no unix file layer");
    g_realWrite = vfs->xGetSystemCall(vfs, "write");
    g_realPwrite64 = vfs->xGetSystemCall(vfs, "pwrite64");
    if (g_realWrite == nullptr || g_realPwrite64 == nullptr) {
        throw std::runtime_error("FullDisk: SQLite writes another way; the fault would miss it");
    }
    g_suffix = std::move(suffix);
    SetSpace(kUnlimited);
    vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(FullDiskWrite));
    vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(FullDiskPwrite64));
    g_vfs = vfs;
}

FullDisk::~FullDisk() {
    g_vfs->xSetSystemCall(g_vfs, "write", nullptr);
    g_vfs->xSetSystemCall(g_vfs, "pwrite64", nullptr);
    g_vfs = nullptr;
    SetSpace(kUnlimited);
}

void FullDisk::SetSpace(long long bytes) {
    g_spaceLeft = bytes;
    g_written = 0;
}

long long FullDisk::Written() const {
    return g_written.load();
}

std::size_t FullDisk::Take(std::size_t wanted) {
    const long long left = g_spaceLeft.load();
    const auto granted =
        static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(wanted)));
    if (granted == 0 && wanted != 0) errno = ENOSPC;
    return granted;
}

void FullDisk::Took(long long bytes) {
    if (bytes <= 0) return;
    g_spaceLeft -= bytes;
    g_written += bytes;
}

}  // namespace test_support
