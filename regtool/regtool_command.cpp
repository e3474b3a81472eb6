#include "regtool_command.h"

#include <cstdint>

#include "regfile.h"
#include "winreg/winreg.h"

namespace regtool {

using namespace winreg;

namespace {

std::string TypeName(DWORD type) {
    switch (type) {
        case REG_NONE:
            return "REG_NONE";
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_DWORD_BIG_ENDIAN:
            return "REG_DWORD_BIG_ENDIAN";
        case REG_LINK:
            return "REG_LINK";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "REG_TYPE_" + std::to_string(type);
    }
}

}  // namespace

int Context::Error(int status, const std::string& text) const {
    err << "regtool: " << text << "\n";
    return status;
}

int Context::Write(std::string_view text) const {
    out << text;
    out.flush();
    if (!out) {
        return Error(kOutputFailed,
                     "cannot write to standard output (is the disk full or the reader "
                     "gone?); the output is incomplete");
    }
    return kOk;
}

bool ParseKeyArgument(const Context& context, const std::string& text, KeyPath* path, int* status) {
    std::string why;
    if (!ParseKeyText(text, path, &why)) {
        *status = context.Error(kUsage, why);
        return false;
    }
    // The system store is read for HKEY_LOCAL_MACHINE only; anything else put there
    // would never be seen.
    if (context.system && !IsMachinePath(*path)) {
        *status = context.Error(kUsage, "the system store holds HKEY_LOCAL_MACHINE only: " + text);
        return false;
    }
    return true;
}

void SplitForApi(const KeyPath& path, HKEY* root, std::string* subKey) {
    const std::string& rootName = path.front();
    *root = rootName == "HKEY_CURRENT_USER" ? HKEY_CURRENT_USER
            : rootName == "HKEY_USERS"      ? HKEY_USERS
                                            : HKEY_LOCAL_MACHINE;
    subKey->clear();
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (i > 1) *subKey += '\\';
        *subKey += path[i];
    }
}

std::string DisplayText(DWORD type, const std::string& data, const char* lineBreak) {
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK) {
        return data.substr(0, data.find('\0'));
    }
    if (type == REG_MULTI_SZ) {
        std::string text;
        std::size_t start = 0;
        bool first = true;
        while (start < data.size()) {
            const std::size_t end = data.find('\0', start);
            const std::string part =
                data.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (part.empty()) break;
            if (!first) text += lineBreak;
            text += part;
            first = false;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return text;
    }
    if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
        std::uint64_t number = 0;
        for (std::size_t i = data.size(); i-- > 0;)
            number = number * 256 + static_cast<unsigned char>(data[i]);
        return std::to_string(number);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : data) {
        if (!text.empty()) text += ' ';
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return text;
}

std::string ValueLabel(const std::string& name) {
    return name.empty() ? std::string("(unnamed)") : "\"" + name + "\"";
}

void ListLine(std::ostream& lines, const char* source, const Value& value) {
    if (source != nullptr) lines << source << '\t';
    lines << (value.name.empty() ? "@" : regfile::VisibleName(value.name)) << '\t'
          << TypeName(value.type) << '\t'
          << regfile::VisibleName(DisplayText(value.type, value.data, "\\0")) << "\n";
}

int MissingKey(const Context& context, const std::string& text) {
    if (!context.storePathProblem.empty())
        return context.Error(kStoreError, context.storePathProblem);
    return context.Error(kMissing, text);
}

int StoreFailure(const Context& context, const KeyPath& path, LONG code, bool forWriting) {
    HKEY root = nullptr;
    std::string subKey;
    SplitForApi(path, &root, &subKey);
    std::string why = DescribeFailure(root, subKey.c_str(), code, forWriting);
    // A value or key that went away between two calls: the registry functions said no
    // more than their code.
    if (why.empty())
        why = "the registry failed on " + KeyText(path) + " (error " + std::to_string(code) + ")";
    return context.Error(kStoreError, why);
}

int OpenForReading(const Context& context, const std::string& keyText, KeyPath* path, HKEY* key) {
    int status = kOk;
    if (!ParseKeyArgument(context, keyText, path, &status)) return status;
    HKEY root = nullptr;
    std::string subKey;
    SplitForApi(*path, &root, &subKey);
    const LONG result = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, key);
    if (result == ERROR_FILE_NOT_FOUND) return MissingKey(context, "no such key: " + keyText);
    if (result == ERROR_BAD_PATHNAME) return context.Error(kUsage, "bad key path: " + keyText);
    if (result != ERROR_SUCCESS) return StoreFailure(context, *path, result, false);
    return kOk;
}

int GetThroughRegistry(const Context& context, const std::string& keyText,
                       const std::string& name) {
    KeyPath path;
    HKEY key = nullptr;
    const int status = OpenForReading(context, keyText, &path, &key);
    if (status != kOk) return status;
    DWORD type = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::string data;
    // Another writer may change the value between the size and the read; ask again.
    while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        data.assign(size, '\0');
        result = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                  reinterpret_cast<LPBYTE>(data.data()), &size);
        if (result == ERROR_SUCCESS) {
            data.resize(size);
            break;
        }
    }
    RegCloseKey(key);
    if (result == ERROR_FILE_NOT_FOUND) {
        return context.Error(kMissing, "no value " + ValueLabel(name) + " in " + keyText);
    }
    if (result != ERROR_SUCCESS) return StoreFailure(context, path, result, false);
    return context.Write(DisplayText(type, data, "\n") + "\n");
}

int ListValueLines(const Context& context, const KeyPath& path, HKEY key,
                   const std::function<const char*(const std::string& name)>& sourceOf,
                   std::ostream& lines) {
    LONG result = ERROR_SUCCESS;
    // Each value is read whole by the enumeration itself, name and data in one call. A
    // name holds at most 16,383 characters, but a store may hold a longer one; the
    // buffers grow until name and data fit (the size the call gives back says which
    // one did not), and the same index is asked for again.
    std::string name(16384, '\0');
    std::string data(4096, '\0');
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = 0;
        DWORD type = 0;
        DWORD size = 0;
        while (true) {
            nameLength = static_cast<DWORD>(name.size());
            size = static_cast<DWORD>(data.size());
            result = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type,
                                   reinterpret_cast<LPBYTE>(data.data()), &size);
            if (result != ERROR_MORE_DATA) break;
            if (size > data.size()) {
                data.resize(size);
            } else if (name.size() < (std::size_t{1} << 30)) {
                name.resize(name.size() * 2);
            } else {
                break;
            }
        }
        if (result != ERROR_SUCCESS) break;
        const std::string valueName(name.data(), nameLength);
        ListLine(lines, sourceOf ? sourceOf(valueName) : nullptr,
                 {valueName, type, data.substr(0, size)});
    }
    RegCloseKey(key);
    if (result != ERROR_NO_MORE_ITEMS) return StoreFailure(context, path, result, false);
    return kOk;
}

}  // namespace regtool
