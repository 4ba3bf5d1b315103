// The colour system over the root: the colour directory follows the root's
// Windows version ("<system folder>\COLOR" on 98 and Me, else
// "<system folder>\spool\drivers\color"), and a device's associations are
// one REG_MULTI_SZ value per device, named by the device, under a key of our
// own in HKLM, in the order they were made.
#include <cstring>
#include <string>
#include <vector>

#include "mscms.h"

namespace {

// Backs four exported calls that locate the colour directory and list, add or remove the profiles
// of a device. Adding and removing both read the device's whole list with Associated, edit it in
// memory and write it back with StoreAssociations. Only file names are stored; a profile's class
// is read from its header each time it is needed. Each export refuses a machine name before doing
// anything else and reports failure through the last error.
constexpr char kAssociations[] = "Software\\Tessaline\\Colour\\Associations";

bool IsWin9x() {
  OSVERSIONINFOA v;
  // GetVersionExA needs the size filled in beforehand. If the call fails, the version counts as
  // not 9x.
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

std::string ColourDirectory() {
  char sys[MAX_PATH];
  UINT n = GetSystemDirectoryA(sys, sizeof sys);
  // A result as large as the buffer is the size needed, not a length written. The empty string
  // returned here becomes ERROR_PATH_NOT_FOUND in GetColorDirectoryA.
  if (n == 0 || n >= sizeof sys) return std::string();
  return std::string(sys) + (IsWin9x() ? "\\COLOR" : "\\spool\\drivers\\color");
}

uint32_t BigEndian32(const uint8_t* p) {
  // Profile headers store numbers highest byte first: the bytes 73 63 6E 72 give 0x73636E72, the
  // scanner class.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The device class of a profile file of the colour directory, 0 when it is
// not a readable profile.
uint32_t DeviceClass(const std::string& name) {
  HANDLE f = CreateFileA((ColourDirectory() + "\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  // An ICC header is 128 bytes, so a file that yields fewer cannot be a profile.
  uint8_t head[128];
  DWORD got = 0;
  bool ok = ReadFile(f, head, sizeof head, &got, nullptr) && got == sizeof head;
  CloseHandle(f);
  // The signature "acsp" at offset 36 marks an ICC profile; the class read next is at offset 12.
  if (!ok || memcmp(head + 36, "acsp", 4) != 0) return 0;
  return BigEndian32(head + 12);
}

// A plain file name: no folder part, nothing that leaves the directory.
bool IsPlainName(const char* name) {
  if (!name || !*name || strlen(name) >= MAX_PATH) return false;
  // The colon is refused along with the slashes, since a drive prefix also leads out of the
  // directory.
  if (strpbrk(name, "\\/:")) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Returns the names in stored order. A missing key, a missing value and a value of another type
// all give an empty list.
std::vector<std::string> Associated(const char* device) {
  std::vector<std::string> out;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAssociations, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, device, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    // The two extra zero bytes end the walk even when the stored data lacks its terminators.
    std::vector<char> data(size + 2, 0);
    if (RegQueryValueExA(key, device, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS)
      for (size_t i = 0; i < size && data[i];) {
        // For "a.icm", "b.icm" and the closing zero, i goes 0, 6, 12 and stops at the empty name.
        std::string name(data.data() + i);
        i += name.size() + 1;
        out.push_back(name);
      }
  }
  RegCloseKey(key);
  return out;
}

BOOL StoreAssociations(const char* device, const std::vector<std::string>& names) {
  HKEY key;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAssociations, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  // An empty list is stored as no value at all, and a value already absent counts as success.
  if (names.empty()) {
    rc = RegDeleteValueA(key, device);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  } else {
    std::string data;
    // Each name brings its own terminator; the extra one below ends the list. The size passed on
    // counts these embedded zeros.
    for (const std::string& n : names) data += n + '\0';
    data += '\0';
    rc = RegSetValueExA(key, device, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
  }
  RegCloseKey(key);
  // Registry calls return their error instead of setting it, so it is passed on here, after the
  // close that might disturb it.
  if (rc != ERROR_SUCCESS) SetLastError(rc);
  return rc == ERROR_SUCCESS;
}

bool SameName(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

}  // namespace

extern "C" {

DLLEXPORT BOOL WINAPI GetColorDirectoryA(PCSTR machine, PSTR buffer, PDWORD size) {
  if (machine) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string dir = ColourDirectory();
  DWORD need = static_cast<DWORD>(dir.size() + 1);
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (!buffer || *size < need) {
    *size = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, dir.c_str(), need);
  *size = need;
  return TRUE;
}

DLLEXPORT BOOL WINAPI EnumColorProfilesA(PCSTR machine, PENUMTYPEA type, PBYTE buffer, PDWORD size, PDWORD count) {
  if (machine) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!type || !size || type->dwSize != sizeof(ENUMTYPEA) || type->dwVersion != ENUM_TYPE_VERSION ||
      !(type->dwFields & ET_DEVICENAME) || !type->pDeviceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string list;
  DWORD n = 0;
  for (const std::string& name : Associated(type->pDeviceName)) {
    // A file that is gone or unreadable has class 0 and so drops out of a search for any real
    // class, but is still listed when no class is asked for.
    if ((type->dwFields & ET_DEVICECLASS) && DeviceClass(name) != type->dwDeviceClass) continue;
    list += name + '\0';
    ++n;
  }
  list += '\0';
  // Set before the size check, so a size query also learns the number of matches.
  if (count) *count = n;
  DWORD need = static_cast<DWORD>(list.size());
  if (!buffer || *size < need) {
    *size = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, list.data(), need);
  *size = need;
  // With no match the list is still one byte, the closing zero. A size query therefore answers 1,
  // and the second call writes the empty list but returns FALSE.
  if (n == 0) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

DLLEXPORT BOOL WINAPI AssociateColorProfileWithDeviceA(PCSTR machine, PCSTR profile, PCSTR device) {
  if (machine) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!IsPlainName(profile) || !device || !*device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Class 0 covers both a missing file and one without a valid header, so both report
  // ERROR_FILE_NOT_FOUND.
  if (DeviceClass(profile) == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<std::string> names = Associated(device);
  // A repeated association succeeds without writing and keeps its original place; names compare
  // without regard to case.
  for (const std::string& n : names)
    if (SameName(n, profile)) return TRUE;
  names.emplace_back(profile);
  return StoreAssociations(device, names);
}

DLLEXPORT BOOL WINAPI DisassociateColorProfileFromDeviceA(PCSTR machine, PCSTR profile, PCSTR device) {
  if (machine) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!IsPlainName(profile) || !device || !*device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> names = Associated(device), kept;
  for (const std::string& n : names)
    if (!SameName(n, profile)) kept.push_back(n);
  // Equal sizes mean no name matched. Removing the last name leaves kept empty, which makes
  // StoreAssociations delete the value.
  if (kept.size() == names.size()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return StoreAssociations(device, kept);
}

}  // extern "C"
