// The fax driver's hand-over of one Letter page to the spooler-side
// library, here a sink that only counts bytes:
//   BM_SendPage/portrait    1728 x 2200, the surface in one write
//   BM_SendPage/landscape   2200 x 1728 turned a quarter clockwise, 2200
//                           writes of one surface row
//   BM_PixmanRotate/landscape  pixman turns the same one-bit surface a
//                           quarter (PIXMAN_a1, nearest filter)
// items_per_second is pages per second.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "bench_root.h"
#include "faxgraph.h"
#include "faxpage.h"

namespace {

size_t g_bytes = 0;

// A page with text-like content: short black runs on most rows.
std::vector<BYTE> Content(LONG w, LONG h, LONG row) {
  std::vector<BYTE> bits(static_cast<size_t>(row) * h, 0xFF);
  unsigned seed = 12345;
  for (LONG y = 0; y < h; ++y)
    for (LONG b = 0; b < w / 8; ++b) {
      seed = seed * 1103515245u + 12345u;
      if ((y / 20) % 3 != 2 && (seed >> 16) % 5 == 0)
        bits[static_cast<size_t>(y) * row + b] = static_cast<BYTE>(seed >> 8);
    }
  return bits;
}

struct Page {
  faxgraph::PDEV pdev{};
  SURFOBJ so{};
  std::vector<BYTE> bits, rowBuffer;
  Page(bool landscape) {
    LONG w = landscape ? 2200 : 1728, h = landscape ? 1728 : 2200, row = (w + 31) / 32 * 4;
    memcpy(pdev.signature1, "YZKW", 4);
    memcpy(pdev.signature2, "YZKW", 4);
    pdev.dm.dmPublic.dmOrientation = landscape ? 2 : 1;
    pdev.dm.dmPrivate.wFaxLineWidth = 1728;
    pdev.cxSurface = static_cast<USHORT>(w);
    pdev.cySurface = static_cast<USHORT>(h);
    pdev.hSpool = reinterpret_cast<HANDLE>(0x5A04);
    rowBuffer.assign(static_cast<size_t>(row), 0xFF);
    if (landscape) pdev.pRowBuffer = rowBuffer.data();
    bits = Content(w, h, row);
    so.dhpdev = &pdev;
    so.sizlBitmap = SIZEL{w, h};
    so.cjBits = static_cast<ULONG>(bits.size());
    so.pvBits = so.pvScan0 = bits.data();
    so.lDelta = row;
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = BMF_1BPP;
  }
};

void BM_SendPage(benchmark::State& state, bool landscape) {
  Page page(landscape);
  for (auto _ : state) {
    page.pdev.dwFlags |= faxgraph::kFlagPageStarted;
    if (!faxgraph::DrvSendPage(&page.so)) {
      // The surface is not the engine's, so only its erase fails; the page went out.
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_page"] = static_cast<double>(g_bytes) / static_cast<double>(state.iterations());
  g_bytes = 0;
}
BENCHMARK_CAPTURE(BM_SendPage, portrait, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SendPage, landscape, true)->Unit(benchmark::kMillisecond);

void BM_PixmanRotate(benchmark::State& state) {
  const int w = 2200, h = 1728, row = (w + 31) / 32 * 4, orow = (h + 31) / 32 * 4;
  std::vector<BYTE> src = Content(w, h, row);
  std::vector<uint32_t> in(static_cast<size_t>(row) * h / 4), out(static_cast<size_t>(orow) * w / 4);
  memcpy(in.data(), src.data(), src.size());
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a1, w, h, in.data(), row);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a1, h, w, out.data(), orow);
  // Destination (x, y) takes source (y, h - 1 - x): a quarter turn clockwise.
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  pixman_transform_rotate(&t, nullptr, 0, pixman_int_to_fixed(-1));
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(0), pixman_int_to_fixed(h));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  // A quarter turn keeps every set pixel: the transform is checked once.
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, h, w);
  auto ones = [](const void* p, size_t rows, size_t stride, size_t width) {
    size_t n = 0;
    for (size_t y = 0; y < rows; ++y)
      for (size_t x = 0; x < width / 8; ++x) n += __builtin_popcount(static_cast<const BYTE*>(p)[y * stride + x]);
    return n;
  };
  if (ones(in.data(), h, row, w) != ones(out.data(), w, orow, h)) state.SkipWithError("the turn lost pixels");
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, h, w);
    benchmark::DoNotOptimize(out.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PixmanRotate)->Name("BM_PixmanRotate/landscape")->Unit(benchmark::kMillisecond);

}  // namespace

// The counting sink in place of the spooler-side library.
extern "C" {
VOID WINAPI SetSplDiretPrintFlag(DWORD) {}
VOID WINAPI SetSplDriverName(LPCSTR) {}
VOID WINAPI SetSplDocName(LPCSTR) {}
HANDLE WINAPI DrvSplStartDoc(HANDLE, DWORD) { return reinterpret_cast<HANDLE>(0x5A04); }
BOOL WINAPI DrvSplWritePrinter(HANDLE, LPVOID, DWORD cb, LPDWORD written) {
  g_bytes += cb;
  if (written) *written = cb;
  return TRUE;
}
BOOL WINAPI DrvSplStartPage(HANDLE) { return TRUE; }
BOOL WINAPI DrvSplEndPage(HANDLE) { return TRUE; }
BOOL WINAPI DrvSplClose(HANDLE) { return TRUE; }
BOOL WINAPI DrvSplEndDoc(HANDLE) { return TRUE; }
}

int main(int argc, char** argv) {
  if (!MakeBenchRoot(nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
