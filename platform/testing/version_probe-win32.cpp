// Prints the version information of the files it is given, one line each:
//   NAME<TAB>FileVersion<TAB>ProductVersion<TAB>CompanyName<TAB>FileDescription<TAB>OriginalFilename
// with "-" for what a file lacks. The Windows end-to-end checks read every installed
// binary's with it, as an administrator's inventory tool would.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Widen(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

std::string Value(const std::vector<char>& block, const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return "-";
    return Narrow(static_cast<const wchar_t*>(value));
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::wstring file = Widen(argv[i]);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
        std::vector<char> block(size);
        if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
            std::printf("%s\t-\t-\t-\t-\t-\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", argv[i], Value(block, L"FileVersion").c_str(),
                    Value(block, L"ProductVersion").c_str(), Value(block, L"CompanyName").c_str(),
                    Value(block, L"FileDescription").c_str(),
                    Value(block, L"OriginalFilename").c_str());
    }
    return status;
}
