// The application data folder of the root's logon user (GetUserNameA's
// name), made with its parents and named in HKCU Shell Folders "AppData".
#include "appdata.h"

#include <cstdio>

#include "windows.h"

namespace mkroot {

namespace {

constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Creates each missing parent before its child. The search starts at index 3, past "C:\", so for
// "C:\Users\Ann\AppData" the calls make "C:\Users", "C:\Users\Ann", then the whole path once no
// backslash is left.
bool MakeFolders(const std::string& path) {
  for (size_t at = path.find('\\', 3);; at = path.find('\\', at + 1)) {
    std::string part = path.substr(0, at);
    if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (at == std::string::npos) return true;
  }
}

}  // namespace

std::string AppDataFolder(const tl::Identity& id, const std::string& user) {
  // On the non-NT family the folder is shared, so the user name plays no part.
  if (id.platformId != VER_PLATFORM_WIN32_NT) return tl::WindowsDirWin() + "\\Application Data";
  if (id.major >= 6) return "C:\\Users\\" + user + "\\AppData\\Roaming";
  return "C:\\Documents and Settings\\" + user + "\\Application Data";
}

bool WriteAppData(const tl::Identity& id, bool rewrite) {
  HKEY k = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) {
    fprintf(stderr, "mkroot: cannot write HKCU\\%s (error %ld)\n", kShellFolders, static_cast<long>(rc));
    return false;
  }
  bool ok = true;
  // Null buffers make this a test of presence alone: an existing value stays whatever it holds,
  // and its folder is then not created either.
  if (rewrite || RegQueryValueExA(k, "AppData", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    char user[UNLEN + 1] = {};
    DWORD size = sizeof user;
    std::string name = GetUserNameA(user, &size) ? user : "User";
    std::string folder = AppDataFolder(id, name);
    if (!MakeFolders(folder)) {
      fprintf(stderr, "mkroot: cannot make the folder %s\n", folder.c_str());
      ok = false;
    }
    // The value is written even when the folder could not be made; ok already holds that failure,
    // so the caller still gets false. The size counts the terminating NUL, as REG_SZ data
    // requires.
    rc = RegSetValueExA(k, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                        static_cast<DWORD>(folder.size() + 1));
    if (rc != ERROR_SUCCESS) {
      fprintf(stderr, "mkroot: cannot write the AppData value (error %ld)\n", static_cast<long>(rc));
      ok = false;
    }
  }
  RegCloseKey(k);
  return ok;
}

}  // namespace mkroot
