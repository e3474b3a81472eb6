// The Windows form of the scratch-space helpers: the same folder, environment and
// working-directory guarantees through the C runtime and kernel32.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "testing/test_support.h"

namespace test_support {

namespace {

// Read-only is the one permission a Windows file carries; a test that locks a file
// or folder must not keep it from being removed.
void MakeWritable(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root = base != nullptr && *base != '\0'
                                     ? std::filesystem::path(base)
                                     : std::filesystem::temp_directory_path();
    // No mkdtemp here: CreateDirectoryA fails on a name that exists, so a random name
    // is tried until one is new.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "mirrowen-test-%08x", static_cast<unsigned>(random()));
        const std::string candidate = (root / name).string();
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            for (char& c : path_)
                if (c == '\\') c = '/';
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot make a folder in " + root.string());
    }
    throw std::runtime_error("no free folder name in " + root.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        MakeWritable(it->path());
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string file = *this / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

// _putenv_s changes the C runtime's copy, which getenv reads; an empty value removes
// the variable.
ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) _putenv_s(name.c_str(), value ? value->c_str() : "");
}

void ScopedEnv::Remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
    Remember(name);
    _putenv_s(name.c_str(), value.c_str());
}

void ScopedEnv::Unset(const std::string& name) {
    Remember(name);
    _putenv_s(name.c_str(), "");
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes, unsigned mode) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    // Of a POSIX mode only the owner's write bit has a Windows meaning.
    if ((mode & 0200) == 0) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace test_support
