// Starting the browser on Windows: the launcher's command line goes to CreateProcessA
// unchanged, and the browser splits it by its own rules, as it does when the shell
// starts it.
#include <windows.h>

#include <vector>

#include "process/process_starter.h"

namespace process {

bool Win32ProcessStarter::Start(const std::string& commandLine) {
    lastProcessId_ = 0;
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No application name: the program is the front of the line, found the way the
    // system finds it (quoted path, or the line tried at each blank).
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        lastError_ = GetLastError();
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    lastProcessId_ = info.dwProcessId;
    lastError_ = 0;
    return true;
}

}  // namespace process
