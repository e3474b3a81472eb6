// A program's string table: every text a dialog program shows, kept as data under
// numeric ids. Both dialog programs and btnkit's buttons look texts up through it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "btnkit/string_source.h"

// On Windows, <windows.h> (which the toolkit includes) makes LoadString a macro for
// LoadStringA or LoadStringW; the method keeps its own name in every file.
#ifdef LoadString
#undef LoadString
#endif

namespace dialogkit {

struct StringEntry {
    unsigned int id;
    const char* text;  // UTF-8
};

class StringTable {
public:
    constexpr explicit StringTable(std::span<const StringEntry> entries) : m_entries(entries) {}

    // The text of `id`, or nothing when the table holds no such string.
    std::optional<std::string> Find(unsigned int id) const;

    // The text of `id`, or the empty text when the table holds no such string.
    std::string Load(unsigned int id) const;

private:
    std::span<const StringEntry> m_entries;
};

// A table as btnkit's buttons read their captions. The table must outlive it.
class StringTableSource : public btnkit::StringSource {
public:
    explicit StringTableSource(const StringTable& table) : m_table(table) {}
    std::optional<std::string> LoadString(unsigned int id) const override {
        return m_table.Find(id);
    }

private:
    const StringTable& m_table;
};

}  // namespace dialogkit
