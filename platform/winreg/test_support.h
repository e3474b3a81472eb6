// Helpers for tests that need a private settings store and XDG tree: a temporary
// folder removed afterwards, environment variables restored afterwards, small files.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace winreg::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets environment variables for the life of the object and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    void Remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes a file, making its folders; mode applies to the file.
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
std::string ReadFile(const std::string& path);

// An isolated world for one test: a store file in a temporary folder, and XDG folders,
// HOME and PATH pointing into it, so that nothing of the real user is touched.
class IsolatedRegistry {
public:
    IsolatedRegistry();
    const std::string& storePath() const { return store_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    ScopedEnv env_;
    std::string store_;
};

}  // namespace winreg::testing
