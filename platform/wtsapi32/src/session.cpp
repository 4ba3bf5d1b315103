// Session change notifications: a registered window gets
// WM_WTSSESSION_CHANGE for the console connects and disconnects of the
// session events (user32 sends them; the mark lives in the window table).
#include "win/wts.h"
#include "windows.h"

extern "C" {

BOOL WINAPI WTSRegisterSessionNotification(HWND h, DWORD flags) {
  if (flags != NOTIFY_FOR_THIS_SESSION && flags != NOTIFY_FOR_ALL_SESSIONS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TlUiSetSessionNotify(h, TRUE);
}

BOOL WINAPI WTSUnRegisterSessionNotification(HWND h) { return TlUiSetSessionNotify(h, FALSE); }

}  // extern "C"
