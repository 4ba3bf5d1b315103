// The acquisition's geometry, band rule and band post-processing without the
// enhancement library.
#include "wiajob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds the item context the tests derive their geometry from: the requested resolution goes into
// scan, the delivered one into the actual fields, each the same in x and y. Width and lines are
// counted at the requested resolution. Like res, they must fit a 16-bit WORD, because the casts
// drop higher bits.
ScanItemContext Context(int depth, int res, int actual, int width, int lines) {
  ScanItemContext c;
  // Fields not set below read as zero rather than as stack contents, so a case depends on its
  // arguments alone.
  memset(&c, 0, sizeof c);
  c.size = 324;
  c.actualXRes = c.actualYRes = actual;
  c.scan.XResolution = c.scan.YResolution = static_cast<WORD>(res);
  c.scan.Width = static_cast<WORD>(width);
  c.scan.Length = static_cast<WORD>(lines);
  c.scan.BitsPerPixel = static_cast<BYTE>(depth);
  c.scan.Mode = depth == 24 ? 3 : depth == 1 ? 1 : 2;
  return c;
}

TEST(WiaJob, TheGeometryFollowsTheActualResolutions) {
  ScanGeometry g = GeometryOf(Context(24, 200, 300, 1700, 1170));
  EXPECT_EQ(g.scanWidth, 2550);
  EXPECT_EQ(g.scanLines, 1755);
  // 1700 pixels of 3 bytes make 5100, already a multiple of four; the 2550 scanned pixels make
  // 7650, padded to 7652.
  EXPECT_EQ(g.outBytesPerLine, 5100);
  EXPECT_EQ(g.scanBytesPerLine, 7652);
  EXPECT_DOUBLE_EQ(g.xRatio, 1.5);
  EXPECT_TRUE(g.Scaled());
  ScanGeometry same = GeometryOf(Context(8, 300, 300, 850, 100));
  EXPECT_FALSE(same.Scaled()) << "equal resolutions compare exactly";
  EXPECT_EQ(same.scanBytesPerLine, 852);
  // 850 one-bit pixels fill 107 bytes, padded to 108.
  EXPECT_EQ(GeometryOf(Context(1, 300, 300, 850, 100)).outBytesPerLine, 108);
}

TEST(WiaJob, BandLinesFollowTheBudgetAndTheResolutionPolicy) {
  // In the rows the budget decides, the result is eleven below the whole lines it holds: 573900 /
  // 7652 is 75 and gives 64, 65535 / 852 is 76 and gives 65.
  struct Case {
    int depth, res, actual, width, lines;
    long long budget;
    int want;
  } const cases[] = {
      {24, 300, 300, 2550, 3300, 573900, 40},   // 64 by the budget, 40 by the 0x40000 policy
      {8, 300, 300, 850, 200, 65535, 65},       // the whole image fits the policy: the budget decides
      {8, 300, 300, 850, 50, 65535, 50},        // whole image in one band
      {1, 300, 300, 2550, 3300, 65535, 64},     // 1 bit: 64 lines even when the image fits
      {24, 600, 600, 2550, 100, 573900, 64},    // 0xA0000 above 500 dpi holds the image: budget 64
      {24, 300, 300, 2550, 3300, 7652 * 5, 1},  // a budget below 12 lines still moves one line
      {24, 150, 150, 1275, 1755, 1000000, 40},  // 0x20000 at 150 dpi: 131072 / 3828 rounded up to 40
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    ScanGeometry g = GeometryOf(Context(c.depth, c.res, c.actual, c.width, c.lines));
    EXPECT_EQ(BandLines(c.budget, g), c.want) << "row " << i;
  }
}

TEST(WiaJob, OutputLinesAddUpToTheExtentWithTheLastBandForced) {
  ScanItemContext c = Context(8, 200, 300, 1700, 1170);
  WiaTransferJob job(&c, "NS-RK5          ");
  const ScanGeometry& g = job.Geometry();
  ASSERT_EQ(g.scanLines, 1755);
  std::vector<BYTE> band(static_cast<size_t>(g.scanBytesPerLine) * 64 * 2);
  int delivered = 0, remaining = g.yExtent;
  for (int scanned = 0; scanned < g.scanLines;) {
    int n = g.scanLines - scanned < 64 ? g.scanLines - scanned : 64;
    scanned += n;
    // True once: 27 bands of 64 lines make 1728, and the 28th brings the last 27 of 1755.
    bool last = scanned == g.scanLines;
    int k = job.PostProcess(band.data(), band.size(), n, delivered, remaining, last);
    EXPECT_GE(k, 0);
    // The two counters move against each other, so their sum stays the requested extent on every
    // pass.
    delivered += k;
    remaining -= k;
  }
  EXPECT_EQ(delivered, 1170);
}

TEST(WiaJob, ColourBandsAreTurnedToBlueGreenRedAndGreyBandsAreNot) {
  for (int depth : {24, 8}) {
    ScanItemContext c = Context(depth, 300, 300, 3, 2);  // 9 bytes and 3 of padding a line
    WiaTransferJob job(&c, "x");
    std::vector<BYTE> band(64);
    for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<BYTE>(i);
    // Each byte holds its own index, so a moved byte shows where it came from. The grey case
    // compares all 64 bytes, which also catches a write beyond its two rows.
    std::vector<BYTE> before = band;
    EXPECT_EQ(job.PostProcess(band.data(), band.size(), 2, 0, 2, true), 2);
    EXPECT_FALSE(job.ColourMatching()) << "no colour engine without set-up";
    if (depth == 8) {
      EXPECT_EQ(band, before);
      continue;
    }
    EXPECT_EQ(band[0], 2);
    EXPECT_EQ(band[1], 1);
    EXPECT_EQ(band[2], 0);
    // Rows start 12 bytes apart, so byte 18 must now hold 20; stepping by the 9 pixel bytes would
    // miss this.
    EXPECT_EQ(band[12 + 6], before[12 + 8]) << "second line, third pixel";
    EXPECT_EQ(band[9], before[9]) << "the row padding stays";
  }
}

}  // namespace
