#include "regtool_cli.h"

#include <memory>

#include "regtool_command.h"
#include "regtool_store.h"

#ifndef MIRROWEN_VERSION
#define MIRROWEN_VERSION "3.0.1.0"
#endif

namespace regtool {

int Run(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
    Context context{out, err, false, {}, {}, {}};
    std::vector<std::string> args = argsIn;
    int status = kOk;
    if (!TakeOptions(&context, &args, &status)) return status;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << Usage();
        return kOk;
    }
    if (args.size() == 1 && args[0] == "--version") {
        out << MIRROWEN_VERSION << "\n";
        return kOk;
    }
    if (args.empty()) {
        err << Usage();
        return kUsage;
    }
    context.command = args;
    const std::string& command = args[0];
    const std::size_t operands = args.size() - 1;
    const std::unique_ptr<CommandScope> scope = BeginCommand(context, command);
    if (command == "get" && (operands == 1 || operands == 2)) {
        return Get(context, args[1], operands == 2 ? args[2] : std::string());
    }
    if (command == "set" && operands == 3) return Set(context, args[1], args[2], args[3]);
    if (command == "list" && operands == 1) return List(context, args[1], false);
    if (command == "list" && operands == 2 && args[1] == "--source") {
        return List(context, args[2], true);
    }
    if (command == "delete" && (operands == 1 || operands == 2)) {
        return Delete(context, args[1], operands == 2 ? &args[2] : nullptr);
    }
    if (command == "import" && operands == 1) return Import(context, args[1]);
    if (command == "export" && operands == 1) return Export(context, args[1], false);
    if (command == "export" && operands == 2 && args[1] == "--regedit4") {
        return Export(context, args[2], true);
    }
    err << "regtool: unknown command or wrong number of arguments: " << command << "\n" << Usage();
    return kUsage;
}

}  // namespace regtool
