// The uninstaller's application object: one copy at a time, the main
// dialog run once, its exit code as the process's, and on request the
// removal of the program and its two removal libraries after the end.
#pragma once

#include "mfc42.h"

class unsetupApp : public CWinApp {  // NOLINT: the system's class name
 public:
  unsetupApp() : CWinApp("unsetup") {}
  BOOL InitInstance() override;
  int ExitInstance() override;

  HANDLE m_instanceMutex = nullptr;
  bool m_selfRemoval = false;
  bool m_3dLook = false;
};

// Registers the main dialog's window class, a copy of "#32770", in
// `instance` unless it is there already.
void RegisterUnsetupClass(HINSTANCE instance);

// Deletes the two removal libraries beside the program and writes and
// starts the batch that deletes the program once its process has ended.
// False when nothing was started.
bool StartSelfRemoval();
