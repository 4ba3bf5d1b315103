// The class layer of the system's dialogs: an application object per image
// (a library's start and end, a program's InitInstance), window objects bound
// to their windows, modal dialogs, property pages and a modal sheet of them,
// controls bound by id and subclassed, text exchange with edits, and a
// string class.
//
// The window layer has no creation hook, so an object binds to its window
// when the window's first message reaches the layer: a dialog or page at
// WM_INITDIALOG (its DLGPROC is the layer's), a sheet at PSCB_INITIALIZED
// (its window procedure is then subclassed), a control when it is
// subclassed. Every message of a bound window goes through the object's
// virtual OnWndMsg; what it does not handle goes on to the window's own
// handling (the dialog manager, or the procedure that was replaced), which a
// handler may also reach itself through Default().
#pragma once

#include <string>
#include <vector>

#include "win/commctrl.h"
#include "windows.h"

// ---- strings ----

// 8-bit text (the system's ANSI code page), as the dialogs keep it.
class CString {
 public:
  CString() = default;
  CString(const char* s) : s_(s ? s : "") {}  // NOLINT: converts as text does
  CString(const char* s, int n) : s_(s ? std::string(s, static_cast<size_t>(n < 0 ? 0 : n)) : std::string()) {}
  CString& operator=(const char* s) {
    s_ = s ? s : "";
    return *this;
  }
  CString& operator+=(const char* s) {
    if (s) s_ += s;
    return *this;
  }
  CString& operator+=(char c) {
    s_ += c;
    return *this;
  }
  operator const char*() const { return s_.c_str(); }  // NOLINT
  const char* c_str() const { return s_.c_str(); }
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  char GetAt(int i) const { return s_[static_cast<size_t>(i)]; }
  bool operator==(const CString& o) const { return s_ == o.s_; }
  bool operator!=(const CString& o) const { return s_ != o.s_; }
  // The string resource `id` of a module; FALSE (and empty) when missing.
  BOOL LoadString(HINSTANCE module, UINT id);
  // The window's text.
  static CString FromWindow(HWND hwnd);

 private:
  std::string s_;
};

// ---- application objects ----

// One per image: the object made at namespace scope registers itself. A
// library's entry point (TL_MFC_LIBRARY) runs InitInstance when the library
// is loaded and ExitInstance when it is unloaded; a program (TL_MFC_PROGRAM)
// runs InitInstance once, and since the system's programs answer FALSE, no
// message loop runs: the process ends with ExitInstance's answer, by default
// the exit code InitInstance left in m_nExitCode. The program's start ends
// the process through ExitProcess, so the parent reads all 32 bits of that
// code (-1 as 0xFFFFFFFF); it does not return.
class CWinApp {
 public:
  explicit CWinApp(const char* name = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return m_nExitCode; }
  // A program whose InitInstance answers TRUE runs this loop until WM_QUIT.
  virtual int Run();

  HINSTANCE m_hInstance = nullptr;
  const char* m_pszAppName = nullptr;
  const char* m_lpCmdLine = "";
  int m_nExitCode = 0;
};

// This image's application object, or null.
CWinApp* AfxGetApp();
// The module whose resources the layer loads (the application's).
HINSTANCE AfxGetResourceHandle();

// The entry points behind the two macros.
BOOL TlMfcLibraryEntry(HINSTANCE instance, DWORD reason);
int TlMfcProgramMain(int argc, char** argv);

// In the library's source: its start and end run the application object.
#define TL_MFC_LIBRARY()                                                       \
  static BOOL WINAPI TlMfcDllMain_(HINSTANCE instance, DWORD reason, LPVOID) { \
    return TlMfcLibraryEntry(instance, reason);                                \
  }                                                                            \
  TL_DLL_ENTRY(TlMfcDllMain_)

// In the program's source: main runs the application object.
#define TL_MFC_PROGRAM() \
  int main(int argc, char** argv) { return TlMfcProgramMain(argc, argv); }

// ---- window objects ----

class CWnd;

// One message as the layer delivers it to an object.
struct TlMfcMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class CDataExchange {
 public:
  CDataExchange(CWnd* window, BOOL saveAndValidate) : m_pDlgWnd(window), m_bSaveAndValidate(saveAndValidate) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;  // TRUE: from the controls into the members
};

// Text of control `id` into `value` (saving) or out of it.
void DDX_Text(CDataExchange* dx, int id, CString& value);

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // The object bound to a window of this image, or null.
  static CWnd* FromHandlePermanent(HWND hwnd);

  // Binds the object to a window without taking over its procedure (the
  // object then only names the window).
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Binds the object and replaces the window's procedure with the layer's,
  // which hands each message to OnWndMsg first and the rest to the replaced
  // procedure. The binding ends when the window is destroyed.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }  // NOLINT
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  LRESULT SendMessage(UINT message, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageA(m_hWnd, message, w, l); }
  BOOL PostMessage(UINT message, WPARAM w = 0, LPARAM l = 0) const { return ::PostMessageA(m_hWnd, message, w, l); }
  void SetWindowText(const char* text) const { ::SetWindowTextA(m_hWnd, text); }
  CString GetWindowText() const { return CString::FromWindow(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) const { return ::EnableWindow(m_hWnd, enable); }
  BOOL ShowWindow(int show) const { return ::ShowWindow(m_hWnd, show); }
  BOOL DestroyWindow();

  // Exchanges the members of DoDataExchange with the controls.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange*) {}

  // The layer's dispatch: the named handlers below for their messages.
  // TRUE when handled (*result is then the answer); FALSE sends the message
  // on to the window's own handling.
  virtual BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result);
  // The message being handled, passed on to the window's own handling.
  LRESULT Default();

  // Each answers TRUE when it handled its message.
  virtual BOOL OnCommand(WPARAM, LPARAM) { return FALSE; }
  virtual BOOL OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }
  virtual BOOL OnHelpInfo(HELPINFO*) { return FALSE; }
  virtual BOOL OnContextMenu(HWND, POINT) { return FALSE; }
  virtual BOOL OnTimer(UINT_PTR) { return FALSE; }
  virtual BOOL OnDrawItem(int, DRAWITEMSTRUCT*) { return FALSE; }
  virtual BOOL OnClose() { return FALSE; }
  // WM_SIZE (the kind, the new client size) and WM_GETMINMAXINFO of a
  // resizable window.
  virtual BOOL OnSize(UINT, int, int) { return FALSE; }
  virtual BOOL OnGetMinMaxInfo(MINMAXINFO*) { return FALSE; }
  virtual void OnDestroy() {}
  // After the window's last message: the binding has ended.
  virtual void PostNcDestroy() {}

  HWND m_hWnd = nullptr;

 protected:
  // Runs one message through OnWndMsg; *handled says whether it did.
  LRESULT Dispatch(UINT message, WPARAM w, LPARAM l, bool* handled);
  friend LRESULT CALLBACK TlMfcWndProc(HWND, UINT, WPARAM, LPARAM);
  friend INT_PTR CALLBACK TlMfcDlgProc(HWND, UINT, WPARAM, LPARAM);
  friend INT_PTR CALLBACK TlMfcPageProc(HWND, UINT, WPARAM, LPARAM);
  static INT_PTR DialogMessage(CWnd* object, HWND hwnd, UINT message, WPARAM w, LPARAM l);
  friend class CPropertySheet;
  void Bind(HWND hwnd);
  void Unbind();

  WNDPROC m_pfnSuper = nullptr;  // the replaced procedure of a subclassed window
  bool m_inDialogProc = false;   // Default() of a dialog: the dialog manager's
  std::vector<TlMfcMessage> m_current;
};

// ---- dialogs ----

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

  // Runs the dialog modally from the resources of AfxGetResourceHandle (or
  // m_hTemplateModule); the code EndDialog gave, or -1.
  virtual INT_PTR DoModal();
  void EndDialog(INT_PTR result);

  virtual BOOL OnInitDialog();  // exchanges data into the controls; TRUE
  virtual void OnOK();          // takes the data back and ends with IDOK
  virtual void OnCancel();      // ends with IDCANCEL

  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
  HINSTANCE m_hTemplateModule = nullptr;
};

// The DLGPROC of every dialog and page of the layer: binds the object at
// WM_INITDIALOG (lParam is the object, or a page record that holds it).
INT_PTR CALLBACK TlMfcDlgProc(HWND hwnd, UINT message, WPARAM w, LPARAM l);
INT_PTR CALLBACK TlMfcPageProc(HWND hwnd, UINT message, WPARAM w, LPARAM l);
LRESULT CALLBACK TlMfcWndProc(HWND hwnd, UINT message, WPARAM w, LPARAM l);

class CPropertySheet;

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId) : CDialog(templateId) {}
  // The page record the sheet hands comctl32 (its lParam is the object).
  PROPSHEETPAGEA m_psp{};
  CPropertySheet* m_pSheet = nullptr;

  void OnOK() override {}  // the sheet ends; a page takes part through its notifications
  void OnCancel() override {}
};

class CPropertySheet : public CWnd {
 public:
  explicit CPropertySheet(const char* caption, CWnd* parent = nullptr);
  explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr);

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* GetPage(int i) const { return m_pages[static_cast<size_t>(i)]; }

  // Runs comctl32's modal sheet: IDOK after OK, IDCANCEL after cancel, -1
  // when it could not be made. The sheet's window is subclassed when it
  // reports PSCB_INITIALIZED: OnCreate then OnInitDialog run there, before
  // the first page is shown; the sheet's standard buttons and the pages'
  // notifications stay comctl32's.
  virtual INT_PTR DoModal();
  void EndDialog(INT_PTR result);

  virtual BOOL OnCreate() { return TRUE; }
  virtual BOOL OnInitDialog() { return TRUE; }

  PROPSHEETHEADERA m_psh{};  // dwFlags are added to what DoModal needs
  CString m_strCaption;

 private:
  static int CALLBACK SheetCallback(HWND hwnd, UINT message, LPARAM l);
  std::vector<CPropertyPage*> m_pages;
  CWnd* m_pParentWnd;
};
