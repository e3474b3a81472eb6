// The launcher's settings: browser path, user address and the installed default
// address, kept in the registry, and browser discovery from the http open command.
// No window toolkit here; messages go out through MessageSink.
#pragma once

#include <string>

namespace pagelaunch {

// Shows a string of the program's string table to the user (a message box with OK
// in the program; a recorder in tests). Returns after the user has closed it.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ShowMessage(unsigned int stringId) = 0;
};

class LaunchSettings {
public:
    explicit LaunchSettings(MessageSink& messages) : messages_(messages) {}

    std::string GetBrowserPath(bool bRediscover);
    std::string GetUserServiceURL();
    std::string GetServiceURL();
    void SaveBrowserPath(const std::string& path);
    void SaveUserServiceURL(const std::string& url);

private:
    MessageSink& messages_;
};

}  // namespace pagelaunch
