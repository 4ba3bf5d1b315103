// Apartments and in-process class creation. Every server is in-process and
// every call direct, so an apartment is only a count per thread (with the
// model of its first call) and the table of server modules the process has
// loaded. A class is found under HKCR\CLSID\{clsid}\InprocServer32; its
// module is loaded through the layer's loader, so a name the loader refuses
// (a folder other than the system folder and the program's, a "..", a host
// path) fails here with the loader's error and nothing outside loads.
//
// A server module is loaded once and kept: the table holds one loader
// reference per module. CoFreeUnusedLibraries gives it back for each module
// whose DllCanUnloadNow answers S_OK, and the process's last CoUninitialize
// for all of them. A module is never freed while a call into its
// DllGetClassObject is running.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "win/com.h"
#include "win/errors.h"
#include "win/kernel.h"
#include "win/module.h"
#include "win/registry.h"

namespace {

// ---- apartments ----

struct ThreadApartment {
  ULONG count = 0;
  DWORD model = 0;
  ~ThreadApartment();
};

std::atomic<ULONG> g_initialisedThreads{0};

ThreadApartment::~ThreadApartment() {
  // A thread that ends without balancing its calls no longer counts; its
  // servers stay loaded until the process's last CoUninitialize.
  if (count) g_initialisedThreads.fetch_sub(1);
}

ThreadApartment& Apartment() {
  thread_local ThreadApartment a;
  return a;
}

// ---- server modules ----

struct Server {
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;  // may be null: such a module is kept
  int busy;                       // calls into getClassObject in progress
};

struct Servers {
  std::mutex mu;
  std::vector<Server> list;
};

Servers& S() {
  static Servers* s = new Servers;
  return *s;
}

void FreeAllServers() {
  std::vector<HMODULE> gone;
  {
    Servers& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    std::vector<Server> keep;
    for (const Server& sv : s.list) {
      if (sv.busy)
        keep.push_back(sv);  // freed by a later call once the call into it returned
      else
        gone.push_back(sv.module);
    }
    s.list.swap(keep);
  }
  for (HMODULE m : gone) FreeLibrary(m);
}

// The default value of the class's InprocServer32 key, as ANSI text.
HRESULT ReadServerName(REFCLSID rclsid, std::string* name) {
  WCHAR text[40];
  StringFromGUID2(rclsid, text, 40);
  std::string key = "CLSID\\";
  for (int i = 0; i < 38; ++i) key += static_cast<char>(text[i]);
  key += "\\InprocServer32";
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  char buf[MAX_PATH + 1];
  DWORD type = 0, cb = sizeof buf - 1;
  LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
  // The threading model is read and ignored: every call here is direct.
  char model[32];
  DWORD modelType = 0, modelCb = sizeof model;
  RegQueryValueExA(k, "ThreadingModel", nullptr, &modelType, reinterpret_cast<BYTE*>(model), &modelCb);
  RegCloseKey(k);
  if (rc == ERROR_MORE_DATA) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return REGDB_E_CLASSNOTREG;
  buf[cb] = 0;
  std::string value(buf);  // up to the first terminator
  if (type == REG_EXPAND_SZ) {
    char expanded[MAX_PATH + 1];
    DWORD n = ExpandEnvironmentStringsA(value.c_str(), expanded, sizeof expanded);
    if (n == 0 || n > sizeof expanded) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    value = expanded;
  }
  if (value.empty()) return REGDB_E_CLASSNOTREG;
  *name = value;
  return S_OK;
}

// Finds or loads the server of a class; on success the entry is marked busy
// and the caller must call Done.
HRESULT AcquireServer(REFCLSID rclsid, Server* out) {
  std::string name;
  HRESULT hr = ReadServerName(rclsid, &name);
  if (FAILED(hr)) return hr;
  HMODULE m = LoadLibraryA(name.c_str());
  if (!m) {
    DWORD e = GetLastError();
    return HRESULT_FROM_WIN32(e ? e : ERROR_MOD_NOT_FOUND);
  }
  Servers& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  for (Server& sv : s.list) {
    if (sv.module == m) {
      FreeLibrary(m);  // the table's reference keeps it loaded
      ++sv.busy;
      *out = sv;
      return S_OK;
    }
  }
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(m, "DllGetClassObject"));
  if (!get) {
    FreeLibrary(m);
    return CO_E_ERRORINDLL;
  }
  Server sv{m, get, reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(m, "DllCanUnloadNow")), 1};
  s.list.push_back(sv);
  *out = sv;
  return S_OK;
}

void Done(HMODULE m) {
  Servers& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  for (Server& sv : s.list)
    if (sv.module == m && sv.busy > 0) --sv.busy;
}

}  // namespace

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  if (dwCoInit & ~static_cast<DWORD>(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY))
    return E_INVALIDARG;
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  ThreadApartment& a = Apartment();
  if (a.count) {
    if (a.model != model) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.count = 1;
  a.model = model;
  g_initialisedThreads.fetch_add(1);
  return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize(void) {
  ThreadApartment& a = Apartment();
  if (!a.count) return;
  if (--a.count) return;
  if (g_initialisedThreads.fetch_sub(1) == 1) FreeAllServers();
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                                LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!Apartment().count) return CO_E_NOTINITIALIZED;
  if (!(dwClsContext & CLSCTX_INPROC_SERVER) || pServerInfo) return E_INVALIDARG;
  Server sv;
  HRESULT hr = AcquireServer(rclsid, &sv);
  if (FAILED(hr)) return hr;
  hr = sv.getClassObject(rclsid, riid, ppv);
  Done(sv.module);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;  // a server that answered success without an object
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void WINAPI CoFreeUnusedLibraries(void) {
  Servers& s = S();
  std::vector<HMODULE> gone;
  {
    std::lock_guard<std::mutex> g(s.mu);
    std::vector<Server> keep;
    for (const Server& sv : s.list) {
      if (!sv.busy && sv.canUnloadNow && sv.canUnloadNow() == S_OK)
        gone.push_back(sv.module);
      else
        keep.push_back(sv);
    }
    s.list.swap(keep);
  }
  for (HMODULE m : gone) FreeLibrary(m);
}

ULONG WINAPI TlCoLoadedServerCount(void) {
  Servers& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  return static_cast<ULONG>(s.list.size());
}
}
