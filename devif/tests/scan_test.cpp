// The scan client of scanif, loaded by name, over scandev and the transport,
// against the simulated device: pages read through JobRead equal the
// device's chart, the feeder's page states, and the faults of a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "iface.h"
#include "mfd.h"
#include "tltest.h"
#include "windows.h"
#include "zysif.h"

using namespace devif_test;

namespace {

const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 0); }();

using Bytes = std::vector<BYTE>;

ZYSIF_SCAN_JOB Job(DWORD dpi, DWORD left, DWORD top, DWORD width, DWORD height, DWORD format,
                   DWORD unit = SCAN_UNIT_FLATBED) {
  // The window given in 1/1200 inch, the job's values in pixels and lines at
  // the resolution.
  ZYSIF_SCAN_JOB j = {};
  j.ResolutionH = j.ResolutionV = dpi;
  j.InitialX = left * dpi / 1200;
  j.InitialY = top * dpi / 1200;
  j.PixelWidth = width * dpi / 1200;
  j.PixelHeight = height * dpi / 1200;
  j.DataFormat = format;
  j.ScanUnitType = unit;
  j.Reserved = 10;
  return j;
}

// The window the device keeps for a job, as the device object sends it.
devsim::ScanWindow SimWindow(const ZYSIF_SCAN_JOB& j, int composition, int bpp) {
  devsim::ScanWindow w = devsim::WindowFromPixels(static_cast<int>(j.ResolutionH), static_cast<int>(j.ResolutionV),
                                                  j.InitialX, j.InitialY, j.PixelWidth, j.PixelHeight);
  w.composition = composition;
  w.bitsPerPixel = bpp;
  w.feeder = j.ScanUnitType == SCAN_UNIT_ADF;
  return w;
}

// ---- The WIA service host: this program again, started under the service's
// command line, runs two jobs and answers what it saw as its exit code.
int WiaChildMain() {
  Iface zi;
  zi.fax = false;
  zi.module = LoadLibraryA("scanif.DLL");
  if (!zi.module) return 100;
  auto bind = [&](auto* f, const char* name) {
    *f = reinterpret_cast<std::remove_pointer_t<decltype(f)>>(reinterpret_cast<void*>(GetProcAddress(zi.module, name)));
    return *f != nullptr;
  };
  if (!bind(&zi.Initialize, "ZysifInitialize") || !bind(&zi.Shutdown, "ZysifShutdown") ||
      !bind(&zi.OpenDevice, "ZysifOpenDevice") || !bind(&zi.CloseDevice, "ZysifCloseDevice") ||
      !bind(&zi.JobStart, "ZysifJobStart") || !bind(&zi.JobRead, "ZysifJobRead") || !bind(&zi.JobEnd, "ZysifJobEnd") ||
      !bind(&zi.GetJobStatus, "ZysifGetJobStatus"))
    return 101;
  if (zi.Initialize() != 0) return 102;
  ZysifHandle h = nullptr;
  if (zi.OpenDevice(ZYSIF_CLIENT_SCAN, "NS-RK5", kScanPort, &h) != 0) return 103;
  int result = 0;
  for (int job = 0; job < 2 && result == 0; ++job) {
    ZYSIF_SCAN_JOB j = Job(100, 0, 0, 1200, 1200, SCAN_COLOR_GREY);
    DWORD unused = 0;
    if (zi.JobStart(h, &j, &unused) != 0) result = 10 + job;
    size_t total = 0;
    Bytes buffer(65536);
    for (int i = 0; i < 2000 && result == 0; ++i) {
      DWORD n = 0;
      WORD state = 0;
      if (zi.JobRead(h, buffer.data(), 65536, &n, &state) != 0) result = 20 + job;
      total += n;
      if (state == MJOB_END_PAGE || state == MJOB_END_DATA) break;
    }
    if (result == 0 && total != 100u * 100u) result = 30 + job;
    zi.JobEnd(h);
    // The first status after the job closes the job's device object; the
    // second finds it closed and fails nothing.
    ZYSIF_JOB_STATUS st = {};
    for (int k = 0; k < 2 && result == 0; ++k)
      if (zi.GetJobStatus(h, &st) != 0 || st.JobError != 0) result = 40 + 2 * job + k;
  }
  if (zi.CloseDevice(h) != 0 && result == 0) result = 50;
  zi.Shutdown();
  return result;
}

const int kChild = [] {
  if (getenv("DEVIF_WIA_CHILD")) {
    fflush(stdout);
    _exit(WiaChildMain());
  }
  return 0;
}();

struct Read {
  Bytes data;
  DWORD result = 0;
  WORD lastState = 0;
  int reads = 0;
};

class ScanClient : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini",
                          "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
                          "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
                          "[Supported Ports]\r\nPort1=USB\r\n[PortInfo]\r\nUsbScan=USBPort\r\n"
                          "[ScanIFDevFiles]\r\nUSBPort=scandev.DLL\r\n");
    ASSERT_TRUE(dev.Plug());
    zi.Load("scanif.DLL");
    ASSERT_EQ(zi.Initialize(), 0u);
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_SCAN, "NS-RK5", kScanPort, &h), 0u);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    if (h) zi.CloseDevice(h);
    zi.Shutdown();
    zi.Unload();
  }
  void Script(const std::string& s) {
    std::string error;
    ASSERT_TRUE(dev.RunScript(s, &error)) << error;
  }
  // Reads until the page ends (state 3 or 4) or a read fails; bounded.
  // `gotData` is set once the first data has been read.
  // `inPlace` reads through ZysifJobReadTo, whose sink gets the bytes where
  // they lie: never more than the length asked for, and as many as the count.
  Read ReadPage(DWORD chunk = 65536, int maxReads = 20000, std::atomic<bool>* gotData = nullptr, bool inPlace = false) {
    Read r;
    Bytes buffer(chunk);
    struct Sunk {
      Bytes* to;
      size_t n = 0;
      DWORD room = 0;
      bool over = false;
    } sunk{&r.data};
    auto sink = [](LPVOID context, const BYTE* data, DWORD n) {
      Sunk* s = static_cast<Sunk*>(context);
      if (n > s->room) s->over = true;
      s->to->insert(s->to->end(), data, data + n);
      s->n += n;
      s->room -= n < s->room ? n : s->room;
    };
    auto readTo =
        reinterpret_cast<PFN_ZysifJobReadTo>(reinterpret_cast<void*>(GetProcAddress(zi.module, "ZysifJobReadTo")));
    for (; r.reads < maxReads; ++r.reads) {
      DWORD n = 0;
      WORD state = 9;
      if (inPlace) {
        EXPECT_NE(readTo, nullptr);
        if (!readTo) break;
        sunk.n = 0;
        sunk.room = chunk;
        r.result = readTo(h, chunk, sink, &sunk, &n, &state);
        EXPECT_EQ(sunk.n, n) << "the count is what the sink got";
        EXPECT_FALSE(sunk.over) << "never more than the length";
        r.lastState = state;
      } else {
        r.result = zi.JobRead(h, buffer.data(), chunk, &n, &state);
        r.lastState = state;
        r.data.insert(r.data.end(), buffer.begin(), buffer.begin() + n);
      }
      if (gotData && !r.data.empty()) gotData->store(true);
      if (r.result != 0 || state == MJOB_END_PAGE || state == MJOB_END_DATA) break;
    }
    return r;
  }
  ZYSIF_JOB_STATUS Status() {
    ZYSIF_JOB_STATUS s = {};
    EXPECT_EQ(zi.GetJobStatus(h, &s), 0u);
    return s;
  }

  devsim::Device dev;
  Iface zi;
  ZysifHandle h = nullptr;
};

TEST_F(ScanClient, AFlatbedPageIsTheChartInEachMode) {
  Script("scan-speed max\neject 0");
  struct Case {
    DWORD format;
    int composition, bits;
    const char* why;
  };
  const Case cases[] = {
      {SCAN_COLOR_RGB, 8, 24, "colour"}, {SCAN_COLOR_GREY, 4, 8, "grey"}, {SCAN_COLOR_BW, 1, 1, "bw"}};
  for (const Case& c : cases)
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "read in place" : "read into a buffer");
      ZYSIF_SCAN_JOB job = Job(100, 1200, 600, 2400, 1800, c.format);
      DWORD unused = 0;
      ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u) << c.why;
      Read r = ReadPage(inPlace ? 50000 : 65536, 20000, nullptr, inPlace);
      EXPECT_EQ(r.result, 0u) << c.why;
      EXPECT_EQ(r.lastState, MJOB_END_DATA) << c.why << ": the flatbed has no next page";
      Bytes chart = devsim::RenderScan(devsim::Model::QD250, SimWindow(job, c.composition, c.bits), 0);
      EXPECT_EQ(r.data.size(), chart.size()) << c.why;
      EXPECT_TRUE(r.data == chart) << c.why;
      EXPECT_EQ(zi.JobEnd(h), 0u);
      ZYSIF_JOB_STATUS st = Status();
      EXPECT_EQ(st.JobStatus, MJOBSTAT_COMPLETE) << c.why << ": the page is out";
      EXPECT_EQ(st.JobError, 0) << c.why;
    }
}

// Once its data is read, a page ends when the device has ejected it: the
// reads in between pause (until the job's thread ends, at most the idle
// pause each) and do not spin.
TEST_F(ScanClient, TheReadsAfterThePagesDataPauseUntilItIsOut) {
  Script("scan-speed max\neject 2000");
  ZYSIF_SCAN_JOB job = Job(100, 1200, 600, 2400, 1800, SCAN_COLOR_RGB);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  Read r = ReadPage(65536, 400);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.lastState, MJOB_END_DATA) << "after " << r.reads << " reads";
  EXPECT_EQ(r.data.size(), devsim::RenderScan(devsim::Model::QD250, SimWindow(job, 8, 24), 0).size());
  EXPECT_EQ(zi.JobEnd(h), 0u);
}

TEST_F(ScanClient, AFeederJobOfTwoSheets) {
  Script("scan-speed max\neject 0\nfeeder-sheets 2");
  const WORD states[] = {MJOB_END_PAGE, MJOB_END_DATA};
  for (int sheet = 1; sheet <= 2; ++sheet) {
    ZYSIF_SCAN_JOB job = Job(50, 0, 0, 2400, 3000, SCAN_COLOR_GREY, SCAN_UNIT_ADF);
    DWORD unused = 0;
    ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
    Read r = ReadPage();
    EXPECT_EQ(r.result, 0u) << sheet;
    EXPECT_EQ(r.lastState, states[sheet - 1]) << sheet;
    // The client passes the whole sheet on: the window's lines, then the
    // sheet's lines below the window.
    Bytes window = devsim::RenderScan(devsim::Model::QD250, SimWindow(job, 4, 8), sheet);
    devsim::ScanWindow rest = SimWindow(job, 4, 8);
    rest.height = devsim::kFeederSheetLength - rest.top;
    Bytes whole = devsim::RenderScan(devsim::Model::QD250, rest, sheet);
    ASSERT_GT(r.data.size(), window.size()) << sheet << ": the rest follows the window";
    EXPECT_TRUE(std::equal(window.begin(), window.end(), r.data.begin())) << sheet << ": the window";
    EXPECT_EQ(r.data.size(), whole.size()) << sheet;
    EXPECT_TRUE(r.data == whole) << sheet << ": the chart below the window to the sheet's end";
    EXPECT_EQ(zi.JobEnd(h), 0u);
  }
}

TEST_F(ScanClient, ReadArgumentsAndAReadBeforeAnyData) {
  DWORD n = 7;
  WORD state = 7;
  BYTE b[16];
  EXPECT_EQ(zi.JobRead(h, b, sizeof b, &n, nullptr), 87u);
  EXPECT_EQ(zi.JobRead(h, b, sizeof b, nullptr, &state), 87u);
  EXPECT_EQ(zi.JobRead(h, nullptr, sizeof b, &n, &state), 87u) << "a null buffer with a length";
  auto readTo =
      reinterpret_cast<PFN_ZysifJobReadTo>(reinterpret_cast<void*>(GetProcAddress(zi.module, "ZysifJobReadTo")));
  ASSERT_NE(readTo, nullptr);
  EXPECT_EQ(readTo(h, sizeof b, nullptr, nullptr, &n, &state), 87u) << "no sink with a length";
  EXPECT_EQ(readTo(
                h, sizeof b, [](LPVOID, const BYTE*, DWORD) {}, nullptr, nullptr, &state),
            87u);
  EXPECT_EQ(zi.JobStart(h, nullptr, b), 87u);
  ZYSIF_SCAN_JOB job = Job(100, 0, 0, 1200, 1200, SCAN_COLOR_GREY);
  EXPECT_EQ(zi.JobStart(h, &job, nullptr), 87u);
  EXPECT_EQ(zi.GetJobStatus(h, nullptr), 87u);
  EXPECT_EQ(zi.GetDeviceData(h, ZYAID_ADF_STATUS, 3, 4, nullptr), 87u);

  // No ring yet: nothing after a pause.
  DWORD start = GetTickCount();
  EXPECT_EQ(zi.JobRead(h, b, sizeof b, &n, &state), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(state, MJOB_NO_DATA);
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 240u);
  EXPECT_LT(took, 2000u);

  // A device that sends nothing for a while: the read answers after 250 ms.
  Script("scan-speed max\neject 0\nno-data 5000");
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  start = GetTickCount();
  EXPECT_EQ(zi.JobRead(h, b, sizeof b, &n, &state), 0u);
  took = GetTickCount() - start;
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(state, MJOB_NO_DATA);
  EXPECT_GE(took, 240u);
  EXPECT_LT(took, 2000u);
  Read r = ReadPage(16);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.data.size(), 100u * 100u);
  EXPECT_EQ(zi.JobEnd(h), 0u);
}

TEST_F(ScanClient, GetDeviceDataCopiesNoMoreThanAsked) {
  BYTE buffer[8];
  memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(zi.GetDeviceData(h, ZYAID_ADF_STATUS, 3, 2, buffer), 0u);
  EXPECT_EQ(buffer[2], 0xEE) << "the rest of the caller's buffer is untouched";
  EXPECT_EQ(buffer[7], 0xEE);
  DWORD adf = 0;
  EXPECT_EQ(zi.GetDeviceData(h, ZYAID_ADF_STATUS, 3, 4, &adf), 0u);
  EXPECT_EQ(adf & 0xFFFF, *reinterpret_cast<WORD*>(buffer));
}

TEST_F(ScanClient, ACutPageEndsInItsErrorAfterTheDataSoFar) {
  Script("scan-speed 20\neject 0\nfeeder-sheets 2\njam 1");
  ZYSIF_SCAN_JOB job = Job(100, 0, 0, 2400, 3000, SCAN_COLOR_GREY, SCAN_UNIT_ADF);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  Read r = ReadPage();
  EXPECT_EQ(r.result, 1359u) << "a jam maps to an internal error";
  EXPECT_EQ(r.lastState, MJOB_END_DATA);
  size_t page = devsim::RenderScan(devsim::Model::QD250, SimWindow(job, 4, 8), 1).size();
  EXPECT_GT(r.data.size(), 0u);
  EXPECT_LT(r.data.size(), page) << "never a whole page";
  EXPECT_EQ(zi.JobEnd(h), 0u);
  ZYSIF_JOB_STATUS st = Status();
  EXPECT_EQ(st.JobStatus, MJOBSTAT_FAILURE);
  EXPECT_EQ(st.JobError, MFDERR_PAPER_JAM);
}

TEST_F(ScanClient, ThreadsAnAbortFromAnotherThread) {
  Script("scan-speed 100\neject 0");
  ZYSIF_SCAN_JOB job = Job(100, 0, 0, 10200, 13200, SCAN_COLOR_GREY);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  // The abort comes while the page's data flows: once the first data has
  // been read (a slow machine may take long to start the page), then 2 s on.
  std::atomic<bool> flowing{false};
  std::thread aborter([&] {
    for (int i = 0; i < 3000 && !flowing.load(); ++i) Sleep(10);
    Sleep(2000);
    EXPECT_EQ(zi.JobAbort(h), 0u);
  });
  DWORD start = GetTickCount();
  Read r = ReadPage(65536, 20000, &flowing);
  aborter.join();
  EXPECT_EQ(r.result, 995u);
  EXPECT_EQ(r.lastState, MJOB_END_DATA);
  EXPECT_LT(r.data.size(), 850u * 1100u);
  EXPECT_GE(GetTickCount() - start, 1900u);
  EXPECT_EQ(zi.JobEnd(h), 0u);
  EXPECT_LT(GetTickCount() - start, 15000u);
  EXPECT_EQ(Status().JobError, MFDERR_ABORT);
}

// The ring of an ended job serves the next one: a job aborted with its data
// left unread leaves nothing of it, nor its abort, to the next job's page.
TEST_F(ScanClient, ThreadsAJobAfterAnAbortedOneReadsOnlyItsOwnPage) {
  Script("scan-speed 100\neject 0");
  ZYSIF_SCAN_JOB first = Job(100, 0, 0, 10200, 13200, SCAN_COLOR_GREY);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &first, &unused), 0u);
  Bytes buffer(4096);
  DWORD n = 0;
  WORD state = 0;
  for (int i = 0; i < 400 && n == 0; ++i) ASSERT_EQ(zi.JobRead(h, buffer.data(), 4096, &n, &state), 0u);
  ASSERT_GT(n, 0u) << "the first job's data flows";
  EXPECT_EQ(zi.JobAbort(h), 0u);
  EXPECT_EQ(zi.JobEnd(h), 0u);
  Script("scan-speed max");
  ZYSIF_SCAN_JOB second = Job(100, 1200, 600, 2400, 1800, SCAN_COLOR_RGB);
  ASSERT_EQ(zi.JobStart(h, &second, &unused), 0u);
  Read r = ReadPage();
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.lastState, MJOB_END_DATA);
  Bytes chart = devsim::RenderScan(devsim::Model::QD250, SimWindow(second, 8, 24), 0);
  EXPECT_EQ(r.data.size(), chart.size());
  EXPECT_TRUE(r.data == chart);
  EXPECT_EQ(zi.JobEnd(h), 0u);
  EXPECT_EQ(Status().JobError, 0);
}

TEST_F(ScanClient, AFailedStartOfThePageIsReportedAtOnce) {
  Script("scan-speed max\neject 0\nbusy cf 22");
  ZYSIF_SCAN_JOB job = Job(100, 0, 0, 1200, 1200, SCAN_COLOR_GREY);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  DWORD start = GetTickCount();
  Read r = ReadPage();
  EXPECT_EQ(r.result, 14u) << "the scan memory was not given";
  EXPECT_EQ(r.lastState, MJOB_END_DATA);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(zi.JobEnd(h), 0u);
  EXPECT_LT(GetTickCount() - start, 3000u) << "the end does not wait for a thread that has ended";
  ZYSIF_JOB_STATUS st = Status();
  EXPECT_EQ(st.JobStatus, MJOBSTAT_FAILURE);
  EXPECT_EQ(st.JobError, MFDERR_OUT_OF_MEMORY);
}

TEST_F(ScanClient, ThreadsCloseAndTheLastShutdownWithAJobRunning) {
  // 1100 lines at 50 lines a second: the page outlasts the close's wait.
  Script("scan-speed 50\neject 0");
  ZYSIF_SCAN_JOB job = Job(100, 0, 0, 10200, 13200, SCAN_COLOR_GREY);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  BYTE b[4096];
  DWORD n = 0;
  WORD state = 0;
  zi.JobRead(h, b, sizeof b, &n, &state);
  // The close aborts the transfer after its wait and returns only once the
  // job thread has ended.
  DWORD start = GetTickCount();
  EXPECT_EQ(zi.CloseDevice(h), 0u);
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 9900u);
  EXPECT_LT(took, 30000u);
  h = nullptr;

  ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_SCAN, "NS-RK5", kScanPort, &h), 0u);
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  zi.JobRead(h, b, sizeof b, &n, &state);
  EXPECT_EQ(zi.Shutdown(), 0u) << "the last user closes the client, its thread ended, then unloads";
  h = nullptr;
  ASSERT_EQ(zi.Initialize(), 0u);
}

TEST_F(ScanClient, TheWiaServiceRunsEachJobOnADeviceObjectOfItsOwn) {
  Script("scan-speed max\neject 0");
  tltest::LinkRootFile("c/WINDOWS/system32/svchost.exe", tltest::Program("devif_tests"));
  setenv("DEVIF_WIA_CHILD", "1", 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string line = "C:\\WINDOWS\\system32\\svchost.exe -k imgsvc";
  BOOL started = CreateProcessA("C:\\WINDOWS\\system32\\svchost.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &si, &pi);
  unsetenv("DEVIF_WIA_CHILD");
  ASSERT_TRUE(started) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, kChildLimit), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u);
}

}  // namespace
