#include "winreg/browser_discovery.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "process/command_line.h"

namespace winreg::discovery {

namespace {

constexpr std::string_view kHttpType = "x-scheme-handler/http";
// Desktop and list files are small; anything larger is not one.
constexpr std::streamsize kMaxFileBytes = 1 << 20;

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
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

// Folders of a colon-separated list; relative entries are ignored, as the XDG base
// directory rules ask.
std::vector<std::string> AbsoluteFolders(const std::string& list) {
    std::vector<std::string> folders;
    for (std::string& folder : Split(list, ':')) {
        if (folder.empty() || folder.front() != '/') continue;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folders.push_back(std::move(folder));
    }
    return folders;
}

bool ReadSmallFile(const std::string& path, std::string* text) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

// Groups of key=value lines, as desktop entries and mimeapps.list files write them.
// Within a group the first occurrence of a key counts.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;

KeyFile ParseKeyFile(const std::string& text) {
    KeyFile groups;
    std::map<std::string, std::string>* group = nullptr;
    for (const std::string& rawLine : Split(text, '\n')) {
        const std::string_view line = Trim(rawLine);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            group = close == std::string_view::npos
                        ? nullptr
                        : &groups[std::string(line.substr(1, close - 1))];
            continue;
        }
        const std::size_t equals = line.find('=');
        if (group == nullptr || equals == std::string_view::npos) continue;
        group->emplace(std::string(Trim(line.substr(0, equals))),
                       std::string(Trim(line.substr(equals + 1))));
    }
    return groups;
}

// The desktop file IDs listed for the http scheme in one group; MIME types compare
// case-insensitively.
std::vector<std::string> HttpHandlers(const KeyFile& file, const char* groupName) {
    std::vector<std::string> ids;
    const auto group = file.find(groupName);
    if (group == file.end()) return ids;
    for (const auto& [type, list] : group->second) {
        if (AsciiLower(type) != kHttpType) continue;
        for (const std::string& id : Split(list, ';')) {
            const std::string_view trimmed = Trim(id);
            if (!trimmed.empty()) ids.emplace_back(trimmed);
        }
        break;
    }
    return ids;
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A desktop file ID "a-b-c.desktop" names applications/a-b-c.desktop, or the same with
// any of its dashes standing for a subfolder boundary.
bool FindUnder(const std::string& folder, const std::string& rest, std::string* path) {
    const std::string direct = folder + "/" + rest;
    if (IsFile(direct)) {
        *path = direct;
        return true;
    }
    for (std::size_t dash = rest.find('-'); dash != std::string::npos;
         dash = rest.find('-', dash + 1)) {
        const std::string sub = folder + "/" + rest.substr(0, dash);
        if (IsFolder(sub) && FindUnder(sub, rest.substr(dash + 1), path)) return true;
    }
    return false;
}

struct DesktopEntry {
    std::string path;
    std::string exec;
};

// General desktop entry string escapes; other backslash pairs stay for the Exec rules.
std::string UnescapeString(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            const char* replacement = nullptr;
            switch (next) {
                case 's':
                    replacement = " ";
                    break;
                case 'n':
                    replacement = "\n";
                    break;
                case 't':
                    replacement = "\t";
                    break;
                case 'r':
                    replacement = "\r";
                    break;
                case '\\':
                    replacement = "\\";
                    break;
                default:
                    break;
            }
            if (replacement != nullptr) {
                out += replacement;
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// The installed desktop entry for an ID, or false.
bool FindInstalledEntry(const std::string& id, const std::vector<std::string>& folders,
                        DesktopEntry* entry) {
    // An ID names a file below the applications folders and never leaves them.
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos ||
        id.front() == '.') {
        return false;
    }
    for (const std::string& folder : folders) {
        std::string path;
        if (!FindUnder(folder, id, &path)) continue;
        // The first file found for an ID hides any later one, installed or not.
        std::string text;
        if (!ReadSmallFile(path, &text)) return false;
        const KeyFile file = ParseKeyFile(text);
        const auto group = file.find("Desktop Entry");
        if (group == file.end()) return false;
        const auto& keys = group->second;
        const auto type = keys.find("Type");
        const auto exec = keys.find("Exec");
        const auto hidden = keys.find("Hidden");
        if (type == keys.end() || type->second != "Application") return false;
        if (exec == keys.end()) return false;
        if (hidden != keys.end() && hidden->second == "true") return false;
        entry->path = path;
        entry->exec = UnescapeString(exec->second);
        return true;
    }
    return false;
}

bool IsReserved(char c) {
    static constexpr std::string_view kReserved = "\t\n\"'\\><~|&;$*?#()`";
    return kReserved.find(c) != std::string_view::npos;
}

// Removes the field codes of one argument. kept is false when the argument was nothing
// but a field code and so disappears.
bool StripFieldCodes(const std::string& argument, std::string* out, bool* kept,
                     std::string* error) {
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
            *error = "a lone % at the end of an argument";
            return false;
        }
        const char code = argument[++i];
        if (code == '%') {
            result += '%';
            onlyCodes = false;
        } else if (kCodes.find(code) == std::string_view::npos) {
            *error = std::string("unknown field code %") + code;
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

}  // namespace

XdgEnvironment XdgEnvironment::FromProcess() {
    XdgEnvironment env;
    env.home = EnvText("HOME");
    env.configHome = EnvText("XDG_CONFIG_HOME");
    env.configDirs = EnvText("XDG_CONFIG_DIRS");
    env.dataHome = EnvText("XDG_DATA_HOME");
    env.dataDirs = EnvText("XDG_DATA_DIRS");
    env.currentDesktop = EnvText("XDG_CURRENT_DESKTOP");
    const char* path = std::getenv("PATH");
    env.path = path != nullptr ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin");
    return env;
}

namespace {

std::string HomeOr(const XdgEnvironment& env, const std::string& value, const char* below) {
    if (!value.empty() && value.front() == '/') return value;
    if (env.home.empty() || env.home.front() != '/') return {};
    return env.home + below;
}

std::vector<std::string> ConfigFolders(const XdgEnvironment& env) {
    std::vector<std::string> folders;
    const std::string home = HomeOr(env, env.configHome, "/.config");
    if (!home.empty()) folders.push_back(home);
    for (std::string& folder :
         AbsoluteFolders(env.configDirs.empty() ? "/etc/xdg" : env.configDirs)) {
        folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<std::string> DataFolders(const XdgEnvironment& env) {
    std::vector<std::string> folders;
    const std::string home = HomeOr(env, env.dataHome, "/.local/share");
    if (!home.empty()) folders.push_back(home);
    for (std::string& folder :
         AbsoluteFolders(env.dataDirs.empty() ? "/usr/local/share/:/usr/share/" : env.dataDirs)) {
        folders.push_back(std::move(folder));
    }
    return folders;
}

}  // namespace

std::vector<MimeappsFile> MimeappsListFiles(const XdgEnvironment& env) {
    std::vector<std::string> desktops;
    for (const std::string& name : Split(env.currentDesktop, ':')) {
        if (!name.empty() && name.find('/') == std::string::npos)
            desktops.push_back(AsciiLower(name));
    }
    std::vector<MimeappsFile> files;
    const auto addFolder = [&](const std::string& folder) {
        for (const std::string& desktop : desktops) {
            files.push_back({folder + "/" + desktop + "-mimeapps.list", true});
        }
        files.push_back({folder + "/mimeapps.list", false});
    };
    for (const std::string& folder : ConfigFolders(env)) addFolder(folder);
    for (const std::string& folder : DataFolders(env)) addFolder(folder + "/applications");
    return files;
}

std::vector<std::string> ApplicationFolders(const XdgEnvironment& env) {
    std::vector<std::string> folders;
    for (const std::string& folder : DataFolders(env)) folders.push_back(folder + "/applications");
    return folders;
}

bool SplitExec(const std::string& exec, std::vector<std::string>* arguments, std::string* error) {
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
                *error = "a double quote is not closed";
                return false;
            }
            if (i < n && exec[i] != ' ') {
                *error = "text follows a closing double quote";
                return false;
            }
        } else {
            while (i < n && exec[i] != ' ') {
                if (IsReserved(exec[i])) {
                    *error = std::string("the reserved character '") + exec[i] +
                             "' stands outside double quotes";
                    return false;
                }
                argument += exec[i++];
            }
        }
        std::string stripped;
        bool kept = false;
        if (!StripFieldCodes(argument, &stripped, &kept, error)) return false;
        if (kept) result.push_back(std::move(stripped));
    }
    if (result.empty()) {
        *error = "no program is named";
        return false;
    }
    *arguments = std::move(result);
    return true;
}

bool DefaultHttpCommand(const XdgEnvironment& env, std::string* command, std::string* why) {
    const std::vector<std::string> folders = ApplicationFolders(env);
    std::vector<std::pair<MimeappsFile, KeyFile>> lists;
    for (const MimeappsFile& file : MimeappsListFiles(env)) {
        std::string text;
        if (ReadSmallFile(file.path, &text)) lists.emplace_back(file, ParseKeyFile(text));
    }

    DesktopEntry entry;
    bool found = false;
    for (const auto& [file, keys] : lists) {
        for (const std::string& id : HttpHandlers(keys, "Default Applications")) {
            if (FindInstalledEntry(id, folders, &entry)) {
                found = true;
                break;
            }
        }
        if (found) break;
    }
    if (!found) {
        std::set<std::string> removed;
        for (const auto& [file, keys] : lists) {
            if (file.desktopSpecific) continue;
            for (const std::string& id : HttpHandlers(keys, "Added Associations")) {
                if (removed.count(id) == 0 && FindInstalledEntry(id, folders, &entry)) {
                    found = true;
                    break;
                }
            }
            if (found) break;
            for (const std::string& id : HttpHandlers(keys, "Removed Associations")) {
                removed.insert(id);
            }
        }
    }
    if (!found) {
        *why = "no installed application is associated with x-scheme-handler/http";
        return false;
    }

    std::vector<std::string> arguments;
    std::string error;
    if (!SplitExec(entry.exec, &arguments, &error)) {
        *why = "the Exec line of " + entry.path + " cannot be parsed: " + error;
        return false;
    }
    const std::string program = process::ResolveProgram(
        arguments.front(), env.path, QuotableProgramProbe(), process::SearchRule::kAbsoluteOnly);
    if (program.empty()) {
        *why = "the program " + arguments.front() + " of " + entry.path + " was not found";
        return false;
    }
    arguments.erase(arguments.begin());
    *command = process::JoinCommandLine(program, arguments);
    return true;
}

}  // namespace winreg::discovery
