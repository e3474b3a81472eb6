#include "winreg/isolated_registry.h"

namespace winreg::testing {

IsolatedRegistry::IsolatedRegistry()
    : store_(dir_ / "store/registry.db"), systemStore_(dir_ / "etc/mirrowen-for-tesk/registry.db") {
    env_.Set("MIRROWEN_REGISTRY", store_);
    env_.Set("MIRROWEN_SYSTEM_REGISTRY", systemStore_);
    env_.Set("HOME", dir_ / "home");
    env_.Set("XDG_CONFIG_HOME", dir_ / "home/.config");
    env_.Set("XDG_CONFIG_DIRS", dir_ / "etc/xdg");
    env_.Set("XDG_DATA_HOME", dir_ / "home/.local/share");
    env_.Set("XDG_DATA_DIRS", dir_ / "usr/share");
    env_.Set("PATH", dir_ / "bin");
    env_.Unset("XDG_CURRENT_DESKTOP");
    env_.Unset("BROWSER");
}

}  // namespace winreg::testing
