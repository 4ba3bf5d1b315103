// Window objects and their windows. A map (per image, under a lock: the
// wait window of the send dialog lives on a thread of its own) finds the
// object of a window. Subclassed windows reach the object through
// TlMfcWndProc and go on to the procedure it replaced; dialogs and pages
// through TlMfcDlgProc, whose unhandled messages go back to the dialog
// manager.
#include <map>
#include <mutex>

#include "mfc42.h"

namespace {

// Held only around each look-up or change of the map and never while a handler runs: the mutex is
// not recursive, and handlers bind and unbind other objects themselves.
std::mutex g_mapLock;
std::map<HWND, CWnd*>& Map() {
  static std::map<HWND, CWnd*> m;
  return m;
}

CWnd* Lookup(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mapLock);
  auto it = Map().find(hwnd);
  return it == Map().end() ? nullptr : it->second;
}

// Messages whose answer a DLGPROC returns itself rather than through
// DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
  // For these messages the dialog manager takes the DLGPROC's return value as the answer, so
  // DialogMessage returns it as it is: the icon CHookedDialog gives for WM_QUERYDRAGICON would
  // otherwise arrive as a plain TRUE.
  switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

// The sheet whose window is being made on this thread. SheetCallback is given no pointer of ours,
// so DoModal leaves the object here; being per thread, it keeps sheets opened on two threads
// apart.
thread_local CPropertySheet* t_creatingSheet = nullptr;

}  // namespace

CWnd* CWnd::FromHandlePermanent(HWND hwnd) { return hwnd ? Lookup(hwnd) : nullptr; }

CWnd::~CWnd() {
  if (m_hWnd) {
    // The window outlives the object. Its procedure goes back only while the layer's is still the
    // current one; writing over a later subclass would cut that one out of the chain.
    if (m_pfnSuper && IsWindow(m_hWnd) &&
        GetWindowLongPtrA(m_hWnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&TlMfcWndProc))
      SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    Unbind();
  }
}

void CWnd::Bind(HWND hwnd) {
  m_hWnd = hwnd;
  std::lock_guard<std::mutex> lock(g_mapLock);
  Map()[hwnd] = this;
}

void CWnd::Unbind() {
  if (!m_hWnd) return;
  {
    std::lock_guard<std::mutex> lock(g_mapLock);
    auto it = Map().find(m_hWnd);
    // The entry is erased only if it still names this object, so a binding made since by another
    // object stays.
    if (it != Map().end() && it->second == this) Map().erase(it);
  }
  m_hWnd = nullptr;
  m_pfnSuper = nullptr;
}

BOOL CWnd::Attach(HWND hwnd) {
  // One object per window and one window per object: a null handle, an object already bound or a
  // window already taken is refused.
  if (!hwnd || m_hWnd || Lookup(hwnd)) return FALSE;
  Bind(hwnd);
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  Unbind();
  return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (!hwnd || m_hWnd || Lookup(hwnd)) return FALSE;
  auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
  if (!old) return FALSE;
  Bind(hwnd);
  // The binding and the replaced procedure are in place before the swap. A message that found
  // either missing would go to DefWindowProcA and bypass the control's own procedure.
  m_pfnSuper = old;
  SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TlMfcWndProc));
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  HWND h = m_hWnd;
  if (h && m_pfnSuper) SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  Unbind();
  return h;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  // FALSE means only that no window is bound. DoDataExchange returns nothing, so an exchange
  // cannot keep CDialog::OnOK from closing the dialog.
  if (!m_hWnd) return FALSE;
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND control = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!control) return;
  if (dx->m_bSaveAndValidate)
    value = CString::FromWindow(control);
  else
    SetWindowTextA(control, value);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_COMMAND:
      return OnCommand(w, l);
    case WM_NOTIFY:
      return OnNotify(w, l, result);
    case WM_HELP:
      if (!OnHelpInfo(reinterpret_cast<HELPINFO*>(l))) return FALSE;
      *result = TRUE;
      return TRUE;
    case WM_CONTEXTMENU:
      // Screen coordinates are signed: on a monitor left of the primary one a low word of 0xFFF6
      // means x = -10, not 65526. The keyboard's lParam of -1 likewise becomes the point (-1, -1).
      return OnContextMenu(reinterpret_cast<HWND>(w),
                           POINT{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))});
    case WM_TIMER:
      return OnTimer(w);
    case WM_DRAWITEM:
      if (!OnDrawItem(static_cast<int>(w), reinterpret_cast<DRAWITEMSTRUCT*>(l))) return FALSE;
      *result = TRUE;
      return TRUE;
    case WM_CLOSE:
      return OnClose();
    case WM_SIZE:
      return OnSize(static_cast<UINT>(w), static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
    case WM_GETMINMAXINFO:
      return OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(l));
    case WM_DESTROY:
      OnDestroy();
      return FALSE;  // the window's own handling still runs
    default:
      return FALSE;
  }
}

LRESULT CWnd::Dispatch(UINT message, WPARAM w, LPARAM l, bool* handled) {
  // A stack, because a handler may send messages that come back to this same object before it
  // returns; Default() must then pass on the innermost one.
  m_current.push_back(TlMfcMessage{message, w, l});
  LRESULT result = 0;
  *handled = OnWndMsg(message, w, l, &result) != FALSE;
  m_current.pop_back();
  return result;
}

LRESULT CWnd::Default() {
  // In a dialog the manager handles what the DLGPROC leaves: the handler
  // answers FALSE for that.
  if (m_current.empty() || !m_hWnd || m_inDialogProc || !m_pfnSuper) return 0;
  const TlMfcMessage& m = m_current.back();
  return CallWindowProcA(m_pfnSuper, m_hWnd, m.message, m.wParam, m.lParam);
}

LRESULT CALLBACK TlMfcWndProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  CWnd* object = Lookup(hwnd);
  if (!object || !object->m_pfnSuper) return DefWindowProcA(hwnd, message, w, l);
  // Read before dispatching, since a handler may unbind the object and so clear m_pfnSuper, while
  // an unhandled message still has to reach the replaced procedure.
  WNDPROC super = object->m_pfnSuper;
  if (message == WM_NCDESTROY) {
    // The binding ends with the window: the procedure goes back first, so
    // that what the replaced procedure does last sees its own.
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
    object->Unbind();
    LRESULT r = CallWindowProcA(super, hwnd, message, w, l);
    // Comes last because an override may delete the object, as CModelessDialog's does; only the
    // local r is used afterwards.
    object->PostNcDestroy();
    return r;
  }
  bool handled = false;
  LRESULT r = object->Dispatch(message, w, l, &handled);
  return handled ? r : CallWindowProcA(super, hwnd, message, w, l);
}

INT_PTR CWnd::DialogMessage(CWnd* object, HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (!object) return FALSE;
  if (message == WM_NCDESTROY) {
    object->Unbind();
    object->PostNcDestroy();
    return FALSE;
  }
  // Saved and restored rather than set to false, so that a message nested inside a handler does
  // not clear the flag for the outer one.
  bool outer = object->m_inDialogProc;
  object->m_inDialogProc = true;
  bool handled = false;
  LRESULT r = 0;
  if (message == WM_INITDIALOG) {
    object->m_current.push_back(TlMfcMessage{message, w, l});
    // WM_INITDIALOG goes straight to OnInitDialog and never through OnWndMsg. The cast relies on
    // the object being a CDialog, which is what both dialog procedures bind.
    r = static_cast<CDialog*>(object)->OnInitDialog();
    object->m_current.pop_back();
    handled = true;
  } else {
    r = object->Dispatch(message, w, l, &handled);
  }
  object->m_inDialogProc = outer;
  if (!handled) return FALSE;
  if (AnswersDirectly(message)) return static_cast<INT_PTR>(r);
  // The manager reads the answer from DWLP_MSGRESULT when the DLGPROC returns TRUE, for example
  // the *result of a page's OnNotify. The handler may have destroyed the window, hence the check.
  if (IsWindow(hwnd)) SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, r);
  return TRUE;
}

INT_PTR CALLBACK TlMfcDlgProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  CWnd* object = Lookup(hwnd);
  // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find no object, and DialogMessage
  // answers FALSE for them.
  if (message == WM_INITDIALOG && !object && l) {
    object = reinterpret_cast<CDialog*>(l);
    object->Bind(hwnd);
  }
  return CWnd::DialogMessage(object, hwnd, message, w, l);
}

INT_PTR CALLBACK TlMfcPageProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  CWnd* object = Lookup(hwnd);
  if (message == WM_INITDIALOG && !object && l) {
    // The sheet gives the page its own copy of the page record.
    object = reinterpret_cast<CPropertyPage*>(reinterpret_cast<const PROPSHEETPAGEA*>(l)->lParam);
    if (object) object->Bind(hwnd);
  }
  return CWnd::DialogMessage(object, hwnd, message, w, l);
}

// ---- dialogs ----

INT_PTR CDialog::DoModal() {
  HINSTANCE module = m_hTemplateModule ? m_hTemplateModule : AfxGetResourceHandle();
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  return DialogBoxParamA(module, MAKEINTRESOURCEA(m_nIDTemplate), parent, TlMfcDlgProc, reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(INT_PTR result) {
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  if (message == WM_COMMAND && !OnCommand(w, l)) {
    *result = 0;
    // 0 is a button, a menu item or the manager's Enter and Escape, 1 an accelerator. So wParam
    // 0x00000001 is IDOK with code 0 and runs OnOK, while other notification codes from a control
    // with that id do not.
    if (HIWORD(w) != BN_CLICKED && HIWORD(w) != 1) return FALSE;
    if (LOWORD(w) == IDOK) {
      OnOK();
      return TRUE;
    }
    if (LOWORD(w) == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
    return FALSE;
  }
  // OnCommand has handled it. Going on to CWnd::OnWndMsg would call OnCommand a second time.
  if (message == WM_COMMAND) return TRUE;
  return CWnd::OnWndMsg(message, w, l, result);
}

// ---- property sheets ----

CPropertySheet::CPropertySheet(const char* caption, CWnd* parent) : m_strCaption(caption), m_pParentWnd(parent) {}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent) : m_pParentWnd(parent) {
  // The module is known only once the image's entry point has run; a missing string leaves the
  // caption empty.
  m_strCaption.LoadString(AfxGetResourceHandle(), captionId);
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page) return;
  page->m_pSheet = this;
  // The sheet keeps the pointer without owning it: the page must live until DoModal returns.
  m_pages.push_back(page);
}

int CALLBACK CPropertySheet::SheetCallback(HWND hwnd, UINT message, LPARAM) {
  if (message != PSCB_INITIALIZED || !t_creatingSheet) return 0;
  CPropertySheet* sheet = t_creatingSheet;
  // Cleared before the handlers run, so that a sheet is initialised once.
  t_creatingSheet = nullptr;
  if (!sheet->SubclassWindow(hwnd)) return 0;
  sheet->OnCreate();
  sheet->OnInitDialog();
  return 0;
}

INT_PTR CPropertySheet::DoModal() {
  HINSTANCE module = AfxGetResourceHandle();
  std::vector<PROPSHEETPAGEA> pages;
  for (CPropertyPage* page : m_pages) {
    // A copy, so flags and title set in m_psp carry over while the page's own record stays
    // unchanged.
    PROPSHEETPAGEA p = page->m_psp;
    p.dwSize = sizeof p;
    p.hInstance = page->m_hTemplateModule ? page->m_hTemplateModule : module;
    p.pszTemplate = MAKEINTRESOURCEA(page->m_nIDTemplate);
    p.pfnDlgProc = TlMfcPageProc;
    p.lParam = reinterpret_cast<LPARAM>(page);
    pages.push_back(p);
  }
  PROPSHEETHEADERA h = m_psh;
  h.dwSize = sizeof h;
  h.dwFlags |= PSH_PROPSHEETPAGE | PSH_USECALLBACK;
  h.hwndParent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  h.hInstance = module;
  h.pszCaption = m_strCaption;
  h.nPages = static_cast<UINT>(pages.size());
  h.ppsp = pages.data();
  h.pfnCallback = SheetCallback;
  // Restored afterwards for a sheet still being created further out; this also drops our pointer
  // if creation failed before the callback took it.
  CPropertySheet* outer = t_creatingSheet;
  t_creatingSheet = this;
  INT_PTR r = PropertySheetA(&h);
  t_creatingSheet = outer;
  // comctl32 answers 0 for cancel, which becomes IDCANCEL (2); 1 after OK already equals IDOK, and
  // -1 passes through as failure.
  if (r == 0) return IDCANCEL;
  return r;
}

void CPropertySheet::EndDialog(INT_PTR result) {
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}
