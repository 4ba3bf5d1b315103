// The send sheet: comctl32's sheet with the recipient page, whose standard
// OK and Cancel give their places to three buttons of its own (send now,
// cancel, help). While its window exists the sheet owns the mutex
// "TNDSend Send Fax".
#include <cstring>

#include "senddlg.h"
#include "win/htmlhelp.h"

namespace senddlg {

namespace {

constexpr int kSendNow = 901;
constexpr int kCancelCreated = 2001, kHelpCreated = 2002;

// WinHelp's pairs of the sheet's own buttons: only send now has a topic.
const DWORD kSheetHelp[] = {kSendNow, 0x812F0000u + kSendNow, 0, 0};

bool OwnButton(int id) { return id == IDCANCEL || id == IDHELP || id == kSendNow; }

}  // namespace

CFaxPropertySheet::CFaxPropertySheet() : CPropertySheet(40001u) {
  m_psh.dwFlags |= PSH_NOAPPLYNOW;
  AddPage(&m_page);
}

CFaxPropertySheet::~CFaxPropertySheet() {
  for (FaxRecipientItem& e : m_list)
    if (!e.tempFile.empty()) DeleteFileA(e.tempFile.c_str());
  FxReleaseDeviceIf(m_attached);
  // The buttons that used the fonts went with the window.
  for (HFONT f : m_fonts)
    if (f) DeleteObject(f);
}

LONG CFaxPropertySheet::CountryCode() { return QueryCountryCode(&m_country, m_values.device, Model(), m_values.port); }

BOOL CFaxPropertySheet::OnCreate() {
  struct Own {
    HWND* hwnd;
    UINT text;
    int id;
    DWORD style;
  } own[] = {{&m_send, 40002, kSendNow, WS_GROUP | WS_TABSTOP | WS_DISABLED},
             {&m_cancel, 40005, kCancelCreated, WS_TABSTOP},
             {&m_help, 40006, kHelpCreated, WS_TABSTOP}};
  for (const Own& b : own) {
    CString text = LoadText(b.text);
    *b.hwnd = CreateWindowExA(0, "BUTTON", text, WS_CHILD | BS_PUSHBUTTON | b.style, 0, 0, 0, 0, m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), ModuleInstance(), nullptr);
  }
  return TRUE;
}

BOOL CFaxPropertySheet::OnInitDialog() {
  m_mutex = CreateMutexA(nullptr, TRUE, "TNDSend Send Fax");
  SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  HWND ok = GetDlgItem(IDOK), cancel = GetDlgItem(IDCANCEL);
  if (!ok || !cancel || cancel == m_cancel) return TRUE;
  RECT rOk, rCancel;
  GetWindowRect(ok, &rOk);
  GetWindowRect(cancel, &rCancel);
  MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rOk), 2);
  MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rCancel), 2);
  int d = rCancel.left - rOk.left;
  HFONT font = reinterpret_cast<HFONT>(::SendMessageA(ok, WM_GETFONT, 0, 0));
  LOGFONTA lf{};
  bool copyFont = font && GetObjectA(font, sizeof lf, &lf) == sizeof lf;
  struct Place {
    HWND hwnd;
    RECT r;
    int id;
  } places[] = {{m_send, {rOk.left - d, rOk.top, rOk.right - d, rOk.bottom}, kSendNow},
                {m_cancel, rOk, IDCANCEL},
                {m_help, rCancel, IDHELP}};
  for (size_t i = 0; i < 3; ++i) {
    const Place& p = places[i];
    if (!p.hwnd) continue;
    SetWindowPos(p.hwnd, nullptr, p.r.left, p.r.top, p.r.right - p.r.left, p.r.bottom - p.r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowLongPtrA(p.hwnd, GWLP_ID, p.id);
    if (copyFont) {
      m_fonts[i] = CreateFontIndirectA(&lf);
      ::SendMessageA(p.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_fonts[i]), FALSE);
    }
    ::ShowWindow(p.hwnd, SW_SHOW);
  }
  ::EnableWindow(m_send, FALSE);
  for (HWND standard : {ok, cancel}) {
    ::EnableWindow(standard, FALSE);
    ::ShowWindow(standard, SW_HIDE);
  }
  return TRUE;
}

void CFaxPropertySheet::EnableSend(BOOL enable) {
  if (m_send) ::EnableWindow(m_send, enable);
}

BOOL CFaxPropertySheet::OnCommand(WPARAM w, LPARAM) {
  if (HIWORD(w) != BN_CLICKED) return FALSE;
  switch (LOWORD(w)) {
    case kSendNow:
      SendNowCommand();
      return TRUE;
    case IDHELP:
      HtmlHelpA(m_hWnd, HelpFile(40000).c_str(), HH_DISPLAY_TOPIC, 0);
      return TRUE;
    default:
      return FALSE;  // cancel: comctl32 ends the sheet
  }
}

void CFaxPropertySheet::SendNowCommand() {
  if (m_page.RowCount() == 0) m_page.AddTypedRecipient();
  if (m_page.RowCount() == 0) return;  // a refused number keeps the sheet open
  bool wait = !FaxOnlyInstallation();
  void* shown = wait ? TndSendBeginWaitMessage(LoadText(40012)) : nullptr;
  m_page.Collect(&m_list);
  for (FaxRecipientItem& e : m_list) e.tempFile.clear();
  if (shown) TndSendEndWaitMessage(shown);
  EndDialog(IDOK);
}

void CFaxPropertySheet::ContextHelp(HWND control) {
  WinHelpA(control, HelpFile(42004).c_str(), HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kSheetHelp));
}

BOOL CFaxPropertySheet::OnHelpInfo(HELPINFO* info) {
  if (!info || info->iContextType != 1 /* a window */ || !OwnButton(info->iCtrlId)) return FALSE;
  WinHelpA(reinterpret_cast<HWND>(info->hItemHandle), HelpFile(42004).c_str(), HELP_WM_HELP,
           reinterpret_cast<ULONG_PTR>(kSheetHelp));
  Default();
  return TRUE;
}

BOOL CFaxPropertySheet::OnContextMenu(HWND window, POINT at) {
  if (window && window != m_hWnd && OwnButton(GetDlgCtrlID(window)) && GetParent(window) == m_hWnd) {
    ContextHelp(window);
    return TRUE;
  }
  // A disabled send-now button passes its clicks to the sheet.
  RECT r;
  if (m_send && GetWindowRect(m_send, &r) && PtInRect(&r, at)) {
    ContextHelp(m_send);
    return TRUE;
  }
  // Over the control that follows the help button in the tab order the
  // click does nothing.
  HWND next = m_help ? GetNextDlgTabItem(m_hWnd, m_help, FALSE) : nullptr;
  if (next && next != m_help && GetWindowRect(next, &r) && PtInRect(&r, at)) return TRUE;
  return FALSE;
}

void CFaxPropertySheet::OnDestroy() {
  HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0);
  if (m_mutex) {
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
    m_mutex = nullptr;
  }
}

}  // namespace senddlg
