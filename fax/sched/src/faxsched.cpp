// faxsched, the fax dispatcher: exists for one fax. faxspool starts it with
// the number of an inherited handle that holds the job record; the reader
// thread reads the record and runs the send sheet of faxsenddlg, the sender
// thread transmits the job with this program's own copy of the transmit
// engine, deletes the job's files, shows the outcome and ends the program.
//
// The hidden window of class ZY5_FXDSP_CLASS lives from the start to the
// end, and on NT 5 the fax driver's data file stays open with read sharing
// only: both tell the uninstaller that a fax is in progress. The window's
// thread answers the session and power queries by testing the send lock,
// which the sender holds for the length of a transmission, and shows the
// busy message on WM_USER+1 (faxspool's nudge when a second fax is printed).
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "fxbind.h"
#include "fxengine.h"
#include "jobrecord.h"
#include "tndsend.h"
#include "win/wts.h"
#include "windows.h"
#include "winspool.h"
#include "winver.h"

namespace {

constexpr char kClass[] = "ZY5_FXDSP_CLASS";
constexpr char kTitle[] = "ZY5_FAX_DISPATCHER";
constexpr char kDoneTitle[] = "Send Fax Done";
constexpr char kSendingMutex[] = "Global\\FaxSendingBlockObj_WN5";
constexpr UINT kBusyMessage = WM_USER + 1;
// The sender waits this long (scaled) for the send lock: a query handler
// holds it only for an instant to test it.
constexpr DWORD kSendLockWaitMs = 5000;
// The window's thread waits this long for the reader after the loop ends.
constexpr DWORD kReaderEndWaitMs = 30000;

constexpr UINT kNameUnknown = 501, kOriginUnknown = 502, kNone = 503, kBusyText = 504, kCaption = 505;
constexpr UINT kSendFailed = 43002;

struct Dispatcher {
  HINSTANCE instance = nullptr;
  HANDLE jobHandle = nullptr;
  HANDLE driverData = INVALID_HANDLE_VALUE;
  HWND window = nullptr;
  HANDLE sendLock = nullptr;
  std::atomic<bool> console{true};
  CRITICAL_SECTION busyLock;
  HANDLE busyThread = nullptr;  // the latest busy-message thread
  unsigned busyGeneration = 0;  // which thread the kept handle is
  std::atomic<HMODULE> faxif{nullptr};
};

Dispatcher g;

std::string LoadText(UINT id, int room, const char* fallback = "") {
  std::string buf(static_cast<size_t>(room), '\0');
  int n = LoadStringA(g.instance, id, buf.data(), room);
  if (n <= 0) return fallback;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// ---- the driver's data file ----

void OpenDriverData() {
  char dir[MAX_PATH + 1] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), MAX_PATH, &needed)) return;
  dir[MAX_PATH] = '\0';
  std::string path = std::string(dir) + "\\3\\faxdrv50.ppd";
  g.driverData = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

void CloseDriverData() {
  if (g.driverData != INVALID_HANDLE_VALUE) CloseHandle(g.driverData);
  g.driverData = INVALID_HANDLE_VALUE;
}

// ---- the send lock ----

// Whether a transmission holds the lock; a free lock is released at once.
bool Transmitting() {
  DWORD w = WaitForSingleObject(g.sendLock, 0);
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
    ReleaseMutex(g.sendLock);
    return false;
  }
  return true;
}

// ---- the busy message ----

DWORD WINAPI BusyThread(LPVOID generation) {
  std::string caption = LoadText(kCaption, 256);
  std::string text = LoadText(kBusyText, 512);
  if (!text.empty())
    MessageBoxA(GetDesktopWindow(), text.c_str(), caption.c_str(), MB_TOPMOST | MB_SETFOREGROUND | MB_ICONERROR);
  EnterCriticalSection(&g.busyLock);
  // Only the latest thread's handle is kept; an earlier one was closed when
  // a later one started.
  if (g.busyGeneration == static_cast<unsigned>(reinterpret_cast<uintptr_t>(generation)) && g.busyThread) {
    CloseHandle(g.busyThread);
    g.busyThread = nullptr;
  }
  LeaveCriticalSection(&g.busyLock);
  return 0;
}

void ShowBusy() {
  EnterCriticalSection(&g.busyLock);
  if (g.busyThread) CloseHandle(g.busyThread);
  ++g.busyGeneration;
  g.busyThread =
      CreateThread(nullptr, 0, BusyThread, reinterpret_cast<LPVOID>(uintptr_t{g.busyGeneration}), 0, nullptr);
  LeaveCriticalSection(&g.busyLock);
}

// ---- the outcome ----

void ShowResult(UINT textId) {
  if (!textId) return;
  std::string caption = LoadText(kCaption, 256);
  std::string text = LoadText(textId, 512);
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_TOPMOST | MB_SETFOREGROUND | MB_ICONINFORMATION);
}

void DeleteJobFiles(TndSendJob* job) {
  job->szDocument[sizeof job->szDocument - 1] = '\0';
  job->szTempFile[sizeof job->szTempFile - 1] = '\0';
  if (job->szDocument[0]) DeleteFileA(job->szDocument);
  if (job->szTempFile[0]) DeleteFileA(job->szTempFile);
}

void FreeJob(TndSendJob* job) {
  if (!job) return;
  delete job->pJob;
  delete job;
}

void EndProgram() { PostMessageA(g.window, WM_DESTROY, 0, 0); }

// ---- the sender ----

DWORD WINAPI SenderThread(LPVOID arg) {
  auto* job = static_cast<TndSendJob*>(arg);
  DWORD deviceError = 0;
  DWORD result = 0;
  HANDLE sending = nullptr;
  bool blocked = false;
  if (IsWinXPOrNewer()) {
    sending = CreateMutexA(nullptr, TRUE, kSendingMutex);
    blocked = sending == nullptr;
  }
  if (blocked) {
    result = static_cast<DWORD>(-2);
  } else {
    DWORD w = WaitForSingleObject(g.sendLock, kSendLockWaitMs);
    if (w == WAIT_OBJECT_0) {
      job->szModel[sizeof job->szModel - 1] = '\0';
      job->szPort[sizeof job->szPort - 1] = '\0';
      job->szDocument[sizeof job->szDocument - 1] = '\0';
      result = FxSendFax(job->szModel, job->szPort, job->szDocument, job->dwColor, job->pJob, &deviceError);
      ReleaseMutex(g.sendLock);
    } else {
      // An abandoned lock counts as taken.
      if (w == WAIT_ABANDONED) ReleaseMutex(g.sendLock);
      result = WAIT_TIMEOUT;
    }
  }
  if (sending) {
    ReleaseMutex(sending);  // owned only when this dispatcher created it
    CloseHandle(sending);
  }
  DeleteJobFiles(job);
  FreeJob(job);
  SetWindowTextA(g.window, kDoneTitle);
  ShowResult(faxsched::ResultTextId(result, deviceError));
  FxUnloadDeviceIf(g.faxif.exchange(nullptr));
  EndProgram();
  return result;
}

// The sender's start (a test build of the program makes it fail).
HANDLE StartSender(TndSendJob* job) {
#ifdef FAXSCHED_SENDER_START_FAILS
  (void)job;
  (void)&SenderThread;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
#else
  return CreateThread(nullptr, 0, SenderThread, job, 0, nullptr);
#endif
}

// ---- the reader ----

DWORD WINAPI ReaderThread(LPVOID) {
  FaxDispatchJob record;
  memset(&record, 0, sizeof record);
  DWORD got = 0;
  BOOL read = ReadFile(g.jobHandle, &record, sizeof record, &got, nullptr);
  CloseHandle(g.jobHandle);
  g.jobHandle = nullptr;
  if (!read || got != sizeof record) {
    EndProgram();
    return 0;
  }

  faxsched::JobTexts texts = faxsched::ReadJobTexts(record);
  if (texts.name.empty()) texts.name = LoadText(kNameUnknown, 256, "NAME_UNKNOWN");
  if (texts.origin.empty()) texts.origin = LoadText(kOriginUnknown, 256, "ORIGIN_UNKNOWN");
  if (texts.thirdText.empty()) texts.thirdText = LoadText(kNone, 256, "<NONE>");
  TndSendParam param = faxsched::MakeSendParam(record, texts);

  DWORD result = 0;
  bool senderStarted = false;
  void* sheet = nullptr;
  HMODULE faxif = FxLoadDeviceIf();
  if (faxif) {
    g.faxif.store(faxif);
    param.hFaxifModule = faxif;
    DWORD object = faxsched::StoreObjectToSend(record);
    auto* job = new (std::nothrow) TndSendJob();
    ZYSIF_FAXTX_JOB* device = job ? new (std::nothrow) ZYSIF_FAXTX_JOB() : nullptr;
    if (job && device) {
      job->pJob = device;
      result = TndSendDoSend(&sheet, &object, 0, &param, job);
      if (result == 0) {
        HANDLE sender = StartSender(job);
        if (sender) {
          CloseHandle(sender);
          senderStarted = true;
        } else {
          // The fax cannot go: its files go, and the user is told.
          DeleteJobFiles(job);
          FreeJob(job);
          ShowResult(kSendFailed);
        }
      } else {
        FreeJob(job);
      }
    } else {
      delete job;
    }
  }
  if (sheet) TndSendFreeSendInfo(sheet);
  if (!senderStarted) {
    FxUnloadDeviceIf(g.faxif.exchange(nullptr));
    EndProgram();
  }
  return result;
}

// ---- the window ----

void RegisterForSessionNotifications(HWND window) {
  HMODULE wts = LoadLibraryA("wtsapi32.dll");
  if (!wts) return;
  using Register = BOOL(WINAPI*)(HWND, DWORD);
  if (auto f =
          reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSRegisterSessionNotification"))))
    f(window, NOTIFY_FOR_THIS_SESSION);
  FreeLibrary(wts);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE:
      if (IsWinXPOrNewer()) RegisterForSessionNotifications(window);
      return 0;
    case WM_DESTROY:
      CloseDriverData();
      PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      return Transmitting() ? 0 : 1;
    case WM_POWERBROADCAST:
      if (w == PBT_APMQUERYSUSPEND && Transmitting()) return BROADCAST_QUERY_DENY;
      break;
    case WM_WTSSESSION_CHANGE:
      if (IsWinXPOrNewer()) {
        if (w == WTS_CONSOLE_CONNECT) g.console.store(true);
        if (w == WTS_CONSOLE_DISCONNECT) g.console.store(false);
      }
      return 0;
    case WM_ENDSESSION:
      return 0;
    case kBusyMessage:
      if (g.console.load()) ShowBusy();
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, w, l);
}

bool CreateDispatcherWindow() {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = g.instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = kClass;
  if (!RegisterClassA(&wc)) return false;
  g.window = CreateWindowExA(0, kClass, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, nullptr, g.instance, nullptr);
  return g.window != nullptr;
}

}  // namespace

int main() {
  g.instance = GetModuleHandleA(nullptr);
  if (!faxsched::ParseHandle(faxsched::ArgumentsOf(GetCommandLineA()), &g.jobHandle)) return 0;
  if (IsWinNT5()) OpenDriverData();

  InitializeCriticalSection(&g.busyLock);
  g.sendLock = CreateMutexA(nullptr, FALSE, nullptr);
  if (!g.sendLock || !CreateDispatcherWindow()) {
    CloseDriverData();
    return 0;
  }
  HANDLE reader = CreateThread(nullptr, 0, ReaderThread, nullptr, 0, nullptr);
  if (!reader) {
    DestroyWindow(g.window);
    CloseDriverData();
    return 0;
  }

  MSG m;
  int exitCode = 0;
  for (;;) {
    BOOL got = GetMessageA(&m, nullptr, 0, 0);
    if (got == 0) {
      exitCode = static_cast<int>(m.wParam);
      break;
    }
    if (got == -1) break;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  // The reader may still be freeing the sheet while the sender ended first.
  WaitForSingleObject(reader, kReaderEndWaitMs);
  CloseHandle(reader);
  if (IsWindow(g.window)) DestroyWindow(g.window);
  CloseDriverData();
  return exitCode;
}
