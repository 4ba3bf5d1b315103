// Second process for the registry tests, working in the root named by
// TESSALINE_ROOT under HKEY_LOCAL_MACHINE:
//   tlchild_reg set <key> <name> <text>     REG_SZ value
//   tlchild_reg get <key> <name>            prints the text
//   tlchild_reg fill <key> <prefix> <count> REG_DWORD values <prefix>0.. one call each
// The exit code is the registry's error code (0 on success).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc < 4) return ERROR_INVALID_PARAMETER;
  std::string cmd = argv[1];
  if (argc != (cmd == "get" ? 4 : 5)) return ERROR_INVALID_PARAMETER;
  HKEY k;
  LONG rc = cmd == "get"
                ? RegOpenKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, KEY_READ, &k)
                : RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
  if (cmd == "set") {
    rc = RegSetValueExA(k, argv[3], 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[4]),
                        static_cast<DWORD>(strlen(argv[4]) + 1));
  } else if (cmd == "get") {
    char buf[1024];
    DWORD cb = sizeof(buf) - 1, type = 0;
    rc = RegQueryValueExA(k, argv[3], nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    if (rc == ERROR_SUCCESS) {
      buf[cb] = '\0';
      fputs(buf, stdout);
    }
  } else if (cmd == "fill") {
    int n = atoi(argv[4]);
    for (int i = 0; i < n && rc == ERROR_SUCCESS; ++i) {
      DWORD v = static_cast<DWORD>(i);
      std::string name = std::string(argv[3]) + std::to_string(i);
      rc = RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    }
  } else {
    rc = ERROR_INVALID_PARAMETER;
  }
  RegCloseKey(k);
  return static_cast<int>(rc);
}
