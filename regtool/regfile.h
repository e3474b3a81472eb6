// The text format of Windows registry exports (.reg files), for carrying settings
// between machines and to and from the registry editor (regedit).
//
// Reading accepts "Windows Registry Editor Version 5.00" files, as UTF-16LE with a byte
// order mark (as regedit and reg.exe write them) or as UTF-8 with or without one (such a
// file saved by a text editor), and "REGEDIT4" files, whose bytes are taken as they stand
// (no code page is guessed: text that is not UTF-8 stays in the bytes it has). Lines end
// in CR LF or LF; blank lines and lines starting with ';' are skipped. [KEY] makes a key
// (and its missing parents), [-KEY] deletes one with everything below it,
// "name"="text" and @="text" set REG_SZ values with their NUL (\\, \", and regedit's \n
// and \r are escapes; any other backslash stays as it is), dword:XXXXXXXX sets a
// REG_DWORD, hex:.. a REG_BINARY, hex(N):.. a value of type N, and "name"=- deletes a
// value; a comment may follow a value. Hex lists may continue on the next line after a
// backslash (blank and comment lines between are skipped, as regedit does). In Version
// 5.00 files the bytes of hex(1), hex(2) and hex(7) values are UTF-16LE and are turned
// into UTF-8, keeping or lacking the terminating NUL as the file has it.
//
// The file is read as a stream (Reader), one operation at a time, so that a file of any
// size is read in the memory of its longest value.
//
// Writing produces one of two forms:
//   kUnicode   what regedit writes: "Windows Registry Editor Version 5.00", UTF-16LE
//              with its byte order mark, CR LF, line breaks in names and text as \n and
//              \r, the text of hex(1), hex(2) and hex(7) values as UTF-16LE, hex lists
//              wrapped where regedit wraps them. The store's text is UTF-8: names and
//              text that are not UTF-8 cannot be carried.
//   kRegedit4  plain ASCII "REGEDIT4" with LF line ends, for scripts (text with a line
//              break as hex(1), as earlier regtools wrote it): a name or text with a byte
//              above 0x7F (regedit would read it in its ANSI code page) or a name with a
//              line break cannot be carried.
// Neither form can carry a key name with a line break or a key level that a key path
// cannot spell. CanWriteKey and CanWriteValue say so before anything is written, so an
// export is whole and exact or does not happen.
#pragma once

#include <cstddef>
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

// Where a .reg file's bytes come from, a block at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes into buffer; *got is 0 at the end. False, with err saying
    // what the system said, when reading fails.
    virtual bool Read(char* buffer, std::size_t size, std::size_t* got, std::string* err) = 0;
};

// Reads a .reg file operation by operation.
class Reader {
public:
    explicit Reader(ByteSource& source) : source_(source) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    enum class Step {
        kOperation,   // *op holds the next operation
        kEnd,         // the file is read to its end
        kMalformed,   // err names the line and the problem
        kUnreadable,  // the source failed; err says why
    };
    // The next operation into *op, whose buffers are reused from call to call. After
    // anything but kOperation, every further call gives the same step again.
    Step Next(Operation* op, std::string* err);

private:
    Step Fill(std::string* err);
    Step NextLine(std::string_view* line, std::string* err);
    // The steps of Next, one for each kind of line and value form.
    Step KeyLine(std::string_view line, Operation* op, std::string* err);
    Step ValueLine(std::string_view line, Operation* op, std::string* err);
    Step DwordValue(std::string_view rest, Operation* op, std::string* err);
    Step HexValue(std::string_view rest, Operation* op, std::string* err);
    Step JoinContinuation(std::string_view first, int line, std::string* err);
    Step Fail(std::string* err, const std::string& why);
    Step Finish(Step step, std::string* err);

    ByteSource& source_;
    enum class Encoding { kUnknown, kBytes, kUtf16 };
    Encoding encoding_ = Encoding::kUnknown;
    bool atEnd_ = false;
    std::string text_;  // decoded text not yet taken, from textStart_
    std::size_t textStart_ = 0;
    std::size_t searchFrom_ = 0;  // no line end in text_ before this
    std::string pending_;         // UTF-16 bytes of an incomplete character
    std::string joined_;          // a value line with its continuation lines
    int lineNumber_ = 0;
    bool headerSeen_ = false;
    bool unicode_ = false;
    bool haveKey_ = false;
    KeyPath currentKey_;
    Step finished_ = Step::kOperation;
    std::string finishedWhy_;
};

// Parses a whole file held in memory. On failure err names the line and the problem.
bool Parse(std::string_view bytes, std::vector<Operation>* operations, std::string* err);

enum class Form { kUnicode, kRegedit4 };

// Whether a key line of the form reads back as the same key, and a value line as the
// same name, type and data. On false err says what stands in the way.
bool CanWriteKey(const KeyPath& key, Form form, std::string* err);
bool CanWriteValue(const Value& value, Form form, std::string* err);

// A name as one line of a listing or a message: line feed, carriage return and tab
// are shown as \n, \r and \t, every other byte as it is.
std::string VisibleName(std::string_view name);

// A whole file of the form, built key by key. Keys and values must have passed
// CanWriteKey and CanWriteValue for the form.
class Writer {
public:
    explicit Writer(Form form);
    void AddKey(const KeyPath& key);
    void AddValue(const Value& value);
    // The whole file's bytes; the writer is done with.
    std::string Finish();

private:
    void AddLines(std::string_view text);

    Form form_;
    bool keyOpen_ = false;
    std::string bytes_;
};

}  // namespace regtool::regfile
