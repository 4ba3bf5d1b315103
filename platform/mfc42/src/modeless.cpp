// Modeless dialogs: the window is made by the dialog manager with the
// layer's DLGPROC, which binds the object at WM_INITDIALOG; OK and Cancel
// destroy the window instead of ending a modal loop, and an object that
// asked for it deletes itself after the window's last message.
#include "mfc42modeless.h"

BOOL CModelessDialog::Create() {
  HINSTANCE module = m_hTemplateModule ? m_hTemplateModule : AfxGetResourceHandle();
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  HWND hwnd =
      CreateDialogParamA(module, MAKEINTRESOURCEA(m_nIDTemplate), parent, TlMfcDlgProc, reinterpret_cast<LPARAM>(this));
  return hwnd != nullptr;
}

void CModelessDialog::OnOK() {
  if (UpdateData(TRUE)) DestroyWindow();
}

void CModelessDialog::OnCancel() { DestroyWindow(); }

void CModelessDialog::PostNcDestroy() {
  if (m_bAutoDelete) delete this;
}
