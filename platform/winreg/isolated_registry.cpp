#include "winreg/isolated_registry.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "winreg/registry_store.h"
#include "winreg/store_paths.h"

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

std::pair<LONG, std::string> Read(HKEY root, const char* subKey, const char* name, REGSAM access) {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(root, subKey, 0, access, &key);
    if (result != ERROR_SUCCESS) return {result, {}};
    DWORD size = 0;
    result = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
    std::string data(size, '\0');
    if (result == ERROR_SUCCESS) {
        result = RegQueryValueExA(key, name, nullptr, nullptr,
                                  reinterpret_cast<LPBYTE>(data.data()), &size);
    }
    RegCloseKey(key);
    return {result, data.substr(0, data.find('\0'))};
}

LONG Save(const char* subKey, const char* name, const std::string& text) {
    HKEY key = nullptr;
    char emptyClass[] = "";
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, emptyClass,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) return result;
    result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return result;
}

void Fill(const std::string& storePath, const KeyPath& key,
          const std::vector<std::pair<std::string, std::string>>& values) {
    store::Store db;
    ASSERT_EQ(db.Open(storePath, store::Store::Mode::Write), ERROR_SUCCESS);
    ASSERT_EQ(db.Begin(), ERROR_SUCCESS);
    std::int64_t id = 0;
    bool created = false;
    ASSERT_EQ(db.CreateKey(key, &id, &created), ERROR_SUCCESS);
    for (const auto& [name, text] : values) {
        ASSERT_EQ(db.SetValue(id, name, REG_SZ, text + std::string(1, '\0')), ERROR_SUCCESS);
    }
    ASSERT_EQ(db.Commit(), ERROR_SUCCESS);
}

}  // namespace winreg::testing
