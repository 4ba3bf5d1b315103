// Dialogs with a command hook and the handlers of selection changes,
// painting and the drag icon; check-box exchange.
#include "mfc42ext.h"

void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND control = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!control) return;
  if (dx->m_bSaveAndValidate)
    value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
  else
    ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

BOOL CHookedDialog::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  switch (message) {
    case WM_COMMAND:
      *result = 0;
      if (OnCommandHook(w, l)) return TRUE;
      // CBN_SELCHANGE and LBN_SELCHANGE share the code 1 with an
      // accelerator's; only a control's notification carries its window.
      if (HIWORD(w) == CBN_SELCHANGE && l != 0 && OnSelChange(LOWORD(w))) return TRUE;
      break;
    case WM_PAINT:
      if (OnPaint()) {
        *result = 0;
        return TRUE;
      }
      return FALSE;
    case WM_QUERYDRAGICON: {
      HICON icon = OnQueryDragIcon();
      if (!icon) return FALSE;
      *result = reinterpret_cast<LRESULT>(icon);
      return TRUE;
    }
    default:
      break;
  }
  return CDialog::OnWndMsg(message, w, l, result);
}
