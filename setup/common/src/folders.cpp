// Folder removal. A link met in a tree is removed as a link and never
// entered, so a tree that holds a link to a folder elsewhere leaves that
// folder alone; the walk stops 32 levels down, where a deeper tree stays.
#include <cstring>
#include <string>

#include "setupcommon.h"

#ifndef FILE_ATTRIBUTE_REPARSE_POINT
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#endif

namespace {

constexpr int kMaxDepth = 32;

bool IsDotName(const char* name) { return !strcmp(name, ".") || !strcmp(name, ".."); }

// A link is removed without following it, whether it stands for a folder
// or a file.
void RemoveLink(const std::string& path) {
  if (!RemoveDirectoryA(path.c_str())) DeleteFileA(path.c_str());
}

int DeleteTree(const std::string& folder, SetupVariant variant, int depth) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (IsDotName(entry.cFileName)) continue;
    const std::string path = folder + "\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      RemoveLink(path);
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (depth + 1 < kMaxDepth) DeleteTree(path, variant, depth + 1);
    } else {
      if (variant == SetupVariant::kPreinstaller)
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      else
        SetFileAttributesA(path.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      DeleteFileA(path.c_str());
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return RemoveDirectoryA(folder.c_str()) ? 1 : 0;
}

}  // namespace

int DeleteFolderTree(const char* folder, SetupVariant variant) {
  if (!folder || !*folder) return 0;
  const DWORD attrs = GetFileAttributesA(folder);
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    RemoveLink(folder);
    return GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES ? 1 : 0;
  }
  return DeleteTree(folder, variant, 0);
}

bool IsSingleFolderName(const char* name) {
  if (!name || !*name || IsDotName(name)) return false;
  return !strpbrk(name, "\\/:");
}

int DeleteTwainFolder(const char* name) {
  if (!name || !*name) return 1;
  if (!IsSingleFolderName(name)) return 1;  // no folder of its own: nothing to delete
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return 0;
  const std::string twain = std::string(windows) + "\\Twain_32";
  const std::string folder = twain + "\\" + name;
  char previous[MAX_PATH];
  const DWORD had = GetCurrentDirectoryA(sizeof previous, previous);
  if (SetCurrentDirectoryA(folder.c_str())) {
    SetCurrentDirectoryA(twain.c_str());
    DeleteFolderTree(folder.c_str());
    if (had && had < sizeof previous) SetCurrentDirectoryA(previous);
  }
  return 1;
}

int RemoveEmptyFolder(const char* folder) {
  if (!folder || !*folder) return 0;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((std::string(folder) + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  bool empty = true;
  do {
    if (!IsDotName(entry.cFileName)) empty = false;
  } while (empty && FindNextFileA(find, &entry));
  FindClose(find);
  return empty && RemoveDirectoryA(folder) ? 1 : 0;
}
