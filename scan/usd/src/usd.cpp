// stiusd's own exports: CreateUSD makes a ready device object for an engine
// name without COM and without a still-image device, handing it a minimal
// device control whose port name is the engine name; DeleteUSD ends it.
//
// DeleteUSD shuts the object down at once (notification, engine session,
// device control) and drops the reference CreateUSD gave. Another client's
// reference keeps the memory alive; its calls then answer E_FAIL.
#include <cstring>
#include <new>

#include "enginecontrol.h"
#include "scandevice.h"
#include "win/exports.h"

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
