#include "regtool_cli.h"

#include <memory>

#include "regtool_command.h"
#include "regtool_store.h"

#ifndef MIRROWEN_VERSION
#define MIRROWEN_VERSION "3.0.1.0"
#endif

namespace regtool {

namespace {

// A command line taken apart: regtool [OPTION...] COMMAND [COMMAND-OPTION...] OPERAND...
struct CommandLine {
    std::vector<std::string> options;
    std::string command;
    std::vector<std::string> commandOptions;
    std::vector<std::string> operands;

    bool Has(const std::vector<std::string>& words, const char* word) const {
        for (const std::string& w : words)
            if (w == word) return true;
        return false;
    }
};

// "-" alone is an operand, as it is for every POSIX utility.
bool IsOptionWord(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

bool IsProgramOption(const std::string& word) {
    return word == "--system" || word == "--trust-store" || word == "--help" || word == "-h" ||
           word == "--version";
}

// The options a command takes between its name and its operands.
bool IsCommandOption(const std::string& command, const std::string& word) {
    return (command == "list" && word == "--source") ||
           (command == "export" && word == "--regedit4");
}

// Options come before operands, as with every POSIX utility: the program's own before
// the command, the command's own right after its name. The first operand ends them, so
// a text or value name that starts with a dash needs nothing (set KEY NAME -1); "--" ends
// them too, for a first operand that starts with one (import -- -old.reg). Anything else
// that looks like an option where one may stand is a mistake, never silently an operand.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line,
                      std::string* unknown) {
    std::size_t i = 0;
    bool ended = false;
    for (; i < args.size() && IsOptionWord(args[i]); ++i) {
        if (args[i] == "--") {
            ended = true;
            ++i;
            break;
        }
        if (!IsProgramOption(args[i])) {
            *unknown = args[i];
            return false;
        }
        line->options.push_back(args[i]);
    }
    if (i < args.size()) line->command = args[i++];
    for (; !ended && i < args.size() && IsOptionWord(args[i]); ++i) {
        if (args[i] == "--") {
            ++i;
            break;
        }
        if (!IsCommandOption(line->command, args[i])) {
            *unknown = args[i];
            return false;
        }
        line->commandOptions.push_back(args[i]);
    }
    line->operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return true;
}

}  // namespace

int Run(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
    Context context{out, err, false, {}, {}, {}};
    CommandLine line;
    std::string unknown;
    if (!ParseCommandLine(argsIn, &line, &unknown)) {
        err << "regtool: unknown option: " << unknown
            << " (give a name that starts with a dash after --)\n"
            << Usage();
        return kUsage;
    }
    const bool help = line.Has(line.options, "--help") || line.Has(line.options, "-h");
    const bool version = line.Has(line.options, "--version");
    // --system may stand beside them, as it may beside any command.
    std::size_t others = 0;
    for (const std::string& option : line.options) {
        others += option != "--system" && option != "--trust-store";
    }
    if ((help || version) && others == 1 && line.command.empty() && line.operands.empty() &&
        argsIn.back() != "--") {
        out << (help ? Usage() : MIRROWEN_VERSION "\n");
        return kOk;
    }
    if (help || version || line.command.empty()) {
        err << Usage();
        return kUsage;
    }
    const std::string& command = line.command;
    // Only "--" lets a dash word through as the command.
    if (IsOptionWord(command)) {
        err << "regtool: unknown command: " << command << "\n" << Usage();
        return kUsage;
    }
    const std::vector<std::string>& operand = line.operands;
    const std::size_t operands = operand.size();
    // The command as it can be given again: the options, then "--" when the first operand
    // could pass for one.
    context.command = {command};
    context.command.insert(context.command.end(), line.commandOptions.begin(),
                           line.commandOptions.end());
    if (operands > 0 && IsOptionWord(operand[0])) context.command.push_back("--");
    context.command.insert(context.command.end(), operand.begin(), operand.end());

    std::vector<std::string> args;
    if (line.Has(line.options, "--system")) args.push_back("--system");
    if (line.Has(line.options, "--trust-store")) args.push_back("--trust-store");
    args.push_back(command);
    args.insert(args.end(), line.commandOptions.begin(), line.commandOptions.end());
    args.insert(args.end(), operand.begin(), operand.end());
    int status = kOk;
    if (!TakeOptions(&context, &args, &status)) return status;

    const bool withSource = line.Has(line.commandOptions, "--source");
    const std::unique_ptr<CommandScope> scope = BeginCommand(context, command);
    if (command == "get" && (operands == 1 || operands == 2)) {
        return Get(context, operand[0], operands == 2 ? operand[1] : std::string());
    }
    if (command == "set" && operands == 3) return Set(context, operand[0], operand[1], operand[2]);
    if (command == "list" && operands == 1) return List(context, operand[0], withSource);
    if (command == "delete" && (operands == 1 || operands == 2)) {
        return Delete(context, operand[0], operands == 2 ? &operand[1] : nullptr);
    }
    if (command == "import" && operands == 1) return Import(context, operand[0]);
    if (command == "export" && operands == 1) {
        return Export(context, operand[0], line.Has(line.commandOptions, "--regedit4"));
    }
    err << "regtool: unknown command or wrong number of arguments: " << command << "\n" << Usage();
    return kUsage;
}

}  // namespace regtool
