// The settings operations on the real registry of a Windows system (under test, the
// registry of the private Wine prefix): the values the product's installation and the
// launcher share, the http open command, and a key the user may only read.
#include "winreg/winreg.h"

// After winreg.h: the system's names are macros that would rename its constants.
// clang-format off
#include <windows.h>
// clang-format on

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "launch_settings.h"

namespace pagelaunch {
namespace {

constexpr char kSettingsKey[] =
    "SOFTWARE\\Qorvel\\Mirrowen for Tesk\\CurrentVersion\\Configuration";
const char* const kValues[] = {"Browser Path", "User Service URL", "Service URL"};

class RecordingSink : public MessageSink {
public:
    void ShowMessage(unsigned int stringId) override { shown.push_back(stringId); }
    void ShowText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
    std::vector<unsigned int> shown;
};

// A value as the system stores it: type and exact bytes.
struct Stored {
    DWORD type = 0;
    std::string bytes;
};

std::optional<Stored> Query(const char* subKey, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    Stored value;
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size);
    if (result == ERROR_SUCCESS) {
        value.bytes.resize(size);
        result = RegQueryValueExA(key, name, nullptr, &value.type,
                                  reinterpret_cast<BYTE*>(value.bytes.data()), &size);
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return std::nullopt;
    return value;
}

void Put(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void Remove(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// Sets the key's access list from its text form; the owner keeps the right to change it
// back whatever the list says.
bool SetAccess(const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    HKEY key = nullptr;
    bool ok = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, WRITE_DAC, &key) == ERROR_SUCCESS;
    if (ok) {
        ok = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    return ok;
}

// The key's access list as it is, to be put back after a test changed it.
std::vector<char> SavedAccess() {
    HKEY key = nullptr;
    std::vector<char> descriptor;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, READ_CONTROL, &key) != ERROR_SUCCESS)
        return descriptor;
    DWORD size = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    descriptor.resize(size);
    if (size == 0 || RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size) !=
                         ERROR_SUCCESS)
        descriptor.clear();
    RegCloseKey(key);
    return descriptor;
}

void RestoreAccess(std::vector<char>& descriptor) {
    HKEY key = nullptr;
    if (descriptor.empty() ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, WRITE_DAC, &key) != ERROR_SUCCESS)
        return;
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data());
    RegCloseKey(key);
}

// Every test starts without the launcher's values and leaves the machine's as they were.
class LaunchSettingsRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        access_ = SavedAccess();
        ASSERT_FALSE(access_.empty());
        for (const char* name : kValues) {
            saved_.push_back(Query(kSettingsKey, name));
            Remove(name);
        }
    }
    void TearDown() override {
        EXPECT_EQ(winreg::OpenHandleCount(), 0u) << "an operation left a registry key open";
        RestoreAccess(access_);
        for (std::size_t i = 0; i < std::size(kValues); ++i) {
            Remove(kValues[i]);
            if (saved_[i]) Put(kValues[i], saved_[i]->bytes.c_str());
        }
    }

    RecordingSink sink_;
    LaunchSettings settings_{sink_};
    std::vector<std::optional<Stored>> saved_;
    std::vector<char> access_;
};

TEST_F(LaunchSettingsRegistryTest, SavedSettingsAreSystemStringsReadBack) {
    settings_.SaveBrowserPath("C:\\Program Files\\Web Browser\\browser.exe");
    settings_.SaveUserServiceURL("http://tesk-host:8080/admin");
    const auto path = Query(kSettingsKey, "Browser Path");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(path->bytes, std::string("C:\\Program Files\\Web Browser\\browser.exe", 41));
    EXPECT_EQ(settings_.GetBrowserPath(false), "C:\\Program Files\\Web Browser\\browser.exe");
    EXPECT_EQ(settings_.GetUserServiceURL(), "http://tesk-host:8080/admin");
    EXPECT_TRUE(sink_.shown.empty());
}

TEST_F(LaunchSettingsRegistryTest, ServiceUrlComesFromTheInstallation) {
    EXPECT_EQ(settings_.GetServiceURL(), "");
    Put("Service URL", "http://localhost:8080/");
    EXPECT_EQ(settings_.GetServiceURL(), "http://localhost:8080/");
    // The launcher only reads it.
    settings_.SaveUserServiceURL("http://elsewhere/");
    EXPECT_EQ(Query(kSettingsKey, "Service URL")->bytes, std::string("http://localhost:8080/", 23));
}

TEST_F(LaunchSettingsRegistryTest, DiscoveryReadsTheSystemsHttpCommand) {
    // The system's own command for http addresses, as the launcher takes it apart.
    const auto command = Query("Software\\Classes\\http\\shell\\open\\command", "");
    ASSERT_TRUE(command.has_value()) << "the system registers no http open command";
    const std::string text = command->bytes.c_str();
    // A quoted program is taken from the first double quote to the next one.
    const auto first = text.find('"');
    const auto next = first == std::string::npos ? first : text.find('"', first + 1);
    const std::string expected = first == std::string::npos || next == std::string::npos
                                     ? text
                                     : text.substr(first + 1, next - first - 1);
    EXPECT_EQ(settings_.GetBrowserPath(false), expected);
    EXPECT_EQ(settings_.GetBrowserPath(true), expected);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(sink_.shown.empty());
    // A stored path wins unless the user asks to rediscover.
    settings_.SaveBrowserPath("C:\\stored.exe");
    EXPECT_EQ(settings_.GetBrowserPath(false), "C:\\stored.exe");
    EXPECT_EQ(settings_.GetBrowserPath(true), expected);
}

TEST_F(LaunchSettingsRegistryTest, KeyTheUserMayOnlyReadGivesNothingAndKeepsEverything) {
    Put("Service URL", "http://installed/");
    Put("Browser Path", "C:\\stored.exe");
    // Everyone may read, nobody may write: the operations ask for all access, which the
    // system refuses, as it does to an account without administrator rights.
    ASSERT_TRUE(SetAccess("D:P(A;OICI;KR;;;WD)"));
    HKEY probe = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_ALL_ACCESS, &probe),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(settings_.GetServiceURL(), "");
    EXPECT_EQ(settings_.GetUserServiceURL(), "");
    settings_.SaveUserServiceURL("http://user/");
    settings_.SaveBrowserPath("C:\\other.exe");
    EXPECT_FALSE(Query(kSettingsKey, "User Service URL").has_value());
    EXPECT_EQ(Query(kSettingsKey, "Browser Path")->bytes, std::string("C:\\stored.exe", 14));
    EXPECT_EQ(Query(kSettingsKey, "Service URL")->bytes, std::string("http://installed/", 18));
    EXPECT_TRUE(sink_.shown.empty());
}

}  // namespace
}  // namespace pagelaunch
