// The whole A4 sample page at 600 dpi (4960 x 7016, 24-bit) in bands of 128
// lines, single-threaded; items are pages.
// - Ours: the band feeder copies each band of the page into one band buffer
//   allocated before DmpStartDoc (colour matching changes a band in place)
//   and hands it to rasterpost over prnmodelb, the output module in
//   pass-through mode and a WriteProc that only counts. "plain": plain
//   paper, normal quality (four inks, 1 bit, two object kinds with the
//   picture's region); "photo": photo paper, normal quality (six inks,
//   2 bits, smoothing).
// - The peer: lcms2's cmsDoTransform over a device link that holds the same
//   separation table, then Gutenprint's "Floyd" dither at 1 bit over every
//   ink channel.
// peak_heap_bytes: the most heap held at once during the page beyond what
// was held before it started; malloc and its kin are defined here over the
// C library's, so every module's allocations are seen.
#include <benchmark/benchmark.h>
#include <gutenprint/gutenprint.h>
#include <lcms2.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Gutenprint's internal dither interface, as bench_halftone drives it.
#include <gutenprint/channel.h>
#include <gutenprint/dither.h>

#include "session.h"
#include "tblbuild.h"
#include "tlrender.h"

// ---- heap accounting ----

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);

namespace {
std::atomic<int64_t> g_live{0}, g_peak{0};
inline void Grew(void* p) {
  if (!p) return;
  const int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + malloc_usable_size(p);
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
inline void Shrank(void* p) {
  if (p) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}
}  // namespace

extern "C" void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Grew(p);
  return p;
}
extern "C" void* calloc(size_t n, size_t s) {
  void* p = __libc_calloc(n, s);
  Grew(p);
  return p;
}
extern "C" void* realloc(void* old, size_t n) {
  Shrank(old);
  void* p = __libc_realloc(old, n);
  Grew(p ? p : (n ? old : nullptr));
  return p;
}
extern "C" void free(void* p) {
  Shrank(p);
  __libc_free(p);
}
extern "C" void* aligned_alloc(size_t a, size_t n) {
  void* p = __libc_memalign(a, n);
  Grew(p);
  return p;
}
extern "C" int posix_memalign(void** out, size_t a, size_t n) {
  void* p = __libc_memalign(a, n);
  if (!p) return ENOMEM;
  Grew(p);
  *out = p;
  return 0;
}

namespace {

constexpr int32_t kWidth = 4960, kHeight = 7016, kBand = 128;
std::string g_root;

std::string BinDir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return std::filesystem::path(exe).parent_path().parent_path().string() + "/bin";
}

bool MakeRoot() {
  char tmpl[] = "/tmp/tl-bench-page-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_root = tmpl;
  setenv("TESSALINE_ROOT", g_root.c_str(), 1);
  std::string cmd = "'" + BinDir() + "/mkroot' '" + g_root + "' > /dev/null";
  if (system(cmd.c_str()) != 0) return false;
  std::ofstream(g_root + "/c/WINDOWS/system32/spool/drivers/w32x86/3/tlprnout.ini") << "[Script]\nPassThrough=1\n";
  return true;
}

const tlrender::Page& Sample() {
  static tlrender::Page* page = [] {
    auto* p = new tlrender::Page;
    std::string error;
    tlrender::LoadPage("sample", p, &error);
    return p;
  }();
  return *page;
}

// The page as the driver renders it: blue, green, red, rows padded to 4.
const std::vector<uint8_t>& PageBgr() {
  static std::vector<uint8_t>* bgr = [] {
    const tlrender::Page& p = Sample();
    const size_t row = (size_t{kWidth} * 3 + 3) / 4 * 4;
    auto* b = new std::vector<uint8_t>(row * kHeight, 0);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint8_t* s = &p.rgb[(size_t(y) * kWidth + x) * 3];
        uint8_t* d = &(*b)[y * row + x * 3];
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
      }
    return b;
  }();
  return *bgr;
}

class CountingSink : public tlrender::Sink {
 protected:
  uint32_t Write(const uint8_t*, uint32_t n) override { return n; }
};

void PageOurs(benchmark::State& state, bool photo) {
  tlrender::Document doc;
  doc.model = "QD250";
  doc.printer = u"Vorel QD250 Printer";
  doc.depth = 24;
  doc.inputFormat = 6;
  doc.colour = 1;
  if (photo) {
    doc.settings = {{5, 263}, {8, 3}, {6, 2}};
  } else {
    doc.settings = {{5, 1}, {8, 3}, {6, 3}};
    doc.objectMode = 1;
  }
  const std::vector<uint8_t>& page = PageBgr();
  const size_t row = (size_t{kWidth} * 3 + 3) / 4 * 4;
  int64_t peak = 0;
  uint64_t stream = 0;
  for (auto _ : state) {
    std::vector<uint8_t> band(row * kBand);
    CountingSink sink;
    std::string failed;
    DWORD error = 0;
    const int64_t before = g_live.load();
    g_peak.store(before);
    tlrender::Session* s = tlrender::OpenSession(doc, kWidth, kHeight, &sink, &failed, &error);
    bool ok = s && tlrender::SessionStartPage(s, 1, &Sample());
    for (int32_t first = 0; ok && first < kHeight; first += kBand) {
      const int32_t lines = std::min(kBand, kHeight - first);
      memcpy(band.data(), page.data() + size_t(first) * row, size_t(lines) * row);
      DumpBand b{};
      b.yOrigin = first;
      b.width = kWidth;
      b.height = lines;
      b.bitmapWidth = kWidth;
      b.bitmapHeight = kBand;
      b.bitsPerPixel = 24;
      ok = tlrender::SessionBand(s, band.data(), &b);
    }
    if (ok) ok = tlrender::SessionEndPage(s);
    if (s && !tlrender::CloseSession(s)) ok = false;
    peak = std::max(peak, g_peak.load() - before);
    if (!ok) {
      state.SkipWithError(("the page failed at " + failed).c_str());
      break;
    }
    stream = sink.total;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["stream_bytes"] = static_cast<double>(stream);
}

int GpWidth(stp_image_t*) { return kWidth; }
int GpHeight(stp_image_t*) { return kHeight; }

// A device link from RGB to the inks holding the separation table of the
// table files.
cmsHTRANSFORM SeparationLink(int outputs) {
  const tblbuild::Bytes block = tblbuild::SeparationBlock(outputs);
  const size_t n = 17, cells = n * n * n;
  const uint8_t* planar = block.data() + block.size() - cells * outputs;
  std::vector<cmsUInt16Number> table(cells * outputs);
  for (size_t i = 0; i < cells; ++i)
    for (int j = 0; j < outputs; ++j)
      table[i * outputs + j] = static_cast<cmsUInt16Number>(planar[j * cells + i] * 257);
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(link, 4.3);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  cmsSetPCS(link, outputs == 4 ? cmsSigCmykData : cmsSig6colorData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, static_cast<cmsUInt32Number>(outputs));
  cmsPipelineInsertStage(lut, cmsAT_BEGIN,
                         cmsStageAllocCLut16bit(nullptr, 17, 3, static_cast<cmsUInt32Number>(outputs), table.data()));
  cmsWriteTag(link, cmsSigAToB0Tag, lut);
  cmsPipelineFree(lut);
  cmsHTRANSFORM t =
      cmsCreateTransform(link, TYPE_RGB_8, nullptr, outputs == 4 ? TYPE_CMYK_8 : TYPE_CMYK6_8, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(link);
  return t;
}

void PagePeer(benchmark::State& state, int channels) {
  static const bool initialised = stp_init() == 0;
  (void)initialised;
  cmsHTRANSFORM link = SeparationLink(channels);
  if (!link) {
    state.SkipWithError("lcms2 made no transform");
    return;
  }
  const tlrender::Page& page = Sample();
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t before = g_live.load();
    g_peak.store(before);
    stp_vars_t* v = stp_vars_create();
    stp_set_string_parameter(v, "DitherAlgorithm", "Floyd");
    stp_image_t image{};
    image.width = GpWidth;
    image.height = GpHeight;
    for (int c = 0; c < channels; ++c) stp_channel_add(v, unsigned(c), 0, 1.0);
    stp_channel_initialize(v, &image, channels);
    stp_dither_init(v, &image, kWidth, 600, 600);
    const double level = 1.0;
    std::vector<std::vector<unsigned char>> outputs(channels, std::vector<unsigned char>(kWidth / 8 + 1));
    for (int c = 0; c < channels; ++c) stp_dither_add_channel(v, outputs[c].data(), unsigned(c), 0);
    for (int c = 0; c < channels; ++c) stp_dither_set_inks_simple(v, c, 1, &level, 1.0, 1.0);
    std::vector<uint8_t> inks(size_t{kWidth} * kBand * channels);
    std::vector<unsigned short> line(size_t{kWidth} * channels);
    for (int32_t first = 0; first < kHeight; first += kBand) {
      const int32_t lines = std::min(kBand, kHeight - first);
      cmsDoTransform(link, page.rgb.data() + size_t(first) * kWidth * 3, inks.data(),
                     static_cast<cmsUInt32Number>(kWidth * lines));
      for (int32_t y = 0; y < lines; ++y) {
        const uint8_t* src = inks.data() + size_t(y) * kWidth * channels;
        for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<unsigned short>(src[i] * 257);
        stp_dither_internal(v, first + y, line.data(), 0, 0, nullptr);
      }
      benchmark::DoNotOptimize(outputs[0].data());
    }
    stp_vars_destroy(v);
    peak = std::max(peak, g_peak.load() - before);
  }
  cmsDeleteTransform(link);
  state.SetItemsProcessed(state.iterations());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

void BM_PageOurs_plain(benchmark::State& s) { PageOurs(s, false); }
void BM_PageOurs_photo(benchmark::State& s) { PageOurs(s, true); }
void BM_PagePeer_plain(benchmark::State& s) { PagePeer(s, 4); }
void BM_PagePeer_photo(benchmark::State& s) { PagePeer(s, 6); }

}  // namespace

BENCHMARK(BM_PageOurs_plain)->Name("BM_PageOurs/plain")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOurs_photo)->Name("BM_PageOurs/photo")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagePeer_plain)->Name("BM_PagePeer/plain")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagePeer_photo)->Name("BM_PagePeer/photo")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!MakeRoot()) {
    fprintf(stderr, "bench_page: cannot lay out a root with the printers\n");
    return 1;
  }
  PageBgr();  // the page is the application's, made before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return 0;
}
