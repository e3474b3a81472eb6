// The one set of helpers every test and benchmark of the tree uses for its scratch
// space: a private temporary folder removed afterwards, environment variables and the
// working directory put back afterwards, and whole files written and read byte for byte.
// No test framework is linked, so benchmarks use it too; a failure throws
// std::runtime_error, which a test reports as a failure of its own.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

// A folder of its own under $TMPDIR (else /tmp, on Windows the user's temporary
// folder), removed with everything in it, even what a test made read-only.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` (which may hold slashes) inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes unchanged into a file of the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

// Sets or unsets environment variables for the life of the object and puts the old
// values back.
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

// Changes the working directory for the life of the object. Tests run one at a time in
// a process, so the change is seen by nothing else.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::filesystem::path& dir);
    ~ScopedChdir();
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::filesystem::path previous_;
};

// Writes a file, making its folders; mode applies to the file.
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace test_support
