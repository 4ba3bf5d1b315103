// The Windows version codes, the administrator test and the restart.
#include "setupcommon.h"

// Decides from the extended record first: 5.0 gives kOsNt5, while 5.1, 5.2 and a major above 5
// give kOsXp. A null record or a major below 5 falls through to the plain one, and with neither
// the answer is kOsUnknown.
WORD FineOsCode(const OSVERSIONINFOEXA* ex, const OSVERSIONINFOA* plain) {
  if (ex && ex->dwMajorVersion > 5) return kOsXp;
  if (ex && ex->dwMajorVersion == 5) return ex->dwMinorVersion == 0 ? kOsNt5 : kOsXp;
  if (!plain) return kOsUnknown;
  if (plain->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    // The mark is the second character because the text starts with a blank: " C " gives 'C'. The
    // first character is tested so that an empty text gives no mark.
    const char mark = plain->szCSDVersion[0] ? plain->szCSDVersion[1] : '\0';
    switch (plain->dwMinorVersion) {
      case 0:
        return mark == 'C' || mark == 'B' ? kOs95Osr2 : kOs95;
      case 10:
        return mark == 'A' ? kOs98Se : kOs98Me;
      case 90:
        return kOsMe;
      default:
        return kOsUnknown;
    }
  }
  if (plain->dwPlatformId == VER_PLATFORM_WIN32_NT) return plain->dwMajorVersion == 4 ? kOsNt4 : kOsNt3;
  return kOsUnknown;
}

// Folds what FineOsCode keeps apart: extended versions from 5.0 up share kOsNt5, and 9x minors
// other than 0 share kOs98Me, even a minor 50 that FineOsCode calls unknown.
WORD CoarseOsCode(const OSVERSIONINFOEXA* ex, const OSVERSIONINFOA* plain) {
  if (ex && ex->dwMajorVersion >= 5) return kOsNt5;
  if (!plain) return kOsUnknown;
  if (plain->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return plain->dwMinorVersion == 0 ? kOs95 : kOs98Me;
  if (plain->dwPlatformId == VER_PLATFORM_WIN32_NT) return plain->dwMajorVersion == 4 ? kOsNt4 : kOsNt3;
  return kOsUnknown;
}

namespace {

// Asks for both records because older systems refuse the extended size. A failed query reaches
// Decide as a null pointer.
template <WORD (*Decide)(const OSVERSIONINFOEXA*, const OSVERSIONINFOA*)>
WORD QueryOsCode() {
  OSVERSIONINFOEXA ex = {};
  ex.dwOSVersionInfoSize = sizeof ex;
  const bool exOk = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)) != FALSE;
  OSVERSIONINFOA plain = {};
  plain.dwOSVersionInfoSize = sizeof plain;
  const bool plainOk = GetVersionExA(&plain) != FALSE;
  return Decide(exOk ? &ex : nullptr, plainOk ? &plain : nullptr);
}

}  // namespace

WORD GetOsCode() { return QueryOsCode<CoarseOsCode>(); }
WORD GetOsCodeEx() { return QueryOsCode<FineOsCode>(); }

// Opening the machine's System key for full access is the test itself; a failed open counts as no
// administrator.
int IsAdministrator() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
  RegCloseKey(key);
  return 1;
}

int RestartWindows() {
  const WORD os = GetOsCode();
  // Windows 9x has no privileges to enable. The coarse code puts Me under kOs98Me, so two
  // comparisons cover the family.
  if (os == kOs95 || os == kOs98Me) return ExitWindowsEx(EWX_REBOOT, 0) ? 1 : 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
  TOKEN_PRIVILEGES privileges = {};
  int result = 0;
  if (LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The result is not read here: without the privilege ExitWindowsEx fails and the result stays
    // 0.
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    if (ExitWindowsEx(EWX_REBOOT, 0)) result = 1;
    // The privilege goes off again and the token is closed on every path.
    privileges.Privileges[0].Attributes = 0;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  CloseHandle(token);
  return result;
}
