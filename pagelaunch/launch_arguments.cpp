#include "launch_arguments.h"

namespace pagelaunch {

StartArguments ReadStartArguments(const std::vector<std::string>& args) {
    const auto refuse = [](std::string problem) {
        return StartArguments{StartRequest::kUsageError, std::move(problem)};
    };
    std::size_t i = 0;
    StartRequest request = StartRequest::kDialog;
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        // "-" alone is an operand, as it is for every POSIX utility.
        if (word.size() < 2 || word[0] != '-') break;
        if (word == "--") {
            ++i;
            break;
        }
        if (word != "--help" && word != "-h" && word != "--version") {
            return refuse("unknown option " + word);
        }
        if (args.size() != 1) return refuse(word + " takes no other argument");
        request = word == "--version" ? StartRequest::kVersion : StartRequest::kHelp;
    }
    if (i < args.size())
        return refuse("unexpected argument " + args[i] + " (pagelaunch takes none)");
    return {request, {}};
}

}  // namespace pagelaunch
