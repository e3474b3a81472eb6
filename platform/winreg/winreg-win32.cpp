// The registry functions on Windows: the real advapi32 ones behind the same
// declarations, so that the settings code is the same on both platforms.
//
// winreg.h spells the Win32 names as C++ constants; <windows.h> spells them as macros,
// so it comes second, and everything here names the winreg:: side explicitly.
#include "winreg/winreg.h"

namespace {

// Our predefined roots, named before <windows.h> turns the names into macros. The
// system's own values differ in width (they are sign-extended on 64-bit Windows), so
// roots are translated, never passed through.
const winreg::HKEY kRoots[] = {winreg::HKEY_CLASSES_ROOT, winreg::HKEY_CURRENT_USER,
                               winreg::HKEY_LOCAL_MACHINE, winreg::HKEY_USERS};

}  // namespace

#include <windows.h>

#include <iterator>
#include <mutex>
#include <set>

namespace {

// The system's roots in the order of kRoots. Outside namespace winreg, where the
// macros' HKEY is the system's type.
const ::HKEY kSystemRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                               HKEY_USERS};
static_assert(std::size(kSystemRoots) == std::size(kRoots));

}  // namespace

namespace winreg {

namespace {

static_assert(sizeof(::DWORD) == sizeof(winreg::DWORD));
static_assert(sizeof(::LONG) == sizeof(winreg::LONG));

// The keys this process opened and has not closed. The contract is that an unknown or
// closed handle is refused without being used: the system would take any handle value
// it has seen before, possibly one that now stands for another object.
class HandleTable {
public:
    void Add(winreg::HKEY key) {
        std::lock_guard<std::mutex> lock(mutex_);
        keys_.insert(key);
    }
    bool Remove(winreg::HKEY key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.erase(key) == 1;
    }
    bool Contains(winreg::HKEY key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.count(key) == 1;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.size();
    }

private:
    std::mutex mutex_;
    std::set<winreg::HKEY> keys_;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// The system's root for one of ours; null when `key` is no predefined root.
::HKEY SystemRoot(winreg::HKEY key) {
    for (std::size_t i = 0; i < std::size(kRoots); ++i)
        if (kRoots[i] == key) return kSystemRoots[i];
    return nullptr;
}

// The system's handle for one of ours, or null for a handle this process does not hold.
::HKEY SystemHandle(winreg::HKEY key) {
    if (const ::HKEY root = SystemRoot(key)) return root;
    if (Handles().Contains(key)) return reinterpret_cast<::HKEY>(key);
    return nullptr;
}

// A size or type passed through a pointer: the system's DWORD is unsigned long, ours is
// 32 bits wide as well, but a different type, so values go through a local copy.
class DwordSlot {
public:
    explicit DwordSlot(winreg::LPDWORD ours) : ours_(ours) {
        if (ours_ != nullptr) value_ = *ours_;
    }
    ~DwordSlot() {
        if (ours_ != nullptr) *ours_ = static_cast<winreg::DWORD>(value_);
    }
    DwordSlot(const DwordSlot&) = delete;
    DwordSlot& operator=(const DwordSlot&) = delete;
    ::LPDWORD get() { return ours_ != nullptr ? &value_ : nullptr; }

private:
    winreg::LPDWORD ours_;
    ::DWORD value_ = 0;
};

}  // namespace

winreg::LONG RegOpenKeyExA(winreg::HKEY hKey, winreg::LPCSTR lpSubKey, winreg::DWORD ulOptions,
                           winreg::REGSAM samDesired, winreg::PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    const ::HKEY parent = SystemHandle(hKey);
    if (parent == nullptr) return ERROR_INVALID_HANDLE;
    ::HKEY opened = nullptr;
    const ::LONG result = ::RegOpenKeyExA(parent, lpSubKey, ulOptions, samDesired, &opened);
    if (result == ERROR_SUCCESS) {
        *phkResult = reinterpret_cast<winreg::HKEY>(opened);
        Handles().Add(*phkResult);
    }
    return result;
}

winreg::LONG RegQueryValueExA(winreg::HKEY hKey, winreg::LPCSTR lpValueName,
                              winreg::LPDWORD lpReserved, winreg::LPDWORD lpType,
                              winreg::LPBYTE lpData, winreg::LPDWORD lpcbData) {
    const ::HKEY key = SystemHandle(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    DwordSlot type(lpType);
    DwordSlot size(lpcbData);
    return ::RegQueryValueExA(key, lpValueName, nullptr, type.get(), lpData, size.get());
}

winreg::LONG RegEnumValueA(winreg::HKEY hKey, winreg::DWORD dwIndex, winreg::LPSTR lpValueName,
                           winreg::LPDWORD lpcchValueName, winreg::LPDWORD lpReserved,
                           winreg::LPDWORD lpType, winreg::LPBYTE lpData,
                           winreg::LPDWORD lpcbData) {
    const ::HKEY key = SystemHandle(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    DwordSlot nameLength(lpcchValueName);
    DwordSlot type(lpType);
    DwordSlot size(lpcbData);
    return ::RegEnumValueA(key, dwIndex, lpValueName, nameLength.get(), nullptr, type.get(), lpData,
                           size.get());
}

winreg::LONG RegCreateKeyExA(winreg::HKEY hKey, winreg::LPCSTR lpSubKey, winreg::DWORD Reserved,
                             winreg::LPSTR lpClass, winreg::DWORD dwOptions,
                             winreg::REGSAM samDesired,
                             const winreg::LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                             winreg::PHKEY phkResult, winreg::LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    const ::HKEY parent = SystemHandle(hKey);
    if (parent == nullptr) return ERROR_INVALID_HANDLE;
    // Security attributes have the same layout; only the handle-inheritance flag and
    // the descriptor pointer carry over.
    ::SECURITY_ATTRIBUTES security{};
    if (lpSecurityAttributes != nullptr) {
        security.nLength = sizeof security;
        security.lpSecurityDescriptor = lpSecurityAttributes->lpSecurityDescriptor;
        security.bInheritHandle = lpSecurityAttributes->bInheritHandle;
    }
    DwordSlot disposition(lpdwDisposition);
    ::HKEY created = nullptr;
    const ::LONG result = ::RegCreateKeyExA(
        parent, lpSubKey, Reserved, lpClass, dwOptions, samDesired,
        lpSecurityAttributes != nullptr ? &security : nullptr, &created, disposition.get());
    if (result == ERROR_SUCCESS) {
        *phkResult = reinterpret_cast<winreg::HKEY>(created);
        Handles().Add(*phkResult);
    }
    return result;
}

winreg::LONG RegSetValueExA(winreg::HKEY hKey, winreg::LPCSTR lpValueName, winreg::DWORD Reserved,
                            winreg::DWORD dwType, const winreg::BYTE* lpData,
                            winreg::DWORD cbData) {
    const ::HKEY key = SystemHandle(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    return ::RegSetValueExA(key, lpValueName, Reserved, dwType, lpData, cbData);
}

winreg::LONG RegCloseKey(winreg::HKEY hKey) {
    if (SystemRoot(hKey) != nullptr) return ERROR_SUCCESS;
    if (!Handles().Remove(hKey)) return ERROR_INVALID_HANDLE;
    return ::RegCloseKey(reinterpret_cast<::HKEY>(hKey));
}

std::size_t OpenHandleCount() {
    return Handles().Count();
}

}  // namespace winreg
