// The tone curves: the transforms, the computation and the two set-ups.
#include "tonecurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

namespace {

// Tests the curve arithmetic at two levels. The lower one runs the transforms in place on an array
// of doubles; Ramp fills it with its own indices, so element i afterwards reads as the curve's
// output for input i. The upper one builds whole tables, either through the set-ups on a set from
// CreateToneCurveSet or by handing ComputeToneCurves a parameter record. Expected values come from
// hand arithmetic, from formulas repeated here, or from a second run that must agree.
std::vector<double> Ramp(int n) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

TEST(ToneTransforms, NeutralParametersLeaveTheArrayAsItIs) {
  for (int n : {256, 65536}) {
    std::vector<double> v = Ramp(n);
    tone::Brightness(v, n, 128);
    tone::Contrast(v, n, 128);
    tone::Scale(v, n, 128);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(v[static_cast<size_t>(i)], i, 1e-9) << n << " " << i;
    // Levels over the whole range with the middle halfway is the identity too.
    tone::Levels(v, n, 0, (n - 1) / 2.0, n - 1);
    // Looser than the check above, because levels go through logarithms and a power and pick up
    // rounding even when the exponent is 1.
    for (int i = 0; i < n; ++i) ASSERT_NEAR(v[static_cast<size_t>(i)], i, 1e-6) << n << " " << i;
  }
}

TEST(ToneTransforms, EdgeValuesOfEachTransform) {
  const int n = 256;
  for (int a : {1, 64, 127}) {
    std::vector<double> v = Ramp(n);
    tone::Brightness(v, n, a);
    EXPECT_DOUBLE_EQ(v[0], 0);
    EXPECT_DOUBLE_EQ(v[128], a * 256.0 / 256);
    // Above the centre the curve is shifted by a - 128: with a = 64, input 128 gives 64 and input
    // 200 gives 136. Input 0 stays at 0.
    EXPECT_DOUBLE_EQ(v[200], 200 + (a - 128));
  }
  // A bright curve mirrors a dark one.
  std::vector<double> dark = Ramp(n), bright = Ramp(n);
  // 60 and 196 lie equally far from the neutral 128, 68 to either side, which is what makes the
  // mirror exact.
  tone::Brightness(dark, n, 60);
  tone::Brightness(bright, n, 196);
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(bright[static_cast<size_t>(i)], 255 - dark[static_cast<size_t>(255 - i)], 1e-9);
  // Contrast below 128 is a line through the centre.
  std::vector<double> flat = Ramp(n);
  tone::Contrast(flat, n, 64);
  // Comes to 64: the slope is 64 / 128, so black is lifted halfway to the fixed centre.
  EXPECT_DOUBLE_EQ(flat[0], (128 * 256 - 64 * 256) / 256.0);
  EXPECT_DOUBLE_EQ(flat[128], 128);
  // Scale: below 128 shrinks, above 128 grows up to the top.
  std::vector<double> s = Ramp(n);
  tone::Scale(s, n, 0);
  EXPECT_DOUBLE_EQ(s[200], 100);
  s = Ramp(n);
  tone::Scale(s, n, 255);
  // About 198.4, a factor of 256 / 129. The same factor would carry 255 far past the top, so the
  // next check sees the cap.
  EXPECT_DOUBLE_EQ(s[100], 256 * 100 / 129.0);
  EXPECT_DOUBLE_EQ(s[255], 255);
  // Levels cut below the black point and above the white point.
  std::vector<double> l = Ramp(n);
  tone::Levels(l, n, 10, 130, 250);
  EXPECT_EQ(l[5], 0);
  // The middle 130 is halfway between 10 and 250, so the exponent is 1 and the whole expression
  // comes to 255.
  EXPECT_EQ(l[252], 255 * std::pow(255 / 256.0, 1 / (std::log(120 / 240.0) / std::log(0.5))) * 256 / 255);
}

TEST(ToneTransforms, LevelsWithoutRangeAreSkipped) {
  // One white point equals the black point and one lies below it, giving a range of zero and a
  // negative one.
  for (double hi : {10.0, 5.0}) {
    std::vector<double> v = Ramp(256);
    tone::Levels(v, 256, 10, 8, hi);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(v[static_cast<size_t>(i)], i);
  }
}

// trunc(N (i / N) ^ (1 / g)) with the gamma as the record holds it.
int GammaEntry(int i, int n, float g) { return static_cast<int>(n * std::pow(static_cast<double>(i) / n, 1.0 / g)); }

TEST(ToneSetup, TheMasterGammaFollowsTheKindOfScan) {
  const int n = 256;
  auto set = CreateToneCurveSet(128, 128);
  ASSERT_TRUE(set);
  struct Case {
    int variant;
    bool matching;
    float gamma;
  } const cases[] = {{0, false, 2.2f}, {1, false, 2.2f}, {0, true, 1.0f}, {1, true, 0.454f}};
  for (const Case& c : cases) {
    // The cases share one set, so each set-up must overwrite what the previous case left in the
    // tables.
    ASSERT_TRUE(ToneColourSetup(set.get(), c.variant, c.matching, n));
    if (!c.matching) {
      EXPECT_EQ(set->red[64], 136);  // by hand: 256 x 0.25 ^ (1 / 2.2)
    }
    for (int i : {0, 1, 64, 128, 200, 255}) {
      int want = c.gamma == 1.0f ? i : GammaEntry(i, n, c.gamma);
      EXPECT_EQ(set->red[static_cast<size_t>(i)], want) << c.variant << c.matching << " " << i;
      EXPECT_EQ(set->green[static_cast<size_t>(i)], want);
      EXPECT_EQ(set->blue[static_cast<size_t>(i)], want);
    }
  }
  ASSERT_TRUE(ToneGreySetup(set.get(), 2.2, n));
  EXPECT_EQ(set->grey[128], GammaEntry(128, n, 2.2f));
  ASSERT_TRUE(ToneGreySetup(set.get(), 1.0, n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(set->grey[static_cast<size_t>(i)], i);
}

TEST(ToneSetup, TheFullTablesStretchWithTheMiddleOf32896) {
  const int n = 65536;
  auto set = CreateToneCurveSet(128, 128);
  ASSERT_TRUE(set);
  ASSERT_TRUE(ToneColourSetup(set.get(), 0, true, n));
  const double g = std::log(32896 / 65535.0) / std::log(0.5);
  // 32896 is just above half of 65535, so the exponent 1 / g is slightly over 1 and the curve sags
  // a little.
  EXPECT_LT(g, 1.0);
  // The channel's levels and then the master's: the stretch and the gamma twice.
  auto twice = [&](double v) {
    for (int k = 0; k < 2; ++k) {
      // Values under 1 pass unstretched. Entry 1 becomes about 0.94 in the first round, takes that
      // branch in the second and truncates to 0. Entry 65535 ends just below 65535 and truncates
      // to 65534.
      v = v >= 65535 ? 65535 : v >= 1 ? 65535.0 * v / 65535 : v;
      v = n * std::pow(v / n, 1 / g);
    }
    return v;
  };
  for (int i : {0, 1, 1000, 32768, 65534, 65535})
    EXPECT_EQ(set->red[static_cast<size_t>(i)], static_cast<WORD>(std::trunc(twice(i)))) << i;
  // The grey set-up stretches on the master alone.
  ASSERT_TRUE(ToneGreySetup(set.get(), 1.0, n));
  // One round only, about 32639 for entry 32768.
  EXPECT_EQ(set->grey[32768], static_cast<WORD>(std::trunc(n * std::pow(32768.0 / n, 1 / g))));
}

TEST(ToneSetup, EveryCurveRisesWithinTheRange) {
  for (int n : {256, 65536}) {
    for (int b : {1, 64, 128, 192, 255})
      for (int c : {1, 64, 128, 192, 255}) {
        auto set = CreateToneCurveSet(b, c);
        ASSERT_TRUE(set);
        for (int kind = 0; kind < 4; ++kind) {
          // Kinds 0 and 1 are the two variants without matching, kind 2 is variant 0 with
          // matching, and kind 3 is grey.
          bool ok = kind < 3 ? ToneColourSetup(set.get(), kind & 1, kind == 2, n) : ToneGreySetup(set.get(), 2.2, n);
          ASSERT_TRUE(ok);
          const std::vector<WORD>& t = kind < 3 ? set->red : set->grey;
          for (int i = 1; i < n; ++i)
            ASSERT_LE(t[static_cast<size_t>(i - 1)], t[static_cast<size_t>(i)])
                << "n " << n << " b " << b << " c " << c << " kind " << kind << " at " << i;
          // With the order checked above, bounding the last entry bounds the whole table. Equal
          // neighbours are allowed, since clipping makes flat stretches.
          ASSERT_LE(t[static_cast<size_t>(n - 1)], n - 1);
          if (b == 128 && c == 128) {
            // Asked only of neutral settings, because a contrast below 128 lifts black off 0.
            EXPECT_EQ(t[0], 0);
          }
        }
      }
  }
}

TEST(ToneSetup, TheReverseFlagWritesTheTableBackwards) {
  ToneCurveParams p = {};
  p.count = p.outputRange = 256;
  p.reverse = 1;
  for (int k = 0; k < 4; ++k) {
    p.high[k] = 255;
    p.middle[k] = 128;
    p.brightness[k] = p.contrast[k] = 128;
    p.gamma[k] = 1.0f;
  }
  // Scale has three entries and no master, so channel k uses scale[k - 1], while the other arrays
  // keep the master at index 0.
  p.scale[0] = p.scale[1] = p.scale[2] = 128;
  p.outputRange = 128;  // halves the output
  std::vector<int32_t> out;
  ASSERT_TRUE(ComputeToneCurves(p, &out));
  // Entries are interleaved in fours, entry x 4 + channel. Reversed, entry 0 takes input 255, and
  // 255 x 128 / 256 = 127.5 is cut to 127.
  EXPECT_EQ(out[0 * 4 + 1], 127);
  EXPECT_EQ(out[255 * 4 + 2], 0);
  // Entry 55 takes input 255 - 55 = 200, and 200 x 128 / 256 is 100.
  EXPECT_EQ(out[55 * 4 + 3], 100);
  p.count = 1;
  EXPECT_FALSE(ComputeToneCurves(p, &out));
}

// Each channel follows its own parameters: a record whose channels differ
// gives each the curve of a record that gives all three its parameters.
TEST(ToneSetup, ChannelsWithTheirOwnParametersGetTheirOwnCurves) {
  ToneCurveParams base = {};
  base.count = base.outputRange = 4096;
  for (int k = 0; k < 4; ++k) {
    base.high[k] = 4095;
    base.middle[k] = 2048;
    base.brightness[k] = base.contrast[k] = 128;
    base.gamma[k] = 1.0f;
  }
  base.scale[0] = base.scale[1] = base.scale[2] = 128;
  // A master away from neutral shows that the channels still combine with it correctly when they
  // differ.
  base.brightness[0] = 150;  // the master on all three
  struct Change {
    const char* what;
    void (*apply)(ToneCurveParams&, int channel);  // channel 1 to 3
  } const changes[] = {
      {"gamma", [](ToneCurveParams& p, int k) { p.gamma[k] = 1.8f; }},
      {"levels", [](ToneCurveParams& p, int k) { p.low[k] = 300, p.middle[k] = 1500; }},
      {"brightness", [](ToneCurveParams& p, int k) { p.brightness[k] = 90; }},
      {"contrast", [](ToneCurveParams& p, int k) { p.contrast[k] = 200; }},
      {"scale", [](ToneCurveParams& p, int k) { p.scale[k - 1] = 60; }},
  };
  std::vector<int32_t> plain;
  ASSERT_TRUE(ComputeToneCurves(base, &plain));
  for (const Change& c : changes)
    for (int channel = 1; channel <= 3; ++channel) {
      SCOPED_TRACE(std::string(c.what) + " on channel " + std::to_string(channel));
      ToneCurveParams one = base, all = base;
      c.apply(one, channel);
      for (int k = 1; k <= 3; ++k) c.apply(all, k);
      std::vector<int32_t> got, changed;
      ASSERT_TRUE(ComputeToneCurves(one, &got));
      ASSERT_TRUE(ComputeToneCurves(all, &changed));
      // Without a visible effect, the comparison below would pass even if channels were mixed up.
      ASSERT_NE(changed, plain);
      for (int k = 1; k <= 3; ++k) {
        const std::vector<int32_t>& want = k == channel ? changed : plain;
        // Steps of 7 keep the run short and still reach both ends, as 4095 = 7 x 585.
        for (int i = 0; i < 4096; i += 7) ASSERT_EQ(got[i * 4 + k], want[i * 4 + k]) << "entry " << i << " of " << k;
      }
    }
}

TEST(ToneSetup, TwoComputationsAtOnceGiveTheTablesOfOneAlone) {
  auto alone = CreateToneCurveSet(100, 180);
  ASSERT_TRUE(ToneColourSetup(alone.get(), 1, true, 65536));
  auto a = CreateToneCurveSet(100, 180), b = CreateToneCurveSet(100, 180);
  // Each thread has its own set, so a difference from the lone run would point to state shared
  // inside the computation. Both joins must come before the tables are read.
  std::thread t1([&] { ToneColourSetup(a.get(), 1, true, 65536); });
  std::thread t2([&] { ToneColourSetup(b.get(), 1, true, 65536); });
  t1.join();
  t2.join();
  EXPECT_EQ(a->red, alone->red);
  EXPECT_EQ(b->blue, alone->blue);
}

}  // namespace
