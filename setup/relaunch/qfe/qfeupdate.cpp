// The update program of the shipped relaunch.ini: a stand-in of ours for a
// system hotfix. It replaces the system folder's tlqfe.dll by the newer one
// that lies beside it and ends with 0 (1 when the file could not be
// replaced).
#include <string>

#include "windows.h"

int main() {
  char self[MAX_PATH] = {}, system[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  UINT s = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || s == 0 || s >= MAX_PATH) return 1;
  std::string folder(self, n);
  size_t slash = folder.rfind('\\');
  if (slash == std::string::npos) return 1;
  std::string source = folder.substr(0, slash) + "\\tlqfe.dll";
  std::string target = std::string(system, s) + "\\tlqfe.dll";
  if (GetFileAttributesA(source.c_str()) == INVALID_FILE_ATTRIBUTES) return 1;
  // The old file goes first, so that a link in its place is replaced, never
  // written through.
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(target.c_str());
  return CopyFileA(source.c_str(), target.c_str(), FALSE) ? 0 : 1;
}
