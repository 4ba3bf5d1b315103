// abookprof: opens the address book's profile editor for the profile
// "Profiles", which the fax send dialog uses. A hidden dialog loads abookapi
// by its plain name and posts itself a message that runs the editor; when
// the profile does not exist yet, opening the address book once first runs
// the Windows Address Book setup, which makes it. One instance at a time: a
// second one brings the running editor to the front and ends.
#include <cstring>

#include "abookapi.h"
#include "mfc42posted.h"
#include "win/ctl3d.h"
#include "win/mapi.h"
#include "win/registry.h"
#include "windows.h"

namespace {

constexpr char kMutexName[] = "ZY 5 Address Book Profile";
constexpr char kWindowCaption[] = "ZY Address Book Profile";
constexpr char kProfile[] = "Profiles";
constexpr char kLibrary[] = "abookapi.dll";
constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7C2B9D41-E5A8-4F36-A1D7-90B4C3E85F62}";

enum : UINT { kDialog = 102, kIdProfiles = 1000, kStrCannotOpen = 20 };

// A call whose library is not loaded or whose function is missing: the
// address book could not be opened, which the user is told.
constexpr HRESULT kNotLoaded = static_cast<HRESULT>(0x8007007Eu);   // ERROR_MOD_NOT_FOUND
constexpr HRESULT kNoFunction = static_cast<HRESULT>(0x8007007Fu);  // ERROR_PROC_NOT_FOUND

// The uninstall key's "BaseName" (at most 259 bytes), empty when it cannot
// be read.
void ProductName(char (&out)[MAX_PATH]) {
  out[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD type = 0, size = sizeof out - 1;
  LONG rc = RegQueryValueExA(key, "BaseName", nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size >= sizeof out) {
    out[0] = 0;
    return;
  }
  out[size] = 0;
}

class ProfileDialog : public CPostingDialog {
 public:
  ProfileDialog() : CPostingDialog(kDialog) {}

  BOOL OnInitDialog() override {
    CPostingDialog::OnInitDialog();
    SetWindowText(kWindowCaption);
    ShowWindow(SW_HIDE);
    library_ = LoadLibraryA(kLibrary);
    if (library_) loads_ = 1;
    PostToSelf();
    return TRUE;
  }

  // The modal run shows a dialog once it stands; this one stays hidden.
  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override {
    if (message == WM_WINDOWPOSCHANGING && l) reinterpret_cast<WINDOWPOS*>(l)->flags &= ~SWP_SHOWWINDOW;
    return CPostingDialog::OnWndMsg(message, w, l, result);
  }

  BOOL OnPostedMessage(WPARAM, LPARAM, LRESULT*) override {
    ProfilesCommand();
    EndDialog(IDCANCEL);
    return TRUE;
  }

  BOOL OnCommand(WPARAM w, LPARAM) override {
    if (LOWORD(w) != kIdProfiles || HIWORD(w) != BN_CLICKED) return FALSE;
    ProfilesCommand();
    return TRUE;
  }

  void OnDestroy() override {
    if (loads_ > 0) {
      --loads_;
      FreeLibrary(library_);
      library_ = nullptr;
    }
  }

 private:
  // An abookapi function, looked up at the moment of the call; null while
  // the library is not loaded.
  template <class F>
  F Function(const char* name) const {
    if (loads_ <= 0 || !library_) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library_, name)));
  }

  HRESULT LastError() const {
    if (loads_ <= 0) return kNotLoaded;
    auto last = Function<PFN_GetLastUABError>("GetLastUABError");
    return last ? last(nullptr) : kNoFunction;
  }

  HRESULT EditorCall() const {
    if (loads_ <= 0) return kNotLoaded;
    auto edit = Function<PFN_DisplayAdminProfiles>("DisplayAdminProfiles");
    if (!edit) return kNoFunction;
    return edit(m_hWnd, kProfile) ? S_OK : LastError();
  }

  void ProfilesCommand() const {
    HRESULT result = EditorCall();
    if (result >= 0) return;
    if (result == MAPI_E_NOT_FOUND) {
      // No profile yet: opening the address book offers the setup that
      // makes it.
      auto open = Function<PFN_OpenAddressBook>("OpenAddressBook");
      UABHANDLE book = open ? open(m_hWnd, kProfile, 0) : nullptr;
      if (book) {
        if (auto close = Function<PFN_CloseAddressBook>("CloseAddressBook")) close(book);
        result = EditorCall();
      } else {
        result = !open ? (loads_ > 0 ? kNoFunction : kNotLoaded) : LastError();
      }
    }
    if (result >= 0) return;
    char caption[MAX_PATH];
    ProductName(caption);
    CString text;
    text.LoadString(AfxGetResourceHandle(), kStrCannotOpen);
    MessageBoxA(m_hWnd, text, caption, MB_OK | MB_ICONWARNING);
  }

  HMODULE library_ = nullptr;
  int loads_ = 0;
};

class ProfileApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    Ctl3dRegister(m_hInstance);
    Ctl3dAutoSubclass(m_hInstance);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kMutexName);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
      // The running instance's editor is the active popup of its hidden
      // dialog.
      HWND running = FindWindowA("#32770", kWindowCaption);
      HWND popup = running ? GetLastActivePopup(running) : nullptr;
      if (popup && popup != running) SetForegroundWindow(popup);
    } else {
      ProfileDialog dialog;
      dialog.DoModal();
    }
    if (mutex) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
    Ctl3dUnregister(m_hInstance);
    m_nExitCode = 0;
    return FALSE;
  }
};

ProfileApp g_app;

}  // namespace

TL_MFC_PROGRAM()
