// The registration of the copied INF files, so that Plug and Play installs
// the device without asking when its cable is plugged in: 2000 and later
// hand each INF to SetupCopyOEMInfA, pointing back to the copied folder;
// 98 and Me copy it into inf\other under a provider-prefixed name, point its
// source disk at the copied folder, list inf\other in OtherDevicePath, copy
// the driver libraries into the system folder and drop the driver database
// so that it is built again. What an INF says is outside input: a provider
// that is no file name copies nothing, and the source-disk edit keeps the
// value's quoted fields whole.
#include <cstring>
#include <string>
#include <vector>

#include "presetup.h"
#include "setupcommon.h"

namespace presetup {

namespace {

std::string Upper(std::string s) {
  if (!s.empty()) CharUpperA(s.data());
  return s;
}

std::vector<std::string> FilesIn(const std::string& folder, const char* pattern) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((folder + "\\" + pattern).c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.emplace_back(d.cFileName);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return out;
}

std::string WindowsFolder() {
  char windows[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(windows, n) : std::string();
}

std::string SystemFolder() {
  char system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(system, n) : std::string();
}

// The file version of a module as one number; false without version data.
bool FileVersionOf(const std::string& path, uint64_t* version) {
  DWORD handle = 0, size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  *version = (static_cast<uint64_t>(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
  return true;
}

// A driver library replaces the system folder's file only when that one is
// missing, has no version or an older one. The new file is first copied
// beside it (where its version can be read) and then moved over it.
void CopyLibrary(const std::string& from, const std::string& systemFolder, const std::string& name) {
  const std::string to = systemFolder + "\\" + name, staged = systemFolder + "\\~" + name;
  uint64_t installed = 0, offered = 0;
  const bool present = GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool versioned = present && FileVersionOf(to, &installed);
  if (!versioned) {
    if (present) SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    CopyFileA(from.c_str(), to.c_str(), FALSE);
    return;
  }
  SetFileAttributesA(staged.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!CopyFileA(from.c_str(), staged.c_str(), FALSE)) return;
  // The copy takes the read-only attribute of the medium's file, which
  // would keep the staged file from being deleted.
  SetFileAttributesA(staged.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (FileVersionOf(staged, &offered) && offered > installed) {
    SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExA(staged.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
  }
  DeleteFileA(staged.c_str());
}

// The [SourceDisksNames] "1" value as the file holds it (at most 259
// characters): the key reader would drop the quotes of a value that begins
// and ends with one, and the fields' quotes decide which commas count.
std::string SourceDiskOne(const std::string& inf) {
  std::vector<char> section(32768);
  DWORD n =
      GetPrivateProfileSectionA("SourceDisksNames", section.data(), static_cast<DWORD>(section.size()), inf.c_str());
  for (size_t at = 0; at < n && section[at];) {
    std::string line(&section[at]);
    at += line.size() + 1;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
    if (key != "1") continue;
    std::string value = line.substr(equals + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    return value.substr(0, 259);
  }
  return "";
}

}  // namespace

int ResolveInfString(const char* text, char* output, DWORD size, const char* infPath) {
  if (!text || !output || size == 0) return 0;
  if (text[0] == '%') {
    std::string key = text + 1;
    if (!key.empty() && key.back() == '%') key.pop_back();
    return static_cast<int>(GetPrivateProfileStringA("Strings", key.c_str(), "", output, size, infPath));
  }
  size_t n = strlen(text);
  if (n > size - 1) n = size - 1;
  memcpy(output, text, n);
  output[n] = '\0';
  return 1;
}

bool IsProviderFileName(const std::string& provider) {
  if (provider.find("..") != std::string::npos) return false;
  for (unsigned char c : provider)
    if (c < 0x20 || c == 0x7F || strchr("\\/:*?\"<>|", c)) return false;
  return true;
}

std::string WithSourcePath(const std::string& value, const std::string& folder) {
  // Commas inside a quoted field are part of it.
  int commas = 0;
  size_t fourth = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') {
      quoted = !quoted;
    } else if (value[i] == ',' && !quoted && ++commas == 3) {
      fourth = i + 1;
      break;
    }
  }
  const std::string path = "\"" + folder + "\"";
  // A quote left open at the end is closed, so that the commas added count.
  if (fourth == std::string::npos)
    return value + (quoted ? "\"" : "") + std::string(static_cast<size_t>(3 - commas), ',') + path;
  // The fourth field runs to the next comma outside quotes.
  size_t end = fourth;
  quoted = false;
  for (; end < value.size(); ++end) {
    if (value[end] == '"') quoted = !quoted;
    if (value[end] == ',' && !quoted) break;
  }
  return value.substr(0, fourth) + path + value.substr(end);
}

BOOL InstallInf(const char* infPath, const char* location, DWORD mediaType, DWORD copyStyle, char* destination,
                DWORD destinationSize, DWORD* requiredSize, char** component) {
  const WORD os = GetOsCode();
  if (os == kOsNt5) {
    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    if (!setupapi) return FALSE;
    using CopyFn = BOOL(WINAPI*)(PCSTR, PCSTR, DWORD, DWORD, PSTR, DWORD, PDWORD, PSTR*);
    BOOL ok = FALSE;
    if (auto fn = reinterpret_cast<CopyFn>(GetProcAddress(setupapi, "SetupCopyOEMInfA")))
      ok = fn(infPath, location, mediaType, copyStyle, destination, destinationSize, requiredSize, component);
    DWORD error = GetLastError();
    FreeLibrary(setupapi);
    SetLastError(error);
    return ok;
  }
  if (os != kOs98Me || !infPath) return FALSE;
  const std::string path = infPath;
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return FALSE;
  const std::string sourceFolder = path.substr(0, slash + 1), file = path.substr(slash + 1);

  char provider[64] = {};
  GetPrivateProfileStringA("Version", "Provider", "", provider, sizeof provider, infPath);
  if (!provider[0]) return FALSE;
  char name[260] = {};
  ResolveInfString(provider, name, sizeof name, infPath);
  if (!IsProviderFileName(name)) return FALSE;
  const std::string windows = WindowsFolder();
  if (windows.empty()) return FALSE;
  const std::string copy = windows + "\\inf\\other\\" + name + file;
  if (GetFileAttributesA(copy.c_str()) != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
  const BOOL copied = CopyFileA(infPath, copy.c_str(), FALSE);
  DWORD attributes = GetFileAttributesA(copy.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(copy.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);

  char shortFolder[MAX_PATH] = {};
  DWORD n = GetShortPathNameA(sourceFolder.c_str(), shortFolder, MAX_PATH);
  std::string folder = n > 0 && n < MAX_PATH ? std::string(shortFolder, n) : sourceFolder;

  WritePrivateProfileStringA(nullptr, nullptr, nullptr, copy.c_str());
  const std::string value = SourceDiskOne(copy);
  if (copied && !value.empty()) {
    WritePrivateProfileStringA("SourceDisksNames", "1", WithSourcePath(value, folder).c_str(), copy.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, copy.c_str());
  }
  SetLastError(copied ? ERROR_SUCCESS : GetLastError());
  return copied;
}

bool AddOtherDevicePath() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS)
    return false;
  // Listed upper-cased; made, when missing, in the spelling Windows gives it.
  const std::string other = WindowsFolder() + "\\inf\\other", folder = Upper(other);
  DWORD attributes = GetFileAttributesA(other.c_str());
  if ((attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) &&
      !CreateDirectoryA(other.c_str(), nullptr)) {
    RegCloseKey(key);
    return false;
  }
  DWORD type = 0, size = 0;
  bool ok = true;
  if (RegQueryValueExA(key, "OtherDevicePath", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 1) {
    std::string value(size + folder.size() + 10, '\0');
    DWORD got = size;
    if (RegQueryValueExA(key, "OtherDevicePath", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) !=
        ERROR_SUCCESS) {
      RegCloseKey(key);
      return false;
    }
    value.resize(strnlen(value.c_str(), got));
    std::vector<std::string> entries;
    SplitFields(Upper(value).c_str(), ';', &entries, SetupVariant::kPreinstaller);
    bool listed = false;
    for (const std::string& e : entries) listed = listed || e == folder;
    if (!listed) {
      if (!value.empty()) value += ";";
      value += folder;
      // Written back with the type it had: an expandable list stays one.
      const DWORD keep = type == REG_EXPAND_SZ ? REG_EXPAND_SZ : REG_SZ;
      ok = RegSetValueExA(key, "OtherDevicePath", 0, keep, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    }
  } else {
    ok = RegSetValueExA(key, "OtherDevicePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                        static_cast<DWORD>(folder.size() + 1)) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

int InstallInfFiles(const State& state) {
  const std::string name = DriverFolderName(state.osCode);
  std::string base, target;
  if (name.empty() || !BaseAndTarget(&base, &target)) return kCopyNoMemory;
  const std::string driverFolder = target + "\\" + name;
  const bool nine = state.osCode == kOs98Me;
  const WORD fine = GetOsCodeEx();
  const UINT exclusionId =
      nine ? (fine == kOsMe ? kStrExcludeMe : kStrExclude98) : (fine == kOsXp ? kStrExcludeXp : kStrExclude2000);
  std::vector<std::string> excluded;
  SplitFields(Upper(Text(exclusionId)).c_str(), ',', &excluded, SetupVariant::kPreinstaller);

  if (nine) {
    SetLastError(ERROR_SUCCESS);
    if (!AddOtherDevicePath() && GetLastError() == ERROR_INSUFFICIENT_BUFFER) return kCopyNoMemory;
  }
  // Listed first: with SP_COPY_DELETESOURCE an INF leaves the folder as it goes.
  for (const std::string& inf : FilesIn(driverFolder, "*.inf")) {
    bool skip = false;
    for (const std::string& e : excluded) skip = skip || Upper(inf) == e;
    if (skip) continue;
    const std::string path = driverFolder + "\\" + inf;
    RemoveStaleInfCopies(path.c_str());
    SetLastError(ERROR_SUCCESS);
    if (!InstallInf(path.c_str(), driverFolder.c_str(), 1 /* SPOST_PATH */, 1 /* SP_COPY_DELETESOURCE */, nullptr, 0,
                    nullptr, nullptr) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER)
      return kCopyNoMemory;
  }
  if (nine) {
    const std::string system = SystemFolder();
    if (!system.empty())
      for (const std::string& dll : FilesIn(driverFolder, "*.dll")) CopyLibrary(driverFolder + "\\" + dll, system, dll);
    DeleteDriverDatabaseCache();
  }
  return 0;
}

}  // namespace presetup
