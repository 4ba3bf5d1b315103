// Both engine builds over the real scanif, device objects and transport,
// against the simulated device of their model, in the drivers' order: the
// pages equal the device's chart for the window byte for byte at 100 and 300 dpi, the feeder's
// sheets and drained rests, an abort or an unplugging mid-page, and the scan
// button. The scan faults that wait out the device objects' limits are in
// engine_fault_test.cpp, on a faster clock.
#include "engine_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The stack's waits at a fiftieth of the tests' default scale: the
// transport's 2500 ms reply wait is then 1250 ms of real time, which a loaded
// machine's stalls of the simulated device stay under (at a fifth they did
// not). Under a sanitizer the device builds its replies several times slower,
// so there the waits run at the device's own pace.
#if defined(TLTEST_ASAN) || defined(TLTEST_TSAN)
#define SCANLOW_STACK_SANITIZED 1
#endif
#if defined(SCANLOW_STACK_SANITIZED)
const char kTimeScaleText[] = "1";
#else
const char kTimeScaleText[] = "2";
#endif
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 0); }();

using namespace scanlow_stack;

// ---- The still-image service: this program again, started under the
// service's command line with SCANLOW_STACK_CHILD naming the engine, opens
// the scan button's channel and waits for one press; its exit code says what
// it saw.
int ButtonChild(const char* module) {
  Engine e;
  e.module = LoadLibraryA(module);
  if (!e.module) return 100;
  auto fn = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(e.module, name)); };
  auto find = reinterpret_cast<PFN_FindScannerEx>(fn("FindScannerEx"));
  auto init = reinterpret_cast<PFN_EngineVoid>(fn("InitializeScanner"));
  auto button = reinterpret_cast<PFN_InitialButton>(fn("InitialButton"));
  auto read = reinterpret_cast<PFN_ReadPushButton>(fn("ReadPushButton"));
  auto terminate = reinterpret_cast<PFN_EngineVoid>(fn("TerminateDriver"));
  if (!find || !init || !button || !read || !terminate) return 101;
  if (find(kPort) != 1 || init() != 1) return 102;
  ButtonInfo info = {};
  if (button(&info) != 1) return 103;
  int result = 104;  // no press
  PushButtonStatus s = {};
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(20)) {
    read(&s);
    if (s.Pending == 0x80 && s.Buttons == 1) {
      Sleep(500);
      read(&s);
      result = s.Pending ? 105 : 0;  // 105: reported twice
      break;
    }
  }
  terminate();
  return result;
}

const int kChild = [] {
  if (const char* module = getenv("SCANLOW_STACK_CHILD")) {
    fflush(stdout);
    _exit(ButtonChild(module));
  }
  return 0;
}();

TEST_P(EngineStack, FlatbedPagesAreTheChartInEachMode) {
  struct Case {
    BYTE mode;
    const char* why;
  };
  for (const Case& c : {Case{0, "black-and-white"}, Case{2, "grey"}, Case{4, "colour"}}) {
    for (WORD dpi : {100, 300}) {
      ScanParameter p = Window(c.mode, 0, dpi);
      BYTE status = 9;
      Bytes page = Scan(&p, &status);
      EXPECT_EQ(status, 0) << c.why;
      Bytes want = Expected(GetParam().model, p, 0);
      EXPECT_EQ(page.size(), want.size()) << c.why;
      EXPECT_TRUE(page == want) << c.why << " at " << dpi;
    }
  }
}

TEST_P(EngineStack, AnInvertingRedTableTurnsOnlyRed) {
  std::vector<WORD> inverse(65536);
  for (size_t i = 0; i < inverse.size(); ++i) inverse[i] = static_cast<WORD>(65535 - i);
  ASSERT_EQ(e.SetGammaTable(inverse.data(), 1, 131072), 1);
  ScanParameter p = Window(4);
  BYTE status = 9;
  Bytes page = Scan(&p, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(page == Expected(GetParam().model, p, 0, true));
}

TEST_P(EngineStack, TheScanButtonReachesReadPushButtonOnce) {
  const bool b = GetParam().model == devsim::Model::QD250;
  const char* module = b ? "scanlowb.DLL" : "scanlowa.DLL";
  tltest::LinkRootFile("c/tests/scanlow_stack_child.exe", tltest::Program("scanlow_stack_tests"));
  setenv("SCANLOW_STACK_CHILD", module, 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The still-image service's scan client takes the device's events.
  char line[] = "C:\\WINDOWS\\system32\\stisvc.exe";
  BOOL started = CreateProcessA("C:\\tests\\scanlow_stack_child.exe", line, nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &si, &pi);
  unsetenv("SCANLOW_STACK_CHILD");
  ASSERT_TRUE(started);
  // Pressed once the child's event window is up and its device object waits
  // for the device's events.
  const std::string cls = std::string(kPort) + (b ? "NS-RK5" : "NS-RD5") + "ClassName";
  for (DWORD start = GetTickCount();
       !(FindWindowA(cls.c_str(), nullptr) && dev->GetStats().pendingEventWaits > 0) && GetTickCount() - start < 60000;)
    Sleep(10);
  EXPECT_NE(FindWindowA(cls.c_str(), nullptr), nullptr);
  EXPECT_GT(dev->GetStats().pendingEventWaits, 0);
  Sleep(1000);  // the event client's mailslot reader, started after the window
  Script("event button");
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 600000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u) << "104: no press reached the child, 105: one press was reported twice";
}

// An abort ends the page on the flatbed and on the feeder: the host's
// StopScan mid-page (the job is gone, so the next read has no status and a
// blank buffer), and the device's forced interruption of an image-data
// request, which reaches ReadScan as the abort's code. The device is idle
// after each and the next scan is whole.
TEST_P(EngineStack, AnAbortMidPageLeavesTheDeviceIdle) {
  const bool feeder = GetParam().model == devsim::Model::QD250;
  struct Case {
    BYTE source;
    bool byDevice;
    BYTE status;
    const char* why;
  };
  const Case cases[] = {
      {0, false, 0, "StopScan on the flatbed"},
      {1, false, 0, "StopScan on the feeder"},
      {0, true, 0x1F, "the device's interruption on the flatbed"},
      {1, true, 0x20, "the device's interruption on the feeder"},
  };
  for (const Case& c : cases) {
    if (c.source == 1 && !feeder) continue;
    Script("scan-speed 200");
    if (c.source == 1) Script("feeder-sheets 2");
    ScanParameter p = Window(2, c.source);
    p.Length = 4800;
    ASSERT_EQ(e.SetScanParameter(&p), 1);
    DataStatus ds = {};
    e.GetDataStatus(&ds);
    e.StartScan();
    Bytes buffer(ds.BytesPerLine * 16);
    BYTE status = 9;
    ASSERT_EQ(e.ReadScan(&status, buffer.data(), static_cast<DWORD>(buffer.size())), 1);
    EXPECT_EQ(status, 0) << c.why;
    if (c.byDevice) {
      Script("refuse d4 0b 00 00");
      for (int i = 0; status == 0 && i < 1000; ++i)
        e.ReadScan(&status, buffer.data(), static_cast<DWORD>(buffer.size()));
      EXPECT_EQ(status, c.status) << c.why << " " << int(status);
      e.StopScan();
    } else {
      e.StopScan();
      status = 9;
      std::fill(buffer.begin(), buffer.end(), 0);
      ASSERT_EQ(e.ReadScan(&status, buffer.data(), static_cast<DWORD>(buffer.size())), 1);
      EXPECT_EQ(status, c.status) << c.why;
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xFF), static_cast<long>(buffer.size())) << c.why;
    }
    Script("scan-speed max");
    ScanParameter q = Window(2);
    Bytes page = Scan(&q, &status);
    EXPECT_EQ(status, 0) << c.why << ": the scan after it";
    EXPECT_TRUE(page == Expected(GetParam().model, q, 0)) << c.why;
  }
}

// The bytes go through the tables as they are read, and so does the padding
// of the read in which the page ends: the last read here asks for more
// lines than the page has left. Each case inverts one table: grey and
// black-and-white read table 2, a colour pixel's red table 1.
TEST_P(EngineStack, TheTablesMapTheReadBytesAndThePaddingOfTheLastRead) {
  std::vector<WORD> identity(65536), inverse(65536);
  for (size_t i = 0; i < inverse.size(); ++i) {
    identity[i] = static_cast<WORD>(i);
    inverse[i] = static_cast<WORD>(65535 - i);
  }
  struct Case {
    BYTE mode, channel;
    Bytes pad;  // a pixel of padding (0xFF, 0x00 for black-and-white) through the tables
    const char* why;
  };
  const Case cases[] = {
      {0, 2, {0x00}, "black-and-white"}, {2, 2, {0x00}, "grey"}, {4, 1, {0x00, 0xFF, 0xFF}, "colour"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (BYTE channel = 1; channel <= 3; ++channel)
      ASSERT_EQ(e.SetGammaTable(channel == c.channel ? inverse.data() : identity.data(), channel, 131072), 1);
    ScanParameter p = Window(c.mode);
    ASSERT_EQ(e.SetScanParameter(&p), 1);
    e.GetScanParameter(&p);
    DataStatus ds = {};
    e.GetDataStatus(&ds);
    const size_t chunk = ds.BytesPerLine * 16;
    ASSERT_NE(ds.TotalBytes % chunk, 0u) << "the last read must reach past the page";
    e.StartScan();
    Bytes page;
    BYTE status = 0;
    Bytes buffer(chunk);
    while (page.size() < ds.TotalBytes && status == 0) {
      EXPECT_EQ(e.ReadScan(&status, buffer.data(), static_cast<DWORD>(chunk)), 1);
      page.insert(page.end(), buffer.begin(), buffer.end());
    }
    e.StopScan();
    EXPECT_EQ(status, 0);
    Bytes want = Expected(GetParam().model, p, 0, c.mode == 4);
    // Grey inverted; black-and-white inverted twice, by the table and by the
    // complement the engine gives it.
    if (c.mode != 4)
      for (BYTE& b : want) b = static_cast<BYTE>(~b);
    while (want.size() < page.size()) want.insert(want.end(), c.pad.begin(), c.pad.end());
    EXPECT_EQ(page.size(), (ds.TotalBytes / chunk + 1) * chunk);
    EXPECT_TRUE(page == want);
  }
}

TEST_P(EngineStack, UnpluggingMidPageEndsTheReadWithAStatus) {
  Script("scan-speed 200");
  ScanParameter p = Window(2);
  p.Length = 4800;
  ASSERT_EQ(e.SetScanParameter(&p), 1);
  DataStatus ds = {};
  e.GetDataStatus(&ds);
  e.StartScan();
  Bytes buffer(ds.BytesPerLine * 16);
  BYTE status = 0;
  ASSERT_EQ(e.ReadScan(&status, buffer.data(), static_cast<DWORD>(buffer.size())), 1);
  dev->Unplug();
  size_t read = buffer.size();
  for (int i = 0; status == 0 && read < ds.TotalBytes && i < 10000; ++i) {
    e.ReadScan(&status, buffer.data(), static_cast<DWORD>(buffer.size()));
    read += buffer.size();
  }
  EXPECT_NE(status, 0) << "the read ends with a status";
  e.StopScan();
}

// The image-data replies the device gave from record `from` on: the data
// bytes they carried and the flag of the last one (0x08: the sheet has left
// and another waits, 0x10: the last sheet has left).
struct ImageReplies {
  size_t bytes = 0;
  BYTE lastFlag = 0;
  int count = 0;
};
ImageReplies RepliesSince(const devsim::Device& dev, size_t from) {
  ImageReplies r;
  auto cmds = dev.Commands();
  for (size_t i = from; i < cmds.size(); ++i) {
    const devsim::CommandRecord& c = cmds[i];
    if (c.opcode != 0xD4 || c.response != 0x0606 || c.replied.size() < 4) continue;
    r.bytes += static_cast<size_t>(c.replied[2] << 8 | c.replied[3]);
    r.lastFlag = c.replied[0];
    ++r.count;
  }
  return r;
}

// A QD250 job of two feeder sheets, each longer than its window: ReadScan
// gives the window of each sheet, and the rest of the sheet is drained in the
// read that covers the window, so that the device has finished the sheet
// (the first ends its page with another to follow, state 3; the second with
// none, state 4) before StopScan; the next scan is whole.
TEST(EngineStackFeeder, ATwoSheetJobGivesEachSheetAndDrainsTheirRest) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  devsim::Device dev;
  ASSERT_TRUE(dev.Plug());
  std::string error;
  ASSERT_TRUE(dev.RunScript("scan-speed max\neject 0\nfeeder-sheets 2", &error)) << error;
  Engine e;
  e.Load("scanlowb.DLL");
  ASSERT_EQ(e.FindScannerEx(kPort), 1);
  ASSERT_EQ(e.InitializeScanner(), 1);
  ScannerAbilityEx a;
  e.GetScannerAbilityEx(&a);
  ADFMode mode = {};
  e.GetADFMode(&mode);
  EXPECT_EQ(mode.FeederPresent, 1);
  // The rests of the sheets are longer than the scan client's ring (2,560,000
  // bytes), so that the device object cannot take them unread.
  struct Sheet {
    BYTE mode;
    WORD dpi;
    DWORD lines;     // read at a time
    BYTE deviceEnd;  // the device's flag once the sheet has left
    BYTE documentReady;
  };
  const Sheet sheets[] = {{2, 300, 16, 0x08, 1}, {4, 200, 7, 0x10, 0}};
  for (int sheet = 1; sheet <= 2; ++sheet) {
    const Sheet& c = sheets[sheet - 1];
    SCOPED_TRACE("sheet " + std::to_string(sheet));
    ScanParameter p = {};
    p.XResolution = p.YResolution = c.dpi;
    p.XOrigin = 480;
    p.YOrigin = 240;
    p.Width = 4800;
    p.Length = 3600;
    p.Mode = c.mode;
    p.Source = 1;
    ASSERT_EQ(e.SetScanParameter(&p), 1);
    e.GetScanParameter(&p);
    DataStatus ds = {};
    e.GetDataStatus(&ds);
    const size_t before = dev.Commands().size();
    e.StartScan();
    Bytes page, buffer(ds.BytesPerLine * c.lines);
    BYTE status = 9;
    while (page.size() < ds.TotalBytes) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), ds.TotalBytes - page.size()));
      ASSERT_EQ(e.ReadScan(&status, buffer.data(), want), 1);
      ASSERT_EQ(status, 0);
      page.insert(page.end(), buffer.begin(), buffer.begin() + want);
    }
    EXPECT_TRUE(page == Expected(devsim::Model::QD250, p, sheet)) << "the window of the sheet";
    // Before StopScan: the sheet's every line has been read from the device,
    // and the sheet has left it.
    devsim::ScanWindow w =
        devsim::WindowFromPixels(c.dpi, c.dpi, 480 * c.dpi / 1200, 240 * c.dpi / 1200, p.PixelsPerLine, p.Lines);
    w.feeder = true;
    w.composition = c.mode == 2 ? 4 : 8;
    w.bitsPerPixel = c.mode == 2 ? 8 : 24;
    const size_t windowBytes = devsim::RenderScan(devsim::Model::QD250, w, sheet).size();
    w.height = devsim::kFeederSheetLength - w.top;
    const size_t sheetBytes = devsim::RenderScan(devsim::Model::QD250, w, sheet).size();
    ASSERT_GT(sheetBytes - windowBytes, 2560000u);
    ImageReplies r = RepliesSince(dev, before);
    EXPECT_EQ(r.bytes, sheetBytes) << "the rest below the window was drained";
    EXPECT_EQ(r.lastFlag, c.deviceEnd);
    e.StopScan();
    EXPECT_EQ(RepliesSince(dev, before).count, r.count) << "nothing was left to read after the drain";
    e.GetADFMode(&mode);
    EXPECT_EQ(mode.DocumentReady, c.documentReady) << " state " << int(mode.FeederState);
  }
  // The device is idle: the next scan, on the glass, is whole.
  ScanParameter q = {};
  q.XResolution = q.YResolution = 100;
  q.XOrigin = 480;
  q.YOrigin = 240;
  q.Width = 4800;
  q.Length = 3600;
  q.Mode = 2;
  ASSERT_EQ(e.SetScanParameter(&q), 1);
  e.GetScanParameter(&q);
  DataStatus ds = {};
  e.GetDataStatus(&ds);
  e.StartScan();
  Bytes page(ds.TotalBytes);
  BYTE status = 9;
  ASSERT_EQ(e.ReadScan(&status, page.data(), ds.TotalBytes), 1);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(page == Expected(devsim::Model::QD250, q, 0)) << "the flatbed scan after the job";
  e.StopScan();
  e.TerminateDriver();
  FreeLibrary(e.module);
}

INSTANTIATE_TEST_SUITE_P(Models, EngineStack,
                         ::testing::Values(Model{devsim::Model::QD210, "NS-RD5"},
                                           Model{devsim::Model::QD250, "NS-RK5"}),
                         [](const ::testing::TestParamInfo<Model>& i) {
                           return std::string(i.param.model == devsim::Model::QD250 ? "QD250" : "QD210");
                         });

}  // namespace
