// A test helper for everything that reads settings through the registry functions or
// finds the desktop's browser: a private settings store and XDG tree, so that nothing
// of the real user is read or touched.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/test_support.h"
#include "winreg/key_path.h"
#include "winreg/winreg.h"

namespace winreg::testing {

// An isolated world for one test: a user store and a system store in a temporary
// folder (neither file exists until written), and XDG folders, HOME and PATH pointing
// into it (and no $BROWSER), so that no test reads or changes the machine's settings
// either.
class IsolatedRegistry {
public:
    IsolatedRegistry();
    const std::string& storePath() const { return store_; }
    const std::string& systemStorePath() const { return systemStore_; }
    const test_support::TempDir& dir() const { return dir_; }

private:
    test_support::TempDir dir_;
    test_support::ScopedEnv env_;
    std::string store_;
    std::string systemStore_;
};

// Reads a value through the registry functions, as the launcher does; the result code
// and the text up to its NUL.
std::pair<LONG, std::string> Read(HKEY root, const char* subKey, const char* name,
                                  REGSAM access = KEY_ALL_ACCESS);

// Sets a machine value through the registry functions, as the launcher saves.
LONG Save(const char* subKey, const char* name, const std::string& text);

// Writes string values (with their NUL) straight into one store file, as regtool
// --system or an earlier run of a program would have left them; a failure is the
// calling test's.
void Fill(const std::string& storePath, const KeyPath& key,
          const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace winreg::testing
