// The 1-bit path against a naive bit-by-bit reference of its rules, decoded
// from the print stream: plain, mirrored and rotated bands, offsets, widths
// that are not multiples of 8 or 32, the page's last line, and the band
// checks at the entry of DmpFunction.
#include <random>

#include "context.h"
#include "dump_fixture.h"

namespace {

using dumptest::Bitmap;
using dumptest::DumpTest;
using dumptest::Line;

// Open and Reference both take this record, so the module and the reference work from the same
// page. direction mirrors a plain page; on a rotated one it picks the end from which columns are
// read.
struct Geometry {
  const char* what;
  bool rotated;
  uint32_t direction;
  int32_t pageWidth, pageHeight;  // as the document record gives them
  int32_t top, left;
};

// The lines the Part's rules give for one band of a document.
std::vector<Line> Reference(const Geometry& g, const Bitmap& bm, const DumpBand& band) {
  // On a rotated page the printed lines run along the page height, so the two sizes change places.
  // The offsets enlarge both limits: 77 by 40 with left 13 and top 3 gives lines of 90 pixels and
  // 43 lines.
  const int32_t lineLength = (g.rotated ? g.pageHeight : g.pageWidth) + g.left;
  const int32_t pageLines = (g.rotated ? g.pageWidth : g.pageHeight) + g.top;
  const int32_t lines = g.rotated ? band.width : band.height;
  const int32_t bandLength = g.rotated ? band.height : band.width;
  const int32_t length = std::min(g.left + bandLength, lineLength);
  const int32_t origin = g.rotated ? band.xOrigin : band.yOrigin;
  std::vector<Line> out;
  for (int32_t i = 0; i < lines; ++i) {
    std::vector<uint8_t> line((lineLength + 7) / 8, 0);
    int first = -1, last = -1;
    for (int32_t k = 0; k < bandLength; ++k) {
      int32_t x = g.left + k;
      if (x >= length) break;
      // k runs along the printed line. For a rotated page, line i is column i of the bitmap, read
      // from the bottom up with direction 0 and from the top down otherwise.
      bool ink = g.rotated ? bm.IsInk(i, g.direction ? k : band.height - 1 - k)
                           : bm.IsInk(g.direction ? band.width - 1 - k : k, i);
      if (!ink) continue;
      // The polarity turns over here: ink is a clear bit in the band but a set bit in the stream.
      line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      if (first < 0) first = x;
      last = x;
    }
    // A blank line gives no record, but i still advances, so the lines after it keep their
    // numbers.
    if (first < 0) continue;
    int32_t pageLine = g.top + origin + i;
    if (pageLine >= pageLines) break;
    // Blanks are counted in pixels while the data is cut at whole bytes. Ink from 12 to 20 in a
    // line of 64 gives left 12, right 43 and bytes 1 and 2, as (20 + 8) / 8 = 3 is one past the
    // last.
    Line l{pageLine, 0, 1, length, first, length - last - 1, {}};
    l.data.assign(line.begin() + first / 8, line.begin() + (last + 8) / 8);
    out.push_back(l);
  }
  return out;
}

class DumpOneBit : public DumpTest {
 protected:
  DumpContext* Open(const Geometry& g) {
    info_.orientation = g.rotated ? 1 : 0;
    info_.direction = g.direction;
    info_.pageWidth = g.pageWidth;
    info_.pageHeight = g.pageHeight;
    info_.topOffset = g.top;
    info_.leftOffset = g.left;
    return start_(&info_);
  }
};

TEST_F(DumpOneBit, LinesMatchTheReference) {
  const Geometry cases[] = {
      {"plain", false, 0, 203, 40, 0, 0},
      {"mirrored", false, 1, 203, 40, 0, 0},
      {"offsets", false, 0, 77, 40, 3, 13},
      {"mirrored with offsets", false, 1, 77, 40, 5, 29},
      {"rotated, bottom-up", true, 0, 50, 67, 0, 0},
      {"rotated, top-down", true, 1, 50, 67, 0, 0},
      {"rotated with offsets", true, 1, 45, 33, 2, 7},
      {"line cut at the page width", false, 0, 40, 40, 0, 9},
  };
  // The fixed seed makes a failure repeatable. All cases draw from one generator, so changing a
  // case also changes the patterns of those after it.
  std::mt19937 rng(25);
  for (const Geometry& g : cases) {
    // The sink serves every case, and lines of the previous document would otherwise be decoded
    // again.
    sink_.bytes.clear();
    DumpContext* c = Open(g);
    ASSERT_NE(c, nullptr) << g.what;
    ASSERT_TRUE(page_(c, 1));
    // Bands as the rendering library cuts them: rows, or columns of a
    // rotated page; the bands' widths are not multiples of 8 or 32.
    const int32_t bandLength = g.rotated ? g.pageHeight : g.pageWidth;
    const int32_t lines = g.rotated ? g.pageWidth : g.pageHeight;
    std::vector<Line> expected;
    for (int32_t origin = 0; origin < lines; origin += 17) {
      // The last band takes what is left: 40 lines are cut into 17, 17 and 6.
      int32_t n = std::min(17, lines - origin);
      Bitmap bm(g.rotated ? n : bandLength, g.rotated ? bandLength : n);
      for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x)
          if (rng() % 5 == 0) bm.Ink(x, y);
      if (origin == 17)
        for (int32_t y = 0; y < bm.height; ++y)  // blank lines in the middle
          for (int32_t x = 0; x < bm.width; ++x) bm.bits[y * bm.rowBytes + x / 8] |= 0x80 >> (x % 8);
      DumpBand band = bm.Band(g.rotated ? origin : 0, g.rotated ? 0 : origin);
      // The reference reads the bitmap before band_ gets it as writable memory, so it rests on the
      // bits as drawn.
      for (const Line& l : Reference(g, bm, band)) expected.push_back(l);
      ASSERT_TRUE(band_(bm.bits.data(), c, &band)) << g.what;
    }
    ASSERT_TRUE(endPage_(c));
    ASSERT_TRUE(endDoc_(c));
    // Decoding waits for the page and document ends, so that lines written only then are included.
    std::vector<Line> got = dumptest::Lines(sink_.bytes);
    // Without this check, two empty lists would match and the case would prove nothing.
    ASSERT_FALSE(expected.empty()) << g.what;
    ASSERT_EQ(got.size(), expected.size()) << g.what;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << g.what << " line " << i;
  }
}

TEST_F(DumpOneBit, LinesAtAndPastThePageHeightEndTheBand) {
  const Geometry g{"plain", false, 0, 64, 10, 0, 0};
  DumpContext* c = Open(g);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(page_(c, 1));
  Bitmap bm(64, 4);
  for (int32_t y = 0; y < 4; ++y) bm.Ink(y, y);
  DumpBand band = bm.Band(0, 8);  // lines 8, 9 on the page; 10 and 11 beyond it
  ASSERT_TRUE(band_(bm.bits.data(), c, &band));
  ASSERT_TRUE(endPage_(c));
  ASSERT_TRUE(endDoc_(c));
  std::vector<Line> got = dumptest::Lines(sink_.bytes);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].number, 8);
  EXPECT_EQ(got[1].number, 9);
  EXPECT_EQ(got[1].left, 1);
  EXPECT_EQ(got[1].right, 62);
}

TEST_F(DumpOneBit, LinesAboveThePageAreNotProduced) {
  DumpContext* c = Open({"plain", false, 0, 64, 10, 0, 0});
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(page_(c, 1));
  Bitmap bm(64, 4);
  for (int32_t y = 0; y < 4; ++y) bm.Ink(10 + y, y);
  DumpBand band = bm.Band(0, -2);  // lines -2 and -1 lie above the page
  ASSERT_TRUE(band_(bm.bits.data(), c, &band));
  ASSERT_TRUE(endPage_(c));
  ASSERT_TRUE(endDoc_(c));
  std::vector<Line> got = dumptest::Lines(sink_.bytes);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].number, 0);
  EXPECT_EQ(got[0].left, 12);
  EXPECT_EQ(got[1].number, 1);
}

// Each case spoils a valid band in one respect. A refusal must set the error code, leave the
// bitmap as it was and keep the document usable for the calls that follow.
TEST_F(DumpOneBit, BandsOutsideTheirBitmapAreRefused) {
  struct Case {
    const char* what;
    void (*change)(DumpBand*);
  } cases[] = {
      {"negative width", [](DumpBand* b) { b->width = -1; }},
      {"negative height", [](DumpBand* b) { b->height = -1; }},
      {"negative bitmap width", [](DumpBand* b) { b->bitmapWidth = -8; }},
      {"negative bitmap height", [](DumpBand* b) { b->bitmapHeight = -1; }},
      {"width above the bitmap's", [](DumpBand* b) { b->width = b->bitmapWidth + 1; }},
      {"height above the bitmap's", [](DumpBand* b) { b->height = b->bitmapHeight + 1; }},
      {"4 bits per pixel", [](DumpBand* b) { b->bitsPerPixel = 4; }},
      {"row size beyond 32 bits", [](DumpBand* b) { b->bitsPerPixel = 24, b->bitmapWidth = 0x7FFFFFFF; }},
  };
  DumpContext* c = Open({"plain", false, 0, 64, 10, 0, 0});
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(page_(c, 1));
  Bitmap bm(64, 4);
  // This dot would appear as a line if a refused, blank or zero-sized band were printed after all,
  // which the last check of the test rules out.
  bm.Ink(3, 1);
  const std::vector<uint8_t> untouched = bm.bits;
  for (const Case& k : cases) {
    DumpBand band = bm.Band(0, 0);
    k.change(&band);
    // Cleared so that an error code left by the case before cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(band_(bm.bits.data(), c, &band)) << k.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << k.what;
    EXPECT_EQ(bm.bits, untouched) << k.what;
  }
  DumpBand band = bm.Band(0, 0);
  EXPECT_FALSE(band_(nullptr, c, &band));  // null data without the blank flag
  EXPECT_FALSE(band_(bm.bits.data(), nullptr, &band));
  EXPECT_FALSE(band_(bm.bits.data(), c, nullptr));
  band.blank = 1;
  EXPECT_TRUE(band_(nullptr, c, &band));
  EXPECT_TRUE(band_(bm.bits.data(), c, &band));
  EXPECT_EQ(bm.bits, untouched);  // a blank band is not read
  band = bm.Band(0, 0);
  // A band of no size is accepted as having nothing to print, unlike one with a negative size.
  band.width = band.height = 0;
  EXPECT_TRUE(band_(bm.bits.data(), c, &band));
  ASSERT_TRUE(endPage_(c));
  ASSERT_TRUE(endDoc_(c));
  EXPECT_TRUE(dumptest::Lines(sink_.bytes).empty());
}

TEST_F(DumpOneBit, SmoothingLeavesNoBlanks) {
  DumpContext* c = Open({"plain", false, 0, 64, 10, 0, 0});
  ASSERT_NE(c, nullptr);
  // The flag is set straight on the open context, after start_ and before the page begins.
  c->flags |= kFlagSmoothing;
  ASSERT_TRUE(page_(c, 1));
  Bitmap bm(64, 1);
  bm.Ink(20, 0);
  DumpBand band = bm.Band(0, 0);
  ASSERT_TRUE(band_(bm.bits.data(), c, &band));
  ASSERT_TRUE(endPage_(c));
  ASSERT_TRUE(endDoc_(c));
  std::vector<Line> got = dumptest::Lines(sink_.bytes);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].left, 0);
  EXPECT_EQ(got[0].right, 0);
  // The whole line is sent, 64 / 8 = 8 bytes. Without the flag the dot at 20 would give 20 and 43
  // blanks and a single byte.
  EXPECT_EQ(got[0].data.size(), 8u);
}

}  // namespace
