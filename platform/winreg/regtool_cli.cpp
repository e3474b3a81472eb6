#include "winreg/regtool_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "winreg/key_path.h"
#include "winreg/regfile.h"
#include "winreg/registry_store.h"
#include "winreg/winreg.h"

namespace winreg {

namespace {

constexpr const char kUsage[] =
    "usage: regtool get KEY [NAME]\n"
    "       regtool set KEY NAME TEXT\n"
    "       regtool list KEY\n"
    "       regtool delete KEY [NAME]\n"
    "       regtool import FILE.reg\n"
    "       regtool export KEY\n"
    "KEY is a root (HKLM, HKCU, HKCR, HKU or the long names) and a backslash path;\n"
    "NAME '' is the unnamed value. The store is $MIRROWEN_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/mirrowen-for-tesk/registry.db.\n";

struct Context {
    std::ostream& out;
    std::ostream& err;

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

// Words a failure of the registry functions for people. They return the code alone,
// so the store is opened once more to learn its own explanation.
int StoreFailure(const Context& context, LONG code) {
    const std::string path = store::DefaultPath();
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
    const std::string path = store::DefaultPath();
    struct stat info {};
    std::string why;
    if (stat(path.c_str(), &info) != 0 && errno == ENOTDIR && !store::IsWritable(path, &why))
        return context.Error(kRegtoolStoreError, why);
    return context.Error(kRegtoolMissing, text);
}

bool ParseKeyArgument(const Context& context, const std::string& text, KeyPath* path, int* status) {
    std::string why;
    if (!ParseKeyText(text, path, &why)) {
        *status = context.Error(kRegtoolUsage, why);
        return false;
    }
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

// Opens a key for reading through the registry functions, as the launcher does, so
// that regtool sees the discovered http command too.
int OpenForReading(const Context& context, const std::string& keyText, HKEY* key) {
    KeyPath path;
    int status = kRegtoolOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    HKEY root = nullptr;
    std::string subKey;
    SplitForApi(path, &root, &subKey);
    const LONG result = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, key);
    if (result == ERROR_FILE_NOT_FOUND) return MissingKey(context, "no such key: " + keyText);
    if (result == ERROR_BAD_PATHNAME)
        return context.Error(kRegtoolUsage, "bad key path: " + keyText);
    if (result != ERROR_SUCCESS) return StoreFailure(context, result);
    return kRegtoolOk;
}

int Get(const Context& context, const std::string& keyText, const std::string& name) {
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

int List(const Context& context, const std::string& keyText) {
    HKEY key = nullptr;
    int status = OpenForReading(context, keyText, &key);
    if (status != kRegtoolOk) return status;
    std::ostringstream lines;
    LONG result = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index) {
        std::string name(16384, '\0');
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = 0;
        result =
            RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS) break;
        name.resize(nameLength);
        std::string data(size, '\0');
        result = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                  reinterpret_cast<LPBYTE>(data.data()), &size);
        if (result != ERROR_SUCCESS) break;
        data.resize(size);
        // One line per value: a line break or tab in a name or text is shown escaped.
        lines << (name.empty() ? "@" : regfile::VisibleName(name)) << '\t' << TypeName(type) << '\t'
              << regfile::VisibleName(DisplayText(type, data, "\\0")) << "\n";
    }
    RegCloseKey(key);
    if (result != ERROR_NO_MORE_ITEMS) return StoreFailure(context, result);
    return context.Write(lines.str());
}

// Runs changes on the store directly, in one transaction.
// `changes` gets a place for the reason of a failed store operation.
int Change(const Context& context,
           const std::function<int(store::Store&, std::string* why)>& changes) {
    store::Store db;
    std::string why;
    LONG result = db.Open(store::DefaultPath(), store::Store::Mode::Write, &why);
    if (result == ERROR_SUCCESS) result = db.Begin(&why);
    if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    const int status = changes(db, &why);
    if (status != kRegtoolOk) return status;
    if (db.Commit(&why) != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    return kRegtoolOk;
}

// The key, any missing keys above it and the value are made in one transaction, so a
// failure (a full disk) leaves nothing behind.
int Set(const Context& context, const std::string& keyText, const std::string& name,
        const std::string& text) {
    KeyPath path;
    int status = kRegtoolOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    return Change(context, [&](store::Store& db, std::string* why) {
        std::int64_t id = 0;
        bool created = false;
        LONG result = db.CreateKey(path, &id, &created, why);
        if (result == ERROR_SUCCESS) result = db.SetValue(id, name, REG_SZ, text + '\0', why);
        if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, *why);
        return kRegtoolOk;
    });
}

int Delete(const Context& context, const std::string& keyText, const std::string* name) {
    KeyPath path;
    int status = kRegtoolOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    if (name == nullptr && path.size() == 1)
        return context.Error(kRegtoolUsage, "a root cannot be deleted");
    return Change(context, [&](store::Store& db, std::string* why) {
        std::int64_t id = 0;
        LONG result = db.FindKey(path, &id, nullptr, why);
        if (result == ERROR_FILE_NOT_FOUND)
            return context.Error(kRegtoolMissing, "no such key in the store: " + keyText);
        if (result == ERROR_SUCCESS)
            result = name != nullptr ? db.DeleteValue(id, *name, why) : db.DeleteKey(id, why);
        if (result == ERROR_FILE_NOT_FOUND) {
            return context.Error(
                kRegtoolMissing,
                "no value " + (name->empty() ? std::string("(unnamed)") : "\"" + *name + "\"") +
                    " in " + keyText);
        }
        if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, *why);
        return kRegtoolOk;
    });
}

// Reads a whole file, "-" standard input. On failure why says what the system said.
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
    return Change(context, [&](store::Store& db, std::string* why) {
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
}

// Writes the key and everything below it into text, or nothing usable: a name that
// the .reg form cannot carry stops the export before anything reaches the output.
// `seen` bounds the walk: a key met twice (only a store damaged after its open could
// hold one) ends it.
int ExportKey(const Context& context, store::Store& db, std::int64_t id, KeyPath path,
              std::set<std::int64_t>* seen, std::string* text) {
    if (!seen->insert(id).second) {
        return context.Error(kRegtoolStoreError,
                             "the settings store " + db.Path() + " is damaged (a key cycle)");
    }
    std::vector<store::Value> values;
    std::vector<store::Subkey> subkeys;
    std::string why;
    if (db.ListValues(id, &values, &why) != ERROR_SUCCESS ||
        db.ListSubkeys(id, &subkeys, &why) != ERROR_SUCCESS) {
        return context.Error(kRegtoolStoreError, why);
    }
    const auto refuse = [&](const std::string& reason) {
        return context.Error(kRegtoolUsage,
                             "nothing was exported: " + reason + "; rename or delete it first");
    };
    if (!regfile::CanWriteKey(path, &why)) return refuse(why);
    *text += "\n" + regfile::KeyLine(path) + "\n";
    for (const store::Value& value : values) {
        if (!regfile::CanWriteValue(value, &why))
            return refuse(why + " (in " + KeyText(path) + ")");
        *text += regfile::ValueLine(value) + "\n";
    }
    for (const store::Subkey& subkey : subkeys) {
        KeyPath below = path;
        below.push_back(subkey.name);
        const int status = ExportKey(context, db, subkey.id, below, seen, text);
        if (status != kRegtoolOk) return status;
    }
    return kRegtoolOk;
}

int Export(const Context& context, const std::string& keyText) {
    KeyPath path;
    int status = kRegtoolOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    store::Store db;
    std::string why;
    LONG result = db.Open(store::DefaultPath(), store::Store::Mode::Read, &why);
    if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    // The key is written with the spelling it was made with.
    std::int64_t id = 0;
    KeyPath stored;
    result = db.FindKey(path, &id, &stored, &why);
    if (result == ERROR_FILE_NOT_FOUND)
        return MissingKey(context, "no such key in the store: " + keyText);
    if (result != ERROR_SUCCESS) return context.Error(kRegtoolStoreError, why);
    std::string text(regfile::kExportHeader);
    text += "\n";
    std::set<std::int64_t> seen;
    status = ExportKey(context, db, id, stored, &seen, &text);
    if (status != kRegtoolOk) return status;
    return context.Write(text);
}

}  // namespace

int RunRegtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Context context{out, err};
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return kRegtoolOk;
    }
    if (args.empty()) {
        err << kUsage;
        return kRegtoolUsage;
    }
    const std::string& command = args[0];
    const std::size_t operands = args.size() - 1;
    if (command == "get" && (operands == 1 || operands == 2)) {
        return Get(context, args[1], operands == 2 ? args[2] : std::string());
    }
    if (command == "set" && operands == 3) return Set(context, args[1], args[2], args[3]);
    if (command == "list" && operands == 1) return List(context, args[1]);
    if (command == "delete" && (operands == 1 || operands == 2)) {
        return Delete(context, args[1], operands == 2 ? &args[2] : nullptr);
    }
    if (command == "import" && operands == 1) return Import(context, args[1]);
    if (command == "export" && operands == 1) return Export(context, args[1]);
    err << "regtool: unknown command or wrong number of arguments: " << command << "\n" << kUsage;
    return kRegtoolUsage;
}

}  // namespace winreg
