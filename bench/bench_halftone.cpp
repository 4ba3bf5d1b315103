// Halftoning one 8-bit plane of 4960 x 256 pixels (a band of an A4 page at
// 600 dpi) of the photo image, single-threaded, items = pixels (both
// planes' pixels for the pair):
// - ours, through HtProcessPlane or HtProcessVector on a context initialised
//   from a small table file: the dither (1-bit kernel), table error
//   diffusion (L = 2), threshold-modulated error diffusion with noise,
//   variable-coefficient error diffusion and a vector pair;
// - Gutenprint's dither library on 16-bit samples prepared outside the
//   timed loop: "Ordered", "Floyd" and "EvenTone" on two channels;
// - ImageMagick through Magick++ (one thread): the o8x8 ordered dither and
//   a 2-level Floyd-Steinberg quantisation;
// - netpbm's pamditherbw as a program on a 4960 x 7016 PGM piped to it from
//   memory, process wall time as manual time.
#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gutenprint/gutenprint.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
// The dither and channel interfaces, without the module header (which C++
// cannot read).
#include <gutenprint/channel.h>
#include <gutenprint/dither.h>

#include "halftone.h"
#include "bench_root.h"
#include "tblbuild.h"
#include "test_images.h"
#include "windows.h"

extern char** environ;

namespace {

constexpr int kWidth = 4960, kLines = 256;

// Channel c of the photo image: one 8-bit plane.
const std::vector<uint8_t>& Plane(int c) {
  static const std::vector<uint8_t> photo = benchimages::Photo(kWidth, kLines);
  static std::vector<uint8_t> planes[3];
  if (planes[c].empty()) {
    planes[c].resize(size_t(kWidth) * kLines);
    for (size_t i = 0; i < planes[c].size(); ++i) planes[c][i] = photo[3 * i + c];
  }
  return planes[c];
}

// ---- ours ----

enum class Ours { Dither, TableEd, ThresholdEd, CoefEd, VectorEd };

// One print mode per method in one small table file; plane 3 alone (output
// mode 11, one channel) or planes 0 and 1 as the pair (mode 13, four).
struct OurStage {
  HtContext* ctx = nullptr;
  HGLOBAL folder = nullptr;
  int16_t status = 0;
  explicit OurStage(Ours which) {
    const int mode = static_cast<int>(which);
    tblbuild::TableFile f;
    tblbuild::Bytes curves;
    for (int c = 0; c < 8; ++c)
      for (uint16_t v : tblbuild::CurveIdentity()) curves.push_back(uint8_t(v)), curves.push_back(uint8_t(v >> 8));
    std::vector<tblbuild::Block> blocks = {{20, 1201, curves},
                                           {20, 2000, tblbuild::DitherBlock(0, 0)},
                                           {20, 2100, tblbuild::NoiseTableBlock(1, 16, 16)},
                                           {20, 2200, tblbuild::ReadyCoefTable(3, 16, 16)},
                                           {20, 2300, tblbuild::ReadySepTable(0, 0, 1, 2, 5, 16, 8)},
                                           {20, 2301, tblbuild::ReadySepTable(0, 0, 1, 2, 6, 16, 8)}};
    tblbuild::EntryFields e;
    e.inkSet = 1;
    e.objectClass = 1;
    e.curve = 1201;
    const uint32_t type[] = {0, 1, 5, 7, 306};
    const uint32_t table[] = {2000, 0, 2100, 2200, 2300};
    if (which == Ours::VectorEd) {
      e.planes[0] = {0, 2, 1, 2300, 306, 0};
      e.planes[1] = {0, 2, 1, 2301, 306, 0};
    } else {
      e.planes[3] = {0, 2, 1, table[mode], type[mode], 0};
    }
    f.blocks = {{8, 1000, tblbuild::KwdbBlock(0, 0, {e}, 0)}};
    f.blocks.insert(f.blocks.end(), blocks.begin(), blocks.end());
    const std::string name = "ht" + std::to_string(mode) + ".tbl";
    std::string dir = std::string(getenv("TESSALINE_ROOT")) + "/c/tables";
    std::filesystem::create_directories(dir);
    tblbuild::WriteHostFile(dir + "/" + name, tblbuild::Write(f));
    PrintModeRecord rec{};
    strncpy(rec.tableFile, name.c_str(), sizeof rec.tableFile - 1);
    rec.inkSet = 1;
    rec.objectClass = 1;
    rec.formFeedMode = 1;
    rec.pageWidth = kWidth;
    for (auto& r : rec.resolution) r = 600;
    static const WCHAR kFolder[] = u"C:\\tables";
    folder = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof kFolder);
    memcpy(GlobalLock(folder), kFolder, sizeof kFolder);
    GlobalUnlock(folder);
    rec.folderBlock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(folder));
    HtCreate(&ctx);
    status = HtInit(&rec, ctx);
    if (status == kHtNeedsWholeLine) status = HtInitVector(&rec, ctx);
  }
  ~OurStage() {
    HtDestroy(ctx);
    GlobalFree(folder);
  }
};

void BM_HtOurs(benchmark::State& state, Ours which) {
  OurStage stage(which);
  if (stage.status <= 0) {
    state.SkipWithError("the halftoning context did not initialise");
    return;
  }
  const bool pair = which == Ours::VectorEd;
  std::vector<uint8_t> pixels;
  if (pair) {
    // Four channels a pixel, planes 0 and 1 from the photo's first two.
    pixels.resize(size_t(kWidth) * kLines * 4);
    for (size_t i = 0; i < size_t(kWidth) * kLines; ++i) pixels[4 * i] = Plane(0)[i], pixels[4 * i + 1] = Plane(1)[i];
  }
  std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(kWidth / 8 + 1), std::vector<uint8_t>(kWidth / 8 + 1)};
  int16_t y = 0;
  for (auto _ : state) {
    for (int line = 0; line < kLines; ++line, ++y) {
      if (pair) {
        const uint8_t* sources[8] = {};
        uint8_t* destinations[8] = {};
        int32_t ends[8] = {}, starts[8] = {};
        for (int p = 0; p < 2; ++p) {
          sources[p] = pixels.data() + size_t(line) * kWidth * 4;
          destinations[p] = rows[p].data();
          ends[p] = kWidth;
        }
        HtProcessVector(sources, destinations, 13, ends, starts, y, stage.ctx);
      } else {
        HtProcessPlane(Plane(0).data() + size_t(line) * kWidth, rows[0].data(), 11, 3, kWidth, 0, 0, 0, 0, y,
                       stage.ctx);
      }
      benchmark::DoNotOptimize(rows[0].data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kLines * (pair ? 2 : 1));
}

// ---- Gutenprint ----

int GpWidth(stp_image_t*) { return kWidth; }
int GpHeight(stp_image_t*) { return kLines; }

void BM_HtGutenprint(benchmark::State& state, const char* algorithm, int channels) {
  static const bool initialised = stp_init() == 0;
  (void)initialised;
  stp_vars_t* v = stp_vars_create();
  stp_set_string_parameter(v, "DitherAlgorithm", algorithm);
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
  // 16-bit samples, channels interleaved, prepared outside the timed loop.
  std::vector<unsigned short> input(size_t(kWidth) * kLines * channels);
  for (size_t i = 0; i < size_t(kWidth) * kLines; ++i)
    for (int c = 0; c < channels; ++c) input[i * channels + c] = static_cast<unsigned short>(Plane(c)[i] * 257);
  int row = 0;
  for (auto _ : state) {
    for (int line = 0; line < kLines; ++line, ++row)
      stp_dither_internal(v, row, input.data() + size_t(line) * kWidth * channels, 0, 0, nullptr);
    benchmark::DoNotOptimize(outputs[0].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kLines * channels);
  stp_vars_destroy(v);
}

// ---- ImageMagick ----

void BM_HtMagick(benchmark::State& state, bool ordered) {
  static const bool initialised = [] {
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
    return true;
  }();
  (void)initialised;
  const Magick::Image source(kWidth, kLines, "I", Magick::CharPixel, Plane(0).data());
  for (auto _ : state) {
    Magick::Image image(source);
    if (ordered) {
      image.orderedDither("o8x8");
    } else {
      image.quantizeColorSpace(Magick::GRAYColorspace);
      image.quantizeColors(2);
      image.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
      image.quantizeDither(true);
      image.quantize();
    }
    benchmark::DoNotOptimize(image.getConstPixels(0, 0, 1, 1));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kLines);
}

// ---- netpbm ----

// A 4960 x 7016 PGM: the band repeated down the page.
const std::string& Page() {
  static const std::string pgm = [] {
    const int lines = 7016;
    std::string s = "P5\n" + std::to_string(kWidth) + " " + std::to_string(lines) + "\n255\n";
    const size_t head = s.size();
    s.resize(head + size_t(kWidth) * lines);
    for (int y = 0; y < lines; ++y)
      memcpy(&s[head + size_t(y) * kWidth], &Plane(0)[size_t(y % kLines) * kWidth], kWidth);
    return s;
  }();
  return pgm;
}

// Runs pamditherbw with the option, the page on its input and its output
// thrown away; the wall time of the run, or a negative value.
double RunPamditherbw(const char* option) {
  int in[2];
  if (pipe(in)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char name[] = "pamditherbw";
  char* argv[] = {name, const_cast<char*>(option), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (spawned) {
    close(in[1]);
    return -1;
  }
  const std::string& page = Page();
  size_t done = 0;
  while (done < page.size()) {
    ssize_t n = write(in[1], page.data() + done, page.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return done == page.size() && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_HtNetpbm(benchmark::State& state, const char* option) {
  Page();
  for (auto _ : state) {
    const double seconds = RunPamditherbw(option);
    if (seconds < 0) {
      state.SkipWithError("pamditherbw did not run");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * 7016);
}

}  // namespace

BENCHMARK_CAPTURE(BM_HtOurs, dither, Ours::Dither)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtOurs, table_ed, Ours::TableEd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtOurs, threshold_ed, Ours::ThresholdEd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtOurs, coef_ed, Ours::CoefEd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtOurs, vector_ed, Ours::VectorEd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtGutenprint, Ordered, "Ordered", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtGutenprint, Floyd, "Floyd", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtGutenprint, EvenTone2, "EvenTone", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtMagick, o8x8, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtMagick, FloydSteinberg, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtNetpbm, dither8, "-dither8")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HtNetpbm, fs, "-fs")->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!MakeBenchRoot(nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
