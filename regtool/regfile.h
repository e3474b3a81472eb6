// The text format of Windows registry exports (.reg files), for carrying settings
// between machines.
//
// Reading accepts "Windows Registry Editor Version 5.00" files (UTF-16LE with a byte
// order mark as regedit writes them, or UTF-8) and "REGEDIT4" files (bytes as they
// stand). Lines: [KEY] makes a key, [-KEY] deletes one with everything below it,
// "name"="text" and @="text" (\\ and \" escaped) set REG_SZ values with their NUL,
// dword:XXXXXXXX sets a REG_DWORD, hex:.. a REG_BINARY, hex(N):.. a value of type N, and
// "name"=- deletes a value. Hex lists may continue on the next line after a
// backslash; ';' starts a comment line. In Version 5.00 files the bytes of hex(1),
// hex(2) and hex(7) values are UTF-16LE and are turned into UTF-8, keeping or lacking
// the terminating NUL as the file has it.
//
// Writing produces REGEDIT4 text, which keeps every byte exactly: strings that end in
// one NUL and hold no other NUL or line break as "text", everything else as hex. Names
// have no such escape: a key or value name holding a line break (or a key level that a
// key path cannot spell) cannot be written, and CanWriteKey / CanWriteValue say so
// before anything is written, so an export is whole and exact or does not happen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winreg/key_path.h"
#include "winreg/value.h"
#include "winreg/win32_types.h"

namespace regtool::regfile {

using winreg::DWORD;
using winreg::KeyPath;
using winreg::Value;

struct Operation {
    enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
    Kind kind = Kind::kCreateKey;
    KeyPath key;
    std::string name;
    DWORD type = winreg::REG_NONE;
    std::string data;
    int line = 0;
};

// Parses a whole file. On failure err names the line and the problem.
bool Parse(std::string_view bytes, std::vector<Operation>* operations, std::string* err);

inline constexpr std::string_view kExportHeader = "REGEDIT4";

// Whether KeyLine(key) reads back as the same key, and ValueLine(value) as the same
// name, type and data. On false err says what stands in the way.
bool CanWriteKey(const KeyPath& key, std::string* err);
bool CanWriteValue(const Value& value, std::string* err);

// A name as one line of a listing or a message: line feed, carriage return and tab
// are shown as \n, \r and \t, every other byte as it is.
std::string VisibleName(std::string_view name);

// "[KEY]"
std::string KeyLine(const KeyPath& key);

// One value as a line (with continuation lines for long hex lists), without the
// final line break.
std::string ValueLine(const Value& value);

}  // namespace regtool::regfile
