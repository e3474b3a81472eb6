#include "launch_settings.h"

#include <vector>

#include "resources.h"
#include "winreg/winreg.h"

using namespace winreg;

namespace pagelaunch {

namespace {

// The program's own settings key, and the key under which the system registers the
// command that opens http addresses (named with a trailing backslash, which the
// registry ignores).
const char kSettingsKey[] = "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";
const char kHttpCommandKey[] = "Software\\Classes\\http\\shell\\open\\command\\";

// The enumeration asks for the first value's name into a buffer of this many bytes.
constexpr DWORD kNameBufferSize = 32;

}  // namespace

// The three value names, made at program start and kept for the whole run.
const std::string strBrowserPathValue = "Browser Path";
const std::string strUserServiceURLValue = "User Service URL";
const std::string strServiceURLValue = "Service URL";

// Reads one value of the open key: its size first, then its bytes into a buffer one
// byte longer, whose last byte stays NUL. The text ends at the first NUL, so data
// stored with or without its own terminator reads the same. Empty on any failure,
// including a value that grew between the two steps.
static std::string ReadValueText(HKEY hKey, const char* valueName) {
    DWORD dwType = 0;
    DWORD cbData = 0;
    if (RegQueryValueExA(hKey, valueName, nullptr, &dwType, nullptr, &cbData) != ERROR_SUCCESS) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<std::size_t>(cbData) + 1, '\0');
    if (RegQueryValueExA(hKey, valueName, nullptr, &dwType, reinterpret_cast<LPBYTE>(buffer.data()),
                         &cbData) != ERROR_SUCCESS) {
        return std::string();
    }
    return std::string(buffer.data());
}

void LaunchSettings::Diagnose(const char* subKey, long result, bool forWriting) {
    const std::string why =
        DescribeFailure(HKEY_LOCAL_MACHINE, subKey, static_cast<LONG>(result), forWriting);
    if (why.empty()) return;
    ShowStoreProblem(why, forWriting);
    if (diagnostics_ == nullptr) return;
    const std::string line =
        std::string("pagelaunch: ") +
        (forWriting ? "cannot save the settings: " : "cannot read the settings: ") + why;
    if (line == lastDiagnosis_) return;
    lastDiagnosis_ = line;
    *diagnostics_ << line << std::endl;
}

std::string LaunchSettings::ReadSetting(const std::string& valueName) {
    HKEY hKey = nullptr;
    const LONG lResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_ALL_ACCESS, &hKey);
    if (lResult != ERROR_SUCCESS) {
        Diagnose(kSettingsKey, lResult, false);
        return std::string();
    }
    lastDiagnosis_.clear();
    std::string text = ReadValueText(hKey, valueName.c_str());
    RegCloseKey(hKey);
    return text;
}

void LaunchSettings::WriteSetting(const std::string& valueName, const std::string& text) {
    HKEY hKey = nullptr;
    DWORD dwDisposition = 0;
    char szClass[] = "";
    LONG lResult =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, szClass, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &hKey, &dwDisposition);
    if (lResult != ERROR_SUCCESS) {
        Diagnose(kSettingsKey, lResult, true);
        return;
    }
    // A failed write leaves the old setting without a message box; only the diagnostic
    // line tells of it.
    lResult = RegSetValueExA(hKey, valueName.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1));
    RegCloseKey(hKey);
    if (lResult != ERROR_SUCCESS) {
        Diagnose(kSettingsKey, lResult, true);
    } else {
        lastDiagnosis_.clear();
    }
}

std::string LaunchSettings::GetBrowserPath(bool bRediscover) {
    if (!bRediscover) {
        // A stored path is the user's choice and is returned as it stands.
        std::string strPath = ReadSetting(strBrowserPathValue);
        if (!strPath.empty()) return strPath;
    }

    std::string strCommand;
    bool bFound = false;
    HKEY hKey = nullptr;
    const LONG lOpened =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHttpCommandKey, 0, KEY_ALL_ACCESS, &hKey);
    if (lOpened != ERROR_SUCCESS) Diagnose(kHttpCommandKey, lOpened, false);
    if (lOpened == ERROR_SUCCESS) {
        // Zero-filled, and its last byte forced to NUL below, so that the name read back
        // never runs past the buffer whatever the enumeration left in it.
        char szValueName[kNameBufferSize] = {};
        DWORD cchValueName = kNameBufferSize;
        DWORD dwType = 0;
        DWORD cbData = 0;
        const LONG lResult =
            RegEnumValueA(hKey, 0, szValueName, &cchValueName, nullptr, &dwType, nullptr, &cbData);
        if (lResult == ERROR_SUCCESS || lResult == ERROR_MORE_DATA) {
            szValueName[kNameBufferSize - 1] = '\0';
            std::vector<char> buffer(static_cast<std::size_t>(cbData) + 1, '\0');
            if (RegQueryValueExA(hKey, szValueName, nullptr, &dwType,
                                 reinterpret_cast<LPBYTE>(buffer.data()),
                                 &cbData) == ERROR_SUCCESS) {
                strCommand = buffer.data();
                bFound = true;
            }
        }
        RegCloseKey(hKey);
    }

    if (!bFound) {
        messages_.ShowMessage(kIdsNoBrowser);
        return std::string();
    }

    // The program is the quoted one: from the first double quote to the next. Taking
    // everything up to the last quote would bring the closing quote of the path and a
    // quoted "%1" after it along, and no program of that name starts. A command without
    // quotes is taken whole, one with a single quote gives nothing.
    const std::size_t first = strCommand.find('"');
    if (first == std::string::npos) return strCommand;
    const std::size_t next = strCommand.find('"', first + 1);
    if (next == std::string::npos) return std::string();
    return strCommand.substr(first + 1, next - first - 1);
}

std::string LaunchSettings::GetUserServiceURL() {
    return ReadSetting(strUserServiceURLValue);
}

std::string LaunchSettings::GetServiceURL() {
    return ReadSetting(strServiceURLValue);
}

void LaunchSettings::SaveBrowserPath(const std::string& path) {
    WriteSetting(strBrowserPathValue, path);
}

void LaunchSettings::SaveUserServiceURL(const std::string& url) {
    WriteSetting(strUserServiceURLValue, url);
}

}  // namespace pagelaunch
