// Both engine builds over the real scanif, device objects and transport,
// against the simulated device of their model, in the drivers' order: the
// pages equal the device's chart for the window byte for byte at 100 and 300 dpi, the feeder's
// sheets and drained rests, the scan faults as ScanStatus codes with the next
// scan working, and the scan button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "scanlow.h"
#include "tltest.h"
#include "windows.h"
#include "zysif.h"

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

using Bytes = std::vector<BYTE>;

const char kPort[] = "\\\\.\\Usbscan0";
const char kDevList[] =
    "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
    "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
    "[Supported Ports]\r\nPort1=USB\r\n[PortInfo]\r\nUsbScan=USBPort\r\n[ScanIFDevFiles]\r\nUSBPort=scandev.DLL\r\n";

struct Engine {
  HMODULE module = nullptr;
  PFN_FindScannerEx FindScannerEx;
  PFN_EngineVoid InitializeDriver, TerminateDriver, InitializeScanner, StartScan, StopScan;
  PFN_GetADFMode GetADFMode;
  PFN_GetScannerAbilityEx GetScannerAbilityEx;
  PFN_GetDataStatus GetDataStatus;
  PFN_ScanParameter ResetScannerParameter, SetScanParameter, GetScanParameter;
  PFN_ReadScan ReadScan;
  PFN_InitialButton InitialButton;
  PFN_ReadPushButton ReadPushButton;
  PFN_SetGammaTable SetGammaTable;

  template <class F>
  void Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*f, nullptr) << name;
  }
  void Load(const char* name) {
    module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << name;
    Bind(&FindScannerEx, "FindScannerEx");
    Bind(&InitializeDriver, "InitializeDriver");
    Bind(&TerminateDriver, "TerminateDriver");
    Bind(&InitializeScanner, "InitializeScanner");
    Bind(&StartScan, "StartScan");
    Bind(&StopScan, "StopScan");
    Bind(&GetADFMode, "GetADFMode");
    Bind(&GetScannerAbilityEx, "GetScannerAbilityEx");
    Bind(&GetDataStatus, "GetDataStatus");
    Bind(&ResetScannerParameter, "ResetScannerParameter");
    Bind(&SetScanParameter, "SetScanParameter");
    Bind(&GetScanParameter, "GetScanParameter");
    Bind(&ReadScan, "ReadScan");
    Bind(&InitialButton, "InitialButton");
    Bind(&ReadPushButton, "ReadPushButton");
    Bind(&SetGammaTable, "SetGammaTable");
  }
};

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

struct Model {
  devsim::Model model;
  const char* engine;
};

// The device's chart for the window the engine asks for, as the engine hands
// it back: colour interleaved, grey as sent, black-and-white with 1 = white.
Bytes Expected(devsim::Model model, const ScanParameter& p, int sheet, bool invertRed = false) {
  devsim::ScanWindow w = devsim::WindowFromPixels(p.XResolution, p.YResolution, p.XOrigin * p.XResolution / 1200,
                                                  p.YOrigin * p.YResolution / 1200, p.PixelsPerLine, p.Lines);
  w.composition = p.Mode <= 1 ? 1 : p.Mode == 2 ? 4 : 8;
  w.bitsPerPixel = p.Mode <= 1 ? 1 : p.Mode == 2 ? 8 : 24;
  w.feeder = p.Source == 1;
  Bytes chart = devsim::RenderScan(model, w, sheet);
  Bytes out(chart.size());
  const size_t px = p.PixelsPerLine;
  for (size_t k = 0; k < chart.size(); ++k) {
    if (w.bitsPerPixel == 24) {
      size_t line = k / (3 * px), i = (k % (3 * px)) / 3, plane = k % 3;
      BYTE v = chart[line * 3 * px + plane * px + i];
      out[k] = plane == 0 && invertRed ? static_cast<BYTE>(255 - v) : v;
    } else {
      out[k] = w.bitsPerPixel == 1 ? static_cast<BYTE>(~chart[k]) : chart[k];
    }
  }
  return out;
}

class EngineStack : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
    devsim::Options o;
    o.model = GetParam().model;
    dev = std::make_unique<devsim::Device>(o);
    ASSERT_TRUE(dev->Plug());
    Script("scan-speed max\neject 0");
    e.Load(GetParam().model == devsim::Model::QD250 ? "scanlowb.DLL" : "scanlowa.DLL");
    // The drivers' start-up.
    ASSERT_EQ(e.FindScannerEx(kPort), 1);
    ASSERT_EQ(e.InitializeDriver(), 1);
    ASSERT_EQ(e.InitializeScanner(), 1);
    ScanParameter p;
    e.ResetScannerParameter(&p);
    ScannerAbilityEx a;
    e.GetScannerAbilityEx(&a);
  }
  void TearDown() override {
    if (e.module) {
      EXPECT_EQ(e.TerminateDriver(), 1);
      FreeLibrary(e.module);
    }
    dev.reset();
  }
  void Script(const std::string& s) {
    std::string error;
    ASSERT_TRUE(dev->RunScript(s, &error)) << error;
  }
  // One page: parameters, start, reads of 16 lines until the page is read or
  // a status comes, stop.
  Bytes Scan(ScanParameter* p, BYTE* status) {
    EXPECT_EQ(e.SetScanParameter(p), 1);
    e.GetScanParameter(p);  // with the derived pixels and lines
    DataStatus ds = {};
    e.GetDataStatus(&ds);
    e.StartScan();
    Bytes out;
    *status = 0;
    Bytes buffer(ds.BytesPerLine * 16);
    while (out.size() < ds.TotalBytes && *status == 0) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), ds.TotalBytes - out.size()));
      EXPECT_EQ(e.ReadScan(status, buffer.data(), want), 1);
      out.insert(out.end(), buffer.begin(), buffer.begin() + want);
    }
    e.StopScan();
    return out;
  }
  // A window over the chart's marks, patches and ramp.
  static ScanParameter Window(BYTE mode, BYTE source = 0, WORD dpi = 100) {
    ScanParameter p = {};
    p.XResolution = p.YResolution = dpi;
    p.XOrigin = 480;
    p.YOrigin = 240;
    p.Width = 4800;
    p.Length = 3600;
    p.Mode = mode;
    p.Source = source;
    return p;
  }

  std::unique_ptr<devsim::Device> dev;
  Engine e;
};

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

TEST_P(EngineStack, ScanFaultsEndAsTheirStatusAndTheNextScanWorks) {
  const bool feeder = GetParam().model == devsim::Model::QD250;
  struct Case {
    std::string script;
    BYTE source;
    BYTE status;
    bool qd250Only;
    const char* why;
    BYTE feederState = 0;    // GetADFMode's feeder state after it; 0: not checked
    std::string after = "";  // what puts the device right again
  };
  const Case cases[] = {
      {"feeder-sheets 2\njam 1 100", 1, 0x21, true, "a jam in the feeder", 4},
      {"busy db 12", 0, 0x22, false, "busy past the device object's retries"},
      {"refuse de 5 26 00", 0, 0x22, false, "the window refused: an invalid parameter"},
      {"feeder-sheets 2\ntoo-long 1", 1, 0x24, true, "a sheet too long for the feeder", 6},
      {"no-data 40000", 0, 0x23, false, "no data past 30 seconds at full speed", 0, "no-data 0"},
      {"scan-speed 600\nno-data 40000", 0, 0x23, false, "no data past 30 seconds at a set speed", 0,
       "scan-speed max\nno-data 0"},
      {"feeder-sheets 0", 1, 0, true, "an empty feeder", 1},
      {"feeder-sheets 2\ndoor open", 1, 0x23, true, "the feeder's door open", 5, "door closed"},
  };
  for (const Case& c : cases) {
    if (c.qd250Only && !feeder) continue;
    Script(c.script);
    ScanParameter p = Window(2, c.source);
    BYTE status = 0;
    Scan(&p, &status);
    EXPECT_EQ(status, c.status) << c.why << " " << int(status);
    if (c.feederState) {
      ADFMode mode = {};
      e.GetADFMode(&mode);
      EXPECT_EQ(mode.FeederState, c.feederState) << c.why;
      EXPECT_EQ(mode.DocumentReady, 0) << c.why;
    }
    if (!c.after.empty()) Script(c.after);
    // The next flatbed scan is whole.
    ScanParameter q = Window(2);
    Bytes page = Scan(&q, &status);
    EXPECT_EQ(status, 0) << c.why << ": the scan after it";
    EXPECT_TRUE(page == Expected(GetParam().model, q, 0)) << c.why;
  }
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

void PrintTo(const Model& m, std::ostream* os) { *os << (m.model == devsim::Model::QD250 ? "QD250" : "QD210"); }

INSTANTIATE_TEST_SUITE_P(Models, EngineStack,
                         ::testing::Values(Model{devsim::Model::QD210, "NS-RD5"},
                                           Model{devsim::Model::QD250, "NS-RK5"}),
                         [](const ::testing::TestParamInfo<Model>& i) {
                           return std::string(i.param.model == devsim::Model::QD250 ? "QD250" : "QD210");
                         });

}  // namespace
