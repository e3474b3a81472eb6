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

// The five settings operations kept in the registry; the application object's
// members of the same names (LaunchSettingsOps in launch_loop.h) call these.
class LaunchSettings {
public:
    explicit LaunchSettings(MessageSink& messages) : messages_(messages) {}

    std::string GetBrowserPath(bool bRediscover);
    std::string GetUserServiceURL();
    std::string GetServiceURL();
    void SaveBrowserPath(const std::string& path);
    void SaveUserServiceURL(const std::string& url);

private:
    // Reads a value of the settings key as text; the empty text when the key or the
    // value cannot be read. Opens and closes the key.
    std::string ReadSetting(const std::string& valueName);
    // Stores a text as a REG_SZ value of the settings key, making the key when needed.
    // Failures are silent. Opens and closes the key.
    void WriteSetting(const std::string& valueName, const std::string& text);

    MessageSink& messages_;
};

}  // namespace pagelaunch
