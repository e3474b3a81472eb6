#include "winreg/winreg.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "winreg/browser_discovery.h"
#include "winreg/key_path.h"
#include "winreg/layered_store.h"
#include "winreg/registry_store.h"
#include "winreg/value.h"

namespace winreg {

namespace {

// Rights that change the registry; any of them needs a writable store.
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

const KeyPath& HttpCommandPath() {
    static const KeyPath path = {
        "HKEY_LOCAL_MACHINE", "Software", "Classes", "http", "shell", "open", "command"};
    return path;
}

// What a handle stands for. The store is looked at again on every call, so a handle
// sees changes that other handles or processes made meanwhile.
struct OpenKey {
    // The user's store, and the system store under it for machine keys.
    std::string storePath;
    std::string systemPath;
    KeyPath path;
    REGSAM access = 0;
    bool predefined = false;
    // Set when the key was answered from the desktop's default browser rather than the
    // store: its values as they were when the key was opened.
    bool discovered = false;
    std::vector<Value> discoveredValues;
};

class HandleTable {
public:
    HKEY Add(std::unique_ptr<OpenKey> key) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Handle values are never reused, so a closed handle stays invalid.
        next_ += 4;
        keys_.emplace(next_, std::move(key));
        return reinterpret_cast<HKEY>(next_);
    }

    // A copy of what the handle stands for; false for a handle not in the table.
    bool Find(HKEY hKey, OpenKey* key) {
        KeyPath rootPath;
        if (PredefinedRootPath(hKey, &rootPath)) {
            key->storePath = store::DefaultPath();
            key->systemPath = layered::SystemPath();
            key->path = std::move(rootPath);
            key->access = KEY_ALL_ACCESS;
            key->predefined = true;
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = keys_.find(reinterpret_cast<ULONG_PTR>(hKey));
        if (found == keys_.end()) return false;
        *key = *found->second;
        return true;
    }

    bool Remove(HKEY hKey) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.erase(reinterpret_cast<ULONG_PTR>(hKey)) > 0;
    }

    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.size();
    }

private:
    std::mutex mutex_;
    ULONG_PTR next_ = 0x10000;
    std::unordered_map<ULONG_PTR, std::unique_ptr<OpenKey>> keys_;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Looks for a key: in the user's store or, for a machine key, the system store under
// it; else, for the http command key and the keys above it, from the desktop's default
// browser.
LONG LocateKey(const KeyPath& path, OpenKey* key) {
    if (path.size() == 1) {
        store::Store db;
        return db.Open(key->storePath, store::Store::Mode::Read);
    }
    layered::LayeredKey layers;
    const LONG result = layers.Load(key->storePath, key->systemPath, path);
    if (result != ERROR_FILE_NOT_FOUND) return result;
    if (!IsSameOrBelow(HttpCommandPath(), path)) return ERROR_FILE_NOT_FOUND;
    std::string command;
    std::string why;
    if (!discovery::DefaultHttpCommand(discovery::XdgEnvironment::FromProcess(), &command, &why)) {
        return ERROR_FILE_NOT_FOUND;
    }
    key->discovered = true;
    if (path.size() == HttpCommandPath().size()) {
        key->discoveredValues.push_back({"", REG_SZ, command + std::string(1, '\0')});
    }
    return ERROR_SUCCESS;
}

LONG OpenChecked(const OpenKey& parent, LPCSTR lpSubKey, REGSAM samDesired, PHKEY phkResult,
                 bool* exists) {
    auto key = std::make_unique<OpenKey>();
    key->storePath = parent.storePath;
    key->systemPath = parent.systemPath;
    key->path = parent.path;
    key->access = samDesired;
    LONG result = AppendSubKey(lpSubKey, &key->path);
    if (result != ERROR_SUCCESS) return result;
    result = LocateKey(key->path, key.get());
    *exists = result == ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    // Writes go to the user's store whichever layer holds the key, so that is the store
    // that must be writable.
    std::string why;
    if ((samDesired & kWriteRights) != 0 && !store::IsWritable(key->storePath, &why)) {
        return ERROR_ACCESS_DENIED;
    }
    *phkResult = Handles().Add(std::move(key));
    return ERROR_SUCCESS;
}

// The values of an open key as they stand now, the user's overlay over the system
// store. A key that has gone from both stores since it was opened is
// ERROR_KEY_DELETED; a discovered key that has since been stored is read from the store.
class KeyView {
public:
    LONG Load(const OpenKey& key) {
        const LONG result = layers_.Load(key.storePath, key.systemPath, key.path);
        if (result == ERROR_SUCCESS) {
            stored_ = true;
            return result;
        }
        if (result != ERROR_FILE_NOT_FOUND) return result;
        if (key.discovered) {
            values_ = key.discoveredValues;
            return ERROR_SUCCESS;
        }
        // A root that holds nothing yet is empty, not deleted.
        return (key.predefined || key.path.size() == 1) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }

    LONG Get(std::string_view name, Value* value) {
        if (stored_) return Unsourced(layers_.Get(name, &found_), value);
        for (const Value& candidate : values_) {
            if (NamesEqual(candidate.name, name)) {
                *value = candidate;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    }

    LONG At(DWORD index, Value* value) {
        if (stored_) return Unsourced(layers_.At(index, &found_), value);
        if (index >= values_.size()) return ERROR_NO_MORE_ITEMS;
        *value = values_[index];
        return ERROR_SUCCESS;
    }

private:
    LONG Unsourced(LONG result, Value* value) {
        if (result == ERROR_SUCCESS) *value = std::move(found_.value);
        return result;
    }

    layered::LayeredKey layers_;
    layered::SourcedValue found_;
    bool stored_ = false;
    std::vector<Value> values_;
};

// Hands data to a caller's buffer by the registry's rules: the size always, the bytes
// only when they fit, ERROR_MORE_DATA with the needed size when they do not.
LONG CopyData(const std::string& data, LPBYTE lpData, LPDWORD lpcbData) {
    if (data.size() > 0xFFFFFFFFu) return ERROR_OUTOFMEMORY;
    const DWORD size = static_cast<DWORD>(data.size());
    if (lpData == nullptr) {
        if (lpcbData != nullptr) *lpcbData = size;
        return ERROR_SUCCESS;
    }
    const DWORD room = *lpcbData;
    *lpcbData = size;
    if (room < size) return ERROR_MORE_DATA;
    if (size > 0) std::memcpy(lpData, data.data(), size);
    return ERROR_SUCCESS;
}

// Loads the values of the key behind a handle that was opened for querying.
LONG LoadForQuery(HKEY hKey, KeyView* view) {
    OpenKey key;
    if (!Handles().Find(hKey, &key)) return ERROR_INVALID_HANDLE;
    if ((key.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    return view->Load(key);
}

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                   PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey parent;
    if (!Handles().Find(hKey, &parent)) return ERROR_INVALID_HANDLE;
    bool exists = false;
    return OpenChecked(parent, lpSubKey, samDesired, phkResult, &exists);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    KeyView view;
    LONG result = LoadForQuery(hKey, &view);
    if (result != ERROR_SUCCESS) return result;
    Value value;
    result = view.Get(lpValueName != nullptr ? lpValueName : "", &value);
    if (result != ERROR_SUCCESS) return result;
    if (lpType != nullptr) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    KeyView view;
    LONG result = LoadForQuery(hKey, &view);
    if (result != ERROR_SUCCESS) return result;
    Value value;
    result = view.At(dwIndex, &value);
    if (result != ERROR_SUCCESS) return result;
    // The name needs room for its NUL. When it does not fit, neither the name buffer
    // nor its length is touched.
    const std::size_t nameLength = std::strlen(value.name.c_str());
    if (nameLength + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    std::memcpy(lpValueName, value.name.c_str(), nameLength + 1);
    *lpcchValueName = static_cast<DWORD>(nameLength);
    if (lpType != nullptr) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/,
                     DWORD dwOptions, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // A file store cannot forget keys at restart, so volatile keys are refused rather
    // than silently made permanent.
    if (dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    if (!Handles().Find(hKey, &parent)) return ERROR_INVALID_HANDLE;

    bool exists = false;
    LONG result = OpenChecked(parent, lpSubKey, samDesired, phkResult, &exists);
    if (exists) {
        if (result == ERROR_SUCCESS && lpdwDisposition != nullptr) {
            *lpdwDisposition = REG_OPENED_EXISTING_KEY;
        }
        return result;
    }
    if (result != ERROR_FILE_NOT_FOUND) return result;
    if (!parent.predefined && (parent.access & KEY_CREATE_SUB_KEY) == 0) {
        return ERROR_ACCESS_DENIED;
    }

    auto key = std::make_unique<OpenKey>();
    key->storePath = parent.storePath;
    key->systemPath = parent.systemPath;
    key->path = parent.path;
    key->access = samDesired;
    result = AppendSubKey(lpSubKey, &key->path);
    if (result != ERROR_SUCCESS) return result;
    store::Store db;
    result = db.Open(key->storePath, store::Store::Mode::Write);
    if (result == ERROR_SUCCESS) result = db.Begin();
    std::int64_t id = 0;
    bool created = false;
    if (result == ERROR_SUCCESS) result = db.CreateKey(key->path, &id, &created);
    if (result == ERROR_SUCCESS) result = db.Commit();
    if (result != ERROR_SUCCESS) return result;
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *phkResult = Handles().Add(std::move(key));
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                    const BYTE* lpData, DWORD cbData) {
    if (lpData == nullptr && cbData != 0) return ERROR_NOACCESS;
    OpenKey key;
    if (!Handles().Find(hKey, &key)) return ERROR_INVALID_HANDLE;
    if ((key.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    const std::string data(reinterpret_cast<const char*>(lpData), lpData != nullptr ? cbData : 0);

    store::Store db;
    LONG result = db.Open(key.storePath, store::Store::Mode::Write);
    if (result == ERROR_SUCCESS) result = db.Begin();
    if (result != ERROR_SUCCESS) return result;
    std::int64_t id = 0;
    result = db.FindKey(key.path, &id);
    if (result == ERROR_FILE_NOT_FOUND &&
        (key.discovered || key.predefined || key.path.size() == 1)) {
        // A value set on a discovered key (or a root) makes the key a stored one.
        bool created = false;
        result = db.CreateKey(key.path, &id, &created);
    } else if (result == ERROR_FILE_NOT_FOUND) {
        // A key of the system store gets its overlay with the first value set in it.
        bool inSystem = false;
        result = layered::InSystemStore(key.systemPath, key.path, nullptr, &inSystem);
        if (result == ERROR_SUCCESS && inSystem) {
            bool created = false;
            result = db.CreateKey(key.path, &id, &created);
        } else if (result == ERROR_SUCCESS) {
            result = ERROR_KEY_DELETED;
        }
    }
    if (result == ERROR_SUCCESS) result = db.SetValue(id, name, dwType, data);
    if (result == ERROR_SUCCESS) result = db.Commit();
    return result;
}

LONG RegCloseKey(HKEY hKey) {
    KeyPath rootPath;
    if (PredefinedRootPath(hKey, &rootPath)) return ERROR_SUCCESS;
    return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::size_t OpenHandleCount() {
    return Handles().Count();
}

}  // namespace winreg
