// Table error diffusion against a plain reference written from the method's
// formulas: the per-column sum, the look-up, the 7/5/3/1 split onto the
// error line with its end rules, the continuity rule and the packing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "edcommon.h"
#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

// Each plane gets the same curve, in sixteenths of a sample step. The linear form maps 255 to
// 4080; the gamma form squares the input, so 128 gives 1028 instead of 2048. The largest product,
// 255 * 255 * 4080, still fits in an int.
std::vector<uint8_t> Curves(int gamma) {
  std::vector<std::vector<uint16_t>> curves(8, std::vector<uint16_t>(256));
  for (int p = 0; p < 8; ++p)
    for (int i = 0; i < 256; ++i) curves[p][i] = uint16_t(gamma ? (i * i * 4080) / (255 * 255) : 16 * i);
  return HtBuildCurveSet(curves);
}

// params.curveSet points into curves, so a test that assigns new curves must set the pointer again
// before Init.
struct Plane {
  std::vector<uint8_t> curves = Curves(0);
  HtPlaneParams params{};
  MemHandle instance{};
  Plane(uint32_t method, uint32_t bits, uint32_t levels, uint32_t plane = 0, uint32_t width = 64, uint32_t flags = 0,
        uint32_t page = 0, int32_t res2 = 600) {
    params.plane = plane;
    params.planeCount = 4;
    params.method = method;
    params.resolution[0] = 600;
    params.resolution[1] = 600;
    params.resolution[2] = res2;
    params.resolution[3] = 600;
    params.bitsPerPixel = bits;
    params.levels = levels;
    params.flags = flags;
    params.maxWidth = width;
    params.pageLength = page;
    params.curveSet = curves.data();
  }
  int16_t Init() { return TableEdInit(&params, &instance); }
  ~Plane() { TableEdTerm(&instance); }
  std::pair<int32_t, int32_t> At(int32_t i) {
    int32_t level = -1, error = 0;
    TableEdEntry(&instance, i, &level, &error);
    return {level, error};
  }
};

// The index is a sum modulo 512, so the upper entries stand for negative sums. With two levels,
// 128 to 382 give a dot with error i - 255, 383 and 384 carry no error, and from 385 the error is
// i - 512: -127 at 385, -1 at 511.
TEST(TableEd, Method2TellingRows) {
  const struct {
    uint32_t levels;
    int32_t index, level, error;
    const char* why;
  } cases[] = {
      {2, 0, 0, 0, "white"},
      {2, 127, 0, 127, "below the threshold"},
      {2, 128, 1, -127, "first dot"},
      {2, 382, 1, 127, "last index of the dot"},
      {2, 383, 0, 0, "above full: no error"},
      {2, 384, 0, 0, "above full: no error"},
      {2, 385, 0, -127, "negative sums wrap to the top"},
      {2, 511, 0, -1, "minus one"},
      {4, 42, 0, 42, "below the first level"},
      {4, 43, 1, 43 - 85, "level 1 starts at 43"},
      {4, 128, 2, 128 - 170, "level 2 starts at 128"},
      {4, 213, 3, 213 - 255, "level 3 starts at 213"},
      {4, 297, 3, 42, "level 3 up to 297"},
      {4, 298, 0, 0, "no error from 298"},
      {4, 469, 0, 0, "no error up to 469"},
      {4, 470, 0, -42, "error i - 512 from 470"},
      {11, 31, 1, 5, "the remainder gives one unit per step"},
  };
  for (const auto& c : cases) {
    Plane p(2, c.levels <= 2 ? 1 : c.levels <= 4 ? 2 : 4, c.levels);
    ASSERT_EQ(p.Init(), 0);
    auto [level, error] = p.At(c.index);
    EXPECT_EQ(level, c.level) << c.why << " L=" << c.levels << " i=" << c.index;
    EXPECT_EQ(error, c.error) << c.why << " L=" << c.levels << " i=" << c.index;
  }
}

TEST(TableEd, TopLevelIsFullForEveryLevelCount) {
  // Every level count reaches value 255 (error 0 at index 255) and never
  // names a level past L - 1.
  for (uint32_t L = 2; L <= 16; ++L) {
    Plane p(2, L <= 2 ? 1 : L <= 4 ? 2 : 4, L);
    ASSERT_EQ(p.Init(), 0);
    // For 11 levels, ten steps of 25 would stop at 250. A zero error at 255 shows that the
    // remainder of 255 / (L - 1) has been spread over the levels.
    EXPECT_EQ(p.At(255), std::make_pair(int32_t(L - 1), 0)) << L;
    for (int i = 0; i < 512; ++i) EXPECT_LT(p.At(i).first, int32_t(L)) << L << " " << i;
  }
}

TEST(TableEd, Method3Rows) {
  Plane m2(2, 2, 3), m3(3, 2, 3);
  ASSERT_EQ(m2.Init(), 0);
  ASSERT_EQ(m3.Init(), 0);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(m2.At(i), m3.At(i)) << "L = 3 keeps the method-2 table, i=" << i;
  Plane l11(3, 4, 11);
  ASSERT_EQ(l11.Init(), 0);
  // Method 2 gives error 5 at the same index, so its level 1 stands for 26 and that of method 3
  // for 25.
  EXPECT_EQ(l11.At(31), std::make_pair(1, 6)) << "to level 2 and back with error 6";
}

TEST(TableEd, InitRefusals) {
  const struct {
    uint32_t method, bits, levels, flags;
    int32_t res2, res3;
    int16_t want;
    const char* why;
  } cases[] = {
      {2, 1, 2, 0, 600, 600, 0, "plain"},
      {2, 1, 1, 0, 600, 600, -128, "one level"},
      {2, 1, 0, 0, 600, 600, -128, "no level"},
      {2, 1, 3, 0, 600, 600, -128, "three levels in one bit"},
      {2, 3, 2, 0, 600, 600, -128, "three bits"},
      {2, 8, 2, 0, 600, 600, -128, "eight bits have no kernel"},
      {4, 1, 2, 0, 600, 600, -128, "not method 2 or 3"},
      {2, 1, 2, kHtFlagSinglePlane, 600, 600, -128, "continuity refused"},
      {2, 1, 2, 0, 600, 300, -128, "unequal vertical resolutions"},
      {2, 2, 3, 0, 1200, 600, 0, "doubled resolution"},
      {2, 1, 2, 0, 1200, 600, -128, "doubled resolution writes 2 bits: a 1-bit line is too short"},
      {2, 4, 3, 0, 1200, 600, -128, "doubled resolution on a 4-bit line"},
  };
  for (const auto& c : cases) {
    Plane p(c.method, c.bits, c.levels, 0, 64, c.flags);
    p.params.resolution[2] = c.res2;
    p.params.resolution[3] = c.res3;
    EXPECT_EQ(p.Init(), c.want) << c.why;
    if (c.want) {
      EXPECT_TRUE(MemIsEmpty(&p.instance)) << c.why;
    }
  }
  Plane none(2, 1, 2, 5);  // curve set holds planes 0 to 7 only
  none.params.plane = 9;
  EXPECT_EQ(none.Init(), -128) << "no curve for the plane";
}

// The reference: the method's formulas, one column at a time, with its own
// error line.
struct Reference {
  // The reference looks its entries up in the table under test, so it checks the kernels'
  // arithmetic and not the table's content, which the row tests above cover. The plane must be
  // initialised before the first call of Line.
  Plane* p;
  uint32_t bits;
  // Column k lives at index k + 2. A forward line writes from index x on, a backward line as high
  // as k + 4, so the last column, width - 1, reaches width + 3 and needs the four spare cells.
  std::vector<int16_t> line;
  int32_t last = 0;
  int32_t policy;
  std::vector<uint16_t> curve;
  Reference(Plane* plane, uint32_t outBits) : p(plane), bits(outBits) {
    line.assign(p->params.maxWidth + 4, 0);
    policy = HtContinuityPolicy(p->params.flags, p->params.pageLength);
    curve.resize(256);
    HtCurveOfPlane(p->params.curveSet, p->params.plane, curve.data());
  }
  // src points at the sample of column x, while dst points at the start of the output line and is
  // addressed from column 0.
  void Line(const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y, int32_t stride) {
    // Clearing and the update of last come before the test for an empty span, so a call with count
    // 0 still moves the line number on.
    if (!ed::KeepsErrorLine(policy, last, y)) std::fill(line.begin(), line.end(), 0);
    last = y;
    if (!count) return;
    bool forward = ed::kPatterns[p->params.plane % 4][uint32_t(y) % 4] == 1;
    std::vector<int32_t> err(count), level(count), vs(count);
    // Errors are indexed in scan order, and those before the first pixel count as 0. The weight 3
    // drops its lowest bit: an error of 5 gives 14, and -5 gives -16.
    auto W = [&](int n, int w) -> int32_t {
      if (n < 0) return 0;
      int32_t e = err[n];
      return w == 3 ? ((3 * e) & ~1) : w * e;
    };
    // Reads the cell beyond the edge where the scan starts; a line that ended at this edge has
    // left 7 times its last error there. It must be read before the loop, as a forward line
    // overwrites index x + 1 at its second pixel.
    int32_t fwd = forward ? line[x + 1] : line[x + count + 2];
    for (int n = 0; n < count; ++n) {
      int32_t k = forward ? x + n : x + count - 1 - n;
      // The four bits lost in v >> 4 return two pixels later: 37 gives 2 and leaves 5, and -5
      // gives -1 and leaves 11.
      int32_t carry = n >= 2 ? (vs[n - 2] & 15) : 0;
      int16_t v = int16_t(curve[src[(k - x) * stride]] + fwd + line[k + 2] + carry);
      vs[n] = v;
      auto [lv, e] = p->At((v >> 4) & 511);
      level[n] = lv;
      err[n] = e;
      fwd = 7 * e;
      int16_t entry = int16_t(W(n, 1) + W(n - 1, 3) + W(n - 2, 5));
      // A pixel gives 5 to the column below it, 3 to the one before that in scan order and 1 to
      // the second before. The sum for column k - 2 (forward) or k + 2 (backward) is therefore
      // complete only now, and it goes to a cell that the loop no longer reads.
      line[forward ? k : k + 4] = entry;
      uint32_t bit = uint32_t(k) * bits;
      // Fields fill each byte from the top. With 2 bits and k = 5 the field starts at bit 10, so
      // the mask is 3 << 4, or 0x30.
      uint8_t fieldMask = uint8_t(((1u << bits) - 1) << (8 - bits - bit % 8));
      uint8_t code = ed::Repeat(uint32_t(lv), bits);
      dst[bit / 8] = uint8_t((dst[bit / 8] & ~fieldMask) | (code & fieldMask));
    }
    int n = count - 1;
    // The last two columns lack the pixels that would complete their sums, so the last error
    // stands in for them. With errors 10 and 4 at the end, a = 50 + 12 + 4 = 66, b = 20 + 12 + 4 =
    // 36 and c = 28. For a single pixel, W supplies 0 for the one before it.
    int16_t a = int16_t(W(n - 1, 5) + W(n, 3) + W(n, 1)), b = int16_t(W(n, 5) + W(n, 3) + W(n, 1));
    int16_t c = int16_t(W(n, 7));
    if (forward) {
      line[x + count] = a, line[x + count + 1] = b, line[x + count + 2] = c;
    } else {
      // The mirror image: c lands on x + 1, where a forward line with the same x picks up its
      // start value.
      line[x + 3] = a, line[x + 2] = b, line[x + 1] = c;
    }
  }
};

TEST(TableEd, KernelsMatchTheReference) {
  struct Case {
    uint32_t method, bits, levels, flags;
    int32_t res2;
    uint32_t outBits;
  };
  const Case cases[] = {
      {2, 1, 2, 0, 600, 1},  {2, 2, 4, 0, 600, 2}, {2, 2, 3, 0, 600, 2},  {2, 4, 16, 0, 600, 4},
      {3, 4, 11, 0, 600, 4}, {3, 2, 4, 0, 600, 2}, {2, 2, 3, 0, 1200, 2}, {2, 2, 2, 1, 1200, 2},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    for (uint32_t plane = 0; plane < 4; ++plane) {
      for (int32_t stride : {1, 3}) {
        const uint32_t width = 203;
        Plane p(c.method, c.bits, c.levels, plane, width, c.flags, 0, c.res2);
        p.curves = Curves(1);
        p.params.curveSet = p.curves.data();
        ASSERT_EQ(p.Init(), 0);
        Reference ref(&p, c.outBits);
        std::vector<uint8_t> src(width * stride);
        size_t rowBytes = (width * c.outBits + 7) / 8;
        std::vector<uint8_t> ours(rowBytes), theirs(rowBytes);
        for (int32_t y = 0; y < 24; ++y) {
          for (auto& s : src) s = uint8_t(rng());
          // Both buffers start with the same random bytes, so a write outside the span shows up as
          // a difference.
          for (size_t i = 0; i < rowBytes; ++i) ours[i] = theirs[i] = uint8_t(rng());
          int32_t x = int32_t(rng() % width), count = int32_t(rng() % (width - x + 1));
          if (y % 5 == 0) x = 0, count = int32_t(width);
          int32_t line = y == 13 ? y + 3 : y;  // one jump clears the error line
          ASSERT_EQ(TableEdProcess(src.data() + x * stride, ours.data(), count, x, line, stride, &p.instance), 0);
          ref.Line(src.data() + x * stride, theirs.data(), count, x, line, stride);
          ASSERT_EQ(ours, theirs) << "method " << c.method << " L=" << c.levels << " plane " << plane << " stride "
                                  << stride << " y " << y << " x " << x << " count " << count;
        }
      }
    }
  }
}

TEST(TableEd, ContinuityPolicies) {
  // The same line after each kind of jump: the output equals a fresh start
  // exactly when the error line was cleared.
  const struct {
    uint32_t flags, page;
    int32_t before, after;
    bool cleared;
    const char* why;
  } cases[] = {
      {0, 0, 4, 9, true, "jump with no page length"},     {0, 0, 4, 5, false, "next line"},
      {0, 10, 9, 0, false, "new page after h - 1"},       {0, 10, 8, 0, true, "y = 0 not after h - 1"},
      {kHtFlagNeverReset, 0, 4, 9, false, "never reset"},
  };
  std::vector<uint8_t> src(64);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(37 * i + 11);
  for (const auto& c : cases) {
    // The warm run draws two lines to leave error behind and then the line under test; the cold
    // run reaches that line with an error line of zeros. Equal output therefore means that the
    // jump cleared the line.
    auto run = [&](bool warm) {
      Plane p(2, 1, 2, 0, 64, c.flags, c.page);
      EXPECT_EQ(p.Init(), 0);
      std::vector<uint8_t> out(8);
      if (warm)
        for (int32_t y = c.before - 1; y <= c.before; ++y)
          TableEdProcess(src.data(), out.data(), 64, 0, y < 0 ? 0 : y, 1, &p.instance);
      else
        TableEdProcess(src.data(), out.data(), 0, 0, c.after == 0 ? 5 : 0, 1, &p.instance);  // cleared start
      TableEdProcess(src.data(), out.data(), 64, 0, c.after, 1, &p.instance);
      return out;
    };
    EXPECT_EQ(run(true) == run(false), c.cleared) << c.why;
  }
}

TEST(TableEd, ProcessRefusesSpansOutsideTheLine) {
  Plane p(2, 1, 2, 0, 16);
  ASSERT_EQ(p.Init(), 0);
  uint8_t src[32] = {}, dst[4] = {};
  EXPECT_EQ(TableEdProcess(src, dst, 16, 0, 0, 1, &p.instance), 0);
  EXPECT_EQ(TableEdProcess(src, dst, 1, 16, 1, 1, &p.instance), -128);
  EXPECT_EQ(TableEdProcess(src, dst, -1, 0, 2, 1, &p.instance), -128);
  MemHandle empty{};
  EXPECT_EQ(TableEdProcess(src, dst, 1, 0, 0, 1, &empty), -128);
}

TEST(TableEd, FlatPatchesKeepTheirLevel) {
  for (auto [bits, levels] : {std::pair{1u, 2u}, {2u, 4u}, {4u, 16u}, {2u, 3u}}) {
    for (int level : {0, 10, 32, 64, 90, 128, 160, 200, 230, 250, 255}) {
      Plane p(2, bits, levels, 1, 256);
      ASSERT_EQ(p.Init(), 0);
      std::vector<uint8_t> src(256, uint8_t(level)), out(256 * bits / 8);
      int64_t sum = 0;
      for (int y = 0; y < 256; ++y) {
        TableEdProcess(src.data(), out.data(), 256, 0, y, 1, &p.instance);
        for (int k = 0; k < 256; ++k) sum += (out[k * bits / 8] >> (8 - bits - (k * bits) % 8)) & ((1 << bits) - 1);
      }
      // Scaled by the highest level and not by the field's range: with 3 levels in 2 bits, a mean
      // code of 1 is 127.5.
      double mean = double(sum) / (256.0 * 256.0) * 255.0 / (levels - 1);
      EXPECT_NEAR(mean, level, 2.56) << bits << " bits, " << levels << " levels, level " << level;
    }
  }
}

}  // namespace
