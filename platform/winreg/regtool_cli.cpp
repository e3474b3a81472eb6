#include "winreg/regtool_cli.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>

#include "winreg/key_path.h"
#ifndef _WIN32
#include "winreg/layered_store.h"
#endif
#include "winreg/regfile.h"
#include "winreg/registry_store.h"
#include "winreg/winreg.h"

namespace winreg {

namespace {

#ifndef MIRROWEN_VERSION
#define MIRROWEN_VERSION "3.0.1.0"
#endif

#ifdef _WIN32
// On Windows the registry is the system's own: regtool reads and sets values through
// the registry functions, and reg.exe does the rest. HKEY_LOCAL_MACHINE is the
// machine's registry, changed by an administrator; the Linux edition's separate
// system store, and so --system and list --source, have nothing to stand for here.
constexpr const char kUsage[] =
    "usage: regtool get KEY [NAME]\n"
    "       regtool set KEY NAME TEXT\n"
    "       regtool list KEY\n"
    "       regtool --help | --version\n"
    "KEY is a root (HKLM, HKCU, HKCR, HKU or the long names) and a backslash path;\n"
    "NAME '' is the unnamed value. regtool works on the Windows registry; for delete,\n"
    "import and export use reg.exe. --system and list --source are for the Linux\n"
    "edition's settings stores: on Windows, HKLM is the machine's registry, which an\n"
    "administrator changes.\n";
#else
constexpr const char kUsage[] =
    "usage: regtool [--system] get KEY [NAME]\n"
    "       regtool [--system] set KEY NAME TEXT\n"
    "       regtool [--system] list [--source] KEY\n"
    "       regtool [--system] delete KEY [NAME]\n"
    "       regtool [--system] import FILE.reg\n"
    "       regtool [--system] export KEY\n"
    "       regtool --help | --version\n"
    "KEY is a root (HKLM, HKCU, HKCR, HKU or the long names) and a backslash path;\n"
    "NAME '' is the unnamed value. Without --system regtool works on what programs\n"
    "see: the user's store ($MIRROWEN_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/mirrowen-for-tesk/registry.db), whose HKLM is an overlay over\n"
    "the system store; changes go to the user's store. With --system it works on the\n"
    "system store alone ($MIRROWEN_SYSTEM_REGISTRY, else\n"
    "/etc/mirrowen-for-tesk/registry.db), which only the administrator may change.\n"
    "list shows the values, then the subkeys as NAME\\; --source adds a first column:\n"
    "user, system or desktop (discovered).\n";
#endif

struct Context {
    std::ostream& out;
    std::ostream& err;
    // --system: the system store alone, read and written directly.
    bool system = false;
    // The store that changes go to.
    std::string storePath;
    // The command and its operands, without --system.
    std::vector<std::string> command;

    int Error(int status, const std::string& text) const {
        err << "regtool: " << text << "\n";
        return status;
    }

    // Writes a whole listing; a listing that did not reach its reader (a full disk, a
    // closed pipe) is a failure, or a cut-short backup would look complete.
    int Write(const std::string& text) const {
        out << text;
        out.flush();
        if (!out) {
            return Error(kRegtoolOutputFailed,
                         "cannot write to standard output (is the disk full or the reader "
                         "gone?); the output is incomplete");
        }
        return kRegtoolOk;
    }
};

// The root handle and subkey text of a parsed key path.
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

#ifdef _WIN32
// The registry is the system's; it gives a code, not a file to examine.
int StoreFailure(const Context& context, LONG code) {
    if (code == ERROR_ACCESS_DENIED) {
        return context.Error(kRegtoolStoreError,
                             "the registry refused access (error 5); machine keys are changed "
                             "by an administrator");
    }
    return context.Error(kRegtoolStoreError,
                         "the registry failed (error " + std::to_string(code) + ")");
}

int MissingKey(const Context& context, const std::string& text) {
    return context.Error(kRegtoolMissing, text);
}
#else
// Words a failure of the registry functions for people. They return the code alone,
// so the stores are opened once more to learn their own explanation.
int StoreFailure(const Context& context, LONG code) {
    const std::string& path = context.storePath;
    if (code == ERROR_BUSY) {
        return context.Error(kRegtoolStoreError,
                             "the settings store " + path + " stayed locked by another program");
    }
    std::string why;
    if (code == ERROR_ACCESS_DENIED && !store::IsWritable(path, &why))
        return context.Error(kRegtoolStoreError, why);
    store::Store db;
    if (db.Open(path, store::Store::Mode::Read, &why) != ERROR_SUCCESS && !why.empty())
        return context.Error(kRegtoolStoreError, why);
    if (!context.system && db.Open(layered::SystemPath(), store::Store::Mode::Read, &why) !=
                               ERROR_SUCCESS && !why.empty())
        return context.Error(kRegtoolStoreError, why);
    if (code == ERROR_ACCESS_DENIED)
        return context.Error(kRegtoolStoreError, "cannot write the settings store " + path);
    if (code == ERROR_BADDB)
        return context.Error(kRegtoolStoreError, "the settings store " + path + " is damaged");
    if (code == ERROR_OUTOFMEMORY) return context.Error(kRegtoolStoreError, "out of memory");
    return context.Error(kRegtoolStoreError, "reading or writing the settings store " + path +
                                                 " failed (error " + std::to_string(code) + ")");
}

// A key that is not there. A store path that runs through a file holds no keys
// either, but there the cause is the path, and "no such key" alone would hide it.
int MissingKey(const Context& context, const std::string& text) {
    const std::string& path = context.storePath;
    struct stat info {};
    std::string why;
    if (stat(path.c_str(), &info) != 0 && errno == ENOTDIR && !store::IsWritable(path, &why))
        return context.Error(kRegtoolStoreError, why);
    return context.Error(kRegtoolMissing, text);
}
#endif

bool ParseKeyArgument(const Context& context, const std::string& text, KeyPath* path, int* status) {
    std::string why;
    if (!ParseKeyText(text, path, &why)) {
        *status = context.Error(kRegtoolUsage, why);
        return false;
    }
#ifndef _WIN32
    // The system store is read for HKEY_LOCAL_MACHINE only; anything else put there
    // would never be seen.
    if (context.system && !layered::IsMachinePath(*path)) {
        *status =
            context.Error(kRegtoolUsage, "the system store holds HKEY_LOCAL_MACHINE only: " + text);
        return false;
    }
#endif
    return true;
}

// A value's data as people read it: strings up to their first NUL, the strings of a
// multi-string one per line (joined by lineBreak), numbers in decimal, other data as hex.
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

// A key argument as the registry functions take it: a root handle and a subkey text.
bool KeyForApi(const Context& context, const std::string& keyText, HKEY* root,
               std::string* subKey, int* status) {
    KeyPath path;
    if (!ParseKeyArgument(context, keyText, &path, status)) return false;
    SplitForApi(path, root, subKey);
    return true;
}

// Opens a key for reading through the registry functions, as the launcher does, so
// that regtool sees the discovered http command too.
int OpenForReading(const Context& context, const std::string& keyText, HKEY* key) {
    HKEY root = nullptr;
    std::string subKey;
    int status = kRegtoolOk;
    if (!KeyForApi(context, keyText, &root, &subKey, &status)) return status;
    const LONG result = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, key);
    if (result == ERROR_FILE_NOT_FOUND) return MissingKey(context, "no such key: " + keyText);
    if (result == ERROR_BAD_PATHNAME)
        return context.Error(kRegtoolUsage, "bad key path: " + keyText);
    if (result != ERROR_SUCCESS) return StoreFailure(context, result);
    return kRegtoolOk;
}

#ifndef _WIN32
// Loads a key of the system store alone, for --system reads.
int LoadSystemKey(const Context& context, const std::string& keyText, layered::LayeredKey* layers) {
    KeyPath path;
    int status = kRegtoolOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    std::string why;
    const LONG result = layers->Load(context.storePath, "", path, &why);
    if (result == ERROR_FILE_NOT_FOUND)
        return MissingKey(context, "no such key in the system store: " + keyText);
    if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    return kRegtoolOk;
}

std::string ValueLabel(const std::string& name) {
    return name.empty() ? std::string("(unnamed)") : "\"" + name + "\"";
}

int SystemGet(const Context& context, const std::string& keyText, const std::string& name) {
    layered::LayeredKey layers;
    const int status = LoadSystemKey(context, keyText, &layers);
    if (status != kRegtoolOk) return status;
    layered::SourcedValue value;
    std::string why;
    const LONG result = layers.Get(name, &value, &why);
    if (result == ERROR_FILE_NOT_FOUND)
        return context.Error(kRegtoolMissing, "no value " + ValueLabel(name) + " in " + keyText);
    if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    return context.Write(DisplayText(value.value.type, value.value.data, "\n") + "\n");
}
#endif

int Get(const Context& context, const std::string& keyText, const std::string& name) {
#ifndef _WIN32
    if (context.system) return SystemGet(context, keyText, name);
#endif
    HKEY key = nullptr;
    int status = OpenForReading(context, keyText, &key);
    if (status != kRegtoolOk) return status;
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
        return context.Error(kRegtoolMissing,
                             "no value " +
                                 (name.empty() ? std::string("(unnamed)") : "\"" + name + "\"") +
                                 " in " + keyText);
    }
    if (result != ERROR_SUCCESS) return StoreFailure(context, result);
    return context.Write(DisplayText(type, data, "\n") + "\n");
}

// One line per value: a line break or tab in a name or text is shown escaped.
void ListLine(std::ostream& lines, const char* source, const store::Value& value) {
    if (source != nullptr) lines << source << '\t';
    lines << (value.name.empty() ? "@" : regfile::VisibleName(value.name)) << '\t'
          << TypeName(value.type) << '\t'
          << regfile::VisibleName(DisplayText(value.type, value.data, "\\0")) << "\n";
}

#ifndef _WIN32
// One line per subkey, after the values: its name with a backslash after it, the form
// a key takes in a key path, so that a store can be browsed level by level.
LONG ListSubkeyLines(std::ostream& lines, layered::LayeredKey& layers, bool withSource,
                     std::string* why) {
    std::vector<std::string> names;
    std::vector<layered::Source> sources;
    const LONG result = layers.ListSubkeyNames(&names, why, &sources);
    if (result != ERROR_SUCCESS) return result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (withSource) lines << layered::SourceName(sources[i]) << '\t';
        lines << regfile::VisibleName(names[i]) << "\\\n";
    }
    return ERROR_SUCCESS;
}

int SystemList(const Context& context, const std::string& keyText, bool withSource) {
    layered::LayeredKey layers;
    const int status = LoadSystemKey(context, keyText, &layers);
    if (status != kRegtoolOk) return status;
    std::vector<layered::SourcedValue> values;
    std::string why;
    if (layers.List(&values, &why) != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    std::ostringstream lines;
    for (const layered::SourcedValue& value : values) {
        ListLine(lines, withSource ? "system" : nullptr, value.value);
    }
    if (ListSubkeyLines(lines, layers, withSource, &why) != ERROR_SUCCESS)
        return context.Error(kRegtoolStoreError, why);
    return context.Write(lines.str());
}
#endif

int List(const Context& context, const std::string& keyText, bool withSource) {
#ifndef _WIN32
    if (context.system) return SystemList(context, keyText, withSource);
#endif
    HKEY key = nullptr;
    int status = OpenForReading(context, keyText, &key);
    if (status != kRegtoolOk) return status;
#ifndef _WIN32
    // Where each value comes from: the layer that answers for its name, else the desktop
    // (the discovered http command); and the subkeys the stores hold.
    layered::LayeredKey layers;
    LONG loaded = ERROR_FILE_NOT_FOUND;
    {
        KeyPath path;
        std::string why;
        ParseKeyText(keyText, &path, &why);  // Parsed once already, by OpenForReading.
        loaded = layers.Load(context.storePath, layered::SystemPath(), path, &why);
        if (loaded != ERROR_SUCCESS && loaded != ERROR_FILE_NOT_FOUND) {
            RegCloseKey(key);
            return context.Error(kRegtoolStoreError, why);
        }
    }
#endif
    std::ostringstream lines;
    LONG result = ERROR_SUCCESS;
    // A name holds at most 16,383 characters, but a store may hold a longer one; the
    // buffer grows until the name fits, and the data is asked for again if it grew.
    std::string name(16384, '\0');
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = 0;
        DWORD type = 0;
        DWORD size = 0;
        while (true) {
            nameLength = static_cast<DWORD>(name.size());
            result = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, nullptr,
                                   &size);
            if (result != ERROR_MORE_DATA || name.size() >= (std::size_t{1} << 30)) break;
            name.resize(name.size() * 2);
        }
        if (result != ERROR_SUCCESS) break;
        const std::string valueName(name.data(), nameLength);
        std::string data;
        do {
            data.assign(size, '\0');
            result = RegQueryValueExA(key, valueName.c_str(), nullptr, &type,
                                      reinterpret_cast<LPBYTE>(data.data()), &size);
        } while (result == ERROR_MORE_DATA);
        if (result != ERROR_SUCCESS) break;
        data.resize(size);
        const char* source = nullptr;
#ifndef _WIN32
        if (withSource) {
            layered::SourcedValue found;
            source = layers.Get(valueName, &found) == ERROR_SUCCESS ? layered::SourceName(found.source)
                                                               : "desktop";
        }
#else
        (void)withSource;
#endif
        ListLine(lines, source, {valueName, type, data});
    }
    RegCloseKey(key);
    if (result != ERROR_NO_MORE_ITEMS) return StoreFailure(context, result);
#ifndef _WIN32
    std::string why;
    if (loaded == ERROR_SUCCESS && ListSubkeyLines(lines, layers, withSource, &why) != ERROR_SUCCESS)
        return context.Error(kRegtoolStoreError, why);
#endif
    return context.Write(lines.str());
}

#ifdef _WIN32
// One value, made with any missing keys above it, through the registry functions.
int Set(const Context& context, const std::string& keyText, const std::string& name,
        const std::string& text) {
    HKEY root = nullptr;
    std::string subKey;
    int status = kRegtoolOk;
    if (!KeyForApi(context, keyText, &root, &subKey, &status)) return status;
    HKEY key = nullptr;
    DWORD disposition = 0;
    char emptyClass[] = "";
    LONG result = RegCreateKeyExA(root, subKey.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE | KEY_QUERY_VALUE, nullptr, &key, &disposition);
    if (result == ERROR_BAD_PATHNAME)
        return context.Error(kRegtoolUsage, "bad key path: " + keyText);
    if (result != ERROR_SUCCESS) return StoreFailure(context, result);
    result =
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return StoreFailure(context, result);
    return kRegtoolOk;
}

// Deleting, importing and exporting are what reg.exe does on Windows.
int UseRegExe(const Context& context, const std::string& command) {
    return context.Error(kRegtoolUsage,
                         command + " is not available on Windows; use reg " + command);
}

int Delete(const Context& context, const std::string&, const std::string*) {
    return UseRegExe(context, "delete");
}

int Import(const Context& context, const std::string&) {
    return UseRegExe(context, "import");
}

int Export(const Context& context, const std::string&) {
    return UseRegExe(context, "export");
}
#else
// A word as a shell reads it back unchanged: as it stands when it holds nothing the shell
// would interpret, else in single quotes.
std::string ShellWord(const std::string& word) {
    bool plain = !word.empty();
    for (const char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("_./:=@%+,-").find(c) != std::string_view::npos;
        plain = plain && safe;
    }
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Whether the caller could change the system store (root, as a rule): it may write the
// file, or make it where it is missing.
bool CouldChangeSystemStore() {
    const std::string path = layered::SystemPath();
    std::string why;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return store::IsWritable(path, &why);
    std::string folder = path.substr(0, path.find_last_of('/'));
    while (!folder.empty() && stat(folder.c_str(), &info) != 0) {
        folder = folder.substr(0, folder.find_last_of('/'));
    }
    return access(folder.empty() ? "/" : folder.c_str(), W_OK) == 0;
}

// A change under HKEY_LOCAL_MACHINE without --system lands in the caller's own overlay,
// where no other user sees it. An administrator who meant the machine's settings would
// otherwise learn that only from the users, so say it; it is still what was asked for.
void NoteOverlayChange(const Context& context, bool changedMachineKey) {
    if (context.system || !changedMachineKey || !CouldChangeSystemStore()) return;
    std::string again = "regtool --system";
    for (const std::string& word : context.command) again += " " + ShellWord(word);
    context.err << "regtool: note: only your own settings changed (the HKLM overlay in "
                << context.storePath
                << "); other users do not see this change. To change the machine's settings "
                   "for every user, run: "
                << again << "\n";
}

// Runs changes on the store directly, in one transaction.
// `changes` gets a place for the reason of a failed store operation.
int Change(const Context& context,
           const std::function<int(store::Store&, std::string* why)>& changes) {
    store::Store db;
    std::string why;
    if (context.system) {
        // The machine's settings are for every user to read, and only the administrator
        // may change them; say so rather than leave a bare permission error.
        if (!store::IsWritable(context.storePath, &why) ||
            !layered::PrepareSystemStore(context.storePath, &why)) {
            return context.Error(kRegtoolStoreError,
                                 "only the administrator may change the system settings store " +
                                     context.storePath + ": " + why);
        }
        // Users read the system store at any time; the change is built beside it and
        // put in its place whole, so no reader waits for it or makes it wait.
        int status = kRegtoolOk;
        const LONG result = layered::ReplaceSystemStore(
            context.storePath,
            [&](store::Store& work, std::string* reason) {
                status = changes(work, reason);
                return status == kRegtoolOk ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
            },
            &why);
        if (status != kRegtoolOk) return status;
        if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
        return kRegtoolOk;
    }
    LONG result = db.Open(context.storePath, store::Store::Mode::Write, &why);
    if (result == ERROR_SUCCESS) result = db.Begin(&why);
    if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    const int status = changes(db, &why);
    if (status != kRegtoolOk) return status;
    if (db.Commit(&why) != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    return kRegtoolOk;
}

// The key, any missing keys above it and the value are made in one transaction, so a
// failure (a full disk) leaves nothing behind. Without --system this writes the user's
// store, which is where the registry functions put every change too.
int Set(const Context& context, const std::string& keyText, const std::string& name,
        const std::string& text) {
    KeyPath path;
    int status = kRegtoolOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    std::string limit;
    if (!store::WithinLimits(path, &name, &limit))
        return context.Error(kRegtoolUsage, "nothing was set: " + limit);
    status = Change(context, [&](store::Store& db, std::string* why) {
        std::int64_t id = 0;
        bool created = false;
        LONG result = db.CreateKey(path, &id, &created, why);
        if (result == ERROR_SUCCESS) result = db.SetValue(id, name, REG_SZ, text + '\0', why);
        if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, *why);
        return kRegtoolOk;
    });
    if (status == kRegtoolOk) NoteOverlayChange(context, layered::IsMachinePath(path));
    return status;
}

// Whether the system store holds a key (or a value of it), for telling a user why a
// delete in the overlay leaves it visible.
bool InSystemStore(const KeyPath& path, const std::string* name) {
    layered::LayeredKey layers;
    if (layers.Load(layered::SystemPath(), "", path) != ERROR_SUCCESS) return false;
    layered::SourcedValue value;
    return name == nullptr || layers.Get(*name, &value) == ERROR_SUCCESS;
}

int Delete(const Context& context, const std::string& keyText, const std::string* name) {
    KeyPath path;
    int status = kRegtoolOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    if (name == nullptr && path.size() == 1)
        return context.Error(kRegtoolUsage, "a root cannot be deleted");
    status = Change(context, [&](store::Store& db, std::string* why) {
        std::int64_t id = 0;
        LONG result = db.FindKey(path, &id, nullptr, why);
        if (result == ERROR_SUCCESS)
            result = name != nullptr ? db.DeleteValue(id, *name, why) : db.DeleteKey(id, why);
        if (result == ERROR_FILE_NOT_FOUND && !context.system && InSystemStore(path, name)) {
            return context.Error(kRegtoolStoreError,
                                 keyText + (name != nullptr ? " " + ValueLabel(*name) : "") +
                                     " comes from the system store; only regtool --system "
                                     "delete, run by the administrator, removes it");
        }
        if (result == ERROR_FILE_NOT_FOUND && name == nullptr)
            return context.Error(kRegtoolMissing, "no such key in the store: " + keyText);
        if (result == ERROR_FILE_NOT_FOUND) {
            return context.Error(
                kRegtoolMissing,
                "no value " + (name->empty() ? std::string("(unnamed)") : "\"" + *name + "\"") +
                    " in " + keyText);
        }
        if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, *why);
        return kRegtoolOk;
    });
    if (status == kRegtoolOk) NoteOverlayChange(context, layered::IsMachinePath(path));
    return status;
}

// The largest .reg file import reads: settings exports are kilobytes, and a file that
// never ends (/dev/zero) must not eat the memory.
constexpr std::uint64_t kMaxImportBytes = std::uint64_t{64} << 20;

// Reads a whole file, "-" standard input, of at most kMaxImportBytes: a larger one is
// refused before it is read (or, from a pipe or device, as soon as it passes the bound).
// On failure why says what the system said.
bool ReadWhole(const std::string& fileName, std::string* bytes, std::string* why) {
    const int fd = fileName == "-" ? STDIN_FILENO : ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        if (fd != STDIN_FILENO) ::close(fd);
        *why = "it is a folder; name a .reg file";
        return false;
    }
    const std::string tooLarge = "it is larger than " + std::to_string(kMaxImportBytes >> 20) +
                                 " MiB, far more than any settings export; nothing was imported";
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxImportBytes) {
        if (fd != STDIN_FILENO) ::close(fd);
        *why = tooLarge;
        return false;
    }
    char buffer[65536];
    bool ok = true;
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = std::strerror(errno);
            ok = false;
        }
        if (got <= 0) break;
        if (bytes->size() + static_cast<std::size_t>(got) > kMaxImportBytes) {
            *why = tooLarge;
            ok = false;
            break;
        }
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
    if (fd != STDIN_FILENO) ::close(fd);
    return ok;
}

int Import(const Context& context, const std::string& fileName) {
    std::string bytes;
    std::string cause;
    if (!ReadWhole(fileName, &bytes, &cause))
        return context.Error(kRegtoolUsage, "cannot read " + fileName + ": " + cause);
    std::vector<regfile::Operation> operations;
    std::string why;
    if (!regfile::Parse(bytes, &operations, &why))
        return context.Error(kRegtoolUsage, fileName + ": " + why);
    for (const regfile::Operation& op : operations) {
        const bool named = op.kind == regfile::Operation::Kind::kSetValue ||
                           op.kind == regfile::Operation::Kind::kDeleteValue;
        std::string limit;
        if (!store::WithinLimits(op.key, named ? &op.name : nullptr, &limit)) {
            return context.Error(kRegtoolUsage, fileName + ": line " + std::to_string(op.line) +
                                                    ": " + limit + "; nothing was imported");
        }
        if (context.system && !layered::IsMachinePath(op.key)) {
            return context.Error(kRegtoolUsage,
                                 fileName + ": line " + std::to_string(op.line) +
                                     ": the system store holds HKEY_LOCAL_MACHINE only");
        }
    }
    bool changesMachineKeys = false;
    for (const regfile::Operation& op : operations) {
        changesMachineKeys = changesMachineKeys || layered::IsMachinePath(op.key);
    }
    const int status = Change(context, [&](store::Store& db, std::string* why) {
        for (const regfile::Operation& op : operations) {
            std::int64_t id = 0;
            bool created = false;
            LONG result = ERROR_SUCCESS;
            switch (op.kind) {
                case regfile::Operation::Kind::kCreateKey:
                    result = db.CreateKey(op.key, &id, &created, why);
                    break;
                case regfile::Operation::Kind::kDeleteKey:
                    if (op.key.size() == 1) {
                        return context.Error(kRegtoolUsage, fileName + ": line " +
                                                                std::to_string(op.line) +
                                                                ": a root cannot be deleted");
                    }
                    result = db.FindKey(op.key, &id, nullptr, why);
                    if (result == ERROR_SUCCESS) result = db.DeleteKey(id, why);
                    break;
                case regfile::Operation::Kind::kSetValue:
                    result = db.CreateKey(op.key, &id, &created, why);
                    if (result == ERROR_SUCCESS)
                        result = db.SetValue(id, op.name, op.type, op.data, why);
                    break;
                case regfile::Operation::Kind::kDeleteValue:
                    result = db.FindKey(op.key, &id, nullptr, why);
                    if (result == ERROR_SUCCESS) result = db.DeleteValue(id, op.name, why);
                    break;
            }
            // Deleting what is not there is no error, as in regedit.
            if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
                return context.Error(kRegtoolStoreError, *why);
            }
        }
        return kRegtoolOk;
    });
    if (status == kRegtoolOk) NoteOverlayChange(context, changesMachineKeys);
    return status;
}

int Export(const Context& context, const std::string& keyText) {
    KeyPath path;
    int status = kRegtoolOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    // Without --system, machine keys are exported as programs see them, both layers
    // merged.
    const std::string systemPath = context.system ? std::string() : layered::SystemPath();
    layered::LayeredKey layers;
    std::string why;
    const LONG result = layers.Load(context.storePath, systemPath, path, &why);
    if (result == ERROR_FILE_NOT_FOUND)
        return MissingKey(context, "no such key in the store: " + keyText);
    if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    // The whole tree is read in one pass over each store, inside the command's
    // snapshot, and written with the spelling each key was made with. A name that the
    // .reg form cannot carry stops the export before anything reaches the output.
    std::vector<layered::LayeredKey::TreeEntry> entries;
    if (layers.Tree(&entries, &why) != ERROR_SUCCESS)
        return context.Error(kRegtoolStoreError, why);
    const auto refuse = [&](const std::string& reason) {
        return context.Error(kRegtoolUsage,
                             "nothing was exported: " + reason + "; rename or delete it first");
    };
    std::string text(regfile::kExportHeader);
    text += "\n";
    for (const layered::LayeredKey::TreeEntry& entry : entries) {
        if (!regfile::CanWriteKey(entry.path, &why)) return refuse(why);
        text += "\n" + regfile::KeyLine(entry.path) + "\n";
        for (const layered::SourcedValue& value : entry.values) {
            if (!regfile::CanWriteValue(value.value, &why))
                return refuse(why + " (in " + KeyText(entry.path) + ")");
            text += regfile::ValueLine(value.value) + "\n";
        }
    }
    return context.Write(text);
}
#endif

}  // namespace

int RunRegtool(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
    Context context{out, err, false, std::string(), {}};
    std::vector<std::string> args = argsIn;
#ifdef _WIN32
    if (!args.empty() && args[0] == "--system") {
        return context.Error(kRegtoolUsage,
                             "--system is for the Linux edition, whose machine settings live in "
                             "a store of their own; on Windows HKLM is the machine's registry: "
                             "run regtool as an administrator to change it");
    }
    if (args.size() == 3 && args[0] == "list" && args[1] == "--source") {
        return context.Error(kRegtoolUsage,
                             "list --source is for the Linux edition, whose values come from "
                             "more than one store; on Windows every value is the registry's");
    }
#else
    if (!args.empty() && args[0] == "--system") {
        context.system = true;
        args.erase(args.begin());
    }
    context.storePath = context.system ? layered::SystemPath() : store::DefaultPath();
    // A store that another program keeps locked makes a command wait up to 15 seconds;
    // past a second, say so once, or the command looks hung.
    bool waitTold = false;
    store::SetLockWaitNotice([&err, &waitTold](const std::string& path) {
        if (waitTold) return;
        waitTold = true;
        err << "regtool: the settings store " << path
            << " is locked by another program; waiting for it (up to "
            << store::kBusyTimeoutMs / 1000 << " seconds)" << std::endl;
    });
    struct NoticeReset {
        ~NoticeReset() { store::SetLockWaitNotice(nullptr); }
    } noticeReset;
#endif
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return kRegtoolOk;
    }
    if (args.size() == 1 && args[0] == "--version") {
        out << MIRROWEN_VERSION << "\n";
        return kRegtoolOk;
    }
    if (args.empty()) {
        err << kUsage;
        return kRegtoolUsage;
    }
    context.command = args;
    const std::string& command = args[0];
    const std::size_t operands = args.size() - 1;
#ifndef _WIN32
    // Whatever a reading command reads of a store, it reads in one transaction, so
    // that it shows one state of each store even while another program writes.
    std::optional<store::ReadSnapshot> snapshot;
    if (command == "get" || command == "list" || command == "export") snapshot.emplace();
#endif
    if (command == "get" && (operands == 1 || operands == 2)) {
        return Get(context, args[1], operands == 2 ? args[2] : std::string());
    }
    if (command == "set" && operands == 3) return Set(context, args[1], args[2], args[3]);
    if (command == "list" && operands == 1) return List(context, args[1], false);
    if (command == "list" && operands == 2 && args[1] == "--source") {
        return List(context, args[2], true);
    }
    if (command == "delete" && (operands == 1 || operands == 2)) {
        return Delete(context, args[1], operands == 2 ? &args[2] : nullptr);
    }
    if (command == "import" && operands == 1) return Import(context, args[1]);
    if (command == "export" && operands == 1) return Export(context, args[1]);
    err << "regtool: unknown command or wrong number of arguments: " << command << "\n" << kUsage;
    return kRegtoolUsage;
}

}  // namespace winreg
