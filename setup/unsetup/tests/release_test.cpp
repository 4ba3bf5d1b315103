// The uninstaller's release request against the real scanner device
// interface: its event client posts the record to the registered window as
// event 7 (release) on 98 and Me and unchanged as 10 on XP; without a
// client the request fails quietly and the removal goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "dialog.h"
#include "iface.h"
#include "tltest.h"
#include "windows.h"

namespace {

using devif_test::Iface;

const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", devif_test::kTimeScaleText, 0); }();
constexpr DWORD kArrive = 300000;

void SetVersion(const char* name) {
  tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\r\nVersion=") + name + "\r\n");
}

class Sink {
 public:
  Sink() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "UnsetupReleaseSink";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "UnsetupReleaseSink", "sink", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
  }
  ~Sink() {
    DestroyWindow(window);
    UnregisterClassA("UnsetupReleaseSink", nullptr);
  }
  std::vector<MSG> Collect(UINT message, DWORD ms) {
    std::vector<MSG> got;
    const DWORD start = GetTickCount();
    while (got.empty() && GetTickCount() - start < ms) {
      MSG m;
      while (PeekMessageA(&m, window, 0, 0, PM_REMOVE))
        if (m.message == message) got.push_back(m);
      if (got.empty()) Sleep(20);
    }
    return got;
  }
  HWND window = nullptr;
};

TEST(UnsetupReleaseRequest, TheRealScanifPostsItAsTheVersionSays) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini",
                        "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
                        "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
                        "[Supported Ports]\r\nPort1=USB\r\n");
  devsim::Device dev;
  ASSERT_TRUE(dev.Plug());
  Iface zi;
  zi.Load("scanif.DLL");
  ASSERT_EQ(zi.Initialize(), 0u);
  EXPECT_FALSE(SendScannerReleaseRequest("NS-RK5")) << "no event client: nothing listens";
  EXPECT_FALSE(SendScannerReleaseRequest(""));
  const struct {
    const char* version;
    WPARAM posted;
  } cases[] = {{"xp", 10}, {"98", 7}, {"me", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    SetVersion(c.version);
    Sink sink;
    ZysifHandle h = nullptr;
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_SCANEVENT, "NS-RK5", devif_test::kScanPort, &h), 0u);
    ASSERT_EQ(zi.RegisterEventMsg(h, sink.window, 1280), 0u);
    EXPECT_TRUE(SendScannerReleaseRequest("NS-RK5"));
    const std::vector<MSG> got = sink.Collect(1280, kArrive);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, c.posted);
    EXPECT_EQ(got[0].lParam, 0);
    EXPECT_EQ(zi.CloseDevice(h), 0u);
  }
  zi.Shutdown();
  zi.Unload();
}

}  // namespace
