// A 2550 x 3300 page reduced to 1700 x 2200 (300 to 200 dpi), grey and
// 24-bit colour: Scale against pixman's separable convolution with box
// kernels (the area average) and libswscale's area filter. Bytes are source
// bytes.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_root.h"
#include "imgenhance.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Times the same page reduction through three scalers, each at 8 and 24 bits per pixel. Page
// builds the input and Stride its row length, so the three start from identical bytes, and each
// reports throughput from the size of that source buffer, row padding included. The two library
// runs do their setup once before the timed loop, while the Scale run reloads its image on each
// pass. main pairs the functions with the depths and registers them before the run starts.
constexpr int kW = 2550, kH = 3300, kNewW = 1700, kNewH = 2200;

// The fixed seed gives each scaler the same page. Cells 7 bytes wide and 5 rows high alternate
// between 40 and 220, and noise of 0 to 15 keeps values at 235 or less, so no byte wraps. Padding
// at the row ends stays zero.
std::vector<uint8_t> Page(int bytesPerPixel, int stride) {
  std::vector<uint8_t> p(size_t(stride) * kH);
  std::mt19937 rng(300);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * bytesPerPixel; ++x)
      p[size_t(y) * stride + x] = uint8_t(((x / 7 + y / 5) & 1 ? 220 : 40) + rng() % 16);
  return p;
}

// Rounds a row up to a multiple of 4 bytes, which pixman requires: 2550 pixels at 8 bits give
// 20431 / 8 = 2553, masked down to 2552.
int Stride(int width, int bits) { return ((width * bits + 31) / 8) & ~3; }

void BM_ScaleOurs(benchmark::State& state, int bits) {
  const int stride = Stride(kW, bits);
  const std::vector<uint8_t> page = Page(bits / 8, stride);
  KSImageEnhance* scaler = nullptr;
  CreateImgEnhObj(&scaler);
  KS_ImageData image;
  for (auto _ : state) {
    // Scale works on the image object it is given, and the result is read from there, so size,
    // stride and pixels are set again for each pass, with the clock stopped.
    state.PauseTiming();
    image.width = kW;
    image.lines = kH;
    image.bitsPerPixel = uint32_t(bits);
    image.samplesPerPixel = bits == 24 ? 3 : 1;
    image.bytesPerLine = uint32_t(stride);
    image.SetData(page.data(), uint32_t(page.size()), 1);
    state.ResumeTiming();
    if (scaler->Scale(&image, kNewW, kNewH) != 0) state.SkipWithError("Scale failed");
    benchmark::DoNotOptimize(image.data);
  }
  DeleteImgEnhObj(scaler);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

void BM_ScalePixman(benchmark::State& state, int bits) {
  const pixman_format_code_t format = bits == 8 ? PIXMAN_a8 : PIXMAN_r8g8b8;
  const int stride = Stride(kW, bits), newStride = Stride(kNewW, bits);
  std::vector<uint8_t> page = Page(bits / 8, stride), out(size_t(newStride) * kNewH);
  pixman_image_t* src = pixman_image_create_bits(format, kW, kH, reinterpret_cast<uint32_t*>(page.data()), stride);
  pixman_image_t* dst =
      pixman_image_create_bits(format, kNewW, kNewH, reinterpret_cast<uint32_t*>(out.data()), newStride);
  pixman_transform_t t;
  // A pixman transform maps destination coordinates back to the source, so shrinking takes a
  // factor above 1: here 2550 / 1700 = 1.5 on both axes.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kW) / kNewW),
                              pixman_double_to_fixed(double(kH) / kNewH));
  pixman_image_set_transform(src, &t);
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(double(kW) / kNewW), pixman_double_to_fixed(double(kH) / kNewH), PIXMAN_KERNEL_BOX,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  // pixman keeps its own copy of the filter parameters, so they can be freed before the first
  // composite.
  free(params);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kNewW, kNewH);
    benchmark::DoNotOptimize(out.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

void BM_ScaleSwscale(benchmark::State& state, int bits) {
  const AVPixelFormat format = bits == 8 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
  const int stride = Stride(kW, bits), newStride = Stride(kNewW, bits);
  std::vector<uint8_t> page = Page(bits / 8, stride), out(size_t(newStride) * kNewH);
  SwsContext* ctx = sws_getContext(kW, kH, format, kNewW, kNewH, format, SWS_AREA, nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("no swscale context");
    return;
  }
  const uint8_t* srcPlanes[1] = {page.data()};
  uint8_t* dstPlanes[1] = {out.data()};
  const int srcStride[1] = {stride}, dstStride[1] = {newStride};
  for (auto _ : state) {
    // The whole page goes in as one slice, from row 0 for kH rows.
    sws_scale(ctx, srcPlanes, srcStride, 0, kH, dstPlanes, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

}  // namespace

// Named by depth: BM_ScaleOurs/grey8, BM_ScaleOurs/rgb24, and so on.
int main(int argc, char** argv) {
  if (!MakeBenchRoot(nullptr)) return 1;
  const struct {
    const char* name;
    void (*run)(benchmark::State&, int);
  } kinds[] = {
      {"BM_ScaleOurs", BM_ScaleOurs}, {"BM_ScalePixman", BM_ScalePixman}, {"BM_ScaleSwscale", BM_ScaleSwscale}};
  // The lambda captures the function and depth by value because it runs after these loops have
  // ended.
  for (const auto& k : kinds)
    for (int bits : {8, 24})
      benchmark::RegisterBenchmark((std::string(k.name) + (bits == 8 ? "/grey8" : "/rgb24")).c_str(),
                                   [run = k.run, bits](benchmark::State& state) { run(state, bits); })
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
