#include "winreg/layered_store.h"

#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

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

std::vector<SourcedValue> Tag(std::vector<Value> values, Source source) {
    std::vector<SourcedValue> tagged;
    tagged.reserve(values.size());
    for (Value& value : values) tagged.push_back({std::move(value), source});
    return tagged;
}

}  // namespace

std::string SystemPath() {
    const char* value = std::getenv("MIRROWEN_SYSTEM_REGISTRY");
    if (value != nullptr && value[0] != '\0') return value;
    return kDefaultSystemPath;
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
    if (result == ERROR_SUCCESS) result = LoadSystem(systemPath, path, err);
    if (result != ERROR_SUCCESS) return result;
    return (user_.found || system_.found) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG LayeredKey::LoadSystem(const std::string& systemPath, const KeyPath& path, std::string* err) {
    if (!IsMachinePath(path) || systemPath.empty()) return ERROR_SUCCESS;
    return LoadLayer(&system_, systemPath, path, err);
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

LONG LayeredKey::List(std::vector<SourcedValue>* values, std::string* err) {
    values->clear();
    return ForEach([values](SourcedValue&& value) { values->push_back(std::move(value)); }, err);
}

LONG LayeredKey::ForEach(const std::function<void(SourcedValue&& value)>& visit, std::string* err) {
    // Each layer's values come in enumeration order; the two are merged as they come,
    // the overlay's value kept where both hold a name.
    store::Store::ValueReader mine;
    store::Store::ValueReader machine;
    LONG result = ERROR_SUCCESS;
    if (user_.found) result = user_.db.ReadValues(user_.id, &mine, err);
    if (result == ERROR_SUCCESS && system_.found)
        result = system_.db.ReadValues(system_.id, &machine, err);
    if (result != ERROR_SUCCESS) return result;
    SourcedValue user{{}, Source::kUser};
    SourcedValue system{{}, Source::kSystem};
    std::string userFold;
    std::string systemFold;
    // Reads the next value of a layer; false at its end or on a failure (in result).
    const auto advance = [&](store::Store::ValueReader& reader, SourcedValue* value,
                             std::string* fold) {
        result = reader.Next(&value->value, err);
        if (result != ERROR_SUCCESS) return false;
        *fold = FoldName(value->value.name);
        return true;
    };
    bool hasUser = advance(mine, &user, &userFold);
    if (!hasUser && result != ERROR_NO_MORE_ITEMS) return result;
    bool hasSystem = advance(machine, &system, &systemFold);
    if (!hasSystem && result != ERROR_NO_MORE_ITEMS) return result;
    while (hasUser || hasSystem) {
        const bool takeUser = hasUser && (!hasSystem || userFold <= systemFold);
        const bool takeSystem = hasSystem && (!hasUser || systemFold <= userFold);
        visit(takeUser ? std::move(user) : std::move(system));
        if (takeSystem) {
            hasSystem = advance(machine, &system, &systemFold);
            if (result != ERROR_SUCCESS && result != ERROR_NO_MORE_ITEMS) return result;
        }
        if (takeUser) {
            hasUser = advance(mine, &user, &userFold);
            if (result != ERROR_SUCCESS && result != ERROR_NO_MORE_ITEMS) return result;
        }
    }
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

LONG LayeredKey::Stamp(KeyStamp* stamp, std::string* err) {
    stamp->userPath = user_.db.Path();
    stamp->systemPath = system_.db.Path();
    LONG result = user_.db.Stamp(&stamp->user, err);
    if (result == ERROR_SUCCESS && !stamp->systemPath.empty())
        result = system_.db.Stamp(&stamp->system, err);
    return result;
}

bool Unchanged(const KeyStamp& stamp) {
    return store::Unchanged(stamp.userPath, stamp.user) &&
           (stamp.systemPath.empty() || store::Unchanged(stamp.systemPath, stamp.system));
}

LONG LayeredKey::Tree(std::vector<TreeEntry>* entries, std::string* err) {
    entries->clear();
    const KeyPath top = Spelling();
    const std::size_t room =
        top.size() > store::kMaxKeyDepth ? 0 : store::kMaxKeyDepth + 1 - top.size();
    struct Side {
        std::vector<store::Store::TreeKey> keys;
        std::unordered_map<std::int64_t, std::vector<std::size_t>> children;
    };
    Side user;
    Side system;
    LONG result = ERROR_SUCCESS;
    if (user_.found) result = user_.db.LoadTree(user_.id, room, &user.keys, err);
    if (result == ERROR_SUCCESS && system_.found) {
        result = system_.db.LoadTree(system_.id, room, &system.keys, err);
    }
    std::vector<SourcedValue> values;
    if (result == ERROR_SUCCESS) result = List(&values, err);
    if (result != ERROR_SUCCESS) return result;
    // Keys come parents first and siblings in order, so each list of children is in
    // enumeration order.
    for (Side* side : {&user, &system}) {
        for (std::size_t i = 0; i < side->keys.size(); ++i) {
            side->children[side->keys[i].parent].push_back(i);
        }
    }
    entries->push_back({top, std::move(values)});
    static const std::vector<std::size_t> kNone;
    const auto childrenOf = [](Side& side, std::int64_t id) -> const std::vector<std::size_t>& {
        if (id <= 0) return kNone;
        const auto found = side.children.find(id);
        return found == side.children.end() ? kNone : found->second;
    };
    // The depth is bounded by the stores' walks, so this recursion is too.
    std::function<void(const KeyPath&, std::int64_t, std::int64_t)> walk =
        [&](const KeyPath& path, std::int64_t userId, std::int64_t systemId) {
            const std::vector<std::size_t>& mine = childrenOf(user, userId);
            const std::vector<std::size_t>& machine = childrenOf(system, systemId);
            std::size_t i = 0;
            std::size_t j = 0;
            while (i < mine.size() || j < machine.size()) {
                store::Store::TreeKey* u = i < mine.size() ? &user.keys[mine[i]] : nullptr;
                store::Store::TreeKey* s = j < machine.size() ? &system.keys[machine[j]] : nullptr;
                if (u != nullptr && s != nullptr && !NamesEqual(u->name, s->name)) {
                    if (FoldedLess(u->name, s->name)) {
                        s = nullptr;
                    } else {
                        u = nullptr;
                    }
                }
                if (u != nullptr) ++i;
                if (s != nullptr) ++j;
                KeyPath below = path;
                below.push_back(u != nullptr ? u->name : s->name);
                std::vector<Value> userValues;
                std::vector<Value> systemValues;
                if (u != nullptr) userValues = std::move(u->values);
                if (s != nullptr) systemValues = std::move(s->values);
                entries->push_back(
                    {below, MergeByName(Tag(std::move(userValues), Source::kUser),
                                        Tag(std::move(systemValues), Source::kSystem),
                                        [](const SourcedValue& v) -> const std::string& {
                                            return v.value.name;
                                        })});
                walk(below, u != nullptr ? u->id : 0, s != nullptr ? s->id : 0);
            }
        };
    walk(top, user_.found ? user_.id : 0, system_.found ? system_.id : 0);
    return ERROR_SUCCESS;
}

LONG InSystemStore(const std::string& systemPath, const KeyPath& path, const std::string* name,
                   bool* held, std::string* err) {
    *held = false;
    LayeredKey key;
    LONG result = key.LoadSystem(systemPath, path, err);
    if (result != ERROR_SUCCESS || !key.InSystem()) return result;
    if (name == nullptr) {
        *held = true;
        return ERROR_SUCCESS;
    }
    SourcedValue value;
    result = key.Get(*name, &value, err);
    *held = result == ERROR_SUCCESS;
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

}  // namespace winreg::layered
