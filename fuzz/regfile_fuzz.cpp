// The .reg reader and writer. Any text parses or is refused without harm; and keys
// and values of any bytes, written in either form regtool export writes, read back
// exactly (same key levels, value names, types and data), unless the writer refuses
// them up front.
//
// Input: one byte; when it is even the rest is a .reg text to parse, else the rest
// describes keys and values (in the REGEDIT4 form when the byte's second bit is set):
// per item a kind byte, then length-prefixed names and data.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "regfile.h"

namespace {

using regtool::regfile::Operation;
using winreg::KeyPath;
namespace regfile = regtool::regfile;

const char* const kRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS",
                              "HKEY_CLASSES_ROOT"};

void ParseAnything(std::string_view text) {
    std::vector<Operation> operations;
    std::string why;
    if (!regfile::Parse(text, &operations, &why)) {
        FUZZ_CHECK(!why.empty(), "a refused file got no reason");
        return;
    }
    for (const Operation& op : operations) {
        FUZZ_CHECK(!op.key.empty(), "an operation without a key");
        for (const std::string& level : op.key) FUZZ_CHECK(!level.empty(), "an empty key level");
    }
}

void RoundTrip(fuzz::Input& input, regfile::Form form) {
    struct Expected {
        KeyPath key;
        bool isValue = false;
        winreg::Value value;
    };
    std::vector<Expected> written;
    regfile::Writer file(form);
    KeyPath key = {kRoots[input.Byte() % 4]};
    while (!input.Empty()) {
        const std::uint8_t kind = input.Byte();
        if (kind % 2 == 0) {
            if (kind % 8 == 0 && key.size() > 1) key.pop_back();
            key.emplace_back(input.Short());
            std::string why;
            if (!regfile::CanWriteKey(key, form, &why)) {
                FUZZ_CHECK(!why.empty(), "a refused key got no reason");
                key.pop_back();
                continue;
            }
            file.AddKey(key);
            written.push_back({key, false, {}});
            continue;
        }
        winreg::Value value;
        value.type = static_cast<winreg::DWORD>(kind >> 1) % 12;
        if (kind & 0x80)
            value.type = input.Byte() | (static_cast<winreg::DWORD>(input.Byte()) << 24);
        value.name = std::string(input.Short());
        value.data = std::string(input.Short());
        std::string why;
        // The key line goes first, so the key must be writable too (HKEY_CLASSES_ROOT is
        // a root of the API, never one the store holds).
        if (!regfile::CanWriteKey(key, form, &why)) {
            FUZZ_CHECK(!why.empty(), "a refused key got no reason");
            continue;
        }
        if (!regfile::CanWriteValue(value, form, &why)) {
            FUZZ_CHECK(!why.empty(), "a refused value got no reason");
            continue;
        }
        // The store keeps one value per name and key, so a name is written once.
        if (written.empty() || written.back().key != key) {
            file.AddKey(key);
            written.push_back({key, false, {}});
        }
        file.AddValue(value);
        written.push_back({key, true, value});
    }

    std::vector<Operation> operations;
    std::string why;
    const std::string text = file.Finish();
    FUZZ_CHECK(regfile::Parse(text, &operations, &why), "written text does not parse: " + why);
    FUZZ_CHECK(operations.size() == written.size(), "wrote " + std::to_string(written.size()) +
                                                        " lines, read " +
                                                        std::to_string(operations.size()));
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Operation& op = operations[i];
        const Expected& want = written[i];
        FUZZ_CHECK(op.key == want.key, "key of line " + std::to_string(op.line) + " differs");
        if (!want.isValue) {
            FUZZ_CHECK(op.kind == Operation::Kind::kCreateKey, "a key line read as something else");
            continue;
        }
        FUZZ_CHECK(op.kind == Operation::Kind::kSetValue, "a value line read as something else");
        FUZZ_CHECK(op.name == want.value.name,
                   "value name differs at line " + std::to_string(op.line));
        FUZZ_CHECK(op.type == want.value.type,
                   "value type differs at line " + std::to_string(op.line));
        FUZZ_CHECK(op.data == want.value.data,
                   "value data differs at line " + std::to_string(op.line));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.Byte();
    if (mode % 2 == 0) {
        ParseAnything(input.Rest());
    } else {
        RoundTrip(input, (mode & 2) != 0 ? regfile::Form::kRegedit4 : regfile::Form::kUnicode);
    }
    return 0;
}
