// The text-enhancement library: records outside their ranges, jobs that are
// not the library's, the output's polarity and padding, and the lines a job
// keeps for the next band.
#include "lflib32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

// The values are positional, so they must follow the field order of LTFNPARAM32. The set is one
// that SetLTFNParameter32 accepts, which lets a test change one field and put the result down to
// that field.
LTFNPARAM32 Defaults() { return {8, 1, 1, 1, 1, 0, 0.1f, 3.0f, 18.0f, 120, 32, 64, 64}; }

// Same rounding as OutputBytes in the library: whole bytes, then up to a multiple of four. Width
// 200 needs 25 bytes and gives 231 / 8 = 28.
int32_t OutBytes(int32_t width) { return ((width + 31) / 8) & ~3; }

TEST(Lflib32, RefusesRecordsOutsideTheirRanges) {
  HLTFNJOB job = StartLTFNJOB32();
  ASSERT_NE(job, nullptr);
  // Each case spoils one field of a fresh Defaults() record, so a refusal can only come from the
  // field that "why" names.
  const struct {
    const char* why;
    std::function<void(LTFNPARAM32*)> spoil;
  } cases[] = {
      {"input bits", [](LTFNPARAM32* p) { p->inputBits = 16; }},
      {"output bits", [](LTFNPARAM32* p) { p->outputBits = 8; }},
      {"set bit meaning", [](LTFNPARAM32* p) { p->setBitWhite = 2; }},
      {"padding", [](LTFNPARAM32* p) { p->padSet = -1; }},
      {"grid", [](LTFNPARAM32* p) { p->grid = 3; }},
      {"bias", [](LTFNPARAM32* p) { p->bias = 65; }},
      {"k above 1", [](LTFNPARAM32* p) { p->k = 1.5f; }},
      {"k not a number", [](LTFNPARAM32* p) { p->k = std::numeric_limits<float>::quiet_NaN(); }},
      {"flat deviation", [](LTFNPARAM32* p) { p->flatDeviation = -1.0f; }},
      {"dark limit", [](LTFNPARAM32* p) { p->darkLimitPercent = 101.0f; }},
      {"range", [](LTFNPARAM32* p) { p->range = 0; }},
      {"half window", [](LTFNPARAM32* p) { p->halfWindow = 256; }},
      {"kept lines", [](LTFNPARAM32* p) { p->keptLines = 1025; }},
      {"strip", [](LTFNPARAM32* p) { p->strip = 0; }},
  };
  // The unspoiled record has to pass first, or the refusals below would prove nothing.
  LTFNPARAM32 good = Defaults();
  EXPECT_NE(SetLTFNParameter32(job, &good), 0);
  for (const auto& c : cases) {
    LTFNPARAM32 p = Defaults();
    c.spoil(&p);
    EXPECT_EQ(SetLTFNParameter32(job, &p), 0) << c.why;
  }
  EXPECT_EQ(SetLTFNParameter32(job, nullptr), 0);
  EndLTFNJOB32(job);
}

TEST(Lflib32, RefusesJobsThatAreNotItsOwn) {
  LTFNPARAM32 p = Defaults();
  // A live address that was never put in the library's set of jobs. IsJob looks up the pointer's
  // value only, so the int is never read as a Job.
  int local = 0;
  // One line of 64 pixels packs into exactly 8 bytes, so a call that succeeds fills bits to its
  // end.
  uint8_t grey[64] = {}, bits[8] = {};
  LTFNBINARIZE32 w = {grey, bits, 64, 1};
  EXPECT_EQ(SetLTFNParameter32(nullptr, &p), 0);
  EXPECT_EQ(SetLTFNParameter32(&local, &p), 0);
  EXPECT_EQ(LTFNBinarize32(nullptr, &w), 0);
  EXPECT_EQ(LTFNBinarize32(&local, &w), 0);
  HLTFNJOB job = StartLTFNJOB32();
  EXPECT_EQ(LTFNBinarize32(job, &w), 0) << "no parameters yet";
  ASSERT_NE(SetLTFNParameter32(job, &p), 0);
  EXPECT_EQ(LTFNBinarize32(job, nullptr), 0);
  LTFNBINARIZE32 negative = {grey, bits, -4, 1};
  EXPECT_EQ(LTFNBinarize32(job, &negative), 0);
  EXPECT_NE(LTFNBinarize32(job, &w), 0);
  EndLTFNJOB32(job);
  // Ending the job took its handle out of the set, so the stale pointer is refused without being
  // followed. No job is started in between that could reuse the address.
  EXPECT_EQ(LTFNBinarize32(job, &w), 0) << "an ended job";
  // Ending twice, or ending a foreign pointer, returns before the delete because the set has
  // nothing to erase.
  EndLTFNJOB32(job);
  EndLTFNJOB32(&local);
}

TEST(Lflib32, PolarityAndPadding) {
  // A dark square on white; width 40 gives 8-byte lines with 24 padding bits.
  const int width = 40, lines = 20;
  // The expected picture does not depend on the window. 20 lies below the dark limit of 18 % of
  // 255 = 45.9, so it is black anywhere. Two greys 210 apart deviate by at most 105, less than the
  // range of 120, so the threshold stays under the mean and 230 stays white.
  std::vector<uint8_t> grey(width * lines, 230);
  for (int y = 5; y < 15; ++y)
    for (int x = 10; x < 20; ++x) grey[y * width + x] = 20;
  // In the first two cases both fields are equal; the third tells padding from polarity.
  const struct { int32_t setBitWhite, padSet; } cases[] = {{1, 1}, {0, 0}, {1, 0}};
  for (const auto& c : cases) {
    LTFNPARAM32 p = Defaults();
    p.setBitWhite = c.setBitWhite;
    p.padSet = c.padSet;
    p.halfWindow = 8;
    HLTFNJOB job = StartLTFNJOB32();
    ASSERT_NE(SetLTFNParameter32(job, &p), 0);
    // The mixed pattern 0xA5 shows up any bit, padding included, that the call leaves unwritten.
    std::vector<uint8_t> bits(OutBytes(width) * lines, 0xA5);
    LTFNBINARIZE32 w = {grey.data(), bits.data(), width, lines};
    ASSERT_NE(LTFNBinarize32(job, &w), 0);
    for (int y = 0; y < lines; ++y)
      for (int x = 0; x < OutBytes(width) * 8; ++x) {
        const bool set = bits[y * OutBytes(width) + x / 8] & (0x80 >> (x % 8));
        bool want;
        // Padding follows padSet alone, while a dark pixel's bit is set only when setBitWhite is
        // 0.
        if (x >= width)
          want = c.padSet;
        else
          want = (grey[y * width + x] < 128) != bool(c.setBitWhite);
        ASSERT_EQ(set, want) << c.setBitWhite << c.padSet << " at " << x << "," << y;
      }
    EndLTFNJOB32(job);
  }
}

TEST(Lflib32, KeptLinesCarryTheWindowAcrossBands) {
  const int width = 200, lines = 256, band = 64;
  std::mt19937 rng(3);
  std::vector<uint8_t> grey(width * lines);
  for (auto& g : grey) g = uint8_t(100 + rng() % 120);
  LTFNPARAM32 p = Defaults();
  const int h = p.halfWindow, out = OutBytes(width);
  std::vector<uint8_t> whole(out * lines), banded(out * lines);
  HLTFNJOB job = StartLTFNJOB32();
  ASSERT_NE(SetLTFNParameter32(job, &p), 0);
  LTFNBINARIZE32 w = {grey.data(), whole.data(), width, lines};
  ASSERT_NE(LTFNBinarize32(job, &w), 0);
  // Otherwise the last 32 lines of the whole image would stand above the first band.
  ASSERT_NE(SetLTFNParameter32(job, &p), 0);  // forgets the kept lines
  for (int y = 0; y < lines; y += band) {
    LTFNBINARIZE32 b = {grey.data() + y * width, banded.data() + y * out, width, band};
    ASSERT_NE(LTFNBinarize32(job, &b), 0);
  }
  EndLTFNJOB32(job);
  // A line whose window ends inside its band sees the same pixels either way.
  for (int y = 0; y < lines; ++y) {
    if (y % band + h >= band) continue;
    EXPECT_EQ(memcmp(whole.data() + y * out, banded.data() + y * out, out), 0) << "line " << y;
  }
}

// The threshold is Sauvola's, T = m (1 + k (s / R - 1)) with the window's mean
// m and deviation s: on a checkerboard of two greys whose centre pixel's
// window is the whole image, the centre is black exactly when its value is
// below the T worked out from the image, for every value it can have.
TEST(Lflib32, TheThresholdIsSauvolas) {
  const int size = 64;  // with a half window of 32 the pixel at (32, 32) sees every pixel
  const struct {
    uint8_t a, b;
    float k;
    int32_t range;
  } cases[] = {{50, 150, 0.1f, 120}, {60, 100, 0.1f, 120}, {40, 240, 0.2f, 128}, {80, 200, 0.5f, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.a) << "/" << int(c.b) << " k " << c.k << " R " << c.range);
    LTFNPARAM32 p = Defaults();
    p.halfWindow = 32;
    p.k = c.k;
    p.range = c.range;
    p.setBitWhite = 1;
    // Counts the values v with v < t < v + 1, where black turns to white. For 50/150, k 0.1 and R
    // 120, t is about 94.2, so 94 is black and 95 white.
    int transitions = 0;
    for (int v = 0; v < 256; ++v) {
      std::vector<uint8_t> grey(size * size);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) grey[y * size + x] = ((x + y) & 1) ? c.b : c.a;
      // The centre is part of its own window, so the mean, the deviation and t are worked out anew
      // for each v.
      grey[32 * size + 32] = uint8_t(v);
      double sum = 0, sumSq = 0;
      for (uint8_t g : grey) {
        sum += g;
        sumSq += double(g) * g;
      }
      const double n = double(size) * size, m = sum / n, sd = std::sqrt(sumSq / n - m * m);
      const double t = m * (1.0 + c.k * (sd / c.range - 1.0));
      ASSERT_GT(t, 18.0 * 255 / 100) << "the case stays above the dark limit";
      // So close to the threshold, rounding alone could decide the comparison.
      if (std::fabs(v - t) < 1e-6) continue;
      const bool black = v < t;
      transitions += black && v + 1 > t;

      // A new job for each value: a reused one would put 32 lines of the previous image into the
      // window.
      HLTFNJOB job = StartLTFNJOB32();
      ASSERT_NE(SetLTFNParameter32(job, &p), 0);
      std::vector<uint8_t> bits(OutBytes(size) * size, 0);
      LTFNBINARIZE32 w = {grey.data(), bits.data(), size, size};
      ASSERT_NE(LTFNBinarize32(job, &w), 0);
      EndLTFNJOB32(job);
      const bool white = bits[32 * OutBytes(size) + 32 / 8] & (0x80 >> (32 % 8));
      ASSERT_EQ(!white, black) << "value " << v << ", threshold " << t;
    }
    EXPECT_EQ(transitions, 1);
  }
}

}  // namespace
