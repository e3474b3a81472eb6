#include "winreg/browser_discovery.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "process/command_line.h"

extern char** environ;

namespace winreg::discovery {

namespace {

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t cut = text.find(separator);
        parts.emplace_back(text.substr(0, cut));
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    return parts;
}

bool IsReserved(char c) {
    static constexpr std::string_view kReserved = "\t\n\"'\\><~|&;$*?#()`";
    return kReserved.find(c) != std::string_view::npos;
}

// Removes the field codes of one argument. kept is false when the argument was nothing
// but a field code and so disappears.
bool StripFieldCodes(const std::string& argument, std::string* out, bool* kept, std::string* err) {
    static constexpr std::string_view kCodes = "fFuUickdDnNvm";
    std::string result;
    bool onlyCodes = !argument.empty();
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] != '%') {
            result += argument[i];
            onlyCodes = false;
            continue;
        }
        if (i + 1 >= argument.size()) {
            *err = "a lone % at the end of an argument";
            return false;
        }
        const char code = argument[++i];
        if (code == '%') {
            result += '%';
            onlyCodes = false;
        } else if (kCodes.find(code) == std::string_view::npos) {
            *err = std::string("unknown field code %") + code;
            return false;
        }
    }
    *out = result;
    *kept = !onlyCodes;
    return true;
}

// The command puts the program between double quotes without escaping them, so a
// program whose path holds one cannot be written and does not count as found.
class QuotableProgramProbe : public process::FileProbe {
public:
    bool IsExecutableFile(const std::string& path) const override {
        return path.find('"') == std::string::npos && files_.IsExecutableFile(path);
    }

private:
    process::SystemFileProbe files_;
};


// The handler's answers are a file name and an Exec line; anything longer is no answer.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

#ifndef MIRROWEN_BIN_TO_PRIVATE
#define MIRROWEN_BIN_TO_PRIVATE "../libexec/mirrowen-for-tesk"
#endif

// The environment the handler asks in: the process's own, with the variables the
// search depends on replaced by those of env (unset where env leaves one empty).
std::vector<std::string> HandlerEnvironment(const XdgEnvironment& env) {
    const std::pair<const char*, const std::string*> chosen[] = {
        {"HOME", &env.home},
        {"XDG_CONFIG_HOME", &env.configHome},
        {"XDG_CONFIG_DIRS", &env.configDirs},
        {"XDG_DATA_HOME", &env.dataHome},
        {"XDG_DATA_DIRS", &env.dataDirs},
        {"XDG_CURRENT_DESKTOP", &env.currentDesktop},
        {"PATH", &env.path},
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : chosen) {
            const std::size_t length = std::strlen(name);
            if (text.size() > length && text.compare(0, length, name) == 0 && text[length] == '=') {
                replaced = true;
            }
        }
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : chosen) {
        if (!value->empty()) entries.push_back(std::string(name) + "=" + *value);
    }
    return entries;
}

// Asks the desktop-http-handler program for the desktop's application. False, with
// why set, when the desktop names none or the question could not be asked.
bool AskDesktop(const XdgEnvironment& env, std::string* file, std::string* exec, std::string* err) {
    const std::string program = HandlerProgramPath();
    std::vector<std::string> environment = HandlerEnvironment(env);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        *err = std::string("cannot ask the desktop: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // GLib's warnings about the desktop's files are the desktop's business, not ours.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        *err = "cannot ask the desktop through " + program + ": " + std::strerror(spawned);
        return false;
    }
    std::string answer;
    char buffer[4096];
    while (true) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (answer.size() < kMaxAnswerBytes) answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *err = WIFEXITED(status) && WEXITSTATUS(status) == 1
                   ? "the desktop names no application for x-scheme-handler/http"
                   : "asking the desktop through " + program + " failed";
        return false;
    }
    const std::size_t cut = answer.find('\0');
    if (answer.size() > kMaxAnswerBytes || cut == std::string::npos || answer.back() != '\0') {
        *err = "the desktop's answer could not be read";
        return false;
    }
    *file = answer.substr(0, cut);
    *exec = answer.substr(cut + 1, answer.size() - cut - 2);
    return true;
}

// The command for a program and its arguments, the program found as a command written
// for the registry needs it. False, with why set, when the program cannot be used.
bool CommandFor(std::vector<std::string> arguments, const XdgEnvironment& env,
                const std::string& origin, std::string* command, std::string* err) {
    const std::string program = process::ResolveProgram(
        arguments.front(), env.path, QuotableProgramProbe(), process::SearchRule::kAbsoluteOnly);
    if (program.empty()) {
        *err = "the program " + arguments.front() + " of " + origin + " was not found";
        return false;
    }
    arguments.erase(arguments.begin());
    *command = process::JoinCommandLine(program, arguments);
    return true;
}

}  // namespace

XdgEnvironment XdgEnvironment::FromProcess() {
    XdgEnvironment env;
    env.home = EnvText("HOME");
    env.configHome = EnvText("XDG_CONFIG_HOME");
    env.configDirs = EnvText("XDG_CONFIG_DIRS");
    env.dataHome = EnvText("XDG_DATA_HOME");
    env.dataDirs = EnvText("XDG_DATA_DIRS");
    env.currentDesktop = EnvText("XDG_CURRENT_DESKTOP");
    env.browser = EnvText("BROWSER");
    const char* path = std::getenv("PATH");
    env.path = path != nullptr ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin");
    return env;
}

bool SplitExec(const std::string& exec, std::vector<std::string>* arguments, std::string* err) {
    std::vector<std::string> result;
    std::size_t i = 0;
    const std::size_t n = exec.size();
    while (i < n) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (exec[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = exec[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\' && i + 1 < n &&
                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    argument += exec[i + 1];
                    i += 2;
                    continue;
                }
                argument += c;
                ++i;
            }
            if (!closed) {
                *err = "a double quote is not closed";
                return false;
            }
            if (i < n && exec[i] != ' ') {
                *err = "text follows a closing double quote";
                return false;
            }
        } else {
            while (i < n && exec[i] != ' ') {
                if (IsReserved(exec[i])) {
                    *err = std::string("the reserved character '") + exec[i] +
                           "' stands outside double quotes";
                    return false;
                }
                argument += exec[i++];
            }
        }
        std::string stripped;
        bool kept = false;
        if (!StripFieldCodes(argument, &stripped, &kept, err)) return false;
        if (kept) result.push_back(std::move(stripped));
    }
    if (result.empty()) {
        *err = "no program is named";
        return false;
    }
    *arguments = std::move(result);
    return true;
}

std::string HandlerProgramPath() {
    std::error_code failure;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) return {};
    return (self.parent_path() / MIRROWEN_BIN_TO_PRIVATE / "desktop-http-handler")
        .lexically_normal()
        .string();
}

bool DefaultHttpCommand(const XdgEnvironment& env, std::string* command, std::string* err) {
    std::string desktopWhy;
    std::string file;
    std::string exec;
    if (AskDesktop(env, &file, &exec, &desktopWhy)) {
        std::vector<std::string> arguments;
        std::string error;
        if (!SplitExec(exec, &arguments, &error)) {
            desktopWhy = "the Exec line of " + file + " cannot be parsed: " + error;
        } else if (CommandFor(arguments, env, file, command, &desktopWhy)) {
            return true;
        }
    }
    // The desktop names nothing usable: the user's own choice, then the machine's.
    // $BROWSER is a list of commands; only its first counts here, taken as a program.
    const std::string browser(Trim(Split(env.browser, ':').front()));
    std::string browserWhy;
    if (!browser.empty() && CommandFor({browser}, env, "$BROWSER", command, &browserWhy)) {
        return true;
    }
    std::string alternativeWhy;
    if (CommandFor({"x-www-browser"}, env, "the x-www-browser alternative", command,
                   &alternativeWhy)) {
        return true;
    }
    *err = desktopWhy + (browserWhy.empty() ? "" : "; " + browserWhy) + "; " + alternativeWhy;
    return false;
}
}  // namespace winreg::discovery
