// One 2550 x 3300 grey page (8,415,000 bytes) through the scanner device
// object in this process (MfdScan on its scan-job path, the counting
// serialiser, scancmd, scantrans, the layer's USB device file and devsim at
// full scan speed), into a ring that a reader thread empties, against the
// physical floor of its image requests: a socketpair whose other end is a
// thread that reads the 10 request bytes and writes 2 + 4 + 49,152 reply bytes.
// Goal: BM_MfdScanPage at least 0.35 of BM_SocketPairImage/49152.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "mfd_internal.h"
#include "scan.h"

namespace {

constexpr DWORD kPageBytes = 2550u * 3300u;

struct Scanner {
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "BENCHDEV1", 0}};
  mfd::MfdScan scan;
  bool ok = false;
  Scanner() {
    if (!dev.Plug() || !dev.RunScript("scan-speed max\neject 0") || !mfd::CreateTables()) return;
    if (mfd::CommandSetInitialize() != 0) return;
    WORD type = 0;
    char model[128] = "NS-RK5";
    DWORD flag = 0;
    if (scan.OpenDev("\\\\.\\Usbscan0", &type, model, &flag, DEVFUNC_SCAN_JOB) != 0) return;
    const std::pair<WORD, DWORD> params[] = {{ZYARMID_DEVSCAN_PAGE_RESOLUTION_H, 300},
                                             {ZYARMID_DEVSCAN_PAGE_RESOLUTION_V, 300},
                                             {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH, 2550},
                                             {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT, 3300},
                                             {ZYARMID_DATA_FMT, SCAN_COLOR_GREY}};
    for (auto [id, v] : params) {
      DWORD value = v;
      if (scan.SetParam(id, &value, 0) != 0) return;
    }
    ok = true;
  }
};

Scanner& TheScanner() {
  static Scanner s;
  return s;
}

void BM_MfdScanPage(benchmark::State& state) {
  Scanner& s = TheScanner();
  if (!s.ok) return state.SkipWithError("the scanner did not open");
  for (auto _ : state) {
    PZC ring = nullptr;
    if (ZySrvcZCCreate(&ring, 2560000, nullptr) != 0) return state.SkipWithError("no ring");
    std::atomic<DWORD> read{0};
    std::thread reader([&] {
      for (;;) {
        LPBYTE p = nullptr;
        DWORD n = 0;
        WORD end = 0;
        if (ZySrvcZCGetExtent(ring, &p, &n, 262144, INFINITE, &end) != 0) break;
        ZySrvcZCGetCommit(ring, n);
        read += n;
        if (end) break;
      }
    });
    WORD r = s.scan.StartPage();
    if (r == 0) r = s.scan.TransferData(ring);
    if (r != 0) ZySrvcZCAbort(ring);
    reader.join();
    s.scan.EndPage();
    ZySrvcZCDestroy(ring);
    if (r != 0 || read.load() != kPageBytes) return state.SkipWithError("the page did not arrive whole");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageBytes);
}
BENCHMARK(BM_MfdScanPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the image requests' bytes over a socketpair to a thread.
void BM_SocketPairImage(benchmark::State& state) {
  const size_t request = 10, data = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> reply(2 + 4 + data, 0x5A);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
  std::thread peer([&] {
    std::vector<uint8_t> in(request);
    for (;;) {
      size_t got = 0;
      while (got < request) {
        ssize_t n = read(sv[1], in.data() + got, request - got);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      size_t sent = 0;
      while (sent < reply.size()) {
        ssize_t n = write(sv[1], reply.data() + sent, reply.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  });
  std::vector<uint8_t> out(request, 0xD4), in(reply.size());
  for (auto _ : state) {
    if (write(sv[0], out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
    size_t got = 0;
    while (got < in.size()) {
      ssize_t n = read(sv[0], in.data() + got, in.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  shutdown(sv[0], SHUT_RDWR);
  peer.join();
  close(sv[0]);
  close(sv[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SocketPairImage)->Arg(49152)->UseRealTime();

}  // namespace

// A machine root of its own, with the device list the transport reads, at
// time scale 1.
int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 2;
  setenv("TESSALINE_ROOT", root.c_str(), 1);
  setenv("TESSALINE_TIME_SCALE", "1", 1);
  std::filesystem::create_directories(root + "/c/WINDOWS/system32");
  std::ofstream(root + "/c/WINDOWS/system32/devlist50.ini")
      << "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
         "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
         "[Supported Ports]\r\nPort1=USB\r\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (TheScanner().ok) TheScanner().scan.CloseDev(3);
  TheScanner().dev.Unplug();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
