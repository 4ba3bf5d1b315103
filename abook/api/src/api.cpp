// The client library's handles and its binding of the store. The store is
// loaded by its plain name when first needed and unloaded with the last
// handle; a handle counts only while it is in the set of live handles, so a
// closed or made-up one is refused and never touched.
#include <cstring>
#include <new>
#include <set>

#include "internal.h"
#include "mfc42.h"
#include "win/exports.h"

namespace abookapi {

namespace {

// Hands out address book handles and keeps the store library loaded while at least one of them
// lives. OpenBook allocates a handle and logs on through it; if that fails it runs the setup,
// creates the profile and logs on a second time. AllocateHandle and FreeHandle change the set of
// live handles and the use count together, and the count reaching zero unloads the library. The
// profile exports bind the store without a handle, so they finish with ReleaseStoreIfUnused.
// Results without a handle go to moduleLastResult, which GetLastUABError reads back.
std::set<UabHandle*>& Live() {
  static std::set<UabHandle*> live;
  return live;
}

class CAbookApp : public CWinApp {
 public:
  CAbookApp() : CWinApp("abookapi") {}
  BOOL InitInstance() override {
    SetInstance(m_hInstance);
    return TRUE;
  }
};
CAbookApp theApp;

void ClearBinding(StoreBinding& s) {
  s.library = nullptr;
  s.adminProfiles = nullptr;
  s.open = nullptr;
  s.allocateBuffer = nullptr;
  s.allocateMore = nullptr;
  s.freeBuffer = nullptr;
  s.freeProws = nullptr;
}

void ReleaseStore() {
  StoreBinding& s = Store();
  if (!s.library) return;
  FreeLibrary(s.library);
  ClearBinding(s);
}

template <class F>
F Lookup(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

}  // namespace

// Binding is all or nothing: a non-null library means all six entry points are set, so callers
// check just the return value. It does not raise useCount; a caller without a handle has to call
// ReleaseStoreIfUnused when done.
bool BindStore() {
  StoreBinding& s = Store();
  if (s.library) return true;
  // The plain name: the loader takes it from the system folder or beside the
  // program, never from the current folder.
  HMODULE m = LoadLibraryA("abookstore.dll");
  if (!m) return false;
  s.library = m;
  s.adminProfiles = Lookup<LPUABADMINPROFILES>(m, "UABAdminProfiles");
  s.open = Lookup<LPUABOPEN>(m, "UABOpen");
  s.allocateBuffer = Lookup<LPALLOCATEBUFFER>(m, "UABAllocateBuffer");
  s.allocateMore = Lookup<LPALLOCATEMORE>(m, "UABAllocateMore");
  s.freeBuffer = Lookup<LPFREEBUFFER>(m, "UABFreeBuffer");
  s.freeProws = Lookup<LPUABFREEPROWS>(m, "UABFreeProws");
  if (!s.adminProfiles || !s.open || !s.allocateBuffer || !s.allocateMore || !s.freeBuffer || !s.freeProws) {
    FreeLibrary(m);
    ClearBinding(s);
    return false;
  }
  return true;
}

void ReleaseStoreIfUnused() {
  if (Store().useCount == 0) ReleaseStore();
}

UabHandle* LiveHandle(void* handle) {
  if (!handle) return nullptr;
  auto* h = static_cast<UabHandle*>(handle);
  return Live().count(h) ? h : nullptr;
}

UabHandle* AllocateHandle() {
  auto* h = new (std::nothrow) UabHandle;
  if (!h) return nullptr;
  // A handle that is not in the set would be refused by LiveHandle and FreeHandle, so a failed
  // insertion deletes it at once. The count goes up after the insertion for the same reason.
  try {
    Live().insert(h);
  } catch (...) {
    delete h;
    return nullptr;
  }
  ++Store().useCount;
  return h;
}

void FreeHandle(UabHandle* h) {
  // Erasing first makes a second call for the same handle do nothing, so useCount drops once per
  // handle.
  if (!h || !Live().erase(h)) return;
  // Both interfaces are implemented by the store library, so they are released before ReleaseStore
  // can unload the code behind them.
  if (h->book) h->book->Release();
  if (h->session) h->session->Release();
  delete h;
  StoreBinding& s = Store();
  if (--s.useCount <= 0) {
    s.useCount = 0;
    ReleaseStore();
  }
}

UABHANDLE OpenBook(HWND parent, LPCSTR profile, DWORD flags);

// A null handle opens a temporary book on the default profile; a non-null one that is not live
// leaves handle_ null and opens nothing.
HandleUse::HandleUse(void* handle, HWND parent) {
  if (handle) {
    handle_ = LiveHandle(handle);
    return;
  }
  handle_ = static_cast<UabHandle*>(OpenBook(parent, nullptr, MAPI_USE_DEFAULT | MAPI_LOGON_UI));
  temporary_ = handle_ != nullptr;
}

HandleUse::~HandleUse() {
  if (!temporary_ || !LiveHandle(handle_)) return;
  // The temporary handle dies here, so its result moves to the module, where
  // GetLastUABError(nullptr) finds it.
  Store().moduleLastResult = handle_->lastResult;
  FreeHandle(handle_);
}

// ---- the exports of the handle ----

namespace {

// The mark and title the setup dialog gives itself.
bool SetupDialogOpen() {
  std::string title = LoadText(72);
  HWND w = FindWindowA("#32770", title.c_str());
  if (!w || GetWindowLongPtrA(w, GWLP_USERDATA) != 5) return false;
  SetForegroundWindow(w);
  return true;
}

HRESULT Logon(UabHandle* h, HWND parent, LPCSTR profile, DWORD flags) {
  if (!BindStore()) return E_FAIL;
  return Store().open(reinterpret_cast<ULONG_PTR>(parent), const_cast<LPSTR>(profile), flags, 0, 0, 0, &h->book,
                      &h->session);
}

}  // namespace

UABHANDLE OpenBook(HWND parent, LPCSTR profile, DWORD flags) {
  StoreBinding& s = Store();
  // A setup dialog that is already open is brought to the front instead of starting another; the
  // caller gets null and the result 1.
  if (SetupDialogOpen()) {
    s.moduleLastResult = 1;
    return nullptr;
  }
  HRESULT result = E_FAIL;
  if (UabHandle* h = AllocateHandle()) {
    result = Logon(h, parent, profile, flags);
    if (result >= 0) {
      s.moduleLastResult = result;
      return h;
    }
    FreeHandle(h);
  }
  // The profile cannot be opened: offer the setup of the Windows Address
  // Book, make the profile with one WAB service on its file and log on again.
  UabHandle* h = AllocateHandle();
  if (!h) {
    s.moduleLastResult = E_FAIL;
    return nullptr;
  }
  bool created = false;
  std::string path;
  INT_PTR code = RunWabSetup(parent, &path);
  if (code == IDOK && !path.empty()) {
    UabServiceParam param{};
    // UiParam points into the buffer of path, so path and param must both outlive the
    // CreateProfile call.
    param.UiParam = reinterpret_cast<ULONG_PTR>(path.c_str());
    UabServiceDesc desc{};
    lstrcpynA(desc.ServiceName, "WAB", sizeof desc.ServiceName);
    desc.Flags = 1;
    desc.Param = &param;
    created = ::CreateProfile(profile, 1, &desc) != FALSE;
    result = s.moduleLastResult;
  } else if (code == IDCANCEL) {
    result = 1;
  }
  if (created) result = Logon(h, parent, profile, flags);
  s.moduleLastResult = result;
  // Both tests are needed: a cancelled setup sets result to 1, which passes as success although no
  // profile was made and no logon took place.
  if (result >= 0 && created) return h;
  FreeHandle(h);
  return nullptr;
}

}  // namespace abookapi

using namespace abookapi;

UABHANDLE WINAPI OpenAddressBook(HWND parent, LPCSTR profile, DWORD flags) { return OpenBook(parent, profile, flags); }

BOOL WINAPI CloseAddressBook(UABHANDLE handle) {
  if (UabHandle* h = LiveHandle(handle)) FreeHandle(h);
  return 1;
}

HRESULT WINAPI GetLastUABError(UABHANDLE handle) {
  if (UabHandle* h = LiveHandle(handle)) return h->lastResult;
  return Store().moduleLastResult;
}

BOOL WINAPI DisplayAdminProfiles(HWND parent, LPCSTR profile) {
  if (!BindStore()) {
    Store().moduleLastResult = E_FAIL;
    return FALSE;
  }
  IProfAdmin* admin = nullptr;
  HRESULT result = Store().adminProfiles(1, &admin);
  if (result >= 0 && admin)
    result = admin->EditProfile(const_cast<LPSTR>(profile), reinterpret_cast<ULONG_PTR>(parent), 0);
  else if (result >= 0)
    result = E_FAIL;
  Store().moduleLastResult = result;
  // The admin object goes before the library that implements it, which the next call unloads when
  // no handle is live.
  if (admin) admin->Release();
  ReleaseStoreIfUnused();
  // Cancelling the editor counts as success in the return value, while moduleLastResult keeps
  // MAPI_E_USER_CANCEL.
  return result == MAPI_E_USER_CANCEL || result >= 0;
}

BOOL WINAPI CreateProfile(LPCSTR profile, DWORD count, UabServiceDesc* services) {
  StoreBinding& s = Store();
  if (!profile || !*profile) {
    s.moduleLastResult = E_INVALIDARG;
    return FALSE;
  }
  if (count && !services) {
    s.moduleLastResult = E_INVALIDARG;
    return FALSE;
  }
  // Without the store the result is E_FAIL, never a stale one.
  if (!BindStore()) {
    s.moduleLastResult = E_FAIL;
    return FALSE;
  }
  IProfAdmin* admin = nullptr;
  IMsgServiceAdmin* serviceAdmin = nullptr;
  HRESULT result = s.adminProfiles(0, &admin);
  if (result >= 0 && !admin) result = E_FAIL;
  if (result >= 0) result = admin->CreateProfile(const_cast<LPSTR>(profile), 0, 0);
  if (result >= 0) result = admin->AdminServices(const_cast<LPSTR>(profile), 0, &serviceAdmin);
  if (result >= 0 && !serviceAdmin) result = E_FAIL;
  for (DWORD i = 0; i < count && result >= 0; ++i) {
    const UabServiceDesc& d = services[i];
    // The name is read within its 32 bytes, terminated or not.
    char name[sizeof d.ServiceName + 1] = {};
    memcpy(name, d.ServiceName, sizeof d.ServiceName);
    ULONG_PTR ui = d.Param ? static_cast<const UabServiceParam*>(d.Param)->UiParam : 0;
    // The two low bits are translated one by one and the rest are dropped: Flags 1 gives 0x10000,
    // 2 gives 0x20000 and 3 gives 0x30000.
    ULONG flags = ((d.Flags & 1) ? 0x10000u : 0) | ((d.Flags & 2) ? 0x20000u : 0);
    result = serviceAdmin->CreateMsgService(name, const_cast<LPSTR>(""), reinterpret_cast<LPSTR>(ui), flags, 0, 0);
  }
  s.moduleLastResult = result;
  if (serviceAdmin) serviceAdmin->Release();
  if (admin) admin->Release();
  ReleaseStoreIfUnused();
  return result >= 0;
}

// The numbering has gaps at 8 and from 11 to 20; a program that imports by ordinal breaks if an
// entry is renumbered.
TL_ORDINAL_TABLE(TL_ORDINAL(2, OpenAddressBook), TL_ORDINAL(3, CloseAddressBook), TL_ORDINAL(4, DisplayAddressBook),
                 TL_ORDINAL(5, DisplayRecipSelect), TL_ORDINAL(6, DisplayAdminProfiles), TL_ORDINAL(7, CreateContact),
                 TL_ORDINAL(9, GetLastUABError), TL_ORDINAL(10, CreateProfile), TL_ORDINAL(21, CreateSDInstance),
                 TL_ORDINAL(22, DestroySDInstance), TL_ORDINAL(23, GetABContainerList), TL_ORDINAL(24, GetABRecipList));

TL_MFC_LIBRARY();
