// A still-image test driver: an aggregatable IStiUSD that journals every
// call to a file under the root and raises events on command.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "testusd.h"
#include "win/exports.h"
#include "win/kernel.h"

namespace {

// Implements a steerable driver object with two IUnknown faces: the inner one keeps the real
// reference count, while the IStiUSD methods pass theirs to the outer unknown. DllGetClassObject
// gives a factory, the factory makes the object, and Initialize reads the settings that later
// calls obey. Raise stores an event and signals the handle from SetNotificationHandle;
// GetNotificationData then hands it out once. One mutex, g_mu, guards the journal file, the set of
// live objects and the notification state; Log takes it, so Log must not be called while it is
// held. g_locks counts what keeps the module loaded.
std::atomic<LONG> g_locks{0};
std::mutex g_mu;
// No reference is held: the pointer serves for comparison and may outlive its object.
IUnknown* g_lastOuter = nullptr;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  const char* root = getenv("TESSALINE_ROOT");
  if (!root) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_mu);
  FILE* f = fopen((std::string(root) + "/tlsti_usd.log").c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

// Gives the fallback for a null key, a missing value, a type other than REG_DWORD, or data longer
// than four bytes, which the query refuses.
DWORD ReadDword(HKEY data, const char* name, DWORD fallback) {
  DWORD v = 0, type = 0, cb = sizeof v;
  if (!data || RegQueryValueExA(data, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return fallback;
  return v;
}

class Usd;
std::set<Usd*> g_live;

class Usd final : public IStiUSD {
 public:
  // Without an outer object outer_ points at the object's own inner_, so the delegating methods
  // work the same whether or not it is aggregated.
  explicit Usd(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) {
    ++g_locks;
    std::lock_guard<std::mutex> g(g_mu);
    g_live.insert(this);
    g_lastOuter = outer;
  }

  IUnknown* Inner() { return &inner_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

  STDMETHODIMP Initialize(PSTIDEVICECONTROL control, DWORD version, HKEY key) override {
    if (!control) return E_INVALIDARG;
    control_ = control;
    control_->AddRef();
    WCHAR port[64];
    HRESULT portHr = control->GetMyDevicePortName(port, 64);
    std::string p;
    for (int i = 0; SUCCEEDED(portHr) && port[i]; ++i) p += static_cast<char>(port[i]);
    // A second, short buffer: four characters cannot hold a port such as \\.\Usbscan0, and the
    // code of the refusal goes into the journal.
    WCHAR tiny[4];
    HRESULT shortHr = control->GetMyDevicePortName(tiny, 4);
    DWORD mode = 0;
    control->GetMyDeviceOpenMode(&mode);
    HKEY data = nullptr;
    if (key) RegOpenKeyExA(key, "DeviceData", 0, KEY_READ, &data);
    char product[64] = "";
    // One byte less than the array, whose zero fill then ends the text even if 63 bytes arrive.
    DWORD type = 0, cb = sizeof product - 1;
    if (data) RegQueryValueExA(data, "ProductId", nullptr, &type, reinterpret_cast<BYTE*>(product), &cb);
    caps_ = ReadDword(data, "Notifications", 0) ? STI_GENCAP_NOTIFICATIONS : 0;
    failLock_ = static_cast<HRESULT>(ReadDword(data, "FailLock", 0));
    failEscape_ = ReadDword(data, "FailEscape", 0);
    eventAfterMs_ = ReadDword(data, "EventAfterMs", 0);
    HRESULT hr = static_cast<HRESULT>(ReadDword(data, "FailInitialize", S_OK));
    if (data) RegCloseKey(data);
    control->WriteToErrorLog(1, u"test driver initialised", 0);
    Log("Initialize port=%s short=0x%08X mode=%u version=%u product=%s aggregated=%d -> 0x%08X", p.c_str(),
        static_cast<unsigned>(shortHr), static_cast<unsigned>(mode), static_cast<unsigned>(version), product,
        outer_ != &inner_, static_cast<unsigned>(hr));
    return hr;
  }
  STDMETHODIMP GetCapabilities(PSTI_USD_CAPS caps) override {
    caps->dwVersion = STI_VERSION;
    caps->dwGenericCaps = caps_;
    Log("GetCapabilities");
    return S_OK;
  }
  STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS s) override {
    if (!s) return E_INVALIDARG;
    if (s->StatusMask & STI_DEVSTATUS_ONLINE_STATE) s->dwOnlineState = STI_ONLINESTATE_OPERATIONAL;
    if (s->StatusMask & STI_DEVSTATUS_EVENTS_STATE) s->dwEventHandlingState = notify_ ? STI_EVENTHANDLING_ENABLED : 0;
    Log("GetStatus mask=%u", static_cast<unsigned>(s->StatusMask));
    return S_OK;
  }
  STDMETHODIMP DeviceReset() override {
    Log("DeviceReset");
    return S_OK;
  }
  STDMETHODIMP Diagnostic(LPSTI_DIAG d) override {
    if (!d) return E_INVALIDARG;
    d->dwBasicDiagCode = 1;
    d->dwVendorDiagCode = 42;
    Log("Diagnostic");
    return S_OK;
  }
  STDMETHODIMP Escape(STI_RAW_CONTROL_CODE code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD actual) override {
    // Zero means no failing code is set, so escape code 0 cannot be made to fail.
    HRESULT hr = failEscape_ && code == failEscape_ ? E_FAIL : S_OK;
    // Answered on failure too: 5 gives 6, and a failing 77 still gives 78.
    if (actual) *actual = code + 1;
    Log("Escape %u -> 0x%08X", static_cast<unsigned>(code), static_cast<unsigned>(hr));
    return hr;
  }
  STDMETHODIMP GetLastError(LPDWORD p) override {
    if (!p) return E_INVALIDARG;
    *p = 7;
    return S_OK;
  }
  STDMETHODIMP LockDevice() override {
    Log("LockDevice -> 0x%08X", static_cast<unsigned>(failLock_));
    return failLock_;
  }
  STDMETHODIMP UnLockDevice() override {
    Log("UnLockDevice");
    return S_OK;
  }
  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP SetNotificationHandle(HANDLE h) override {
    {
      std::lock_guard<std::mutex> g(g_mu);
      notify_ = h;
    }
    Log("SetNotificationHandle(%s)", h ? "event" : "NULL");
    if (h && eventAfterMs_) {
      DWORD ms = eventAfterMs_;
      // Assigning to a thread that is still joinable ends the process, so an earlier timer is
      // waited for.
      if (timer_.joinable()) timer_.join();
      timer_ = std::thread([this, ms] {
        Sleep(ms);
        Raise(&GUID_TlTestUsdEvent);
      });
    }
    return S_OK;
  }
  STDMETHODIMP GetNotificationData(LPSTINOTIFY n) override {
    std::lock_guard<std::mutex> g(g_mu);
    // Only one event is held; handing it out clears it, so a second call for one signal gets
    // ERROR_NO_MORE_ITEMS.
    if (!hasPending_) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    n->guidNotificationCode = pending_;
    hasPending_ = false;
    return S_OK;
  }
  STDMETHODIMP GetLastErrorInfo(STI_ERROR_INFO* p) override { return E_NOTIMPL; }

  void Raise(const GUID* event) {
    std::lock_guard<std::mutex> g(g_mu);
    if (event) {
      pending_ = *event;
      hasPending_ = true;
    }
    // Signalled under g_mu, as SetNotificationHandle also writes under it: once
    // SetNotificationHandle(NULL) has returned, no signal goes to the old handle and the caller
    // may close it.
    if (notify_) SetEvent(notify_);
  }

 private:
  ~Usd() {
    // The timer's thread uses this object and takes g_mu in Raise, so it is joined first and
    // without the mutex.
    if (timer_.joinable()) timer_.join();
    if (control_) control_->Release();
    Log("destroy");
    std::lock_guard<std::mutex> g(g_mu);
    g_live.erase(this);
    --g_locks;
  }

  struct NonDelegating final : IUnknown {
    explicit NonDelegating(Usd* u) : self(u) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_INVALIDARG;
      if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
      } else if (IsEqualIID(riid, IID_IStiUSD)) {
        *ppv = static_cast<IStiUSD*>(self);
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // The reference goes to the face handed out: the inner count for IUnknown, the outer
      // object's for IStiUSD.
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
      ULONG n = --refs;
      // This object is a member of self and dies with it, so n is a local copy and no member is
      // read afterwards.
      if (n == 0) delete self;
      return n;
    }
    Usd* self;
    std::atomic<ULONG> refs{1};
  };

  NonDelegating inner_;
  IUnknown* outer_;
  IStiDeviceControl* control_ = nullptr;
  DWORD caps_ = 0;
  HRESULT failLock_ = S_OK;
  DWORD failEscape_ = 0;
  DWORD eventAfterMs_ = 0;
  HANDLE notify_ = nullptr;
  bool hasPending_ = false;
  GUID pending_ = GUID_NULL;
  std::thread timer_;
};

class Factory final : public IClassFactory {
 public:
  Factory() { ++g_locks; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // An aggregating caller must take the inner unknown first; any other interface would leave it
    // without a hold on the object's lifetime.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    Usd* u = new Usd(outer);
    // A new object has count 1; a successful query makes it 2 and the Release below brings it back
    // to 1, the caller's. If the query fails, that Release destroys the object.
    HRESULT hr = u->Inner()->QueryInterface(riid, ppv);
    u->Inner()->Release();
    Log("CreateInstance -> 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  ~Factory() { --g_locks; }
  std::atomic<ULONG> refs_{1};
};

}  // namespace

TL_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_TlTestUsd)) return CLASS_E_CLASSNOTAVAILABLE;
  Factory* f = new Factory;
  HRESULT hr = f->QueryInterface(riid, ppv);
  // After a failed query this is the last reference and frees the factory.
  f->Release();
  return hr;
}

TL_EXPORT HRESULT WINAPI DllCanUnloadNow(void) { return g_locks == 0 ? S_OK : S_FALSE; }

TL_EXPORT void WINAPI TlTestUsdRaise(const GUID* event) {
  std::set<Usd*> live;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Copied, because Raise locks g_mu itself and the mutex is not recursive.
    live = g_live;
  }
  for (Usd* u : live) u->Raise(event);
}

TL_EXPORT IUnknown* WINAPI TlTestUsdLastOuter(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_lastOuter;
}
