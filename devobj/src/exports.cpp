// The library's flat functions, by name and by ordinal: four manage the
// library and the device objects, every other one forwards to one operation
// of the device object whose address the caller holds as its handle.
#include "win/exports.h"

#include <cstring>

#include "mfd_internal.h"
#if defined(MFD_FAX_BUILD)
#include "faxtx.h"
#endif
#include "zysrvc.h"

using namespace mfd;

namespace {

MfdBase* Object(MfdHandle h) { return static_cast<MfdBase*>(h); }

// An operation of a device object; no exception leaves the library.
template <class F>
WORD Guarded(F f) {
  try {
    return f();
  } catch (...) {
    return MFDERR_INTERNAL_FAULT;
  }
}

// A slot of the object behind a handle. A null handle (a caller's failed
// open, for one) answers MFDERR_INVALID_HANDLE instead of a call on nothing.
template <class F>
WORD OnObject(MfdHandle h, F f) {
  if (!h) return MFDERR_INVALID_HANDLE;
  return Guarded([&] { return f(Object(h)); });
}

}  // namespace

extern "C" {

DLLEXPORT WORD WINAPI MfdInitialize(void) {
  Trace("MfdInitialize..ENTRY.\n");
  return Guarded([] {
    if (!CreateTables()) return static_cast<WORD>(MFDERR_OUT_OF_MEMORY);
    if (g_OpenDevice.load() == 0) NameProcess();
    return CommandSetInitialize();
  });
}

DLLEXPORT WORD WINAPI MfdShutdown(void) {
  return Guarded([] {
    DestroyTables();
    Trace("MfdShutdown..ENTRY.\n");
    return CommandSetShutdown();
  });
}

DLLEXPORT WORD WINAPI MfdOpenDev(LPCSTR portName, WORD devFunction, MfdHandle* handle, WORD* deviceType,
                                 LPSTR modelName, DWORD* flag) {
  Trace("MfdOpenDev..ENTRY.\n");
  return Guarded([&] {
#if defined(MFD_FAX_BUILD)
    if (portName) Trace("psPortName = %s\n", portName);
#endif
    // The port name fills 128-byte fields all the way down: a longer one is
    // refused before any of them is written.
    if (!portName || !handle || strnlen(portName, kNameSize) >= kNameSize)
      return static_cast<WORD>(MFDERR_INVALID_PARAMETER);
    if (!BuildServes(devFunction)) {
#if defined(MFD_FAX_BUILD)
      Trace("DevFunction(%d) is Invalid Parameter!.\n", static_cast<int>(devFunction));
#endif
      return static_cast<WORD>(MFDERR_INVALID_PARAMETER);
    }
    MfdBase* o = CreateDeviceObject(devFunction);
    if (!o) return static_cast<WORD>(MFDERR_OUT_OF_MEMORY);
    WORD localType = deviceType ? *deviceType : 0;
    char localModel[kNameSize] = {};
    if (modelName) CopyName(localModel, modelName);
    DWORD localFlag = 0;
    WORD r = o->OpenDev(portName, &localType, localModel, &localFlag, devFunction);
    if (r != 0) {
      delete o;
      return r;
    }
    if (deviceType) *deviceType = localType;
    if (modelName) CopyName(modelName, localModel);
    if (flag) *flag = localFlag;
    *handle = o;
    Trace("MfdOpenDev..EXIT(hp=%x).\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(o)));
    return static_cast<WORD>(0);
  });
}

// The close's own result is answered; the object is destroyed either way.
DLLEXPORT WORD WINAPI MfdCloseDev(MfdHandle handle, WORD closeArgument) {
  Trace("MfdCloseDev..ENTRY(Handle=%x).\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  if (!handle) return 0;
  return Guarded([&] {
    WORD r = Object(handle)->CloseDev(closeArgument);
    delete Object(handle);
    return r;
  });
}

DLLEXPORT WORD WINAPI MfdQueryDevCap(MfdHandle h, DWORD a, DWORD b, DWORD c, DWORD d) {
  Trace("MfdQueryDevCap..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->QueryDevCap(a, b, c, d); });
}

DLLEXPORT WORD WINAPI MfdSetDevCap(MfdHandle h, DWORD a, DWORD b, DWORD c) {
  Trace("MfdSetDevCap..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->SetDevCap(a, b, c); });
}

DLLEXPORT WORD WINAPI MfdQueryStatus(MfdHandle h, WORD id, LPVOID buffer, WORD size, WORD* length) {
  Trace("MfdQueryStatus..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->QueryStatus(id, buffer, size, length); });
}

DLLEXPORT WORD WINAPI MfdSetParam(MfdHandle h, WORD id, LPVOID value, DWORD reserved) {
  return OnObject(h, [&](MfdBase* o) { return o->SetParam(id, value, reserved); });
}

DLLEXPORT WORD WINAPI MfdGetParam(MfdHandle h, WORD id, DWORD* value1, DWORD* value2) {
  Trace("MfdGetParam..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->GetParam(id, value1, value2); });
}

DLLEXPORT WORD WINAPI MfdStartPage(MfdHandle h) {
  Trace("MfdStartPage..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->StartPage(); });
}

DLLEXPORT WORD WINAPI MfdEndPage(MfdHandle h) {
  Trace("MfdEndPage..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->EndPage(); });
}

DLLEXPORT WORD WINAPI MfdTransferData(MfdHandle h, LPVOID ring) {
  Trace("MfdTransferData..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->TransferData(static_cast<PZC>(ring)); });
}

DLLEXPORT WORD WINAPI MfdAbortJob(MfdHandle h) {
  Trace("MfdAbortJob..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->AbortJob(); });
}

#if defined(MFD_FAX_BUILD)
// The device's own country code (the parameter ZYAID_RSC_COUNTRY_ID gives it
// translated).
DLLEXPORT WORD WINAPI MfdGetCountryCode(MfdHandle h, DWORD* code) {
  Trace("MfdGetCountryCode..ENTRY.\n");
  if (!h) {
    if (code) *code = 0;
    return 0;
  }
  return OnObject(h, [&](MfdBase* o) { return static_cast<MfdFaxTx*>(o)->GetCountryCode(code); });
}
#else
DLLEXPORT WORD WINAPI MfdEventFunc(MfdHandle h, WORD function, MFD_EVENT_CALLBACK callback, LPVOID context) {
  Trace("MfdEventFunc..ENTRY.\n");
  return OnObject(h, [&](MfdBase* o) { return o->EventFunc(function, callback, context); });
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

}  // extern "C"

TL_ORDINAL_TABLE(TL_ORDINAL(110, MfdInitialize), TL_ORDINAL(120, MfdShutdown), TL_ORDINAL(130, MfdOpenDev),
                 TL_ORDINAL(140, MfdCloseDev), TL_ORDINAL(150, MfdQueryDevCap), TL_ORDINAL(160, MfdSetDevCap),
                 TL_ORDINAL(170, MfdQueryStatus), TL_ORDINAL(180, MfdSetParam), TL_ORDINAL(190, MfdGetParam),
                 TL_ORDINAL(200, MfdStartPage), TL_ORDINAL(210, MfdEndPage), TL_ORDINAL(220, MfdTransferData),
                 TL_ORDINAL(230, MfdAbortJob),
#if defined(MFD_FAX_BUILD)
                 TL_ORDINAL(240, MfdGetCountryCode)
#else
                 TL_ORDINAL(240, MfdEventFunc)
#endif
);
TL_DLL_ENTRY(DllMain);
