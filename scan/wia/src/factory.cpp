// The drivers' COM server: one row per engine, the class table built from
// the rows, the class factory and the library entry points. Every library
// serves both rows. The module lock count holds class factory references,
// LockServer locks and live device objects, so the library is never unloaded
// under an object.
#include <cstring>
#include <new>

#include "scandevice.h"
#include "win/exports.h"

namespace {

template <int Row>
SCANDRV_DEVICE* MakeModel(IUnknown* outer);

// Each row's position must equal the number in its MakeModel, because MakeModel<N> reads
// kModels[N] back. If the rows were swapped and the numbers left alone, a class identifier would
// create a device with the other row's engine library, mutex and button events.
const EngineModel kModels[] = {
    {"NS-RK5          ",
     &CLSID_ScannerModelB,
     &MakeModel<0>,
     "\\scanlowb.DLL",
     "Global\\NSRK5 Mutex",
     {GUID_ScanButtonModelB, GUID_NULL, GUID_NULL, GUID_NULL}},
    {"NS-RD5          ",
     &CLSID_ScannerModelA,
     &MakeModel<1>,
     "\\scanlowa.DLL",
     "Global\\NSRD5 Mutex",
     {GUID_ScanButtonModelA, GUID_NULL, GUID_NULL, GUID_NULL}},
};
constexpr int kModelCount = sizeof kModels / sizeof kModels[0];

template <int Row>
SCANDRV_DEVICE* MakeModel(IUnknown* outer) {
  const EngineModel& m = kModels[Row];
  auto* d = new (std::nothrow) SCANDRV_ENGINE(outer, m.mutexName);
  if (!d) return nullptr;
  for (int i = 0; i < 4; ++i) d->buttonEvents_[i] = m.buttonEvents[i];
  // strncpy fills the rest of its range with zeros, so a shorter name ends up terminated. The
  // array's last byte is not written here.
  strncpy(d->engineLibrary_, m.engineLibrary, sizeof d->engineLibrary_ - 1);
  return d;
}

// The class table: class identifier and factory, searched in order.
struct ClassEntry {
  const CLSID* classId;
  SCANDRV_DEVICE* (*factory)(IUnknown* outer);
};
// The entries are written out by hand, so a third row in kModels stays unknown to FindClass until
// it gets an entry here too.
const ClassEntry kClasses[] = {{kModels[0].classId, kModels[0].factory}, {kModels[1].classId, kModels[1].factory}};

SCANDRV_DEVICE* (*FindClass(REFCLSID clsid))(IUnknown*) {
  for (const ClassEntry& c : kClasses)
    if (IsEqualCLSID(*c.classId, clsid)) return c.factory;
  return nullptr;
}

CRITICAL_SECTION g_moduleCs;

class ScannerClassFactory final : public IClassFactory {
 public:
  explicit ScannerClassFactory(REFCLSID clsid) : clsid_(clsid) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    // Each reference is counted twice, in refs_ for the factory's own life and in g_moduleLocks to
    // keep the library loaded. Release must undo both.
    InterlockedIncrement(&g_moduleLocks);
    return ++refs_;
  }
  STDMETHODIMP_(ULONG) Release() override {
    InterlockedDecrement(&g_moduleLocks);
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IStiUSD) && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    // An outer object may ask only for IUnknown at creation, since it needs the inner,
    // non-delegating unknown to control the device's life.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto factory = FindClass(clsid_);
    if (!factory) return E_FAIL;
    SCANDRV_DEVICE* d = factory(outer);
    if (!d) return E_OUTOFMEMORY;
    IUnknown* inner = d->Inner();
    // QueryInterface takes the caller's reference and the Release after it gives up the one the
    // device was created with. If the query failed, that Release destroys the device.
    HRESULT hr = inner->QueryInterface(riid, ppv);
    inner->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      InterlockedIncrement(&g_moduleLocks);
    else
      InterlockedDecrement(&g_moduleLocks);
    return S_OK;
  }

 private:
  ~ScannerClassFactory() = default;
  ULONG refs_ = 0;  // one factory serves one thread at a time
  CLSID clsid_;
};

}  // namespace

const EngineModel* EngineModels(int* count) {
  *count = kModelCount;
  return kModels;
}

TL_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_moduleInstance = instance;
    DisableThreadLibraryCalls(instance);
    InitializeCriticalSection(&g_moduleCs);
  } else if (reason == DLL_PROCESS_DETACH) {
    DeleteCriticalSection(&g_moduleCs);
  }
  return TRUE;
}
TL_DLL_ENTRY(DllMain);

TL_EXPORT HRESULT WINAPI DllCanUnloadNow(void) { return g_moduleLocks == 0 ? S_OK : S_FALSE; }

TL_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_FAIL;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  // An unknown class is refused here, before a factory exists, so the same search in
  // CreateInstance finds its entry.
  if (!FindClass(rclsid)) return E_FAIL;
  auto* f = new (std::nothrow) ScannerClassFactory(rclsid);
  if (!f) return E_FAIL;
  // The factory starts with a count of zero. This first reference belongs to the caller, whose
  // last Release deletes the factory.
  f->AddRef();
  *ppv = static_cast<IClassFactory*>(f);
  return S_OK;
}
