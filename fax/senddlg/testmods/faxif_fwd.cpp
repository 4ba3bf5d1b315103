// A faxif test module that forwards every call to the scripted faxif placed
// as "fxinner.dll" in the system folder, counting in a section that every
// process of the root shares how many callers are inside at once. Each call
// stays inside a little while, so that two callers not kept apart would
// meet.
#include <atomic>
#include <chrono>
#include <thread>

#include "win/exports.h"
#include "windows.h"
#include "zysif.h"

namespace {
struct Counters {
  std::atomic<LONG> inside;
  std::atomic<LONG> most;
  std::atomic<LONG> calls;
};
TL_SHARED_SECTION(Counters, g_counters, ".FXFWD1");

HMODULE Inner() {
  static HMODULE m = LoadLibraryA("C:\\WINDOWS\\system32\\fxinner.dll");
  return m;
}

template <class F, class... A>
DWORD Forward(const char* name, A... args) {
  F f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Inner(), name)));
  if (!f) return 1114;
  Counters* c = g_counters.Address();
  LONG now = ++c->inside;
  LONG most = c->most.load();
  while (now > most && !c->most.compare_exchange_weak(most, now)) {
  }
  ++c->calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // real time, whatever the clock's scale
  DWORD r = f(args...);
  --c->inside;
  return r;
}
}  // namespace

TL_EXPORT void WINAPI FwdCounters(LONG* calls, LONG* most) {
  *calls = g_counters->calls.load();
  *most = g_counters->most.load();
}
TL_EXPORT void WINAPI FwdReset(void) {
  g_counters->inside = 0;
  g_counters->most = 0;
  g_counters->calls = 0;
}

TL_EXPORT DWORD WINAPI ZysifInitialize(void) { return Forward<PFN_ZysifInitialize>("ZysifInitialize"); }
TL_EXPORT DWORD WINAPI ZysifShutdown(void) { return Forward<PFN_ZysifShutdown>("ZysifShutdown"); }
TL_EXPORT DWORD WINAPI ZysifOpenDevice(WORD type, LPCSTR device, LPCSTR port, ZysifHandle* handle) {
  return Forward<PFN_ZysifOpenDevice>("ZysifOpenDevice", type, device, port, handle);
}
TL_EXPORT DWORD WINAPI ZysifCloseDevice(ZysifHandle h) { return Forward<PFN_ZysifCloseDevice>("ZysifCloseDevice", h); }
TL_EXPORT DWORD WINAPI ZysifJobStart(ZysifHandle h, LPVOID job, LPVOID status) {
  return Forward<PFN_ZysifJobStart>("ZysifJobStart", h, job, status);
}
TL_EXPORT DWORD WINAPI ZysifJobEnd(ZysifHandle h) { return Forward<PFN_ZysifJobEnd>("ZysifJobEnd", h); }
TL_EXPORT DWORD WINAPI ZysifJobAbort(ZysifHandle h) { return Forward<PFN_ZysifJobAbort>("ZysifJobAbort", h); }
TL_EXPORT DWORD WINAPI ZysifJobWrite(ZysifHandle h, LPVOID data, DWORD length, LPDWORD written, WORD kind) {
  return Forward<PFN_ZysifJobWrite>("ZysifJobWrite", h, data, length, written, kind);
}
TL_EXPORT DWORD WINAPI ZysifJobRead(ZysifHandle, LPVOID, DWORD, LPDWORD, LPWORD) { return 120; }
TL_EXPORT DWORD WINAPI ZysifGetJobStatus(ZysifHandle h, ZYSIF_JOB_STATUS* status) {
  return Forward<PFN_ZysifGetJobStatus>("ZysifGetJobStatus", h, status);
}
TL_EXPORT DWORD WINAPI ZysifGetDeviceData(ZysifHandle h, WORD id, BYTE kind, DWORD size, LPVOID buffer) {
  return Forward<PFN_ZysifGetDeviceData>("ZysifGetDeviceData", h, id, kind, size, buffer);
}
TL_EXPORT DWORD WINAPI ZysifGetFaxLogInfo(ZysifHandle, DWORD, DWORD) { return 120; }
TL_EXPORT DWORD WINAPI ZysifRegisterEventMsg(ZysifHandle, HWND, DWORD) { return 120; }
TL_EXPORT DWORD WINAPI ZysifUnregisterEvent(ZysifHandle) { return 120; }
