// The session functions of one build, and the build's place in the command
// core: the fax build (ORBEX_FAX_BUILD) hands out an OrbexSession that keeps
// the unit, the last response word and the sense of each unit; the scanner
// build's handle is the transport's port handle and keeps nothing.
#include <cstring>

#include "core.h"
#include "win/exports.h"
#include "zysrvc.h"
#include "zytrans.h"

namespace {

#if defined(ORBEX_FAX_BUILD)
// Both values compile the same function bodies, so a branch on kFax has to type-check in either
// build. The preprocessor is kept for the exports whose signatures or existence differ.
constexpr bool kFax = true;
#else
constexpr bool kFax = false;
#endif

// The services' trace keeps nothing: the command set's lines are not formatted.
const oc::Build kBuild = {kFax, &ZyTransPRBRequest, &ZyTransDeviceReset, nullptr};
// The comma expression runs SetBuild as a side effect of the module's static initialisation and
// leaves 0 as the value. That puts the build in place before an export can send a command through
// the core.
const int kInstalled = (oc::SetBuild(&kBuild), 0);

// Keeps the low 32 bits so that a pointer fits the %lx of a trace: 0x0000000112345678 prints as
// 12345678. The result is for display and cannot be turned back into a handle on a 64-bit build.
unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Folds every nonzero transport code into RUVO_ERR_OPEN, which OrbexOpen in turn reports as
// ORBERR_RUVO.
WORD RuvoOpen(LPCSTR portName, WORD* deviceType, LPSTR modelName, ZYTRANS_HANDLE* port, DWORD* flag) {
  oc::Trace(0x02, "RuvoOpen.\n");
  return ZyTransOpenPort(portName, 0, deviceType, modelName, port, flag) == 0 ? 0 : RUVO_ERR_OPEN;
}

WORD RuvoClose(ZYTRANS_HANDLE port) {
  ZyTransClosePort(port);
  return 0;
}

// The port and unit behind a handle; false for a null session.
bool PortOf(ORBEX_HANDLE h, ZYTRANS_HANDLE* port, BYTE* unit) {
  // The scanner handle is the port itself, so it passes through unchecked, null included, with
  // unit 0.
  if (!kFax) {
    *port = h;
    *unit = 0;
    return true;
  }
  if (!h) return false;
  *port = static_cast<OrbexSession*>(h)->Port;
  *unit = static_cast<BYTE>(static_cast<OrbexSession*>(h)->Unit);
  return true;
}

}  // namespace

TL_EXPORT WORD WINAPI OrbexInitialize(void) { return ZyTransInitialize(); }

TL_EXPORT WORD WINAPI OrbexShutdown(void) { return ZyTransShutdown(); }

TL_EXPORT WORD WINAPI OrbexOpen(LPCSTR portName, WORD* deviceType, LPSTR modelName, ORBEX_HANDLE* handle, DWORD* flag) {
  (void)kInstalled;
  // Tested before the port is opened: without a place to return the handle, nobody could close
  // that port.
  if (!handle) return ORBERR_INVALID_PARAMETER;
  if (!kFax) {
    ZYTRANS_HANDLE port = nullptr;
    if (RuvoOpen(portName, deviceType, modelName, &port, flag) != 0) return ORBERR_RUVO;
    *handle = port;
    oc::Trace(0x02, "OrbexOpen() succeeded.  Handle = 0x%lx.\n", static_cast<unsigned long>(Low32(port)));
    return 0;
  }
  auto* s = static_cast<OrbexSession*>(ZySrvcMemAlloc(0, sizeof(OrbexSession)));
  if (!s) return ORBERR_OUT_OF_MEMORY;
  // The zeroes are the session's starting state: unit 0, no response word yet and sense key 0 for
  // each unit.
  memset(s, 0, sizeof *s);
  if (RuvoOpen(portName, deviceType, modelName, &s->Port, flag) != 0) {
    // The caller's handle has not been written at this point, so the session must be freed here or
    // it would leak.
    ZySrvcMemFree(s);
    return ORBERR_RUVO;
  }
  oc::Trace(0x02, "OrbexOpen() succeeded.  Handle = 0x%lx.\n", static_cast<unsigned long>(Low32(s)));
  *handle = s;
  return 0;
}

TL_EXPORT WORD WINAPI OrbexClose(ORBEX_HANDLE handle) {
  if (!kFax) return RuvoClose(handle);
  if (!handle) return ORBERR_INVALID_HANDLE;
  auto* s = static_cast<OrbexSession*>(handle);
  // The port is read out of the session, so closing has to come before the free. The handle is
  // dead to the caller afterwards.
  RuvoClose(s->Port);
  ZySrvcMemFree(s);
  return 0;
}

#if defined(ORBEX_FAX_BUILD)

// A transport failure is ORBERR 8; the transport's own code goes to the
// trace, never to the caller, where it would read as an ORBERR code.
TL_EXPORT WORD WINAPI OrbexRegisterEvent(ORBEX_HANDLE handle, HANDLE clientEvent, WORD bufferSize, LPVOID buffer,
                                         DWORD* /*flag*/) {
  if (!handle) return ORBERR_INVALID_HANDLE;
  WORD r = ZyTransRegisterEvent(static_cast<OrbexSession*>(handle)->Port, clientEvent, bufferSize, buffer, 0);
  if (r == 0) return 0;
  oc::Trace(0x02, "OrbexRegisterEvent: ZyTransRegisterEvent failed with %ld.\n", static_cast<long>(r));
  return ORBERR_RUVO;
}

TL_EXPORT WORD WINAPI OrbexUnregisterEvent(ORBEX_HANDLE handle) {
  if (!handle) return ORBERR_INVALID_HANDLE;
  WORD r = ZyTransUnregisterEvent(static_cast<OrbexSession*>(handle)->Port);
  if (r == 0) return 0;
  oc::Trace(0x02, "OrbexUnregisterEvent: ZyTransUnregisterEvent failed with %ld.\n", static_cast<long>(r));
  return ORBERR_RUVO;
}

TL_EXPORT WORD WINAPI OrbexGetFaxInfo(ORBEX_HANDLE handle, BYTE* country) { return oc::GetFaxInfo(handle, country); }

#else

// Registration here needs no open handle: the port is given by name, and the transport fills in
// the event handle that OrbexUnregisterEvent takes back together with the port name.
TL_EXPORT WORD WINAPI OrbexRegisterEvent(ZYTRANS_EVENT_HANDLE* event, HANDLE clientEvent, WORD bufferSize,
                                         LPVOID buffer, LPCSTR portName, LPCSTR modelName, DWORD* flag) {
  WORD r = ZyTransRegisterEvent(clientEvent, bufferSize, buffer, event, portName, modelName, flag);
  if (r == 0) return 0;
  oc::Trace(0x02, "OrbexRegisterEvent: ZyTransRegisterEvent failed with %ld.\n", static_cast<long>(r));
  return ORBERR_RUVO;
}

TL_EXPORT WORD WINAPI OrbexUnregisterEvent(ZYTRANS_EVENT_HANDLE event, LPCSTR portName) {
  WORD r = ZyTransUnregisterEvent(event, portName);
  if (r == 0) return 0;
  oc::Trace(0x02, "OrbexUnregisterEvent: ZyTransUnregisterEvent failed with %ld.\n", static_cast<long>(r));
  return ORBERR_RUVO;
}

TL_EXPORT WORD WINAPI OrbexSetUserClock(ORBEX_HANDLE handle, LPCSTR clock) { return oc::SetUserClock(handle, clock); }

#endif

TL_EXPORT WORD WINAPI OrbexResetDevice(ORBEX_HANDLE handle) {
  ZYTRANS_HANDLE port;
  BYTE unit;
  if (!PortOf(handle, &port, &unit)) return ORBERR_INVALID_HANDLE;
  ARB arb;
  oc::RuvoInitialize(&arb, sizeof arb, RUVO_CMD_RESET_DEVICE, unit);
  // The return value is dropped on purpose of the protocol: for a reset the outcome is in
  // arb.Status, and the call can return 0 while Status holds an error.
  oc::RuvoExecuteARB(port, &arb, 0);
  return arb.Status == 0 ? 0 : ORBERR_RUVO;
}

TL_EXPORT WORD WINAPI OrbexGetLastResponse(ORBEX_HANDLE handle) {
  // A result of 0 therefore means no session, a scanner build, or a session that has had no answer
  // yet.
  if (!kFax || !handle) return 0;
  return static_cast<OrbexSession*>(handle)->LastResponse;
}

TL_EXPORT WORD WINAPI OrbexGetLastError(ORBEX_HANDLE handle, BYTE lunByte, BYTE* key, BYTE* asc, BYTE* ascq) {
  BYTE k = 0, a = 0, q = 0;
  if (kFax) {
    if (!handle) return ORBERR_INVALID_HANDLE;
    auto* s = static_cast<OrbexSession*>(handle);
    // lunByte is the unit byte as a command carries it, not an index: the sense of unit 0x20 is
    // kept in slot 1, that of 0xA0 in slot 5.
    int lun = OrbexLunNumber(lunByte);
    k = s->SenseKey[lun];
    a = s->Asc[lun];
    q = s->Ascq[lun];
  }
  // Each out-pointer may be null. The scanner build keeps no sense, so it succeeds and hands out
  // three zeroes.
  if (key) *key = k;
  if (asc) *asc = a;
  if (ascq) *ascq = q;
  return 0;
}

TL_EXPORT WORD WINAPI OrbexInterfaceInfo(ORBEX_HANDLE handle, OrbexInterface* info) {
  ZYTRANS_HANDLE port;
  BYTE unit;
  if (!PortOf(handle, &port, &unit)) return ORBERR_INVALID_HANDLE;
  return oc::InterfaceInfo(port, info);
}

TL_EXPORT WORD WINAPI RuvoInitializeARB(ARB* arb, WORD size, BYTE command, BYTE unit) {
  return oc::RuvoInitialize(arb, size, command, unit);
}

TL_EXPORT WORD WINAPI RuvoTerminateDevice(ZYTRANS_HANDLE port, BYTE unit) { return oc::RuvoTerminate(port, unit); }

TL_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
