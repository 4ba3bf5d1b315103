// The event clients of both builds: mailslot records reach the registered
// window as messages, the wake-up record at unregistration, the names and
// their bounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "devsim/devsim.h"
#include "iface.h"
#include "mfd.h"
#include "tltest.h"
#include "windows.h"
#include "zysif.h"

using namespace devif_test;

namespace {

const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 0); }();

// How long (scaled) a message that must come may take on a loaded machine;
// Collect returns as soon as it has come. Windows in which a message must
// not come stay short.
constexpr DWORD kArrive = 300000;

struct Msg {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// A hidden window of the test thread that only collects what it is sent.
class Sink {
 public:
  Sink() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DevifTestSink";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "DevifTestSink", "sink", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
  }
  ~Sink() {
    DestroyWindow(window);
    UnregisterClassA("DevifTestSink", nullptr);
  }
  // Messages of number `message` that arrive within `ms` (scaled), until
  // `count` have come.
  std::vector<Msg> Collect(UINT message, size_t count, DWORD ms) {
    std::vector<Msg> got;
    DWORD start = GetTickCount();
    while (got.size() < count && GetTickCount() - start < ms) {
      MSG m;
      while (PeekMessageA(&m, window, 0, 0, PM_REMOVE))
        if (m.message == message) got.push_back({m.message, m.wParam, m.lParam});
      if (got.size() < count) Sleep(20);
    }
    return got;
  }
  HWND window = nullptr;
};

void Write(const std::string& path, const void* data, DWORD size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << " " << GetLastError();
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(h, data, size, &put, nullptr));
  CloseHandle(h);
}

// ---- Other processes of the root: this program again, started under a
// program name of the root, does one thing and answers in its exit code.
//   write:  writes the record {DEVIF_TYPE, DEVIF_FLAGS} to DEVIF_SLOT;
//           0, or the open's error.
//   send:   sends WM_USER + 1 with an address of this process to the window
//           of class DEVIF_CLASS; 10 + the answer, 99 without the window.
//   scan:   opens a scan client of scanif, says so through the event
//           "DevifChildReady" and keeps it open until "DevifChildDone".
//   session: registers a fax event client of faxif, has the console
//           disconnect, then writes a record to the client's mailslot; 0
//           when the record still reached the window (no session
//           notifications), 1 when the mailslot was closed.
//   register: registers and unregisters an event client of DEVIF_MODULE
//           five times on the real clock; 0 when each registration returned
//           before its threads' 5000 ms start wait ran out and the fastest
//           within a second, 10 + the round of one that waited it out, 20
//           when none was fast.
//   stuck:  registers an event client of DEVIF_MODULE whose hidden window
//           then hangs in WM_CLOSE; unregisters, closes, shuts down and
//           unloads the module, then lets the window go on; 0 when the
//           unregistration gave up on the window within its limits and the
//           window thread then ended unharmed.
HANDLE g_windowRelease = nullptr;
WNDPROC g_windowProc = nullptr;
LRESULT CALLBACK HangingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) WaitForSingleObject(g_windowRelease, 600000);
  return CallWindowProcA(g_windowProc, w, m, wp, lp);
}

int EventChildMain(const std::string& mode) {
  if (mode == "stuck") {
    Iface zi;
    zi.Load(getenv("DEVIF_MODULE"));
    if (!zi.module || zi.Initialize() != 0) return 100;
    ZysifHandle h = nullptr;
    if (zi.OpenDevice(zi.fax ? ZYSIF_CLIENT_FAXEVENT : ZYSIF_CLIENT_SCANEVENT, "NS-RK5", "USB001", &h) != 0) return 101;
    const char* cls = zi.fax ? "FaxEvent_NS-RK5_WndClass" : "ScannerEvent_NS-RK5_WndClass";
    Sink sink;
    if (zi.RegisterEventMsg(h, sink.window, 1280) != 0) return 102;
    HWND hidden = FindWindowA(cls, nullptr);
    if (!hidden) return 103;
    g_windowRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_windowProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hidden, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HangingProc)));
    if (!g_windowProc) return 104;
    DWORD start = GetTickCount();
    zi.UnregisterEvent(h);
    DWORD took = GetTickCount() - start;
    // The close is sent with a limit of 5000 ms and the thread waited for
    // as long again.
    if (took < 5000) return 105;
    if (took > 60000) return 106;
    if (sink.Collect(1280, 1, kArrive).size() != 1) return 107;  // the reader ended as before
    zi.CloseDevice(h);
    zi.Shutdown();
    zi.Unload();
    SetEvent(g_windowRelease);
    for (int i = 0; i < 3000 && FindWindowA(cls, nullptr); ++i) Sleep(10);
    return FindWindowA(cls, nullptr) ? 108 : 0;
  }
  if (mode == "register") {
    Iface zi;
    zi.Load(getenv("DEVIF_MODULE"));
    if (!zi.module || zi.Initialize() != 0) return 100;
    ZysifHandle h = nullptr;
    if (zi.OpenDevice(zi.fax ? ZYSIF_CLIENT_FAXEVENT : ZYSIF_CLIENT_SCANEVENT, "NS-RK5", "USB001", &h) != 0) return 101;
    // A registration that waits its threads' start out takes 5000 ms or
    // more; on a loaded machine a sound one may take a while, but not all
    // five of them.
    int r = 0;
    DWORD fastest = 0xFFFFFFFF;
    {
      Sink sink;
      for (int round = 0; round < 5 && r == 0; ++round) {
        DWORD start = GetTickCount();
        if (zi.RegisterEventMsg(h, sink.window, 1280) != 0) return 102;
        DWORD took = GetTickCount() - start;
        if (took >= 4900) r = 10 + round;
        if (took < fastest) fastest = took;
        zi.UnregisterEvent(h);
      }
    }
    if (r == 0 && fastest >= 1000) r = 20;
    zi.CloseDevice(h);
    zi.Shutdown();
    return r;
  }
  if (mode == "session") {
    HMODULE m = LoadLibraryA("faxif.DLL");
    if (!m) return 100;
    auto bind = [&](auto* f, const char* name) {
      *f = reinterpret_cast<std::remove_pointer_t<decltype(f)>>(reinterpret_cast<void*>(GetProcAddress(m, name)));
      return *f != nullptr;
    };
    PFN_ZysifInitialize init;
    PFN_ZysifShutdown shutdown;
    PFN_ZysifOpenDevice open;
    PFN_ZysifRegisterEventMsg registerMsg;
    if (!bind(&init, "ZysifInitialize") || !bind(&shutdown, "ZysifShutdown") || !bind(&open, "ZysifOpenDevice") ||
        !bind(&registerMsg, "ZysifRegisterEventMsg"))
      return 101;
    ZysifHandle h = nullptr;
    if (init() != 0 || open(ZYSIF_CLIENT_FAXEVENT, "NS-RK5", "USB001", &h) != 0) return 102;
    int r = 0;
    {
      Sink sink;
      if (registerMsg(h, sink.window, 1280) != 0) return 103;
      if (!TlUiSession("console-disconnect")) return 104;
      HANDLE w = CreateFileA("\\\\.\\mailslot\\FaxEvent\\NS-RK5", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (w == INVALID_HANDLE_VALUE) {
        r = 1;
      } else {
        MailslotEventData rec = {3, 28};
        DWORD put = 0;
        WriteFile(w, &rec, sizeof rec, &put, nullptr);
        CloseHandle(w);
        r = sink.Collect(1280, 1, kArrive).size() == 1 ? 0 : 2;
      }
      shutdown();
    }
    return r;
  }
  if (mode == "write") {
    HANDLE h = CreateFileA(getenv("DEVIF_SLOT"), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    MailslotEventData rec = {static_cast<DWORD>(atoi(getenv("DEVIF_TYPE"))),
                             static_cast<DWORD>(atoi(getenv("DEVIF_FLAGS")))};
    DWORD put = 0;
    BOOL ok = WriteFile(h, &rec, sizeof rec, &put, nullptr);
    CloseHandle(h);
    return ok && put == sizeof rec ? 0 : 98;
  }
  if (mode == "send") {
    HWND w = FindWindowA(getenv("DEVIF_CLASS"), nullptr);
    if (!w) return 99;
    static int local = 0;
    DWORD_PTR answer = 7;
    if (!SendMessageTimeoutA(w, WM_USER + 1, 0, reinterpret_cast<LPARAM>(&local), SMTO_NORMAL, 5000, &answer))
      return 97;
    return 10 + static_cast<int>(answer);
  }
  if (mode == "scan") {
    HMODULE m = LoadLibraryA("scanif.DLL");
    if (!m) return 100;
    auto bind = [&](auto* f, const char* name) {
      *f = reinterpret_cast<std::remove_pointer_t<decltype(f)>>(reinterpret_cast<void*>(GetProcAddress(m, name)));
      return *f != nullptr;
    };
    PFN_ZysifInitialize init;
    PFN_ZysifShutdown shutdown;
    PFN_ZysifOpenDevice open;
    PFN_ZysifCloseDevice close;
    if (!bind(&init, "ZysifInitialize") || !bind(&shutdown, "ZysifShutdown") || !bind(&open, "ZysifOpenDevice") ||
        !bind(&close, "ZysifCloseDevice"))
      return 101;
    if (init() != 0) return 102;
    ZysifHandle h = nullptr;
    if (open(ZYSIF_CLIENT_SCAN, "NS-RK5", kScanPort, &h) != 0) return 103;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "DevifChildReady");
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "DevifChildDone");
    SetEvent(ready);
    int r = WaitForSingleObject(done, kChildLimit) == WAIT_OBJECT_0 ? 0 : 104;
    if (close(h) != 0 && r == 0) r = 105;
    shutdown();
    CloseHandle(ready);
    CloseHandle(done);
    return r;
  }
  return 120;
}

const int kChild = [] {
  if (const char* mode = getenv("DEVIF_EVENT_CHILD")) {
    fflush(stdout);
    _exit(EventChildMain(mode));
  }
  return 0;
}();

// Starts this program as `program` (a Windows path of the root, linked to
// it) in child mode `mode`, with the given variables.
PROCESS_INFORMATION StartChild(const char* program, const char* mode,
                               const std::vector<std::pair<const char*, std::string>>& vars = {},
                               const char* args = " -k imgsvc", const std::string& target = "") {
  std::string rel = program + 3;  // "C:\\" off
  for (char& c : rel)
    if (c == '\\') c = '/';
  tltest::LinkRootFile("c/" + rel, target.empty() ? tltest::Program("devif_tests") : target);
  setenv("DEVIF_EVENT_CHILD", mode, 1);
  for (auto& [k, v] : vars) setenv(k, v.c_str(), 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string line = "\"" + std::string(program) + "\"" + args;
  BOOL started = CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  unsetenv("DEVIF_EVENT_CHILD");
  for (auto& [k, v] : vars) unsetenv(k);
  EXPECT_TRUE(started) << program << " " << GetLastError();
  return pi;
}

// The child's exit code; 998 for one that hangs, which is ended.
DWORD WaitChild(PROCESS_INFORMATION pi) {
  if (!pi.hProcess) return 999;
  DWORD code = 998;
  if (WaitForSingleObject(pi.hProcess, kChildLimit) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 998);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

const char kWriter[] = "C:\\Program Files\\Setup\\unsetup.exe";

DWORD WriteFromAnotherProcess(const std::string& slot, DWORD type, DWORD flags) {
  return WaitChild(
      StartChild(kWriter, "write",
                 {{"DEVIF_SLOT", slot}, {"DEVIF_TYPE", std::to_string(type)}, {"DEVIF_FLAGS", std::to_string(flags)}}));
}

void SetVersion(const char* name) {
  tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\r\nVersion=") + name + "\r\n");
}

class EventClient : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini",
                          "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
                          "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
                          "[Supported Ports]\r\nPort1=USB\r\n");
    ASSERT_TRUE(dev.Plug());
    zi.Load(GetParam());
    ASSERT_EQ(zi.Initialize(), 0u);
  }
  void TearDown() override {
    zi.Shutdown();
    zi.Unload();
  }
  WORD Type() const { return zi.fax ? ZYSIF_CLIENT_FAXEVENT : ZYSIF_CLIENT_SCANEVENT; }
  std::string Slot(const std::string& name) const {
    return std::string(zi.fax ? "\\\\.\\mailslot\\FaxEvent\\" : "\\\\.\\mailslot\\Scanner\\") + name;
  }
  const char* Port() const { return zi.fax ? "USB001" : kScanPort; }

  devsim::Device dev;
  Iface zi;
};

TEST_P(EventClient, ThreadsRecordsArePostedAndUnregisteringWakesTheReader) {
  Sink sink;
  ZysifHandle h = nullptr;
  ASSERT_EQ(zi.OpenDevice(Type(), "QD 250 Scanner", Port(), &h), 0u);
  ASSERT_EQ(zi.RegisterEventMsg(h, nullptr, 1280), 87u) << "a null window";
  ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
  // Each blank gives a backslash; a writer of the same name reaches it.
  const std::string slot = Slot("QD\\250\\Scanner");
  for (DWORD i = 0; i < 5; ++i) {
    MailslotEventData rec = {3, 28 + i};
    Write(slot, &rec, sizeof rec);
  }
  BYTE odd[5] = {1, 2, 3, 4, 5};
  Write(slot, odd, sizeof odd);  // not a record: dropped
  std::vector<Msg> got = sink.Collect(1280, 5, kArrive);
  std::vector<Msg> more = sink.Collect(1280, 1, 500);
  got.insert(got.end(), more.begin(), more.end());
  ASSERT_EQ(got.size(), 5u) << "each of the burst once, nothing for the odd bytes";
  for (DWORD i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].wParam, 3u);
    EXPECT_EQ(static_cast<DWORD>(got[i].lParam), 28 + i);
  }
  EXPECT_EQ(zi.UnregisterEvent(h), 0u);
  got = sink.Collect(1280, 1, kArrive);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, zi.fax ? 6u : 0u) << "the reader's own wake-up record";
  // The mailslot is gone with the reader.
  HANDLE w = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(w, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 2u);
  // A second registration works, and the close stops both threads.
  ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
  MailslotEventData rec = {10, 0};
  Write(slot, &rec, sizeof rec);
  got = sink.Collect(1280, 1, kArrive);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 10u);
  EXPECT_EQ(zi.CloseDevice(h), 0u);
  w = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "closed with its client";
}

// The registration waits at most 5000 ms for each of its threads to start;
// a thread that starts at once lets it return at once. Timed on the real
// clock, in a process of its own, since this program runs a faster one.
TEST_P(EventClient, ThreadsARegistrationReturnsOnceItsThreadsHaveStarted) {
  PROCESS_INFORMATION pi =
      StartChild(kWriter, "register", {{"TESSALINE_TIME_SCALE", "1"}, {"DEVIF_MODULE", GetParam()}});
  setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 1);
  EXPECT_EQ(WaitChild(pi), 0u) << "10 + n: registration n waited out its threads' start; 20: none was quick";
}

// A hidden window that hangs does not hang the unregistration: its thread
// is left, keeping what it uses, and ends unharmed once it goes on, after
// the client, the interface and its module are gone.
TEST_P(EventClient, ThreadsAWindowThreadThatHangsIsLeftAfterItsLimit) {
  // At a fifth of the tests' pace the reader's 5000 ms to post its wake-up
  // record are 2.5 s of real time, which a loaded machine gives it.
  PROCESS_INFORMATION pi = StartChild(kWriter, "stuck", {{"TESSALINE_TIME_SCALE", "2"}, {"DEVIF_MODULE", GetParam()}});
  setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 1);
  EXPECT_EQ(WaitChild(pi), 0u) << "998: the unregistration hung; a signal number: the left thread met freed memory "
                                  "or code";
}

TEST_P(EventClient, NamesTooLongForTheirFields) {
  std::string name(110, 'N');
  ZysifHandle h = nullptr;
  EXPECT_EQ(zi.OpenDevice(Type(), name.c_str(), Port(), &h), 87u) << "the class name would not fit";
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(zi.OpenDevice(Type(), nullptr, Port(), &h), 87u);
  EXPECT_EQ(zi.OpenDevice(Type(), "NS-RK5", nullptr, &h), 87u);
  EXPECT_EQ(zi.OpenDevice(Type(), std::string(80, 'N').c_str(), Port(), &h), 0u);
  EXPECT_EQ(zi.CloseDevice(h), 0u);
}

TEST_P(EventClient, AMailslotHeldElsewhereLeavesTheClientRegisteredWithoutEvents) {
  HANDLE held = CreateMailslotA(Slot("NS-RK5").c_str(), 8, MAILSLOT_WAIT_FOREVER, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Sink sink;
  ZysifHandle h = nullptr;
  ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &h), 0u);
  EXPECT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
  MailslotEventData rec = {3, 28};
  Write(Slot("NS-RK5"), &rec, sizeof rec);
  EXPECT_TRUE(sink.Collect(1280, 1, 500).empty());
  EXPECT_EQ(zi.UnregisterEvent(h), 0u);
  EXPECT_EQ(zi.CloseDevice(h), 0u);
  CloseHandle(held);
}

TEST_P(EventClient, ThreadsTheLastShutdownStopsARegisteredClient) {
  Sink sink;
  ZysifHandle h = nullptr;
  ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &h), 0u);
  ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
  EXPECT_EQ(zi.Shutdown(), 0u);
  HANDLE w = CreateFileA(Slot("NS-RK5").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "the reader and its mailslot are gone";
  ASSERT_EQ(zi.Initialize(), 0u);
}

TEST_P(EventClient, TheHiddenWindowHonoursOnlyItsOwnClient) {
  if (!zi.fax) GTEST_SKIP() << "the scanner build's window takes no client";
  Sink sink;
  ZysifHandle h = nullptr;
  ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &h), 0u);
  ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
  HWND hidden = FindWindowA("FaxEvent_NS-RK5_WndClass", nullptr);
  ASSERT_NE(hidden, nullptr) << "the hidden window under its class name";
  int foreign = 0;
  EXPECT_EQ(SendMessageA(hidden, WM_USER + 1, 0, reinterpret_cast<LPARAM>(&foreign)), 0) << "not a client: ignored";
  EXPECT_EQ(SendMessageA(hidden, WM_USER + 1, 0, reinterpret_cast<LPARAM>(h)), 1) << "its own client";
  ZysifHandle other = nullptr;
  ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK6", Port(), &other), 0u);
  EXPECT_EQ(SendMessageA(hidden, WM_USER + 1, 0, reinterpret_cast<LPARAM>(other)), 0) << "another window's client";
  EXPECT_EQ(zi.CloseDevice(other), 0u);
  EXPECT_EQ(zi.CloseDevice(h), 0u);
  EXPECT_EQ(FindWindowA("FaxEvent_NS-RK5_WndClass", nullptr), nullptr) << "gone with its client";
}

TEST_P(EventClient, ThreadsTheReleaseRecordFromAnotherProcessOnEachVersion) {
  const std::string slot = Slot("NS-RK5");
  EXPECT_EQ(WriteFromAnotherProcess(slot, 10, 0), 2u) << "no event client: the writer's open fails";
  struct Case {
    const char* version;
    DWORD scanType;  // what the scanner build posts; the fax build posts 10
    bool scanReaderEnds;
  } const cases[] = {{"xpsp2", 10, false}, {"2000", 10, false}, {"me", 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SetVersion(c.version);
    Sink sink;
    ZysifHandle h = nullptr;
    ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &h), 0u);
    ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
    ASSERT_EQ(WriteFromAnotherProcess(slot, 10, 0), 0u);
    std::vector<Msg> got = sink.Collect(1280, 1, kArrive);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, zi.fax ? 10u : c.scanType);
    EXPECT_EQ(got[0].lParam, 0);
    bool ends = !zi.fax && c.scanReaderEnds;
    MailslotEventData rec = {3, 28};
    Write(slot, &rec, sizeof rec);
    got = sink.Collect(1280, 1, ends ? 500 : kArrive);
    EXPECT_EQ(got.size(), ends ? 0u : 1u) << "after a release the Windows 9x reader reads no more";
    EXPECT_EQ(zi.CloseDevice(h), 0u);
  }
}

TEST_P(EventClient, ThreadsConsoleDisconnectAndConnect) {
  struct Case {
    const char* version;
    bool notified;  // the fax build on Windows XP registers for session changes
  } const cases[] = {{"xpsp2", true}, {"2000", false}, {"me", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SetVersion(c.version);
    const bool closes = zi.fax && c.notified;
    Sink sink;
    ZysifHandle h = nullptr;
    ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &h), 0u);
    ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
    const std::string slot = Slot("NS-RK5");
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(TlUiSession("console-disconnect"));
      HANDLE w = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(w == INVALID_HANDLE_VALUE, closes) << "round " << round;
      if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
      EXPECT_TRUE(sink.Collect(1280, 1, 300).empty()) << "a disconnect posts nothing";
      ASSERT_TRUE(TlUiSession("console-connect"));
      MailslotEventData rec = {3, 29};
      Write(slot, &rec, sizeof rec);
      std::vector<Msg> got = sink.Collect(1280, 1, kArrive);
      ASSERT_EQ(got.size(), 1u) << "the reader is back after the connect";
      EXPECT_EQ(got[0].wParam, 3u);
      EXPECT_EQ(got[0].lParam, 29);
    }
    if (zi.fax) {
      // Another process's address in WM_USER + 1 is not taken: the window
      // keeps acting on its own client.
      EXPECT_EQ(WaitChild(StartChild(kWriter, "send", {{"DEVIF_CLASS", "FaxEvent_NS-RK5_WndClass"}})), 10u);
      ASSERT_TRUE(TlUiSession("console-disconnect"));
      HANDLE w = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(w == INVALID_HANDLE_VALUE, closes);
      if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    }
    // Unregistering after a disconnect closes nothing twice.
    EXPECT_EQ(zi.UnregisterEvent(h), 0u);
    EXPECT_EQ(zi.CloseDevice(h), 0u);
    HANDLE w = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
  }
}

TEST_P(EventClient, TheEndOfAWindows9xSessionReleasesTheDevice) {
  if (zi.fax) GTEST_SKIP() << "the fax build's window writes no release record";
  struct Case {
    const char* version;
    WPARAM ending;
    bool released;
  } const cases[] = {{"me", TRUE, true}, {"me", FALSE, false}, {"xpsp2", TRUE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.ending ? " ending" : " not ending"));
    // The scan client opens on the platform's default version (the device
    // objects find no scanner under Windows Me here); the event client and
    // its window then run on the version of the case.
    SetVersion("xpsp2");
    ZysifHandle scan = nullptr;
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_SCAN, "NS-RK5", kScanPort, &scan), 0u);
    SetVersion(c.version);
    Sink sink;
    ZysifHandle h = nullptr;
    ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &h), 0u);
    ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
    HWND hidden = FindWindowA("ScannerEvent_NS-RK5_WndClass", nullptr);
    ASSERT_NE(hidden, nullptr);
    SendMessageA(hidden, WM_ENDSESSION, c.ending, 0);
    std::vector<Msg> got = sink.Collect(1280, 1, c.released ? kArrive : 500);
    ASSERT_EQ(got.size(), c.released ? 1u : 0u);
    if (c.released) {
      EXPECT_EQ(got[0].wParam, 7u) << "posted as the release of the device";
      EXPECT_EQ(got[0].lParam, 28) << "with the device type of the scan client";
    }
    EXPECT_EQ(zi.CloseDevice(h), 0u);
    EXPECT_EQ(zi.CloseDevice(scan), 0u);
  }
}

TEST_P(EventClient, TheFaxDeviceObjectsLastCloseReleasesTheDevice) {
  if (!zi.fax) GTEST_SKIP() << "the scanner device object writes no release record";
  for (int users : {1, 2}) {
    SCOPED_TRACE(users);
    for (int i = 1; i < users; ++i) ASSERT_EQ(zi.Initialize(), 0u);
    Sink sink;
    ZysifHandle events = nullptr, tx = nullptr;
    ASSERT_EQ(zi.OpenDevice(Type(), "QD250", Port(), &events), 0u);
    ASSERT_EQ(zi.RegisterEventMsg(events, sink.window, 1280), 0u);
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_FAXTX, "QD250", "USB001", &tx), 0u);
    EXPECT_EQ(zi.CloseDevice(tx), 0u);
    std::vector<Msg> got = sink.Collect(1280, 1, users == 1 ? kArrive : 500);
    ASSERT_EQ(got.size(), users == 1 ? 1u : 0u) << "only the last user's close releases";
    if (users == 1) {
      EXPECT_EQ(got[0].wParam, 10u);
      EXPECT_EQ(got[0].lParam, 28);
    }
    EXPECT_EQ(zi.CloseDevice(events), 0u);
    for (int i = 1; i < users; ++i) ASSERT_EQ(zi.Shutdown(), 0u);
  }
}

TEST_P(EventClient, ThreadsTheScanButtonThroughTheServiceHost) {
  if (zi.fax) GTEST_SKIP() << "the scan button reaches the scanner mailslot";
  std::string error;
  ASSERT_TRUE(dev.RunScript("scan-speed max", &error)) << error;
  // Only the service host listens for the device's events; a user program
  // with "svchost" among its arguments does not.
  struct Case {
    const char* program;
    const char* args;
    bool listens;
  } const cases[] = {{"C:\\WINDOWS\\system32\\svchost.exe", " -k imgsvc", true},
                     {"C:\\Program Files\\App\\scanapp.exe", " svchost -k imgsvc", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Sink sink;
    ZysifHandle h = nullptr;
    ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &h), 0u);
    ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "DevifChildReady");
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "DevifChildDone");
    PROCESS_INFORMATION pi = StartChild(c.program, "scan", {}, c.args);
    ASSERT_EQ(WaitForSingleObject(ready, kChildLimit), WAIT_OBJECT_0);
    ASSERT_TRUE(dev.RunScript("event button", &error)) << error;
    std::vector<Msg> got = sink.Collect(1280, 1, c.listens ? kArrive : 1000);
    ASSERT_EQ(got.size(), c.listens ? 1u : 0u);
    if (c.listens) {
      EXPECT_EQ(got[0].wParam, 3u);
      EXPECT_EQ(got[0].lParam, 28);
      ASSERT_TRUE(dev.RunScript("event button 5", &error)) << error;
      got = sink.Collect(1280, 5, kArrive);
      std::vector<Msg> more = sink.Collect(1280, 1, 500);
      got.insert(got.end(), more.begin(), more.end());
      EXPECT_EQ(got.size(), 5u) << "each of a burst once";
    }
    SetEvent(done);
    EXPECT_EQ(WaitChild(pi), 0u);
    CloseHandle(ready);
    CloseHandle(done);
    EXPECT_EQ(zi.CloseDevice(h), 0u);
  }
}

// The last shutdown with a job running and an event client registered
// closes both and waits for every thread of theirs before the device-object
// library goes; the interface is then unloaded under no thread.
TEST_P(EventClient, ThreadsTheLastShutdownWithAJobAndAnEventClient) {
  std::string error;
  Sink sink;
  ZysifHandle events = nullptr, job = nullptr;
  ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &events), 0u);
  ASSERT_EQ(zi.RegisterEventMsg(events, sink.window, 1280), 0u);
  DWORD unused = 0;
  if (zi.fax) {
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_FAXTX, "NS-RK5", "USB001", &job), 0u);
    // The job thread waits for a device that stays busy.
    ASSERT_TRUE(dev.RunScript("fax-speed max\nbusy cf 1000", &error)) << error;
    ZYSIF_FAXTX_JOB rec = {};
    strcpy(rec.FAX_PHONE_NO, "5551234");
    rec.PAGE_HIGHT_PIXCEL = 100;
    rec.DATA_FMT = 1;
    rec.FIXEDPAGES = 1;
    ASSERT_EQ(zi.JobStart(job, &rec, &unused), 0u);
    BYTE page[64] = {1, 2, 3};
    DWORD written = 0;
    ASSERT_EQ(zi.JobWrite(job, page, sizeof page, &written, MJOB_END_DATA), 0u);
  } else {
    ASSERT_TRUE(dev.RunScript("scan-speed 100\neject 0", &error)) << error;
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_SCAN, "NS-RK5", kScanPort, &job), 0u);
    ZYSIF_SCAN_JOB rec = {};
    rec.ResolutionH = rec.ResolutionV = 100;
    rec.PixelWidth = 10200;
    rec.PixelHeight = 13200;
    rec.DataFormat = SCAN_COLOR_GREY;
    rec.ScanUnitType = SCAN_UNIT_FLATBED;
    ASSERT_EQ(zi.JobStart(job, &rec, &unused), 0u);
    BYTE b[4096];
    DWORD n = 0;
    WORD state = 0;
    zi.JobRead(job, b, sizeof b, &n, &state);
  }
  Sleep(500);
  EXPECT_EQ(zi.Shutdown(), 0u);
  HANDLE w = CreateFileA(Slot("NS-RK5").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "the reader and its mailslot are gone";
  EXPECT_EQ(FindWindowA(zi.fax ? "FaxEvent_NS-RK5_WndClass" : "ScannerEvent_NS-RK5_WndClass", nullptr), nullptr);
  zi.Unload();
  Sleep(200);  // a thread left running would now run in unloaded code
  zi.Load(GetParam());
  ASSERT_EQ(zi.Initialize(), 0u);
}

// A program beside which the terminal-services library lies, on a root
// that does not place it either, runs its fax event client without session
// notifications: a console disconnect leaves the mailslot and its reader.
TEST_P(EventClient, WithoutTheTerminalServicesLibraryTheReaderStays) {
  if (!zi.fax) GTEST_SKIP() << "only the fax build registers for session changes";
  // This program's own copy in a folder of its own, with nothing beside it.
  const std::string alone = tltest::BinDir() + "/../devif-alone/devif_tests";
  ASSERT_EQ(access(alone.c_str(), X_OK), 0) << alone;
  for (const char* module : {"faxif", "faxdev"})
    tltest::LinkRootFile(std::string("c/WINDOWS/system32/") + module + ".dll", tltest::Program(module) + ".so");
  EXPECT_EQ(WaitChild(StartChild("C:\\Program Files\\Fax\\faxmon.exe", "session", {}, "", alone)), 0u)
      << "1: the mailslot was closed at the disconnect";
  // The same child beside the library: the disconnect closes the mailslot.
  EXPECT_EQ(WaitChild(StartChild("C:\\Program Files\\Fax\\faxmon.exe", "session", {}, "")), 1u);
}

INSTANTIATE_TEST_SUITE_P(Builds, EventClient, ::testing::Values("scanif.DLL", "faxif.DLL"),
                         [](const auto& info) { return std::string(info.param[0] == 's' ? "Scan" : "Fax"); });

}  // namespace
