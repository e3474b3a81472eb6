#include "winreg/winreg.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "winreg/browser_discovery.h"
#include "winreg/failure_reason.h"
#include "winreg/key_path.h"
#include "winreg/layered_store.h"
#include "winreg/registry_store.h"
#include "winreg/store_paths.h"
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

LONG LoadValueList(const OpenKey& key, std::vector<Value>* values, layered::KeyStamp* stamp);

// What a handle keeps for RegEnumValueA: the key's values in enumeration order, read in
// one pass, and the stores' state when they were read. The list serves every index while
// neither store has changed, so an enumeration reads the key once, not once per value.
//
// A store that changes during an enumeration (another handle or program adds or deletes
// values) is read again at the next call. A caller that goes on index by index (the next
// index, or the same one again) then goes on after the last name it was given, in name
// order, over the key as it is now: no value comes twice, values added or deleted after
// that name are seen as they are now, those before it are not, and ERROR_NO_MORE_ITEMS
// comes after the last. Index 0 starts over; any other index counts from the start of
// the list as last read. A key deleted meanwhile gives ERROR_KEY_DELETED.
class Enumeration {
public:
    LONG At(const OpenKey& key, DWORD index, Value* value) {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool continuing = going_ && index > 0 && (index == last_ || index == last_ + 1);
        const bool current = loaded_ && key.storePath == stamp_.userPath &&
                             (key.systemPath == stamp_.systemPath || stamp_.systemPath.empty()) &&
                             layered::Unchanged(stamp_);
        if (!current) {
            loaded_ = false;
            going_ = false;
            const LONG result = LoadValueList(key, &values_, &stamp_);
            if (result != ERROR_SUCCESS) {
                values_.clear();
                return result;
            }
            loaded_ = true;
        }
        if (!current && continuing) {
            // Where the last name given stands in the key as it is now: the same index
            // is that name again (or the one after it, if it has gone), the next index
            // the one after it.
            const auto before = [](const Value& candidate, const std::string& fold) {
                return FoldName(candidate.name) < fold;
            };
            const auto upTo = [](const std::string& fold, const Value& candidate) {
                return fold < FoldName(candidate.name);
            };
            const auto at =
                index == last_ ? std::lower_bound(values_.begin(), values_.end(), lastFold_, before)
                               : std::upper_bound(values_.begin(), values_.end(), lastFold_, upTo);
            shift_ = static_cast<std::int64_t>(at - values_.begin()) - index;
        } else if (!continuing) {
            shift_ = 0;
        }
        const std::int64_t position = static_cast<std::int64_t>(index) + shift_;
        if (position < 0 || position >= static_cast<std::int64_t>(values_.size())) {
            // The end: what the list held is let go until the next enumeration.
            going_ = false;
            loaded_ = false;
            values_ = {};
            return ERROR_NO_MORE_ITEMS;
        }
        *value = values_[static_cast<std::size_t>(position)];
        going_ = true;
        last_ = index;
        lastFold_ = FoldName(value->name);
        return ERROR_SUCCESS;
    }

private:
    std::mutex mutex_;
    bool loaded_ = false;
    layered::KeyStamp stamp_;
    std::vector<Value> values_;
    // The enumeration under way: the index last answered, the name it gave (folded),
    // and how far the list's positions have moved from the caller's indexes since the
    // enumeration began.
    bool going_ = false;
    DWORD last_ = 0;
    std::string lastFold_;
    std::int64_t shift_ = 0;
};

// A handle in the table: the key it stands for and its enumeration.
struct HandleEntry {
    OpenKey key;
    Enumeration enumeration;
};

class HandleTable {
public:
    HKEY Add(std::unique_ptr<OpenKey> key) {
        auto entry = std::make_shared<HandleEntry>();
        entry->key = std::move(*key);
        std::lock_guard<std::mutex> lock(mutex_);
        // Handle values are never reused, so a closed handle stays invalid.
        next_ += 4;
        keys_.emplace(next_, std::move(entry));
        return reinterpret_cast<HKEY>(next_);
    }

    // A copy of what the handle stands for; false for a handle not in the table.
    bool Find(HKEY hKey, OpenKey* key) { return FindEntry(hKey, key) != nullptr; }

    // The handle's entry, which stays valid while the caller holds it even if the handle
    // is closed meanwhile, and a copy of its key; null for a handle not in the table. A
    // predefined root has an entry of its own, for its enumeration.
    std::shared_ptr<HandleEntry> FindEntry(HKEY hKey, OpenKey* key) {
        KeyPath rootPath;
        const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(hKey);
        if (PredefinedRootPath(hKey, &rootPath)) {
            key->storePath = store::DefaultPath();
            key->systemPath = layered::SystemPath();
            key->path = std::move(rootPath);
            key->access = KEY_ALL_ACCESS;
            key->predefined = true;
            std::lock_guard<std::mutex> lock(mutex_);
            std::shared_ptr<HandleEntry>& root = roots_[value];
            if (root == nullptr) root = std::make_shared<HandleEntry>();
            return root;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = keys_.find(value);
        if (found == keys_.end()) return nullptr;
        *key = found->second->key;
        return found->second;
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
    std::unordered_map<ULONG_PTR, std::shared_ptr<HandleEntry>> keys_;
    std::unordered_map<ULONG_PTR, std::shared_ptr<HandleEntry>> roots_;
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
        KeepFailureReason(ERROR_ACCESS_DENIED, std::move(why));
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

    // Every value in enumeration order.
    LONG List(std::vector<Value>* values) {
        if (!stored_) {
            *values = values_;
            return ERROR_SUCCESS;
        }
        values->clear();
        return layers_.ForEach(
            [values](layered::SourcedValue&& value) { values->push_back(std::move(value.value)); });
    }

    // The stores as Load found them, also where neither holds the key: the key appears
    // in them with a change.
    LONG Stamp(layered::KeyStamp* stamp) { return layers_.Stamp(stamp); }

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

// The values of an open key in enumeration order, read in one pass, and the stores'
// state they were read in.
LONG LoadValueList(const OpenKey& key, std::vector<Value>* values, layered::KeyStamp* stamp) {
    KeyView view;
    LONG result = view.Load(key);
    if (result == ERROR_SUCCESS) result = view.List(values);
    if (result == ERROR_SUCCESS) result = view.Stamp(stamp);
    return result;
}

// Loads the values of the key behind a handle that was opened for querying.
LONG LoadForQuery(HKEY hKey, KeyView* view) {
    OpenKey key;
    if (!Handles().Find(hKey, &key)) return ERROR_INVALID_HANDLE;
    if ((key.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    return view->Load(key);
}

LONG OpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
               PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey parent;
    if (!Handles().Find(hKey, &parent)) return ERROR_INVALID_HANDLE;
    bool exists = false;
    return OpenChecked(parent, lpSubKey, samDesired, phkResult, &exists);
}

LONG QueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                  LPDWORD lpcbData) {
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

LONG EnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
               LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey key;
    const std::shared_ptr<HandleEntry> entry = Handles().FindEntry(hKey, &key);
    if (entry == nullptr) return ERROR_INVALID_HANDLE;
    if ((key.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    Value value;
    const LONG result = entry->enumeration.At(key, dwIndex, &value);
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

LONG CreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/, DWORD dwOptions,
                 REGSAM samDesired, const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/,
                 PHKEY phkResult, LPDWORD lpdwDisposition) {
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

LONG SetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                DWORD cbData) {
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

}  // namespace

// Each function keeps the reason of its failure for the thread where it arises
// (failure_reason.h).

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult) {
    const FailureReasonScope scope;
    return scope.Result(OpenKeyEx(hKey, lpSubKey, ulOptions, samDesired, phkResult));
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    const FailureReasonScope scope;
    return scope.Result(QueryValueEx(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData));
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    const FailureReasonScope scope;
    return scope.Result(EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType,
                                  lpData, lpcbData));
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    const FailureReasonScope scope;
    return scope.Result(CreateKeyEx(hKey, lpSubKey, Reserved, lpClass, dwOptions, samDesired,
                                    lpSecurityAttributes, phkResult, lpdwDisposition));
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    const FailureReasonScope scope;
    return scope.Result(SetValueEx(hKey, lpValueName, Reserved, dwType, lpData, cbData));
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
