// The device control that CreateUSD hands its device object: every method
// answers S_OK with nothing done, except the port name, which is the engine
// name CreateUSD was given. Its count starts at 0; the object it is handed
// to holds it.
#pragma once

#include <windows.h>

#include <cstring>

#include "win/sti.h"

// Lets a device object initialize with no hardware behind it: raw writes are accepted and dropped,
// and raw reads report zero bytes. CreateUSD holds one reference across the device's Initialize
// and then releases it, so afterwards the object lives only while someone else holds a reference.
class EngineDeviceControl final : public IStiDeviceControl {
 public:
  explicit EngineDeviceControl(const char* name) {
    // strncpy adds no terminator when the name fills the space, so at most 259 bytes are copied
    // and the last one is set to 0.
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
    // Kept in a local because refs_ is gone once the object has deleted itself.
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
    // The terminator needs room too: a 5-byte name needs a size of at least 6.
    if (n >= size) return E_OUTOFMEMORY;
    int w = MultiByteToWideChar(CP_ACP, 0, portName_, -1, buffer, static_cast<int>(size));
    // With length -1 the conversion counts the terminator, so "ABC" must give 4.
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
  // Private, so outside code cannot delete the object or put it on the stack; Release ends it.
  ~EngineDeviceControl() = default;
  volatile LONG refs_ = 0;
  char portName_[MAX_PATH] = {};
};
