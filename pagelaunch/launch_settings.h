// The launcher's settings: browser path, user address and the installed default
// address, kept in the registry, and browser discovery from the http open command.
// No window toolkit here; messages go out through MessageSink.
#pragma once

#include <ostream>
#include <string>

namespace pagelaunch {

// Shows a string of the program's string table to the user (a message box with OK
// in the program; a recorder in tests). Returns after the user has closed it.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ShowMessage(unsigned int stringId) = 0;
    // The same for a text made at run time (a settings store that cannot be used).
    virtual void ShowText(const std::string& text) = 0;
};

// The five settings operations kept in the registry; the application object's
// members of the same names (LaunchSettingsOps in launch_loop.h) call these.
//
// A store that cannot be read or written gives the same quiet empty text or silent
// failure as a missing setting, so that the launch goes on as it always has. So that the
// user can still learn why, the first such failure in the life of the object (once per
// start of the program) is also shown in a message box that names the store file and
// the reason, and each failure writes one line to `diagnostics` (standard error in the
// program): which store could not be read or written, and why. The same line is not
// repeated while the failure lasts. The Windows edition reads the system's registry,
// whose keys a user may rightly be unable to write, and shows no such box.
class LaunchSettings {
public:
    explicit LaunchSettings(MessageSink& messages, std::ostream* diagnostics = nullptr)
        : messages_(messages), diagnostics_(diagnostics) {}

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
    // Reports a registry result that is a store failure, not a missing key or value.
    void Diagnose(const char* subKey, long result, bool forWriting);
    // Tells the user of a store failure in a message box, the first in the life of the
    // object: on Linux only (launch_settings-posix.cpp); launch_settings-win32.cpp says why.
    void ShowStoreProblem(const std::string& why, bool forWriting);

    MessageSink& messages_;
    std::ostream* diagnostics_;
    std::string lastDiagnosis_;
    bool storeProblemShown_ = false;
};

}  // namespace pagelaunch
