// One 2550 x 3300 grey page (8,415,000 bytes) through the scanner build of
// the device interface, loaded by name as the scanner engines load it
// (ZysifJobStart, ZysifJobRead of 64 KiB until the page ends, ZysifJobEnd),
// against the same page through the device object alone (MfdStartPage,
// MfdTransferData into a ring that a reader thread empties, MfdEndPage);
// devsim runs in the process at full scan speed. The clock runs at a tenth,
// as in the tests that open devsim's device (whose opens and starts fail
// busy at a hundredth), so the scan client's pauses of 250 ms cost what they
// cost there; TL_BENCH_TIME_SCALE sets another scale.
// Goal: BM_ZysifScanPage at least 0.7 of BM_IfDevObjScanPage.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "bench_root.h"
#include "devsim/devsim.h"
#include "mfd.h"
#include "windows.h"
#include "zysif.h"
#include "zysrvc.h"

namespace {

constexpr DWORD kPageBytes = 2550u * 3300u;
const char kPort[] = "\\\\.\\Usbscan0";

template <class F>
bool Bind(HMODULE m, F* f, const char* name) {
  *f = m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
  return *f != nullptr;
}

devsim::Device* Device() {
  static devsim::Device* dev = [] {
    auto* d = new devsim::Device(devsim::Options{devsim::Model::QD250, "BENCHIF1", 0});
    if (!d->Plug() || !d->RunScript("scan-speed max\neject 0")) {
      delete d;
      return static_cast<devsim::Device*>(nullptr);
    }
    return d;
  }();
  return dev;
}

ZYSIF_SCAN_JOB GreyPage() {
  ZYSIF_SCAN_JOB j = {};
  j.ResolutionH = j.ResolutionV = 300;
  // The window in pixels and lines at the resolution: a letter page.
  j.PixelWidth = 2550;
  j.PixelHeight = 3300;
  j.DataFormat = SCAN_COLOR_GREY;
  j.Brightness = j.Contrast = 0x80;
  j.ScanUnitType = SCAN_UNIT_FLATBED;
  return j;
}

void BM_ZysifScanPage(benchmark::State& state) {
  if (!Device()) return state.SkipWithError("devsim did not plug");
  HMODULE m = LoadLibraryA("scanif.DLL");
  PFN_ZysifInitialize init;
  PFN_ZysifShutdown shutdown;
  PFN_ZysifOpenDevice open;
  PFN_ZysifCloseDevice close;
  PFN_ZysifJobStart start;
  PFN_ZysifJobRead read;
  PFN_ZysifJobEnd end;
  if (!Bind(m, &init, "ZysifInitialize") || !Bind(m, &shutdown, "ZysifShutdown") ||
      !Bind(m, &open, "ZysifOpenDevice") || !Bind(m, &close, "ZysifCloseDevice") || !Bind(m, &start, "ZysifJobStart") ||
      !Bind(m, &read, "ZysifJobRead") || !Bind(m, &end, "ZysifJobEnd"))
    return state.SkipWithError("scanif.DLL did not load");
  ZysifHandle h = nullptr;
  if (init() != 0 || open(ZYSIF_CLIENT_SCAN, "NS-RK5", kPort, &h) != 0) {
    shutdown();
    return state.SkipWithError("the scan client did not open");
  }
  std::vector<BYTE> buffer(65536);
  for (auto _ : state) {
    ZYSIF_SCAN_JOB job = GreyPage();
    DWORD unused = 0;
    size_t total = 0;
    WORD pageState = MJOB_NO_DATA;
    DWORD r = start(h, &job, &unused);
    for (int i = 0; r == 0 && i < 1000000; ++i) {
      DWORD n = 0;
      r = read(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &pageState);
      total += n;
      if (pageState == MJOB_END_PAGE || pageState == MJOB_END_DATA) break;
    }
    end(h);
    if (r != 0 || total != kPageBytes) {
      fprintf(stderr, "scanif: result %u after %zu bytes\n", static_cast<unsigned>(r), total);
      state.SkipWithError("the page did not arrive whole");
      break;
    }
  }
  close(h);
  shutdown();
  FreeLibrary(m);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageBytes);
}
BENCHMARK(BM_ZysifScanPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IfDevObjScanPage(benchmark::State& state) {
  if (!Device()) return state.SkipWithError("devsim did not plug");
  HMODULE dev = LoadLibraryA("scandev.DLL"), util = LoadLibraryA("scanutil.DLL");
  PFN_MfdInitialize init;
  PFN_MfdShutdown shutdown;
  PFN_MfdOpenDev open;
  PFN_MfdCloseDev close;
  PFN_MfdSetParam set;
  PFN_MfdStartPage startPage;
  PFN_MfdTransferData transfer;
  PFN_MfdEndPage endPage;
  PFN_ZySrvcZCCreate create;
  PFN_ZySrvcZCDestroy destroy;
  PFN_ZySrvcZCGetExtent getExtent;
  PFN_ZySrvcZCGetCommit getCommit;
  PFN_ZySrvcZCAbort abort;
  if (!Bind(dev, &init, "MfdInitialize") || !Bind(dev, &shutdown, "MfdShutdown") || !Bind(dev, &open, "MfdOpenDev") ||
      !Bind(dev, &close, "MfdCloseDev") || !Bind(dev, &set, "MfdSetParam") || !Bind(dev, &startPage, "MfdStartPage") ||
      !Bind(dev, &transfer, "MfdTransferData") || !Bind(dev, &endPage, "MfdEndPage") ||
      !Bind(util, &create, "ZySrvcZCCreate") || !Bind(util, &destroy, "ZySrvcZCDestroy") ||
      !Bind(util, &getExtent, "ZySrvcZCGetExtent") || !Bind(util, &getCommit, "ZySrvcZCGetCommit") ||
      !Bind(util, &abort, "ZySrvcZCAbort"))
    return state.SkipWithError("scandev.DLL or scanutil.DLL did not load");
  MfdHandle h = nullptr;
  WORD type = 0;
  char model[128] = "NS-RK5";
  DWORD flag = 0;
  if (init() != 0 || open(kPort, DEVFUNC_SCAN_JOB, &h, &type, model, &flag) != 0) {
    shutdown();
    return state.SkipWithError("the device object did not open");
  }
  ZYSIF_SCAN_JOB job = GreyPage();
  const std::pair<WORD, DWORD*> params[] = {{ZYARMID_DEVSCAN_PAGE_RESOLUTION_H, &job.ResolutionH},
                                            {ZYARMID_DEVSCAN_PAGE_RESOLUTION_V, &job.ResolutionV},
                                            {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH, &job.PixelWidth},
                                            {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT, &job.PixelHeight},
                                            {ZYARMID_DATA_FMT, &job.DataFormat},
                                            {ZYARMID_SCAN_UNIT_TYPE, &job.ScanUnitType}};
  for (auto [id, value] : params)
    if (set(h, id, value, 0) != 0) {
      close(h, 3);
      shutdown();
      return state.SkipWithError("a page parameter was refused");
    }
  for (auto _ : state) {
    PZC ring = nullptr;
    if (create(&ring, 2560000, nullptr) != 0) {
      state.SkipWithError("no ring");
      break;
    }
    std::atomic<DWORD> got{0};
    std::thread reader([&] {
      for (;;) {
        LPBYTE p = nullptr;
        DWORD n = 0;
        WORD last = 0;
        if (getExtent(ring, &p, &n, 65536, INFINITE, &last) != 0) break;
        getCommit(ring, n);
        got += n;
        if (last) break;
      }
    });
    WORD r = startPage(h);
    if (r == 0) r = transfer(h, ring);
    if (r != 0) abort(ring);
    reader.join();
    endPage(h);
    destroy(ring);
    if (r != 0 || got.load() != kPageBytes) {
      fprintf(stderr, "scandev: result %u after %u bytes\n", static_cast<unsigned>(r),
              static_cast<unsigned>(got.load()));
      state.SkipWithError("the page did not arrive whole");
      break;
    }
  }
  close(h, 3);
  shutdown();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageBytes);
}
BENCHMARK(BM_IfDevObjScanPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A root laid out by the build's mkroot (module links, devlist50.ini), the
// clock scaled before the layer starts.
int main(int argc, char** argv) {
  const char* scale = getenv("TL_BENCH_TIME_SCALE");
  setenv("TESSALINE_TIME_SCALE", scale && *scale ? scale : "10", 1);
  if (!MakeBenchRoot(TL_BIN_DIR)) return 2;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Device()) Device()->Unplug();
  return 0;
}
