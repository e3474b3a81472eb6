// Key paths of the settings store: a root name followed by the names of the levels
// below it, e.g. {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Qorvel"}. Names compare
// case-insensitively for ASCII letters only, as the Windows registry compares them;
// other bytes compare exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winreg/win32_types.h"

namespace winreg {

using KeyPath = std::vector<std::string>;

// The form names are compared and ordered in: ASCII letters upper-cased, every other
// byte kept. Ordering by this form puts the empty (unnamed) value first.
std::string FoldName(std::string_view name);

bool NamesEqual(std::string_view a, std::string_view b);

// The key path a predefined root handle stands for. HKEY_CLASSES_ROOT is kept as
// HKEY_LOCAL_MACHINE\Software\Classes, which is where the launcher looks for the http
// command. Returns false for a handle that is not a predefined root.
bool PredefinedRootPath(HKEY hKey, KeyPath* path);

// Appends the levels of a backslash-separated subkey text to path. One trailing
// backslash is allowed (the launcher's http key carries one); a leading backslash or
// an empty level is ERROR_BAD_PATHNAME. A null or empty text adds nothing.
LONG AppendSubKey(LPCSTR subKey, KeyPath* path);

// Parses a full key text as administrators write it: a root ("HKLM",
// "HKEY_LOCAL_MACHINE", "HKCU", "HKEY_CURRENT_USER", "HKU", "HKEY_USERS", "HKCR",
// "HKEY_CLASSES_ROOT", any case) and the levels below it. On failure err says why.
bool ParseKeyText(std::string_view text, KeyPath* path, std::string* err);

// The full key text, levels joined with backslashes.
std::string KeyText(const KeyPath& path);

// Whether a is b or lies below it.
bool IsSameOrBelow(const KeyPath& a, const KeyPath& b);

// Whether a key is one of the machine's: HKEY_LOCAL_MACHINE or below it.
bool IsMachinePath(const KeyPath& path);

}  // namespace winreg
