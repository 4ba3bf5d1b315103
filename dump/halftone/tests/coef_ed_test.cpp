// Variable-coefficient error diffusion: the weight-set and table checks,
// the output tables, the kernels against a plain reference written from
// the method's formulas, and the saturation of the error line.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ed_reference.h"
#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

// Each test fills a set of default tables, changes the one thing it is about, serialises them into
// a block and runs the coefficient method on it through a small wrapper that owns the curves, the
// block and the instance. The randomised test feeds the same lines to the kernel and to a
// reference that keeps its own error line, and compares whole rows. Both carry errors from line to
// line, so their calls must stay in step. The curves reach 4080 = 255 x 16, and the linear ones
// map level i to 16 x i.
std::vector<uint8_t> Curves(bool gamma) {
  std::vector<std::vector<uint16_t>> curves(8, std::vector<uint16_t>(256));
  for (auto& c : curves)
    for (int i = 0; i < 256; ++i) c[i] = uint16_t(gamma ? (i * i * 4080) / (255 * 255) : 16 * i);
  return HtBuildCurveSet(curves);
}

// Sums to 16, so tables that use it have S = 4.
constexpr uint8_t kFloyd[4] = {7, 5, 3, 1};

// The defaults are neutral: zero noise, zero offsets and one weight set for all levels. A test
// that changes columns or rows must resize noise to their product, and each entry of setOf has to
// name a set that exists.
struct Tables {
  int32_t columns = 3, rows = 2;
  std::vector<int8_t> noise = std::vector<int8_t>(6);
  std::vector<uint8_t> sets = std::vector<uint8_t>(kFloyd, kFloyd + 4);
  uint8_t setOf[256] = {};
  int8_t offsets[256] = {};
  std::vector<uint8_t> Build() const {
    return HtBuildCoefTable(uint32_t(columns), uint32_t(rows), noise, sets, setOf, offsets);
  }
};

// params holds raw pointers into curves and table, so an object must not be copied, and a test
// that assigns new curves sets params.curveSet again. Init reads params only when called, which
// lets a test adjust them after construction.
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
    params.method = 5;
    params.resolution[0] = params.resolution[1] = params.resolution[3] = 600;
    params.resolution[2] = res2;
    params.bitsPerPixel = bits;
    params.levels = levels;
    params.flags = flags;
    params.maxWidth = width;
    params.curveSet = curves.data();
    params.table = table.empty() ? nullptr : table.data();
  }
  int16_t Init() { return CoefEdInit(&params, &instance); }
  ~Plane() { CoefEdTerm(&instance); }
  // The -1 values stay in place if the look-up fails, and as no case expects them, a refused index
  // shows up as a mismatch.
  std::pair<int32_t, int32_t> Out(int32_t index) {
    int32_t level = -1, value = -1;
    CoefEdOutput(&instance, index, &level, &value);
    return {level, value};
  }
};

// The indices sit on both sides of each switch point. With four levels the values are 0, 85, 170
// and 255, and the rounded midpoints are 43, 128 and 213. At doubled resolution three levels use
// the codes 0, 2 and 3, and the two-level form uses 0 and 2. The range -384 to 639 covers 1024
// indices.
TEST(CoefEd, OutputTables) {
  const struct {
    uint32_t bits, levels, flags;
    int32_t res2, index, level, value;
  } cases[] = {
      {1, 2, 0, 600, -1, 0, 0},     {1, 2, 0, 600, -384, 0, 0},   {1, 2, 0, 600, 0, 0, 0},
      {1, 2, 0, 600, 127, 0, 0},    {1, 2, 0, 600, 128, 1, 255},  {1, 2, 0, 600, 639, 1, 255},
      {2, 4, 0, 600, 42, 0, 0},     {2, 4, 0, 600, 43, 1, 85},    {2, 4, 0, 600, 128, 2, 170},
      {2, 4, 0, 600, 212, 2, 170},  {2, 4, 0, 600, 213, 3, 255},  {2, 4, 0, 600, 639, 3, 255},
      {2, 3, 0, 1200, 63, 0, 0},    {2, 3, 0, 1200, 64, 2, 128},  {2, 3, 0, 1200, 192, 3, 255},
      {2, 3, 0, 1200, 639, 3, 255}, {2, 3, 0, 1200, -5, 0, 0},    {2, 2, 1, 1200, 127, 0, 0},
      {2, 2, 1, 1200, 128, 2, 255}, {2, 2, 1, 1200, 639, 2, 255}, {2, 2, 1, 1200, -384, 0, 0},
  };
  for (const auto& c : cases) {
    Plane p(c.bits, c.levels, Tables().Build(), 0, 64, c.flags, c.res2);
    ASSERT_EQ(p.Init(), 0);
    EXPECT_EQ(p.Out(c.index), std::make_pair(c.level, c.value))
        << "L=" << c.levels << " res " << c.res2 << " index " << c.index;
  }
}

// Each case spoils one property of an otherwise valid table, so the refusal can only come from
// that property. The cases that expect 0 mark the limits that must still pass, weight sums of 2
// and 256.
TEST(CoefEd, TableChecks) {
  struct Case {
    const char* why;
    std::function<void(Tables&)> change;
    int16_t want;
  };
  const Case cases[] = {
      {"plain", [](Tables&) {}, 0},
      {"two sets of one sum", [](Tables& t) { t.sets = {7, 5, 3, 1, 16, 0, 0, 0}, t.setOf[9] = 1; }, 0},
      {"S = 8",
       [](Tables& t) {
         t.sets = {100, 100, 50, 6};
       },
       0},
      {"S = 1",
       [](Tables& t) {
         t.sets = {1, 1, 0, 0};
       },
       0},
      {"sum 1 is no S from 1 to 8",
       [](Tables& t) {
         t.sets = {1, 0, 0, 0};
       },
       -128},
      {"sum 12 is no power of two",
       [](Tables& t) {
         t.sets = {6, 3, 2, 1};
       },
       -128},
      {"sum 512",
       [](Tables& t) {
         t.sets = {128, 128, 128, 128};
       },
       -128},
      {"unequal sums", [](Tables& t) { t.sets = {7, 5, 3, 1, 8, 4, 2, 1}; }, -128},
      {"no sets", [](Tables& t) { t.sets = {}; }, -128},
      {"a partial set",
       [](Tables& t) {
         t.sets = {7, 5, 3, 1, 16};
       },
       -128},
      {"a level's set past the sets", [](Tables& t) { t.setOf[200] = 1; }, -128},
      {"noise without columns", [](Tables& t) { t.columns = 0, t.noise = {}; }, -128},
      {"noise without rows", [](Tables& t) { t.rows = 0, t.noise = {}; }, -128},
  };
  for (const Case& c : cases) {
    Tables t;
    c.change(t);
    Plane p(1, 2, t.Build());
    EXPECT_EQ(p.Init(), c.want) << c.why;
    if (c.want) {
      // After a refusal the caller must not be left with a half-built instance.
      EXPECT_TRUE(MemIsEmpty(&p.instance)) << c.why;
    }
  }
  // Every byte of the neighbour array matters.
  for (int at = 0; at < 8; ++at) {
    std::vector<uint8_t> block = Tables().Build();
    // The HTEDCOF000 block follows the name field and the noise block.
    const std::vector<uint8_t> noise = HtBuildNoise8(3, 2, std::vector<int8_t>(6));
    // The position is counted by hand from the block layout, 4 items in the table and 6 in the
    // weight block. If the layout changes, the flipped byte lands elsewhere and the test may still
    // see -128 for another reason.
    const size_t cof = 16 + 4 * 8 + 16 + noise.size();
    const size_t neighbours = cof + 16 + 6 * 8 + 16;
    block[neighbours + at] ^= 1;
    Plane p(1, 2, block);
    EXPECT_EQ(p.Init(), -128) << "neighbour byte " << at;
  }
  // Noise of 2-byte values, and an array shorter than columns x rows.
  HtBuilder wide("HTEDCOFTBL000");
  Tables t;
  // Put together by hand because the table helper takes only 1-byte noise. The pair method accepts
  // 2-byte noise, but this one has to refuse it.
  wide.Nested(HtBuildNoise(3, 2, std::vector<int16_t>(6)))
      .Nested(HtBuildCoefficients(t.sets, t.setOf))
      .Nested(HtBuildThresholdOffsets(t.offsets));
  Plane twoByte(1, 2, wide.Build());
  EXPECT_EQ(twoByte.Init(), -128) << "2-byte noise";
  HtBuilder shortNoise("HTNOISE000");
  int8_t five[5] = {};
  // Declares 3 x 2 but holds five values; accepting it would let the kernel read past the end.
  shortNoise.Integer(3).Integer(2).Integer(0).Array(HtArrayDescriptor(true, 1, 5), five, 5);
  HtBuilder shortTable("HTEDCOFTBL000");
  shortTable.Nested(shortNoise.Build())
      .Nested(HtBuildCoefficients(t.sets, t.setOf))
      .Nested(HtBuildThresholdOffsets(t.offsets));
  Plane shortOne(1, 2, shortTable.Build());
  EXPECT_EQ(shortOne.Init(), -128) << "5 noise values for 3 x 2";
  // The plane checks.
  const struct {
    uint32_t bits, levels, flags;
    int32_t res2, res3;
    int16_t want;
    const char* why;
  } planes[] = {
      {8, 2, 0, 600, 600, -128, "8 bits have no kernel"},
      {1, 1, 0, 600, 600, -128, "one level"},
      {1, 3, 0, 600, 600, -128, "three levels in one bit"},
      {1, 2, kHtFlagSinglePlane, 600, 600, -128, "continuity refused"},
      {1, 2, 0, 600, 300, -128, "unequal vertical resolutions"},
      {1, 2, 0, 1200, 600, -128, "doubled resolution on a 1-bit line"},
      {2, 3, 0, 1200, 600, 0, "doubled resolution"},
  };
  for (const auto& c : planes) {
    Plane p(c.bits, c.levels, Tables().Build(), 0, 64, c.flags, c.res2);
    p.params.resolution[3] = c.res3;
    EXPECT_EQ(p.Init(), c.want) << c.why;
  }
  // An empty block makes the wrapper pass a null table.
  Plane none(1, 2, {});
  EXPECT_EQ(none.Init(), -128) << "no table";
}

// The reference: the method's formulas with its own tables.
struct Reference {
  const Tables& t;
  uint32_t bits, levels;
  bool doubled, single;
  int32_t S;
  std::vector<int32_t> tone = std::vector<int32_t>(256);
  std::vector<int16_t> line;
  int32_t policy, last = 0;
  Reference(const Tables& tables, Plane& p, uint32_t outBits) : t(tables), bits(outBits), levels(p.params.levels) {
    doubled = p.params.resolution[2] == 2 * p.params.resolution[0];
    single = p.params.flags & 1;
    const int32_t sum = t.sets[0] + t.sets[1] + t.sets[2] + t.sets[3];
    // The first set is enough, since Init has refused tables whose sums differ.
    S = 0;
    while ((1 << S) < sum) ++S;
    std::vector<uint16_t> curve(256);
    HtCurveOfPlane(p.params.curveSet, p.params.plane, curve.data());
    // Tones are brought from the curve's scale of 16 to 2^S. For S = 8 level 255 becomes 4080 x 16
    // = 65280; for S = 1 it becomes 4080 / 8 = 510.
    for (int i = 0; i < 256; ++i) tone[i] = S >= 4 ? curve[i] * (1 << (S - 4)) : curve[i] / (1 << (4 - S));
    line.assign(p.params.maxWidth + 4, 0);
    policy = HtContinuityPolicy(p.params.flags, p.params.pageLength);
  }
  // Output level and value of a 10-bit index (640 and above negative).
  std::pair<uint32_t, int32_t> Quantise(int32_t j) const {
    // Line passes the index masked to 10 bits, so a negative one arrives as 640 or more: -1
    // becomes 1023 and -384 becomes 640. These get no ink.
    if (j >= 640) return {0u, 0};
    if (doubled) {
      if (single) return j >= 128 ? std::pair{2u, 255} : std::pair{0u, 0};
      return j >= 192 ? std::pair{3u, 255} : j >= 64 ? std::pair{2u, 128} : std::pair{0u, 0};
    }
    const int32_t L = int32_t(levels);
    // Odd d gives the value of a level and even d the boundary below it, rounded to the nearest
    // whole number. With L = 4, b(2) = 258 / 6 = 43 and b(3) = 513 / 6 = 85, so indices 43 to 127
    // give level 1 with value 85.
    auto b = [L](int32_t d) { return (255 * (d - 1) + L - 1) / (2 * L - 2); };
    int32_t level = L - 1;
    if (j < b(2 * L - 1))
      for (int32_t d = 0; d < 2 * L; ++d)
        if (b(d) <= j && j < b(d + 1)) level = d / 2;
    return {uint32_t(level), b(2 * level + 1)};
  }
  // src points at the sample of column x, not at column 0. Odd lines run left to right and even
  // lines right to left.
  void Line(const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y, int32_t stride) {
    if (!edref::Keeps(policy, last, y)) std::fill(line.begin(), line.end(), 0);
    last = y;
    const bool forward = (y & 1) == 1;
    std::vector<int32_t> f(count), tones(count);
    int32_t counter = forward ? x : x + count;
    // The second modulo brings negative line numbers back into 0 to rows - 1.
    const int row = ((y % t.rows) + t.rows) % t.rows;
    const int32_t mask = (1 << S) - 1;
    edref::Diffuse(line, x, count, forward, bits, dst, true, [&](int32_t n, int32_t k, int32_t incoming) {
      const uint8_t sample = src[(k - x) * stride];
      tones[n] = tone[sample];
      // The mean of this tone and the previous one in scan direction selects both the weight set
      // and the offset. At S = 4, tones 1600 and 1632 give 3232 >> 5 = 101.
      const int32_t pairIndex = (tones[n] + (n ? tones[n - 1] : tones[n])) >> (S + 1);
      const uint8_t* w = &t.sets[4 * t.setOf[pairIndex]];
      // The part below one whole value is not spread as error; it returns two columns later.
      f[n] = tones[n] + incoming + (n >= 2 ? f[n - 2] & mask : 0);
      if (!forward) --counter;
      const int32_t noise = t.noise[size_t(row) * t.columns + ((counter % t.columns) + t.columns) % t.columns];
      if (forward) ++counter;
      const int32_t level = f[n] >> S;
      // White skips the noise and the offset and gets level 0, while its error still goes to its
      // neighbours.
      auto [out, value] = sample ? Quantise((level - t.offsets[pairIndex] - noise) & 1023) : Quantise(0);
      const int32_t h = level - value;
      return edref::Column{out, w[0] * h, w[1] * h, w[2] * h, w[3] * h};
    });
  }
};

TEST(CoefEd, KernelsMatchTheReference) {
  struct Case {
    uint32_t bits, levels, flags;
    int32_t res2;
    uint32_t outBits;
    std::vector<uint8_t> sets;
  };
  // The sums are 16, 64, 4, 256, 2, 16 and 64, so S takes the values 4, 6, 2, 8 and 1, with scales
  // on both sides of the curve's own 4 bits.
  const Case cases[] = {
      {1, 2, 0, 600, 1, {7, 5, 3, 1, 8, 4, 2, 2, 16, 0, 0, 0}},
      {2, 4, 0, 600, 2, {40, 12, 8, 4, 20, 20, 20, 4}},
      {2, 3, 0, 600, 2, {2, 1, 1, 0}},
      {4, 16, 0, 600, 4, {100, 80, 50, 26, 64, 64, 64, 64}},
      {1, 2, 0, 600, 1, {1, 1, 0, 0}},
      {2, 3, 0, 1200, 2, {7, 5, 3, 1}},
      {2, 2, 1, 1200, 2, {30, 20, 10, 4}},
  };
  // The seed is fixed, so a failure repeats with the same tables and lines.
  std::mt19937 rng(5);
  for (const edref::Policy& policy : edref::kPolicies)
    for (const Case& c : cases) {
      for (uint32_t plane : {0u, 5u}) {
        for (int32_t stride : {1, 3}) {
          Tables t;
          t.columns = 7, t.rows = 3;
          t.noise.resize(21);
          for (auto& n : t.noise) n = int8_t(int32_t(rng() % 61) - 30);
          t.sets = c.sets;
          for (int i = 0; i < 256; ++i)
            t.setOf[i] = uint8_t(rng() % (c.sets.size() / 4)), t.offsets[i] = int8_t(int32_t(rng() % 41) - 20);
          // Not a multiple of 8, so at each depth the row ends inside a byte.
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
            for (auto& s : src) s = uint8_t(rng() % 5 == 0 ? 0 : rng());
            // Both rows start from the same random bytes, so a kernel that touches bits outside
            // its span is caught even where the dots agree.
            for (size_t i = 0; i < rowBytes; ++i) ours[i] = theirs[i] = uint8_t(rng());
            // The count may come out as 0, so empty spans are tested too; every fifth line is
            // replaced by a full one.
            int32_t x = int32_t(rng() % width), count = int32_t(rng() % (width - x + 1));
            if (y % 5 == 0) x = 0, count = int32_t(width);
            const int32_t line = edref::LineOf(y);
            ASSERT_EQ(CoefEdProcess(src.data() + x * stride, ours.data(), count, x, line, stride, &p.instance), 0);
            ref.Line(src.data() + x * stride, theirs.data(), count, x, line, stride);
            ASSERT_EQ(ours, theirs) << policy.name << " L=" << c.levels << " S sum "
                                    << int(c.sets[0] + c.sets[1] + c.sets[2] + c.sets[3]) << " plane " << plane
                                    << " stride " << stride << " y " << y << " x " << x << " count " << count;
          }
        }
      }
    }
}

TEST(CoefEd, LargeErrorsSaturateInTheErrorLine) {
  // S = 8 with almost all the weight below: a full line whose dots the
  // noise and offsets forbid leaves errors of about 255 x 255 for the line
  // below. Kept as 16 bits they would wrap negative and the light next line
  // would stay empty; saturated, it still gets dots.
  Tables t;
  // Here 255 x 255 = 65025 would wrap to -511 in 16 bits. Saturated at 32767 it is still almost
  // 128 whole values at S = 8, and with the light tone of 1 on top the index reaches 128, where a
  // dot is set.
  t.sets = {1, 255, 0, 0};
  t.rows = 2;
  t.noise = {127, 127, 127, 0, 0, 0};
  for (int i = 128; i < 256; ++i) t.offsets[i] = 127;
  Plane p(1, 2, t.Build(), 0, 64);
  ASSERT_EQ(p.Init(), 0);
  std::vector<uint8_t> full(64, 255), light(64, 1), out(8);
  ASSERT_EQ(CoefEdProcess(full.data(), out.data(), 64, 0, 0, 1, &p.instance), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0)) << "the table forbids dots on the full line";
  ASSERT_EQ(CoefEdProcess(light.data(), out.data(), 64, 0, 1, 1, &p.instance), 0);
  int dots = 0;
  for (int k = 0; k < 64; ++k) dots += int(edref::FieldAt(out.data(), k, 1));
  EXPECT_GE(dots, 16);
}

TEST(CoefEd, WhiteSamplesNeverMakeDots) {
  Tables t;
  // Noise and offset together raise each index by 200. Without the special case for white, an
  // index of 200 would give level 2 with four levels.
  for (auto& n : t.noise) n = -100;
  for (auto& o : t.offsets) o = -100;
  Plane p(2, 4, t.Build());
  ASSERT_EQ(p.Init(), 0);
  // The row starts full of ones, so the zeros at white columns have to be written, not merely left
  // alone.
  std::vector<uint8_t> src(64), out(16, 0xFF);
  for (int i = 0; i < 64; ++i) src[i] = i % 2 ? 0 : 255;
  ASSERT_EQ(CoefEdProcess(src.data(), out.data(), 64, 0, 1, 1, &p.instance), 0);
  for (int k = 0; k < 64; k += 2) EXPECT_EQ(edref::FieldAt(out.data(), k, 2), 3u) << k;
  for (int k = 1; k < 64; k += 2) EXPECT_EQ(edref::FieldAt(out.data(), k, 2), 0u) << k;
}

// The curves are linear, so the mean output should return the input level, within 1 percent of
// 255. Three levels are used at equal resolution, where the fields hold 0, 1 and 2 and can simply
// be added up; the codes of doubled resolution could not.
TEST(CoefEd, FlatPatchesKeepTheirLevel) {
  for (auto [bits, levels] : {std::pair{1u, 2u}, {2u, 4u}, {4u, 16u}, {2u, 3u}}) {
    Tables t;
    t.columns = 4, t.rows = 4;
    t.noise = {3, -2, 1, -1, 0, 2, -3, 1, -1, 2, 0, -2, 1, -1, 3, 0};
    // The default weights times 16, which sum to 256 and give S = 8.
    t.sets = {112, 80, 48, 16};
    for (int level : {1, 10, 32, 64, 90, 128, 160, 200, 230, 250, 254, 255}) {
      Plane p(bits, levels, t.Build(), 1, 256);
      ASSERT_EQ(p.Init(), 0);
      std::vector<uint8_t> src(256, uint8_t(level)), out(256 * bits / 8);
      int64_t sum = 0;
      for (int y = 0; y < 256; ++y) {
        CoefEdProcess(src.data(), out.data(), 256, 0, y, 1, &p.instance);
        for (int k = 0; k < 256; ++k) sum += edref::FieldAt(out.data(), k, bits);
      }
      // The mean field value is scaled so that the top level counts as 255: with four levels a
      // mean of 1.5 stands for 127.5.
      const double mean = double(sum) / (256.0 * 256.0) * 255.0 / (levels - 1);
      EXPECT_NEAR(mean, level, 2.55) << bits << " bits, " << levels << " levels, level " << level;
    }
  }
}

}  // namespace
