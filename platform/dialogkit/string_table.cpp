/*
 * Looks texts up by a linear scan in which the first entry with a matching id wins.
 */
#include "dialogkit/string_table.h"

namespace dialogkit {

std::optional<std::string> StringTable::Find(unsigned int id) const {
    for (const StringEntry& entry : m_entries) {
        if (entry.id == id) return std::string(entry.text);
    }
    return std::nullopt;
}

// A stored empty text and a missing id look alike here; only Find tells them apart.
std::string StringTable::Load(unsigned int id) const {
    return Find(id).value_or(std::string());
}

}  // namespace dialogkit
