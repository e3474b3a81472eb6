#include "cfgtool.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "cfgsvc/create_config.h"
#include "cfgsvc/edit_files.h"
#include "cfgsvc/request_blocks.h"
#include "cfgsvc/store.h"
#include "link_pattern.h"

namespace cfgtool {

// The configuration service's store and contract, which the command works on.
using namespace cfgsvc;

namespace {

constexpr const char* kUsage =
    "Usage: cfgtool create [--force] FILE [NAME=VALUE ...]\n"
    "       cfgtool create [--force] FILE --links N [--seed S]\n"
    "       cfgtool dump FILE\n"
    "       cfgtool set FILE NAME VALUE\n"
    "       cfgtool --help | --version\n"
    "A file or link whose name starts with a dash is given after --.\n";

#ifndef MIRROWEN_VERSION
#define MIRROWEN_VERSION "3.0.1.0"
#endif

template <typename T>
bool ParseNumber(const std::string& text, T& value, T max) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    T parsed{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || parsed > max) return false;
    value = parsed;
    return true;
}

int Usage(std::ostream& err, const std::string& problem) {
    err << "cfgtool: " << problem << "\n" << kUsage;
    return kCfgtoolUsage;
}

int Failed(std::ostream& err, std::uint16_t code, const std::string& error) {
    err << "cfgtool: " << error << " (reason " << std::hex << code << std::dec << ")\n";
    return kCfgtoolFailed;
}

// A failure that no reason code of the service stands for: no code is shown rather
// than one that means something else.
int FailedWithoutReason(std::ostream& err, const std::string& error) {
    err << "cfgtool: " << error << "\n";
    return kCfgtoolFailed;
}

// Why a file cannot be opened, in the system's words.
std::string CannotOpen(const std::string& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return file + ": cannot open it: " + std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return file + ": cannot open it: it is a folder, not a file";
    if (!S_ISREG(info.st_mode)) {
        return file + ": cannot open it: it is not a plain file (a FIFO, device or socket)";
    }
    return file + ": cannot open it (check that it may be read and written)";
}

// A command line after the command's name: its options and their values, and its
// operands in order.
struct Arguments {
    std::vector<std::string> operands;
    bool force = false;
    const std::string* links = nullptr;  // the word after --links, when given
    const std::string* seed = nullptr;   // the word after --seed, when given
};

// "-" alone is an operand, as it is for every POSIX utility.
bool IsOptionWord(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

// create's synopsis puts its options after the file name, so they count anywhere before
// "--"; dump and set take none, and their first operand ends the options, so a link
// named -x needs nothing (set FILE -x 5). "--" ends the options in every command, for a
// file or link that starts with a dash. Any other option word is refused, never taken
// for an operand. `from` is the index of the first word after the command's name.
bool TakeArguments(const std::vector<std::string>& args, std::size_t from, bool optionsEnded,
                   Arguments& taken, std::string& problem) {
    const bool optionsAnywhere = args[from - 1] == "create";
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || !IsOptionWord(word)) {
            taken.operands.push_back(word);
            if (!optionsAnywhere) optionsEnded = true;
        } else if (word == "--") {
            optionsEnded = true;
        } else if (optionsAnywhere && word == "--force") {
            taken.force = true;
        } else if (optionsAnywhere && (word == "--links" || word == "--seed")) {
            if (i + 1 == args.size()) {
                problem = word == "--links" ? "--links needs a count from 0 to 65535"
                                            : "--seed needs a non-negative number";
                return false;
            }
            (word == "--links" ? taken.links : taken.seed) = &args[++i];
        } else {
            problem =
                "unknown option '" + word + "' (give a name that starts with a dash after --)";
            return false;
        }
    }
    return true;
}

int Create(const Arguments& args, std::ostream& err) {
    const bool force = args.force;
    const std::vector<std::string>& rest = args.operands;
    if (rest.empty()) return Usage(err, "create needs a file name");
    const std::string file = rest[0];

    std::vector<LinkRecordBytes> records;
    if (args.seed != nullptr && args.links == nullptr)
        return Usage(err, "--seed goes with --links");
    if (args.links != nullptr) {
        std::size_t count = 0;
        std::uint64_t seed = 1;
        if (!ParseNumber(*args.links, count, kMaxLinks)) {
            return Usage(err, "--links needs a count from 0 to 65535");
        }
        if (args.seed != nullptr && !ParseNumber(*args.seed, seed, ~std::uint64_t{0})) {
            return Usage(err, "--seed needs a non-negative number");
        }
        if (rest.size() != 1) return Usage(err, "unexpected argument with --links N: " + rest[1]);
        records.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            records.push_back(MakeLinkRecord(GeneratedLinkName(i), GeneratedValue(i, seed),
                                             static_cast<std::uint16_t>(i), seed));
        }
    } else {
        std::set<std::string> seen;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            const std::string& pair = rest[i];
            const auto eq = pair.find('=');
            if (eq == std::string::npos)
                return Usage(err, "expected NAME=VALUE, got '" + pair + "'");
            const std::string name = pair.substr(0, eq);
            std::uint8_t value = 0;
            if (!IsValidLinkName(name)) {
                return Usage(err, "link name '" + name +
                                      "' must be 1 to 8 printable characters without blanks");
            }
            unsigned parsed = 0;
            if (!ParseNumber(pair.substr(eq + 1), parsed, 255u)) {
                return Usage(err, "value of " + name + " must be a number from 0 to 255");
            }
            value = static_cast<std::uint8_t>(parsed);
            if (!seen.insert(name).second) return Usage(err, "link " + name + " given twice");
            if (records.size() >= kMaxLinks) return Usage(err, "too many links");
            records.push_back(
                MakeLinkRecord(name, value, static_cast<std::uint16_t>(records.size()), 0));
        }
    }
    const auto exists = [&] {
        return FailedWithoutReason(err, file + " already exists; add --force to replace it");
    };
    if (!force && PathExists(file)) return exists();
    std::string error;
    const std::uint16_t code = CreateConfig(file, records, force, &error);
    // The service refuses an existing file as a bad field; to the user it is the file.
    if (code == RC_BAD_FIELD && !force && PathExists(file)) return exists();
    if (code != RC_OK) return Failed(err, code, error);
    return kCfgtoolOk;
}

int OpenFor(const std::string& file, OpenMode mode, std::unique_ptr<ConfigStore>& store,
            std::vector<LinkRecordBytes>& records, std::ostream& err) {
    std::string error;
    std::uint16_t code = ConfigStore::Open(file, mode, store, &error);
    if (code == RC_NOT_CONFIG_FILE) error = file + ": not a configuration file";
    // The store's own words stay where a file beside the configuration was refused:
    // they name it and say what to do.
    if (code == RC_CANNOT_OPEN && error.find("remove it") == std::string::npos) {
        error = CannotOpen(file);
    }
    if (code == RC_DAMAGED_OR_OLD) {
        // The store's text already starts with the file name. Its first line says
        // enough; the rest is the database's own report, line after line.
        const std::string prefix = file + ": ";
        std::string detail =
            error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
        detail = detail.substr(0, detail.find('\n'));
        if (detail.size() > 120) detail = detail.substr(0, 117) + "...";
        error = prefix + "damaged or of an older version (" + detail +
                "); restore it from a backup or make it anew with cfgtool create";
    }
    if (code != RC_OK) return Failed(err, code, error);
    records.resize(store->LinkCount());
    std::size_t copied = 0;
    code = store->ReadRecords(records.empty() ? nullptr : records.front().data(), records.size(),
                              copied, &error);
    if (code != RC_OK) return Failed(err, code, file + ": " + error);
    records.resize(copied);
    return kCfgtoolOk;
}

int Dump(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    // Operand n is args[n], as the command's name was args[0].
    std::vector<std::string> args{"dump"};
    args.insert(args.end(), arguments.operands.begin(), arguments.operands.end());
    if (args.size() != 2) return Usage(err, "dump takes exactly one file name");
    std::unique_ptr<ConfigStore> store;
    std::vector<LinkRecordBytes> records;
    if (int status = OpenFor(args[1], OpenMode::Read, store, records, err); status != kCfgtoolOk) {
        return status;
    }
    std::string line;
    for (const auto& record : records) {
        const std::uint8_t* def = record.data() + link_record::kDefinition;
        line.assign(LinkNameOf(def));
        line += '\t';
        line += std::to_string(def[link_definition::kMaxIfrmRcvd]);
        line += '\t';
        line += DigestHex(DefinitionDigest(def));
        line += '\n';
        out << line;
    }
    store->Close(false);
    out.flush();
    if (!out) {
        err << "cfgtool: cannot write the listing to standard output (is the disk full or the "
               "reader gone?)\n";
        return kCfgtoolFailed;
    }
    return kCfgtoolOk;
}

int Set(const Arguments& arguments, std::ostream& err) {
    std::vector<std::string> args{"set"};
    args.insert(args.end(), arguments.operands.begin(), arguments.operands.end());
    if (args.size() != 4) return Usage(err, "set takes a file name, a link name and a value");
    unsigned value = 0;
    if (!ParseNumber(args[3], value, 255u))
        return Usage(err, "value must be a number from 0 to 255");
    std::unique_ptr<ConfigStore> store;
    std::vector<LinkRecordBytes> records;
    if (int status = OpenFor(args[1], OpenMode::Edit, store, records, err); status != kCfgtoolOk) {
        return status;
    }
    for (auto& record : records) {
        std::uint8_t* def = record.data() + link_record::kDefinition;
        if (LinkNameOf(def) != args[2]) continue;
        def[link_definition::kMaxIfrmRcvd] = static_cast<std::uint8_t>(value);
        std::string error;
        std::uint16_t code = store->UpdateDefinition(def, &error);
        if (code != RC_OK) return Failed(err, code, args[1] + ": " + error);
        code = store->Close(true, &error);
        if (code != RC_OK) return Failed(err, code, args[1] + ": " + error);
        return kCfgtoolOk;
    }
    store->Close(false);
    return Failed(err, RC_UNKNOWN_LINK, args[1] + ": no link named '" + args[2] + "'");
}

}  // namespace

int RunCfgtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return Usage(err, "no command given");
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        out << kUsage;
        return kCfgtoolOk;
    }
    if (first == "--version" && args.size() == 1) {
        out << MIRROWEN_VERSION << "\n";
        return kCfgtoolOk;
    }
    // "--" before the command ends every option, the command's own included.
    const bool optionsEnded = first == "--";
    if (IsOptionWord(first) && !optionsEnded) {
        return Usage(err, "unknown option '" + first + "'");
    }
    const std::size_t at = optionsEnded ? 1 : 0;
    if (at == args.size()) return Usage(err, "no command given");
    const std::string& command = args[at];
    if (command != "create" && command != "dump" && command != "set") {
        return Usage(err, "unknown command '" + command + "'");
    }
    Arguments taken;
    std::string problem;
    if (!TakeArguments(args, at + 1, optionsEnded, taken, problem)) return Usage(err, problem);
    if (command == "create") return Create(taken, err);
    if (command == "dump") return Dump(taken, out, err);
    return Set(taken, err);
}

}  // namespace cfgtool
