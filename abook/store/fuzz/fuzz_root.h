// What the store's fuzz targets share: the allocator attached once, the
// system folder made, and the registry's profile tree emptied between inputs.
#pragma once

#include <string>

#include "memory.h"
#include "profiles.h"
#include "win/file.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/sysinfo.h"

namespace fuzz {

inline std::string SystemFolder() {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, sizeof dir);
  return dir;
}

inline void Prepare() {
  static bool once = [] {
    uab::MemAttach();
    // The fuzzer keeps the coverage counters of every library it has seen;
    // one unmapped under it would be written after its unload. The test
    // provider and the Windows Address Book provider (which the seed's
    // services file names) stay loaded for the whole run, with the library
    // the latter loads.
    LoadLibraryA("tlmod_abprov.dll");
    LoadLibraryA("abookwab.dll");
    LoadLibraryA("WAB32.DLL");
    std::string dir = SystemFolder();
    for (size_t at = dir.find('\\', 3); at != std::string::npos; at = dir.find('\\', at + 1))
      CreateDirectoryA(dir.substr(0, at).c_str(), nullptr);
    CreateDirectoryA(dir.c_str(), nullptr);
    return true;
  }();
  (void)once;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, uab::kProfileStoreKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    uab::DeleteSubkeys(key);
    RegCloseKey(key);
  }
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(h);
}

}  // namespace fuzz
