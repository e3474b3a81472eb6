// A test helper for everything that reads settings through the registry functions or
// finds the desktop's browser: a private settings store and XDG tree, so that nothing
// of the real user is read or touched.
#pragma once

#include <string>

#include "testing/test_support.h"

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

}  // namespace winreg::testing
