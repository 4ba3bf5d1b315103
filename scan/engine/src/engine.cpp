// The scanner engine library of one model: one process-wide session over the
// device interface scanif, which is bound by name at run time. The session
// opens a scan client for the scan job and, for the scan button, an event
// client that posts message 1280 to a hidden window on a thread of its own.
//
// Two threads touch the session: the caller's and the event window's, whose
// release event (wParam 7) terminates the session and unloads scanif. Every
// export and that release run under one session lock, so scanif is never
// unloaded under a running call; unloading clears the bound entry points, and
// a step whose entry point is missing fails instead of calling freed code.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "convert.h"
#include "scanlow.h"
#include "win/exports.h"
#include "windows.h"
#include "zysif.h"

#if defined(SCANLOW_MODEL_B)
#define SCANLOW_ENGINE "NS-RK5"
#define SCANLOW_MODEL "QD250"
#define SCANLOW_FEEDER 1
#define SCANLOW_LENGTH 14040
#else
#define SCANLOW_ENGINE "NS-RD5"
#define SCANLOW_MODEL "QD210"
#define SCANLOW_FEEDER 0
#define SCANLOW_LENGTH 16560
#endif

namespace {

constexpr size_t kPortMax = 259;
constexpr DWORD kWindowPollMs = 100;
constexpr int kWindowPolls = 1001;
constexpr DWORD kWindowThreadWaitMs = 3000;
constexpr DWORD kDrainPiece = 32768;

const ZysifHandle kNoHandle = reinterpret_cast<ZysifHandle>(static_cast<intptr_t>(-1));

// scanif's entry points, bound by name in this order.
enum Entry {
  kInitialize,
  kShutdown,
  kOpenDevice,
  kCloseDevice,
  kGetDeviceData,
  kSetDeviceData,
  kUpLoadDevice,
  kDownLoadDevice,
  kJobStart,
  kJobEnd,
  kJobWrite,
  kJobRead,
  kJobAbort,
  kGetJobStatus,
  kRegisterEventMsg,
  kUnregisterEvent,
  kJobReadTo,  // optional: a scanif without it is read through ZysifJobRead
  kEntryCount
};
const char* const kEntryNames[kEntryCount] = {
    "ZysifInitialize",      "ZysifShutdown",     "ZysifOpenDevice",     "ZysifCloseDevice",  "ZysifGetDeviceData",
    "ZysifSetDeviceData",   "ZysifUpLoadDevice", "ZysifDownLoadDevice", "ZysifJobStart",     "ZysifJobEnd",
    "ZysifJobWrite",        "ZysifJobRead",      "ZysifJobAbort",       "ZysifGetJobStatus", "ZysifRegisterEventMsg",
    "ZysifUnregisterEvent", "ZysifJobReadTo"};

struct EngineSession {
  char port[kPortMax + 1];
  char engineName[260];
  ZysifHandle scanHandle = kNoHandle;
  ZysifHandle eventHandle;
  HMODULE scanif;
  bool initialised;  // ZysifInitialize called and not yet balanced by ZysifShutdown
  FARPROC entries[kEntryCount];

  ScanParameter param;
  ZYSIF_SCAN_JOB job;
  bool jobRunning;
  BYTE startStatus;
  uint64_t remaining;
  BYTE* staging;
  size_t stagingSize;
  scanlow::ToneTables tones;

  std::atomic<LONG> buttonPressed{0};
  std::atomic<HWND> window{nullptr};
  HANDLE windowThread;
  HANDLE endingThread;  // a window thread told to end that had not ended within the wait
  std::atomic<DWORD> windowThreadId{0};
  // Built for the window thread: port + engine + suffix.
  char className[kPortMax + 32];
  char title[kPortMax + 32];
};

EngineSession g_s;
std::recursive_mutex g_lock;
HINSTANCE g_instance = nullptr;

template <class F>
F Fn(Entry e) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(g_s.entries[e]));
}

bool ScanClientOpen() { return g_s.scanHandle != kNoHandle; }

// The virtual device of the test bench: on when HKLM's model key holds the
// 4-byte REG_DWORD "VDEVICE" equal to 1; another type or size counts as absent.
bool TestMode() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices\\" SCANLOW_MODEL, 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG r = RegQueryValueExA(key, "VDEVICE", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  bool on = r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value == 1;
  if (on) OutputDebugStringA("GetVDeviceMode ON");
  return on;
}

// ---- Binding scanif ----

void Unload() {
  if (g_s.scanif) FreeLibrary(g_s.scanif);
  g_s.scanif = nullptr;
  g_s.initialised = false;
  memset(g_s.entries, 0, sizeof g_s.entries);
}

// Initialises a loaded scanif that is not (or no longer) initialised.
void EnsureInitialised() {
  if (!g_s.scanif || g_s.initialised) return;
  if (auto init = Fn<PFN_ZysifInitialize>(kInitialize)) {
    init();  // its result is not looked at
    g_s.initialised = true;
  }
}

int Bind() {
  if (!g_s.scanif) {
    g_s.scanif = LoadLibraryA("scanif.DLL");
    if (!g_s.scanif) return 0;
    for (int e = 0; e < kEntryCount; ++e) g_s.entries[e] = GetProcAddress(g_s.scanif, kEntryNames[e]);
  }
  EnsureInitialised();
  return 1;
}

// ---- The scan job (stop) ----

void StopJob() {
  if (!g_s.jobRunning) return;
  if (auto abort = Fn<PFN_ZysifJobAbort>(kJobAbort)) abort(g_s.scanHandle);
  if (auto end = Fn<PFN_ZysifJobEnd>(kJobEnd)) end(g_s.scanHandle);
  g_s.jobRunning = false;
}

void FreeStaging() {
  free(g_s.staging);
  g_s.staging = nullptr;
  g_s.stagingSize = 0;
}

// ---- Session ----

bool OnWindowThread() { return g_s.windowThreadId.load() != 0 && g_s.windowThreadId.load() == GetCurrentThreadId(); }

// Keeps the handle of a window thread that is on its way out, so that the
// module waits for it before it unloads (one such thread is kept: an older
// one is given its limit first).
void RetireThread(HANDLE thread) {
  if (g_s.endingThread) {
    WaitForSingleObject(g_s.endingThread, kWindowThreadWaitMs);
    CloseHandle(g_s.endingThread);
  }
  g_s.endingThread = thread;
}

// Ends the job, the event window and the scan client, and shuts scanif down
// (it stays loaded). `lock`, when given, is released while the caller waits
// for the window thread, so a release the window is handling can finish.
void Terminate(std::unique_lock<std::recursive_mutex>* lock) {
  StopJob();
  if (HWND w = g_s.window.load()) {
    if (g_s.eventHandle)
      if (auto unreg = Fn<PFN_ZysifUnregisterEvent>(kUnregisterEvent)) unreg(g_s.eventHandle);
    HANDLE thread = g_s.windowThread;
    g_s.windowThread = nullptr;
    g_s.window.store(nullptr);
    if (OnWindowThread()) {
      // The release arrived on the window itself: it cannot wait for its own
      // thread, so it destroys its window, and the loop ends on return. The
      // thread is still running this module's code until then.
      DestroyWindow(w);
      RetireThread(thread);
      thread = nullptr;
    } else if (PostMessageA(w, WM_DESTROY, 0, 0) && thread) {
      if (lock) lock->unlock();
      DWORD r = WaitForSingleObject(thread, kWindowThreadWaitMs);
      if (lock) lock->lock();
      // Still on its way out: kept, so that the module is not unloaded under it.
      if (r != WAIT_OBJECT_0) {
        RetireThread(thread);
        thread = nullptr;
      }
    }
    if (thread) CloseHandle(thread);
  }
  if (g_s.scanif) {
    if (ScanClientOpen()) {
      if (auto close = Fn<PFN_ZysifCloseDevice>(kCloseDevice)) close(g_s.scanHandle);
      g_s.scanHandle = kNoHandle;
    }
    // Balances the engine's ZysifInitialize whatever the close answered; the
    // last shutdown also closes the event client.
    if (g_s.initialised) {
      if (auto shutdown = Fn<PFN_ZysifShutdown>(kShutdown)) shutdown();
      g_s.initialised = false;
    }
    g_s.eventHandle = nullptr;
  }
  FreeStaging();
}

int OpenScanClient() {
  LoadStringA(g_instance, 1, g_s.engineName, sizeof g_s.engineName);
  if (!g_s.scanif) return 0;
  // A second open (the button thread, a resume) replaces the client it had.
  if (ScanClientOpen()) {
    StopJob();
    if (auto close = Fn<PFN_ZysifCloseDevice>(kCloseDevice)) close(g_s.scanHandle);
    g_s.scanHandle = kNoHandle;
  }
  EnsureInitialised();
  auto open = Fn<PFN_ZysifOpenDevice>(kOpenDevice);
  ZysifHandle h = nullptr;
  if (open && open(ZYSIF_CLIENT_SCAN, g_s.engineName, g_s.port, &h) == 0) {
    g_s.scanHandle = h;
    return 1;
  }
  g_s.scanHandle = kNoHandle;
  return 0;
}

LRESULT CALLBACK EventWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
    case WM_PAINT:
    case WM_COMMAND:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return DefWindowProcA(w, msg, wp, lp);
    case SCAN_EVENT_MESSAGE:
      if (wp == SCAN_EVENT_BUTTON) {
        g_s.buttonPressed.store(1);
      } else if (wp == SCAN_EVENT_RELEASE) {
        std::unique_lock<std::recursive_mutex> lock(g_lock);
        Terminate(nullptr);
        Unload();
      }
      return 0;
    default:
      return DefWindowProcA(w, msg, wp, lp);
  }
}

DWORD WINAPI EventWindowThread(LPVOID) {
  g_s.windowThreadId.store(GetCurrentThreadId());
  // The starter holds the session lock until the window is there, so the
  // names are read before another start can change them.
  char className[sizeof g_s.className];
  memcpy(className, g_s.className, sizeof className);
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = EventWindowProc;
  wc.hInstance = g_instance;
  wc.lpszClassName = className;
  // The registration fails while the class of a thread still on its way out
  // is there; the window is then made from that class, which names the same
  // procedure. That thread may unregister it in between: then once more.
  HWND w = nullptr;
  for (int attempt = 0; attempt < 3 && !w; ++attempt) {
    bool registered = RegisterClassA(&wc) != 0;
    w = CreateWindowExA(0, className, g_s.title, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                        nullptr, nullptr, g_instance, nullptr);
    if (registered) break;  // a window this class cannot make will not come
  }
  if (!w) {
    MessageBeep(static_cast<UINT>(-1));
  } else {
    g_s.window.store(w);
    ShowWindow(w, SW_HIDE);
    UpdateWindow(w);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    // A posted WM_DESTROY ends the loop but leaves the window itself.
    if (IsWindow(w)) DestroyWindow(w);
  }
  // The class names this module's procedure: it must not outlive the module.
  // Each thread tries once its window is gone, whoever registered the class;
  // it fails only while another thread's window is left, and that thread,
  // destroying the last window, unregisters the class.
  UnregisterClassA(className, g_instance);
  g_s.windowThreadId.store(0);
  return 0;
}

// Waits, within its limit, for a window thread on its way out, so that a new
// window is not made (or an old one found) while the old one still runs.
void AwaitRetiredThread() {
  if (!g_s.endingThread) return;
  if (WaitForSingleObject(g_s.endingThread, kWindowThreadWaitMs) != WAIT_OBJECT_0) return;
  CloseHandle(g_s.endingThread);
  g_s.endingThread = nullptr;
}

int InitialButtonBody(ButtonInfo* info) {
  if (TestMode()) return 1;
  AwaitRetiredThread();
  snprintf(g_s.className, sizeof g_s.className, "%s%sClassName", g_s.port, SCANLOW_ENGINE);
  snprintf(g_s.title, sizeof g_s.title, "%s%sWindowName", g_s.port, SCANLOW_ENGINE);
  if (!FindWindowA(g_s.className, g_s.title)) {
    g_s.buttonPressed.store(0);
    if (g_s.windowThread) CloseHandle(g_s.windowThread);  // a thread that ended without a window
    DWORD id = 0;
    g_s.windowThread = CreateThread(nullptr, 0, EventWindowThread, nullptr, 0, &id);
    if (!g_s.windowThread) return 0;
    HWND w = nullptr;
    for (int i = 0; i < kWindowPolls && !(w = g_s.window.load()); ++i) {
      // A thread that has ended without a window will not make one.
      if (WaitForSingleObject(g_s.windowThread, kWindowPollMs) == WAIT_OBJECT_0) {
        w = g_s.window.load();
        break;
      }
    }
    if (!w) return 0;
    auto open = Fn<PFN_ZysifOpenDevice>(kOpenDevice);
    auto reg = Fn<PFN_ZysifRegisterEventMsg>(kRegisterEventMsg);
    ZysifHandle h = nullptr;
    if (open) open(ZYSIF_CLIENT_SCANEVENT, g_s.engineName, g_s.port, &h);  // not checked
    g_s.eventHandle = h;
    if (reg) reg(h, w, SCAN_EVENT_MESSAGE);
  }
  if (info) {
    info->Kind = 3;
    info->Count = 1;
    info->Reserved = 0;
  }
  return 1;
}

// ---- Scan parameters ----

constexpr BYTE kFormatBW = 1, kFormatGrey = 2, kFormatColour = 3;

BYTE DataFormat(BYTE mode) {
  if (mode == 0 || mode == 1) return kFormatBW;
  if (mode == 2) return kFormatGrey;
  return kFormatColour;
}

void ResetParameter(ScanParameter* p) {
  memset(p, 0, offsetof(ScanParameter, Reserved31) + 4);  // byte 35 keeps the value last set
  p->XResolution = p->YResolution = 1200;
  p->Width = 10200;
  p->Length = SCANLOW_LENGTH;
  p->PixelsPerLine = 10200;
  p->Lines = SCANLOW_LENGTH;
  p->Mode = 4;
  p->BitsPerPixel = 24;
  p->Reserved19[0] = 1;
  p->Reserved19[3] = 1;
  p->Reserved19[4] = 255;
  p->Reserved19[6] = 2;
}

void Put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

BYTE MapJobError(WORD error, bool firstMapping) {
  switch (error) {
    case 10:
      return g_s.job.ScanUnitType == 2 ? 0x20 : 0x1F;
    case 32:
      return 0x21;
    case 6:
    case 20:
      return 0x22;
    case 5:
      return firstMapping ? 0x22 : 0;
    case 3:
    case 4:
    case 9:
      return 0x23;
    case 36:
      return 0x24;
    default:
      return 0;
  }
}

// The job's status word mapped to a ScanStatus byte (0 when there is none);
// `holdsError` tells whether the job reported an error word at all.
BYTE JobStatusCode(bool firstMapping, bool* holdsError = nullptr) {
  if (holdsError) *holdsError = false;
  auto status = Fn<PFN_ZysifGetJobStatus>(kGetJobStatus);
  ZYSIF_JOB_STATUS st = {};
  if (!status || status(g_s.scanHandle, &st) != 0 || st.JobStatus == 0) return 0;
  if (holdsError) *holdsError = st.JobError != 0;
  return MapJobError(st.JobError, firstMapping);
}

}  // namespace

// ---- Exports ----

TL_EXPORT int WINAPI FindScannerEx(LPCSTR port) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  // A name the session cannot hold is refused before anything changes.
  if (!port || strnlen(port, kPortMax + 1) > kPortMax) return 0;
  memcpy(g_s.port, port, strlen(port) + 1);
  int r = Bind();
  return TestMode() ? 1 : r;
}

TL_EXPORT int WINAPI InitializeDriver(void) { return 1; }

TL_EXPORT int WINAPI TerminateDriver(void) {
  std::unique_lock<std::recursive_mutex> lock(g_lock);
  Terminate(OnWindowThread() ? nullptr : &lock);
  return 1;
}

TL_EXPORT int WINAPI InitializeScanner(void) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  int r = OpenScanClient();
  return TestMode() ? 1 : r;
}

TL_EXPORT int WINAPI TestScanner(BYTE, BYTE, BYTE, BYTE) { return 1; }

TL_EXPORT int WINAPI GetADFMode(ADFMode* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  StopJob();
  if (!out) return 1;
  *out = {0, 0, 0, 2};
  auto get = Fn<PFN_ZysifGetDeviceData>(kGetDeviceData);
  if (!get) return 1;
  DWORD type = 0;
  if (get(g_s.scanHandle, 601, ZYSIF_KIND_INTEGER, sizeof type, &type) == 0 && type == 0) return 1;
  if (SCANLOW_FEEDER != 1) return 1;
  DWORD state = 0;
  if (get(g_s.scanHandle, 6503, ZYSIF_KIND_INTEGER, sizeof state, &state) != 0) return 1;
  if (state == 2)
    *out = {1, 2, 1, 1};
  else
    *out = {1, static_cast<BYTE>(state > 6 ? 7 : state), 0, 1};
  return 1;
}

TL_EXPORT int WINAPI GetScannerAbilityEx(ScannerAbilityEx* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  for (auto& t : g_s.tones.table)
    for (size_t j = 0; j < scanlow::kToneTableSize; ++j) t[j] = static_cast<uint8_t>(j / 16);
  if (!out) return 1;
  BYTE* b = out->Bytes;
  memcpy(b + 0, "VOREL", 6);
  memcpy(b + 12, SCANLOW_ENGINE, 7);
  memcpy(b + 32, "1.00", 5);
  memcpy(b + 40, "USB", 4);
  memcpy(b + 52, "UNKNOWN", 8);
  memcpy(b + 60, "CIS1200", 8);
  Put32(b + 72, 0xFFFF0F0Fu);
  Put32(b + 76, 0xFFFFFFFFu);
  Put16(b + 84, 10200);
  Put16(b + 86, SCANLOW_LENGTH);
  Put16(b + 88, SCANLOW_FEEDER ? 10200 : 0);
  Put16(b + 90, SCANLOW_FEEDER ? 47244 : 0);
  const WORD resolutions[] = {1200, 1200, 2400, 1200, 2400};
  for (int i = 0; i < 5; ++i) Put16(b + 92 + 2 * i, resolutions[i]);
  Put16(b + 102, 160);
  Put16(b + 104, SCANLOW_FEEDER ? 32 : 128);
  const BYTE values[] = {192, 144, 1, 1, 8, 1, 1, 8, 8, 0};
  memcpy(b + 108, values, sizeof values);
  memset(b + 120, 0, 16);
  return 1;
}

TL_EXPORT int WINAPI GetDataStatus(DataStatus* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (!out) return 1;
  DWORD ppl = g_s.param.PixelsPerLine;
  BYTE f = DataFormat(g_s.param.Mode);
  // Every mode scanned as colour reports its three planes.
  out->BytesPerLine = f == kFormatBW ? ppl / 8 : f == kFormatGrey ? ppl : 3 * ppl;
  out->Lines = g_s.param.Lines;
  uint64_t total = static_cast<uint64_t>(out->BytesPerLine) * out->Lines;
  out->TotalBytes = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total);
  return 1;
}

// One body for GetScannerStatus, GetTPUMode and GetCalibrationStatus.
TL_EXPORT int WINAPI GetScannerStatus(BYTE* out) {
  if (out) *out = 0;
  return 1;
}

TL_EXPORT int WINAPI SetTPUMode(BYTE) { return 1; }

TL_EXPORT int WINAPI ResetScannerParameter(ScanParameter* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  ResetParameter(&g_s.param);
  if (out) memcpy(out, &g_s.param, sizeof g_s.param);
  return 1;
}

TL_EXPORT int WINAPI SetScanParameter(ScanParameter* in) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (!in) return 0;
  ScanParameter p;
  memcpy(&p, in, sizeof p);
  // Geometry in 32 bits; a line or page that comes out empty or beyond its
  // 16-bit field is refused, and the stored record and job stay as they were.
  uint32_t ppl = static_cast<uint32_t>(p.XResolution) * p.Width / 1200;
  const bool bw = p.Mode == 0 || p.Mode == 1;
  if (bw) {
    if (ppl % 16) {
      uint32_t up = (ppl + 15) & ~15u;
      ppl = up < static_cast<uint32_t>(p.XResolution) * 10200 / 1200 ? up : ppl & ~15u;
    }
  } else if (ppl & 1) {
    ppl -= 1;
  }
  uint32_t lines = static_cast<uint32_t>(p.YResolution) * p.Length / 1200;
  if (ppl == 0 || ppl > 0xFFFF || lines == 0 || lines > 0xFFFF) return 0;
  p.PixelsPerLine = static_cast<WORD>(ppl);
  p.Lines = static_cast<WORD>(lines);
  g_s.param = p;
  ZYSIF_SCAN_JOB& j = g_s.job;
  j.ResolutionH = p.XResolution;
  j.ResolutionV = p.YResolution;
  j.PixelWidth = ppl;
  j.PixelHeight = lines;
  j.InitialX = static_cast<uint32_t>(p.XOrigin) * p.XResolution / 1200;
  j.InitialY = static_cast<uint32_t>(p.YOrigin) * p.YResolution / 1200;
  j.DataFormat = DataFormat(p.Mode);
  j.AutoAdjust = 0;
  j.Brightness = bw ? p.Threshold : 0;
  j.Contrast = bw ? 128 : 0;
  j.ScanUnitType = p.Source == 1 ? 2 : 1;
  j.Reserved = 10;
  return 1;
}

TL_EXPORT int WINAPI GetScanParameter(ScanParameter* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (out) memcpy(out, &g_s.param, sizeof g_s.param);
  return 1;
}

// One body for SetAGData, GetAGData and SetMaskingTable.
TL_EXPORT int WINAPI SetAGData(void*) { return 0; }

TL_EXPORT int WINAPI StopScan(void) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  StopJob();
  return 1;
}

TL_EXPORT int WINAPI StartScan(void) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  StopJob();
  auto start = Fn<PFN_ZysifJobStart>(kJobStart);
  char empty[1] = "";
  DWORD r = start ? start(g_s.scanHandle, &g_s.job, empty) : ERROR_PROC_NOT_FOUND;
  g_s.startStatus = 0;
  if (r == 0)
    g_s.jobRunning = true;
  else
    g_s.startStatus = r == ERROR_OUTOFMEMORY ? 0x22 : 0xFF;
  uint64_t bytes = static_cast<uint64_t>(g_s.job.PixelWidth) * g_s.job.PixelHeight;
  if (g_s.job.DataFormat == kFormatBW) bytes /= 8;
  if (g_s.job.DataFormat == kFormatColour) bytes *= 3;
  g_s.remaining = bytes;
  return 1;
}

namespace {

// Where ZysifJobReadTo's bytes go: through the tables into the caller's
// buffer, never past its length. Colour lines are converted whole, each
// straight from scanif's bytes where they hold it, else once its bytes are
// gathered in `partial` (the lines an extent of the ring cuts).
struct ReadSink {
  BYTE* to;
  DWORD room;
  DWORD taken;      // by this read
  bool complement;  // black-and-white
  size_t line;      // colour: a line's bytes (its three planes); 0 for grey and black-and-white
  uint32_t pixels;
  BYTE* partial;  // colour: room for a line
  size_t held;    // of the line in `partial`
};

void PutLines(ReadSink* s, const BYTE* data, size_t n) {
  while (n > 0) {
    if (s->held > 0 || n < s->line) {
      const size_t k = s->line - s->held < n ? s->line - s->held : n;
      memcpy(s->partial + s->held, data, k);
      s->held += k, data += k, n -= k;
      if (s->held == s->line) {
        scanlow::ConvertColour(g_s.tones, s->partial, s->to, s->line, s->pixels);
        s->to += s->line, s->held = 0;
      }
    } else {
      const size_t whole = n - n % s->line;
      scanlow::ConvertColour(g_s.tones, data, s->to, whole, s->pixels);
      s->to += whole, data += whole, n -= whole;
    }
  }
}

void WINAPI ConvertRead(LPVOID context, const BYTE* data, DWORD n) {
  ReadSink* s = static_cast<ReadSink*>(context);
  if (n > s->room) n = s->room;
  s->room -= n, s->taken += n;
  if (s->line) return PutLines(s, data, n);
  if (s->complement)
    scanlow::ConvertBlackWhite(g_s.tones, data, s->to, n);
  else
    scanlow::ConvertGrey(g_s.tones, data, s->to, n);
  s->to += n;
}

// The padding of a page that ended `n` bytes short of the read, through the
// tables as read bytes would go.
void PadRead(ReadSink* s, BYTE value, DWORD n) {
  if (n > s->room) n = s->room;
  if (!s->line) {
    memset(s->to, value, n);
    ConvertRead(s, s->to, n);  // in place: each byte is read before its own is written
    return;
  }
  s->room -= n;
  for (size_t left = n; left > 0;) {
    const size_t k = s->line - s->held < left ? s->line - s->held : left;
    memset(s->partial + s->held, value, k);
    s->held += k, left -= k;
    if (s->held == s->line) {
      scanlow::ConvertColour(g_s.tones, s->partial, s->to, s->line, s->pixels);
      s->to += s->line, s->held = 0;
    }
  }
}

}  // namespace

TL_EXPORT int WINAPI ReadScan(BYTE* status, void* buffer, DWORD length) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (!status || !buffer) return 0;
  *status = 0;
  BYTE* out = static_cast<BYTE*>(buffer);
  if (!g_s.jobRunning) {
    if (g_s.startStatus)
      *status = g_s.startStatus;
    else
      memset(out, 0xFF, length);
    return 1;
  }
  const DWORD format = g_s.job.DataFormat;
  // Where scanif hands the bytes over in place they go through the tables
  // straight into the caller's buffer, without a copy into the staging
  // buffer first (about a millisecond for a 300-dpi grey letter page,
  // bench_scanroad grey300 and text300). A colour read of whole lines keeps
  // only the lines an extent cuts; one of another length is staged whole, as
  // its lines' stride follows from the length.
  const size_t colourLine = 3 * static_cast<size_t>(g_s.job.PixelWidth);
  auto readTo = Fn<PFN_ZysifJobReadTo>(kJobReadTo);
  if (format == kFormatColour && (colourLine == 0 || length % colourLine != 0)) readTo = nullptr;
  // The staging buffer grows to the longest read and is kept: a band's read
  // and the shorter last one share it.
  const size_t stage = !readTo ? length : format == kFormatColour ? colourLine : 0;
  if ((!readTo || stage) && (g_s.stagingSize < stage || (!g_s.staging && stage))) {
    FreeStaging();
    g_s.staging = static_cast<BYTE*>(malloc(stage ? stage : 1));
    if (!g_s.staging) {
      StopJob();
      *status = 0x22;
      memset(out, 0xFF, length);
      return 1;
    }
    g_s.stagingSize = stage;
  }
  BYTE* staging = g_s.staging;
  auto read = Fn<PFN_ZysifJobRead>(kJobRead);
  auto consume = [](DWORD n) { g_s.remaining -= n < g_s.remaining ? n : g_s.remaining; };
  ReadSink sink = {
      out, length, 0, format != kFormatGrey, format == kFormatColour ? colourLine : 0, g_s.job.PixelWidth, staging, 0};

  DWORD got = 0, result = 0;
  WORD state = MJOB_NO_DATA;
  bool ended = false;
  for (;;) {
    DWORD n = 0;
    state = MJOB_NO_DATA;
    if (readTo) {
      sink.taken = 0;
      result = readTo(g_s.scanHandle, length - got, ConvertRead, &sink, &n, &state);
      n = sink.taken;  // what landed, whatever the count says
    } else {
      result = read ? read(g_s.scanHandle, staging + got, length - got, &n, &state) : ERROR_PROC_NOT_FOUND;
    }
    if (n > length - got) n = length - got;  // never past the caller's length
    consume(n);
    got += n;
    if (result != 0 || state == MJOB_END_PAGE || state == MJOB_END_DATA) {
      ended = true;
      break;
    }
    if (got == length) break;
  }
  if (ended) {
    const BYTE pad = format == kFormatBW ? 0x00 : 0xFF;
    if (readTo)
      PadRead(&sink, pad, length - got);
    else
      memset(staging + got, pad, length - got);
    if (result == ERROR_OUTOFMEMORY) *status = 0x22;
    if (auto end = Fn<PFN_ZysifJobEnd>(kJobEnd)) end(g_s.scanHandle);
    g_s.jobRunning = false;
    bool jobError = false;
    if (*status == 0) *status = JobStatusCode(true, &jobError);
    // A read that failed while the job reports no error of its own (a link
    // that timed out) is a device error: the caller must not take the
    // padding for the rest of the image. Errors the job reports keep their
    // mapping (an empty feeder stays 0 for the caller to find).
    if (*status == 0 && result != 0 && !jobError) *status = 0x23;
  }
  // A feeder sheet longer than the window: the rest of the page is read and
  // dropped so that the device finishes it.
  if (!ended && g_s.job.ScanUnitType == 2 && g_s.remaining == 0 && state == MJOB_SEND_PAGE) {
    BYTE* drain = static_cast<BYTE*>(malloc(kDrainPiece));
    if (drain && read) {
      for (;;) {
        DWORD n = 0;
        WORD st = MJOB_NO_DATA;
        if (read(g_s.scanHandle, drain, kDrainPiece, &n, &st) != 0 || st == MJOB_END_PAGE || st == MJOB_END_DATA) break;
      }
    }
    free(drain);
    if (*status == 0) *status = JobStatusCode(false);
  }
  if (readTo) return 1;  // converted as read
  if (format == kFormatColour)
    scanlow::ConvertColour(g_s.tones, staging, out, length, g_s.job.PixelWidth);
  else if (format == kFormatGrey)
    scanlow::ConvertGrey(g_s.tones, staging, out, length);
  else
    scanlow::ConvertBlackWhite(g_s.tones, staging, out, length);
  return 1;
}

TL_EXPORT int WINAPI InitialButton(ButtonInfo* info) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  return InitialButtonBody(info);
}

TL_EXPORT int WINAPI ReadPushButton(PushButtonStatus* out) {
  if (!out) return 0;
  // Read and cleared at once: a press arriving meanwhile waits for the next call.
  bool pressed = g_s.buttonPressed.exchange(0) != 0;
  out->Pending = pressed ? 0x80 : 0;
  out->Buttons = pressed ? 1 : 0;
  return 1;
}

// One body for SetFirstGamma and DoCalibration.
TL_EXPORT int WINAPI SetFirstGamma(void*, BYTE, DWORD) { return 0; }

// One body for SetGammaTable and SetSecondGamma: every step-th 16-bit entry's
// high byte, up to 4096 entries (a table shorter than 4096 entries gives
// every entry).
TL_EXPORT int WINAPI SetGammaTable(const WORD* table, BYTE channel, DWORD bytes) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (!table) return 0;
  uint8_t* t = g_s.tones.table[(channel >= 1 && channel <= 3) ? channel - 1 : 1];
  DWORD step = bytes / 8192;
  if (step == 0) step = 1;
  const BYTE* src = reinterpret_cast<const BYTE*>(table);
  size_t next = 0;
  for (DWORD i = 0; i < bytes / 2 && next < scanlow::kToneTableSize; i += step) t[next++] = src[2 * i + 1];
  return 1;
}

TL_EXPORT int WINAPI SelfCheck(void) {
  std::unique_lock<std::recursive_mutex> lock(g_lock);
  if (!g_s.window.load()) {
    // Unloaded only once its clients are closed and it is shut down.
    Terminate(nullptr);
    Unload();
  }
  int r = Bind();
  if (r) {
    r = OpenScanClient();
    if (r) {
      ButtonInfo own;
      r = InitialButtonBody(&own);
    }
  }
  return TestMode() ? 1 : r;
}

// One body for GetShadingData and SetShadingData.
TL_EXPORT int WINAPI GetShadingData(void*, BYTE, BYTE, WORD, WORD, BYTE) { return 0; }

namespace {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
  } else if (reason == DLL_PROCESS_DETACH) {
    // The loader holds its own lock here, and a release on the window thread
    // holds the session lock while it unloads scanif: the session lock is
    // only tried, for the window thread's limit, so the two never wait on
    // each other.
    std::unique_lock<std::recursive_mutex> lock(g_lock, std::defer_lock);
    for (DWORD waited = 0; !lock.try_lock() && waited < kWindowThreadWaitMs; waited += 10) Sleep(10);
    if (lock.owns_lock() && g_s.window.load()) Terminate(&lock);
    // A window thread still running this module's code ends before the
    // module goes.
    for (HANDLE* t : {&g_s.windowThread, &g_s.endingThread}) {
      if (!*t) continue;
      if (lock.owns_lock()) lock.unlock();
      WaitForSingleObject(*t, kWindowThreadWaitMs);
      CloseHandle(*t);
      *t = nullptr;
    }
  }
  return TRUE;
}

TL_STRING_TABLE(kStrings) = {{1, SCANLOW_ENGINE}};
TL_RESOURCES(kStrings, nullptr, nullptr);

}  // namespace

TL_ORDINAL_TABLE(TL_ORDINAL(1, FindScannerEx), TL_ORDINAL(2, InitializeDriver), TL_ORDINAL(3, TerminateDriver),
                 TL_ORDINAL(4, InitializeScanner), TL_ORDINAL(5, TestScanner), TL_ORDINAL(6, GetADFMode),
                 TL_ORDINAL(7, GetScannerAbilityEx), TL_ORDINAL(8, GetDataStatus), TL_ORDINAL(9, GetScannerStatus),
                 TL_ORDINAL_NAMED(10, "GetTPUMode", GetScannerStatus), TL_ORDINAL(11, SetTPUMode),
                 TL_ORDINAL(12, ResetScannerParameter), TL_ORDINAL(13, SetScanParameter),
                 TL_ORDINAL(14, GetScanParameter), TL_ORDINAL(15, SetAGData),
                 TL_ORDINAL_NAMED(16, "GetAGData", SetAGData), TL_ORDINAL(17, StartScan), TL_ORDINAL(18, ReadScan),
                 TL_ORDINAL(19, StopScan), TL_ORDINAL(20, InitialButton), TL_ORDINAL(21, ReadPushButton),
                 TL_ORDINAL(22, SetFirstGamma), TL_ORDINAL_NAMED(23, "SetSecondGamma", SetGammaTable),
                 TL_ORDINAL_NAMED(24, "SetMaskingTable", SetAGData),
                 TL_ORDINAL_NAMED(25, "DoCalibration", SetFirstGamma),
                 TL_ORDINAL_NAMED(26, "GetCalibrationStatus", GetScannerStatus), TL_ORDINAL(27, SelfCheck),
                 TL_ORDINAL(28, GetShadingData), TL_ORDINAL_NAMED(29, "SetShadingData", GetShadingData),
                 TL_ORDINAL(30, SetGammaTable));
TL_DLL_ENTRY(DllMain);
