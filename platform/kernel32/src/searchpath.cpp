// SearchPathA: a file looked up in the program's folder, the current folder,
// the system folder, the Windows folder and then the folders of the
// process's PATH setting, or in the folders a caller names. Every folder is
// a Windows path inside the root; a name with a folder part is looked up
// where it points.
#include <cstring>
#include <string>
#include <vector>

#include "windows.h"

namespace {

bool HasFolderPart(const char* name) { return strchr(name, '\\') || strchr(name, '/') || (name[0] && name[1] == ':'); }

bool HasExtension(const char* name) {
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  return strchr(base, '.') != nullptr;
}

std::string Folder(UINT(WINAPI* get)(LPSTR, UINT)) {
  char buf[MAX_PATH] = {};
  UINT n = get(buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string ProgramFolder() {
  char buf[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (!n || n >= sizeof buf) return std::string();
  std::string p(buf, n);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string CurrentFolder() {
  char buf[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

void SplitList(const std::string& list, std::vector<std::string>* out) {
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) out->push_back(list.substr(at, end - at));
    at = end + 1;
  }
}

// The full path of an existing file (not a folder), or empty.
std::string Existing(const std::string& path) {
  char full[MAX_PATH] = {};
  char* part = nullptr;
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, &part);
  if (!n || n >= sizeof full) return std::string();
  DWORD attrs = GetFileAttributesA(full);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::string();
  return std::string(full, n);
}

}  // namespace

extern "C" DWORD WINAPI SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer,
                                    LPSTR* filePart) {
  if (!fileName || !fileName[0] || (bufferLength && !buffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = fileName;
  if (extension && extension[0] && !HasExtension(fileName)) name += extension;
  std::string found;
  if (HasFolderPart(fileName)) {
    found = Existing(name);
  } else {
    std::vector<std::string> folders;
    if (path) {
      SplitList(path, &folders);
    } else {
      folders.push_back(ProgramFolder());
      folders.push_back(CurrentFolder());
      folders.push_back(Folder(GetSystemDirectoryA));
      folders.push_back(Folder(GetWindowsDirectoryA));
      char env[4096] = {};
      DWORD n = GetEnvironmentVariableA("PATH", env, sizeof env);
      if (n && n < sizeof env) SplitList(std::string(env, n), &folders);
    }
    for (const std::string& folder : folders) {
      if (folder.empty()) continue;
      char last = folder.back();
      found = Existing(folder + (last == '\\' || last == '/' ? "" : "\\") + name);
      if (!found.empty()) break;
    }
  }
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (found.size() + 1 > bufferLength) return static_cast<DWORD>(found.size() + 1);
  memcpy(buffer, found.c_str(), found.size() + 1);
  if (filePart) {
    size_t slash = found.find_last_of("\\/");
    *filePart = buffer + (slash == std::string::npos ? 0 : slash + 1);
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(found.size());
}
