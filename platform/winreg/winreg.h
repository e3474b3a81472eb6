// The six registry functions the launcher needs, with the Win32 signatures (their types
// and constants are in win32_types.h), so that code written against the Windows registry
// builds here unchanged. On Windows they are the system's own (winreg-win32.cpp); on
// Linux (winreg.cpp) keys and values live in SQLite files (see registry_store.h):
// HKEY_LOCAL_MACHINE is the user's overlay over the machine's system store, read
// together and written in the overlay only (layered_store.h); the other roots are the
// user's store alone. The key
// HKEY_LOCAL_MACHINE\Software\Classes\http\shell\open\command is answered from the
// desktop's default web browser while neither store holds such a key
// (browser_discovery.h).
//
// Behaviour callers may rely on:
// - Key paths are backslash-separated, below a predefined root; one trailing backslash
//   is ignored. Key and value names compare case-insensitively (ASCII letters only).
// - Values keep their type and their exact bytes; sizes are in bytes. A string stored
//   without a terminating NUL is returned without one.
// - RegEnumValueA enumerates the values of a key ordered by name, compared byte by byte
//   with ASCII letters folded to upper case; the unnamed value (empty name) comes first.
//   A handle reads its key's values once and answers every index from that reading
//   while neither store changes, so a loop over all indexes costs one reading.
// - The registry leaves open what an enumeration gives when the key changes meanwhile;
//   here a caller that goes on index by index (the next index, or the same one again)
//   goes on after the last name it was given, over the key as it is now: no value comes
//   twice, values added or deleted after that name are seen as they now are, those
//   before it are not, and ERROR_NO_MORE_ITEMS follows the last. Index 0 starts over;
//   any other index counts from the start of the key as last read. A key deleted
//   meanwhile gives ERROR_KEY_DELETED.
// - A store file that the user may not write, or that has no write permission bit at
//   all (an administrator's lock, honoured for root too), opens for reading only: asking
//   for write access then gives ERROR_ACCESS_DENIED.
// - Handles are checked against a table of open handles; an unknown or closed handle
//   gives ERROR_INVALID_HANDLE and is never dereferenced.
#pragma once

#include <cstddef>
#include <string>

#include "winreg/win32_types.h"

namespace winreg {

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition);

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);

LONG RegCloseKey(HKEY hKey);

// Not a Win32 function: the number of handles opened and not yet closed in this
// process. Tests use it to prove that every path closes what it opened.
std::size_t OpenHandleCount();

// Not a Win32 function: words for a registry function's failure on the key
// hKey\lpSubKey (hKey a predefined root), naming what is at fault and why, for a program
// to tell its user; forWriting says whether the call was to change the key. On Linux
// they name the settings store at fault and its own reason, as the failing call kept it
// for its thread (ask on that thread, before another registry call fails), on Windows
// the registry's code. Empty when the result is no failure of where the settings are
// kept: success, a key or value that is not there, or a call made wrongly.
std::string DescribeFailure(HKEY hKey, LPCSTR lpSubKey, LONG result, bool forWriting);

}  // namespace winreg
