// The event clients of both builds: a mailslot per device model whose 8-byte
// records a reader thread posts to the registered window, and a hidden
// window on a thread of its own. Each registration is a session that both
// threads hold while they run: a stop waits for each thread within its
// limit and leaves one that outlasts it with what it still uses (and this
// module loaded).
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "client.h"
#include "devif_internal.h"

namespace zysif {
namespace {

#if defined(ZYSIF_FAX_BUILD)
const char kPrefix[] = "FaxEvent";
const char kMailslotFormat[] = MFD_FAX_MAILSLOT_FORMAT;
constexpr DWORD kWakeUp = 6;
#else
const char kPrefix[] = "ScannerEvent";
const char kMailslotFormat[] = MFD_SCAN_MAILSLOT_FORMAT;
constexpr DWORD kWakeUp = 0;
#endif
constexpr DWORD kStartWait = 5000;
constexpr DWORD kStopWait = 5000;
constexpr DWORD kReadBackOff = 100;

#if defined(ZYSIF_FAX_BUILD)
// Session notifications exist on Windows XP (NT 5.1) only.
bool WindowsXp() {
  DWORD v = GetVersion();
  return (v & 0x80000000u) == 0 && (v & 0xFF) == 5 && ((v >> 8) & 0xFF) == 1;
}
using PFN_WTSRegister = BOOL(WINAPI*)(HWND, DWORD);
using PFN_WTSUnRegister = BOOL(WINAPI*)(HWND);
#else
bool Windows9x() { return (GetVersion() & 0x80000000u) != 0; }

// The mailslot name of the last event client opened in this process: the
// window's end-of-session record goes there.
std::mutex g_lastSlotLock;
char g_lastSlotName[kNameSize] = {};

// At the end of a Windows 9x session the device is released: the release
// record, with the device type of the last scan client opened, goes to the
// event mailslot of the last event client opened.
void WriteReleaseRecord() {
  char name[kNameSize + 32];
  {
    std::lock_guard<std::mutex> g(g_lastSlotLock);
    snprintf(name, sizeof name, MFD_SCAN_MAILSLOT_FORMAT, g_lastSlotName);
  }
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Trace("ScanEvent MailSlot Create Error=%d.\n", static_cast<int>(GetLastError()));
    return;
  }
  MailslotEventData rec = {10, g_scanDeviceType.load()};
  DWORD put = 0;
  if (!WriteFile(h, &rec, sizeof rec, &put, nullptr) || put != sizeof rec)
    Trace("ScanEvent MailSlot Write Error=%d.\n", static_cast<int>(GetLastError()));
  CloseHandle(h);
}
#endif

LRESULT CALLBACK EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Keeps this module loaded for the rest of the process: a thread that did
// not end within its limit still runs its code here.
void PinModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(g_moduleHandle, path, sizeof path);
    if (n == 0 || n >= sizeof path || !LoadLibraryA(path))
      Trace("event client module not pinned(%d).\n", static_cast<int>(GetLastError()));
  });
}

// One mailslot reader: its handle and flags, shared by the session and the
// reader thread, so that a reader left behind at a stop still finds them.
struct Reader {
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (started) CloseHandle(started);
  }
  std::atomic<HANDLE> slot{INVALID_HANDLE_VALUE};
  std::atomic<bool> stop{false};
  std::atomic<bool> quiet{false};  // the reader posts nothing once stopped
  HANDLE started = nullptr;        // set by the reader's first step
  HANDLE thread = nullptr;
};

// One registration: the hidden window on a thread of its own and the
// mailslot reader. Each thread holds the session (and the reader its
// Reader) for as long as it runs, so a thread that does not end within the
// stop's limit is left with everything it still uses.
class EventSession : public std::enable_shared_from_this<EventSession> {
 public:
  EventSession(const Client* owner, const char* className, const char* windowName, const char* mailslotPath)
      : owner_(owner) {
    CopyText(className_, sizeof className_, className);
    CopyText(windowName_, sizeof windowName_, windowName);
    CopyText(mailslotPath_, sizeof mailslotPath_, mailslotPath);
#if defined(ZYSIF_FAX_BUILD)
    if (WindowsXp()) {
      wts_ = LoadLibraryA("Wtsapi32.dll");
      if (wts_) {
        wtsRegister_ = reinterpret_cast<PFN_WTSRegister>(
            reinterpret_cast<void*>(GetProcAddress(wts_, "WTSRegisterSessionNotification")));
        wtsUnRegister_ = reinterpret_cast<PFN_WTSUnRegister>(
            reinterpret_cast<void*>(GetProcAddress(wts_, "WTSUnRegisterSessionNotification")));
        if (!wtsRegister_ || !wtsUnRegister_) {
          // Both functions or none.
          FreeLibrary(wts_);
          wts_ = nullptr;
          wtsRegister_ = nullptr;
          wtsUnRegister_ = nullptr;
        }
      }
    }
#endif
  }
  EventSession(const EventSession&) = delete;
  EventSession& operator=(const EventSession&) = delete;
  ~EventSession() {
    if (started_) CloseHandle(started_);
#if defined(ZYSIF_FAX_BUILD)
    if (wts_) FreeLibrary(wts_);
#endif
  }

  DWORD Register(HWND window, DWORD message) {
    clientWindow_.store(window);
    clientMessage_.store(message);
    started_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!started_) return ERROR_OUTOFMEMORY;
    windowThread_ = StartThread(&EventSession::WindowThread, new (std::nothrow) Hold{shared_from_this(), nullptr});
    if (!windowThread_) {
      Trace("ThreadCreate failed!.\n");
      return ERROR_INVALID_PARAMETER;
    }
    WaitForSingleObject(started_, kStartWait);
#if defined(ZYSIF_FAX_BUILD)
    if (!hidden_.load()) return ERROR_INVALID_PARAMETER;
    // Registers the window for session notifications.
    SendMessageA(hidden_.load(), WM_USER + 1, 0, reinterpret_cast<LPARAM>(owner_));
#endif
    {
      std::lock_guard<std::mutex> g(readerLock_);
      registered_ = true;
      StartReaderLocked();
    }
    return 0;
  }

  // Stops the reader and the window thread, each within its limit; a thread
  // that outlasts it is left holding the session.
  void Stop() {
    {
      std::lock_guard<std::mutex> g(readerLock_);
      registered_ = false;
      disconnected_ = false;
      StopReaderLocked(true);
    }
    if (windowThread_) {
      if (HWND h = hidden_.load()) SendMessageTimeoutA(h, WM_CLOSE, 0, 0, SMTO_NORMAL, kStopWait, nullptr);
      if (WaitForSingleObject(windowThread_, kStopWait) != WAIT_OBJECT_0) {
        Trace("event window thread left running.\n");
        PinModule();
      }
      CloseHandle(windowThread_);
      windowThread_ = nullptr;
    }
    sessionClient_.store(false);
  }

  LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_NCCREATE:
      case WM_CREATE:
        return 1;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 1;
#if defined(ZYSIF_FAX_BUILD)
      case WM_USER + 1: {
        // Only this window's own client, open in this process, is taken:
        // the address comes in a message that any process may send.
        auto* c = reinterpret_cast<Client*>(lParam);
        if (c != owner_ || !IsOpenClient(c)) {
          Trace("    ZysifFaxEvent..WM_USER+1 for a foreign client ignored.\n");
          return 0;
        }
        sessionClient_.store(true);
        if (wtsRegister_ && WindowsXp() && !wtsRegister_(window, 0 /* this session only */))
          Trace("    ZysifFaxEvent..WTSRegisterSessionNotification failed(%d).\n", static_cast<int>(GetLastError()));
        return 1;
      }
      case WM_WTSSESSION_CHANGE:
        Trace("    ZysifFaxEvent..WM_WTSSESSION_CHANGE(%d).\n", static_cast<int>(wParam));
        if (!sessionClient_.load()) return 0;
        if (wParam == 1 /* console connect */) {
          std::lock_guard<std::mutex> g(readerLock_);
          if (WindowsXp() && registered_ && disconnected_) {
            disconnected_ = false;
            StartReaderLocked();
          }
        } else if (wParam == 2 /* console disconnect */) {
          std::lock_guard<std::mutex> g(readerLock_);
          if (reader_ && reader_->slot.load() != INVALID_HANDLE_VALUE) {
            StopReaderLocked(false);
            disconnected_ = true;
          }
        }
        return 0;
      case WM_CLOSE:
        if (wtsUnRegister_ && WindowsXp()) wtsUnRegister_(window);
        return DefWindowProcA(window, message, wParam, lParam);
#else
      case WM_WTSSESSION_CHANGE:
        Trace("ZysifScanEvent..WM_WTSSESSION_CHANGE(%d).\n", static_cast<int>(wParam));
        return 0;
      case WM_ENDSESSION:
        if (wParam && Windows9x()) WriteReleaseRecord();
        return DefWindowProcA(window, message, wParam, lParam);
#endif
      default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
  }

 private:
  // What a thread holds while it runs.
  struct Hold {
    std::shared_ptr<EventSession> session;
    std::shared_ptr<Reader> reader;
  };
  static HANDLE StartThread(LPTHREAD_START_ROUTINE proc, Hold* hold) {
    if (!hold) return nullptr;
    HANDLE t = CreateThread(nullptr, 0, proc, hold, 0, nullptr);
    if (!t) delete hold;
    return t;
  }
  static DWORD WINAPI WindowThread(LPVOID param) {
    std::unique_ptr<Hold> hold(static_cast<Hold*>(param));
    hold->session->RunWindow();
    return 0;
  }
  static DWORD WINAPI ReaderThread(LPVOID param) {
    std::unique_ptr<Hold> hold(static_cast<Hold*>(param));
    hold->session->RunReader(*hold->reader);
    return 0;
  }

  void RunWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = &EventWindowProc;
    wc.hInstance = g_moduleHandle;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = className_;
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, className_, windowName_, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                             g_moduleHandle, this);
    if (w) SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    hidden_.store(w);
    SetEvent(started_);
    if (w) {
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    }
    hidden_.store(nullptr);
    UnregisterClassA(className_, g_moduleHandle);
  }

  // Creates the mailslot and starts its reader; the caller holds readerLock_.
  void StartReaderLocked() {
    HANDLE slot = CreateMailslotA(mailslotPath_, sizeof(MailslotEventData), MAILSLOT_WAIT_FOREVER, nullptr);
    if (slot == INVALID_HANDLE_VALUE) {
#if defined(ZYSIF_FAX_BUILD)
      Trace("    ZysifFaxEvent..CreateMailslot failed!.\n");
#else
      Trace("OrvikifScanEvent..CreateMailslot failed!.\n");
#endif
      return;
    }
    std::shared_ptr<Reader> r;
    try {
      r = std::make_shared<Reader>();
    } catch (...) {
      CloseHandle(slot);
      return;
    }
    r->slot.store(slot);
    // The event is in place before the reader runs: the reader's first
    // step sets it, and the platform's threads start before CreateThread
    // returns.
    r->started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    reader_ = r;
    r->thread = StartThread(&EventSession::ReaderThread, new (std::nothrow) Hold{shared_from_this(), r});
    if (!r->thread)
      Trace("ThreadCreate failed!.\n");
    else if (r->started)
      WaitForSingleObject(r->started, kStartWait);
  }

  // Stops the reader and closes the mailslot; the caller holds readerLock_.
  // The reader is woken by its own wake-up record, which it posts to the
  // client's window at unregistration (`post`) and drops at a console
  // disconnect. A reader that no record reached within the limit is ended
  // by the mailslot's closing, and given the limit once more; one that
  // outlasts that too is left, holding its session and its Reader.
  void StopReaderLocked(bool post) {
    std::shared_ptr<Reader> r = std::move(reader_);
    if (!r) return;
    r->quiet.store(!post);
    r->stop.store(true);
    HANDLE slot = r->slot.load();
    if (slot != INVALID_HANDLE_VALUE) SetMailslotInfo(slot, 0);
    bool ended = !r->thread;
    if (r->thread) {
      bool woken = false;
      MailslotEventData rec = {kWakeUp, 0};
      HANDLE w = CreateFileA(mailslotPath_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (w != INVALID_HANDLE_VALUE) {
        DWORD put = 0;
        woken = WriteFile(w, &rec, sizeof rec, &put, nullptr) && put == sizeof rec;
        if (!woken) Trace("wake-up record not written(%d).\n", static_cast<int>(GetLastError()));
        CloseHandle(w);
      } else {
        Trace("wake-up mailslot not opened(%d).\n", static_cast<int>(GetLastError()));
      }
      ended = woken && WaitForSingleObject(r->thread, kStopWait) == WAIT_OBJECT_0;
    }
    // The mailslot is closed once the reader has ended, so that it never
    // reads from a handle that is gone, or to end a reader still waiting.
    slot = r->slot.exchange(INVALID_HANDLE_VALUE);
    if (slot != INVALID_HANDLE_VALUE) CloseHandle(slot);
    if (r->thread) {
      if (!ended && WaitForSingleObject(r->thread, kStopWait) != WAIT_OBJECT_0) {
        Trace("mailslot reader left running.\n");
        PinModule();
      }
      CloseHandle(r->thread);
      r->thread = nullptr;
    }
  }

  // Once stopped, the reader reads on until its own wake-up record (the
  // stop shortens the mailslot's read time-out, so an empty read may come
  // first) or the mailslot's closing, so that the record is never lost.
  void RunReader(Reader& r) {
    if (r.started) SetEvent(r.started);
    for (;;) {
      HANDLE slot = r.slot.load();
      if (slot == INVALID_HANDLE_VALUE) break;  // closed at the stop
      DWORD next = 0, count = 0;
      if (!GetMailslotInfo(slot, nullptr, &next, &count, nullptr)) {
        if (GetLastError() == ERROR_INVALID_HANDLE) break;  // the mailslot is gone
        Trace("GetMailslotInfo failed(%d).\n", static_cast<int>(GetLastError()));
        Sleep(kReadBackOff);
        continue;
      }
      MailslotEventData rec = {};
      DWORD got = 0;
      if (!ReadFile(slot, &rec, sizeof rec, &got, nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_INVALID_HANDLE || e == ERROR_BROKEN_PIPE || e == ERROR_OPERATION_ABORTED) break;
        Sleep(kReadBackOff);
        continue;
      }
      if (got != sizeof rec) continue;
      HWND w = clientWindow_.load();
      DWORD type = rec.EventType;
      bool last = false;
#if !defined(ZYSIF_FAX_BUILD)
      if (type == 10 && Windows9x()) {
        type = 7;
        last = true;
      }
#endif
      if (r.stop.load() && r.quiet.load()) break;  // woken at a console disconnect
      if (w) {
#if defined(ZYSIF_FAX_BUILD)
        Trace("    ZysifFaxEvent..PostMessage(hWnd=%x, EventType=%lu, Flags=%lu)!.\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)), static_cast<unsigned long>(type),
              static_cast<unsigned long>(rec.Flags));
#else
        Trace("    ZysifScanEvent..PostMessage(hWnd=%x, EventType=%lu, Flags=%lu)!.\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)), static_cast<unsigned long>(type),
              static_cast<unsigned long>(rec.Flags));
#endif
        PostMessageA(w, clientMessage_.load(), type, static_cast<LPARAM>(rec.Flags));
      }
      if (last || (r.stop.load() && rec.EventType == kWakeUp)) break;
    }
  }

  [[maybe_unused]] const Client* owner_;  // compared only (by the fax build): a client's address in WM_USER + 1
  std::atomic<HWND> hidden_{nullptr};
  std::atomic<HWND> clientWindow_{nullptr};
  std::atomic<DWORD> clientMessage_{0};
  HANDLE started_ = nullptr;  // the window thread's
  HANDLE windowThread_ = nullptr;
  // The reader's state: changed by the caller's thread and, at console
  // disconnects and connects, by the window's.
  std::mutex readerLock_;
  std::shared_ptr<Reader> reader_;
  bool registered_ = false;                 // registered: a console connect may start the reader again
  bool disconnected_ = false;               // the reader was stopped at a console disconnect
  std::atomic<bool> sessionClient_{false};  // the window took its client (WM_USER + 1)
#if defined(ZYSIF_FAX_BUILD)
  HMODULE wts_ = nullptr;
  PFN_WTSRegister wtsRegister_ = nullptr;
  PFN_WTSUnRegister wtsUnRegister_ = nullptr;
#endif
  char className_[kNameSize] = {};
  char windowName_[kNameSize] = {};
  char mailslotPath_[kNameSize + 32] = {};
};

class EventClient : public Client {
 public:
  EventClient() = default;
  ~EventClient() override { Unregister(); }

  DWORD OpenDevice(LPCSTR deviceName, LPCSTR portName, WORD) override {
    if (!deviceName || !portName) return ERROR_INVALID_PARAMETER;
    CopyText(deviceName_, sizeof deviceName_, deviceName);
    for (size_t i = 0; i < kNameSize && deviceName_[i]; ++i)
      mailslotName_[i] = deviceName_[i] == ' ' ? '\\' : deviceName_[i];
    // Every name is formed within its field: a device name too long for
    // one of them is refused.
    int a = snprintf(className_, sizeof className_, "%s_%s_%s", kPrefix, mailslotName_, "WndClass");
    int b = snprintf(windowName_, sizeof windowName_, "%s_%s_%s", kPrefix, mailslotName_, "Wnd");
    int c = snprintf(mailslotPath_, sizeof mailslotPath_, kMailslotFormat, mailslotName_);
    if (a < 0 || b < 0 || c < 0 || static_cast<size_t>(a) >= sizeof className_ ||
        static_cast<size_t>(b) >= sizeof windowName_ || static_cast<size_t>(c) >= sizeof mailslotPath_)
      return ERROR_INVALID_PARAMETER;
#if !defined(ZYSIF_FAX_BUILD)
    std::lock_guard<std::mutex> g(g_lastSlotLock);
    CopyText(g_lastSlotName, sizeof g_lastSlotName, mailslotName_);
#endif
    return 0;
  }

  DWORD CloseDevice(WORD) override {
    Unregister();
    return 0;
  }

  DWORD RegisterEventMsg(HWND window, DWORD message) override {
    if (!window) {
#if defined(ZYSIF_FAX_BUILD)
      Trace("    ZysifScanEvent::RegisterEventMsg Error! hWnd.\n");
#else
      Trace("ZysifScanEvent::RegisterEventMsg Error! hWnd.\n");
#endif
      return ERROR_INVALID_PARAMETER;
    }
    Unregister();
    try {
      session_ = std::make_shared<EventSession>(this, className_, windowName_, mailslotPath_);
    } catch (...) {
      return ERROR_OUTOFMEMORY;
    }
    return session_->Register(window, message);
  }

  DWORD UnregisterEvent() override {
    Unregister();
    return 0;
  }

 private:
  void Unregister() {
    if (!session_) return;
    session_->Stop();
    session_.reset();
  }

  std::shared_ptr<EventSession> session_;
  char mailslotName_[kNameSize] = {};
  char className_[kNameSize] = {};
  char windowName_[kNameSize] = {};
  char mailslotPath_[kNameSize + 32] = {};
};

LRESULT CALLBACK EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<EventSession*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) {
    if (message == WM_NCCREATE || message == WM_CREATE) return 1;
    return DefWindowProcA(window, message, wParam, lParam);
  }
  return self->OnMessage(window, message, wParam, lParam);
}

}  // namespace

Client* CreateEventClient() { return new (std::nothrow) EventClient(); }

}  // namespace zysif
