// A 2550 x 3300 grey text page binarised: Process in bands of 64 lines with
// the default parameters against Leptonica's pixSauvolaBinarize with the
// same window half size (32) and k (0.1). Bytes are grey input bytes.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <vector>

#include "bench_root.h"
#include "imgenhance.h"
#include "text_page.h"

namespace {

// Times two ways of turning one grey page into black and white. Both benchmarks read the same
// page, built on first use and then shared, and report its grey bytes, so their rates compare
// directly. main lays out the bench root before running either, since the first one writes a
// registry key before starting its object.
constexpr int kW = 2550, kH = 3300, kBand = 64;

const TextPage& Page() {
  static const TextPage page = MakeTextPage(kW, kH, true);
  return page;
}

void BM_LetterfineProcess(benchmark::State& state) {
  HKEY key;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices\\QD250", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
  // The size of 6 counts the terminating zero of the five-character string.
  RegSetValueExA(key, "Model", 0, REG_SZ, reinterpret_cast<const BYTE*>("QD250"), 6);
  RegCloseKey(key);
  KSLetterfine* lf = nullptr;
  CreateLtrFnObj(&lf);
  char product[] = "QD250", device[] = "QD250";
  if (!lf || lf->StartLetterfine(product, device) != 0) {
    state.SkipWithError("no text enhancement");
    return;
  }
  const TextPage& page = Page();
  // One bit a pixel, rows rounded up to 4 bytes: (2550 + 31) / 8 = 322, and clearing the low two
  // bits gives 320, room for 2560 pixels.
  const int out = ((kW + 31) / 8) & ~3;
  std::vector<uint8_t> bits(size_t(out) * kBand);
  for (auto _ : state) {
    for (int y = 0; y < kH; y += kBand) {
      const int n = kH - y < kBand ? kH - y : kBand;
      lf->Process(const_cast<uint8_t*>(page.grey.data()) + size_t(y) * kW, bits.data(), kW, n);
    }
    benchmark::DoNotOptimize(bits.data());
  }
  lf->EndLetterfine();
  DeleteLtrFnObj(lf);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_LeptonicaSauvola(benchmark::State& state) {
  const TextPage& page = Page();
  PIX* pix = pixCreate(kW, kH, 8);
  // Leptonica packs pixels into 32-bit words, so pixSetPixel places each byte whatever the
  // machine's byte order.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) pixSetPixel(pix, x, y, page.grey[size_t(y) * kW + x]);
  for (auto _ : state) {
    PIX* result = nullptr;
    pixSauvolaBinarize(pix, 32, 0.1f, 1, nullptr, nullptr, nullptr, &result);
    benchmark::DoNotOptimize(result);
    // Each pass allocates a new result, so freeing it here is timed too.
    pixDestroy(&result);
  }
  pixDestroy(&pix);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

}  // namespace

BENCHMARK(BM_LetterfineProcess)->Name("BM_LetterfineProcess/text300")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaSauvola)->Name("BM_LeptonicaSauvola/text300")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!MakeBenchRoot(TL_BIN_DIR)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
