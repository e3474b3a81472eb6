// HKEY_LOCAL_MACHINE in two layers, as Windows keeps it for programs that write there
// without administrator rights: the machine's system store, shared by every user and
// written only by the administrator (regtool --system), under each user's own overlay
// in the user's store. Other roots live in the user's store alone.
//
// Reads see the overlay over the system store: a value in the overlay wins, a key
// exists when either layer holds it, and enumeration merges both layers, each name once,
// in the store's usual order (names folded, byte order; the unnamed value first).
// Writes go to the overlay only; the registry functions never open the system store for
// writing, whoever runs them (the administrator's writer is machine_store_writer.h).
// Which keys have the system layer (IsMachinePath, key_path.h) and whether it holds a
// key (InSystemStore) is decided here, for the reads of LayeredKey, for the writes of
// the registry functions and for regtool alike.
//
// System store: $MIRROWEN_SYSTEM_REGISTRY when set and not empty, else
// /etc/mirrowen-for-tesk/registry.db. A missing system store is an empty one; a damaged,
// foreign or unreadable one fails every read that needs it, so that a broken machine
// setting is reported instead of silently replaced by nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "winreg/key_path.h"
#include "winreg/registry_store.h"
#include "winreg/value.h"
#include "winreg/win32_types.h"

namespace winreg::layered {

inline constexpr char kDefaultSystemPath[] = "/etc/mirrowen-for-tesk/registry.db";

// The system store file to use, from the environment.
std::string SystemPath();

// Where a value that a program reads comes from.
enum class Source { kUser, kSystem };

const char* SourceName(Source source);

struct SourcedValue {
    Value value;
    Source source = Source::kUser;
};

// The state of the stores a LayeredKey was loaded from, to tell later whether what was
// read from them still stands.
struct KeyStamp {
    std::string userPath;
    store::ChangeStamp user;
    // Empty when the key has no system layer (not a machine key, or no system store).
    std::string systemPath;
    store::ChangeStamp system;
};

// Whether both stores are still as stamped (store::Unchanged); false when either may
// have changed.
bool Unchanged(const KeyStamp& stamp);

// One key as a program sees it, loaded from both layers at once. The stores stay open
// for the life of the object, so a read sees one moment of each file.
class LayeredKey {
public:
    // Opens the user store and, for a machine key, the system store, and looks the key up
    // in each. ERROR_FILE_NOT_FOUND when neither holds it; a store that cannot be read
    // gives its own code, and err says which store and why.
    LONG Load(const std::string& userPath, const std::string& systemPath, const KeyPath& path,
              std::string* err = nullptr);

    bool InUser() const { return user_.found; }
    bool InSystem() const { return system_.found; }
    // The key's levels as the store spells them (the overlay's where both hold it).
    const KeyPath& Spelling() const { return user_.found ? user_.spelled : system_.spelled; }

    // The value of the given name: the overlay's, else the system store's.
    LONG Get(std::string_view name, SourcedValue* value, std::string* err = nullptr);
    // Every value in enumeration order, read in one pass over each layer.
    LONG List(std::vector<SourcedValue>* values, std::string* err = nullptr);
    // The same values handed to `visit` one by one: the overlay's as its store gives
    // them, with the system store's (read first, where both layers hold the key) put in
    // between by name. For a caller that passes them on and need not hold them all.
    LONG ForEach(const std::function<void(SourcedValue&& value)>& visit,
                 std::string* err = nullptr);
    // The subkeys of both layers, each name once, in enumeration order, with the
    // spelling of the overlay where both hold one. sources, when given, receives the
    // layer of each (the overlay where both hold it).
    LONG ListSubkeyNames(std::vector<std::string>* names, std::string* err = nullptr,
                         std::vector<Source>* sources = nullptr);
    // The stores as this key reads them (whether or not they hold it), for a caller that
    // keeps what it read beyond the life of this object.
    LONG Stamp(KeyStamp* stamp, std::string* err = nullptr);

    // One key of a tree: its levels as spelled (the overlay's where both layers hold
    // it) and its values, both layers merged.
    struct TreeEntry {
        KeyPath path;
        std::vector<SourcedValue> values;
    };
    // The key and every key below it, each before the keys below it and siblings in
    // enumeration order, read in one pass over each store. ERROR_BADDB for keys nested
    // deeper than a registry key can be.
    LONG Tree(std::vector<TreeEntry>* entries, std::string* err = nullptr);

    // Loads the system layer alone: the key as the system store holds it, for a machine
    // key; for any other key, or without a system store, it holds nothing. A read of
    // the key sees this layer under the overlay (Load).
    LONG LoadSystem(const std::string& systemPath, const KeyPath& path, std::string* err = nullptr);

private:
    struct Layer {
        store::Store db;
        std::int64_t id = 0;
        bool found = false;
        KeyPath spelled;
    };
    LONG LoadLayer(Layer* layer, const std::string& path, const KeyPath& key, std::string* err);

    Layer user_;
    Layer system_;
};

// Whether the system store holds a key, or, with a name, that value of the key: what
// the user's overlay stands on. A value set in a key only the system store holds makes
// the key in the overlay first, and a delete in the overlay leaves what the system store
// holds in view. Never for a key that is not a machine key. A missing key or value is
// no failure; a system store that cannot be read gives its code, and err says why.
LONG InSystemStore(const std::string& systemPath, const KeyPath& path, const std::string* name,
                   bool* held, std::string* err = nullptr);

}  // namespace winreg::layered
