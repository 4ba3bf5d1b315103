// NetShareDel of Windows 98 and Me: a share of the local machine is a key
// under HKLM\Software\Microsoft\Windows\CurrentVersion\Network\LanMan named
// as the share; deleting the share deletes that key with its values.
#include <string>

#include "internal/paths.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace {

const unsigned short kSuccess = 0;
const unsigned short kNetNameNotFound = 2310;  // NERR_NetNameNotFound
const unsigned short kBadNetPath = 53;         // ERROR_BAD_NETPATH
const unsigned short kInvalidParameter = 87;

const char kShares[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan";

// The local machine: no server, or "\\<computer name>".
bool IsLocal(const char* server) {
  if (!server || !*server) return true;
  std::string s = server;
  return s.size() > 2 && s.compare(0, 2, "\\\\") == 0 &&
         tl::EqualNoCase(s.substr(2), tl::CurrentIdentity()->computerName);
}

}  // namespace

TL_EXPORT unsigned WINAPI NetShareDel(const char* pszServer, const char* pszNetName, unsigned short usReserved) {
  (void)usReserved;
  if (!IsLocal(pszServer)) return kBadNetPath;
  // A share name is one key name.
  std::string name = pszNetName ? pszNetName : "";
  if (name.empty() || name.size() > 80 || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos)
    return kInvalidParameter;
  const std::string key = std::string(kShares) + "\\" + name;
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return kNetNameNotFound;
  RegCloseKey(k);
  // 9x deletes a key with its subkeys; values go with it.
  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS ? kSuccess : kNetNameNotFound;
}
