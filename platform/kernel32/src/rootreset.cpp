// A fresh machine for each test of a test program that runs many in one
// process: the root is emptied in place and this process's view of it
// forgotten. The root keeps its path, so child processes and the shared
// tables (mapped by this and any live process) stay consistent.
#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "src/fileshare.h"

namespace tl {
namespace {

// The shared tables and their lock files ("kobjects.tbl", "files.tbl", ...).
bool IsSharedTable(const std::string& name) {
  auto ends = [&](const char* tail) {
    size_t n = strlen(tail);
    return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
  };
  // Shared sections are kept while a live process holds them (see below).
  return ends(".tbl") || ends(".tbl.lock") || name == "sections";
}

void RemoveEntriesOf(const std::string& dir, bool keepTables) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  for (const std::string& n : names) {
    if (keepTables && IsSharedTable(n)) continue;
    std::error_code ec;
    std::filesystem::remove_all(dir + "/" + n, ec);
  }
}

}  // namespace

void ResetRootForTesting() {
  const std::string& state = StateDir();
  std::string stateName = state.substr(state.rfind('/') + 1);
  std::vector<std::string> top;
  if (DIR* d = opendir(RootDir().c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != stateName) top.push_back(n);
    }
    closedir(d);
  }
  for (const std::string& n : top) {
    std::error_code ec;
    std::filesystem::remove_all(RootDir() + "/" + n, ec);
  }
  RemoveEntriesOf(state, true);
  RemoveUnheldSections();
  SetIdentityForTesting(nullptr);
  NoteSettingsChanged();  // the settings file is gone
  SetCurrentDirectoryValue("C:\\");
  std::string host;
  DWORD err;
  if (MapFullPath("C:\\", &host, &err)) RegisterCurrentDirectory(host);
}

}  // namespace tl
