// The scanner build loaded by name and bound by name as the device interface
// binds it, over the real command set and transport, against the simulated
// device: the road of one page into a ring, the windows of each colour type,
// the feeder, and the faults of a transfer with their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "mfd.h"
#include "orbex.h"
#include "tltest.h"
#include "windows.h"
#include "zysrvc.h"

namespace {

// The transport's waits and the device object's bounds at a tenth.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

const char kDevList[] =
    "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
    "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
    "[Supported Ports]\r\nPort1=USB\r\n";

const char kPort[] = "\\\\.\\Usbscan0";

using Bytes = std::vector<BYTE>;

struct Mfd {
  HMODULE module = nullptr;
  PFN_MfdInitialize Initialize;
  PFN_MfdShutdown Shutdown;
  PFN_MfdOpenDev OpenDev;
  PFN_MfdCloseDev CloseDev;
  PFN_MfdQueryDevCap QueryDevCap;
  PFN_MfdSetDevCap SetDevCap;
  PFN_MfdQueryStatus QueryStatus;
  PFN_MfdSetParam SetParam;
  PFN_MfdGetParam GetParam;
  PFN_MfdStartPage StartPage;
  PFN_MfdEndPage EndPage;
  PFN_MfdTransferData TransferData;
  PFN_MfdAbortJob AbortJob;
  PFN_MfdEventFunc EventFunc;

  template <class F>
  void Bind(F* f, const char* name, WORD ordinal) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*f, nullptr) << name;
    void* byOrdinal = reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    EXPECT_EQ(byOrdinal, reinterpret_cast<void*>(*f)) << name << " by ordinal " << ordinal;
  }
  void Load() {
    module = LoadLibraryA("scandev.DLL");
    ASSERT_NE(module, nullptr) << GetLastError();
    Bind(&Initialize, "MfdInitialize", 110);
    Bind(&Shutdown, "MfdShutdown", 120);
    Bind(&OpenDev, "MfdOpenDev", 130);
    Bind(&CloseDev, "MfdCloseDev", 140);
    Bind(&QueryDevCap, "MfdQueryDevCap", 150);
    Bind(&SetDevCap, "MfdSetDevCap", 160);
    Bind(&QueryStatus, "MfdQueryStatus", 170);
    Bind(&SetParam, "MfdSetParam", 180);
    Bind(&GetParam, "MfdGetParam", 190);
    Bind(&StartPage, "MfdStartPage", 200);
    Bind(&EndPage, "MfdEndPage", 210);
    Bind(&TransferData, "MfdTransferData", 220);
    Bind(&AbortJob, "MfdAbortJob", 230);
    Bind(&EventFunc, "MfdEventFunc", 240);
    EXPECT_EQ(GetProcAddress(module, "MfdGetCountryCode"), nullptr) << "the fax build's";
  }
};

// A ring emptied by a reader thread, as the scan client's: it takes what
// has arrived in short waits, until the end of data or until it is told to
// stop.
class RingReader {
 public:
  explicit RingReader(DWORD size = 2560000) {
    EXPECT_EQ(ZySrvcZCCreate(&ring_, size, nullptr), 0);
    thread_ = std::thread([this] {
      for (;;) {
        LPBYTE p = nullptr;
        DWORD n = 0;
        WORD end = 0;
        if (ZySrvcZCGetExtent(ring_, &p, &n, 65536, 20, &end) != 0) break;
        if (n) {
          std::lock_guard<std::mutex> g(mu_);
          data_.insert(data_.end(), p, p + n);
        }
        ZySrvcZCGetCommit(ring_, n);
        if (end) {
          end_ = true;
          break;
        }
        if (n == 0 && stop_) break;
      }
    });
  }
  ~RingReader() {
    Finish();
    ZySrvcZCDestroy(ring_);
  }
  PZC Ring() const { return ring_; }
  // Ends the reader once what the writer put is read.
  void Finish() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  const Bytes& Data() {
    Finish();
    return data_;
  }
  bool EndOfData() {
    Finish();
    return end_;
  }

 private:
  PZC ring_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  Bytes data_;
  std::atomic<bool> end_{false}, stop_{false};
};

struct Window {
  DWORD dpi = 100, left = 1200, top = 600, width = 2400, height = 1800;
  DWORD colour = SCAN_COLOR_GREY, halftone = 0, brightness = 0, contrast = 0, unit = SCAN_UNIT_FLATBED;
};

// The window's values as the device object is given them: pixels and lines
// at the resolution (a resolution of 0 leaves them as they are).
DWORD AtDpi(DWORD units, DWORD dpi) { return dpi ? static_cast<DWORD>(uint64_t(units) * dpi / 1200) : units; }

// The window the device keeps for it.
devsim::ScanWindow SimWindow(const Window& w, int composition, int bpp) {
  devsim::ScanWindow sw =
      devsim::WindowFromPixels(static_cast<int>(w.dpi), static_cast<int>(w.dpi), AtDpi(w.left, w.dpi),
                               AtDpi(w.top, w.dpi), AtDpi(w.width, w.dpi), AtDpi(w.height, w.dpi));
  sw.composition = composition;
  sw.bitsPerPixel = bpp;
  return sw;
}

// ---- A second process of the root, started with a command line of the
// test's choosing: this program again, in the role DEVOBJ_SCAN_CHILD names.
void WINAPI NoCallback(LPVOID, DWORD, DWORD) {}

int ChildMain(const std::string& role) {
  Mfd m;
  m.module = LoadLibraryA("scandev.DLL");
  if (!m.module) return 100;
  auto bind = [&](auto* f, const char* name) {
    *f = reinterpret_cast<std::remove_pointer_t<decltype(f)>>(reinterpret_cast<void*>(GetProcAddress(m.module, name)));
    return *f != nullptr;
  };
  if (!bind(&m.Initialize, "MfdInitialize") || !bind(&m.Shutdown, "MfdShutdown") || !bind(&m.OpenDev, "MfdOpenDev") ||
      !bind(&m.CloseDev, "MfdCloseDev") || !bind(&m.EventFunc, "MfdEventFunc") || !bind(&m.SetParam, "MfdSetParam") ||
      !bind(&m.StartPage, "MfdStartPage") || !bind(&m.EndPage, "MfdEndPage") ||
      !bind(&m.TransferData, "MfdTransferData") || !bind(&m.QueryStatus, "MfdQueryStatus"))
    return 101;
  if (m.Initialize() != 0) return 102;
  auto open = [&](MfdHandle* h) {
    WORD type = 0;
    char model[128] = "NS-RK5";
    DWORD flag = 0;
    return m.OpenDev(kPort, DEVFUNC_SCAN, h, &type, model, &flag);
  };
  int result = 0;
  if (role == "paths") {
    // Bit 0: the first open took the event path (it has an event object);
    // bit 1: the open after the first close did.
    for (int i = 0; i < 2; ++i) {
      MfdHandle h = nullptr;
      if (open(&h) != 0) return 103;
      if (m.EventFunc(h, 1, &NoCallback, nullptr) == 0) result |= 1 << i;
      m.CloseDev(h, 0);
    }
  } else if (role == "scan") {
    // Pages back to back, while the parent polls the status.
    MfdHandle h = nullptr;
    if (open(&h) != 0) return 103;
    const std::pair<WORD, DWORD> params[] = {{ZYARMID_DEVSCAN_PAGE_RESOLUTION_H, 100},
                                             {ZYARMID_DEVSCAN_PAGE_RESOLUTION_V, 100},
                                             {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH, 200},
                                             {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT, 200},
                                             {ZYARMID_DATA_FMT, SCAN_COLOR_GREY}};
    for (auto [id, v] : params) {
      DWORD value = v;
      m.SetParam(h, id, &value, 0);
    }
    for (int page = 0; page < 3 && result == 0; ++page) {
      RingReader reader;
      if (m.StartPage(h) != 0 || m.TransferData(h, reader.Ring()) != 0 || !reader.EndOfData() ||
          reader.Data().size() != 200u * 200u)
        result = 10 + page;
      m.EndPage(h);
    }
    m.CloseDev(h, 0);
  } else if (role == "stuck") {
    // This thread holds the command mutex while the new port's event thread
    // makes its first pass: the thread waits for the mutex, the open waits
    // for its start and then for its stop, each within its limit, and fails.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\MfdWRP_Mutex");
    if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 103;
    MfdHandle h = nullptr;
    DWORD start = GetTickCount();
    if (open(&h) != MFDERR_OUT_OF_MEMORY) return 104;
    DWORD took = GetTickCount() - start;
    if (took < 10000) return 105;
    if (took > 60000) return 106;
    // The thread, left, is let go after the shutdown and the module's
    // release; the last handle of the mutex in the root is its serialiser's.
    m.Shutdown();
    FreeLibrary(m.module);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    for (DWORD t = GetTickCount(); GetTickCount() - t < 300000; Sleep(10)) {
      HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\MfdWRP_Mutex");
      if (!other) return 0;
      CloseHandle(other);
    }
    return 107;
  }
  m.Shutdown();
  return result;
}

const int kChild = [] {
  if (const char* role = getenv("DEVOBJ_SCAN_CHILD")) {
    fflush(stdout);
    _exit(ChildMain(role));
  }
  return 0;
}();

// Starts this program under the command line; its exit code, or -1.
struct Child {
  PROCESS_INFORMATION pi = {};
  bool Start(const std::string& commandLine, const std::string& role) {
    tltest::LinkRootFile("c/tests/devobj_child.exe", tltest::Program("devobj_scan_tests"));
    setenv("DEVOBJ_SCAN_CHILD", role.c_str(), 1);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string line = commandLine;
    bool ok = CreateProcessA("C:\\tests\\devobj_child.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi) != 0;
    unsetenv("DEVOBJ_SCAN_CHILD");
    return ok;
  }
  int Wait(DWORD ms = 60000) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
  }
};

class ScanDevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
    ASSERT_TRUE(dev.Plug());
    mfd.Load();
    ASSERT_EQ(mfd.Initialize(), 0);
  }
  void TearDown() override { mfd.Shutdown(); }

  void Script(const std::string& s) {
    std::string error;
    ASSERT_TRUE(dev.RunScript(s, &error)) << error;
  }

  MfdHandle Open(WORD function = DEVFUNC_SCAN, const char* port = kPort, WORD* typeOut = nullptr) {
    MfdHandle h = nullptr;
    WORD type = 0;
    char model[128] = "NS-RK5";
    DWORD flag = 7;
    EXPECT_EQ(mfd.OpenDev(port, function, &h, &type, model, &flag), 0);
    EXPECT_EQ(flag, 0u);
    if (typeOut) *typeOut = type;
    return h;
  }

  void SetWindow(MfdHandle h, const Window& w) {
    const std::pair<WORD, DWORD> params[] = {{ZYARMID_DEVSCAN_PAGE_RESOLUTION_H, w.dpi},
                                             {ZYARMID_DEVSCAN_PAGE_RESOLUTION_V, w.dpi},
                                             {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH, AtDpi(w.width, w.dpi)},
                                             {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT, AtDpi(w.height, w.dpi)},
                                             {ZYARMID_SCAN_INITIAL_X, AtDpi(w.left, w.dpi)},
                                             {ZYARMID_SCAN_INITIAL_Y, AtDpi(w.top, w.dpi)},
                                             {ZYARMID_DATA_FMT, w.colour},
                                             {ZYARMID_DEVSCAN_AUTO_ADJUST, w.halftone},
                                             {ZYARMID_DEVSCAN_BRIGHTNESS, w.brightness},
                                             {ZYARMID_SCAN_CONTRAST, w.contrast},
                                             {ZYARMID_SCAN_UNIT_TYPE, w.unit}};
    for (auto [id, value] : params) {
      DWORD v = value;
      ASSERT_EQ(mfd.SetParam(h, id, &v, 0), 0) << id;
    }
  }

  void Dump(size_t from = 0) {
    auto cmds = dev.Commands();
    for (size_t i = from; i < cmds.size(); ++i)
      fprintf(stderr, "%02X/%02X resp %04X len %u\n", cmds[i].opcode, cmds[i].lun, cmds[i].response,
              cmds[i].replyLength);
  }
  MfdJobStatus Status(MfdHandle h) {
    MfdJobStatus s = {};
    WORD length = 0;
    EXPECT_EQ(mfd.QueryStatus(h, MFD_STATUS_JOB, &s, sizeof s, &length), 0);
    EXPECT_EQ(length, 8);
    return s;
  }

  std::vector<BYTE> Opcodes(size_t from = 0, size_t to = SIZE_MAX) {
    std::vector<BYTE> ops;
    auto cmds = dev.Commands();
    for (size_t i = from; i < cmds.size() && i < to; ++i)
      if (ops.empty() || cmds[i].opcode != 0xD4 || ops.back() != 0xD4) ops.push_back(cmds[i].opcode);
    return ops;
  }

  devsim::Device dev;
  Mfd mfd;
};

// Milliseconds of the scaled clock since a tick count.
DWORD Since(DWORD start) { return GetTickCount() - start; }

// The 46-byte window list of each scanning-window command the device took.
std::vector<Bytes> WindowLists(const std::vector<devsim::CommandRecord>& cmds) {
  std::vector<Bytes> lists;
  for (const auto& c : cmds)
    if (c.opcode == 0xDE && c.received.size() >= 56)
      lists.emplace_back(c.received.begin() + 10, c.received.begin() + 56);
  return lists;
}

// The data lengths the image requests asked for, in order, repeats merged.
std::vector<int> RequestLengths(const std::vector<devsim::CommandRecord>& cmds) {
  std::vector<int> lengths;
  for (const auto& c : cmds)
    if (c.opcode == 0xD4 && c.received.size() >= 10) {
      int n = (c.received[7] << 8 | c.received[8]) - 4;
      if (lengths.empty() || lengths.back() != n) lengths.push_back(n);
    }
  return lengths;
}

TEST_F(ScanDevTest, OneFlatbedPageIsTheChartAndTheDeviceSawTheRoad) {
  Script("scan-speed max\neject 100");
  WORD type = 0;
  size_t before = dev.Commands().size();
  // The scan-job path, also after an earlier scan-job close in this process.
  MfdHandle h = Open(DEVFUNC_SCAN_JOB, kPort, &type);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(type, DEVICE_QD250);
  Window w;
  SetWindow(h, w);
  EXPECT_EQ(Status(h).JobStatus, MFD_JOB_PENDING);
  ASSERT_EQ(mfd.StartPage(h), 0);
  {
    RingReader reader;
    ASSERT_EQ(mfd.TransferData(h, reader.Ring()), 0);
    Bytes chart = devsim::RenderScan(devsim::Model::QD250, SimWindow(w, 4, 8), 0);
    EXPECT_TRUE(reader.EndOfData());
    EXPECT_EQ(reader.Data().size(), chart.size());
    EXPECT_TRUE(reader.Data() == chart);
  }
  DWORD adf = 9;
  EXPECT_EQ(mfd.GetParam(h, ZYARMID_SCAN_ADF_STATUS, &adf, nullptr), 0);
  EXPECT_EQ(adf, ADF_NO_DOCUMENT) << "no sheet in the feeder";
  MfdJobStatus done = Status(h);
  EXPECT_EQ(done.JobStatus, MFD_JOB_COMPLETE) << "the page is out: the job's final status";
  EXPECT_EQ(done.JobError, 0);
  ASSERT_EQ(mfd.EndPage(h), 0);
  const size_t pageEnd = dev.Commands().size();
  ASSERT_EQ(mfd.StartPage(h), 0);
  EXPECT_EQ(Status(h).JobStatus, MFD_JOB_PENDING) << "the next page is not scanned yet";
  ASSERT_EQ(mfd.EndPage(h), 0);
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);

  // open: partition 1 freed, status; status query; start: partitions freed,
  // 0x40000 given; the transfer's three commands, the image requests, the
  // status after the data; the status query after the page; the end's free.
  const std::vector<BYTE> road = {0xCF, 0xF3, 0xF3, 0xCF, 0xCF, 0xDB, 0xDD, 0xDE, 0xD4, 0xF3, 0xD4, 0xF3, 0xCF};
  std::vector<BYTE> got = Opcodes(before, pageEnd);
  // The page wait's 32-byte requests merge with the data requests unless a
  // status query falls between them.
  EXPECT_EQ(got, road);
  auto cmds = dev.Commands();
  std::vector<devsim::CommandRecord> mine(cmds.begin() + static_cast<long>(before),
                                          cmds.begin() + static_cast<long>(pageEnd));
  ASSERT_GE(mine.size(), 5u);
  // The partitions: list byte 0 the partition, bytes 2-5 the size (big-endian).
  std::vector<std::pair<int, DWORD>> partitions;
  for (const auto& c : mine)
    if (c.opcode == 0xCF && c.received.size() >= 16)
      partitions.push_back({c.received[10], static_cast<DWORD>((c.received[12] << 24) | (c.received[13] << 16) |
                                                               (c.received[14] << 8) | c.received[15])});
  const std::vector<std::pair<int, DWORD>> wantPartitions = {{1, 0}, {1, 0}, {1, 0x40000}, {1, 0}};
  EXPECT_EQ(partitions, wantPartitions);
  // Image requests of the 48 KB block, then the page wait's of 32 bytes
  // (the length in command block bytes 7-8 counts a 4-byte header).
  std::vector<int> lengths;
  for (const auto& c : mine)
    if (c.opcode == 0xD4 && c.received.size() >= 10) {
      int n = (c.received[7] << 8 | c.received[8]) - 4;
      if (lengths.empty() || lengths.back() != n) lengths.push_back(n);
    }
  EXPECT_EQ(lengths, (std::vector<int>{49152, 32}));
}

// Blocks go straight into the ring where the whole block fits before the
// ring's end, through the transfer's own buffer where it would wrap: the
// page comes out the same whichever way each block went, and every request
// asks for the whole block.
TEST_F(ScanDevTest, APageThroughRingsThatWrapAnywhere) {
  struct Case {
    DWORD ring;
    const char* why;
  };
  const Case cases[] = {
      {49152, "one block: every block fits, at the ring's start"},
      {49152 + 24576, "a block and a half: every other block wraps"},
      {49152 * 2 + 1, "one byte more than two blocks"},
      {100000, "wraps at a different place each time round"},
      {2560000, "the scan client's ring"},
  };
  Script("scan-speed max\neject 0");
  MfdHandle h = Open();
  Window w;
  w.dpi = 150;
  w.colour = SCAN_COLOR_RGB;
  SetWindow(h, w);
  const Bytes chart = devsim::RenderScan(devsim::Model::QD250, SimWindow(w, 8, 24), 0);
  ASSERT_GT(chart.size(), 4u * 49152) << "the page spans several blocks";
  for (const Case& c : cases) {
    size_t before = dev.Commands().size();
    ASSERT_EQ(mfd.StartPage(h), 0) << c.why;
    {
      RingReader reader(c.ring);
      ASSERT_EQ(mfd.TransferData(h, reader.Ring()), 0) << c.why;
      EXPECT_TRUE(reader.EndOfData()) << c.why;
      EXPECT_EQ(reader.Data().size(), chart.size()) << c.why;
      EXPECT_TRUE(reader.Data() == chart) << c.why;
    }
    ASSERT_EQ(mfd.EndPage(h), 0) << c.why;
    auto cmds = dev.Commands();
    auto lengths = RequestLengths({cmds.begin() + static_cast<long>(before), cmds.end()});
    ASSERT_FALSE(lengths.empty()) << c.why;
    EXPECT_EQ(lengths.front(), 49152) << c.why << ": the data requests ask for the whole block";
  }
  mfd.CloseDev(h, 0);
}

TEST_F(ScanDevTest, TheWindowOfEachColourType) {
  struct Case {
    DWORD colour, halftone;
    BYTE composition, bits, brightness, contrast, mode;
    const char* why;
  };
  const Case cases[] = {
      {SCAN_COLOR_BW, 1, 2, 1, 0x40, 0x50, 1, "halftone: brightness and contrast from the client"},
      {SCAN_COLOR_BW, 0, 1, 1, 0x40, 0x50, 1, "threshold"},
      {SCAN_COLOR_GREY, 0, 4, 8, 0, 0x7F, 0xFF, "grey"},
      {SCAN_COLOR_RGB, 0, 8, 24, 0, 0x7F, 0xFF, "colour"},
  };
  Script("scan-speed max\neject 0");
  MfdHandle h = Open();
  for (const Case& c : cases) {
    Window w;
    w.dpi = 150;
    w.colour = c.colour;
    w.halftone = c.halftone;
    w.brightness = 0x140;  // only the low byte goes to the device
    w.contrast = 0x250;
    SetWindow(h, w);
    size_t before = dev.Commands().size();
    ASSERT_EQ(mfd.StartPage(h), 0);
    {
      RingReader reader;
      ASSERT_EQ(mfd.TransferData(h, reader.Ring()), 0) << c.why;
      EXPECT_EQ(reader.Data(), devsim::RenderScan(devsim::Model::QD250, SimWindow(w, c.composition, c.bits), 0))
          << c.why;
    }
    ASSERT_EQ(mfd.EndPage(h), 0);
    auto cmds = dev.Commands();
    auto lists = WindowLists({cmds.begin() + static_cast<long>(before), cmds.end()});
    ASSERT_EQ(lists.size(), 1u) << c.why;
    Bytes l = lists[0];
    Bytes want(46, 0);
    // 1200, 600, 2400 and 1800 units at 150 dpi: 150, 75, 300 and 225 pixels.
    const BYTE head[24] = {0, 0, 0, 0,    0x10, 150, 0x10, 150,  0, 0, 0, 0x96,
                           0, 0, 0, 0x4B, 0,    0,   0x01, 0x2C, 0, 0, 0, 0xE1};
    memcpy(want.data(), head, 24);
    want[24] = c.composition;
    want[25] = c.bits;
    want[30] = c.brightness;
    want[31] = c.contrast;
    want[32] = c.mode;
    want[35] = 0x81;
    want[45] = l[45];  // the command set's checksum
    EXPECT_EQ(l, want) << c.why;
  }
  mfd.CloseDev(h, 0);
}

TEST_F(ScanDevTest, TheReadSizeSetsTheBlock) {
  struct Case {
    const char* readSize;
    int block;
  };
  const Case cases[] = {{"0", 49152}, {"1", 1024}, {"48", 49152}, {"63", 64512}, {"64", 49152}, {"-5", 49152}};
  Script("scan-speed max\neject 0");
  MfdHandle h = Open();
  Window w;
  w.width = 10200;  // 850 pixels of 100 lines: two blocks of the default
  w.height = 1200;
  w.left = w.top = 0;
  SetWindow(h, w);
  for (const Case& c : cases) {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini",
                          std::string(kDevList) + "[Scan]\r\nReadSize=" + c.readSize + "\r\n");
    size_t before = dev.Commands().size();
    ASSERT_EQ(mfd.StartPage(h), 0);
    RingReader reader;
    ASSERT_EQ(mfd.TransferData(h, reader.Ring()), 0) << c.readSize;
    EXPECT_EQ(reader.Data().size(), 85000u) << c.readSize;
    ASSERT_EQ(mfd.EndPage(h), 0);
    auto cmds = dev.Commands();
    auto lengths = RequestLengths({cmds.begin() + static_cast<long>(before), cmds.end()});
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths.front(), c.block) << c.readSize;
  }
  mfd.CloseDev(h, 0);
}

TEST_F(ScanDevTest, AFeederJobOfTwoSheets) {
  Script("scan-speed max\neject 0\nfeeder-sheets 2");
  MfdHandle h = Open();
  Window w;
  w.unit = SCAN_UNIT_ADF;
  w.left = w.top = 0;
  w.width = 2400;
  w.height = 3000;
  w.dpi = 50;
  SetWindow(h, w);
  size_t before = dev.Commands().size();
  const struct {
    DWORD adfAfter;
    WORD job, error;
  } pages[] = {{ADF_DOCUMENT_READY, MFD_JOB_PENDING, 0}, {ADF_NO_DOCUMENT, MFD_JOB_COMPLETE, MFDERR_NO_PAPER}};
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(mfd.StartPage(h), 0) << p;
    RingReader reader;
    ASSERT_EQ(mfd.TransferData(h, reader.Ring()), 0) << p;
    devsim::ScanWindow sw = SimWindow(w, 4, 8);
    sw.feeder = true;
    // The device object passes the whole sheet on: the window's lines, then
    // the sheet's lines below the window.
    const Bytes& data = reader.Data();
    Bytes window = devsim::RenderScan(devsim::Model::QD250, sw, p + 1);
    devsim::ScanWindow sheet = sw;
    sheet.height = devsim::kFeederSheetLength - sw.top;
    Bytes whole = devsim::RenderScan(devsim::Model::QD250, sheet, p + 1);
    ASSERT_GT(data.size(), window.size()) << "sheet " << p + 1 << ": the rest follows the window";
    EXPECT_TRUE(std::equal(window.begin(), window.end(), data.begin())) << "sheet " << p + 1 << ": the window";
    EXPECT_EQ(data.size(), whole.size()) << "sheet " << p + 1;
    EXPECT_TRUE(data == whole) << "sheet " << p + 1 << ": the chart below the window to the sheet's end";
    MfdJobStatus st = Status(h);
    EXPECT_EQ(st.JobStatus, pages[p].job) << p;
    EXPECT_EQ(st.JobError, pages[p].error) << p;
    DWORD adf = 0;
    ASSERT_EQ(mfd.GetParam(h, ZYARMID_SCAN_ADF_STATUS, &adf, nullptr), 0);
    EXPECT_EQ(adf, pages[p].adfAfter) << p;
    ASSERT_EQ(mfd.EndPage(h), 0);
  }
  auto cmds = dev.Commands();
  int stops = 0;
  for (size_t i = before; i < cmds.size(); ++i) stops += cmds[i].opcode == 0xEF;
  EXPECT_EQ(stops, 1) << "the scanner unit stops after the first sheet only";
  mfd.CloseDev(h, 0);
}

TEST_F(ScanDevTest, DataTimesAndTheirBounds) {
  struct Case {
    const char* script;
    WORD result;
    DWORD atLeastMs, belowMs;
    bool endOfData;
    const char* why;
  };
  const Case cases[] = {
      {"no-data 31000", MFDERR_DEVICE_ERROR, 30000, 40000, false, "no data for 31 s"},
      {"scan-speed max\nno-data 31000", MFDERR_DEVICE_ERROR, 30000, 40000, false, "no data for 31 s at full speed"},
      {"no-data 20000\ngap 20000", 0, 40000, 70000, true, "20 s, data, 20 s: the clock starts again"},
      {"scan-speed max\nempty-last", 0, 0, 10000, true, "an empty last block ends the data"},
      {"scan-speed max\nbusy db 11", MFDERR_BUSY, 10000, 15000, false, "ten waits of 1000 ms"},
      {"scan-speed max\nbusy db 10", 0, 10000, 15000, true, "the eleventh try is taken"},
      // Last: the device goes on ejecting after it.
      {"scan-speed max\neject 40000", MFDERR_PAPER_JAM, 30000, 40000, true, "a page that never leaves"},
  };
  for (const Case& c : cases) {
    dev.ClearFaults();
    Script("scan-speed 600\nno-data 0\ngap 0\neject 0");
    Script(c.script);
    MfdHandle h = Open();
    Window w;
    w.left = w.top = 0;
    w.width = 10200;
    w.height = 1200;
    SetWindow(h, w);
    ASSERT_EQ(mfd.StartPage(h), 0) << c.why;
    RingReader reader;
    DWORD start = GetTickCount();
    EXPECT_EQ(mfd.TransferData(h, reader.Ring()), c.result) << c.why;
    DWORD took = Since(start);
    EXPECT_GE(took, c.atLeastMs) << c.why;
    EXPECT_LT(took, c.belowMs) << c.why;
    EXPECT_EQ(reader.EndOfData(), c.endOfData) << c.why;
    if (c.result == 0) {
      EXPECT_EQ(reader.Data().size(), 85000u) << c.why;
    }
    mfd.AbortJob(h);  // the device's scan may still run after a failure
    mfd.EndPage(h);
    mfd.CloseDev(h, 0);
  }
}

TEST_F(ScanDevTest, ScanThreadsAbortBeforeDuringAndInThePageWait) {
  struct Case {
    const char* script;
    int abortAfterMs;  // -1: before the transfer
    WORD result;
    const char* why;
  };
  const Case cases[] = {
      {"scan-speed 10", -1, MFDERR_ABORT, "before: nothing is started"},
      {"scan-speed 10", 3000, MFDERR_ABORT, "during the data"},
      {"scan-speed max\neject 20000", 3000, 0, "in the page wait: only the wait ends"},
  };
  for (const Case& c : cases) {
    Script(c.script);
    MfdHandle h = Open();
    Window w;
    SetWindow(h, w);
    ASSERT_EQ(mfd.StartPage(h), 0);
    size_t before = dev.Commands().size();
    if (c.abortAfterMs < 0) {
      EXPECT_EQ(mfd.AbortJob(h), 0);
    }
    RingReader reader;
    std::thread aborter;
    if (c.abortAfterMs >= 0)
      aborter = std::thread([&] {
        Sleep(static_cast<DWORD>(c.abortAfterMs));
        EXPECT_EQ(mfd.AbortJob(h), 0);
      });
    DWORD start = GetTickCount();
    EXPECT_EQ(mfd.TransferData(h, reader.Ring()), c.result) << c.why;
    if (aborter.joinable()) aborter.join();
    EXPECT_LT(Since(start), 15000u) << c.why;
    if (c.abortAfterMs < 0) {
      auto cmds = dev.Commands();
      for (size_t i = before; i < cmds.size(); ++i) EXPECT_NE(cmds[i].opcode, 0xDB) << c.why;
    }
    mfd.EndPage(h);
    mfd.CloseDev(h, 0);
    Script("scan-speed max\neject 0");
  }
}

TEST_F(ScanDevTest, AJamHalfWayAndAnUnplugMidPage) {
  Script("scan-speed 20\neject 0\nfeeder-sheets 2\njam 1");
  MfdHandle h = Open();
  Window w;
  w.unit = SCAN_UNIT_ADF;
  w.left = w.top = 0;
  w.width = 2400;
  w.height = 3000;
  SetWindow(h, w);
  ASSERT_EQ(mfd.StartPage(h), 0);
  {
    RingReader reader;
    size_t before = dev.Commands().size();
    EXPECT_EQ(mfd.TransferData(h, reader.Ring()), MFDERR_PAPER_JAM);
    EXPECT_LT(dev.Commands().size() - before, 5000u);
    EXPECT_FALSE(reader.EndOfData());
    size_t page = devsim::RenderScan(devsim::Model::QD250, SimWindow(w, 4, 8), 1).size();
    EXPECT_GT(reader.Data().size(), 0u) << "the data so far stays in the ring";
    EXPECT_LT(reader.Data().size(), page);
  }
  MfdJobStatus st = Status(h);
  EXPECT_EQ(st.JobStatus, MFD_JOB_FAILURE);
  EXPECT_EQ(st.JobError, MFDERR_PAPER_JAM);
  DWORD adf = 0;
  mfd.GetParam(h, ZYAID_ADF_STATUS, &adf, nullptr);
  EXPECT_EQ(adf, ADF_PAPER_JAM);
  mfd.EndPage(h);
  mfd.CloseDev(h, 0);

  // The device goes away in the middle of a flatbed page.
  Script("feeder-sheets 0\nscan-speed 200\nunplug d4 3");
  h = Open();
  Window f;
  SetWindow(h, f);
  ASSERT_EQ(mfd.StartPage(h), 0);
  size_t before = dev.Commands().size();
  {
    RingReader reader;
    EXPECT_NE(mfd.TransferData(h, reader.Ring()), 0);
  }
  // The device leaves a moment after the request that met the unplug: a
  // command in between may still be answered.
  for (int i = 0; i < 500 && dev.Plugged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(dev.Plugged());
  EXPECT_EQ(Status(h).JobStatus, MFD_JOB_FAILURE) << "the status query fails too";
  EXPECT_LT(dev.Commands().size() - before, 200u);
  mfd.EndPage(h);
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);
}

// A block the ring does not take ends the transfer at once: 26 for a ring
// that takes no more data, 10 for one its reader aborted; the device's scan
// is stopped and the status queried, no page wait follows, and the next page
// starts at once.
TEST_F(ScanDevTest, ABlockTheRingRefusesEndsTheTransfer) {
  Script("scan-speed max\neject 0");
  struct Case {
    void (*spoil)(PZC);
    WORD result;
    const char* why;
  };
  const Case cases[] = {
      {[](PZC r) { ZySrvcZCPutCommit(r, 0, 1); }, MFDERR_DATA_FAULT, "the ring's data has ended"},
      {[](PZC r) { ZySrvcZCAbort(r); }, MFDERR_ABORT, "the reader aborted the ring"},
  };
  for (const Case& c : cases) {
    MfdHandle h = Open();
    Window w;
    SetWindow(h, w);
    ASSERT_EQ(mfd.StartPage(h), 0) << c.why;
    PZC ring = nullptr;
    ASSERT_EQ(ZySrvcZCCreate(&ring, 2560000, nullptr), 0);
    c.spoil(ring);
    size_t before = dev.Commands().size();
    EXPECT_EQ(mfd.TransferData(h, ring), c.result) << c.why;
    EXPECT_EQ(Opcodes(before), (std::vector<BYTE>{0xDB, 0xDD, 0xDE, 0xD4, 0xEF, 0xF3})) << c.why;
    EXPECT_EQ(RequestLengths(dev.Commands()).back(), 49152) << c.why << ": no page wait";
    EXPECT_NE(Status(h).JobStatus, MFD_JOB_COMPLETE) << c.why;
    ZySrvcZCDestroy(ring);
    mfd.EndPage(h);
    EXPECT_EQ(mfd.CloseDev(h, 0), 0);
  }
}

// A refused image-data request ends the page with the refusal's code; the
// device's scan is stopped, so the next page starts at once instead of
// finding the scanner busy.
TEST_F(ScanDevTest, ARefusedImageRequestStopsTheDevicesScan) {
  Script("scan-speed 200\neject 0");
  struct Case {
    const char* refusal;
    WORD result;
    const char* why;
  };
  const Case cases[] = {
      {"refuse d4 04 00 00", MFDERR_DEVICE_ERROR, "a hardware error"},
      {"refuse d4 0b 00 00", MFDERR_ABORT, "the device's forced interruption"},
  };
  for (const Case& c : cases) {
    MfdHandle h = Open();
    Window w;
    SetWindow(h, w);
    Script(c.refusal);
    ASSERT_EQ(mfd.StartPage(h), 0) << c.why;
    size_t before = dev.Commands().size();
    {
      RingReader reader;
      EXPECT_EQ(mfd.TransferData(h, reader.Ring()), c.result) << c.why;
    }
    EXPECT_EQ(Opcodes(before), (std::vector<BYTE>{0xDB, 0xDD, 0xDE, 0xD4, 0xFF, 0xF3, 0xEF, 0xF3})) << c.why;
    mfd.EndPage(h);
    ASSERT_EQ(mfd.StartPage(h), 0) << c.why;
    before = dev.Commands().size();
    {
      RingReader reader;
      EXPECT_EQ(mfd.TransferData(h, reader.Ring()), 0) << c.why << ": the next page";
      EXPECT_TRUE(reader.EndOfData()) << c.why;
    }
    EXPECT_EQ(Opcodes(before).front(), 0xDB) << c.why;
    EXPECT_EQ(Opcodes(before)[1], 0xDD) << c.why << ": the start was taken at once";
    mfd.EndPage(h);
    EXPECT_EQ(mfd.CloseDev(h, 0), 0);
  }
}

TEST_F(ScanDevTest, EdgesOfTheOperations) {
  Script("scan-speed max\neject 0");
  MfdHandle none = reinterpret_cast<MfdHandle>(0x1);
  WORD type = 0;
  char model[128] = "NS-RK5";
  DWORD flag = 0;
  EXPECT_EQ(mfd.OpenDev(kPort, DEVFUNC_FAX_SEND, &none, &type, model, &flag), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(none, reinterpret_cast<MfdHandle>(0x1)) << "no handle written";
  EXPECT_EQ(mfd.OpenDev(nullptr, DEVFUNC_SCAN, &none, &type, model, &flag), MFDERR_INVALID_PARAMETER);
  std::string longPort = "\\\\.\\" + std::string(124, 'u');
  EXPECT_EQ(longPort.size(), 128u);
  EXPECT_EQ(mfd.OpenDev(longPort.c_str(), DEVFUNC_SCAN, &none, &type, model, &flag), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(mfd.CloseDev(nullptr, 0), 0);

  // The scan-job path at any time: an earlier scan-job close in this process
  // has sent later opens of the scan client down the event path for good.
  MfdHandle h = Open(DEVFUNC_SCAN_JOB);
  struct Call {
    std::function<WORD()> call;
    WORD result;
    const char* why;
  };
  DWORD v1 = 7, v2 = 7, value = 5;
  MfdJobStatus st = {};
  WORD length = 0;
  const Call calls[] = {
      {[&] { return mfd.QueryDevCap(h, 1, 2, 3, 4); }, MFDERR_FNC_NOT_SUPPORTED, "no device caps"},
      {[&] { return mfd.SetDevCap(h, 1, 2, 3); }, MFDERR_FNC_NOT_SUPPORTED, "no device caps"},
      {[&] { return mfd.QueryStatus(h, 1002, &st, sizeof st, &length); }, MFDERR_STAT_NOT_RECOGNIZED, "id 1002"},
      {[&] { return mfd.QueryStatus(h, MFD_STATUS_JOB, &st, 4, &length); }, MFDERR_STAT_OVERFLOW, "size 4"},
      {[&] { return mfd.QueryStatus(h, MFD_STATUS_JOB, nullptr, 8, &length); }, MFDERR_INVALID_PARAMETER, "no buffer"},
      {[&] { return mfd.SetParam(h, 999, &value, 0); }, MFDERR_PARAM_NOT_RECOGNIZED, "unknown id"},
      {[&] { return mfd.SetParam(h, ZYARMID_DATA_FMT, nullptr, 0); }, MFDERR_INVALID_PARAMETER, "no value"},
      {[&] { return mfd.GetParam(h, 999, &v1, &v2); }, MFDERR_PARAM_NOT_RECOGNIZED, "unknown id"},
      {[&] { return mfd.GetParam(h, ZYARMID_DATA_FMT, nullptr, nullptr); }, 0, "null values"},
      {[&] { return mfd.TransferData(h, nullptr); }, MFDERR_INVALID_PARAMETER, "no ring"},
      {[&] { return mfd.AbortJob(h); }, 0, "abort before any transfer"},
      {[&] { return mfd.EventFunc(h, 1, nullptr, nullptr); }, MFDERR_FNC_NOT_SUPPORTED, "no event object"},
  };
  for (const Call& c : calls) EXPECT_EQ(c.call(), c.result) << c.why;
  EXPECT_EQ(length, 8) << "the record's length, also when it does not fit";
  ASSERT_EQ(mfd.SetParam(h, ZYARMID_DATA_FMT, &value, 0), 0);
  EXPECT_EQ(mfd.GetParam(h, ZYARMID_DATA_FMT, &v1, &v2), 0);
  EXPECT_EQ(v1, 5u);
  EXPECT_EQ(v2, 0u);
  EXPECT_EQ(mfd.GetParam(h, ZYARMID_DEVICE_TYPE, &v1, nullptr), 0);
  EXPECT_EQ(v1, DEVICE_QD250);
  // Resolutions that do not fit beside bit 0x1000: refused before anything is sent.
  for (DWORD dpi : {0u, 4096u, 70000u}) {
    Window w;
    w.dpi = dpi;
    SetWindow(h, w);
    size_t before = dev.Commands().size();
    ASSERT_EQ(mfd.StartPage(h), 0);
    size_t started = dev.Commands().size();
    RingReader reader;
    EXPECT_EQ(mfd.TransferData(h, reader.Ring()), MFDERR_PARAM_RANGE_ERROR) << dpi;
    EXPECT_EQ(dev.Commands().size(), started) << dpi;
    EXPECT_GT(started, before);
    mfd.EndPage(h);
  }
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);
}

TEST_F(ScanDevTest, TheProgramOfTheCommandLineChoosesThePath) {
  struct Case {
    const char* commandLine;
    int paths;  // bit 0 the first open, bit 1 the open after a close, on the event path
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\system32\\svchost.exe -k imgsvc", 3},  // WIA
      {"C:\\WINDOWS\\SYSTEM\\STIMON.EXE", 3},               // STI
      {"C:\\WINDOWS\\system32\\stisvc.exe", 3},             // STI
      {"ZEZEzo.exe", 2},  // the first scan-job close clears the scan-job path for good
      {"C:\\WINDOWS\\Explorer.EXE", 2},
      {"C:\\tests\\plain.exe /scan", 2},
      {"prog.exe svchost", 2},  // an argument never names the process
  };
  Script("scan-speed max\neject 0");
  for (const Case& c : cases) {
    Child child;
    ASSERT_TRUE(child.Start(c.commandLine, "paths")) << GetLastError();
    EXPECT_EQ(child.Wait(), c.paths) << c.commandLine;
  }
  EXPECT_EQ(dev.GetStats().pendingEventWaits, 0) << "no event request outlives its process";
}

// An event thread that waits for the command mutex, which the opening
// thread itself holds, is left at the open's stop instead of hanging it,
// and ends unharmed once let go, after the shutdown and the module's release.
TEST_F(ScanDevTest, ScanThreadsAnEventThreadInTheCommandMutexIsLeftAfterItsLimit) {
  Script("scan-speed max\neject 0");
  Child child;
  ASSERT_TRUE(child.Start("C:\\WINDOWS\\system32\\svchost.exe -k imgsvc", "stuck"));
  int code = child.Wait(600000);
  if (code == -1) {
    TerminateProcess(child.pi.hProcess, 998);
    CloseHandle(child.pi.hProcess);
    CloseHandle(child.pi.hThread);
  }
  EXPECT_EQ(code, 0) << "-1: the open hung; a signal number: the left thread met freed memory or code";
}

TEST_F(ScanDevTest, ScanThreadsTwoProcessesScanAndPollWithoutOverlap) {
  Script("scan-speed max\neject 0");
  MfdHandle h = Open();
  Child child;
  ASSERT_TRUE(child.Start("C:\\tests\\scanner.exe", "scan"));
  int polls = 0;
  while (WaitForSingleObject(child.pi.hProcess, 0) == WAIT_TIMEOUT && polls < 5000) {
    MfdJobStatus st = {};
    WORD length = 0;
    EXPECT_EQ(mfd.QueryStatus(h, MFD_STATUS_JOB, &st, sizeof st, &length), 0);
    ++polls;
  }
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_GT(polls, 0);
  EXPECT_EQ(dev.OverlappingExchanges(), 0) << "the command mutex orders both processes' commands";
  mfd.CloseDev(h, 0);
}

// The fax build's table: the country code at 240 in place of the event
// function, and only the fax device functions.
TEST(FaxBuildExports, TheFaxBuildsTable) {
  HMODULE m = LoadLibraryA("faxdev.DLL");
  ASSERT_NE(m, nullptr) << GetLastError();
  void* country = reinterpret_cast<void*>(GetProcAddress(m, "MfdGetCountryCode"));
  ASSERT_NE(country, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(240))), country);
  EXPECT_EQ(GetProcAddress(m, "MfdEventFunc"), nullptr);
  struct Export {
    const char* name;
    WORD ordinal;
  };
  const Export exports[] = {{"MfdInitialize", 110},  {"MfdShutdown", 120},    {"MfdOpenDev", 130},
                            {"MfdCloseDev", 140},    {"MfdQueryDevCap", 150}, {"MfdSetDevCap", 160},
                            {"MfdQueryStatus", 170}, {"MfdSetParam", 180},    {"MfdGetParam", 190},
                            {"MfdStartPage", 200},   {"MfdEndPage", 210},     {"MfdTransferData", 220},
                            {"MfdAbortJob", 230}};
  for (const Export& e : exports) {
    void* byName = reinterpret_cast<void*>(GetProcAddress(m, e.name));
    EXPECT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(e.ordinal))), byName) << e.name;
  }
  auto init = reinterpret_cast<PFN_MfdInitialize>(reinterpret_cast<void*>(GetProcAddress(m, "MfdInitialize")));
  auto open = reinterpret_cast<PFN_MfdOpenDev>(reinterpret_cast<void*>(GetProcAddress(m, "MfdOpenDev")));
  auto shutdown = reinterpret_cast<PFN_MfdShutdown>(reinterpret_cast<void*>(GetProcAddress(m, "MfdShutdown")));
  ASSERT_EQ(init(), 0);
  MfdHandle h = nullptr;
  WORD type = 0;
  char model[128] = "QD250";
  DWORD flag = 0;
  EXPECT_EQ(open("USB001", DEVFUNC_SCAN, &h, &type, model, &flag), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(h, nullptr);
  shutdown();
}

}  // namespace
