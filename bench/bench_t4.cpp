// Coding one 1728 x 2200 fax page in T.4: our coder against libtiff's CCITT
// Group 3 2-D encoder, on a text-like page and on a dense dithered page.
// Both write into memory. Items are pages.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench_root.h"
#include "t4coder.h"
#include "tiff_memfile.h"

namespace {

// Two page builders feed two benchmarks through GetPage, which builds both pages once and hands
// out references, so the two coders meet the same pixels and no page building falls inside a timed
// loop. BM_T4Ours passes the rows to T4CodePage, which delivers its output through a MemorySink.
// BM_T4Libtiff works on an inverted copy and writes a complete TIFF into a MemFile. The main
// function must get its bench root before the benchmarks start.
constexpr uint32_t kWidth = 1728;
constexpr uint32_t kLines = 2200;
constexpr uint32_t kRowBytes = kWidth / 8;  // 1728 is a whole number of 32-bit words

// 1-bit rows, 1 is white, leftmost pixel in the most significant bit.
struct Page {
  std::vector<uint8_t> rows;
  // Clears one bit: x = 10 lies in byte 1 of its row under mask 0x20. Callers must keep x below
  // 1728 and y below 2200.
  void Black(uint32_t x, uint32_t y) { rows[size_t(y) * kRowBytes + x / 8] &= uint8_t(~(0x80 >> (x % 8))); }
};

Page TextPage() {
  Page p{std::vector<uint8_t>(size_t(kRowBytes) * kLines, 0xFF)};
  std::mt19937 rng(7);
  for (uint32_t y0 = 120; y0 + 40 < kLines - 120; y0 += 44) {
    for (uint32_t x = 100; x + 40 < kWidth - 100;) {
      // Width is 8 to 23 and height 14 to 27, so a glyph stays inside the 40 pixels that both loop
      // conditions keep free. The fixed seed makes the page the same in each run.
      const uint32_t cw = 8 + rng() % 16, ch = 14 + rng() % 14;
      // A multiple of 6 leaves a blank cell, like a space between words; x still moves on below.
      if (rng() % 6) {
        // An outlined glyph with a stroke through it.
        for (uint32_t y = y0; y < y0 + ch; ++y)
          for (uint32_t xx = x; xx < x + cw; ++xx)
            if (xx - x < 3 || x + cw - xx <= 3 || y - y0 < 3 || y == y0 + ch / 2) p.Black(xx, y);
      }
      x += cw + 4 + rng() % 8;
    }
  }
  return p;
}

// A photo-like gradient dithered with an 8 x 8 ordered matrix.
Page DensePage() {
  static const int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                   {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                   {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                   {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  Page p{std::vector<uint8_t>(size_t(kRowBytes) * kLines, 0xFF)};
  for (uint32_t y = 0; y < kLines; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // v stays between 0.05 and 0.95, so v * 64 runs from 3.2 to 60.8 and no area becomes solid.
      // At v = 0.5 the 32 thresholds from 32 to 63 turn black, half of each 8 x 8 tile.
      const double v = 0.5 + 0.45 * std::sin(x / 97.0) * std::cos(y / 131.0);  // 0 black .. 1 white
      if (v * 64 <= kBayer[y % 8][x % 8]) p.Black(x, y);
    }
  return p;
}

const Page& GetPage(int which) {
  static const Page text = TextPage(), dense = DensePage();
  return which == 0 ? text : dense;
}

class MemorySink : public faximg::T4Sink {
 public:
  DWORD Write(const uint8_t* data, size_t size) override {
    out.insert(out.end(), data, data + size);
    return 0;
  }
  std::vector<uint8_t> out;
};

void BM_T4Ours(benchmark::State& state, int which) {
  const Page& page = GetPage(which);
  MemorySink sink;
  // Almost nine times the 475,200 raw bytes, and clear() keeps the capacity, so the buffer need
  // not grow while timed.
  sink.out.reserve(4 << 20);
  size_t bytes = 0;
  for (auto _ : state) {
    sink.out.clear();
    if (faximg::T4CodePage(page.rows.data(), page.rows.size(), kWidth, kLines, sink) != 0) {
      state.SkipWithError("coding failed");
      break;
    }
    bytes = sink.out.size();
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["coded_bytes"] = double(bytes);
}

using tlbench::MemFile;

void BM_T4Libtiff(benchmark::State& state, int which) {
  // libtiff's MinIsWhite wants 0 for white.
  std::vector<uint8_t> rows = GetPage(which).rows;
  // Done on a private copy before the loop: the page is shared, and the inversion is not part of
  // the coding time.
  for (uint8_t& b : rows) b = uint8_t(~b);
  MemFile file;
  file.data.reserve(8 << 20);
  TIFFSetWarningHandler(nullptr);
  size_t bytes = 0;
  for (auto _ : state) {
    file.data.clear();
    file.pos = 0;
    TIFF* t = tlbench::OpenMemTiff("bench", &file);
    if (!t) {
      state.SkipWithError("TIFFClientOpen failed");
      break;
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kLines);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kLines);
    // libtiff knows this tag only once the compression is set, so it must follow
    // COMPRESSION_CCITTFAX3. The fill bits make each end-of-line code end on a byte boundary.
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) < 0) {
      state.SkipWithError("libtiff encoding failed");
      TIFFClose(t);
      break;
    }
    // Closing writes the TIFF directory, so the size is read afterwards and counts header and tags
    // besides the coded data.
    TIFFClose(t);
    bytes = file.data.size();
    benchmark::DoNotOptimize(file.data.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["file_bytes"] = double(bytes);
}

BENCHMARK_CAPTURE(BM_T4Ours, text, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_T4Libtiff, text, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_T4Ours, dense, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_T4Libtiff, dense, 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeBenchRoot(nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
