// Both builds of the command set, loaded by name and bound by name as the
// device objects bind them, over the real transport against the simulated
// device: sessions, the scanner's and the fax function's roads, the device's
// refusals as diagnosed ORBERR codes, and the faults of the device script.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "orbex.h"
#include "tltest.h"
#include "usbio/published.h"
#include "windows.h"

namespace {

// The transport's waits (3000 ms after a write, 2500 ms after a read) at a
// tenth: a silent device costs a quarter of a second. Under ThreadSanitizer
// at their own length: there the device's first image block can take longer
// than a tenth of the read's wait on a loaded machine.
#ifdef TLTEST_TSAN
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "1", 0); }();
#else
// The last argument 0 keeps a value that is already in the environment, so a run can be given its
// own scale from outside. The initializer runs as the program starts, ahead of the loading of
// either build, and the devsim process spawned below inherits the setting through environ.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
#endif

// SetUp and the process test write this list under the test root before a build is loaded. The
// plugged device is the QD250, whose ModelKey RK5 turns up again in the scanner build's model name
// NS-RK5; QD210 is listed but not plugged, which the event test uses for a refusal.
const char kDevList[] =
    "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
    "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
    "[Supported Ports]\r\nPort1=USB\r\n";

using Bytes = std::vector<BYTE>;

// The exports of one build, bound by name.
struct Cmd {
  HMODULE module = nullptr;
  // Set by Load from the module's name. The tests that run both builds through one loop use it to
  // pick the handle and the expected answers.
  bool fax = false;
  // The function pointers have no value until Load has bound them, so Load comes before any call.
  PFN_OrbexInitialize Initialize;
  PFN_OrbexShutdown Shutdown;
  PFN_OrbexOpen Open;
  PFN_OrbexClose Close;
  PFN_OrbexResetDevice ResetDevice;
  PFN_OrbexGetLastResponse GetLastResponse;
  PFN_OrbexGetLastError GetLastError;
  PFN_OrbexInterfaceInfo InterfaceInfo;
  // This pair and the Scan pair below are bound to the same two export names. The builds give
  // those names different parameters, so on a given module only the pair that matches the build
  // may be called.
  PFN_OrbexFaxRegisterEvent FaxRegisterEvent;
  PFN_OrbexFaxUnregisterEvent FaxUnregisterEvent;
  PFN_OrbexScanRegisterEvent ScanRegisterEvent;
  PFN_OrbexScanUnregisterEvent ScanUnregisterEvent;
  PFN_OrbexGetScannerStatus GetScannerStatus;
  PFN_OrbexSetMemoryPartition SetMemoryPartition;
  PFN_OrbexInquireMemoryCondition InquireMemoryCondition;
  PFN_OrbexSetScannerUnit SetScannerUnit;
  PFN_OrbexSetScanningWindow SetScanningWindow;
  PFN_OrbexDetailedScan DetailedScan;
  PFN_OrbexRequestImageData RequestImageData;
  PFN_OrbexStop Stop;
  PFN_OrbexSendFromHost SendFromHost;
  PFN_OrbexGetActivityId GetActivityId;
  PFN_OrbexDesignateDocType DesignateDocType;
  PFN_OrbexDesignatePageAttr DesignatePageAttr;
  PFN_OrbexTransferImageData TransferImageData;
  PFN_OrbexGetSendInfo GetSendInfo;
  PFN_OrbexGetActivityInfo GetActivityInfo;
  PFN_OrbexGetActivityIdList GetActivityIdList;
  PFN_OrbexGetFaxInfo GetFaxInfo;
  PFN_OrbexSetUserClock SetUserClock;
  PFN_OrbexSwitchCmdSet SwitchCmdSet;
  PFN_OrbexGetPrinterStatus GetPrinterStatus;
  PFN_OrbexDeleteFile DeleteFile;
  PFN_OrbexGetCommandRequest GetCommandRequest;
  PFN_OrbexGetErrorInfo GetErrorInfo;
  PFN_OrbexQueueSet QueueSet;
  PFN_OrbexQueueGet QueueGet;
  PFN_RuvoInitializeARB InitializeARB;
  PFN_RuvoTerminateDevice TerminateDevice;

  // F is deduced from the member passed in, so the signature is that of the member and nothing
  // checks it against the export. A failed ASSERT here leaves Bind alone: Load goes on and reports
  // the other names too.
  template <class F>
  void Bind(F* f, const char* name, bool present = true) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    // With present false the export has to be missing, and the member is left null.
    if (present)
      ASSERT_NE(*f, nullptr) << name;
    else
      ASSERT_EQ(*f, nullptr) << name << " belongs to the other build";
  }

  // Loads one build and binds its exports. The two builds share all names but two: OrbexGetFaxInfo
  // is exported by the fax build alone and OrbexSetUserClock by the scanner build alone, so the
  // pointer is null in the other and must not be called there.
  void Load(const char* name) {
    fax = strncmp(name, "fax", 3) == 0;
    module = LoadLibraryA(name);
    // The global qualifier is needed: inside Cmd the plain name GetLastError is the member for the
    // build's own export.
    ASSERT_NE(module, nullptr) << name << " error " << ::GetLastError();
    Bind(&Initialize, "OrbexInitialize");
    Bind(&Shutdown, "OrbexShutdown");
    Bind(&Open, "OrbexOpen");
    Bind(&Close, "OrbexClose");
    Bind(&ResetDevice, "OrbexResetDevice");
    Bind(&GetLastResponse, "OrbexGetLastResponse");
    Bind(&GetLastError, "OrbexGetLastError");
    Bind(&InterfaceInfo, "OrbexInterfaceInfo");
    Bind(&FaxRegisterEvent, "OrbexRegisterEvent");
    Bind(&FaxUnregisterEvent, "OrbexUnregisterEvent");
    Bind(&ScanRegisterEvent, "OrbexRegisterEvent");
    Bind(&ScanUnregisterEvent, "OrbexUnregisterEvent");
    Bind(&GetScannerStatus, "OrbexGetScannerStatus");
    Bind(&SetMemoryPartition, "OrbexSetMemoryPartition");
    Bind(&InquireMemoryCondition, "OrbexInquireMemoryCondition");
    Bind(&SetScannerUnit, "OrbexSetScannerUnit");
    Bind(&SetScanningWindow, "OrbexSetScanningWindow");
    Bind(&DetailedScan, "OrbexDetailedScan");
    Bind(&RequestImageData, "OrbexRequestImageData");
    Bind(&Stop, "OrbexStop");
    Bind(&SendFromHost, "OrbexSendFromHost");
    Bind(&GetActivityId, "OrbexGetActivityId");
    Bind(&DesignateDocType, "OrbexDesignateDocType");
    Bind(&DesignatePageAttr, "OrbexDesignatePageAttr");
    Bind(&TransferImageData, "OrbexTransferImageData");
    Bind(&GetSendInfo, "OrbexGetSendInfo");
    Bind(&GetActivityInfo, "OrbexGetActivityInfo");
    Bind(&GetActivityIdList, "OrbexGetActivityIdList");
    Bind(&GetFaxInfo, "OrbexGetFaxInfo", fax);
    Bind(&SetUserClock, "OrbexSetUserClock", !fax);
    Bind(&SwitchCmdSet, "OrbexSwitchCmdSet");
    Bind(&GetPrinterStatus, "OrbexGetPrinterStatus");
    Bind(&DeleteFile, "OrbexDeleteFile");
    Bind(&GetCommandRequest, "OrbexGetCommandRequest");
    Bind(&GetErrorInfo, "OrbexGetErrorInfo");
    Bind(&QueueSet, "OrbexQueueSet");
    Bind(&QueueGet, "OrbexQueueGet");
    Bind(&InitializeARB, "RuvoInitializeARB");
    Bind(&TerminateDevice, "RuvoTerminateDevice");
    // These names must not resolve from outside. EXPECT lets the loop go on, so one run shows each
    // name that leaked.
    for (const char* internal :
         {"ExecCmd", "OrbexBuildCdb", "OrbexWriteCommand", "Diagnose", "RuvoExecuteARB", "RuvoOpen", "CmdExecute"})
      EXPECT_EQ(GetProcAddress(module, internal), nullptr) << internal << " stays inside";
  }
};

// The 56-byte buffer of a scanning window given in 1/1200 inch: the host
// sends it in pixels and lines at the resolution.
Bytes Window(int dpi, int left, int top, int width, int height, int composition, int bpp, int threshold = 0) {
  // Integer division drops the fraction: at 75 dpi a top of 600 becomes 37, not 37.5, and a width
  // of 2400 becomes 150. The scan test computes the window of its expected picture with the same
  // division, so both sides round alike; a change here has to be made there too.
  left = left * dpi / 1200;
  top = top * dpi / 1200;
  width = width * dpi / 1200;
  height = height * dpi / 1200;
  Bytes b(56, 0);
  // The window's own fields start at byte 10. The ten bytes before them, and each field not set
  // below, stay zero.
  BYTE* l = b.data() + 10;
  // High byte first, whatever the host's byte order; put32 writes its high half and then its low
  // half through the same function.
  auto put16 = [](BYTE* p, int v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
  };
  auto put32 = [&](BYTE* p, int v) {
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
  };
  // The resolution shares its 16 bits with the bit 0x1000, so it has to stay below 4096. 300 dpi
  // is 0x012C and goes out as the bytes 11 2C.
  put16(l + 4, 0x1000 | dpi);
  put16(l + 6, 0x1000 | dpi);
  put32(l + 8, left);
  put32(l + 12, top);
  put32(l + 16, width);
  put32(l + 20, height);
  l[24] = static_cast<BYTE>(composition);
  l[25] = static_cast<BYTE>(bpp);
  l[30] = static_cast<BYTE>(threshold);
  return b;
}

// A dial record of form 1.
Bytes DialRecord(const char* number, const char* id = "TESSALINE") {
  // The zero fill ends both strings, as memcpy takes the characters without their terminator. The
  // number has the bytes 3 to 130, so at most 127 characters, and the id the bytes from 131 to the
  // end, at most 94; no length is checked here.
  Bytes r(226, 0);
  r[0] = 1;
  memcpy(r.data() + 3, number, strlen(number));
  memcpy(r.data() + 131, id, strlen(id));
  return r;
}

// Fixture with a simulated device of its own for each test and both builds loaded in the test's
// process. The tests script dev, call fax or scan, and compare the returned code with what the
// device recorded or rendered. Memory partitions, sheets and scripted faults live in the device,
// so they carry over between the steps of one test and between the two builds, but not into the
// next test.
class StackTest : public ::testing::Test {
 protected:
  // The device list and the plugged device are in place before a build is loaded or initialized,
  // so neither can look for them too early.
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
    ASSERT_TRUE(dev.Plug());
    fax.Load("faxcmd.DLL");
    scan.Load("scancmd.DLL");
    ASSERT_EQ(fax.Initialize(), 0);
    ASSERT_EQ(scan.Initialize(), 0);
  }
  void TearDown() override {
    fax.Shutdown();
    scan.Shutdown();
  }

  // Opens the device by the printer port name and the product name. EXPECT is used because ASSERT
  // needs a function returning void; after a failed open the caller gets whatever the handle
  // holds, null if Open left it alone.
  ORBEX_HANDLE OpenFax() {
    ORBEX_HANDLE h = nullptr;
    WORD type = 0;
    DWORD flag = 0;
    char model[128] = "QD250";
    EXPECT_EQ(fax.Open("USB001", &type, model, &h, &flag), 0);
    return h;
  }
  // The same device by the scanner's device name and its model name, which differs from the one
  // the fax build is given.
  ORBEX_HANDLE OpenScan() {
    ORBEX_HANDLE h = nullptr;
    WORD type = 0;
    DWORD flag = 0;
    char model[128] = "NS-RK5";
    EXPECT_EQ(scan.Open("\\\\.\\Usbscan0", &type, model, &h, &flag), 0);
    return h;
  }
  // Takes several script lines at once, separated by line feeds. A line the device does not accept
  // fails the test with the device's own message, though the ASSERT returns from this function
  // only and the caller carries on.
  void Script(const std::string& text) {
    std::string error;
    ASSERT_TRUE(dev.RunScript(text, &error)) << error;
  }
  // How many commands the device has recorded so far. Comparing it before and after a call shows
  // whether the call reached the device.
  size_t Recorded() const { return dev.Commands().size(); }

  devsim::Device dev{devsim::Options{devsim::Model::QD250, "STACK1", 0}};
  Cmd fax, scan;
};

TEST_F(StackTest, SessionsOfBothBuilds) {
  // Two opens of one port name share one transport port.
  ORBEX_HANDLE f1 = OpenFax(), f2 = OpenFax();
  ASSERT_NE(f1, nullptr);
  // The fax build gives each open a session of its own on a shared port. The scanner build returns
  // the same handle for both opens, so s1 and s2 are one session and it takes two closes to end
  // it.
  EXPECT_NE(f1, f2);
  EXPECT_EQ(static_cast<OrbexSession*>(f1)->Port, static_cast<OrbexSession*>(f2)->Port);
  ORBEX_HANDLE s1 = OpenScan(), s2 = OpenScan();
  EXPECT_EQ(s1, s2);
  // A missing handle out opens nothing.
  WORD type;
  DWORD flag;
  char model[128] = "QD250";
  EXPECT_EQ(fax.Open("USB001", &type, model, nullptr, &flag), 3);
  EXPECT_EQ(scan.Open("\\\\.\\Usbscan0", &type, model, nullptr, &flag), 3);
  ORBEX_HANDLE none = nullptr;
  EXPECT_EQ(fax.Open("LPT9:", &type, model, &none, &flag), 8) << "a port the transport cannot open";
  EXPECT_EQ(none, nullptr);
  // Null handles of the fax build.
  EXPECT_EQ(fax.Close(nullptr), 2);
  EXPECT_EQ(fax.ResetDevice(nullptr), 2);
  // Zero and not 2, because this export returns a response word and not an error code.
  EXPECT_EQ(fax.GetLastResponse(nullptr), 0);
  EXPECT_EQ(fax.FaxRegisterEvent(nullptr, nullptr, 16, nullptr, nullptr), 2);
  EXPECT_EQ(fax.FaxUnregisterEvent(nullptr), 2);
  // The last response word.
  EXPECT_EQ(fax.GetScannerStatus(f1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // The fax build keeps the word of the last answer. The scanner build reports 0 even after a
  // command that succeeded; the refusal test finds the same difference in GetLastError.
  EXPECT_EQ(fax.GetLastResponse(f1), 0x0606);
  EXPECT_EQ(scan.GetScannerStatus(s1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(scan.GetLastResponse(s1), 0);
  // Reset, the unsupported interface queries, terminate.
  EXPECT_EQ(fax.ResetDevice(f1), 0);
  EXPECT_EQ(scan.ResetDevice(s1), 0);
  // Filled with sevens so that the zero BusType checked below can only come from a call that
  // cleared the structure although it answered 8.
  OrbexInterface info{7, 7, 7, 7};
  EXPECT_EQ(fax.InterfaceInfo(f1, &info), 8);
  EXPECT_EQ(scan.InterfaceInfo(s1, &info), 8);
  EXPECT_EQ(info.BusType, 0u);
  // Takes the transport port out of the session, not the session handle. The sessions remain
  // usable after it, as the calls below show.
  EXPECT_EQ(fax.TerminateDevice(static_cast<OrbexSession*>(f1)->Port, 0), 18);
  ARB arb;
  EXPECT_EQ(fax.InitializeARB(&arb, sizeof arb, RUVO_CMD_EXECUTE, 1), 0);
  // The builds fill in different units. As arb is reused, the 0 expected from the scanner build
  // also shows that it writes over the 1 left by the fax build.
  EXPECT_EQ(arb.Unit, 1);
  EXPECT_EQ(scan.InitializeARB(&arb, sizeof arb, RUVO_CMD_EXECUTE, 1), 0);
  EXPECT_EQ(arb.Unit, 0);
  // One of the two opens is closed in each build. For the scanner build this closes the very
  // handle that s2 still uses, so the status call on s2 checks that the session counts its opens.
  EXPECT_EQ(fax.Close(f1), 0);
  EXPECT_EQ(scan.Close(s1), 0);
  // Still open through the second sessions.
  EXPECT_EQ(fax.GetScannerStatus(f2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(scan.GetScannerStatus(s2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(fax.Close(f2), 0);
  EXPECT_EQ(scan.Close(s2), 0);
}

TEST_F(StackTest, EventRegistrationThroughTheTransport) {
  ORBEX_HANDLE f = OpenFax();
  // Auto-reset and not signalled at first: the wait below succeeds only if the button sets the
  // event, and it consumes the signal.
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  ASSERT_EQ(fax.FaxRegisterEvent(f, ev, 16, data, nullptr), 0);
  dev.InjectScanButton();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  // The report has to be in the buffer by the time the event is signalled, as the test reads it
  // straight after the wait.
  EXPECT_EQ(data[7], 0x10);
  EXPECT_EQ(fax.FaxRegisterEvent(f, ev, 16, data, nullptr), 8) << "a second registration: the transport refuses";
  EXPECT_EQ(fax.FaxUnregisterEvent(f), 0);
  EXPECT_EQ(fax.FaxUnregisterEvent(f), 0) << "nothing registered";
  EXPECT_EQ(fax.FaxRegisterEvent(f, ev, 16, nullptr, nullptr), 8) << "the transport's 6 is no ORBERR code";
  // The scanner build registers by port and model name and hands back an event handle, where the
  // fax build registers on an open session. No OpenScan is needed for it.
  ZYTRANS_EVENT_HANDLE eh = nullptr;
  DWORD flag = 0;
  ASSERT_EQ(scan.ScanRegisterEvent(&eh, ev, 16, data, "Usbscan0", "NS-RK5", &flag), 0);
  EXPECT_EQ(scan.ScanUnregisterEvent(eh, "Usbscan0"), 0);
  // The port is right but the model is not the plugged one, so the registration is refused and
  // leaves nothing to unregister before the event is closed.
  EXPECT_EQ(scan.ScanRegisterEvent(&eh, ev, 16, data, "Usbscan0", "QD210", &flag), 8);
  CloseHandle(ev);
  fax.Close(f);
}

TEST_F(StackTest, AScanThroughImageRequestsIsTheChart) {
  struct Case {
    int dpi, composition, bpp, threshold;
    const char* why;
  };
  // The window takes in the orientation mark and the first patches (white,
  // light grey 134 in the sensor's grey, mid grey 55).
  const Case cases[] = {{75, 8, 24, 0, "colour: three planes"},
                        {100, 4, 8, 0, "grey"},
                        {150, 1, 1, 0, "line art"},
                        {150, 1, 1, 200, "line art at the window's threshold"}};
  Script("scan-speed max\neject 100");
  ORBEX_HANDLE h = OpenScan();
  // A partition comes before the window: the device refuses a scanning window while partition 1 is
  // under 64 KiB, as the refusal test shows. This one is 1 MiB and serves all the cases.
  ASSERT_EQ(scan.SetMemoryPartition(h, 1, 0x100000), 0);
  // Unit 1 is the flatbed; the feeder test selects 2.
  ASSERT_EQ(scan.SetScannerUnit(h, 1, 0, 0, 0), 0);
  for (const Case& c : cases) {
    Bytes w = Window(c.dpi, 1200, 600, 2400, 3600, c.composition, c.bpp, c.threshold);
    ASSERT_EQ(scan.SetScanningWindow(h, w.data()), 0) << c.why;
    ASSERT_EQ(scan.DetailedScan(h, 0), 0) << c.why;
    // A value the device does not give here, so a status call that leaves the byte unwritten
    // cannot pass.
    BYTE state = 9;
    ASSERT_EQ(scan.GetScannerStatus(h, &state, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(state, 1) << c.why << ": scanning";
    Bytes got;
    int lastByteFlags = 0, blocks = 0;
    BYTE flag = 0;
    // The bound makes a scan that never ends fail on the flag check instead of hanging. The first
    // case has 150 pixels by 225 lines in three planes, 101250 bytes, so it needs at least 13
    // blocks of this size.
    for (; blocks < 10000; ++blocks) {
      BYTE buf[8192];
      WORD length = 0;
      ASSERT_EQ(scan.RequestImageData(h, 0x20, buf, sizeof buf, &flag, &length, 0), 0) << c.why;
      // The data is taken before the flags are looked at, because the block that ends the page may
      // still carry bytes.
      got.insert(got.end(), buf, buf + length);
      if (flag & 0x20) ++lastByteFlags;
      // Either bit of 0x18 ends the page: 0x10 when no page follows, 0x08 when another sheet waits
      // in the feeder.
      if (flag & 0x18) break;
      // An empty block with no end flag means that nothing is ready yet. The short sleep keeps the
      // loop from using up its 10000 rounds before the device has produced the page.
      if (length == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(flag, 0x10) << c.why << ": flatbed, the page has left";
    EXPECT_EQ(lastByteFlags, 1) << c.why;
    devsim::ScanWindow sw = devsim::WindowFromPixels(c.dpi, c.dpi, 1200 * c.dpi / 1200, 600 * c.dpi / 1200,
                                                     2400 * c.dpi / 1200, 3600 * c.dpi / 1200);
    sw.composition = c.composition;
    sw.bitsPerPixel = c.bpp;
    // Zero stands for the default threshold here as it does in Window.
    sw.brightness = c.threshold;
    Bytes chart = devsim::RenderScan(devsim::Model::QD250, sw, 0);
    EXPECT_EQ(got.size(), chart.size()) << c.why;
    EXPECT_TRUE(got == chart) << c.why;
    if (c.threshold != 0) {
      // The light grey patch is black at 200, white at the default 128.
      sw.brightness = 0;
      // Shows that the comparison above can tell the thresholds apart: if both settings gave the
      // same picture, a threshold lost on the way would go unnoticed.
      EXPECT_FALSE(got == devsim::RenderScan(devsim::Model::QD250, sw, 0)) << c.why;
    }
  }
  // The chart shows its patches in three planes: a window along the first
  // row of patches at 100 dpi (pixel i at x (2 (50 + i) + 1) 6) crosses the
  // white patch (i 50), the black one (i 400), red (i 487) and green (i 575).
  devsim::ScanWindow sw;
  // Positions and sizes are in 1/1200 inch, 12 to a pixel at 100 dpi. The window starts at pixel
  // 50 and has 750 pixels by 75 lines, and pixel i 400 has its centre at 6 * (2 * 450 + 1) = 5406.
  sw.xdpi = sw.ydpi = 100;
  sw.left = 600;
  sw.top = 3000;
  sw.width = 9000;
  sw.height = 900;
  Bytes chart = devsim::RenderScan(devsim::Model::QD250, sw, 0);
  const int px = sw.Pixels();
  // Also guards the indexing below, which reads into the third plane of the first line.
  ASSERT_EQ(chart.size(), static_cast<size_t>(3 * px * sw.Lines()));
  const struct {
    int i;
    BYTE r, g, b;
  } patches[] = {{50, 255, 255, 255}, {400, 0, 0, 0}, {487, 255, 0, 0}, {575, 0, 255, 0}};
  // The planes alternate line by line: the first line's red values take the bytes from 0, its
  // green ones those from px and its blue ones those from 2 * px. Red at i 487 is therefore 255 at
  // 487, 0 at 1237 and 0 at 1987.
  for (const auto& p : patches) {
    EXPECT_EQ(chart[p.i], p.r) << p.i;
    EXPECT_EQ(chart[px + p.i], p.g) << p.i;
    EXPECT_EQ(chart[2 * px + p.i], p.b) << p.i;
  }
  scan.Close(h);
}

TEST_F(StackTest, TheFeederThroughItsStates) {
  Script("scan-speed max\neject 50\nfeeder-sheets 2");
  ORBEX_HANDLE h = OpenScan();
  BYTE feeder = 0;
  WORD sheets = 0;
  ASSERT_EQ(scan.GetScannerStatus(h, nullptr, &feeder, nullptr, nullptr, &sheets), 0);
  EXPECT_EQ(feeder, 0);
  EXPECT_EQ(sheets, 2);
  ASSERT_EQ(scan.SetMemoryPartition(h, 1, 0x100000), 0);
  ASSERT_EQ(scan.SetScannerUnit(h, 2, 0, 0, 0), 0);
  // At 50 dpi this is 425 pixels by 1250 lines of one byte each. The sheet is shorter, so the byte
  // count checked below follows the sheet's length and not the window's.
  Bytes w = Window(50, 0, 0, 10200, 30000, 4, 8);
  ASSERT_EQ(scan.SetScanningWindow(h, w.data()), 0) << "the feeder takes windows longer than the glass";
  // The end flag of the first sheet says that another one follows, that of the second that the
  // feeder is done.
  BYTE expectEnd[2] = {0x08, 0x10};
  // Each sheet needs its own DetailedScan, while the unit, the window and the partition set above
  // stay in force.
  for (int sheet = 1; sheet <= 2; ++sheet) {
    ASSERT_EQ(scan.DetailedScan(h, 0), 0);
    BYTE flag = 0;
    size_t total = 0;
    // The flag is tested before the first request, so it has to start at zero for each sheet.
    for (int i = 0; i < 10000 && !(flag & 0x18); ++i) {
      BYTE buf[16384];
      WORD length = 0;
      ASSERT_EQ(scan.RequestImageData(h, 0x20, buf, sizeof buf, &flag, &length, 0), 0);
      total += length;
      if (!length) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(flag, expectEnd[sheet - 1]) << "sheet " << sheet;
    EXPECT_EQ(total, static_cast<size_t>(devsim::kFeederSheetLength * 50 / 1200 * (10200 * 50 / 1200)))
        << "a window longer than the sheet ends at the sheet's end";
  }
  ASSERT_EQ(scan.GetScannerStatus(h, nullptr, &feeder, nullptr, nullptr, &sheets), 0);
  // With the last sheet gone the feeder reports 0x01, the same state as in the case without a
  // document below.
  EXPECT_EQ(feeder, 0x01);
  EXPECT_EQ(sheets, 0);
  struct Case {
    const char* script;
    BYTE unit;
    WORD result;
    BYTE feeder;
  };
  const Case cases[] = {
      {"feeder-sheets 0", 2, 28, 0x01},  // no document: key 3, 0x3A00
      {"feeder-sheets 1\ndoor open", 2, 22, 0x04},
      {"door closed", 2, 0, 0x00},
      {"feeder-sheets 1", 3, 3, 0x00},
  };
  // The cases build on one another and cannot be reordered: the third closes the door on the sheet
  // loaded by the second and expects the feeder to be ready, and the fourth needs the door closed
  // so that only the unknown unit 3 is at fault.
  for (const Case& c : cases) {
    Script(c.script);
    EXPECT_EQ(scan.SetScannerUnit(h, c.unit, 0, 0, 0), c.result) << c.script;
    ASSERT_EQ(scan.GetScannerStatus(h, nullptr, &feeder, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(feeder, c.feeder) << c.script;
  }
  // A jam half-way through the next feeder page.
  Script("feeder-sheets 2\njam 1");
  // Selects the feeder again. The window and the partition of the sheets above are still set, so
  // the scan can start without them.
  ASSERT_EQ(scan.SetScannerUnit(h, 2, 0, 0, 0), 0);
  ASSERT_EQ(scan.DetailedScan(h, 0), 0);
  WORD r = 0;
  for (int i = 0; i < 10000; ++i) {
    BYTE buf[4096], flag;
    WORD length;
    // Blocks before the jam come back with 0. The first error ends the loop and is the code
    // checked; if none came, r would still be 0 and the check would fail.
    r = scan.RequestImageData(h, 0x20, buf, sizeof buf, &flag, &length, 0);
    if (r) break;
  }
  EXPECT_EQ(r, 48) << "paper jam in the feeder";
  ASSERT_EQ(scan.GetScannerStatus(h, nullptr, &feeder, nullptr, nullptr, nullptr), 0);
  // Only the jam bit is looked at, as other bits of the state may be set beside it.
  EXPECT_EQ(feeder & 0x02, 0x02);
  scan.Close(h);
}

TEST_F(StackTest, AFaxActivityFromDialToDone) {
  Script("fax-speed max\nfax-country 30");
  ORBEX_HANDLE h = OpenFax();
  BYTE country = 0;
  ASSERT_EQ(fax.GetFaxInfo(h, &country), 0);
  EXPECT_EQ(country, 30);
  ASSERT_EQ(fax.SetMemoryPartition(h, 5, 0x20000), 0);
  DWORD total = 0, free = 0;
  ASSERT_EQ(fax.InquireMemoryCondition(h, 0x60, 5, &total, &free, nullptr, 0, 0), 0);
  EXPECT_EQ(total, 0x20000u);
  // Nothing is stored yet, so the whole partition is free.
  EXPECT_EQ(free, 0x20000u);
  // Not a value expected here, so the 0 checked below must have been written by the call.
  WORD id = 99;
  ASSERT_EQ(fax.GetActivityId(h, &id), 0);
  EXPECT_EQ(id, 0) << "before any";
  Bytes dial = DialRecord("5551234");
  ASSERT_EQ(fax.SendFromHost(h, 1, dial.data(), 0, 0, 0), 0);
  ASSERT_EQ(fax.GetActivityId(h, &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(fax.SendFromHost(h, 1, dial.data(), 0, 0, 0), 50) << "another activity runs: line in use";
  // Accepted only because SendFromHost has started an activity; the refusal test makes the same
  // call without one and gets 7.
  ASSERT_EQ(fax.DesignateDocType(h, 1, 0, 0), 0);
  Bytes page(1000, 0x55);
  for (int p = 0; p < 2; ++p) {
    // Each page starts with its attributes and follows in two blocks of 500 bytes. The 0x1000 is
    // the format that the device's page record is compared with at the end.
    ASSERT_EQ(fax.DesignatePageAttr(h, 0xA0, 0x1000, 0x2008, 0x4001, 0, 1100, 0), 0);
    ASSERT_EQ(fax.TransferImageData(h, 0xA0, 0, page.data(), 500, 0), 0);
    // The first block carries 0 because more of the page follows. The second ends the page with
    // 0x08, or with 0x1C, which contains 0x08, on the last page.
    ASSERT_EQ(fax.TransferImageData(h, 0xA0, p == 1 ? 0x1C : 0x08, page.data() + 500, 500, 0), 0);
  }
  WORD state = 0, pages = 0;
  // Until the device says the send is done, within a minute of real time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Leaves on success or at the deadline alike; the check of state after the loop tells the two
  // apart.
  while (state != 0x100 && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(fax.GetSendInfo(h, 1, &state, &pages), 0);
    if (state != 0x100) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(state, 0x100);
  EXPECT_EQ(pages, 2);
  BYTE rec[416];
  WORD got = 0;
  BYTE status = 9;
  ASSERT_EQ(fax.GetActivityInfo(h, 1, rec, 1, &got, &status), 0);
  ASSERT_EQ(got, 1);
  EXPECT_EQ(rec[1], 1);
  // The number and the id come back at the offsets where DialRecord put them.
  EXPECT_STREQ(reinterpret_cast<char*>(rec + 3), "5551234");
  EXPECT_STREQ(reinterpret_cast<char*>(rec + 131), "TESSALINE");
  EXPECT_EQ(rec[249], 2);
  EXPECT_EQ(rec[250], 1);
  // An unknown activity is an empty result here and still succeeds, whereas GetSendInfo below
  // turns an unknown activity into an error.
  ASSERT_EQ(fax.GetActivityInfo(h, 7, rec, 1, &got, &status), 0);
  EXPECT_EQ(got, 0) << "an unknown activity: no records";
  WORD ids[8];
  ASSERT_EQ(fax.GetActivityIdList(h, ids, 8, &got, &status), 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(fax.GetSendInfo(h, 9, &state, &pages), 40) << "unknown activity: key 11, 0x1400 on the fax unit";
  EXPECT_EQ(fax.Stop(h, 0xA0, 0, 1), 49) << "already ended";
  std::vector<devsim::FaxPage> received = dev.FaxPages();
  ASSERT_EQ(received.size(), 2u);
  // What the device received is one page of 1000 bytes, so the two blocks were joined in order
  // with nothing of the transport left in them.
  EXPECT_EQ(received[1].bytes, page);
  EXPECT_EQ(received[1].format, 0x1000);
  fax.Close(h);
}

TEST_F(StackTest, RefusalsReachTheCallerAsDiagnosedCodes) {
  ORBEX_HANDLE f = OpenFax();
  ORBEX_HANDLE s = OpenScan();
  struct Case {
    const char* script;
    BYTE lun;
    WORD result;
  };
  // Each script line gives the opcode to refuse and then key, code and qualifier in hex. The unit
  // takes part in the diagnosis: key 11 with 14 00 is 41 here on unit 0x60 but 40 on the fax unit
  // in the activity test. Keys 0 and 9 both end in 43.
  const Case cases[] = {
      {"refuse f3 2 04 03", 0x20, 22}, {"refuse f3 2 00 00", 0x20, 23},  {"refuse f3 3 3a 00", 0x20, 28},
      {"refuse f3 3 3b 05", 0x20, 48}, {"refuse f6 3 36 00", 0x40, 32},  {"refuse f6 2 04 01", 0x40, 24},
      {"refuse e0 2 53 02", 0x60, 27}, {"refuse e0 0b 14 00", 0x60, 41}, {"refuse f7 5 26 90", 0x00, 9},
      {"refuse f3 4 12 34", 0x20, 36}, {"refuse f3 0b 00 00", 0x20, 46}, {"refuse f3 0 00 00", 0x20, 43},
      {"refuse f3 9 00 00", 0x20, 43},
  };
  for (const Case& c : cases) {
    // The script is given anew for each build, so that each meets the refusal itself.
    for (Cmd* cmd : {&fax, &scan}) {
      Script(c.script);
      ORBEX_HANDLE h = cmd->fax ? f : s;
      WORD r = 0;
      // The unit picks a command whose opcode is the one the script refuses: f3 goes with 0x20, f6
      // with 0x40, e0 with 0x60 and f7 with 0x00. A new case has to keep the two in step.
      if (c.lun == 0x20) r = cmd->GetScannerStatus(h, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (c.lun == 0x40)
        r = cmd->GetPrinterStatus(h, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (c.lun == 0x60) r = cmd->DeleteFile(h, 1);
      if (c.lun == 0x00) {
        DWORD pair[2];
        r = cmd->GetCommandRequest(h, pair);
      }
      EXPECT_EQ(r, c.result) << c.script << (cmd->fax ? " (fax)" : " (scanner)");
      // Filled with 0xEE so that the zeros expected from the scanner build prove that it writes
      // them.
      BYTE key = 0xEE, asc = 0xEE, ascq = 0xEE;
      EXPECT_EQ(cmd->GetLastError(h, c.lun, &key, &asc, &ascq), 0);
      if (cmd->fax) {
        // The key starts at character 10, after "refuse " and a two-digit opcode with its space,
        // and strtoul stops at the next space: "refuse e0 0b 14 00" gives 11.
        EXPECT_EQ(key, static_cast<BYTE>(strtoul(c.script + 10, nullptr, 16))) << c.script;
      } else {
        EXPECT_EQ(key, 0) << "the scanner build keeps nothing";
        EXPECT_EQ(asc, 0);
      }
    }
  }
  // The device's own checks.
  struct Check {
    std::function<WORD()> call;
    WORD result;
    const char* why;
  };
  // In 1/1200 inch this one reaches from 1200 to 11200. The next fits but pairs colour with 8
  // bits, and the third differs from it only in its 24 bits.
  Bytes tooWide = Window(300, 1200, 0, 10000, 1200, 8, 24);
  Bytes badDepth = Window(300, 0, 0, 1200, 1200, 8, 8);
  Bytes good = Window(300, 0, 0, 1200, 1200, 8, 24);
  BYTE buf[64], flag;
  WORD length;
  // The rows depend on their order, since both builds draw on one device memory. The same good
  // window is refused before partition 1 has its 64 KiB and accepted after. Then 0x3F0000 for
  // partition 3 on top of that 0x10000 makes 4 MiB, which leaves nothing for partition 5 until a
  // size of 0 frees partition 3.
  const Check checks[] = {
      {[&] { return scan.RequestImageData(s, 0x20, buf, 64, &flag, &length, 0); }, 7, "image data without a scan"},
      {[&] { return scan.SetScanningWindow(s, good.data()); }, 4, "partition 1 under 64 KiB"},
      {[&] { return scan.SetMemoryPartition(s, 1, 5u << 20); }, 4, "more than the memory"},
      {[&] { return scan.SetMemoryPartition(s, 1, 0x10000); }, 0, "64 KiB"},
      {[&] { return scan.SetScanningWindow(s, tooWide.data()); }, 3, "outside the glass"},
      {[&] { return scan.SetScanningWindow(s, badDepth.data()); }, 3, "colour at 8 bits"},
      {[&] { return scan.SetScanningWindow(s, good.data()); }, 0, "a good window"},
      {[&] { return scan.SetUserClock(s, "26/13/01 10:00"); }, 3, "month 13"},
      {[&] { return scan.SetUserClock(s, "26/12/01 10:00"); }, 0, "a good clock"},
      {[&] { return fax.SetMemoryPartition(f, 3, 0x3F0000); }, 0, "the rest of the memory"},
      {[&] { return fax.SetMemoryPartition(f, 5, 0x20000); }, 4, "no room for the send memory"},
      {[&] { return fax.SetMemoryPartition(f, 3, 0); }, 0, "freed"},
      {[&] { return fax.DesignateDocType(f, 1, 0, 0); }, 7, "document type without an activity"},
      {[&] { return fax.SwitchCmdSet(f, 1); }, 0, "set 1"},
  };
  // The calls are made here, not when the table is built, so they run in the order of the rows.
  for (const Check& c : checks) EXPECT_EQ(c.call(), c.result) << c.why;
  fax.Close(f);
  scan.Close(s);
}

TEST_F(StackTest, FaultsOfTheDeviceScript) {
  struct Case {
    const char* script;
    WORD result;
    const char* why;
  };
  // Three groups of outcome: the device answered but not with success (47, 43), the answer arrived
  // damaged (9, 10), or the exchange itself failed (8). An attention word or surplus bytes do not
  // fail the command. An unknown word ends in 43 whether or not the sense request after it is
  // answered.
  const Case cases[] = {
      {"busy f3 2", 47, "busy"},
      {"word f3 3a3a\nrefuse ff 5 26 00", 43, "an unknown word, and its sense request refused"},
      {"word f3 3a3a", 43, "an unknown word with nothing to report"},
      {"attention f3", 0, "attention on a good answer"},
      {"checksum f3", 9, "a corrupt checksum"},
      {"short f3 1", 10, "one byte short"},
      {"short f3 13", 8, "no response word"},
      {"long f3 4", 0, "longer than the read: the read takes what it asked for"},
      {"silent f3", 8, "no answer to the read"},
      {"silentwrite f3", 8, "the write never completes"},
      {"shortwrite f3 4", 8, "the write takes four bytes fewer"},
      {"failwrite f3", 8, "a failed write"},
      {"failread f3", 8, "a failed read"},
  };
  for (const Case& c : cases) {
    for (Cmd* cmd : {&fax, &scan}) {
      ORBEX_HANDLE h = cmd->fax ? OpenFax() : OpenScan();
      // Scripted after the open, so the fault is waiting for the status command that follows.
      Script(c.script);
      EXPECT_EQ(cmd->GetScannerStatus(h, nullptr, nullptr, nullptr, nullptr, nullptr), c.result)
          << c.why << (cmd->fax ? " (fax)" : " (scanner)");
      cmd->Close(h);
      // A later command on a new session works.
      h = cmd->fax ? OpenFax() : OpenScan();
      WORD r = cmd->GetScannerStatus(h, nullptr, nullptr, nullptr, nullptr, nullptr);
      // The script makes two f3 commands busy. The first was used up above and the second by the
      // call just made, so only the third can succeed.
      if (strcmp(c.script, "busy f3 2") == 0) {
        EXPECT_EQ(r, 47) << "busy twice";
        r = cmd->GetScannerStatus(h, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
      // After a short write too: the request layer's reset made the device
      // drop the part of the block it took.
      EXPECT_EQ(r, 0) << c.why << (cmd->fax ? " (fax)" : " (scanner)") << ": afterwards";
      cmd->Close(h);
    }
  }
}

TEST_F(StackTest, UnpluggedBeforeAndDuringACommand) {
  for (const char* script : {"unplug", "unplug f3"}) {
    // The first round finds the device already plugged by SetUp, the second has to plug it in
    // again after the first pulled it.
    ASSERT_TRUE(dev.Plug());
    ORBEX_HANDLE h = OpenScan();
    Script(script);
    // A plain unplug may take effect after the script call returns, so this waits up to a second
    // for it. The other script pulls the device when the f3 command arrives, and waiting here
    // would be in vain.
    if (strcmp(script, "unplug") == 0) {
      for (int i = 0; i < 500 && dev.Plugged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(scan.GetScannerStatus(h, nullptr, nullptr, nullptr, nullptr, nullptr), 8) << script;
    scan.Close(h);
    // Closing the session has to let go of the vanished device as well; the port is tried again
    // only once no connection is left.
    ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.connections == 0; }, 5000));
    ORBEX_HANDLE again = nullptr;
    WORD type;
    DWORD flag;
    char model[128] = "NS-RK5";
    EXPECT_NE(scan.Open("\\\\.\\Usbscan0", &type, model, &again, &flag), 0) << script << ": the port is gone";
    EXPECT_EQ(again, nullptr);
  }
}

TEST_F(StackTest, ArgumentErrorsSendNothing) {
  ORBEX_HANDLE h = OpenFax();
  // Taken after the open, so commands that opening may send are not counted.
  size_t before = Recorded();
  BYTE buf[8];
  EXPECT_EQ(fax.SwitchCmdSet(h, 2), 3);
  EXPECT_EQ(fax.TransferImageData(h, 0xA0, 0, buf, 3, 0), 3);
  EXPECT_EQ(fax.QueueSet(h, 1, nullptr, 4), 3);
  EXPECT_EQ(fax.GetActivityInfo(h, 1, buf, 200, nullptr, nullptr), 3);
  EXPECT_EQ(Recorded(), before);
  // The record keeps each command as the device got it.
  const BYTE data[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(fax.QueueSet(h, 4, data, 5), 0);
  BYTE back[16];
  WORD length = 0, value = 0;
  BYTE status = 0, attention = 0;
  ASSERT_EQ(fax.QueueGet(h, 4, back, sizeof back, &length, &value, &status, &attention), 0);
  EXPECT_EQ(length, 5) << "the queue echoes what was set";
  EXPECT_EQ(Bytes(back, back + 5), Bytes(data, data + 5));
  std::vector<devsim::CommandRecord> rec = dev.Commands();
  // One command for each of the two queue calls, and none from the refused calls above.
  ASSERT_EQ(rec.size(), before + 2);
  EXPECT_EQ(rec[before].opcode, 0xFC);
  // The ten bytes of the command and the five of data, with three more that travel with the data.
  EXPECT_EQ(rec[before].received.size(), 10u + 5 + 3);
  EXPECT_EQ(rec[before].response, 0x0606);
  // The builds run inside the test's process, so the device sees this process as the sender.
  EXPECT_EQ(rec[before].pid, getpid());
  EXPECT_EQ(dev.OverlappingExchanges(), 0);
  fax.Close(h);
}

// devsim as its own process, scripted by its options and by --send.
TEST(StackProcessTest, DevsimProgramAnswersBothBuilds) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  std::string program = tltest::Program("devsim");
  std::vector<std::string> args = {program, "--serial",     "XCMD1", "--feeder-sheets",   "2", "--fax-country",
                                   "30",    "--scan-speed", "max",   "--exit-with-parent"};
  // The pointers lead into the strings of args, which must not change or go away before the spawn;
  // the null pointer ends the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Stops and reaps the child on each way out of the test, a failed ASSERT included. It is created
  // only after the spawn has succeeded, so pid is valid by then.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGTERM) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  bool up = false;
  // Waits up to five seconds for the new process to publish its device under the serial given
  // above. An open before that could find no device.
  for (int i = 0; i < 200 && !up; ++i) {
    for (const auto& d : usbio::ListPublishedDevices()) up = up || d.serial == "XCMD1";
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(up);
  Cmd fax, scan;
  fax.Load("faxcmd.DLL");
  scan.Load("scancmd.DLL");
  ORBEX_HANDLE f = nullptr, s = nullptr;
  WORD type;
  DWORD flag;
  char model[128] = "QD250";
  ASSERT_EQ(fax.Open("USB001", &type, model, &f, &flag), 0);
  // One buffer serves both opens, so the fax build's model name is replaced by the scanner
  // build's.
  strcpy(model, "NS-RK5");
  ASSERT_EQ(scan.Open("\\\\.\\Usbscan0", &type, model, &s, &flag), 0);
  BYTE country = 0;
  EXPECT_EQ(fax.GetFaxInfo(f, &country), 0);
  EXPECT_EQ(country, 30);
  WORD sheets = 0;
  EXPECT_EQ(scan.GetScannerStatus(s, nullptr, nullptr, nullptr, nullptr, &sheets), 0);
  EXPECT_EQ(sheets, 2);
  // --send runs one line on that devsim.
  auto send = [&](const char* line) {
    // Returns the exit status of a second devsim run that passes one line to the first: 0 when the
    // line was taken, 1 when it was refused, and -1 when the program could not be started or did
    // not exit normally.
    std::vector<std::string> a = {program, "--send", line};
    std::vector<char*> v;
    for (std::string& x : a) v.push_back(x.data());
    v.push_back(nullptr);
    pid_t p;
    if (posix_spawn(&p, program.c_str(), nullptr, nullptr, v.data(), environ) != 0) return -1;
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(send("busy f3"), 0);
  EXPECT_EQ(send("no such line"), 1);
  // Without a count the fault holds for one command: this call meets it and the next one succeeds.
  // The refused line in between changed nothing about it.
  EXPECT_EQ(scan.GetScannerStatus(s, nullptr, nullptr, nullptr, nullptr, &sheets), 47);
  EXPECT_EQ(scan.GetScannerStatus(s, nullptr, nullptr, nullptr, nullptr, &sheets), 0);
  fax.Close(f);
  scan.Close(s);
}

}  // namespace
