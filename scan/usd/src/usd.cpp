// stiusd's own exports: CreateUSD makes a ready device object for an engine
// name without COM and without a still-image device, handing it a minimal
// device control whose port name is the engine name; DeleteUSD ends it.
//
// DeleteUSD shuts the object down at once (notification, engine session,
// device control) and drops the reference CreateUSD gave. Another client's
// reference keeps the memory alive; its calls then answer E_FAIL.
#include <cstring>
#include <new>

#include "scandevice.h"
#include "win/exports.h"

namespace {

class EngineDeviceControl final : public IStiDeviceControl {
 public:
  explicit EngineDeviceControl(const char* name) {
    strncpy(portName_, name, sizeof portName_ - 1);
    portName_[sizeof portName_ - 1] = 0;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStiDeviceControl)) {
      *ppv = static_cast<IStiDeviceControl*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP Initialize(DWORD, DWORD, LPCWSTR, DWORD) override { return S_OK; }
  STDMETHODIMP RawReadData(LPVOID, LPDWORD n, LPOVERLAPPED) override {
    if (n) *n = 0;
    return S_OK;
  }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return S_OK; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD n, LPOVERLAPPED) override {
    if (n) *n = 0;
    return S_OK;
  }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return S_OK; }
  STDMETHODIMP RawDeviceControl(USD_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD actual) override {
    if (actual) *actual = 0;
    return S_OK;
  }
  STDMETHODIMP GetLastError(LPDWORD p) override {
    if (p) *p = 0;
    return S_OK;
  }
  STDMETHODIMP GetMyDevicePortName(LPWSTR buffer, DWORD size) override {
    if (!buffer) return E_INVALIDARG;
    size_t n = strlen(portName_);
    if (n >= size) return E_OUTOFMEMORY;
    int w = MultiByteToWideChar(CP_ACP, 0, portName_, -1, buffer, static_cast<int>(size));
    return w == static_cast<int>(n) + 1 ? S_OK : E_FAIL;
  }
  STDMETHODIMP GetMyDeviceHandle(LPHANDLE h) override {
    if (h) *h = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetMyDeviceOpenMode(LPDWORD mode) override {
    if (mode) *mode = 0;
    return S_OK;
  }
  STDMETHODIMP WriteToErrorLog(DWORD, LPCWSTR, DWORD) override { return S_OK; }

 private:
  ~EngineDeviceControl() = default;
  volatile LONG refs_ = 0;
  char portName_[MAX_PATH] = {};
};

}  // namespace

TL_EXPORT IStiUSD* WINAPI CreateUSD(LPCSTR engineName) {
  if (!engineName) return nullptr;
  // The engine-name table: the rows' blank-padded names, searched in order;
  // a name matches exactly, case and padding included.
  int count = 0;
  const EngineModel* models = EngineModels(&count);
  SCANDRV_DEVICE* (*factory)(IUnknown*) = nullptr;
  for (int i = 0; i < count && !factory; ++i)
    if (strcmp(models[i].engineName, engineName) == 0) factory = models[i].factory;
  if (!factory) return nullptr;
  SCANDRV_DEVICE* d = factory(nullptr);
  if (!d) return nullptr;
  auto* control = new (std::nothrow) EngineDeviceControl(engineName);
  if (!control) {
    d->Inner()->Release();
    return nullptr;
  }
  control->AddRef();  // ours, until Initialize has taken its own
  HRESULT hr = d->Initialize(control, 0, nullptr);
  control->Release();
  if (FAILED(hr)) {
    d->Inner()->Release();
    return nullptr;
  }
  return d;
}

TL_EXPORT void WINAPI DeleteUSD(IStiUSD* device) {
  if (!device) return;
  auto* d = static_cast<SCANDRV_DEVICE*>(device);
  if (d->ShutDown()) return;  // deleted once already
  d->Shutdown();
  d->Inner()->Release();
}
