// Dialogs that post themselves a message: WM_USER + 1 goes to its handler.
#include "mfc42posted.h"

BOOL CPostingDialog::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  if (message == kPostedMessage) {
    *result = 0;
    return OnPostedMessage(w, l, result);
  }
  return CDialog::OnWndMsg(message, w, l, result);
}
