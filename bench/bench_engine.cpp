// A letter page at 300 dpi (2550 pixels, 3300 lines) of planar colour lines
// as the device sends them, turned into interleaved RGB: by the engine's
// conversion through three non-linear tone tables, and by libswscale's
// unscaled planar-to-packed path (which maps nothing). Bytes per second of
// output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "convert.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kPixels = 2550, kLines = 3300;

std::vector<uint8_t> Planes() {
  std::vector<uint8_t> v(3u * kPixels * kLines);
  uint32_t x = 12345;
  for (auto& b : v) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return v;
}

scanlow::ToneTables Gamma() {
  scanlow::ToneTables t;
  for (int c = 0; c < 3; ++c)
    for (size_t j = 0; j < scanlow::kToneTableSize; ++j)
      t.table[c][j] = static_cast<uint8_t>(255.0 * std::pow(j / 4095.0, 1.0 / (1.8 + 0.2 * c)) + 0.5);
  return t;
}

void BM_EngineConvert(benchmark::State& state) {
  std::vector<uint8_t> in = Planes(), out(in.size());
  const scanlow::ToneTables t = Gamma();
  for (auto _ : state) {
    scanlow::ConvertColour(t, in.data(), out.data(), in.size(), kPixels);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_EngineConvert)->Name("BM_EngineConvert/colour")->Unit(benchmark::kMillisecond);

// The same through each kernel, as processors without AVX-512 VBMI (or
// without AVX-512) run it; colour-avx2narrow is the AVX2 kernel on 128-bit
// registers, chosen where 256-bit operations run as two halves.
void BM_EngineConvertKernel(benchmark::State& state, scanlow::ColourKernel kernel) {
  if (!scanlow::HasColourKernel(kernel)) {
    state.SkipWithError("this processor lacks the kernel");
    return;
  }
  std::vector<uint8_t> in = Planes(), out(in.size());
  const scanlow::ToneTables t = Gamma();
  for (auto _ : state) {
    scanlow::ConvertColourWith(kernel, t, in.data(), out.data(), in.size(), kPixels);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK_CAPTURE(BM_EngineConvertKernel, portable, scanlow::ColourKernel::Portable)
    ->Name("BM_EngineConvert/colour-portable")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineConvertKernel, avx2, scanlow::ColourKernel::Avx2)
    ->Name("BM_EngineConvert/colour-avx2")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineConvertKernel, avx2narrow, scanlow::ColourKernel::Avx2Narrow)
    ->Name("BM_EngineConvert/colour-avx2narrow")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineConvertKernel, avx512bw, scanlow::ColourKernel::Avx512Bw)
    ->Name("BM_EngineConvert/colour-avx512bw")
    ->Unit(benchmark::kMillisecond);

// The same with the linear ramp, where the engine skips the lookup.
void BM_EngineConvertLinear(benchmark::State& state) {
  std::vector<uint8_t> in = Planes(), out(in.size());
  scanlow::ToneTables t;
  for (int c = 0; c < 3; ++c)
    for (size_t j = 0; j < scanlow::kToneTableSize; ++j) t.table[c][j] = static_cast<uint8_t>(j / 16);
  for (auto _ : state) {
    scanlow::ConvertColour(t, in.data(), out.data(), in.size(), kPixels);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_EngineConvertLinear)->Name("BM_EngineConvert/colour-linear")->Unit(benchmark::kMillisecond);

void BM_SwsPlanarToPacked(benchmark::State& state) {
  // The device's planes laid out whole (each plane a picture) for swscale's
  // planar GBR input; the line strides walk the device's line layout.
  std::vector<uint8_t> in = Planes(), out(in.size());
  SwsContext* ctx = sws_getContext(kPixels, kLines, AV_PIX_FMT_GBRP, kPixels, kLines, AV_PIX_FMT_RGB24, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("no swscale context");
    return;
  }
  const int stride = 3 * kPixels;
  const uint8_t* src[4] = {in.data() + kPixels, in.data() + 2 * kPixels, in.data(), nullptr};  // G, B, R
  const int srcStride[4] = {stride, stride, stride, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {3 * kPixels, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, src, srcStride, 0, kLines, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_SwsPlanarToPacked)->Name("BM_SwsPlanarToPacked/colour")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
