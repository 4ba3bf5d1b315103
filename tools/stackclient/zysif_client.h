// The device interface's flat functions, one build loaded by name and bound
// by name, as the fax programs and the scanner engines bind them.
#pragma once

#include <cstdio>

#include "windows.h"
#include "zysif.h"

struct ZysifLib {
  const char* file;
  HMODULE module = nullptr;
  PFN_ZysifInitialize Initialize = nullptr;
  PFN_ZysifShutdown Shutdown = nullptr;
  PFN_ZysifOpenDevice OpenDevice = nullptr;
  PFN_ZysifCloseDevice CloseDevice = nullptr;
  PFN_ZysifJobStart JobStart = nullptr;
  PFN_ZysifJobEnd JobEnd = nullptr;
  PFN_ZysifJobWrite JobWrite = nullptr;
  PFN_ZysifJobRead JobRead = nullptr;
  PFN_ZysifGetJobStatus GetJobStatus = nullptr;
  PFN_ZysifRegisterEventMsg RegisterEventMsg = nullptr;
  PFN_ZysifUnregisterEvent UnregisterEvent = nullptr;

  // 1 or 0, an int so that a chain of binds joined by & tries every name
  // and reports each one missing.
  template <class F>
  int Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*f) printf("  FAILED: %s has no function %s\n", file, name);
    return *f != nullptr ? 1 : 0;
  }
  // Loads and binds the library and initialises the interface.
  bool Load(bool say = true) {
    module = LoadLibraryA(file);
    if (!module) {
      printf("  FAILED: cannot load %s (error %u)\n", file, static_cast<unsigned>(GetLastError()));
      return false;
    }
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    bool ok = Bind(&Initialize, "ZysifInitialize") & Bind(&Shutdown, "ZysifShutdown") &
              Bind(&OpenDevice, "ZysifOpenDevice") & Bind(&CloseDevice, "ZysifCloseDevice") &
              Bind(&JobStart, "ZysifJobStart") & Bind(&JobEnd, "ZysifJobEnd") & Bind(&JobWrite, "ZysifJobWrite") &
              Bind(&JobRead, "ZysifJobRead") & Bind(&GetJobStatus, "ZysifGetJobStatus") &
              Bind(&RegisterEventMsg, "ZysifRegisterEventMsg") & Bind(&UnregisterEvent, "ZysifUnregisterEvent");
    if (!ok) return false;
    if (DWORD r = Initialize(); r != 0) {
      printf("  FAILED: ZysifInitialize answered %u\n", static_cast<unsigned>(r));
      return false;
    }
    if (say) printf("  loaded the device interface %s from %s\n", file, path);
    return true;
  }
};
