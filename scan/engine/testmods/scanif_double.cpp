// A scanif for the engine's tests. It answers each function with a scripted
// result (0 unless set), serves a scripted page through JobRead in scripted
// pieces, and journals every call so a test can check what the engine asked
// and in which order. Its state lives as long as the module; the tests keep
// a reference of their own so that an unload by the engine keeps the journal.
#include "scanif_double.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win/exports.h"

namespace {

// Two sets of exports work on one global state: the Double* calls script it and read it back, and
// the Zysif* calls play the device. Each Zysif* call goes through Call, which journals it, stamps
// its tick and looks up its scripted result. A page set by DoubleSetPage is rewound by
// ZysifJobStart and handed out by ZysifJobRead, which moves the offset along. One mutex guards the
// state; it is not recursive, and Call takes it itself, so a function locks it only after Call has
// returned.
struct State {
  std::map<std::string, DWORD> results;
  std::vector<BYTE> page;
  std::vector<DWORD> pieces;
  bool emptyBetween = false;
  // Whether the next read is the empty one; armed by JobStart and again after each piece.
  bool emptyNext = false;
  WORD endState = MJOB_END_DATA;
  DWORD failAt = ~0u, failResult = 0;
  DWORD overReport = 0;
  size_t offset = 0, piece = 0;
  ZYSIF_JOB_STATUS status = {};
  // By data id: the result to return, and the value handed out when that result is 0.
  std::map<WORD, std::pair<DWORD, DWORD>> data;
  std::string journal;
  std::map<std::string, DWORD> lastCall;  // the tick of each function's last call
  ZYSIF_SCAN_JOB job = {};
  HWND window = nullptr;
  DWORD readDelay = 0;
};

std::mutex g_m;
State g_s;
// Kept outside State, so that a reset during a read does not unbalance the count, and atomic, so
// that it can be polled without the lock.
std::atomic<LONG> g_readsInside{0};

// The caller must not hold g_m. Arguments follow the name after a space; without any, the line is
// the name alone.
DWORD Call(const char* name, const std::string& args = "") {
  std::lock_guard<std::mutex> g(g_m);
  g_s.journal += name;
  if (!args.empty()) g_s.journal += " " + args;
  g_s.journal += "\n";
  g_s.lastCall[name] = GetTickCount();
  auto it = g_s.results.find(name);
  return it == g_s.results.end() ? 0 : it->second;
}

std::string Num(uintptr_t v) { return std::to_string(v); }

}  // namespace

// ---- Control ----

TL_EXPORT void WINAPI DoubleReset(void) {
  std::lock_guard<std::mutex> g(g_m);
  g_s = State();
}

TL_EXPORT void WINAPI DoubleSetPage(const DoubleScript* s) {
  std::lock_guard<std::mutex> g(g_m);
  g_s.page.assign(s->page, s->page + s->pageSize);
  // With null pieces the count is ignored and the list stays empty, so a read is not cut to a
  // piece size.
  g_s.pieces.assign(s->pieces, s->pieces + (s->pieces ? s->pieceCount : 0));
  g_s.emptyBetween = s->emptyBetween;
  g_s.endState = s->endState;
  g_s.failAt = s->failAt;
  g_s.failResult = s->failResult;
  g_s.overReport = s->overReport;
  g_s.offset = g_s.piece = 0;
}

TL_EXPORT void WINAPI DoubleSetResult(LPCSTR function, DWORD result) {
  std::lock_guard<std::mutex> g(g_m);
  g_s.results[function] = result;
}

TL_EXPORT void WINAPI DoubleSetJobStatus(WORD status, WORD error) {
  std::lock_guard<std::mutex> g(g_m);
  g_s.status = {status, error};
}

TL_EXPORT void WINAPI DoubleSetDeviceData(WORD id, DWORD result, DWORD value) {
  std::lock_guard<std::mutex> g(g_m);
  g_s.data[id] = {result, value};
}

// Returns the full length without the terminator, even when the copy is cut, so a call with a null
// buffer gives the size to allocate, less one. With "ZysifInitialize\n" journaled, a size of 8
// copies "ZysifIn" and a terminator and returns 16.
TL_EXPORT DWORD WINAPI DoubleJournal(LPSTR buffer, DWORD size) {
  std::lock_guard<std::mutex> g(g_m);
  if (buffer && size) {
    size_t n = std::min<size_t>(size - 1, g_s.journal.size());
    memcpy(buffer, g_s.journal.data(), n);
    buffer[n] = 0;
  }
  return static_cast<DWORD>(g_s.journal.size());
}

TL_EXPORT BOOL WINAPI DoubleCallTick(LPCSTR function, DWORD* tick) {
  std::lock_guard<std::mutex> g(g_m);
  auto it = g_s.lastCall.find(function);
  // The caller's tick is left untouched here.
  if (it == g_s.lastCall.end()) return FALSE;
  *tick = it->second;
  return TRUE;
}

TL_EXPORT void WINAPI DoubleLastJob(ZYSIF_SCAN_JOB* job) {
  std::lock_guard<std::mutex> g(g_m);
  *job = g_s.job;
}

TL_EXPORT HWND WINAPI DoubleEventWindow(void) {
  std::lock_guard<std::mutex> g(g_m);
  return g_s.window;
}

TL_EXPORT LONG WINAPI DoubleReadsInside(void) { return g_readsInside.load(); }

TL_EXPORT void WINAPI DoubleSetReadDelay(DWORD ms) {
  std::lock_guard<std::mutex> g(g_m);
  g_s.readDelay = ms;
}

// ---- The device interface ----

TL_EXPORT DWORD WINAPI ZysifInitialize(void) { return Call("ZysifInitialize"); }
TL_EXPORT DWORD WINAPI ZysifShutdown(void) { return Call("ZysifShutdown"); }

TL_EXPORT DWORD WINAPI ZysifOpenDevice(WORD type, LPCSTR device, LPCSTR port, ZysifHandle* handle) {
  // Null names are journaled as "(null)", since a null pointer must not be made into a string.
  DWORD r = Call("ZysifOpenDevice", Num(type) + " " + (device ? device : "(null)") + " " + (port ? port : "(null)"));
  if (handle) *handle = r ? nullptr : type == ZYSIF_CLIENT_SCAN ? DOUBLE_SCAN_HANDLE : DOUBLE_EVENT_HANDLE;
  return r;
}

TL_EXPORT DWORD WINAPI ZysifCloseDevice(ZysifHandle h) { return Call("ZysifCloseDevice", Num((uintptr_t)h)); }

#if !defined(SCANIF_DOUBLE_PARTIAL)
// Defining SCANIF_DOUBLE_PARTIAL leaves out this export, JobStart, JobRead and RegisterEventMsg.
TL_EXPORT DWORD WINAPI ZysifGetDeviceData(ZysifHandle h, WORD id, BYTE kind, DWORD size, LPVOID buffer) {
  DWORD r = Call("ZysifGetDeviceData", Num((uintptr_t)h) + " " + Num(id) + " " + Num(kind) + " " + Num(size));
  std::lock_guard<std::mutex> g(g_m);
  auto it = g_s.data.find(id);
  // A scripted id takes precedence over the function's own result; an id that was not scripted
  // never succeeds, even when that result is 0.
  if (it == g_s.data.end()) return r ? r : 1359;
  if (it->second.first == 0 && buffer && size >= 4) memcpy(buffer, &it->second.second, 4);
  return it->second.first;
}
#endif

TL_EXPORT DWORD WINAPI ZysifSetDeviceData(ZysifHandle, WORD, BYTE, DWORD, LPVOID) { return Call("ZysifSetDeviceData"); }
TL_EXPORT DWORD WINAPI ZysifUpLoadDevice(ZysifHandle, WORD) { return Call("ZysifUpLoadDevice"); }
TL_EXPORT DWORD WINAPI ZysifDownLoadDevice(ZysifHandle, WORD) { return Call("ZysifDownLoadDevice"); }

#if !defined(SCANIF_DOUBLE_PARTIAL)
TL_EXPORT DWORD WINAPI ZysifJobStart(ZysifHandle h, LPVOID job, LPVOID reserved) {
  DWORD r =
      Call("ZysifJobStart", Num((uintptr_t)h) + (reserved && *static_cast<char*>(reserved) == 0 ? " empty" : " ?"));
  std::lock_guard<std::mutex> g(g_m);
  // Copies a whole ZYSIF_SCAN_JOB, so job must point to at least that many bytes.
  if (job) memcpy(&g_s.job, job, sizeof g_s.job);
  // The page is rewound even when the scripted result is a failure.
  g_s.offset = g_s.piece = 0;
  g_s.emptyNext = g_s.emptyBetween;
  return r;
}
#endif

TL_EXPORT DWORD WINAPI ZysifJobEnd(ZysifHandle h) { return Call("ZysifJobEnd", Num((uintptr_t)h)); }
TL_EXPORT DWORD WINAPI ZysifJobWrite(ZysifHandle, LPVOID, DWORD, LPDWORD, WORD) { return Call("ZysifJobWrite"); }

#if !defined(SCANIF_DOUBLE_PARTIAL)
TL_EXPORT DWORD WINAPI ZysifJobRead(ZysifHandle h, LPVOID buffer, DWORD length, LPDWORD count, LPWORD state) {
  g_readsInside.fetch_add(1);
  DWORD r = Call("ZysifJobRead", Num(length));
  DWORD delay;
  {
    // The delay is copied out and slept without the lock, so that other calls can run while this
    // read is held up.
    std::lock_guard<std::mutex> g(g_m);
    delay = g_s.readDelay;
  }
  if (delay) Sleep(delay);
  std::lock_guard<std::mutex> g(g_m);
  (void)h;
  *count = 0;
  *state = MJOB_NO_DATA;
  if (r == 0) {
    // Tested before the page's end, so a failAt equal to the page size fails instead of reporting
    // endState. Both tests precede the empty read, so none is served after the last piece.
    if (g_s.offset >= g_s.failAt) {
      r = g_s.failResult;
      *state = MJOB_END_DATA;
    } else if (g_s.offset >= g_s.page.size()) {
      *state = g_s.endState;
    } else if (g_s.emptyNext) {
      g_s.emptyNext = false;
    } else {
      // The smallest limit wins. A page of 10 bytes with pieces 4 and 3, failAt 9 and a length of
      // 100 gives reads of 4, 3 and 2 bytes; the next read, at offset 9, fails.
      size_t n = std::min<size_t>(length, g_s.page.size() - g_s.offset);
      if (!g_s.pieces.empty()) n = std::min<size_t>(n, g_s.pieces[g_s.piece++ % g_s.pieces.size()]);
      if (g_s.failAt != ~0u) n = std::min<size_t>(n, g_s.failAt - g_s.offset);
      memcpy(buffer, g_s.page.data() + g_s.offset, n);
      // The offset moves by the bytes really copied; overReport only raises the reported count.
      g_s.offset += n;
      *count = static_cast<DWORD>(n) + (n ? g_s.overReport : 0);
      *state = MJOB_SEND_PAGE;
      g_s.emptyNext = g_s.emptyBetween;
    }
  }
  g_readsInside.fetch_sub(1);
  return r;
}
#endif

TL_EXPORT DWORD WINAPI ZysifJobAbort(ZysifHandle h) { return Call("ZysifJobAbort", Num((uintptr_t)h)); }

TL_EXPORT DWORD WINAPI ZysifGetJobStatus(ZysifHandle h, ZYSIF_JOB_STATUS* status) {
  DWORD r = Call("ZysifGetJobStatus", Num((uintptr_t)h));
  std::lock_guard<std::mutex> g(g_m);
  // The status is filled in whatever the scripted result is.
  if (status) *status = g_s.status;
  return r;
}

#if !defined(SCANIF_DOUBLE_PARTIAL)
TL_EXPORT DWORD WINAPI ZysifRegisterEventMsg(ZysifHandle h, HWND window, DWORD message) {
  DWORD r = Call("ZysifRegisterEventMsg", Num((uintptr_t)h) + " " + Num(message));
  std::lock_guard<std::mutex> g(g_m);
  // Kept whatever the result, and unregistering does not clear it, so DoubleEventWindow gives the
  // window last registered since the reset.
  g_s.window = window;
  return r;
}
#endif

TL_EXPORT DWORD WINAPI ZysifUnregisterEvent(ZysifHandle h) { return Call("ZysifUnregisterEvent", Num((uintptr_t)h)); }
