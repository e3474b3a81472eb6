// regtool on Windows: the registry is the system's own. regtool reads and sets values
// through the registry functions, and reg.exe does the rest. HKEY_LOCAL_MACHINE is the
// machine's registry, changed by an administrator; the Linux edition's separate system
// store, and so --system and list --source, have nothing to stand for here.
#include <sstream>

#include "regtool_store.h"
#include "winreg/winreg.h"

namespace regtool {

using namespace winreg;

namespace {

constexpr const char kUsageText[] =
    "usage: regtool get KEY [NAME]\n"
    "       regtool set KEY NAME TEXT\n"
    "       regtool list KEY\n"
    "       regtool --help | --version\n"
    "KEY is a root (HKLM, HKCU, HKCR, HKU or the long names) and a backslash path;\n"
    "NAME '' is the unnamed value. regtool works on the Windows registry; for delete,\n"
    "import and export use reg.exe. --system and list --source are for the Linux\n"
    "edition's settings stores: on Windows, HKLM is the machine's registry, which an\n"
    "administrator changes.\n";

// Deleting, importing and exporting are what reg.exe does on Windows.
int UseRegExe(const Context& context, const std::string& command) {
    return context.Error(kUsage, command + " is not available on Windows; use reg " + command);
}

}  // namespace

const char* Usage() {
    return kUsageText;
}

bool TakeOptions(Context* context, std::vector<std::string>* args, int* status) {
    if (!args->empty() && (*args)[0] == "--trust-store") {
        *status = context->Error(kUsage,
                                 "--trust-store is for the Linux edition, whose settings live in "
                                 "store files; on Windows the registry guards its own keys");
        return false;
    }
    if (!args->empty() && (*args)[0] == "--system") {
        *status = context->Error(kUsage,
                                 "--system is for the Linux edition, whose machine settings live "
                                 "in a store of their own; on Windows HKLM is the machine's "
                                 "registry: run regtool as an administrator to change it");
        return false;
    }
    if (args->size() == 3 && (*args)[0] == "list" && (*args)[1] == "--source") {
        *status = context->Error(kUsage,
                                 "list --source is for the Linux edition, whose values come from "
                                 "more than one store; on Windows every value is the registry's");
        return false;
    }
    return true;
}

std::unique_ptr<CommandScope> BeginCommand(const Context& /*context*/,
                                           const std::string& /*command*/) {
    // The registry keeps its own consistency; there is nothing to hold for a command.
    return nullptr;
}

int Get(const Context& context, const std::string& keyText, const std::string& name) {
    return GetThroughRegistry(context, keyText, name);
}

int List(const Context& context, const std::string& keyText, bool /*withSource*/) {
    KeyPath path;
    HKEY key = nullptr;
    const int status = OpenForReading(context, keyText, &path, &key);
    if (status != kOk) return status;
    std::ostringstream lines;
    const int listed = ListValueLines(context, path, key, nullptr, lines);
    if (listed != kOk) return listed;
    return context.Write(lines.str());
}

// One value, made with any missing keys above it, through the registry functions.
int Set(const Context& context, const std::string& keyText, const std::string& name,
        const std::string& text) {
    KeyPath path;
    int status = kOk;
    if (!ParseKeyArgument(context, keyText, &path, &status)) return status;
    HKEY root = nullptr;
    std::string subKey;
    SplitForApi(path, &root, &subKey);
    HKEY key = nullptr;
    DWORD disposition = 0;
    char emptyClass[] = "";
    LONG result = RegCreateKeyExA(root, subKey.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE | KEY_QUERY_VALUE, nullptr, &key, &disposition);
    if (result == ERROR_BAD_PATHNAME) return context.Error(kUsage, "bad key path: " + keyText);
    if (result != ERROR_SUCCESS) return StoreFailure(context, path, result, true);
    result =
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return StoreFailure(context, path, result, true);
    return kOk;
}

int Delete(const Context& context, const std::string&, const std::string*) {
    return UseRegExe(context, "delete");
}

int Import(const Context& context, const std::string&) {
    return UseRegExe(context, "import");
}

int Export(const Context& context, const std::string&, bool) {
    return UseRegExe(context, "export");
}

}  // namespace regtool
