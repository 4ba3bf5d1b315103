// A 4960 x 7016 1-bit A4 page at 600 dpi with text-like strokes, through the
// dump module from DmpStartDoc to DmpEndDoc (prnmodela, the output module in
// pass-through mode, a WriteProc that only counts), unrotated and as a
// rotated document, against pixman copying the same page a1 to a1 and
// turning it a quarter with the nearest filter. Items are pages.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tlrender.h"

namespace {

// Set by MakeRoot and removed with its whole tree at the end of main.
std::string g_root;

std::string BinDir() {
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for the zero written below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  // Drops the file name and its directory: /b/bench/x gives /b/bin.
  return std::filesystem::path(exe).parent_path().parent_path().string() + "/bin";
}

// A root laid out by mkroot, whose QD210 driver folder holds the modules; the
// output module hands each line out where it lies.
bool MakeRoot() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/tl-bench-dump-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_root = tmpl;
  setenv("TESSALINE_ROOT", g_root.c_str(), 1);
  std::string cmd = "'" + BinDir() + "/mkroot' '" + g_root + "' > /dev/null";
  if (system(cmd.c_str()) != 0) return false;
  // Follows mkroot because an ofstream creates no directories.
  std::ofstream(g_root + "/c/WINDOWS/system32/spool/drivers/w32x86/3/tlprnout.ini") << "[Script]\nPassThrough=1\n";
  return true;
}

const tlrender::Page& TextPage() {
  // Loaded on first use, ahead of the timed loops, and kept for the life of the process.
  static tlrender::Page* page = [] {
    auto* p = new tlrender::Page;
    std::string error;
    tlrender::LoadPage("text1", p, &error);
    return p;
  }();
  return *page;
}

class CountingSink : public tlrender::Sink {
 protected:
  // Reports the full length as accepted and discards the data, so no output device enters the
  // timing.
  uint32_t Write(const uint8_t*, uint32_t n) override { return n; }
};

void Dump(benchmark::State& state, bool rotate) {
  tlrender::Document doc;
  doc.printer = u"Vorel QD210 Printer";
  doc.rotate = rotate;
  std::vector<tlrender::Page> pages = {TextPage()};
  for (auto _ : state) {
    CountingSink sink;
    std::string failed;
    DWORD error = 0;
    if (!tlrender::Render(doc, pages, &sink, &failed, &error)) {
      state.SkipWithError(("the page failed at " + failed).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // 620 bytes a line times 7016 lines, 4,349,920 a page. Pixman uses the same figure, so the byte
  // rates compare.
  state.SetBytesProcessed(state.iterations() * int64_t{4960 / 8} * 7016);
}
void BM_Dump1_plain(benchmark::State& state) { Dump(state, false); }
void BM_Dump1_rotated(benchmark::State& state) { Dump(state, true); }

std::vector<uint32_t> PageA1() {
  const tlrender::Page& p = TextPage();
  // The row length in 32-bit words, rounded up: 4960 pixels take 155.
  const int stride = (p.width + 31) / 32;
  std::vector<uint32_t> bits(static_cast<size_t>(stride) * p.height, 0);
  // Packs the ink with the leftmost pixel in the lowest bit, pixman's a1 order on little-endian
  // machines. Pixel 33 becomes bit 1 of word 1.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.ink[static_cast<size_t>(y) * p.width + x]) bits[y * stride + x / 32] |= 1u << (x % 32);
  return bits;
}

void Pixman(benchmark::State& state, bool rotate) {
  const tlrender::Page& p = TextPage();
  std::vector<uint32_t> src = PageA1();
  // A quarter turn swaps the sides, giving 7016 x 4960 and rows of 220 words.
  const int w = rotate ? p.height : p.width, h = rotate ? p.width : p.height;
  std::vector<uint32_t> dst(static_cast<size_t>((w + 31) / 32) * h);
  // pixman takes the stride in bytes and uses the caller's memory without copying, so both vectors
  // must outlive the images.
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a1, p.width, p.height, src.data(), (p.width + 31) / 32 * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a1, w, h, dst.data(), (w + 31) / 32 * 4);
  if (rotate) {
    pixman_transform_t t;
    pixman_transform_init_rotate(&t, 0, pixman_int_to_fixed(1));
    // The transform maps destination to source. Rotation alone gives x = -y, outside the page;
    // adding the width brings it back, so destination pixel (0, 0) reads source pixel (4959, 0).
    pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(p.width), 0);
    pixman_image_set_transform(s, &t);
    // Pixel centres land on pixel centres, so nearest loses nothing and avoids blending.
    pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{4960 / 8} * 7016);
}
void BM_PixmanCopy_a1(benchmark::State& state) { Pixman(state, false); }
void BM_PixmanRotate_a1(benchmark::State& state) { Pixman(state, true); }

}  // namespace

BENCHMARK(BM_Dump1_plain)->Name("BM_Dump1/plain")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dump1_rotated)->Name("BM_Dump1/rotated")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanCopy_a1)->Name("BM_PixmanCopy/a1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanRotate_a1)->Name("BM_PixmanRotate/a1")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!MakeRoot()) {
    fprintf(stderr, "bench_dump: cannot lay out a root with the printers\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code form does not throw, so a failed clean-up leaves the exit code at 0.
  std::filesystem::remove_all(g_root, ec);
  return 0;
}
