// The 8- and 24-bit band paths through the real stages and model A's print
// modes, decoded from the print stream: marked lines and their numbers,
// gray reduction, blank and white bands, the page's last line, rotation and
// mirroring against the plain page, smoothing and its flush at the page end,
// regions of two object kinds, depth changes and stage failures.
#include <random>
#include <set>

#include "context.h"
#include "dump_fixture.h"
#include "stages.h"

namespace {

using dumptest::DumpTest;
using dumptest::Line;

// An RGB band as the rendering library stores it: white unless painted.
struct Rgb {
  int32_t width, height, rowBytes;
  std::vector<uint8_t> bits;
  Rgb(int32_t w, int32_t h) : width(w), height(h), rowBytes((w * 3 + 3) / 4 * 4), bits(rowBytes * h, 0xFF) {}
  uint8_t* At(int32_t x, int32_t y) { return &bits[y * rowBytes + x * 3]; }
  void Paint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t b, uint8_t g, uint8_t r) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        uint8_t* p = At(x, y);
        p[0] = b, p[1] = g, p[2] = r;
      }
  }
  DumpBand Band(int32_t x0, int32_t y0) const {
    DumpBand b{};
    b.xOrigin = x0;
    b.yOrigin = y0;
    b.width = width;
    b.height = height;
    b.bitmapWidth = width;
    b.bitmapHeight = height;
    b.bitsPerPixel = 24;
    return b;
  }
};

// Region script of the two object kinds (the callbacks' user data is the
// fixture's sink, so the script is the test program's own).
struct RegionScript {
  uint32_t capacity = 0;
  std::vector<ObjectRegion> regions;
  bool fail = false;
  int countCalls = 0, listCalls = 0, shortCalls = 0;
};
RegionScript* g_regions = nullptr;

uint32_t WINAPI ScriptCount(void*, int32_t, uint32_t) {
  ++g_regions->countCalls;
  return g_regions->capacity;
}
BOOL WINAPI ScriptList(void*, uint32_t, ObjectRegion* buffer, uint32_t capacity, uint32_t* count) {
  RegionScript& s = *g_regions;
  ++s.listCalls;
  if (s.fail) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  *count = static_cast<uint32_t>(s.regions.size());
  if (s.regions.size() > capacity) {
    ++s.shortCalls;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(s.regions.begin(), s.regions.end(), buffer);
  return TRUE;
}

class DumpBands : public DumpTest {
 protected:
  void SetUp() override {
    DumpTest::SetUp();
    info_.depth = 24;
    info_.colour = 1;
    info_.inputFormat = 6;
    info_.pageWidth = 96;
    info_.pageHeight = 24;
    Mode(1, 3, 1);  // plain paper, normal, object kind 1
  }
  // Medium (setting 5), quality (8) and object kind (6).
  void Mode(uint32_t medium, uint32_t quality, uint32_t kind) {
    settings_[5] = medium;
    settings_[8] = quality;
    settings_[6] = kind;
    info_.kind1SubSetting = static_cast<uint16_t>(quality);
    info_.kind2SubSetting = static_cast<uint16_t>(quality);
  }
  // One page of the given bands; the stream's lines.
  std::vector<Line> Page(std::vector<std::pair<DumpBand, std::vector<uint8_t>>> bands, std::vector<BOOL>* results,
                         BOOL* endPage = nullptr) {
    sink_.bytes.clear();
    DumpContext* c = start_(&info_);
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    EXPECT_TRUE(page_(c, 1));
    for (auto& [band, bytes] : bands) results->push_back(band_(bytes.empty() ? nullptr : bytes.data(), c, &band));
    BOOL e = endPage_(c);
    if (endPage) *endPage = e;
    EXPECT_TRUE(endDoc_(c));
    return dumptest::Lines(sink_.bytes);
  }
  static std::vector<int32_t> Numbers(const std::vector<Line>& lines) {
    std::vector<int32_t> n;
    for (const Line& l : lines)
      if (n.empty() || n.back() != l.number) n.push_back(l.number);
    return n;
  }
};

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST_F(DumpBands, MarkedLinesOfAColourBand) {
  Rgb bm(96, 24);
  bm.Paint(10, 4, 30, 10, 0, 0, 255);       // red
  bm.Paint(40, 12, 41, 13, 255, 0, 0);      // one blue pixel
  bm.Paint(60, 15, 90, 18, 128, 128, 128);  // grey
  std::vector<BOOL> r;
  std::vector<Line> lines = Page({{bm.Band(0, 0), bm.bits}}, &r);
  EXPECT_EQ(r, std::vector<BOOL>{TRUE});
  std::vector<int32_t> want = Range(4, 10);
  want.push_back(12);
  for (int32_t i = 15; i < 18; ++i) want.push_back(i);
  EXPECT_EQ(Numbers(lines), want) << "every marked line and no white one";
  std::set<int> slots;
  for (const Line& l : lines) {
    EXPECT_EQ(l.bits, 1);
    EXPECT_EQ(l.length, 96);
    slots.insert(l.slot);
  }
  EXPECT_GE(slots.size(), 2u) << "colour reaches more than one ink";
}

TEST_F(DumpBands, EdgeCases) {
  struct Case {
    const char* what;
    int32_t left, top, pageHeight, origin;
    bool white;
    std::vector<int32_t> lines;
  } cases[] = {
      {"all white: nothing produced", 0, 0, 24, 0, true, {}},
      {"left offset beyond the band: blank", 100, 0, 24, 0, false, {}},
      {"lines past the page end the band", 0, 0, 14, 8, false, Range(8, 14)},
      {"top offset moves the lines", 0, 3, 24, 0, false, Range(3, 19)},
  };
  for (const Case& k : cases) {
    info_.leftOffset = k.left;
    info_.topOffset = k.top;
    info_.pageHeight = k.pageHeight;
    Mode(1, 3, 2);
    Rgb bm(96, 16);
    if (!k.white) bm.Paint(0, 0, 96, 16, 40, 80, 120);
    std::vector<BOOL> r;
    std::vector<Line> lines = Page({{bm.Band(0, k.origin), bm.bits}}, &r);
    EXPECT_EQ(r, std::vector<BOOL>{TRUE}) << k.what;
    EXPECT_EQ(Numbers(lines), k.lines) << k.what;
  }
}

TEST_F(DumpBands, MonochromeBandsAreGray) {
  // (B, G, R) = (10, 20, 30) is gray (10 + 120 + 90) / 10 = 22: the 24-bit
  // monochrome band prints as the 8-bit band of 22.
  info_.colour = 0;
  Rgb bm(96, 8);
  bm.Paint(5, 2, 50, 6, 10, 20, 30);
  std::vector<uint8_t> gray(96 * 8, 255);
  for (int y = 2; y < 6; ++y)
    for (int x = 5; x < 50; ++x) gray[y * 96 + x] = 22;
  std::vector<BOOL> r;
  std::vector<Line> fromRgb = Page({{bm.Band(0, 0), bm.bits}}, &r);
  DumpBand g = bm.Band(0, 0);
  g.bitsPerPixel = 8;
  info_.depth = 8;
  std::vector<Line> fromGray = Page({{g, gray}}, &r);
  EXPECT_EQ(r, (std::vector<BOOL>{TRUE, TRUE}));
  ASSERT_FALSE(fromRgb.empty());
  EXPECT_EQ(fromRgb, fromGray);
  // Input format 5 has no gray copy: FALSE, without an error code.
  info_.depth = 24;
  info_.inputFormat = 5;
  r.clear();
  SetLastError(0);
  Page({{bm.Band(0, 0), bm.bits}}, &r);
  EXPECT_EQ(r, std::vector<BOOL>{FALSE});
  // An inverted 8-bit band (input format 4: 0 is white) prints the same.
  info_.depth = 8;
  info_.inputFormat = 4;
  std::vector<uint8_t> inverted(gray);
  for (uint8_t& v : inverted) v = static_cast<uint8_t>(~v);
  r.clear();
  EXPECT_EQ(Page({{g, inverted}}, &r), fromGray);
}

TEST_F(DumpBands, RotatedAndMirroredBandsMatchThePlainPage) {
  // A page drawn plainly, then mirrored, then rotated in both directions:
  // each output line reads the same pixels, so the streams are equal.
  std::mt19937 rng(31);
  const int32_t W = 70, H = 20;
  Rgb plain(W, H);
  for (int i = 0; i < 12; ++i) {
    int x = rng() % (W - 8), y = rng() % (H - 4);
    plain.Paint(x, y, x + 1 + rng() % 8, y + 1 + rng() % 4, rng() % 256, rng() % 256, rng() % 256);
  }
  std::vector<BOOL> r;
  std::vector<Line> want = Page({{plain.Band(0, 0), plain.bits}}, &r);
  ASSERT_FALSE(want.empty());
  struct Case {
    const char* what;
    bool rotated;
    uint32_t direction;
  } cases[] = {{"mirrored", false, 1}, {"rotated, bottom-up", true, 0}, {"rotated, top-down", true, 1}};
  for (const Case& k : cases) {
    Rgb bm = k.rotated ? Rgb(H, W) : Rgb(W, H);
    for (int32_t i = 0; i < H; ++i)
      for (int32_t x = 0; x < W; ++x) {
        uint8_t* to;
        if (!k.rotated)
          to = bm.At(W - 1 - x, i);
        else
          to = bm.At(i, k.direction ? x : W - 1 - x);
        memcpy(to, plain.At(x, i), 3);
      }
    info_.orientation = k.rotated ? 1 : 0;
    info_.direction = k.direction;
    info_.pageWidth = k.rotated ? 24 : 96;
    info_.pageHeight = k.rotated ? 96 : 24;
    r.clear();
    EXPECT_EQ(Page({{bm.Band(0, 0), bm.bits}}, &r), want) << k.what;
  }
}

TEST_F(DumpBands, WideBandsStayInsideTheLines) {
  // A band wider than the page with a left offset: the spans stop at the
  // page width (ASan: nothing written past the converted or output lines).
  info_.pageWidth = 40;
  info_.leftOffset = 7;
  Rgb bm(96, 4);
  bm.Paint(0, 0, 96, 4, 0, 0, 0);
  DumpBand band = bm.Band(0, 0);
  std::vector<BOOL> r;
  std::vector<Line> lines = Page({{band, bm.bits}}, &r);
  EXPECT_EQ(r, std::vector<BOOL>{TRUE});
  EXPECT_EQ(Numbers(lines), Range(0, 4));
  for (const Line& l : lines) EXPECT_EQ(l.length, 47);
}

TEST_F(DumpBands, PhotoSmoothingFlushesAtThePageEnd) {
  // Photo paper, normal: 2-bit planes and smoothing. Lines come out two
  // lines late and carry their own numbers; a page whose band stops short
  // of the page's end still prints its last two lines, at the page end.
  Mode(263, 3, 2);
  info_.pageHeight = 40;
  Rgb bm(96, 12);
  bm.Paint(8, 2, 80, 9, 30, 90, 200);
  std::vector<BOOL> r;
  BOOL endPage = FALSE;
  std::vector<Line> lines = Page({{bm.Band(0, 0), bm.bits}}, &r, &endPage);
  EXPECT_EQ(r, std::vector<BOOL>{TRUE});
  EXPECT_TRUE(endPage);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].bits, 2);
  EXPECT_EQ(Numbers(lines), Range(2, 9)) << "each line at its own number, the last two from the flush";
  // The same page in two bands, the second blank: the flush after the blank
  // band prints the held lines once, and the page end adds nothing.
  Rgb blank(96, 12);
  DumpBand second = blank.Band(0, 12);
  second.blank = 1;
  r.clear();
  EXPECT_EQ(Numbers(Page({{bm.Band(0, 0), bm.bits}, {second, {}}}, &r)), Range(2, 9));
}

TEST_F(DumpBands, EveryPrintModeOfBothModels) {
  // The key rows of the model data: settings 9, 5 (medium), 8 (quality),
  // 6 (object kind) and 81.
  const uint32_t rows[][5] = {{0, 1, 1, 1, 0},   {0, 1, 1, 2, 0},   {0, 1, 3, 2, 0},   {0, 1, 3, 1, 0},
                              {0, 1, 3, 2, 1},   {0, 1, 3, 1, 1},   {0, 1, 4, 1, 0},   {0, 1, 4, 2, 0},
                              {0, 263, 3, 1, 0}, {0, 263, 3, 2, 0}, {0, 263, 5, 1, 0}, {0, 263, 5, 2, 0},
                              {1, 1, 1, 1, 0},   {1, 1, 3, 2, 1},   {1, 263, 3, 1, 0}, {1, 263, 5, 2, 0}};
  Rgb bm(96, 8);
  bm.Paint(4, 1, 90, 7, 200, 100, 50);
  for (const char* model : {"prnmodela.dll", "prnmodelb.dll"}) {
    HMODULE db = LoadLibraryA(model);
    ASSERT_NE(db, nullptr);
    info_.database = db;
    for (const auto& row : rows) {
      settings_[9] = row[0];
      Mode(row[1], row[2], row[3]);
      settings_[81] = row[4];
      std::vector<BOOL> r;
      std::vector<Line> lines = Page({{bm.Band(0, 0), bm.bits}}, &r);
      const std::string what = std::string(model) + " medium " + std::to_string(row[1]) + " quality " +
                               std::to_string(row[2]) + " kind " + std::to_string(row[3]);
      EXPECT_EQ(r, std::vector<BOOL>{TRUE}) << what;
      EXPECT_EQ(Numbers(lines), Range(1, 7)) << what;
    }
    info_.database = database_;
    FreeLibrary(db);
  }
}

TEST_F(DumpBands, StageFailuresAndVariants) {
  Rgb bm(96, 4);
  bm.Paint(0, 0, 96, 4, 10, 200, 30);
  DumpBand band = bm.Band(0, 0);
  // A colour stage that cannot convert (output mode 3) fails the band
  // instead of printing it blank.
  DumpContext* c = start_(&info_);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(page_(c, 1));
  c->stages->colour1->outputMode = 3;
  sink_.bytes.clear();
  EXPECT_FALSE(band_(bm.bits.data(), c, &band));
  EXPECT_TRUE(dumptest::Lines(sink_.bytes).empty());
  EXPECT_TRUE(endPage_(c));
  EXPECT_TRUE(endDoc_(c));
  // Photo paper's pair planes want the whole-line initialisation: the bands
  // go through the all-planes variant.
  Mode(263, 3, 1);
  c = start_(&info_);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->flags & kFlagAllPlanes);
  EXPECT_TRUE(c->flags & kFlagSmoothing);
  EXPECT_EQ(c->layoutBits, 2);
  ASSERT_TRUE(page_(c, 1));
  EXPECT_TRUE(band_(bm.bits.data(), c, &band));
  EXPECT_TRUE(endPage_(c));
  EXPECT_TRUE(endDoc_(c));
  // Photo paper, best: the plane table asks no smoothing, so SmInit's 0
  // turns it off for the document and lines carry no delay.
  Mode(263, 5, 2);
  c = start_(&info_);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(page_(c, 1));
  EXPECT_FALSE(c->flags & kFlagSmoothing);
  EXPECT_EQ(c->stages->smooth, nullptr);
  sink_.bytes.clear();
  EXPECT_TRUE(band_(bm.bits.data(), c, &band));
  EXPECT_EQ(Numbers(dumptest::Lines(sink_.bytes)), Range(0, 4));
  EXPECT_TRUE(endPage_(c));
  EXPECT_TRUE(endDoc_(c));
}

TEST_F(DumpBands, StagesThatCannotStartAPage) {
  // A print mode whose plane table cannot be read once the document is
  // open: smoothing (photo paper) fails the first page with a negative
  // answer; halftoning fails the next page of plain paper, which the page
  // end left to initialise again. The page fails, the document still ends
  // and releases everything, and nothing of the failed page is printed.
  Rgb bm(96, 4);
  bm.Paint(0, 0, 96, 4, 10, 200, 30);
  struct Case {
    const char* what;
    uint32_t medium;
    int failingPage;
    void (*spoil)(PrintModeRecord* r);
  } cases[] = {
      {"SmInit negative", 263, 1, [](PrintModeRecord* r) { r->printMode = 0x7FFF; }},
      {"HtInit failing", 1, 2,
       [](PrintModeRecord* r) {
         r->layoutKind = 256;
         r->word128 = 1;
       }},
  };
  for (const Case& k : cases) {
    Mode(k.medium, 3, 2);
    const int before = dumptest::LiveHandles();
    sink_.bytes.clear();
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << k.what;
    size_t printed = 0;
    for (int page = 1; page < k.failingPage; ++page) {
      ASSERT_TRUE(page_(c, static_cast<uint32_t>(page))) << k.what;
      DumpBand band = bm.Band(0, 0);
      std::vector<uint8_t> bytes = bm.bits;
      EXPECT_TRUE(band_(bytes.data(), c, &band)) << k.what;
      EXPECT_TRUE(endPage_(c)) << k.what;
      EXPECT_FALSE(c->flags & kFlagHalftoneReady) << "the next page initialises halftoning again";
      printed = dumptest::Lines(sink_.bytes).size();
      EXPECT_GT(printed, 0u) << k.what;
    }
    k.spoil(c->record1);
    EXPECT_FALSE(page_(c, static_cast<uint32_t>(k.failingPage))) << k.what;
    EXPECT_TRUE(endDoc_(c)) << k.what;
    EXPECT_EQ(dumptest::Lines(sink_.bytes).size(), printed) << k.what;
    EXPECT_EQ(dumptest::LiveHandles(), before) << k.what << ": everything released";
  }
}

TEST_F(DumpBands, RegionsOfTwoObjectKinds) {
  Mode(1, 3, 3);
  info_.objectMode = 1;
  info_.regionCountProc = ScriptCount;
  info_.regionListProc = ScriptList;
  Rgb bm(96, 6);
  bm.Paint(0, 0, 96, 6, 60, 120, 180);
  struct Case {
    const char* what;
    uint32_t capacity;
    std::vector<ObjectRegion> regions;
    bool fail;
    int shortCalls;
  } cases[] = {
      {"none", 0, {}, false, 0},
      {"one region", 1, {{10, 40}}, false, 0},
      {"capacity 500 allocates 100", 500, {{10, 20}, {30, 40}}, false, 0},
      {"growth through a short buffer, once a band", 1, {{1, 2}, {5, 9}, {20, 30}}, false, 1},
      {"a failing list", 4, {{1, 2}}, true, 0},
      {"negative, reversed, unordered, out of the line",
       8,
       {{-20, 5}, {30, 10}, {12, 14}, {8, 9}, {50, 200}, {300, 400}},
       false,
       0},
  };
  std::vector<Line> first;
  for (const Case& k : cases) {
    RegionScript script;
    script.capacity = k.capacity;
    script.regions = k.regions;
    script.fail = k.fail;
    g_regions = &script;
    std::vector<BOOL> r;
    std::vector<Line> lines = Page({{bm.Band(0, 0), bm.bits}}, &r);
    g_regions = nullptr;
    EXPECT_EQ(r, std::vector<BOOL>{TRUE}) << k.what;
    EXPECT_EQ(Numbers(lines), Range(0, 6)) << k.what;
    EXPECT_EQ(script.shortCalls, k.shortCalls) << k.what;
    if (k.fail) {
      EXPECT_EQ(script.listCalls, 1) << "a failure switches regions off for the band";
    }
  }
}

TEST_F(DumpBands, DepthChangeFromOneTo24) {
  info_.depth = (1 << 8) | 24;
  dumptest::Bitmap one(96, 4);
  one.Ink(5, 1);
  Rgb colour(96, 4);
  colour.Paint(10, 0, 20, 4, 0, 0, 0);
  std::vector<BOOL> r;
  std::vector<Line> lines = Page({{one.Band(0, 0), one.bits}, {colour.Band(0, 4), colour.bits}}, &r);
  EXPECT_EQ(r, (std::vector<BOOL>{TRUE, TRUE}));
  EXPECT_EQ(Numbers(lines), (std::vector<int32_t>{1, 4, 5, 6, 7}));
}

TEST_F(DumpBands, ResourceModeFailsCleanly) {
  // Our databases always name a table file; a database that does not sends
  // the stages to resource modules, whose path is no table folder.
  UseDouble();
  Answer(true, 4151, 0, 0, U32(0));
  const int before = dumptest::LiveHandles();
  SetLastError(0);
  EXPECT_EQ(start_(&info_), nullptr);
  EXPECT_EQ(dumptest::LiveHandles(), before) << "everything released";
}

}  // namespace
