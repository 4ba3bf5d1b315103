// Second process for the script-step tests: makes the windows of
// steps_app.h, draws them, sets the event named by its first argument and
// pumps until its main window is closed (or a long limit passes). The
// handles of its controls 10, 30, 40 and 50 go to <root>/steps-handles.txt
// first. With "stuck <go>" after it, it never pumps: it waits for event
// <go> and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "steps_app.h"

// How long (scaled: five minutes of real time at the tests' scale) the
// program waits for a test that may have died; a test ends it long before.
constexpr DWORD kOrphanMs = 30000000;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  stepsapp::Windows win = stepsapp::Make(true);
  if (!win.main || !win.help || !win.bare) return 3;
  if (FILE* f = fopen((std::string(getenv("TESSALINE_ROOT")) + "/steps-handles.txt").c_str(), "w")) {
    for (int id : {10, 30, 40, 50})
      fprintf(f, "%d %lx\n", id, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(GetDlgItem(win.main, id))));
    fclose(f);
  }
  bool stuck = argc >= 4 && std::string(argv[2]) == "stuck";
  MSG m;
  // Ready once its windows are drawn: a first paint sets up the fonts, which
  // under ThreadSanitizer keeps the thread from the steps for a second.
  if (!stuck)
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  if (!ready) return 4;
  SetEvent(ready);
  CloseHandle(ready);
  if (stuck) {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
    if (!go || WaitForSingleObject(go, kOrphanMs) != WAIT_OBJECT_0) return 6;
    stepsapp::Destroy(win);
    return 0;
  }
  DWORD start = GetTickCount();
  while (GetTickCount() - start < kOrphanMs) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        stepsapp::Destroy(win);  // the other windows, with what their controls hold
        return 0;
      }
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return 5;
}
