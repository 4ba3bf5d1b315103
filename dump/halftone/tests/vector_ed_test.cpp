// Vector error diffusion: the pair's set-up checks, the tone resampling and
// the quantiser as telling rows, and the pair kernel against a plain
// reference written from the method's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ed_reference.h"
#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

// A curve of K points on 0 to max for one plane index.
std::vector<uint8_t> Curve(int32_t index, const std::vector<uint16_t>& points, int32_t max) {
  HtBuilder b("HTTRC000");
  b.Integer(index).Integer(0).Integer(0).Integer(max);
  b.Array(0x44000000u | uint32_t(points.size()), points.data(), 2 * points.size());
  return b.Build();
}

std::vector<uint8_t> CurveSet(const std::vector<std::vector<uint8_t>>& curves) {
  HtBuilder b("HTTCS000");
  b.Integer(int32_t(curves.size()));
  for (const auto& c : curves) b.Nested(c);
  return b.Build();
}

std::vector<uint16_t> Linear(uint32_t K, int32_t max) {
  std::vector<uint16_t> p(K);
  // Needs K of at least 2 because of the division by K - 1. The first point is 0 and the last is
  // exactly max; 18 points up to 4080 lie 240 apart.
  for (uint32_t i = 0; i < K; ++i) p[i] = uint16_t(int64_t(max) * i / (K - 1));
  return p;
}

// The tables of one plane of the pair.
struct PlaneTables {
  int32_t columns = 3, rows = 2;
  uint32_t noiseBytes = 1;
  std::vector<int32_t> noise = std::vector<int32_t>(6);
  // Four weights make a set, here with the sum 8. setOf maps a tone of 0 to 255 to its set, and
  // all zeros pick set 0.
  std::vector<uint8_t> sets = std::vector<uint8_t>{4, 2, 1, 1};
  std::vector<uint8_t> setOf = std::vector<uint8_t>(256);
  // L = 2: boundary -128, value 0, boundary 128, value 255, boundary 383.
  std::vector<int16_t> levels = {-128, 0, 128, 255, 383};
  std::vector<uint8_t> Noise() const {
    HtBuilder b("HTNOISE000");
    b.Integer(columns).Integer(rows).Integer(0);
    if (noiseBytes == 1) {
      std::vector<int32_t> v(noise);
      b.Array8(true, v);
    } else {
      b.Array16(true, noise);
    }
    return b.Build();
  }
  std::vector<uint8_t> Coefficients() const { return HtBuildCoefficients(sets, setOf.data()); }
};

struct GridTables {
  // bins holds the first plane's bins and then the second's, counts[0] and counts[1] of them. Each
  // cell has two codes, the first plane's and then the second's.
  std::vector<uint8_t> counts = {2, 2};
  std::vector<int16_t> bins = {0, 255, 0, 255};
  // Cells with the first plane's bin fastest: each plane keeps its own bin.
  std::vector<uint8_t> codes = {0, 0, 1, 0, 0, 1, 1, 1};
  std::vector<uint8_t> Build() const { return HtBuildBinGrid(counts, bins, codes); }
};

// first and second give the order in which the blocks list the planes, not their numeric order,
// and the plane listed first does the work for both. The tests change the fields and then call
// Init, which builds the blocks from them.
struct Pair {
  uint32_t first = 4, second = 5;
  int form = 0;
  PlaneTables tables[2];
  GridTables grid;
  std::vector<int8_t> thresholds = std::vector<int8_t>(512);  // form 1
  std::vector<uint8_t> curveSet;
  std::vector<uint8_t> blocks[2];
  HtCommonParams common{};
  HtPlaneRecord records[kHtPlanes] = {};
  MemHandle instances[kHtPlanes] = {};
  std::function<void(Pair&)> tweak;  // changes the blocks before they are stored

  Pair(uint32_t bits = 1, uint32_t levels = 2, uint32_t width = 64) {
    std::vector<std::vector<uint8_t>> curves;
    for (int p = 0; p < 8; ++p) curves.push_back(Curve(p, Linear(256, 4080), 4080));
    curveSet = CurveSet(curves);
    common.planeCount = 6;
    for (auto& r : common.resolution) r = 600;
    common.inputBits = 8;
    common.maxWidth = width;
    for (auto& r : records) r.bitsPerPixel = bits, r.levels = levels;
  }
  ~Pair() {
    for (int p = 0; p < kHtPlanes; ++p) {
      VectorEdTerm(&instances[p]);
      MemFree(&records[p].table);
    }
  }
  // Both blocks name the same two planes and share the grid, but each has its own noise, weights
  // and level table from tables[i]. Form 0 adds an offset table, here of zeros, where form 1 has
  // thresholds indexed by the tones of both planes.
  std::vector<uint8_t> Block(int i) const {
    const std::vector<uint8_t> list = {uint8_t(first), uint8_t(second)};
    const PlaneTables& t = tables[i];
    int8_t offsets[256] = {};
    if (form == 0)
      return HtBuildSepTable0(list, t.Noise(), t.Coefficients(), HtBuildThresholdOffsets(offsets),
                              HtBuildLevels(t.levels), grid.Build());
    return HtBuildSepTable1(list, 0, t.Noise(), t.Coefficients(), HtBuildLevels(t.levels),
                            HtBuildPairThresholds(2, thresholds), grid.Build());
  }
  void Store() {
    blocks[0] = Block(0);
    blocks[1] = Block(1);
    // Runs between building and storing, so a test can swap in a block that Block cannot make.
    if (tweak) tweak(*this);
    const uint32_t planes[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
      MemFree(&records[planes[i]].table);
      records[planes[i]].table = MemAlloc(uint32_t(blocks[i].size()));
      memcpy(MemLock(&records[planes[i]].table), blocks[i].data(), blocks[i].size());
    }
    common.curveSet = curveSet.data();
  }
  // Initialises the listed planes in order; the first nonzero result.
  int16_t Init() {
    Store();
    // Planes start in numeric order whatever the list says. In form 1 with 5 listed first, plane 4
    // is therefore set up as the partner before its owner has an instance.
    for (uint32_t p : {std::min(first, second), std::max(first, second)}) {
      int16_t r = VectorEdInitVector(int32_t(p), &common, records, &instances[p]);
      if (r) return r;
    }
    return 0;
  }
  MemHandle* Owner() { return &instances[first]; }
};

// Each segment between points gets 255 / (K - 1) entries, rounded down. 18 points give 17 segments
// of 15, so entry 16 is 240 + 240 / 15 = 256. 5 points give 4 segments of 63, which end at 252,
// and 253 to 255 repeat the last point. Entries carry E fraction bits: with E = 3, a maximum of
// 255 is multiplied by 8 and one of 1020 by 2, and both reach 2040.
TEST(VectorEd, ToneResampling) {
  const struct {
    uint32_t K;
    int32_t max;
    std::vector<std::pair<int, int>> rows;  // entry, value
    const char* why;
  } cases[] = {
      {18, 4080, {{0, 0}, {15, 240}, {16, 256}, {30, 480}, {255, 4080}}, "18 points: 17 segments of 15"},
      {256, 4080, {{0, 0}, {1, 16}, {128, 2048}, {255, 4080}}, "256 points are copied"},
      // The weights sum to 8 (S = 3): curves of maximum 255 or 1020 are
      // scaled to E = 3.
      {5,
       255,
       {{0, 0}, {63, 504}, {126, 1016}, {189, 1528}, {252, 2040}, {253, 2040}, {255, 2040}},
       "5 points: 4 x 63 entries, the top three take the last point"},
      {2, 1020, {{0, 0}, {128, 1024}, {255, 2040}}, "2 points: one segment of 255"},
  };
  for (const auto& c : cases) {
    Pair pair;
    std::vector<std::vector<uint8_t>> curves;
    for (int p = 0; p < 8; ++p) curves.push_back(Curve(p, Linear(c.K, c.max), c.max));
    pair.curveSet = CurveSet(curves);
    ASSERT_EQ(pair.Init(), 0) << c.why;
    for (auto [entry, value] : c.rows) {
      int32_t got = -1;
      ASSERT_TRUE(VectorEdTone(pair.Owner(), 0, entry, &got));
      EXPECT_EQ(got, value) << c.why << " entry " << entry;
    }
  }
}

// An index is a value plus 128, and the bin changes at the midpoint of two neighbours. Between -20
// and 50 that is 15, so index 143 is the first of bin 1; 90 and 215 give 218 and 343. In the
// second plane the midpoint of -128 and -3 rounds down from -65.5 to -66, which gives 62; rounding
// toward zero would give 63.
TEST(VectorEd, QuantiserRows) {
  Pair pair;
  pair.grid.counts = {4, 2};
  pair.grid.bins = {-20, 50, 130, 300, -128, -3};
  pair.grid.codes.assign(16, 0);
  ASSERT_EQ(pair.Init(), 0);
  const struct {
    int32_t which, index, bin;
  } rows[] = {
      {0, 0, 0},   {0, 142, 0}, {0, 143, 1}, {0, 217, 1}, {0, 218, 2}, {0, 342, 2},
      {0, 343, 3}, {0, 511, 3}, {1, 0, 0},   {1, 61, 0},  {1, 62, 1},  {1, 511, 1},
  };
  for (auto r : rows) {
    int32_t bin = -1;
    ASSERT_TRUE(VectorEdQuantiser(pair.Owner(), r.which, r.index, &bin));
    EXPECT_EQ(bin, r.bin) << "dimension " << r.which << " index " << r.index;
  }
}

TEST(VectorEd, SetUpChecks) {
  struct Case {
    const char* why;
    // change edits the Pair's fields before the blocks are built. A case that needs a block of
    // another shape sets tweak instead, which replaces the finished blocks.
    std::function<void(Pair&)> change;
    int16_t want;
  };
  auto curves = [](Pair& p, const std::vector<uint16_t>& points, int32_t max) {
    std::vector<std::vector<uint8_t>> c;
    for (int i = 0; i < 8; ++i) c.push_back(Curve(i, points, max));
    p.curveSet = CurveSet(c);
  };
  const Case cases[] = {
      {"plain", [](Pair&) {}, 0},
      {"form 1", [](Pair& p) { p.form = 1; }, 0},
      {"form 1 listed the other way", [](Pair& p) { p.form = 1, std::swap(p.first, p.second); }, 0},
      {"form 0 listed the other way", [](Pair& p) { std::swap(p.first, p.second); }, -128},
      {"form 1 with F = 1",
       [](Pair& p) {
         p.form = 1;
         p.tweak = [](Pair& q) {
           for (auto& b : q.blocks)
             b = HtBuildSepTable1({4, 5}, 1, q.tables[0].Noise(), q.tables[0].Coefficients(),
                                  HtBuildLevels(q.tables[0].levels), {}, {});
         };
       },
       -128},
      {"a dummy grid",
       [](Pair& p) {
         p.tweak = [](Pair& q) {
           int8_t offsets[256] = {};
           for (auto& b : q.blocks)
             b = HtBuildSepTable0({4, 5}, q.tables[0].Noise(), q.tables[0].Coefficients(),
                                  HtBuildThresholdOffsets(offsets), HtBuildLevels(q.tables[0].levels),
                                  HtBuildBinGridDummy());
         };
       },
       -128},
      {"three planes listed",
       [](Pair& p) {
         p.tweak = [](Pair& q) {
           int8_t offsets[256] = {};
           for (auto& b : q.blocks)
             b = HtBuildSepTable0({4, 5, 6}, q.tables[0].Noise(), q.tables[0].Coefficients(),
                                  HtBuildThresholdOffsets(offsets), HtBuildLevels(q.tables[0].levels), q.grid.Build());
         };
       },
       -128},
      {"a plane past the count", [](Pair& p) { p.common.planeCount = 5; }, -128},
      {"plane count 1 allows plane 3 only", [](Pair& p) { p.common.planeCount = 1; }, -128},
      {"input of 16 bits", [](Pair& p) { p.common.inputBits = 16; }, -128},
      {"continuity refused", [](Pair& p) { p.records[4].flags = kHtFlagSinglePlane; }, -128},
      {"unequal vertical resolutions", [](Pair& p) { p.common.resolution[3] = 300; }, -128},
      {"three times the resolution", [](Pair& p) { p.common.resolution[2] = 1800; }, -128},
      {"bit 0 at equal resolution", [](Pair& p) { p.records[5].flags = 1; }, -128},
      {"unequal levels", [](Pair& p) { p.records[5].bitsPerPixel = 2, p.records[5].levels = 2; }, -128},
      {"doubled: 2 bits and 3 levels",
       [](Pair& p) {
         p.common.resolution[2] = 1200;
         for (uint32_t i : {4, 5}) p.records[i].bitsPerPixel = 2, p.records[i].levels = 3;
       },
       0},
      {"doubled: 2 levels need bit 0",
       [](Pair& p) {
         p.common.resolution[2] = 1200;
         // Without flag bit 0 the doubled form is accepted with 3 levels, as in the case above;
         // the kernel test runs 2 levels with that bit set.
         for (uint32_t i : {4, 5}) p.records[i].bitsPerPixel = 2, p.records[i].levels = 2;
       },
       -128},
      {"weights summing to 128",
       [](Pair& p) {
         // The sum is a power of two, so only its size is at fault: the kernel test runs with sums
         // of 32, while 128 is refused.
         p.tables[1].sets = {64, 32, 16, 16};
       },
       -128},
      {"weights of unequal sums", [](Pair& p) { p.tables[0].sets = {4, 2, 1, 1, 2, 2, 2, 1}; }, -128},
      {"unequal E: S = 5 against S = 4",
       [](Pair& p) {
         // The sums are 32 and 16, so S is 5 and 4. The curve maximum of 4080 is 255 * 16 and asks
         // for 4 bits, so E = max(4, S) differs as well, 5 against 4, although the pair adds the
         // tones of both planes on one scale.
         p.tables[0].sets = {16, 8, 4, 4}, p.tables[1].sets = {8, 4, 2, 2};
       },
       -128},
      {"noise without rows", [](Pair& p) { p.tables[1].rows = 0, p.tables[1].noise = {}; }, -128},
      {"2-byte noise", [](Pair& p) { p.tables[0].noiseBytes = 2; }, 0},
      {"a level boundary below -128",
       [](Pair& p) {
         // One step past the limit: values are moved up by 128 to form an index, which would be -1
         // here.
         p.tables[0].levels = {-129, 0, 128, 255, 383};
       },
       -128},
      {"a level boundary above 383",
       [](Pair& p) {
         p.tables[1].levels = {-128, 0, 128, 255, 384};
       },
       -128},
      {"levels not increasing",
       [](Pair& p) {
         p.tables[1].levels = {-128, 0, 128, 128, 383};
       },
       -128},
      {"a grid code past the levels",
       [](Pair& p) {
         p.grid.codes[7] = 2;  // level 2 of 2 bits, against L = 2
         // Two bits keep the code 2 whole; in one bit it would be masked to 0 and pass, like the
         // 0xFE of the next case.
         for (uint32_t i : {4, 5}) p.records[i].bitsPerPixel = 2;
       },
       -128},
      {"a grid code past the levels in a higher bit", [](Pair& p) { p.grid.codes[6] = 0xFE; }, 0},
      {"one bin",
       [](Pair& p) {
         // The lengths agree with counts, three bins and two cells of two codes, so it is the
         // single bin that gets refused.
         p.grid.counts = {1, 2}, p.grid.bins = {0, 0, 255}, p.grid.codes = {0, 0, 0, 0};
       },
       -128},
      {"bins not increasing",
       [](Pair& p) {
         p.grid.bins = {255, 0, 0, 255};
       },
       -128},
      {"a bin past 384",
       [](Pair& p) {
         p.grid.bins = {0, 385, 0, 255};
       },
       -128},
      {"a bin below -128",
       [](Pair& p) {
         p.grid.bins = {-129, 0, 0, 255};
       },
       -128},
      {"three grid dimensions",
       [](Pair& p) {
         p.grid.counts = {2, 2, 2}, p.grid.bins = {0, 1, 0, 1, 0, 1}, p.grid.codes.assign(24, 0);
       },
       -128},
      {"a tone point above the curve's maximum",
       [&](Pair& p) {
         curves(p, {0, 100, 300}, 255);
       },
       -128},
      {"a maximum that is not 255 x 2^n", [&](Pair& p) { curves(p, Linear(256, 4000), 4000); }, -128},
      {"a maximum of 255 x 64", [&](Pair& p) { curves(p, Linear(256, 16320), 16320); }, -128},
      {"falling points",
       [&](Pair& p) {
         curves(p, {0, 200, 100}, 255);
       },
       -128},
      {"one point", [&](Pair& p) { curves(p, {0}, 255); }, -128},
  };
  for (const Case& c : cases) {
    Pair pair;
    c.change(pair);
    EXPECT_EQ(pair.Init(), c.want) << c.why;
    if (c.want) {
      // A refused pair must leave no instance in the slot of the plane that does the work.
      EXPECT_TRUE(MemIsEmpty(pair.Owner())) << c.why;
    }
  }
  // Nine curves in the set.
  Pair nine;
  std::vector<std::vector<uint8_t>> c;
  for (int p = 0; p < 9; ++p) c.push_back(Curve(p, Linear(256, 4080), 4080));
  nine.curveSet = CurveSet(c);
  EXPECT_EQ(nine.Init(), -128) << "nine curves";
  // A plane that the block does not list.
  Pair stranger;
  stranger.Store();
  EXPECT_EQ(VectorEdInitVector(2, &stranger.common, stranger.records, &stranger.instances[2]), -128);
}

TEST(VectorEd, SecondPlaneIsServedByTheFirst) {
  Pair pair;
  pair.form = 1;
  std::swap(pair.first, pair.second);  // 5 does the work, 4 is its partner
  ASSERT_EQ(pair.Init(), 0);
  ASSERT_FALSE(MemIsEmpty(&pair.instances[4]));
  EXPECT_EQ(*static_cast<uint32_t*>(MemLock(&pair.instances[4])), 1u);
  const uint8_t* sources[8] = {};
  uint8_t* destinations[8] = {};
  int32_t ends[8] = {}, starts[8] = {};
  // The call on the partner's handle succeeds although there are no lines at all; the pair's
  // output comes from the call on the owner.
  EXPECT_EQ(VectorEdProcessVector(sources, destinations, ends, starts, 0, 1, &pair.instances[4]), 0);
}

// The reference: the pair's formulas with its own tables.
struct Reference {
  Pair& p;
  uint32_t bits;
  // S is the base-2 logarithm of the weights' sum, and E is the number of fraction bits in tones
  // and sums.
  int32_t E[2], S[2];
  std::vector<int32_t> tone[2];
  std::vector<int16_t> lines[2];
  int32_t last = 0, policy;
  Reference(Pair& pair, uint32_t outBits) : p(pair), bits(outBits) {
    for (int i = 0; i < 2; ++i) {
      // The first set is enough, since set-up refuses weights of unequal sums; a sum of 32 gives S
      // = 5.
      const auto& s = p.tables[i].sets;
      S[i] = 0;
      while ((1 << S[i]) < s[0] + s[1] + s[2] + s[3]) ++S[i];
      E[i] = std::max(4, S[i]);  // the curves have n = 4 (maximum 4080)
      tone[i].resize(256);
      std::vector<uint16_t> curve(256);
      HtCurveOfPlane(p.curveSet.data(), i ? p.second : p.first, curve.data());
      // Raises the curve from its 4 fraction bits to E: with E = 5, 4080 becomes 8160.
      for (int k = 0; k < 256; ++k) tone[i][k] = curve[k] << (E[i] - 4);
      lines[i].assign(p.common.maxWidth + 4, 0);
    }
    policy = (p.records[p.first].flags & kHtFlagNeverReset) ? -1 : int32_t(p.common.pageLength);
  }
  int32_t Bin(int i, int32_t a) const {
    const int32_t n = p.grid.counts[i];
    const int16_t* b = p.grid.bins.data() + (i ? p.grid.counts[0] : 0);
    const int32_t v = a - 128;
    int32_t bin = 0;
    // No early exit is needed: the bins rise, so the last midpoint that v reaches wins.
    for (int32_t j = 0; j + 1 < n; ++j)
      if (v >= (b[j] + b[j + 1]) >> 1) bin = j + 1;
    return bin;
  }
  void Line(const uint8_t* const src[2], int32_t stride, uint8_t* const dst[2], int32_t x, int32_t count, int32_t y) {
    // Both planes share one line number, so their error lines are kept or cleared together.
    if (!edref::Keeps(policy, last, y))
      for (auto& l : lines) std::fill(l.begin(), l.end(), 0);
    last = y;
    if (count <= 0) return;
    // The direction of the first listed plane serves both, so that they reach column k at the same
    // step and the grid can be looked up with both values.
    const bool forward = edref::Forward(p.first, y);
    edref::Span spans[2] = {{lines[0], x, count, forward, bits, dst[0], true},
                            {lines[1], x, count, forward, bits, dst[1], true}};
    std::vector<int32_t> v[2], T[2];
    int32_t counter[2];
    for (int i = 0; i < 2; ++i) counter[i] = forward ? x : x + count;
    for (int32_t n = 0; n < count; ++n) {
      const int32_t k = spans[0].At(n);
      int32_t R[2], a[2], w[2];
      for (int i = 0; i < 2; ++i) {
        const uint8_t sample = src[i][k * stride];
        T[i].push_back(tone[i][sample]);
        const int32_t carry = n >= 2 ? v[i][n - 2] & ((1 << E[i]) - 1) : 0;
        // Incoming errors carry S fraction bits, as the weights add up to 1 << S, and the factor
        // lifts them to E: with S = 3 and E = 4 they are doubled. A product is used instead of a
        // shift because the error may be negative.
        v[i].push_back(T[i][n] + spans[i].Incoming(n) * (1 << (E[i] - S[i])) + carry);
        R[i] = v[i][n] >> E[i];
        // The weight set follows the mean tone of this pixel and the one before it; the first
        // pixel counts twice. The extra bit in the shift divides by two, giving an index of 0 to
        // 255.
        w[i] = p.tables[i].setOf[(T[i][n] + T[i][n ? n - 1 : 0]) >> (E[i] + 1)];
      }
      // The sum of both tones runs to 510, which the 512 entries cover. E[0] serves for both
      // planes because set-up refuses unequal E.
      const int32_t t = p.form == 0 ? 0 : p.thresholds[size_t((T[0][n] + T[1][n]) >> E[0])];
      for (int i = 0; i < 2; ++i) {
        const PlaneTables& pt = p.tables[i];
        // Here the noise moves at each pixel, so the column used is k in both directions; going
        // backward the counter starts one past the end and is lowered before use.
        if (!forward) --counter[i];
        const int32_t row = ((y % pt.rows) + pt.rows) % pt.rows;
        const int32_t col = ((counter[i] % pt.columns) + pt.columns) % pt.columns;
        if (forward) ++counter[i];
        const int32_t noise = pt.noise[size_t(row * pt.columns + col)];
        const int32_t L = int32_t(pt.levels.size() / 2);
        // Moves the value up by 128 and holds it between the outermost boundaries: -128 and 383
        // become 0 and 511. 2L is the last index of a table with 2L + 1 entries.
        a[i] = std::clamp(R[i] - t - noise + 128, pt.levels[0] + 128, pt.levels[2 * L] + 128);
      }
      // The cell needs the values of both planes, so levels can be chosen only in a second loop,
      // after the first has finished both.
      const int32_t cell = Bin(1, a[1]) * p.grid.counts[0] + Bin(0, a[0]);
      for (int i = 0; i < 2; ++i) {
        const uint8_t sample = src[i][k * stride];
        // A zero sample gets level 0 in its own plane only; the cell, and with it the partner's
        // code, does not change. Higher bits of a code are dropped: 0xFE is level 0 in one bit.
        const uint32_t level = sample ? p.grid.codes[size_t(2 * cell + i)] & ((1u << bits) - 1) : 0;
        // The error is taken from R, without threshold or noise, so neither adds to the tone
        // carried on. For R = 100 and level 1 of two levels, 100 - 255 = -155 is spread.
        const int32_t h = R[i] - p.tables[i].levels[2 * level + 1];
        const uint8_t* c = &p.tables[i].sets[4 * size_t(w[i])];
        spans[i].Put(n, {level, c[0] * h, c[1] * h, c[2] * h, c[3] * h});
      }
    }
    for (auto& s : spans) s.Finish();
  }
};

TEST(VectorEd, PairKernelMatchesTheReference) {
  struct Case {
    uint32_t bits, levels, flags;
    int32_t res2;
    int form;
    uint32_t noiseBytes;
    std::vector<int16_t> levelTable;
    GridTables grid;
  };
  const GridTables two;  // each plane its own bin
  GridTables four;       // four levels: one code per bin, the pair never stacks full dots
  four.counts = {4, 4};
  four.bins = {-10, 60, 150, 260, 0, 80, 170, 250};
  four.codes.clear();
  // b0 must be the inner loop, as the first plane's bin varies fastest in the grid. With b1 = 3
  // the second plane gets 1 for b0 = 3 and 2 for b0 = 2, so the two levels add up to at most 4.
  for (int b1 = 0; b1 < 4; ++b1)
    for (int b0 = 0; b0 < 4; ++b0)
      four.codes.push_back(uint8_t(b0)), four.codes.push_back(uint8_t(b1 + b0 > 4 ? 4 - b0 : b1));
  const std::vector<int16_t> L2 = {-128, 0, 128, 255, 383}, L3 = {-128, 0, 64, 128, 192, 255, 383};
  const std::vector<int16_t> L4 = {-128, 0, 43, 85, 128, 170, 213, 255, 383};
  GridTables three;
  three.counts = {3, 3};
  three.bins = {0, 128, 255, 0, 128, 255};
  three.codes.clear();
  // Bins 0, 1 and 2 become codes 0, 2 and 3. D3 holds the value of a code at index 2 * code + 1:
  // 128 at index 5 and 255 at index 7.
  for (int b1 = 0; b1 < 3; ++b1)
    for (int b0 = 0; b0 < 3; ++b0)
      three.codes.push_back(uint8_t(b0 ? b0 + 1 : 0)), three.codes.push_back(uint8_t(b1 ? b1 + 1 : 0));
  // Codes 2 and 3 on a 3-level table: levels 0, 2 and 3 stand for 0, 128, 255.
  const std::vector<int16_t> D3 = {-128, 0, 32, 64, 96, 128, 192, 255, 383};
  const Case cases[] = {
      {1, 2, 0, 600, 0, 1, L2, two},  {1, 2, 0, 600, 1, 2, L2, two},  {2, 4, 0, 600, 1, 1, L4, four},
      {4, 4, 0, 600, 0, 2, L4, four}, {2, 4, 0, 600, 0, 1, L4, four}, {2, 3, 0, 1200, 1, 1, D3, three},
      {2, 2, 1, 1200, 0, 1, L2, two},
  };
  std::mt19937 rng(3);
  for (const edref::Policy& policy : edref::kPolicies)
    for (const Case& c : cases) {
      for (auto [first, second] : {std::pair{4u, 5u}, std::pair{1u, 2u}}) {
        for (int32_t stride : {1, 3}) {
          const uint32_t width = 203;
          Pair pair(c.bits, c.levels, width);
          pair.first = first, pair.second = second;
          pair.form = c.form;
          pair.grid = c.grid;
          pair.common.resolution[2] = c.res2;
          for (auto& r : pair.records) r.flags = c.flags | policy.flags;
          pair.common.pageLength = policy.page;
          for (auto& t : pair.tables) {
            t.columns = 7, t.rows = 3, t.noiseBytes = c.noiseBytes;
            t.noise.resize(21);
            for (auto& n : t.noise) n = int32_t(rng() % 41) - 20;
            // Three sets of the same sum: 16 + 8 + 4 + 4, 4 * 8 and 32 + 0 + 0 + 0 are all 32, as
            // set-up demands. Choosing another set moves the error but does not change its amount.
            t.sets = {16, 8, 4, 4, 8, 8, 8, 8, 32, 0, 0, 0};
            for (auto& s : t.setOf) s = uint8_t(rng() % 3);
            t.levels = c.levelTable;
          }
          pair.tables[1].sets = {10, 10, 10, 2, 30, 1, 1, 0};
          // This plane has two sets only, so its map is drawn again with 0 and 1; a 2 from the
          // loop above would point past its weights.
          for (auto& s : pair.tables[1].setOf) s = uint8_t(rng() % 2);
          for (auto& t : pair.thresholds) t = int8_t(int32_t(rng() % 61) - 30);
          std::vector<std::vector<uint8_t>> curves;
          for (int p = 0; p < 8; ++p) {
            std::vector<uint16_t> pts(256);
            for (int i = 0; i < 256; ++i) pts[i] = uint16_t((i * i * 4080) / (255 * 255));
            curves.push_back(Curve(p, pts, 4080));
          }
          pair.curveSet = CurveSet(curves);
          ASSERT_EQ(pair.Init(), 0) << c.levels;
          Reference ref(pair, c.bits);
          const size_t rowBytes = (width * c.bits + 7) / 8;
          std::vector<uint8_t> line(width * stride * 2);
          std::vector<uint8_t> ours[2] = {std::vector<uint8_t>(rowBytes), std::vector<uint8_t>(rowBytes)};
          std::vector<uint8_t> theirs[2] = {ours[0], ours[1]};
          for (int32_t y = 0; y < 24; ++y) {
            for (auto& s : line) s = uint8_t(rng() % 5 == 0 ? 0 : rng());
            for (int i = 0; i < 2; ++i)
              for (size_t b = 0; b < rowBytes; ++b) ours[i][b] = theirs[i][b] = uint8_t(rng());
            // Interleaved samples: plane `first` at byte 0, `second` at byte 1
            // of each pixel when the stride allows, else two lines.
            const uint8_t* sources[8] = {};
            uint8_t* destinations[8] = {};
            int32_t ends[8] = {}, starts[8] = {};
            const uint8_t* src[2] = {line.data(), stride > 1 ? line.data() + 1 : line.data() + width};
            sources[first] = src[0], sources[second] = src[1];
            destinations[first] = ours[0].data(), destinations[second] = ours[1].data();
            for (uint32_t p : {first, second}) {
              starts[p] = int32_t(rng() % width);
              ends[p] = starts[p] + int32_t(rng() % (width - starts[p] + 1));
            }
            if (y % 5 == 0) starts[first] = 0, ends[first] = int32_t(width);
            // The kernel gets the two spans as drawn and works on their union, so the reference is
            // called with that: 10 to 20 and 30 to 40 become 10 to 40. An empty span takes no
            // part. If both are empty, from stays above to and the reference gets a count of 0.
            int32_t from = INT32_MAX, to = INT32_MIN;
            for (uint32_t p : {first, second})
              if (starts[p] < ends[p]) from = std::min(from, starts[p]), to = std::max(to, ends[p]);
            const int32_t lineNumber = edref::LineOf(y);
            ASSERT_EQ(VectorEdProcessVector(sources, destinations, ends, starts, lineNumber, stride, pair.Owner()), 0);
            uint8_t* dst[2] = {theirs[0].data(), theirs[1].data()};
            ref.Line(src, stride, dst, from, from < to ? to - from : 0, lineNumber);
            for (int i = 0; i < 2; ++i) {
              ASSERT_EQ(ours[i], theirs[i]) << policy.name << " L=" << c.levels << " form " << c.form << " plane " << i
                                            << " stride " << stride << " y " << y << " span " << from << ".." << to;
            }
            // The kernel writes the union back into the starts and ends of both planes, which
            // tells the caller the range it worked on.
            if (from < to) {
              for (uint32_t p : {first, second})
                EXPECT_EQ(std::make_pair(starts[p], ends[p]), std::make_pair(from, to));
            }
          }
        }
      }
    }
}

TEST(VectorEd, WhiteSampleForcesItsPlaneToNoDot) {
  Pair pair;
  pair.grid.codes = {1, 1, 1, 1, 1, 1, 1, 1};  // every cell puts a dot on both planes
  ASSERT_EQ(pair.Init(), 0);
  // outA starts clear and outB full, so both expected results differ from the start and have to be
  // written.
  std::vector<uint8_t> a(64, 200), b(64, 0), outA(8), outB(8, 0xFF);
  const uint8_t* sources[8] = {};
  uint8_t* destinations[8] = {};
  int32_t ends[8] = {}, starts[8] = {};
  sources[4] = a.data(), sources[5] = b.data();
  destinations[4] = outA.data(), destinations[5] = outB.data();
  ends[4] = ends[5] = 64;
  ASSERT_EQ(VectorEdProcessVector(sources, destinations, ends, starts, 0, 1, pair.Owner()), 0);
  EXPECT_EQ(outA, std::vector<uint8_t>(8, 0xFF));
  EXPECT_EQ(outB, std::vector<uint8_t>(8, 0));
}

TEST(VectorEd, SpanChecks) {
  Pair pair;
  ASSERT_EQ(pair.Init(), 0);
  std::vector<uint8_t> a(64, 100), out(8);
  const struct {
    bool second;
    int32_t start, end;
    int16_t want;
    const char* why;
  } cases[] = {
      {true, 0, 64, 0, "both planes"},        {false, 0, 64, 0, "the second plane without a line and an empty span"},
      {true, 10, 65, -128, "past the width"}, {true, -1, 5, -128, "a negative start"},
      {true, 6, 5, -128, "start after end"},
  };
  for (const auto& c : cases) {
    const uint8_t* sources[8] = {};
    uint8_t* destinations[8] = {};
    int32_t ends[8] = {}, starts[8] = {};
    sources[4] = a.data(), destinations[4] = out.data(), ends[4] = 64;
    if (c.second) {
      sources[5] = a.data(), destinations[5] = out.data(), starts[5] = c.start, ends[5] = c.end;
    }
    EXPECT_EQ(VectorEdProcessVector(sources, destinations, ends, starts, 0, 1, pair.Owner()), c.want) << c.why;
  }
  const uint8_t* sources[8] = {};
  uint8_t* destinations[8] = {};
  int32_t ends[8] = {}, starts[8] = {};
  // ends[5] makes a span of three columns for a plane whose pointers are null; this is refused,
  // where an empty span passes.
  sources[4] = a.data(), destinations[4] = out.data(), ends[4] = 64, ends[5] = 3;
  EXPECT_EQ(VectorEdProcessVector(sources, destinations, ends, starts, 0, 1, pair.Owner()), -128)
      << "a span without a line";
}

TEST(VectorEd, FlatPatchesKeepTheirLevel) {
  for (auto [bits, L] : {std::pair{1u, 2u}, {2u, 4u}, {4u, 4u}}) {
    for (int level : {1, 10, 32, 64, 90, 128, 160, 200, 230, 250, 254, 255}) {
      Pair pair(bits, L, 256);
      for (auto& t : pair.tables) {
        // The sum is 16, so S = 4 equals the curve's 4 fraction bits and incoming errors need no
        // scaling.
        t.sets = {7, 5, 3, 1};
        t.columns = 4, t.rows = 4;
        t.noise = {3, -2, 1, -1, 0, 2, -3, 1, -1, 2, 0, -2, 1, -1, 3, 0};
        t.levels = L == 2 ? std::vector<int16_t>{-128, 0, 128, 255, 383}
                          : std::vector<int16_t>{-128, 0, 43, 85, 128, 170, 213, 255, 383};
      }
      if (L == 4) {
        pair.grid.counts = {4, 4};
        // The bins sit at the level values, so the midpoints 42, 127 and 212 decide, and each
        // plane takes its own bin as its level.
        pair.grid.bins = {0, 85, 170, 255, 0, 85, 170, 255};
        pair.grid.codes.clear();
        for (int b1 = 0; b1 < 4; ++b1)
          for (int b0 = 0; b0 < 4; ++b0) pair.grid.codes.push_back(uint8_t(b0)), pair.grid.codes.push_back(uint8_t(b1));
      }
      ASSERT_EQ(pair.Init(), 0);
      std::vector<uint8_t> src(256, uint8_t(level));
      std::vector<uint8_t> out[2] = {std::vector<uint8_t>(256 * bits / 8), std::vector<uint8_t>(256 * bits / 8)};
      int64_t sum[2] = {};
      for (int y = 0; y < 256; ++y) {
        const uint8_t* sources[8] = {};
        uint8_t* destinations[8] = {};
        int32_t ends[8] = {}, starts[8] = {};
        sources[4] = sources[5] = src.data();
        destinations[4] = out[0].data(), destinations[5] = out[1].data();
        ends[4] = ends[5] = 256;
        ASSERT_EQ(VectorEdProcessVector(sources, destinations, ends, starts, y, 1, pair.Owner()), 0);
        for (int i = 0; i < 2; ++i)
          for (int k = 0; k < 256; ++k) sum[i] += edref::FieldAt(out[i].data(), k, bits);
      }
      for (int i = 0; i < 2; ++i) {
        // Scaled by L - 1, not by the field's range: 4 levels in 4 bits still end at code 3, so a
        // mean code of 1.5 is 127.5.
        const double mean = double(sum[i]) / (256.0 * 256.0) * 255.0 / (L - 1);
        EXPECT_NEAR(mean, level, 2.55) << bits << " bits, level " << level << " plane " << i;
      }
    }
  }
}

}  // namespace
