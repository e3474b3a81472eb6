// regtool on Linux: the settings stores themselves, besides the registry functions.
// HKEY_LOCAL_MACHINE is the user's overlay over the machine's system store; --system
// works on the system store alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "regfile.h"
#include "regtool_store.h"
#include "winreg/layered_store.h"
#include "winreg/machine_store_writer.h"
#include "winreg/registry_store.h"
#include "winreg/store_paths.h"
#include "winreg/winreg.h"

namespace regtool {

using namespace winreg;

namespace {

constexpr const char kUsageText[] =
    "usage: regtool [--system] [--trust-store] get KEY [NAME]\n"
    "       regtool [--system] [--trust-store] set KEY NAME TEXT\n"
    "       regtool [--system] [--trust-store] list [--source] KEY\n"
    "       regtool [--system] [--trust-store] delete KEY [NAME]\n"
    "       regtool [--system] [--trust-store] import FILE.reg\n"
    "       regtool [--system] [--trust-store] export [--regedit4] KEY\n"
    "       regtool --help | --version\n"
    "KEY is a root (HKLM, HKCU, HKCR, HKU or the long names) and a backslash path;\n"
    "NAME '' is the unnamed value. Without --system regtool works on what programs\n"
    "see: the user's store ($MIRROWEN_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/mirrowen-for-tesk/registry.db), whose HKLM is an overlay over\n"
    "the system store; changes go to the user's store. With --system it works on the\n"
    "system store alone ($MIRROWEN_SYSTEM_REGISTRY, else\n"
    "/etc/mirrowen-for-tesk/registry.db), which only the administrator may change.\n"
    "list shows the values, then the subkeys as NAME\\; --source adds a first column:\n"
    "user, system or desktop (discovered). export writes a .reg file as regedit\n"
    "does (Version 5.00, UTF-16); --regedit4 writes plain ASCII REGEDIT4. import reads\n"
    "either, and UTF-8 files; FILE - is standard input. Run as root, regtool refuses a\n"
    "store that another user could choose or change; --trust-store uses it all the same.\n";

class StoreScope : public CommandScope {
public:
    StoreScope(std::ostream& err, bool reading) {
        // A store that another program keeps locked makes a command wait up to 15
        // seconds; past a second, say so once, or the command looks hung.
        store::SetLockWaitNotice([this, &err](const std::string& path) {
            if (waitTold_) return;
            waitTold_ = true;
            err << "regtool: the settings store " << path
                << " is locked by another program; waiting for it (up to "
                << store::kBusyTimeoutMs / 1000 << " seconds)" << std::endl;
        });
        // Whatever a reading command reads of a store, it reads in one transaction, so
        // that it shows one state of each store even while another program writes.
        if (reading) snapshot_.emplace();
    }

    ~StoreScope() override {
        snapshot_.reset();
        store::SetLockWaitNotice(nullptr);
    }

private:
    bool waitTold_ = false;
    std::optional<store::ReadSnapshot> snapshot_;
};

// Loads a key of the system store alone, for --system reads.
int LoadSystemKey(const Context& context, const std::string& keyText, layered::LayeredKey* layers) {
    KeyPath path;
    int status = kOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    std::string why;
    const LONG result = layers->Load(context.storePath, "", path, &why);
    if (result == ERROR_FILE_NOT_FOUND)
        return MissingKey(context, "no such key in the system store: " + keyText);
    if (result != ERROR_SUCCESS) return context.Error(kStoreError, why);
    return kOk;
}

int SystemGet(const Context& context, const std::string& keyText, const std::string& name) {
    layered::LayeredKey layers;
    const int status = LoadSystemKey(context, keyText, &layers);
    if (status != kOk) return status;
    layered::SourcedValue value;
    std::string why;
    const LONG result = layers.Get(name, &value, &why);
    if (result == ERROR_FILE_NOT_FOUND)
        return context.Error(kMissing, "no value " + ValueLabel(name) + " in " + keyText);
    if (result != ERROR_SUCCESS) return context.Error(kStoreError, why);
    return context.Write(DisplayText(value.value.type, value.value.data, "\n") + "\n");
}

// One line per subkey, after the values: its name with a backslash after it, the form
// a key takes in a key path, so that a store can be browsed level by level.
LONG ListSubkeyLines(std::ostream& lines, layered::LayeredKey& layers, bool withSource,
                     std::string* err) {
    std::vector<std::string> names;
    std::vector<layered::Source> sources;
    const LONG result = layers.ListSubkeyNames(&names, err, &sources);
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
    if (status != kOk) return status;
    std::vector<layered::SourcedValue> values;
    std::string why;
    if (layers.List(&values, &why) != ERROR_SUCCESS) return context.Error(kStoreError, why);
    std::ostringstream lines;
    for (const layered::SourcedValue& value : values) {
        ListLine(lines, withSource ? "system" : nullptr, value.value);
    }
    if (ListSubkeyLines(lines, layers, withSource, &why) != ERROR_SUCCESS)
        return context.Error(kStoreError, why);
    return context.Write(lines.view());
}

// A word as a shell reads it back unchanged: as it stands when it holds nothing the shell
// would interpret, else in single quotes.
std::string ShellWord(const std::string& word) {
    bool plain = !word.empty();
    for (const char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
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
           const std::function<int(store::Store&, std::string* err)>& changes) {
    store::Store db;
    std::string why;
    if (context.system) {
        if (!store::RootMayUsePath(context.storePath, &why)) return context.Error(kStoreError, why);
        // The machine's settings are for every user to read, and only the administrator
        // may change them; say so rather than leave a bare permission error.
        if (!store::IsWritable(context.storePath, &why) ||
            !layered::PrepareSystemStore(context.storePath, &why)) {
            return context.Error(kStoreError,
                                 "only the administrator may change the system settings store " +
                                     context.storePath + ": " + why);
        }
        // Users read the system store at any time; the change is built beside it and
        // put in its place whole, so no reader waits for it or makes it wait.
        int status = kOk;
        const LONG result = layered::ReplaceSystemStore(
            context.storePath,
            [&](store::Store& work, std::string* err) {
                status = changes(work, err);
                return status == kOk ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
            },
            &why);
        if (status != kOk) return status;
        if (result != ERROR_SUCCESS) return context.Error(kStoreError, why);
        return kOk;
    }
    LONG result = db.Open(context.storePath, store::Store::Mode::Write, &why);
    if (result == ERROR_SUCCESS) result = db.Begin(&why);
    if (result != ERROR_SUCCESS) return context.Error(kStoreError, why);
    const int status = changes(db, &why);
    if (status != kOk) return status;
    if (db.Commit(&why) != ERROR_SUCCESS) return context.Error(kStoreError, why);
    return kOk;
}

// The largest .reg file import reads: settings exports are kilobytes, and a file that
// never ends (/dev/zero) must not eat the memory or the disk.
constexpr std::uint64_t kMaxImportBytes = std::uint64_t{64} << 20;

// A .reg file to import, "-" standard input, read twice through one descriptor: once to
// check the whole file, once to apply it, so that neither reading keeps it in memory. A
// file larger than kMaxImportBytes is refused before it is read (or, from a pipe or
// device, as soon as it passes the bound). What cannot be read again from its start
// (a pipe, a terminal, a device) is copied, as the first reading goes, into a temporary
// file without a name, which the second reading reads.
class ImportFile : public regfile::ByteSource {
public:
    ~ImportFile() override {
        if (fd_ >= 0 && fd_ != STDIN_FILENO) ::close(fd_);
        if (copy_ >= 0) ::close(copy_);
    }

    // On false err says what stands in the way.
    bool Open(const std::string& fileName, std::string* err) {
        fd_ = fileName == "-" ? STDIN_FILENO : ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            *err = std::strerror(errno);
            return false;
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            *err = std::strerror(errno);
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            *err = "it is a folder; name a .reg file";
            return false;
        }
        if (S_ISREG(info.st_mode)) {
            if (static_cast<std::uint64_t>(info.st_size) > kMaxImportBytes) {
                *err = TooLarge();
                return false;
            }
            return true;
        }
        return MakeCopy(err);
    }

    // Starts the second reading from the start. On false err says why.
    bool Rewind(std::string* err) {
        if (copy_ >= 0) {
            if (fd_ != STDIN_FILENO) ::close(fd_);
            fd_ = copy_;
            copy_ = -1;
        }
        read_ = 0;
        if (::lseek(fd_, 0, SEEK_SET) != 0) {
            *err = std::strerror(errno);
            return false;
        }
        return true;
    }

    bool Read(char* buffer, std::size_t size, std::size_t* got, std::string* err) override {
        ssize_t count = 0;
        do {
            count = ::read(fd_, buffer, size);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            *err = std::strerror(errno);
            return false;
        }
        *got = static_cast<std::size_t>(count);
        read_ += *got;
        if (read_ > kMaxImportBytes) {
            *err = TooLarge();
            return false;
        }
        if (copy_ >= 0 && !Keep(buffer, *got, err)) return false;
        return true;
    }

private:
    static std::string TooLarge() {
        return "it is larger than " + std::to_string(kMaxImportBytes >> 20) +
               " MiB, far more than any settings export; nothing was imported";
    }

    // The copy has no name, so no other user can reach it; where the file system
    // cannot make such a file, it is named only until it is open.
    bool MakeCopy(std::string* err) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
        copy_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (copy_ < 0) {
            std::string name = folder + "/regtool-import-XXXXXX";
            copy_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (copy_ >= 0) ::unlink(name.c_str());
        }
        if (copy_ < 0) {
            *err = "cannot make a temporary copy of it in " + folder + " (" + std::strerror(errno) +
                   ")";
            return false;
        }
        return true;
    }

    bool Keep(const char* bytes, std::size_t size, std::string* err) {
        while (size > 0) {
            const ssize_t written = ::write(copy_, bytes, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                *err = std::string("cannot keep a temporary copy of it (") +
                       std::strerror(written < 0 ? errno : ENOSPC) + ")";
                return false;
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    int fd_ = -1;
    int copy_ = -1;
    std::uint64_t read_ = 0;
};

// One reading of an import file: every operation is checked (the registry's limits,
// the keys the store may hold) and, when db is given, applied to it. A value line
// belongs to the key of the [KEY] line before it, which the reading remembers.
int ImportPass(const Context& context, const std::string& fileName, ImportFile& file,
               store::Store* db, bool* changesMachineKeys) {
    regfile::Reader reader(file);
    regfile::Operation op;
    std::string why;
    std::int64_t keyId = 0;
    using Kind = regfile::Operation::Kind;
    while (true) {
        switch (reader.Next(&op, &why)) {
            case regfile::Reader::Step::kOperation:
                break;
            case regfile::Reader::Step::kEnd:
                return kOk;
            case regfile::Reader::Step::kMalformed:
                return context.Error(kUsage, fileName + ": " + why);
            case regfile::Reader::Step::kUnreadable:
                return context.Error(kUsage, "cannot read " + fileName + ": " + why);
        }
        const std::string where = fileName + ": line " + std::to_string(op.line) + ": ";
        const bool named = op.kind == Kind::kSetValue || op.kind == Kind::kDeleteValue;
        std::string limit;
        if (!store::WithinLimits(op.key, named ? &op.name : nullptr, &limit))
            return context.Error(kUsage, where + limit + "; nothing was imported");
        if (!named && context.system && !IsMachinePath(op.key))
            return context.Error(kUsage, where + "the system store holds HKEY_LOCAL_MACHINE only");
        if (op.kind == Kind::kDeleteKey && op.key.size() == 1)
            return context.Error(kUsage, where + "a root cannot be deleted");
        *changesMachineKeys = *changesMachineKeys || IsMachinePath(op.key);
        if (db == nullptr) continue;
        bool created = false;
        LONG result = ERROR_SUCCESS;
        switch (op.kind) {
            case Kind::kCreateKey:
                result = db->CreateKey(op.key, &keyId, &created, &why);
                break;
            case Kind::kDeleteKey: {
                std::int64_t id = 0;
                result = db->FindKey(op.key, &id, nullptr, &why);
                if (result == ERROR_SUCCESS) result = db->DeleteKey(id, &why);
                break;
            }
            case Kind::kSetValue:
                result = db->SetValue(keyId, op.name, op.type, op.data, &why);
                break;
            case Kind::kDeleteValue:
                result = db->DeleteValue(keyId, op.name, &why);
                break;
        }
        // Deleting what is not there is no error, as in regedit.
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            return context.Error(kStoreError, why);
    }
}

// Whether a listing goes to a terminal, which shows text, not UTF-16.
bool WritesToTerminal(const std::ostream& out) {
    return out.rdbuf() == std::cout.rdbuf() && ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace

const char* Usage() {
    return kUsageText;
}

bool TakeOptions(Context* context, std::vector<std::string>* args, int* /*status*/) {
    store::SetRootTrustsStore(false);
    while (!args->empty() && ((*args)[0] == "--system" || (*args)[0] == "--trust-store")) {
        if ((*args)[0] == "--system") {
            context->system = true;
        } else {
            // Root's checks of the stores it is given can be waived on root's own command
            // line only: the environment that names the store may be another user's.
            store::SetRootTrustsStore(true);
        }
        args->erase(args->begin());
    }
    context->storePath = context->system ? layered::SystemPath() : store::DefaultPath();
    // A store path that runs through a file holds no keys either, but there the cause is
    // the path, and "no such key" alone would hide it.
    struct stat info {};
    std::string why;
    if (stat(context->storePath.c_str(), &info) != 0 && errno == ENOTDIR &&
        !store::IsWritable(context->storePath, &why)) {
        context->storePathProblem = why;
    }
    return true;
}

std::unique_ptr<CommandScope> BeginCommand(const Context& context, const std::string& command) {
    return std::make_unique<StoreScope>(
        context.err, command == "get" || command == "list" || command == "export");
}

int Get(const Context& context, const std::string& keyText, const std::string& name) {
    if (context.system) return SystemGet(context, keyText, name);
    return GetThroughRegistry(context, keyText, name);
}

int List(const Context& context, const std::string& keyText, bool withSource) {
    if (context.system) return SystemList(context, keyText, withSource);
    KeyPath path;
    HKEY key = nullptr;
    const int status = OpenForReading(context, keyText, &path, &key);
    if (status != kOk) return status;
    // A key the stores hold is read from them in one pass, each value with the layer
    // that answers for its name, and then its subkeys. Only a key they do not hold, the
    // discovered http command or an empty root, is read through the registry functions;
    // its values come from the desktop.
    layered::LayeredKey layers;
    std::string why;
    const LONG loaded = layers.Load(context.storePath, layered::SystemPath(), path, &why);
    if (loaded != ERROR_SUCCESS && loaded != ERROR_FILE_NOT_FOUND) {
        RegCloseKey(key);
        return context.Error(kStoreError, why);
    }
    std::ostringstream lines;
    if (loaded == ERROR_FILE_NOT_FOUND) {
        std::function<const char*(const std::string&)> sourceOf;
        if (withSource) sourceOf = [](const std::string&) { return "desktop"; };
        const int listed = ListValueLines(context, path, key, sourceOf, lines);
        if (listed != kOk) return listed;
        return context.Write(lines.view());
    }
    RegCloseKey(key);
    const LONG listed = layers.ForEach(
        [&](layered::SourcedValue&& value) {
            ListLine(lines, withSource ? layered::SourceName(value.source) : nullptr, value.value);
        },
        &why);
    if (listed != ERROR_SUCCESS) return context.Error(kStoreError, why);
    if (ListSubkeyLines(lines, layers, withSource, &why) != ERROR_SUCCESS)
        return context.Error(kStoreError, why);
    return context.Write(lines.view());
}

// The key, any missing keys above it and the value are made in one transaction, so a
// failure (a full disk) leaves nothing behind. Without --system this writes the user's
// store, which is where the registry functions put every change too.
int Set(const Context& context, const std::string& keyText, const std::string& name,
        const std::string& text) {
    KeyPath path;
    int status = kOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    std::string limit;
    if (!store::WithinLimits(path, &name, &limit))
        return context.Error(kUsage, "nothing was set: " + limit);
    status = Change(context, [&](store::Store& db, std::string* err) {
        std::int64_t id = 0;
        bool created = false;
        LONG result = db.CreateKey(path, &id, &created, err);
        if (result == ERROR_SUCCESS) result = db.SetValue(id, name, REG_SZ, text + '\0', err);
        if (result != ERROR_SUCCESS) return context.Error(kStoreError, *err);
        return kOk;
    });
    if (status == kOk) NoteOverlayChange(context, IsMachinePath(path));
    return status;
}

int Delete(const Context& context, const std::string& keyText, const std::string* name) {
    KeyPath path;
    int status = kOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    if (name == nullptr && path.size() == 1)
        return context.Error(kUsage, "a root cannot be deleted");
    status = Change(context, [&](store::Store& db, std::string* err) {
        std::int64_t id = 0;
        LONG result = db.FindKey(path, &id, nullptr, err);
        if (result == ERROR_SUCCESS)
            result = name != nullptr ? db.DeleteValue(id, *name, err) : db.DeleteKey(id, err);
        // What the overlay does not hold may be the system store's, which a delete in the
        // overlay leaves in view.
        bool inSystem = false;
        if (result == ERROR_FILE_NOT_FOUND && !context.system)
            layered::InSystemStore(layered::SystemPath(), path, name, &inSystem);
        if (inSystem) {
            return context.Error(kStoreError,
                                 keyText + (name != nullptr ? " " + ValueLabel(*name) : "") +
                                     " comes from the system store; only regtool --system "
                                     "delete, run by the administrator, removes it");
        }
        if (result == ERROR_FILE_NOT_FOUND && name == nullptr)
            return context.Error(kMissing, "no such key in the store: " + keyText);
        if (result == ERROR_FILE_NOT_FOUND)
            return context.Error(kMissing, "no value " + ValueLabel(*name) + " in " + keyText);
        if (result != ERROR_SUCCESS) return context.Error(kStoreError, *err);
        return kOk;
    });
    if (status == kOk) NoteOverlayChange(context, IsMachinePath(path));
    return status;
}

// The file is read and checked whole before the store is touched, then read again and
// applied in one transaction; a file that changes between the two readings is checked
// again as it is applied, and anything wrong then undoes the whole import.
int Import(const Context& context, const std::string& fileName) {
    ImportFile file;
    std::string cause;
    if (!file.Open(fileName, &cause))
        return context.Error(kUsage, "cannot read " + fileName + ": " + cause);
    bool changesMachineKeys = false;
    int status = ImportPass(context, fileName, file, nullptr, &changesMachineKeys);
    if (status != kOk) return status;
    if (!file.Rewind(&cause))
        return context.Error(kUsage, "cannot read " + fileName + " again: " + cause);
    status = Change(context, [&](store::Store& db, std::string*) {
        bool again = false;
        return ImportPass(context, fileName, file, &db, &again);
    });
    if (status == kOk) NoteOverlayChange(context, changesMachineKeys);
    return status;
}

int Export(const Context& context, const std::string& keyText, bool regedit4) {
    const regfile::Form form = regedit4 ? regfile::Form::kRegedit4 : regfile::Form::kUnicode;
    if (form == regfile::Form::kUnicode && WritesToTerminal(context.out)) {
        return context.Error(kUsage,
                             "export writes a .reg file as regedit does, in UTF-16, which a "
                             "terminal does not show; send it to a file (regtool export KEY > "
                             "FILE.reg), or use regtool export --regedit4 KEY for ASCII text");
    }
    KeyPath path;
    int status = kOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    // Without --system, machine keys are exported as programs see them, both layers
    // merged.
    const std::string systemPath = context.system ? std::string() : layered::SystemPath();
    layered::LayeredKey layers;
    std::string why;
    const LONG result = layers.Load(context.storePath, systemPath, path, &why);
    if (result == ERROR_FILE_NOT_FOUND)
        return MissingKey(context, "no such key in the store: " + keyText);
    if (result != ERROR_SUCCESS) return context.Error(kStoreError, why);
    // The whole tree is read in one pass over each store, inside the command's
    // snapshot, and written with the spelling each key was made with. A name or text
    // that the form cannot carry stops the export before anything reaches the output.
    std::vector<layered::LayeredKey::TreeEntry> entries;
    if (layers.Tree(&entries, &why) != ERROR_SUCCESS) return context.Error(kStoreError, why);
    const auto refuse = [&](const std::string& reason) {
        return context.Error(kUsage, "nothing was exported: " + reason);
    };
    regfile::Writer file(form);
    for (const layered::LayeredKey::TreeEntry& entry : entries) {
        if (!regfile::CanWriteKey(entry.path, form, &why)) return refuse(why);
        file.AddKey(entry.path);
        for (const layered::SourcedValue& value : entry.values) {
            if (!regfile::CanWriteValue(value.value, form, &why))
                return refuse(why + " (in " + regfile::VisibleName(KeyText(entry.path)) + ")");
            file.AddValue(value.value);
        }
    }
    return context.Write(file.Finish());
}

}  // namespace regtool
