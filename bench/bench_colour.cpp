// 3300 rows of 2550 24-bit pixels from the scanner's profile to the
// wide-gamut display profile of the root: MatchPixels through imgenhb (the
// engine's tables and fixed-point matrix) against lcms2's cmsDoTransform on
// the same files, perceptual intent, default flags, TYPE_RGB_8, row by row.
// Bytes are pixel bytes.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_root.h"
#include "imgenhance.h"

namespace {

constexpr int kW = 2550, kH = 3300;
const int kStride = ((kW * 24 + 31) / 8) & ~3;

std::vector<uint8_t> Page() {
  std::vector<uint8_t> p(size_t(kStride) * kH);
  std::mt19937 rng(24);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}

std::string ProfilePath(const char* name) {
  return std::string(getenv("TESSALINE_ROOT")) + "/c/WINDOWS/system32/HVC/Profiles/" + name;
}

void BM_MatchPixels(benchmark::State& state) {
  HKEY key;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices\\QD250", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, "ProductId", 0, REG_SZ, reinterpret_cast<const BYTE*>("QD250"), 6);
  RegCloseKey(key);
  KSHuevector* hue = nullptr;
  CreateHueVcObj(&hue);
  char device[] = "QD250";
  // Monitor flag set: the scanner profile to the wide-gamut display.
  if (!hue || hue->Open(device, nullptr, 1) != 0 || hue->CreateTransform(3, 2, 0) != 0) {
    state.SkipWithError("no transform");
    return;
  }
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) hue->MatchPixels(page.data() + size_t(y) * kStride, kW, kStride, 24);
    benchmark::DoNotOptimize(page.data());
  }
  hue->DisposeTransform();
  hue->Close();
  DeleteHueVcObj(hue);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * 3 * kH);
}

void BM_CmsDoTransform(benchmark::State& state) {
  cmsHPROFILE s = cmsOpenProfileFromFile(ProfilePath("vorls04b.icm").c_str(), "r");
  cmsHPROFILE d = cmsOpenProfileFromFile(ProfilePath("hvcz005.icm").c_str(), "r");
  cmsHTRANSFORM t = s && d ? cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_RGB_8, INTENT_PERCEPTUAL, 0) : nullptr;
  if (!t) {
    state.SkipWithError("no transform");
    return;
  }
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = page.data() + size_t(y) * kStride;
      cmsDoTransform(t, row, row, kW);
    }
    benchmark::DoNotOptimize(page.data());
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(d);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * 3 * kH);
}

}  // namespace

BENCHMARK(BM_MatchPixels)->Name("BM_MatchPixels/rgb24")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmsDoTransform)->Name("BM_CmsDoTransform/rgb24")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!MakeBenchRoot(TL_BIN_DIR)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
