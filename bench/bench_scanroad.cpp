// The WIA scan road, five letter pages per run: devsim serves as its own
// process and the svchost host runs as a child started through the layer's
// CreateProcess under the platform's command line; the host's journal gives
// each acquisition's CPU time, and the time of a run is the mean of pages 2
// to 5 (page 1 carries the start-up). The floor does, in this process, the
// work peer libraries cannot avoid: the page's device bytes received through
// a Unix socket from a child in 49,152-byte blocks, lcms2's transform with the
// root's profile files (colour), a threshold (text), and the BMP written.
// BM_ScanRoad/colour600 takes one 600-dpi colour letter page by callback (101
// MB) and reports as rss_mb how far the host's peak resident size rose above
// its size before the acquisition.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "windows.h"

extern char** environ;

namespace {

std::string g_root;
pid_t g_devsim = 0;

double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool Setup() {
  if (!g_root.empty()) return true;
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl_bench_road_XXXXXX";
  if (!mkdtemp(dir.data())) return false;
  g_root = dir;
  setenv("TESSALINE_ROOT", g_root.c_str(), 1);
  setenv("TESSALINE_TIME_SCALE", "1", 0);
  std::string cmd = std::string("'") + TL_BIN_DIR + "/mkroot' --service-hosts --bin '" + TL_BIN_DIR + "' '" + g_root +
                    "' > /dev/null";
  if (system(cmd.c_str()) != 0) return false;
  std::string devsim = std::string(TL_BIN_DIR) + "/devsim";
  char* argv[] = {devsim.data(), const_cast<char*>("--model"), const_cast<char*>("QD250"),
                  const_cast<char*>("--exit-with-parent"), nullptr};
  if (posix_spawn(&g_devsim, devsim.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  atexit([] {
    if (g_devsim) kill(g_devsim, SIGTERM), waitpid(g_devsim, nullptr, 0);
    std::string rm = "rm -rf '" + g_root + "'";
    if (system(rm.c_str()) != 0) return;
  });
  // The device is served once the host lists it as answering (bounded).
  for (int i = 0; i < 200; ++i) {
    std::string list = std::string("'") + TL_BIN_DIR + "/svchost' -k imgsvc list 2>/dev/null | grep -q 'answering'";
    if (system(list.c_str()) == 0) return true;
    usleep(50000);
  }
  return false;
}

// One run of the host over `pages` pages: each page's CPU time, peak size
// and size before it.
bool RunHost(const std::string& steps, int pages, std::vector<double>* cpu, std::vector<double>* peakKb,
             std::vector<double>* beforeKb) {
  std::string journal = g_root + "/road.log";
  remove(journal.c_str());
  std::string line = "C:\\WINDOWS\\system32\\svchost.exe -k imgsvc --journal " + journal + " " + steps;
  for (int i = 1; i <= pages; ++i) line += " acquire=" + g_root + "/page" + std::to_string(i) + ".bmp";
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  bool done = WaitForSingleObject(pi.hProcess, 600000) == WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!done || code != 0) return false;
  std::ifstream in(journal);
  std::string l;
  while (std::getline(in, l)) {
    size_t at = l.find("acquisition cpu ");
    if (at == std::string::npos) continue;
    double ms = 0, kb = 0, before = 0;
    if (sscanf(l.c_str() + at, "acquisition cpu %lf ms, peak resident %lf KB, resident before %lf KB", &ms, &kb,
               &before) == 3) {
      cpu->push_back(ms);
      peakKb->push_back(kb);
      beforeKb->push_back(before);
    }
  }
  return cpu->size() == static_cast<size_t>(pages);
}

void BM_ScanRoad(benchmark::State& state, const char* steps) {
  if (!Setup()) {
    state.SkipWithError("no root or device");
    return;
  }
  for (auto _ : state) {
    std::vector<double> cpu, peak, before;
    if (!RunHost(steps, 5, &cpu, &peak, &before)) {
      state.SkipWithError("the host did not acquire five pages");
      return;
    }
    double mean = (cpu[1] + cpu[2] + cpu[3] + cpu[4]) / 4;
    state.SetIterationTime(mean / 1e3);
    state.counters["peak_mb"] = peak.back() / 1024;
  }
  state.SetItemsProcessed(state.iterations());
}

// One large page: its CPU time, and the growth of the host's peak resident
// size over its size before the acquisition.
void BM_ScanRoadPage(benchmark::State& state, const char* steps) {
  if (!Setup()) {
    state.SkipWithError("no root or device");
    return;
  }
  for (auto _ : state) {
    std::vector<double> cpu, peak, before;
    if (!RunHost(steps, 1, &cpu, &peak, &before)) {
      state.SkipWithError("the host did not acquire the page");
      return;
    }
    state.SetIterationTime(cpu[0] / 1e3);
    state.counters["rss_mb"] = (peak[0] - before[0]) / 1024;
    state.counters["peak_mb"] = peak[0] / 1024;
  }
  state.SetItemsProcessed(state.iterations());
}

// One run of the host per repetition: a run already takes the mean of four
// pages, and the device's scan speed (600 lines a second) makes a run last
// 15 to 30 s, while its CPU time of tens of milliseconds would have Google
// Benchmark repeat it dozens of times to fill its minimum time.
const char kColour[] = "intent=colour extent=1275,1650 medium=callback";
const char kGrey[] = "intent=grey extent=2550,3300 medium=file";
const char kText[] = "intent=text extent=2550,3300 medium=file";
BENCHMARK_CAPTURE(BM_ScanRoad, colour150, kColour)->Name("BM_ScanRoad/colour150")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ScanRoad, grey300, kGrey)->Name("BM_ScanRoad/grey300")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ScanRoad, text300, kText)->Name("BM_ScanRoad/text300")->UseManualTime()->Iterations(1);
const char kColour600[] = "intent=colour xres=600 yres=600 extent=5100,6600 medium=callback";
BENCHMARK_CAPTURE(BM_ScanRoadPage, colour600, kColour600)
    ->Name("BM_ScanRoad/colour600")
    ->UseManualTime()
    ->Iterations(1);

// ---- the floor ----

enum Kind { kFloorColour, kFloorGrey, kFloorText };

// A buffer the sending child does not inherit: the bench process writes it
// while the child runs, and a shared copy-on-write page would cost each of
// those writes a fault and a flush of every thread's TLB, which the road
// (whose device is a process of its own) never pays.
class PrivateBuffer {
 public:
  explicit PrivateBuffer(size_t size) : size_(size) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    madvise(p, size_, MADV_DONTFORK);
    data_ = static_cast<uint8_t*>(p);
  }
  ~PrivateBuffer() {
    if (data_) munmap(data_, size_);
  }
  PrivateBuffer(const PrivateBuffer&) = delete;
  PrivateBuffer& operator=(const PrivateBuffer&) = delete;
  uint8_t* data() const { return data_; }

 private:
  size_t size_;
  uint8_t* data_ = nullptr;
};

void WriteBmp(const std::string& path, int w, int h, int bits, const uint8_t* rows, size_t size) {
  int palette = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  uint32_t row = static_cast<uint32_t>((w * bits + 31) / 32 * 4), image = row * h, header = 14 + 40 + 4 * palette;
  std::vector<uint8_t> b(header, 0);
  auto put32 = [&b](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  b[0] = 'B', b[1] = 'M';
  put32(2, header + image);
  put32(10, header);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = static_cast<uint8_t>(bits);
  put32(34, image);
  put32(46, static_cast<uint32_t>(palette));
  for (int i = 0; i < palette; ++i) {
    uint8_t v = static_cast<uint8_t>(palette == 2 ? i * 255 : i);
    b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = v;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(b.data(), 1, b.size(), f);
  fwrite(rows, 1, size, f);
  fclose(f);
}

void BM_ScanRoadFloor(benchmark::State& state, Kind kind) {
  if (!Setup()) {
    state.SkipWithError("no root");
    return;
  }
  const int dpi = kind == kFloorColour ? 150 : 300, w = 17 * dpi / 2, h = 11 * dpi;
  const int samples = kind == kFloorColour ? 3 : 1;
  const size_t page = static_cast<size_t>(w) * h * samples;
  const int bits = kind == kFloorColour ? 24 : kind == kFloorGrey ? 8 : 1;
  const size_t stride = static_cast<size_t>((w * bits + 31) / 32 * 4);
  PrivateBuffer bytes(page), rows(stride * h);
  if (!bytes.data() || !rows.data()) {
    state.SkipWithError("no memory");
    return;
  }
  std::string profiles = g_root + "/c/WINDOWS/system32/HVC/Profiles/";
  cmsHPROFILE s = cmsOpenProfileFromFile((profiles + "vorls04b.icm").c_str(), "r");
  cmsHPROFILE d = cmsOpenProfileFromFile((profiles + "hvcz004.icm").c_str(), "r");
  cmsHTRANSFORM t = s && d ? cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_BGR_8, INTENT_PERCEPTUAL, 0) : nullptr;
  if (!t) {
    state.SkipWithError("no transform");
    return;
  }
  for (auto _ : state) {
    double cpu0 = CpuMs();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) break;
    pid_t child = fork();
    if (child == 0) {
      close(sv[0]);
      std::vector<uint8_t> block(49152, 0x80);
      for (size_t sent = 0; sent < page;) {
        size_t n = page - sent < block.size() ? page - sent : block.size();
        ssize_t k = write(sv[1], block.data(), n);
        if (k <= 0) _exit(1);
        sent += static_cast<size_t>(k);
      }
      _exit(0);
    }
    close(sv[1]);
    for (size_t got = 0; got < page;) {
      ssize_t k = read(sv[0], bytes.data() + got, page - got < 49152 ? page - got : 49152);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    close(sv[0]);
    waitpid(child, nullptr, 0);
    memset(rows.data(), 0, stride * h);
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = bytes.data() + static_cast<size_t>(y) * w * samples;
      uint8_t* out = rows.data() + static_cast<size_t>(h - 1 - y) * stride;
      if (kind == kFloorColour)
        cmsDoTransform(t, in, out, static_cast<cmsUInt32Number>(w));
      else if (kind == kFloorGrey)
        memcpy(out, in, static_cast<size_t>(w));
      else
        for (int x = 0; x < w; ++x)
          if (in[x] >= 128) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    WriteBmp(g_root + "/floor.bmp", w, h, bits, rows.data(), stride * h);
    state.SetIterationTime((CpuMs() - cpu0) / 1e3);
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ScanRoadFloor, colour150, kFloorColour)->Name("BM_ScanRoadFloor/colour150")->UseManualTime();
BENCHMARK_CAPTURE(BM_ScanRoadFloor, grey300, kFloorGrey)->Name("BM_ScanRoadFloor/grey300")->UseManualTime();
BENCHMARK_CAPTURE(BM_ScanRoadFloor, text300, kFloorText)->Name("BM_ScanRoadFloor/text300")->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
