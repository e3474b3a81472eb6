// The Win32 names the registry functions are declared with (winreg.h): the types, the
// predefined roots, access rights, options, value types and result codes, with their
// Windows values, so that code written against the Windows registry builds here
// unchanged.
#pragma once

#include <cstdint>

namespace winreg {

using BYTE = unsigned char;
using LPBYTE = BYTE*;
using DWORD = std::uint32_t;
using LPDWORD = DWORD*;
using LONG = std::int32_t;
using BOOL = int;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using ULONG_PTR = std::uintptr_t;
using REGSAM = DWORD;
using LSTATUS = LONG;

// Left incomplete on purpose of type checking: an HKEY cannot be dereferenced or mixed up with
// another pointer type, and it carries nothing but its numeric value.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Predefined roots. Their values are the well-known Win32 ones; they are never
// dereferenced.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(ULONG_PTR{0x80000000});
// ULONG_PTR is unsigned, so in a 64-bit build the value widens with zeros, to 0x0000000080000001.
// The roots are const and not constexpr because a constant expression may not contain
// reinterpret_cast.
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(ULONG_PTR{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(ULONG_PTR{0x80000002});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(ULONG_PTR{0x80000003});

// Access rights.
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM SYNCHRONIZE = 0x00100000;
inline constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
// The same bit as STANDARD_RIGHTS_READ, so KEY_READ and KEY_WRITE overlap in 0x20000. A test for
// write access has to look at KEY_SET_VALUE or KEY_CREATE_SUB_KEY, not at any shared bit.
inline constexpr REGSAM STANDARD_RIGHTS_WRITE = READ_CONTROL;
// Covers bits 16 to 20, SYNCHRONIZE among them, which is why KEY_ALL_ACCESS has to mask that bit
// out again.
inline constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
// The two WOW64 flags choose a registry view and grant nothing; KEY_ALL_ACCESS does not include
// them.
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ =
    (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE;
inline constexpr REGSAM KEY_WRITE =
    (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE;
inline constexpr REGSAM KEY_ALL_ACCESS =
    (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
     KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
    ~SYNCHRONIZE;
// 0x1F0000 with the six key rights 0x3F gives 0x1F003F; without SYNCHRONIZE (0x100000) that is
// 0xF003F.
static_assert(KEY_ALL_ACCESS == 0xF003F);
// 0x20000 + 0x1 + 0x8 + 0x10.
static_assert(KEY_READ == 0x20019);
// 0x20000 + 0x2 + 0x4.
static_assert(KEY_WRITE == 0x20006);

// Options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x00000000;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x00000001;
// Dispositions are reported back by RegCreateKeyExA, while options are passed in; the value 1
// occurs in both sets, so the two must not be mixed.
inline constexpr DWORD REG_CREATED_NEW_KEY = 0x00000001;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 0x00000002;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
// The numbers are stored with the values and so must stay as they are; 8 to 10 have no name here.
inline constexpr DWORD REG_QWORD = 11;

// Results.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_BUSY = 170;
// Not a final failure: the caller's buffer was too small, and a larger one can succeed.
inline constexpr LONG ERROR_MORE_DATA = 234;
// The normal end of an enumeration, returned once the index is past the last item.
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_NOACCESS = 998;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

}  // namespace winreg
