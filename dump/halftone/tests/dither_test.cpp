// Ordered dither: the prepared matrix, the refusals, and the three kernels
// against a plain per-pixel reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

// A curve value of 16 * i turns the inverse lookup into a plain division: threshold v maps to v /
// 16, so 2032 gives 127. The top value is 16 * 255 = 4080. Eight curves let plane indices 0 to 7
// find one.
std::vector<uint8_t> IdentityCurves() {
  std::vector<std::vector<uint16_t>> curves(8, std::vector<uint16_t>(256));
  for (auto& c : curves)
    for (int i = 0; i < 256; ++i) c[i] = uint16_t(16 * i);
  return HtBuildCurveSet(curves);
}

// Ranks 0 to 63 appear once each and are scaled to the middle of a step of 64: rank 0 gives 32,
// rank 63 gives 4064. A nonzero `first` replaces the top-left entry, which plants one odd
// threshold; 0 means keep the 32, so a zero entry can't be requested.
std::vector<int16_t> Bayer(int16_t first = 0) {
  static const int b[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                              {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                              {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                              {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  std::vector<int16_t> m(64);
  for (int i = 0; i < 64; ++i) m[i] = int16_t(b[i / 8][i % 8] * 64 + 32);
  m[0] = first ? first : m[0];
  return m;
}

// params keeps raw pointers into curves and table, so both vectors must stay unchanged while the
// instance is in use. Don't copy a Plane: the copy would point at the original's bytes and end the
// same instance twice.
struct Plane {
  std::vector<uint8_t> curves = IdentityCurves();
  std::vector<uint8_t> table;
  HtPlaneParams params{};
  MemHandle instance{};
  Plane(uint32_t bits, uint32_t flags, int32_t res2 = 600, std::vector<uint8_t> block = {}) {
    table = block.empty() ? HtBuildDither(8, 8, {Bayer()}) : block;
    params.bitsPerPixel = bits;
    params.levels = 2;
    params.flags = flags;
    params.resolution[0] = params.resolution[1] = params.resolution[3] = 600;
    params.resolution[2] = res2;
    params.maxWidth = 512;
    params.curveSet = curves.data();
    params.table = table.data();
  }
  // Runs apart from the constructor, so a test can alter params first. The result is 0 when ready,
  // negative when refused, and the block's size in bytes on the export path. The destructor calls
  // DitherTerm after a refusal too, so that must accept whatever handle is left.
  int16_t Init() { return DitherInit(&params, &instance); }
  ~Plane() { DitherTerm(&instance); }
};

// Bits 16 to 19 of flags hold the nibble, and bit 0 selects single dots. The entry 4112 is chosen
// for the adjust: 4112 - 16 = 4096, one past the inverse curve's last index, 4095.
TEST(Dither, InitCases) {
  const struct {
    uint32_t bits, flags;
    int32_t res2;
    std::vector<uint8_t> block;
    int16_t want;
    const char* why;
  } cases[] = {
      {1, 0, 600, {}, 0, "1-bit kernel"},
      {2, 0, 600, {}, -128, "2 bits at equal resolution"},
      {2, 0, 1200, {}, -128, "double dots need a 16-wide matrix"},
      {2, 1 << 16, 1200, {}, 0, "nibble 1: double dots"},
      {2, 2 << 16, 1200, {}, 0, "nibble 2: double dots"},
      {2, 1, 1200, {}, 0, "single dots"},
      {1, 1, 1200, {}, -128, "single dots write 2 bits: a 1-bit line is too short"},
      {1, 1 << 16, 1200, {}, -128, "double dots on a 1-bit line"},
      {4, 1 << 16, 1200, {}, -128, "double dots on a 4-bit line"},
      {1, 3 << 16, 600, {}, -128, "nibble 3"},
      {1, 1 << 16, 600, {}, -128, "a 16-wide matrix for the 1-bit kernel"},
      {1, 0, 600, HtBuildDither(8, 8, {Bayer(), Bayer()}), -128, "two matrices"},
      {1, 0, 600, HtBuildDither(16, 8, {std::vector<int16_t>(128)}), -128, "a 16 x 8 matrix"},
      {1, 0, 600, HtBuildDither(8, 8, {Bayer(4112)}), -128, "an entry past the inverse curve after the adjust"},
      {1, 0, 600, HtBuildDither(8, 8, {Bayer(-1)}), -128, "a negative entry"},
      {1, kHtFlagNeverReset, 600, {}, 224, "export path: the block's size"},
      {1, kHtFlagNeverReset | (1 << 16), 600, {}, -128, "export path with nibble 1"},
  };
  for (const auto& c : cases) {
    Plane p(c.bits, c.flags, c.res2, c.block);
    EXPECT_EQ(p.Init(), c.want) << c.why;
  }
  Plane uneven(1, 0);
  // The same settings with equal resolutions pass in the first table row, so this refusal can come
  // only from the changed value.
  uneven.params.resolution[3] = 300;
  EXPECT_EQ(uneven.Init(), -128) << "unequal vertical resolutions";
  Plane none(1, kHtFlagNeverReset);
  none.params.table = nullptr;
  EXPECT_EQ(none.Init(), -412) << "export path without a table";
  Plane noTable(1, 0);
  noTable.params.table = nullptr;
  EXPECT_EQ(noTable.Init(), -128) << "matrix path without a table";
}

TEST(Dither, PreparedRows) {
  std::vector<int16_t> m = Bayer();
  // The three entries lie around the adjust, which takes 16 from values of 2048 and up: 4064 / 16
  // = 254, 2032 / 16 = 127, and 2047 / 16 also truncates to 127.
  m[0] = 4080;
  m[1] = 2048;
  m[2] = 2047;
  Plane adjusted(1, 0, 600, HtBuildDither(8, 8, {m}));
  ASSERT_EQ(adjusted.Init(), 0);
  uint16_t row[16];
  int32_t w;
  ASSERT_TRUE(DitherRow(&adjusted.instance, 0, row, &w));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(row[0], 254) << "4080 - 16 through the identity inverse";
  EXPECT_EQ(row[1], 127) << "2048 - 16";
  EXPECT_EQ(row[2], 127) << "below 2048 unchanged";
  Plane plain(1, 0, 600, HtBuildDither(8, 8, {m}, 0));
  ASSERT_EQ(plain.Init(), 0);
  ASSERT_TRUE(DitherRow(&plain.instance, 0, row, &w));
  EXPECT_EQ(row[0], 255) << "without the adjust flag";
  Plane pair(2, 1 << 16, 1200, HtBuildDither(8, 8, {m}));
  ASSERT_EQ(pair.Init(), 0);
  ASSERT_TRUE(DitherRow(&pair.instance, 0, row, &w));
  EXPECT_EQ(w, 16);
  // One matrix entry becomes two neighbouring thresholds, which is why the row is 16 wide. Both
  // divisions truncate, to 127 and 254.
  EXPECT_EQ(row[0], 2040 / 16) << "nibble 1 on 4080: 2040";
  EXPECT_EQ(row[1], 4072 / 16) << "and 4072";
  // Export path: the block comes back with its entries mapped and inverted.
  Plane exp(1, kHtFlagSinglePlane, 600, HtBuildDither(8, 8, {m}));
  int16_t size = exp.Init();
  ASSERT_EQ(size, 224);
  std::vector<uint8_t> out(size);
  ASSERT_EQ(DitherExport(out.data(), &exp.instance), 0);
  const int16_t* e = static_cast<const int16_t*>(HtGetArray(out.data(), 7, nullptr));
  // The export stores 255 minus the mapped threshold: 4080 adjusts to 4064, maps to 254 and is
  // written as 1.
  EXPECT_EQ(e[0], 255 - 254);
}

// The matrix column follows the absolute pixel p, not the start of the span, so a line cut into
// spans keeps its pattern. Kind 1 tests two thresholds per pixel, the first giving the high bit:
// level 130 against 127 and 254 gives code 2. Kind 2 sets only the high bit, so its codes are 0
// and 2.
uint32_t RefCode(uint8_t s, const uint16_t* row, int64_t p, int kind) {
  uint32_t c = uint32_t(p & 7);
  if (kind == 0) return s > row[c];
  if (kind == 1) return (s > row[2 * c]) * 2u + (s > row[2 * c + 1]);
  return (s > row[c]) * 2u;
}

TEST(Dither, KernelsMatchTheReference) {
  const struct {
    uint32_t bits, flags;
    int32_t res2;
    int kind;
  } cases[] = {{1, 0, 600, 0}, {2, 1 << 16, 1200, 1}, {2, 2 << 16, 1200, 1}, {2, 1, 1200, 2}};
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    for (int32_t stride : {1, 3}) {
      Plane p(c.bits, c.flags, c.res2);
      ASSERT_EQ(p.Init(), 0);
      const int32_t width = 300;
      uint32_t outBits = c.kind == 0 ? 1 : 2;
      std::vector<uint8_t> src(width * stride), ours((width * outBits + 7) / 8), theirs(ours.size());
      for (int32_t y = 0; y < 40; ++y) {
        for (auto& s : src) s = uint8_t(rng());
        if (y == 0) std::fill(src.begin(), src.end(), 255);
        // Both buffers start with the same random bytes, so a kernel that writes outside its span
        // fails the comparison of the whole line.
        for (size_t i = 0; i < ours.size(); ++i) ours[i] = theirs[i] = uint8_t(rng());
        // x is at most 299 and count at most width - x, so the span stays inside the line; count
        // can be 0, which must leave the output as it was.
        int32_t x = int32_t(rng() % width), count = int32_t(rng() % (width - x + 1));
        ASSERT_EQ(DitherProcess(src.data() + x * stride, ours.data(), count, x, y, stride, &p.instance), 0);
        uint16_t row[16];
        int32_t w;
        // The reference takes its thresholds from DitherRow, so this test checks the kernels'
        // comparing and packing, not the matrix preparation. The kernel gets the full y and has to
        // wrap it to 8 rows itself.
        ASSERT_TRUE(DitherRow(&p.instance, y & 7, row, &w));
        for (int32_t k = 0; k < count; ++k) {
          int64_t px = x + k;
          uint32_t code = RefCode(src[(x + k) * stride], row, px, c.kind);
          int64_t bit = px * outBits;
          // Fields fill each byte from the high bit down. With 2 bits, pixel 5 starts at bit 10:
          // byte 1, shift 4, mask 0x30.
          uint32_t shift = uint32_t(8 - outBits - bit % 8);
          uint8_t mask = uint8_t(((1u << outBits) - 1) << shift);
          theirs[bit / 8] = uint8_t((theirs[bit / 8] & ~mask) | (code << shift));
        }
        ASSERT_EQ(ours, theirs) << "kind " << c.kind << " stride " << stride << " y " << y << " x " << x << " count "
                                << count;
      }
    }
  }
}

TEST(Dither, FlatPatchesKeepTheirLevel) {
  for (int level : {0, 8, 32, 64, 96, 128, 160, 192, 224, 240, 255}) {
    Plane p(1, 0);
    ASSERT_EQ(p.Init(), 0);
    std::vector<uint8_t> src(256, uint8_t(level)), out(32);
    int64_t dots = 0;
    for (int y = 0; y < 256; ++y) {
      DitherProcess(src.data(), out.data(), 256, 0, y, 1, &p.instance);
      for (uint8_t b : out) dots += __builtin_popcount(b);
    }
    // Each of the 64 thresholds covers 1024 of the 65536 pixels, so the output moves in steps of
    // 255 / 64, about 3.98, and the tolerance allows just over one step. Level 8 exceeds two
    // thresholds, 2 and 6, and comes out as 7.97.
    EXPECT_NEAR(double(dots) / 65536.0 * 255.0, level, 4.1) << level;
  }
}

}  // namespace
