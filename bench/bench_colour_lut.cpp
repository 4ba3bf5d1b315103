// One band of 4960 x 256 RGB pixels, line by line, single-threaded: our
// WccConvertBand and WccMatchColors on a context opened from a small table
// file, and lcms2's cmsDoTransform on a device link holding the same
// 17-point table (values x 257, interpolated tetrahedrally as ours).
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "tblbuild.h"
#include "test_images.h"
#include "wcc.h"
#include "windows.h"

namespace {

constexpr int kWidth = 4960, kLines = 256;

// Both pictures are built on the first call whichever is asked for, then kept and shared by
// reference. The callers fetch theirs before their timed loops, and those that convert in place
// work on a copy.
const std::vector<uint8_t>& Image(bool photo) {
  static const std::vector<uint8_t> p = benchimages::Photo(kWidth, kLines), n = benchimages::Noise(kWidth, kLines);
  return photo ? p : n;
}

// Builds the single entry that leads WccOpen to the tables: colour[0] carries the matching block's
// id, or 0 for no matching, and colour[3] the separation block's id. The ids must equal those
// given to the blocks in Stage. For 6 planes without matching they are 0 and 1101.
tblbuild::Bytes KwdbFor(int planes, int matchId, int sepId) {
  tblbuild::EntryFields e;
  e.inkSet = 1;
  e.objectClass = 1;
  e.colour[0] = matchId;
  e.colour[3] = sepId;
  for (int i = 0; i < planes; ++i) e.planes[i] = {1, 2, 1, 0, 0, 0};
  return tblbuild::KwdbBlock(0, 0, {e}, 0);
}

std::vector<uint8_t> Grid17() {
  std::vector<uint8_t> g;
  // Nodes are 0, 16, 32 and so on to 240. The last is 255 because 256 would wrap to 0 in a byte.
  for (int i = 0; i < 17; ++i) g.push_back(static_cast<uint8_t>(i == 16 ? 255 : i * 16));
  return g;
}

// A file per case: print mode 0 with its plane count and tables.
struct Stage {
  // Null until WccOpen fills it in; Ours takes a null here as a failed open.
  WccContext* ctx = nullptr;
  HGLOBAL folder = nullptr;
  // Writes the table file first and then opens a context on it, so the order matters.
  // TESSALINE_ROOT must already be set, as a std::string cannot be made from a null getenv result.
  Stage(const char* name, int planes, bool matching) {
    tblbuild::TableFile f;
    tblbuild::Block kwdb{8, 1000, KwdbFor(planes, matching ? 1000 : 0, planes == 6 ? 1101 : 1100)};
    tblbuild::Block sep{16, static_cast<uint32_t>(planes == 6 ? 1101 : 1100), tblbuild::SeparationBlock(planes)};
    // Written in the non-matching cases too, where the entry's 0 in colour[0] leaves it
    // unreferenced. It shares the number 1000 with the first block but differs in the first field.
    tblbuild::Block match{16, 1000, Matching()};
    f.blocks = {kwdb, sep, match};
    std::string dir = std::string(getenv("TESSALINE_ROOT")) + "/c/tables";
    std::filesystem::create_directories(dir);
    tblbuild::WriteHostFile(dir + "/" + name, tblbuild::Write(f));
    PrintModeRecord rec{};
    // The record starts zeroed, so copying at most size - 1 characters leaves a terminator even
    // for a name that fills the field.
    strncpy(rec.tableFile, name, sizeof rec.tableFile - 1);
    rec.inkSet = 1;
    rec.objectClass = 1;
    rec.colourMatching = matching;
    rec.sourceGamma = 14;
    static const WCHAR kFolder[] = u"C:\\tables";
    // sizeof counts the terminator: 9 characters plus the null make 10 units, 20 bytes. The folder
    // is the guest's view of the /c/tables directory created above.
    folder = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof kFolder);
    memcpy(GlobalLock(folder), kFolder, sizeof kFolder);
    GlobalUnlock(folder);
    rec.folderBlock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(folder));
    WccOpen(&ctx, &rec);
  }
  ~Stage() {
    // The context is closed before the folder block handed to it in the record is freed.
    WccClose(ctx);
    GlobalFree(folder);
  }
  // A smooth non-identity matching table on the default grid.
  static tblbuild::Bytes Matching() {
    tblbuild::Bytes b = {0xFF, 0x00, 0xFF, 0x00, 0x00};
    std::vector<uint8_t> g = Grid17();
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 17; ++r)
        for (int gg = 0; gg < 17; ++gg)
          for (int bl = 0; bl < 17; ++bl) {
            int v[3] = {g[r], g[gg], g[bl]};
            // Output j is three parts its own input and one part the next, wrapping from blue to
            // red. Red (255, 0, 0) gives 765/4 = 191, then 0, then 255/4 = 63. Equal inputs come
            // out unchanged, and the largest sum, 1020/4 = 255, still fits a byte.
            b.push_back(static_cast<uint8_t>((v[j] * 3 + v[(j + 1) % 3]) / 4));
          }
    return b;
  }
};

// The same table as a device link for lcms2.
cmsHTRANSFORM LcmsTransform(const WccTable* t, cmsUInt32Number outFormat, int outputs) {
  cmsUInt32Number points[3] = {17, 17, 17};
  std::vector<cmsUInt16Number> table(static_cast<size_t>(outputs) * 17 * 17 * 17);
  // 257 spreads 0..255 exactly over 0..65535, as 255 x 257 = 65535. The order of Data() is kept,
  // and lcms2 reads it with a node's outputs side by side and the last input varying fastest.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<cmsUInt16Number>(t->Data()[i] * 257);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, static_cast<cmsUInt32Number>(outputs));
  cmsPipelineInsertStage(
      pipe, cmsAT_END,
      cmsStageAllocCLut16bitGranular(nullptr, points, 3, static_cast<cmsUInt32Number>(outputs), table.data()));
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(link, 4.3);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  // The output space must agree with the channel count and with outFormat, because
  // cmsCreateTransform checks the format against it and returns null on a mismatch.
  cmsSetPCS(link, outputs == 3 ? cmsSigRgbData : outputs == 4 ? cmsSigCmykData : cmsSigMCH6Data);
  cmsWriteTag(link, cmsSigAToB0Tag, pipe);
  // cmsWriteTag stores a duplicate, so the pipeline and the stage it owns can go at once.
  cmsPipelineFree(pipe);
  // A device link already holds both ends of the conversion, hence the null output profile. The
  // transform keeps what it needs, so the link is closed before returning.
  cmsHTRANSFORM x = cmsCreateTransform(link, TYPE_RGB_8, nullptr, outFormat, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(link);
  return x;
}

void Ours(benchmark::State& state, bool photo, int planes) {
  Stage s(planes == 6 ? "sep6.tbl" : "sep4.tbl", planes, false);
  if (!s.ctx) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<uint8_t>& img = Image(photo);
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 7);
  WccBand band{3, nullptr, {}};
  // Seven planes lie one after another in a one-line buffer, plane j at j x 4960. Successive lines
  // overwrite it, so the output stays small while the input walks through the band.
  for (int j = 0; j < 7; ++j) band.planes[j] = out.data() + j * kWidth;
  for (auto _ : state)
    for (int y = 0; y < kLines; ++y) {
      band.input = img.data() + static_cast<size_t>(y) * kWidth * 3;
      WccConvertBand(&band, kWidth, 0, 0, 0, s.ctx);
      // Makes the compiler treat the output as read, so the writes cannot be dropped.
      benchmark::ClobberMemory();
    }
  // Items are pixels, 1,269,760 per iteration.
  state.SetItemsProcessed(state.iterations() * kWidth * kLines);
}

void Lcms(benchmark::State& state, bool photo, int planes) {
  Stage s(planes == 6 ? "sep6.tbl" : "sep4.tbl", planes, false);
  // The Stage is opened only to borrow the separation table from slot 0, so both sides interpolate
  // the same values.
  cmsHTRANSFORM x = LcmsTransform(static_cast<const WccTable*>(s.ctx->slots[0].table.address),
                                  planes == 6 ? TYPE_CMYK6_8 : TYPE_CMYK_8, planes);
  const std::vector<uint8_t>& img = Image(photo);
  // Pixels are interleaved here, not planar, and the line is sized for six inks; four inks fill
  // 19,840 of its 29,760 bytes.
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 6);
  for (auto _ : state)
    for (int y = 0; y < kLines; ++y) {
      cmsDoTransform(x, img.data() + static_cast<size_t>(y) * kWidth * 3, out.data(), kWidth);
      benchmark::ClobberMemory();
    }
  state.SetItemsProcessed(state.iterations() * kWidth * kLines);
  cmsDeleteTransform(x);
}

void MatchOurs(benchmark::State& state) {
  Stage s("match.tbl", 4, true);
  std::vector<uint8_t> img = Image(true);
  for (auto _ : state) {
    state.PauseTiming();
    // The conversion is in place, so the picture is restored with the clock stopped; otherwise
    // later iterations would match already matched colours.
    img = Image(true);
    state.ResumeTiming();
    for (int y = 0; y < kLines; ++y) {
      uint8_t* line = img.data() + static_cast<size_t>(y) * kWidth * 3;
      WccMatchColors(3, line, line, kWidth, 0, 0, s.ctx);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kLines);
}

void MatchLcms(benchmark::State& state) {
  Stage s("match.tbl", 4, true);
  // Slot 1 holds the matching table. RGB goes in and comes out at 3 bytes a pixel, which lets a
  // line be its own output as in MatchOurs.
  cmsHTRANSFORM x = LcmsTransform(static_cast<const WccTable*>(s.ctx->slots[1].table.address), TYPE_RGB_8, 3);
  std::vector<uint8_t> img = Image(true);
  for (auto _ : state) {
    state.PauseTiming();
    img = Image(true);
    state.ResumeTiming();
    for (int y = 0; y < kLines; ++y) {
      uint8_t* line = img.data() + static_cast<size_t>(y) * kWidth * 3;
      cmsDoTransform(x, line, line, kWidth);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kLines);
  cmsDeleteTransform(x);
}

}  // namespace

// Ours and Lcms are registered in pairs with the same picture and plane count, so neighbouring
// results compare directly.
BENCHMARK_CAPTURE(Ours, photo, true, 4)->Name("BM_SepOurs/photo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, photo, true, 4)->Name("BM_SepLcms/photo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, noise, false, 4)->Name("BM_SepOurs/noise")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, noise, false, 4)->Name("BM_SepLcms/noise")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, photo6, true, 6)->Name("BM_Sep6Ours/photo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lcms, photo6, true, 6)->Name("BM_Sep6Lcms/photo")->Unit(benchmark::kMillisecond);
BENCHMARK(MatchOurs)->Name("BM_MatchOurs/photo")->Unit(benchmark::kMillisecond);
BENCHMARK(MatchLcms)->Name("BM_MatchLcms/photo")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Comes before the benchmarks because their Stage objects write table files under the root.
  if (!MakeBenchRoot(nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
