// The event clients of both builds: mailslot records reach the registered
// window as messages, the wake-up record at unregistration, the names and
// their bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "iface.h"
#include "mfd.h"
#include "tltest.h"
#include "windows.h"
#include "zysif.h"

using namespace devif_test;

namespace {

const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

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
  std::vector<Msg> got = sink.Collect(1280, 6, 3000);
  ASSERT_EQ(got.size(), 5u) << "each of the burst once, nothing for the odd bytes";
  for (DWORD i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].wParam, 3u);
    EXPECT_EQ(static_cast<DWORD>(got[i].lParam), 28 + i);
  }
  EXPECT_EQ(zi.UnregisterEvent(h), 0u);
  got = sink.Collect(1280, 1, 2000);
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
  got = sink.Collect(1280, 1, 2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 10u);
  EXPECT_EQ(zi.CloseDevice(h), 0u);
  w = CreateFileA(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "closed with its client";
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

TEST_P(EventClient, TheHiddenWindowHonoursOnlyClientsOfThisProcess) {
  if (!zi.fax) GTEST_SKIP() << "the scanner build's window takes no client";
  Sink sink;
  ZysifHandle h = nullptr;
  ASSERT_EQ(zi.OpenDevice(Type(), "NS-RK5", Port(), &h), 0u);
  ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
  HWND hidden = FindWindowA("FaxEvent_NS-RK5_WndClass", nullptr);
  ASSERT_NE(hidden, nullptr) << "the hidden window under its class name";
  int foreign = 0;
  EXPECT_EQ(SendMessageA(hidden, WM_USER + 1, 0, reinterpret_cast<LPARAM>(&foreign)), 0) << "not a client: ignored";
  EXPECT_EQ(SendMessageA(hidden, WM_USER + 1, 0, reinterpret_cast<LPARAM>(h)), 1) << "a client of this process";
  EXPECT_EQ(zi.CloseDevice(h), 0u);
  EXPECT_EQ(FindWindowA("FaxEvent_NS-RK5_WndClass", nullptr), nullptr) << "gone with its client";
}

INSTANTIATE_TEST_SUITE_P(Builds, EventClient, ::testing::Values("scanif.DLL", "faxif.DLL"),
                         [](const auto& info) { return std::string(info.param[0] == 's' ? "Scan" : "Fax"); });

}  // namespace
