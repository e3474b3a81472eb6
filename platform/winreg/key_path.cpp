#include "winreg/key_path.h"

#include <array>
#include <utility>

namespace winreg {

namespace {

char FoldChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

struct RootName {
    std::string_view shortName;
    std::string_view longName;
    HKEY handle;
};

const std::array<RootName, 4>& Roots() {
    static const std::array<RootName, 4> roots = {{
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKU", "HKEY_USERS", HKEY_USERS},
    }};
    return roots;
}

}  // namespace

std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = FoldChar(c);
    return folded;
}

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    }
    return true;
}

bool PredefinedRootPath(HKEY hKey, KeyPath* path) {
    if (hKey == HKEY_CLASSES_ROOT) {
        *path = {"HKEY_LOCAL_MACHINE", "Software", "Classes"};
        return true;
    }
    for (const RootName& root : Roots()) {
        if (root.handle == hKey) {
            *path = {std::string(root.longName)};
            return true;
        }
    }
    return false;
}

namespace {

// The levels of a subkey text as AppendSubKey describes them. The text is taken
// as bytes, NUL included, so that a key name read from a .reg file keeps them all.
LONG AppendLevels(std::string_view text, KeyPath* path) {
    if (text.empty()) return ERROR_SUCCESS;
    if (text.front() == '\\') return ERROR_BAD_PATHNAME;
    if (text.back() == '\\') text.remove_suffix(1);
    KeyPath levels;
    while (true) {
        const std::size_t cut = text.find('\\');
        const std::string_view level = text.substr(0, cut);
        if (level.empty()) return ERROR_BAD_PATHNAME;
        levels.emplace_back(level);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    path->insert(path->end(), levels.begin(), levels.end());
    return ERROR_SUCCESS;
}

}  // namespace

LONG AppendSubKey(LPCSTR subKey, KeyPath* path) {
    if (subKey == nullptr) return ERROR_SUCCESS;
    return AppendLevels(subKey, path);
}

bool ParseKeyText(std::string_view text, KeyPath* path, std::string* err) {
    const std::size_t cut = text.find('\\');
    const std::string_view rootText = text.substr(0, cut);
    HKEY root = nullptr;
    for (const RootName& candidate : Roots()) {
        if (NamesEqual(rootText, candidate.shortName) || NamesEqual(rootText, candidate.longName)) {
            root = candidate.handle;
        }
    }
    if (root == nullptr) {
        *err = "unknown root \"" + std::string(rootText) +
               "\" (use HKLM, HKCU, HKCR, HKU or their long names)";
        return false;
    }
    KeyPath result;
    PredefinedRootPath(root, &result);
    if (cut != std::string_view::npos) {
        const std::string_view rest = text.substr(cut + 1);
        if (AppendLevels(rest, &result) != ERROR_SUCCESS) {
            *err = "bad key path \"" + std::string(text) + "\" (empty level between backslashes)";
            return false;
        }
    }
    *path = std::move(result);
    return true;
}

std::string KeyText(const KeyPath& path) {
    std::string text;
    for (const std::string& level : path) {
        if (!text.empty()) text += '\\';
        text += level;
    }
    return text;
}

bool IsSameOrBelow(const KeyPath& a, const KeyPath& b) {
    if (a.size() < b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!NamesEqual(a[i], b[i])) return false;
    }
    return true;
}

bool IsMachinePath(const KeyPath& path) {
    return !path.empty() && path.front() == "HKEY_LOCAL_MACHINE";
}

}  // namespace winreg
