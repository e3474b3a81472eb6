#include "winreg/layered_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace winreg::layered {

namespace {

bool FoldedLess(const std::string& a, const std::string& b) {
    return FoldName(a) < FoldName(b);
}

// Merges two lists that are each in enumeration order; where both hold a name, the
// first list's entry is kept.
template <typename T, typename NameOf>
std::vector<T> MergeByName(std::vector<T> first, std::vector<T> second, NameOf nameOf) {
    std::vector<T> merged;
    merged.reserve(first.size() + second.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.size() || j < second.size()) {
        if (j == second.size()) {
            merged.push_back(std::move(first[i++]));
        } else if (i == first.size()) {
            merged.push_back(std::move(second[j++]));
        } else if (NamesEqual(nameOf(first[i]), nameOf(second[j]))) {
            merged.push_back(std::move(first[i++]));
            ++j;
        } else if (FoldedLess(nameOf(first[i]), nameOf(second[j]))) {
            merged.push_back(std::move(first[i++]));
        } else {
            merged.push_back(std::move(second[j++]));
        }
    }
    return merged;
}

std::vector<SourcedValue> Tag(std::vector<store::Value> values, Source source) {
    std::vector<SourcedValue> tagged;
    tagged.reserve(values.size());
    for (store::Value& value : values) tagged.push_back({std::move(value), source});
    return tagged;
}

bool MakeFolder(const std::string& folder, std::string* err) {
    if (folder.empty()) return true;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        if (err != nullptr) *err = folder + " is not a folder";
        return false;
    }
    const std::size_t cut = folder.find_last_of('/');
    if (cut != std::string::npos && cut > 0 && !MakeFolder(folder.substr(0, cut), err)) {
        return false;
    }
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        if (err != nullptr) *err = "cannot make folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // mkdir honours the umask; the folder must be readable by every user all the same.
    chmod(folder.c_str(), 0755);
    return true;
}

}  // namespace

std::string SystemPath() {
    const char* value = std::getenv("MIRROWEN_SYSTEM_REGISTRY");
    if (value != nullptr && value[0] != '\0') return value;
    return kDefaultSystemPath;
}

bool IsMachinePath(const KeyPath& path) {
    return !path.empty() && path.front() == "HKEY_LOCAL_MACHINE";
}

const char* SourceName(Source source) {
    return source == Source::kSystem ? "system" : "user";
}

LONG LayeredKey::LoadLayer(Layer* layer, const std::string& path, const KeyPath& key,
                           std::string* err) {
    LONG result = layer->db.Open(path, store::Store::Mode::Read, err);
    if (result != ERROR_SUCCESS) return result;
    result = layer->db.FindKey(key, &layer->id, &layer->spelled, err);
    layer->found = result == ERROR_SUCCESS;
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG LayeredKey::Load(const std::string& userPath, const std::string& systemPath,
                      const KeyPath& path, std::string* err) {
    LONG result = LoadLayer(&user_, userPath, path, err);
    if (result == ERROR_SUCCESS && IsMachinePath(path) && !systemPath.empty()) {
        result = LoadLayer(&system_, systemPath, path, err);
    }
    if (result != ERROR_SUCCESS) return result;
    return (user_.found || system_.found) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG LayeredKey::Get(std::string_view name, SourcedValue* value, std::string* err) {
    LONG result = ERROR_FILE_NOT_FOUND;
    if (user_.found) {
        result = user_.db.GetValue(user_.id, name, &value->value, err);
        value->source = Source::kUser;
    }
    if (result == ERROR_FILE_NOT_FOUND && system_.found) {
        result = system_.db.GetValue(system_.id, name, &value->value, err);
        value->source = Source::kSystem;
    }
    return result;
}

LONG LayeredKey::At(DWORD index, SourcedValue* value, std::string* err) {
    // One layer alone needs no merging: its store answers the position directly.
    if (!system_.found || !user_.found) {
        Layer& layer = user_.found ? user_ : system_;
        if (!layer.found) return ERROR_NO_MORE_ITEMS;
        value->source = user_.found ? Source::kUser : Source::kSystem;
        return layer.db.ValueAt(layer.id, index, &value->value, err);
    }
    std::vector<SourcedValue> values;
    const LONG result = List(&values, err);
    if (result != ERROR_SUCCESS) return result;
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    *value = std::move(values[index]);
    return ERROR_SUCCESS;
}

LONG LayeredKey::List(std::vector<SourcedValue>* values, std::string* err) {
    std::vector<store::Value> user;
    std::vector<store::Value> system;
    LONG result = ERROR_SUCCESS;
    if (user_.found) result = user_.db.ListValues(user_.id, &user, err);
    if (result == ERROR_SUCCESS && system_.found) {
        result = system_.db.ListValues(system_.id, &system, err);
    }
    if (result != ERROR_SUCCESS) return result;
    *values =
        MergeByName(Tag(std::move(user), Source::kUser), Tag(std::move(system), Source::kSystem),
                    [](const SourcedValue& v) -> const std::string& { return v.value.name; });
    return ERROR_SUCCESS;
}

LONG LayeredKey::ListSubkeyNames(std::vector<std::string>* names, std::string* err,
                                 std::vector<Source>* sources) {
    std::vector<store::Subkey> user;
    std::vector<store::Subkey> system;
    LONG result = ERROR_SUCCESS;
    if (user_.found) result = user_.db.ListSubkeys(user_.id, &user, err);
    if (result == ERROR_SUCCESS && system_.found) {
        result = system_.db.ListSubkeys(system_.id, &system, err);
    }
    if (result != ERROR_SUCCESS) return result;
    using Named = std::pair<std::string, Source>;
    const auto tag = [](std::vector<store::Subkey> subkeys, Source source) {
        std::vector<Named> tagged;
        tagged.reserve(subkeys.size());
        for (store::Subkey& subkey : subkeys) tagged.emplace_back(std::move(subkey.name), source);
        return tagged;
    };
    names->clear();
    if (sources != nullptr) sources->clear();
    for (Named& subkey : MergeByName(tag(std::move(user), Source::kUser),
                                     tag(std::move(system), Source::kSystem),
                                     [](const Named& n) -> const std::string& { return n.first; })) {
        names->push_back(std::move(subkey.first));
        if (sources != nullptr) sources->push_back(subkey.second);
    }
    return ERROR_SUCCESS;
}

bool PrepareSystemStore(const std::string& path, std::string* err) {
    const std::size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0 && !MakeFolder(path.substr(0, cut), err)) {
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return true;
        if (err != nullptr)
            *err = "cannot make the system settings store " + path + ": " + std::strerror(errno) +
                   (errno == EACCES ? " (only the administrator may write it)" : "");
        return false;
    }
    // open honours the umask too.
    fchmod(fd, 0644);
    close(fd);
    return true;
}

std::string DescribeFailure(const KeyPath& path, LONG result, bool forWriting) {
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ||
        result == ERROR_INVALID_PARAMETER || result == ERROR_BAD_PATHNAME ||
        result == ERROR_INVALID_HANDLE || result == ERROR_MORE_DATA ||
        result == ERROR_NO_MORE_ITEMS) {
        return {};
    }
    const std::string userPath = store::DefaultPath();
    std::string why;
    if (result == ERROR_BUSY) {
        // Writes go to the user's store alone; a read may have waited for either.
        const std::string which = forWriting || !IsMachinePath(path)
                                      ? "the settings store " + userPath
                                      : "the settings store " + userPath + " or the system store " +
                                            SystemPath();
        return which + " stayed locked by another program for more than " +
               std::to_string(store::kBusyTimeoutMs / 1000) + " seconds";
    }
    if (forWriting && result == ERROR_ACCESS_DENIED && !store::IsWritable(userPath, &why)) {
        return why;
    }
    // Look at each store the call may have read, in the order the call reads them.
    {
        store::Store db;
        if (db.Open(userPath, store::Store::Mode::Read, &why) != ERROR_SUCCESS) return why;
    }
    if (IsMachinePath(path)) {
        store::Store db;
        if (db.Open(SystemPath(), store::Store::Mode::Read, &why) != ERROR_SUCCESS) return why;
    }
    if (result == ERROR_ACCESS_DENIED && (forWriting || !store::IsWritable(userPath, &why))) {
        if (why.empty()) why = "the settings store " + userPath + " may not be written";
        return why;
    }
    return "the settings store " + userPath + " failed (error " + std::to_string(result) + ")";
}

}  // namespace winreg::layered
