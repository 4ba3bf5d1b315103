// The engine's reading of a profile file: the bytes become a file of the
// engine's folder, which is searched, opened and asked for its description.
#include <cstdint>
#include <cstring>
#include <string>

#include "hvc32p.h"

// Writes the input bytes as a profile in the engine's folder, then enumerates that folder, opens
// each match and reads its description. Files the engine refuses to open are skipped. It traps if
// a successful read reports a zero length or text without a terminator at its end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char folder[MAX_PATH];
  if (HVCGetSysProfilePath(folder, sizeof folder) != 0) return 0;
  static bool made = false;
  if (!made) {
    char part[MAX_PATH];
    // Starts past the drive root and cuts at each separator and at the end: C:\W\HVC creates C:\W,
    // then C:\W\HVC.
    for (size_t i = 3; i <= strlen(folder); ++i)
      if (folder[i] == '\\' || folder[i] == 0) {
        memcpy(part, folder, i);
        part[i] = 0;
        CreateDirectoryA(part, nullptr);
      }
    made = true;
  }
  std::string path = std::string(folder) + "\\fuzz.icm";
  // CREATE_ALWAYS truncates the file, so no bytes of a longer earlier input remain.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD wrote = 0;
  WriteFile(f, data, static_cast<DWORD>(size), &wrote, nullptr);
  CloseHandle(f);

  HVCSEARCHREC search = {};
  search.length = sizeof search;
  search.version = 1;
  search.profileClass = search.manufacturer = search.model = HVC_ANY;
  search.colourSpace = search.connectionSpace = search.attributes = HVC_ANY;
  HVCENUM e = nullptr;
  if (HVCGetProfileEnumerator(&e, &search) != 0) return 0;
  HVCPROFILEREC record;
  for (uint32_t i = 0; HVCGetProfileSpecificDescriptor(e, i, 1, &record) == 0; ++i) {
    HVCPROFILE p = nullptr;
    if (HVCOpenProfile(&record, &p, 1) != 0) continue;
    char text[64];
    uint32_t length = sizeof text;
    if (HVCGetTagText(p, HVC_TAG_DESCRIPTION, 1, &length, 0, text) == 0 && (length == 0 || text[length - 1] != 0))
      __builtin_trap();
    HVCCloseProfile(p);
  }
  HVCDisposeProfileEnumerator(e);
  return 0;
}
