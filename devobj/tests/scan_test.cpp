// The scanner build loaded by name and bound by name as the device interface
// binds it, over the real command set and transport, against the simulated
// device: the road of one page into a ring, the windows of each colour type,
// the feeder, and the faults of a transfer with their bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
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

// A ring emptied by a reader thread, as the scan client's.
class RingReader {
 public:
  explicit RingReader(DWORD size = 2560000) {
    EXPECT_EQ(ZySrvcZCCreate(&ring_, size, nullptr), 0);
    thread_ = std::thread([this] {
      std::vector<BYTE> buf(65536);
      for (;;) {
        DWORD n = 0;
        WORD end = 0;
        WORD st = ZySrvcZCGet(ring_, buf.data(), static_cast<DWORD>(buf.size()), &n, &end);
        data_.insert(data_.end(), buf.begin(), buf.begin() + n);
        if (st != 0 || end) {
          end_ = end != 0;
          break;
        }
      }
    });
  }
  ~RingReader() {
    Finish();
    ZySrvcZCDestroy(ring_);
  }
  PZC Ring() const { return ring_; }
  // Ends the reader (an abort wakes it when no end of data came).
  void Finish() {
    if (!thread_.joinable()) return;
    if (!done_) {
      // Give the writer's last put time to arrive, then stop waiting.
      for (int i = 0; i < 200 && !end_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!end_) ZySrvcZCAbort(ring_);
    }
    thread_.join();
    done_ = true;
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
  Bytes data_;
  std::atomic<bool> end_{false};
  bool done_ = false;
};

struct Window {
  DWORD dpi = 100, left = 1200, top = 600, width = 2400, height = 1800;
  DWORD colour = SCAN_COLOR_GREY, halftone = 0, brightness = 0, contrast = 0, unit = SCAN_UNIT_FLATBED;
};

devsim::ScanWindow SimWindow(const Window& w, int composition, int bpp) {
  devsim::ScanWindow sw;
  sw.xdpi = sw.ydpi = static_cast<int>(w.dpi);
  sw.left = static_cast<int>(w.left);
  sw.top = static_cast<int>(w.top);
  sw.width = static_cast<int>(w.width);
  sw.height = static_cast<int>(w.height);
  sw.composition = composition;
  sw.bitsPerPixel = bpp;
  return sw;
}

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
                                             {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH, w.width},
                                             {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT, w.height},
                                             {ZYARMID_SCAN_INITIAL_X, w.left},
                                             {ZYARMID_SCAN_INITIAL_Y, w.top},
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

  MfdJobStatus Status(MfdHandle h) {
    MfdJobStatus s = {};
    WORD length = 0;
    EXPECT_EQ(mfd.QueryStatus(h, MFD_STATUS_JOB, &s, sizeof s, &length), 0);
    EXPECT_EQ(length, 8);
    return s;
  }

  std::vector<BYTE> Opcodes(size_t from = 0) {
    std::vector<BYTE> ops;
    auto cmds = dev.Commands();
    for (size_t i = from; i < cmds.size(); ++i)
      if (ops.empty() || cmds[i].opcode != 0xD4 || ops.back() != 0xD4) ops.push_back(cmds[i].opcode);
    return ops;
  }

  devsim::Device dev;
  Mfd mfd;
};

// Milliseconds of the scaled clock since a tick count.
DWORD Since(DWORD start) { return GetTickCount() - start; }

TEST_F(ScanDevTest, OneFlatbedPageIsTheChartAndTheDeviceSawTheRoad) {
  Script("scan-speed max\neject 100");
  WORD type = 0;
  size_t before = dev.Commands().size();
  MfdHandle h = Open(DEVFUNC_SCAN, kPort, &type);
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
  ASSERT_EQ(mfd.EndPage(h), 0);
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);

  // open: partition 1 freed, status; status query; start: partitions freed,
  // 0x40000 given; the transfer's three commands, the image requests, the
  // status after the data; the end's free.
  const std::vector<BYTE> road = {0xCF, 0xF3, 0xF3, 0xCF, 0xCF, 0xDB, 0xDD, 0xDE, 0xD4, 0xF3, 0xD4, 0xCF};
  std::vector<BYTE> got = Opcodes(before);
  // The page wait's 32-byte requests merge with the data requests unless a
  // status query falls between them.
  EXPECT_EQ(got, road);
  auto cmds = dev.Commands();
  std::vector<devsim::CommandRecord> mine(cmds.begin() + static_cast<long>(before), cmds.end());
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

}  // namespace
