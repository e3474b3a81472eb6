/*
 * Builds the throwaway surroundings of a test and undoes them when the objects go out of scope.
 * IsolatedRegistry first makes a temporary folder, then points the store path, HOME, PATH and the
 * XDG variables into it through ScopedEnv. ScopedEnv notes a variable's old value before the first
 * change; its destructor puts the noted values back, and only then does TempDir delete the folder.
 */
#include "winreg/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace winreg::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/registry-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Folders made read-only by a test must become writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator yields a folder before stepping into it, so the new mode is in force in
        // time for the descent.
        chmod(it->path().c_str(), it->is_directory(ignored) ? 0700 : 0600);
    }
    chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void ScopedEnv::Remember(const std::string& name) {
    // Only the first change is noted: after two Sets of one name, the value from before both comes
    // back.
    if (saved_.count(name) != 0) return;
    const char* old = std::getenv(name.c_str());
    // An unset variable is kept as nullopt, apart from one set to an empty string, so that it is
    // unset again and not left empty.
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
    Remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
    Remember(name);
    unsetenv(name.c_str());
}

void WriteFile(const std::string& path, const std::string& bytes, unsigned mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    // Done once the stream is closed, so that a read-only mode cannot block the write; chmod also
    // ignores the umask.
    chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// dir_ is declared before store_ and env_, so it exists when the paths are built and outlives
// both. The folders named here are not created.
IsolatedRegistry::IsolatedRegistry() : store_(dir_ / "store/registry.db") {
    env_.Set("MIRROWEN_REGISTRY", store_);
    env_.Set("HOME", dir_ / "home");
    env_.Set("XDG_CONFIG_HOME", dir_ / "home/.config");
    env_.Set("XDG_CONFIG_DIRS", dir_ / "etc/xdg");
    env_.Set("XDG_DATA_HOME", dir_ / "home/.local/share");
    env_.Set("XDG_DATA_DIRS", dir_ / "usr/share");
    env_.Set("PATH", dir_ / "bin");
    env_.Unset("XDG_CURRENT_DESKTOP");
}

}  // namespace winreg::testing
