// lcms2 as an independent oracle of the 3-D interpolation: our grid and
// data become a pipeline of three tabulated tone curves, which map our grid
// positions onto a uniform grid, followed by a CLUT of the same points.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <random>
#include <vector>

#include "wcc.h"

namespace {

// Builds n ascending grid values from 0 to 255; n must be at least 2, as the position divides by n
// - 1. The uneven form averages a smoothstep with a straight line, so the spacing near both ends
// is about half the even one.
std::vector<uint8_t> Grid(int n, bool uniform) {
  std::vector<uint8_t> g(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double x = static_cast<double>(i) / (n - 1);
    if (!uniform) x = x * x * (3 - 2 * x) * 0.5 + x * 0.5;  // denser at both ends
    g[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(255 * x));
  }
  // Raises a point that rounding has put on its predecessor, since WccFillTable turns down a grid
  // with repeated values.
  for (int i = 1; i < n; ++i)
    if (g[i] <= g[i - 1]) g[i] = static_cast<uint8_t>(g[i - 1] + 1);
  g.back() = 255;
  return g;
}

// Owns the lcms2 pipeline for one table and frees it in the destructor, so an instance must not be
// copied. The a given to Eval must be the one the pipeline was built with.
struct Oracle {
  cmsPipeline* pipe = nullptr;
  Oracle(const std::vector<uint8_t>& grid, int a, const std::vector<uint8_t>& interleaved) {
    const int n = static_cast<int>(grid.size());
    std::vector<cmsUInt16Number> curve(256);
    // Maps each byte to its fractional grid index, scaled to 16 bits. On the grid 0, 128, 255 the
    // byte 64 has position 0.5 and becomes 0.5 x 65535 / 2, rounded to 16384. The cell index j
    // only moves forward because v ascends.
    for (int v = 0, j = 0; v < 256; ++v) {
      while (j + 1 < n && grid[j + 1] <= v) ++j;
      double pos = j == n - 1 ? j : j + static_cast<double>(v - grid[j]) / (grid[j + 1] - grid[j]);
      curve[v] = static_cast<cmsUInt16Number>(std::lround(pos * 65535.0 / (n - 1)));
    }
    cmsToneCurve* c = cmsBuildTabulatedToneCurve16(nullptr, 256, curve.data());
    cmsToneCurve* curves[3] = {c, c, c};
    std::vector<cmsUInt16Number> table(interleaved.size());
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<cmsUInt16Number>(interleaved[i] * 257);
    cmsUInt32Number points[3] = {static_cast<cmsUInt32Number>(n), static_cast<cmsUInt32Number>(n),
                                 static_cast<cmsUInt32Number>(n)};
    pipe = cmsPipelineAlloc(nullptr, 3, static_cast<cmsUInt32Number>(a));
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsPipelineInsertStage(
        pipe, cmsAT_END,
        cmsStageAllocCLut16bitGranular(nullptr, points, 3, static_cast<cmsUInt32Number>(a), table.data()));
    // The stage holds duplicates of the curve, so the one handle used for all three channels is
    // freed once here.
    cmsFreeToneCurve(c);
  }
  ~Oracle() { cmsPipelineFree(pipe); }
  // Multiplying by 257 spreads a byte over 16 bits (255 becomes 65535) and lands exactly on entry
  // r of the 256-entry curve, so the curve stage adds no interpolation of its own.
  void Eval(uint8_t r, uint8_t g, uint8_t b, int a, uint8_t* out) const {
    cmsUInt16Number in[3] = {static_cast<cmsUInt16Number>(r * 257), static_cast<cmsUInt16Number>(g * 257),
                             static_cast<cmsUInt16Number>(b * 257)};
    cmsUInt16Number o[16];
    cmsPipelineEval16(in, o, pipe);
    for (int j = 0; j < a; ++j) out[j] = static_cast<uint8_t>(std::lround(o[j] / 257.0));
  }
};

TEST(WccInterpolation, WithinOneOfLcms) {
  std::mt19937 rnd(7);
  for (int a : {3, 4, 6, 7})
    for (int n : {2, 3, 17, 33, 64})
      for (bool uniform : {true, false}) {
        // With two points both forms of the grid are 0, 255, so the uneven one would repeat the
        // same case.
        if (!uniform && n < 3) continue;
        std::vector<uint8_t> grid = Grid(n, uniform);
        std::vector<uint8_t> data(static_cast<size_t>(a) * n * n * n);
        for (auto& d : data) d = static_cast<uint8_t>(rnd());
        MemHandle h{};
        ASSERT_EQ(WccAllocTable(static_cast<uint32_t>(a), static_cast<uint32_t>(n), &h), 0);
        ASSERT_EQ(WccFillTable(data.data(), grid.data(), &h), 0);
        const WccTable* t = static_cast<const WccTable*>(h.address);
        Oracle oracle(grid, a, data);
        int worst = 0;
        // The largest difference is kept across calls, so after one excess every later check fails
        // too; the ASSERT_TRUE at the call stops at the first.
        auto check = [&](uint8_t r, uint8_t g, uint8_t b) {
          uint8_t ours[16], theirs[16];
          WccInterpolate(t, r, g, b, ours);
          oracle.Eval(r, g, b, a, theirs);
          for (int j = 0; j < a; ++j) worst = std::max(worst, std::abs(ours[j] - theirs[j]));
          return worst <= 1;
        };
        for (int i = 0; i < 100000; ++i) {
          uint32_t v = rnd();
          ASSERT_TRUE(check(static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)))
              << a << " outputs, " << n << " points";
        }
        // Colours on the edges of cells: two channels on grid points, the
        // third anywhere.
        for (int p = 0; p < n; p += std::max(1, n / 8))
          for (int q = 0; q < n; q += std::max(1, n / 8))
            for (int v = 0; v < 256; ++v) {
              uint8_t x = grid[p], y = grid[q], z = static_cast<uint8_t>(v);
              ASSERT_TRUE(check(x, y, z) && check(x, z, y) && check(z, x, y)) << a << " outputs, " << n << " points";
            }
        EXPECT_LE(worst, 1);
        MemFree(&h);
      }
}

}  // namespace
