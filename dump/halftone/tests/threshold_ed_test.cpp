// Threshold-modulated error diffusion: the table's checks, the output
// tables, and the kernels against a plain reference written from the
// method's formulas (history, thresholds, noise counter, clamps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ed_reference.h"
#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

std::vector<uint8_t> Curves(bool gamma) {
  std::vector<std::vector<uint16_t>> curves(8, std::vector<uint16_t>(256));
  for (auto& c : curves)
    for (int i = 0; i < 256; ++i) c[i] = uint16_t(gamma ? (i * i * 4080) / (255 * 255) : 16 * i);
  return HtBuildCurveSet(curves);
}

// The noise cells run row by row, columns * rows of them. thr and off are indexed by the scan
// direction and then by a byte made of the levels just written. An off entry of 0 means that the
// noise counts; a default object has thresholds and noise of 0.
struct Tables {
  int32_t columns = 5, rows = 3;
  std::vector<int16_t> noise = std::vector<int16_t>(15);
  int16_t thr[2][256] = {}, off[2][256] = {};  // forward, backward
  std::vector<uint8_t> Build() const {
    const int16_t* t[2] = {thr[0], thr[1]};
    const int16_t* o[2] = {off[0], off[1]};
    return HtBuildEdTable(uint32_t(columns), uint32_t(rows), noise, t, o);
  }
};

struct Plane {
  std::vector<uint8_t> curves = Curves(false);
  std::vector<uint8_t> table;
  HtPlaneParams params{};
  MemHandle instance{};
  Plane(uint32_t bits, uint32_t levels, std::vector<uint8_t> block, uint32_t plane = 0, uint32_t width = 64,
        uint32_t flags = 0, int32_t res2 = 600)
      : table(std::move(block)) {
    params.plane = plane;
    params.planeCount = 4;
    params.method = 4;
    params.resolution[0] = params.resolution[1] = params.resolution[3] = 600;
    params.resolution[2] = res2;
    params.bitsPerPixel = bits;
    params.levels = levels;
    params.flags = flags;
    params.maxWidth = width;
    params.curveSet = curves.data();
    // An empty block becomes a null pointer, which makes the case of no table. The vector keeps
    // the bytes alive for as long as params points at them.
    params.table = table.empty() ? nullptr : table.data();
  }
  int16_t Init() { return ThresholdEdInit(&params, &instance); }
  ~Plane() { ThresholdEdTerm(&instance); }
  std::pair<int32_t, int32_t> Out(int32_t index) {
    int32_t level = -1, value = -1;
    ThresholdEdOutput(&instance, index, &level, &value);
    return {level, value};
  }
};

// The index is a pixel's sum less its threshold, from -384 to 639. Four levels switch at 43, 128
// and 213. At doubled resolution the codes are 0, 2 and 3 with switches at 64 and 192; flag bit 0
// leaves only codes 0 and 2, for the values 0 and 255, with the switch at 128.
TEST(ThresholdEd, OutputTables) {
  const struct {
    uint32_t bits, levels, flags;
    int32_t res2, index, level, value;
  } cases[] = {
      {1, 2, 0, 600, -384, 0, 0},   {1, 2, 0, 600, 127, 0, 0},    {1, 2, 0, 600, 128, 1, 255},
      {1, 2, 0, 600, 639, 1, 255},  {2, 4, 0, 600, 42, 0, 0},     {2, 4, 0, 600, 43, 1, 85},
      {2, 4, 0, 600, 127, 1, 85},   {2, 4, 0, 600, 128, 2, 170},  {2, 4, 0, 600, 213, 3, 255},
      {2, 4, 0, 600, -1, 0, 0},     {2, 3, 1, 1200, 127, 0, 0},   {2, 3, 1, 1200, 128, 2, 255},
      {2, 3, 0, 1200, 63, 0, 0},    {2, 3, 0, 1200, 64, 2, 128},  {2, 3, 0, 1200, 191, 2, 128},
      {2, 3, 0, 1200, 192, 3, 255}, {2, 3, 0, 1200, 639, 3, 255},
  };
  for (const auto& c : cases) {
    Plane p(c.bits, c.levels, Tables().Build(), 0, 64, c.flags, c.res2);
    ASSERT_EQ(p.Init(), 0);
    EXPECT_EQ(p.Out(c.index), std::make_pair(c.level, c.value))
        << "L=" << c.levels << " res " << c.res2 << " index " << c.index;
  }
}

// Rewrites one 32-bit word of a built block.
std::vector<uint8_t> Patched(std::vector<uint8_t> b, size_t at, uint32_t value) {
  memcpy(&b[at], &value, 4);
  return b;
}

TEST(ThresholdEd, InitRefusals) {
  const std::vector<uint8_t> good = Tables().Build();
  // Offsets inside the built HTMDTBL000: its item table, then the noise
  // block right after the four name-field bytes.
  const size_t noiseAt = 16 + 4 * 8 + 16;
  Tables wide;
  wide.columns = 6;  // 6 x 3 cells against an array of 15 elements
  std::vector<uint8_t> mismatch = wide.Build();
  {
    // The builder pads the noise to 18 cells; make the array say 15.
    uint32_t d = HtArrayDescriptor(true, 2, 15);
    // An item is a descriptor word and then a value word, 8 bytes together. This hits the
    // descriptor of item 4, the array, while the patched cases below add 4 more bytes to reach the
    // values of items 1 to 3.
    memcpy(&mismatch[noiseAt + 16 + 4 * 8], &d, 4);
  }
  const struct {
    uint32_t bits, levels, flags;
    int32_t res2, res3;
    std::vector<uint8_t> block;
    int16_t want;
    const char* why;
  } cases[] = {
      {1, 2, 0, 600, 600, good, 0, "plain"},
      {1, 2, 0, 600, 600, {}, -128, "no table"},
      {1, 2, 0, 600, 600, HtBuildNoise(4, 4, {}), -128, "not an HTMDTBL000"},
      {1, 2, 0, 600, 600, Patched(good, noiseAt + 16 + 8 + 4, 0), -128, "no noise columns"},
      {1, 2, 0, 600, 600, Patched(good, noiseAt + 16 + 16 + 4, 0), -128, "no noise rows"},
      {1, 2, 0, 600, 600, mismatch, -128, "noise array not columns x rows"},
      {1, 2, 0, 600, 600, Patched(good, noiseAt + 16 + 24 + 4, 1), -128, "noise's third integer not 0"},
      {1, 1, 0, 600, 600, good, -128, "one level"},
      {8, 2, 0, 600, 600, good, -128, "8 bits have no kernel"},
      {1, 2, kHtFlagSinglePlane, 600, 600, good, -128, "continuity refused"},
      {1, 2, 0, 600, 300, good, -128, "unequal vertical resolutions"},
      {1, 2, 0, 1200, 600, good, -128, "doubled resolution on a 1-bit line"},
      {2, 3, 0, 1200, 600, good, 0, "doubled resolution"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> block = c.block;
    // A given block must still pass as well formed, so a refusal below comes from Init's own
    // checks and not from damage done by the patching.
    if (!block.empty() && (block.size() < 4 || HtValidate(block.data(), block.size()))) FAIL() << c.why;
    Plane p(c.bits, c.levels, block, 0, 64, c.flags, c.res2);
    p.params.resolution[3] = c.res3;
    EXPECT_EQ(p.Init(), c.want) << c.why;
    if (c.want) {
      EXPECT_TRUE(MemIsEmpty(&p.instance)) << c.why;
    }
  }
  // Unsigned thresholds are another descriptor.
  HtBuilder thr("HTTHRESHOLD000");
  std::vector<int32_t> zeros(256, 0);
  // Only the first array is unsigned; the second one and both arrays of the next block keep the
  // signed form, so a single descriptor sets this table apart.
  thr.Integer(0).Array16(false, zeros).Array16(true, zeros);
  HtBuilder pair("HTERRISZERO000");
  pair.Integer(0).Array16(true, zeros).Array16(true, zeros);
  HtBuilder outer("HTMDTBL000");
  outer.Nested(HtBuildNoise(2, 2, {})).Nested(thr.Build()).Nested(pair.Build());
  Plane unsignedThr(1, 2, outer.Build());
  EXPECT_EQ(unsignedThr.Init(), -128);
}

// The reference: the method's formulas with its own tables.
struct Reference {
  // Held by reference, so the Tables object must outlive the Reference.
  const Tables& t;
  uint32_t plane, bits, levels;
  bool doubled, single;
  std::vector<uint16_t> curve = std::vector<uint16_t>(256);
  std::vector<int16_t> line;
  int32_t policy, last = 0;
  Reference(const Tables& tables, Plane& p, uint32_t outBits)
      : t(tables), plane(p.params.plane), bits(outBits), levels(p.params.levels) {
    doubled = p.params.resolution[2] == 2 * p.params.resolution[0];
    single = p.params.flags & 1;
    HtCurveOfPlane(p.params.curveSet, plane, curve.data());
    line.assign(p.params.maxWidth + 4, 0);
    policy = HtContinuityPolicy(p.params.flags, p.params.pageLength);
  }
  std::pair<uint32_t, int32_t> Quantise(int32_t j) const {
    if (doubled) {
      if (single) return j >= 128 ? std::pair{2u, 255} : std::pair{0u, 0};
      return j >= 192 ? std::pair{3u, 255} : j >= 64 ? std::pair{2u, 128} : std::pair{0u, 0};
    }
    const int32_t L = int32_t(levels);
    // Rounds the fraction (d - 1) / (2L - 2) of 255, so that even d give the switching points and
    // odd d the level values. For L = 4, d = 2, 4, 6 give 43, 128, 213 and d = 1, 3, 5, 7 give 0,
    // 85, 170, 255.
    auto b = [L](int32_t d) { return (255 * (d - 1) + L - 1) / (2 * L - 2); };
    uint32_t level = 0;
    for (int32_t d = 2; d <= 2 * L - 2; d += 2)
      if (b(d) <= j) ++level;
    return {level, b(2 * int32_t(level) + 1)};
  }
  void Line(const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y, int32_t stride) {
    if (!edref::Keeps(policy, last, y)) std::fill(line.begin(), line.end(), 0);
    last = y;
    const bool forward = edref::Forward(plane, y);
    std::vector<int16_t> v(count);
    std::vector<uint32_t> levelsSoFar;
    // The counter picks the noise column. It moves only when noise is used, so it equals the
    // pixel's column until a history turns the noise off, and lags from then on. Going backward it
    // is lowered before use, which makes x + count - 1 the first column.
    int32_t counter = forward ? x : x + count;
    // The second modulo keeps the row valid for a negative y: with 3 rows, -1 gives 2.
    const int row = ((y % t.rows) + t.rows) % t.rows;
    edref::Diffuse(line, x, count, forward, bits, dst, false, [&](int32_t n, int32_t k, int32_t incoming) {
      const uint8_t sample = src[(k - x) * stride];
      v[n] = int16_t(curve[sample] + incoming + (n >= 2 ? v[n - 2] & 15 : 0));
      const int32_t s = v[n] >> 4;
      // The history: the levels so far, newest in the low (forward) or
      // top (backward) field of one byte.
      uint32_t h = 0;
      const uint32_t fields = 8 / bits;
      // At the start of a span fewer levels exist than the byte has fields, and the missing ones
      // stay 0.
      for (uint32_t i = 0; i < fields && i < levelsSoFar.size(); ++i) {
        uint32_t level = levelsSoFar[levelsSoFar.size() - 1 - i];
        // With 2 bits, a newest level of 3 and a 1 before it, forward gives 3 + (1 << 2) = 7 and
        // backward gives (3 << 6) + (1 << 4) = 208.
        h |= forward ? level << (i * bits) : level << (8 - bits - i * bits);
      }
      const int dir = forward ? 0 : 1;
      int32_t threshold = t.thr[dir][h];
      if (t.off[dir][h] == 0) {
        if (!forward) --counter;
        threshold += t.noise[size_t(row) * t.columns + ((counter % t.columns) + t.columns) % t.columns];
        if (forward) ++counter;
      }
      // A zero sample skips threshold and noise and gets code 0, yet its sum s still goes on as
      // error. For the other samples the clamp keeps the index within the 1024 entries from -384
      // to 639.
      auto [level, value] = sample ? Quantise(std::clamp(s - threshold, -384, 639)) : Quantise(0);
      levelsSoFar.push_back(level);
      // Bounds what one pixel hands on: s = 300 written as 0 passes on 255, and the remaining 45
      // is dropped.
      const int32_t e = std::clamp(s - value, -256, 255);
      return edref::Column{level, 7 * e, 5 * e, (3 * e) & ~1, e};
    });
  }
};

struct KernelCase {
  uint32_t bits, levels, flags;
  int32_t res2;
  uint32_t outBits;
  int16_t thresholdSpread;  // thresholds and noise drawn in +-spread
};

// A failed ASSERT leaves only this function, so the caller goes on with the next case. rng is
// shared by reference: each case continues the same sequence, and adding or moving a case changes
// the data of those after it.
void RunAgainstReference(const KernelCase& c, const edref::Policy& policy, std::mt19937& rng) {
  for (uint32_t plane = 0; plane < 4; ++plane) {
    for (int32_t stride : {1, 3}) {
      Tables t;
      t.columns = 7, t.rows = 5;
      t.noise.resize(35);
      // With a spread of 40 the remainder is 0 to 80 and the result -40 to 40. The cast comes
      // before the subtraction because an unsigned remainder would wrap below zero.
      auto draw = [&]() { return int16_t(int32_t(rng() % (2 * c.thresholdSpread + 1)) - c.thresholdSpread); };
      for (auto& n : t.noise) n = draw();
      // About a third of the histories turn the noise off, which makes the noise counter fall
      // behind the column.
      for (int d = 0; d < 2; ++d)
        for (int h = 0; h < 256; ++h) t.thr[d][h] = draw(), t.off[d][h] = int16_t(rng() % 3 == 0);
      const uint32_t width = 203;
      Plane p(c.bits, c.levels, t.Build(), plane, width, c.flags | policy.flags, c.res2);
      p.params.pageLength = policy.page;
      p.curves = Curves(true);
      p.params.curveSet = p.curves.data();
      ASSERT_EQ(p.Init(), 0);
      Reference ref(t, p, c.outBits);
      std::vector<uint8_t> src(width * stride);
      const size_t rowBytes = (width * c.outBits + 7) / 8;
      std::vector<uint8_t> ours(rowBytes), theirs(rowBytes);
      for (int32_t y = 0; y < 24; ++y) {
        // About a fifth of the samples are forced to 0, so the branch for white samples is met
        // often.
        for (auto& s : src) s = uint8_t(rng() % 5 == 0 ? 0 : rng());
        for (size_t i = 0; i < rowBytes; ++i) ours[i] = theirs[i] = uint8_t(rng());
        int32_t x = int32_t(rng() % width), count = int32_t(rng() % (width - x + 1));
        if (y % 5 == 0) x = 0, count = int32_t(width);
        const int32_t line = edref::LineOf(y);
        ASSERT_EQ(ThresholdEdProcess(src.data() + x * stride, ours.data(), count, x, line, stride, &p.instance), 0);
        ref.Line(src.data() + x * stride, theirs.data(), count, x, line, stride);
        ASSERT_EQ(ours, theirs) << policy.name << " L=" << c.levels << " plane " << plane << " stride " << stride
                                << " y " << y << " x " << x << " count " << count;
      }
    }
  }
}

TEST(ThresholdEd, KernelsMatchTheReference) {
  // In the last row threshold and noise together can reach 1400 either way, far beyond -384 and
  // 639, so the clamp on the index comes into play.
  const KernelCase cases[] = {
      {1, 2, 0, 600, 1, 40},  {2, 4, 0, 600, 2, 40},  {2, 3, 0, 600, 2, 20},
      {4, 16, 0, 600, 4, 20}, {4, 5, 0, 600, 4, 60},  {2, 3, 0, 1200, 2, 40},
      {2, 2, 1, 1200, 2, 40}, {1, 2, 0, 600, 1, 700},  // past both ends of both tables
  };
  std::mt19937 rng(11);
  for (const edref::Policy& policy : edref::kPolicies)
    for (const KernelCase& c : cases) RunAgainstReference(c, policy, rng);
}

TEST(ThresholdEd, WhiteSamplesAndNoiseFlags) {
  Tables t;
  for (auto& n : t.noise) n = 90;
  for (int h = 0; h < 256; ++h) t.thr[0][h] = t.thr[1][h] = -200;  // every sample would make a dot
  Plane p(1, 2, t.Build(), 2);
  ASSERT_EQ(p.Init(), 0);
  // out starts with its bits set, so the zeros must really have been written.
  std::vector<uint8_t> white(64, 0), out(8, 0xFF);
  ASSERT_EQ(ThresholdEdProcess(white.data(), out.data(), 64, 0, 0, 1, &p.instance), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0)) << "a white sample never makes a dot";

  // With every noise-off flag set the noise never counts: two noise tables
  // give the same lines.
  auto run = [](int16_t noiseValue) {
    Tables n;
    for (auto& v : n.noise) v = noiseValue;
    for (int h = 0; h < 256; ++h) n.off[0][h] = n.off[1][h] = 1;
    Plane q(2, 4, n.Build(), 1);
    EXPECT_EQ(q.Init(), 0);
    std::vector<uint8_t> src(64), out(16), all;
    for (int y = 0; y < 8; ++y) {
      for (int i = 0; i < 64; ++i) src[i] = uint8_t(i * 5 + y * 17);
      ThresholdEdProcess(src.data(), out.data(), 64, 0, y, 1, &q.instance);
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  };
  EXPECT_EQ(run(0), run(100));
}

TEST(ThresholdEd, FlatPatchesKeepTheirLevel) {
  for (auto [bits, levels] : {std::pair{1u, 2u}, {2u, 4u}, {4u, 16u}, {2u, 3u}}) {
    Tables t;
    t.columns = 4, t.rows = 4;
    // The 16 values sum to 3, so the noise shifts the mean threshold by less than a fifth of a
    // step and hardly moves the mean tone.
    t.noise = {3, -2, 1, -1, 0, 2, -3, 1, -1, 2, 0, -2, 1, -1, 3, 0};
    for (int level : {1, 10, 32, 64, 90, 128, 160, 200, 230, 250, 254, 255}) {
      Plane p(bits, levels, t.Build(), 1, 256);
      ASSERT_EQ(p.Init(), 0);
      std::vector<uint8_t> src(256, uint8_t(level)), out(256 * bits / 8);
      int64_t sum = 0;
      for (int y = 0; y < 256; ++y) {
        ThresholdEdProcess(src.data(), out.data(), 256, 0, y, 1, &p.instance);
        for (int k = 0; k < 256; ++k) sum += edref::FieldAt(out.data(), k, bits);
      }
      // The sum holds codes, so it is scaled by the top code: with 16 levels a mean code of 8 is 8
      // * 255 / 15 = 136.
      const double mean = double(sum) / (256.0 * 256.0) * 255.0 / (levels - 1);
      EXPECT_NEAR(mean, level, 2.55) << bits << " bits, " << levels << " levels, level " << level;
    }
  }
}

}  // namespace
