// A COM server with one class, a counter that can be aggregated: with an
// outer unknown its ITlTestCounter delegates QueryInterface, AddRef and
// Release to the outer object, and the creator receives the inner unknown.
// Live objects and factory locks keep the module from unloading; the detach
// entry leaves a mark in the environment for the unloading tests.
#include <stdlib.h>

#include <atomic>

#include "testcom.h"
#include "win/exports.h"

namespace {

std::atomic<LONG> g_locks{0};  // live objects, live factories and LockServer

class Counter final : public ITlTestCounter {
 public:
  explicit Counter(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) { ++g_locks; }

  IUnknown* Inner() { return &inner_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }
  STDMETHODIMP_(LONG) Increment() override { return ++value_; }
  STDMETHODIMP_(IUnknown*) Controller() override { return outer_; }

 private:
  ~Counter() { --g_locks; }

  // The non-delegating unknown: the object's own identity and count.
  struct NonDelegating final : IUnknown {
    explicit NonDelegating(Counter* c) : self(c) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
      } else if (IsEqualIID(riid, IID_ITlTestCounter)) {
        *ppv = static_cast<ITlTestCounter*>(self);
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      reinterpret_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
      ULONG n = --refs;
      if (n == 0) delete self;
      return n;
    }
    Counter* self;
    std::atomic<ULONG> refs{1};
  };

  NonDelegating inner_;
  IUnknown* outer_;
  LONG value_ = 0;
};

class Factory final : public IClassFactory {
 public:
  Factory() { ++g_locks; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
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
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    Counter* c = new Counter(outer);
    HRESULT hr = c->Inner()->QueryInterface(riid, ppv);
    c->Inner()->Release();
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

BOOL WINAPI ServerMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) setenv("TLCOM_SERVER_DETACHED", "1", 1);
  return TRUE;
}

}  // namespace

TL_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_TlTestCounter)) return CLASS_E_CLASSNOTAVAILABLE;
  Factory* f = new Factory;
  HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

TL_EXPORT HRESULT WINAPI DllCanUnloadNow(void) { return g_locks == 0 ? S_OK : S_FALSE; }

TL_DLL_ENTRY(ServerMain);
