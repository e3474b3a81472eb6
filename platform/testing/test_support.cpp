#include "testing/test_support.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>

#include <random>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

// The steps that differ between POSIX and Windows: making a fresh folder, opening up
// what a test made read-only, and the environment.
#ifdef _WIN32
std::filesystem::path DefaultTempRoot() {
    return std::filesystem::temp_directory_path();
}

// No mkdtemp here: CreateDirectoryA fails on a name that exists, so a random name is
// tried until one is new. The path is kept with forward slashes, as tests join names
// to it with "/".
std::string MakeTempFolder(const std::filesystem::path& root) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "mirrowen-test-%08x", static_cast<unsigned>(random()));
        std::string candidate = (root / name).string();
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            for (char& c : candidate)
                if (c == '\\') c = '/';
            return candidate;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot make a folder in " + root.string());
    }
    throw std::runtime_error("no free folder name in " + root.string());
}

// Read-only is the one permission a Windows file carries.
void OpenUp(const std::filesystem::path& path, bool) {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
}

// _putenv_s changes the C runtime's copy, which getenv reads; an empty value removes
// the variable.
void SetVariable(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
}

void UnsetVariable(const std::string& name) {
    _putenv_s(name.c_str(), "");
}

// Of a POSIX mode only the owner's write bit has a Windows meaning.
void ApplyMode(const std::string& path, unsigned mode) {
    if ((mode & 0200) == 0) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}
#else
std::filesystem::path DefaultTempRoot() {
    return "/tmp";
}

std::string MakeTempFolder(const std::filesystem::path& root) {
    std::string pattern = root.string() + "/mirrowen-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    return pattern;
}

void OpenUp(const std::filesystem::path& path, bool directory) {
    chmod(path.c_str(), directory ? 0700 : 0600);
}

void SetVariable(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void UnsetVariable(const std::string& name) {
    unsetenv(name.c_str());
}

void ApplyMode(const std::string& path, unsigned mode) {
    chmod(path.c_str(), mode);
}
#endif

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    path_ = MakeTempFolder(base != nullptr && *base != '\0' ? std::filesystem::path(base)
                                                            : DefaultTempRoot());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Folders and files made unreadable or read-only by a test must be opened up again
    // to be removed. Symbolic links are left alone: chmod would follow them out of here.
    OpenUp(path_, true);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_symlink(ignored)) continue;
        OpenUp(it->path(), it->is_directory(ignored));
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string file = *this / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            SetVariable(name, *value);
        } else {
            UnsetVariable(name);
        }
    }
}

void ScopedEnv::Remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
    Remember(name);
    SetVariable(name, value);
}

void ScopedEnv::Unset(const std::string& name) {
    Remember(name);
    UnsetVariable(name);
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
    ApplyMode(path, mode);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace test_support
