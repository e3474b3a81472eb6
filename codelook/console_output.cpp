#include "console_output.h"

namespace codelook {

void AppendConsoleText(std::string& to, std::string_view answer) {
    while (!answer.empty()) {
        const std::size_t cr = answer.find("\r\n");
        if (cr == std::string_view::npos) {
            to.append(answer);
            break;
        }
        to.append(answer.substr(0, cr));
        answer.remove_prefix(cr + 1);
    }
    if (to.empty() || to.back() != '\n') to.push_back('\n');
}

std::string ConsoleText(const std::string& answer) {
    std::string text;
    text.reserve(answer.size() + 1);
    AppendConsoleText(text, answer);
    return text;
}

}  // namespace codelook
