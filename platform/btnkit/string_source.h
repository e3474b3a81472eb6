// The program's string table as btnkit sees it. btnkit keeps no texts of its own:
// every caption comes from the program that uses the buttons.
#pragma once

#include <optional>
#include <string>

// On Windows, <windows.h> (which the toolkit includes) makes LoadString a macro for
// LoadStringA or LoadStringW; the method keeps its own name in every file.
#ifdef LoadString
#undef LoadString
#endif

namespace btnkit {

class StringSource {
public:
    virtual ~StringSource() = default;
    // The text stored under `id` (UTF-8), or nothing when the table has no such entry.
    virtual std::optional<std::string> LoadString(unsigned int id) const = 0;
};

}  // namespace btnkit
