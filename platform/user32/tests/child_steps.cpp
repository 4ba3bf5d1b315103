// Second process for the script-step tests: makes the windows of
// steps_app.h, sets the event named by its first argument and pumps until
// its main window is closed (or a long limit passes). With "stuck <go>"
// after it, it never pumps: it waits for event <go> and ends.
#include <string>

#include "steps_app.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  stepsapp::Windows win = stepsapp::Make(true);
  if (!win.main || !win.help || !win.bare) return 3;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  if (!ready) return 4;
  SetEvent(ready);
  CloseHandle(ready);
  if (argc >= 4 && std::string(argv[2]) == "stuck") {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
    if (!go || WaitForSingleObject(go, 600000) != WAIT_OBJECT_0) return 6;
    return 0;
  }
  DWORD start = GetTickCount();
  MSG m;
  while (GetTickCount() - start < 600000) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return 0;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return 5;
}
