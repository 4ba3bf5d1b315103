// The event clients of both builds: a mailslot per device model whose 8-byte
// records a reader thread posts to the registered window, and a hidden
// window on a thread of its own.
#include <cstdio>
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

#if !defined(ZYSIF_FAX_BUILD)
bool Windows9x() { return (GetVersion() & 0x80000000u) != 0; }
#endif

LRESULT CALLBACK EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class EventClient : public Client {
 public:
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
    return 0;
  }

  DWORD CloseDevice(WORD) override {
    Unregister();
    return 0;
  }

  DWORD RegisterEventMsg(HWND window, DWORD message) override {
    if (!window) {
      Trace("    ZysifScanEvent::RegisterEventMsg Error! hWnd.\n");
      return ERROR_INVALID_PARAMETER;
    }
    if (windowThread_ || reader_) Unregister();
    clientWindow_.store(window);
    clientMessage_.store(message);
    stop_.store(false);
    started_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!started_) return ERROR_OUTOFMEMORY;
    windowThread_ = CreateThread(nullptr, 0, &EventClient::WindowThread, this, 0, nullptr);
    if (!windowThread_) {
      Trace("ThreadCreate failed!.\n");
      return ERROR_INVALID_PARAMETER;
    }
    WaitForSingleObject(started_, kStartWait);
#if defined(ZYSIF_FAX_BUILD)
    if (!hidden_.load()) return ERROR_INVALID_PARAMETER;
    SendMessageA(hidden_.load(), WM_USER + 1, 0, reinterpret_cast<LPARAM>(static_cast<Client*>(this)));
#endif
    StartReader();
    return 0;
  }

  DWORD UnregisterEvent() override {
    Unregister();
    return 0;
  }

  LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_NCCREATE:
      case WM_CREATE:
        return 1;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 1;
      case WM_WTSSESSION_CHANGE:
        Trace("WM_WTSSESSION_CHANGE(%d).\n", static_cast<int>(wParam));
        return 0;
#if defined(ZYSIF_FAX_BUILD)
      case WM_USER + 1:
        // Only a client of this process's open-client list is honoured.
        return IsOpenClient(reinterpret_cast<Client*>(lParam)) ? 1 : 0;
#endif
      default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
  }

 private:
  static DWORD WINAPI WindowThread(LPVOID param) {
    static_cast<EventClient*>(param)->RunWindow();
    return 0;
  }
  static DWORD WINAPI ReaderThread(LPVOID param) {
    static_cast<EventClient*>(param)->RunReader();
    return 0;
  }

  void RunWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = &EventWindowProc;
    wc.hInstance = g_moduleHandle;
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

  void StartReader() {
    HANDLE slot = CreateMailslotA(mailslotPath_, sizeof(MailslotEventData), MAILSLOT_WAIT_FOREVER, nullptr);
    if (slot == INVALID_HANDLE_VALUE) {
#if defined(ZYSIF_FAX_BUILD)
      Trace("    ZysifFaxEvent..CreateMailslot failed!.\n");
#else
      Trace("OrvikifScanEvent..CreateMailslot failed!.\n");
#endif
      return;
    }
    mailslot_.store(slot);
    stop_.store(false);
    ResetEvent(started_);
    reader_ = CreateThread(nullptr, 0, &EventClient::ReaderThread, this, 0, nullptr);
    if (!reader_) {
      Trace("ThreadCreate failed!.\n");
      return;
    }
    WaitForSingleObject(started_, kStartWait);
  }

  void RunReader() {
    SetEvent(started_);
    HANDLE slot = mailslot_.load();
    while (!stop_.load()) {
      MailslotEventData rec = {};
      DWORD got = 0;
      if (!ReadFile(slot, &rec, sizeof rec, &got, nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_INVALID_HANDLE || e == ERROR_BROKEN_PIPE) break;  // the mailslot is gone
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
      if (w) {
        Trace("    ZysifScanEvent..PostMessage(hWnd=%p, EventType=%lu, Flags=%lu)!.\n", static_cast<void*>(w),
              static_cast<unsigned long>(type), static_cast<unsigned long>(rec.Flags));
        PostMessageA(w, clientMessage_.load(), type, static_cast<LPARAM>(rec.Flags));
      }
      if (last) break;
    }
  }

  // Stops the reader and the window thread and waits until both have ended.
  void Unregister() {
    stop_.store(true);
    HANDLE slot = mailslot_.exchange(INVALID_HANDLE_VALUE);
    if (reader_) {
      MailslotEventData wake = {kWakeUp, 0};
      HANDLE w = CreateFileA(mailslotPath_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (w != INVALID_HANDLE_VALUE) {
        DWORD put = 0;
        if (!WriteFile(w, &wake, sizeof wake, &put, nullptr)) Trace("wake-up record not written.\n");
        CloseHandle(w);
      }
      if (WaitForSingleObject(reader_, kStopWait) != WAIT_OBJECT_0) {
        // Closing the mailslot ends a reader that the record did not reach.
        if (slot != INVALID_HANDLE_VALUE) CloseHandle(slot);
        slot = INVALID_HANDLE_VALUE;
        WaitForSingleObject(reader_, INFINITE);
      }
      CloseHandle(reader_);
      reader_ = nullptr;
    }
    if (slot != INVALID_HANDLE_VALUE) CloseHandle(slot);
    if (windowThread_) {
      if (HWND h = hidden_.load()) {
        SendMessageA(h, WM_CLOSE, 0, 0);
      }
      WaitForSingleObject(windowThread_, INFINITE);
      CloseHandle(windowThread_);
      windowThread_ = nullptr;
    }
    if (started_) CloseHandle(started_);
    started_ = nullptr;
  }

  std::atomic<HANDLE> mailslot_{INVALID_HANDLE_VALUE};
  std::atomic<HWND> hidden_{nullptr};
  std::atomic<HWND> clientWindow_{nullptr};
  std::atomic<DWORD> clientMessage_{0};
  HANDLE started_ = nullptr;
  std::atomic<bool> stop_{false};
  HANDLE reader_ = nullptr;
  HANDLE windowThread_ = nullptr;
  char mailslotName_[kNameSize] = {};
  char className_[kNameSize] = {};
  char windowName_[kNameSize] = {};
  char mailslotPath_[kNameSize + 32] = {};
};

LRESULT CALLBACK EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<EventClient*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) {
    if (message == WM_NCCREATE || message == WM_CREATE) return 1;
    return DefWindowProcA(window, message, wParam, lParam);
  }
  return self->OnMessage(window, message, wParam, lParam);
}

}  // namespace

Client* CreateEventClient() { return new (std::nothrow) EventClient(); }

}  // namespace zysif
