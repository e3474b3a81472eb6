// What every regtool command shares on both platforms: the command's context and its
// messages, key arguments, values as people read them, and reading keys through the
// registry functions, as the launcher reads them.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "regtool_status.h"
#include "winreg/key_path.h"
#include "winreg/value.h"
#include "winreg/win32_types.h"

namespace regtool {

struct Context {
    std::ostream& out;
    std::ostream& err;
    // --system: the system store alone, read and written directly (Linux only).
    bool system = false;
    // The store that changes go to (Linux only: the Windows registry is no file).
    std::string storePath;
    // Why that store can hold no keys when its path is the cause (a file where a folder
    // of the path should be); empty otherwise.
    std::string storePathProblem;
    // The command and its operands, without --system.
    std::vector<std::string> command;

    // Writes "regtool: text" to standard error and gives status back.
    int Error(int status, const std::string& text) const;

    // Writes a whole listing; a listing that did not reach its reader (a full disk, a
    // closed pipe) is a failure, or a cut-short backup would look complete.
    int Write(std::string_view text) const;
};

// A key argument: a root and a backslash path. False, with the usage error written and
// *status set, for a text that names no key (or, with --system, a key the system store
// cannot hold).
bool ParseKeyArgument(const Context& context, const std::string& text, winreg::KeyPath* path,
                      int* status);

// The root handle and subkey text of a parsed key path.
void SplitForApi(const winreg::KeyPath& path, winreg::HKEY* root, std::string* subKey);

// A value's data as people read it: strings up to their first NUL, the strings of a
// multi-string one per line (joined by lineBreak), numbers in decimal, other data as hex.
std::string DisplayText(winreg::DWORD type, const std::string& data, const char* lineBreak);

// A value's name in a message: (unnamed), or the name in double quotes.
std::string ValueLabel(const std::string& name);

// One line of a listing per value: a line break or tab in a name or text is shown
// escaped; source, when given, is the first column.
void ListLine(std::ostream& lines, const char* source, const winreg::Value& value);

// A key that is not there: status 1 with `text`, unless the store's path is the cause.
int MissingKey(const Context& context, const std::string& text);

// A failure of the registry functions on a key, in the words of the registry layer.
int StoreFailure(const Context& context, const winreg::KeyPath& path, winreg::LONG code,
                 bool forWriting);

// Opens a key for reading through the registry functions, as the launcher does, so that
// regtool sees the discovered http command too.
int OpenForReading(const Context& context, const std::string& keyText, winreg::KeyPath* path,
                   winreg::HKEY* key);

// get through the registry functions.
int GetThroughRegistry(const Context& context, const std::string& keyText, const std::string& name);

// A line per value of a key opened by OpenForReading, in enumeration order, read through
// the registry functions; the key is closed. sourceOf, when set, gives each value's
// first column.
int ListValueLines(const Context& context, const winreg::KeyPath& path, winreg::HKEY key,
                   const std::function<const char*(const std::string& name)>& sourceOf,
                   std::ostream& lines);

}  // namespace regtool
