// Halftoning framework tests: the method and output-mode tables, the tone
// curve of a plane and its inverse, the per-line checks, and whole
// initialisations from small table files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "halftone.h"
#include "htblock.h"
#include "methods.h"
#include "tbl_fixture.h"

namespace {

using tblfixture::MakeBlock;
using tblfixture::Put;
using tblfixture::Record;

// Several table-file types lead to one method number: 0, 256 and 300 all give method 0. Types in
// the gaps are refused with -128. Kind 1 marks method 6, reached by type 306, which needs
// whole-line initialisation.
TEST(HtFramework, MethodTypes) {
  const struct {
    uint32_t type;
    int32_t method;
  } cases[] = {{0, 0},   {256, 0}, {1, 2},      {2, 1},    {3, 3},    {5, 4},     {7, 5},
               {300, 0}, {306, 6}, {307, -128}, {4, -128}, {6, -128}, {299, -128}};
  for (auto c : cases) EXPECT_EQ(HtMethodNumberOf(c.type), c.method) << c.type;
  EXPECT_EQ(HtMethodOf(6)->kind, 1u);
  EXPECT_EQ(HtMethodOf(2)->kind, 0u);
  EXPECT_EQ(HtMethodOf(7), nullptr);
}

// offsets is indexed by plane and gives that plane's channel within a pixel, with -1 for a plane
// the mode lacks. An unknown mode gives null, so callers must test the pointer before using it.
TEST(HtFramework, OutputModes) {
  EXPECT_EQ(HtFindOutputMode(11)->offsets[0], -1) << "mode 11 carries only plane 3";
  EXPECT_EQ(HtFindOutputMode(11)->offsets[3], 0);
  EXPECT_EQ(HtFindOutputMode(21)->channels, 7);
  EXPECT_EQ(HtFindOutputMode(21)->offsets[4], 6);
  EXPECT_EQ(HtFindOutputMode(128)->offsets[7], 0);
  EXPECT_EQ(HtFindOutputMode(14), nullptr);
}

TEST(HtFramework, SharedRules) {
  const struct {
    uint32_t bits, levels;
    int16_t want;
  } bits[] = {{1, 2, 0}, {1, 3, -128}, {2, 4, 0}, {2, 5, -128}, {4, 16, 0}, {8, 256, 0}, {8, 257, -128}, {3, 2, -128}};
  // A depth of n bits takes up to 2^n levels, so 2 bits accept 4 and refuse 5. Depth 3 is refused
  // even though 2 levels would fit.
  for (auto c : bits) EXPECT_EQ(HtCheckBits(c.bits, c.levels), c.want) << c.bits << "/" << c.levels;
  // Only entry 2 may differ, and then as the double of the others; a differing entry 3 is refused.
  const int32_t same[4] = {600, 600, 600, 600}, doubled[4] = {600, 600, 1200, 600}, uneven[4] = {600, 600, 600, 300};
  EXPECT_EQ(HtResolutionRatio(same), 0);
  EXPECT_EQ(HtResolutionRatio(doubled), 1);
  EXPECT_EQ(HtResolutionRatio(uneven), -128);
  EXPECT_EQ(HtContinuityPolicy(kHtFlagSinglePlane, 7), -128);
  // The -1 means the error line is never reset; otherwise the page length, here 7, is passed
  // through as the policy.
  EXPECT_EQ(HtContinuityPolicy(kHtFlagNeverReset, 7), -1);
  EXPECT_EQ(HtContinuityPolicy(0, 7), 7);
}

// Builds a set with a single flat curve filed under `index`. The maximum is overwritten in the
// finished curve's bytes, at 16 + 4 * 8 + 4 = 52, and this must come before Nested puts the curve
// into the set. If the curve block's layout changes, this offset has to change with it.
std::vector<uint8_t> OneCurve(uint16_t value, int index = 0, int32_t max = 4080) {
  uint16_t c[256];
  for (auto& v : c) v = value;
  std::vector<uint8_t> curve = HtBuildCurve(index, c);
  memcpy(&curve[16 + 4 * 8 + 4], &max, 4);
  return HtBuilder("HTTCS000").Integer(1).Nested(curve).Build();
}

TEST(HtFramework, CurveOfAPlane) {
  uint16_t curve[256];
  const struct {
    std::vector<uint8_t> set;
    uint32_t plane;
    int16_t want;
    const char* why;
  } cases[] = {
      {OneCurve(4080), 0, 0, "full at its maximum"},
      {OneCurve(4081), 0, -128, "an entry above 4080 would index past 256-entry tables"},
      {OneCurve(100), 1, -128, "no curve of the plane"},
      {OneCurve(100, 0, 255), 0, -128, "maximum other than 4080"},
      {HtBuildCurveSet({}), 0, -128, "a set without curves"},
      {HtBuildCurveSet(std::vector<std::vector<uint16_t>>(3, std::vector<uint16_t>(256, 9))), 2, 0, "third curve"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> set = c.set;
    // The block must pass the structural check first, so that a refusal on the next line is due to
    // the curve's contents or the plane index.
    ASSERT_EQ(HtValidate(set.data(), set.size()), 0) << c.why;
    EXPECT_EQ(HtCurveOfPlane(set.data(), c.plane, curve), c.want) << c.why;
  }
}

// The expected values fit one rule: entry v holds the highest level whose curve value is not above
// v. On the identity curve, 15 gives 0 and 16 gives 1. The table has 4096 entries although curves
// end at 4080, so the last 15 entries must hold 255 as well.
TEST(HtFramework, InverseCurveRows) {
  uint16_t identity[256], flat[256], steep[256];
  for (int i = 0; i < 256; ++i) {
    identity[i] = uint16_t(16 * i);
    flat[i] = 0;
    steep[i] = i < 128 ? 0 : 4080;
  }
  uint8_t t[4096];
  HtInverseCurve(identity, t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[15], 0);
  EXPECT_EQ(t[16], 1);
  EXPECT_EQ(t[4080], 255);
  EXPECT_EQ(t[4095], 255);
  HtInverseCurve(flat, t);
  EXPECT_EQ(t[0], 255) << "a flat curve jumps to the top at once";
  HtInverseCurve(steep, t);
  EXPECT_EQ(t[0], 127) << "levels 1 to 127 share the boundary 0";
  EXPECT_EQ(t[4079], 127);
  EXPECT_EQ(t[4080], 255);
}

// Table file with one print mode: a raw tone-curve block of `curveBytes`
// and four planes of the given method type, 1 bit, 2 levels, no tables.
struct ModeFile {
  Record r{"h.tbl"};
  // Writes the file and fills in a record that selects its one entry, so the inkSet and
  // objectClass values must agree in both places. Each ModeFile uses the name h.tbl, so finish
  // with one before building the next. Planes from `planes` upwards stay off.
  ModeFile(uint32_t type, size_t curveBytes = 4 * 512, int planes = 4) {
    tblbuild::EntryFields e;
    e.inkSet = 1;
    e.objectClass = 1;
    e.curve = 1201;
    for (int i = 0; i < planes; ++i) e.planes[i] = {0, 2, 1, 0, type, 0};
    std::vector<uint8_t> curves(curveBytes);
    // One curve is 256 two-byte values, 512 bytes, and the ramp starts again at 0 for each. A
    // length that isn't a multiple of 512 leaves a partial curve at the end: 1000 bytes hold one
    // full curve and 244 values of a second.
    for (size_t i = 0; i + 1 < curves.size(); i += 2) {
      uint16_t v = uint16_t(16 * ((i / 2) % 256));
      memcpy(&curves[i], &v, 2);
    }
    tblbuild::TableFile f;
    f.blocks = {MakeBlock(8, 1000, tblbuild::KwdbBlock(0, 0, {e}, 0)), MakeBlock(20, 1201, curves)};
    Put("h.tbl", tblbuild::Write(f));
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    r.rec.formFeedMode = 1;
    // This width is the limit that ProcessPlaneChecks probes with x + extra + width.
    r.rec.pageWidth = 512;
    for (auto& res : r.rec.resolution) res = 600;
  }
};

TEST(HtFramework, InitialisesFromATableFile) {
  HtContext* ctx = nullptr;
  ASSERT_EQ(HtCreate(&ctx), 0);
  ModeFile m(1);
  // The low byte of the result counts the planes set up, here 4; the one-plane file further down
  // gives 256 + 1.
  EXPECT_EQ(HtInit(&m.r.rec, ctx), 1 * 256 + 4);
  EXPECT_EQ(ctx->state, kHtStatePlane);
  EXPECT_EQ(ctx->planes[2].method, 2u);
  // Again: the earlier instances are reset first.
  EXPECT_EQ(HtInit(&m.r.rec, ctx), 1 * 256 + 4);
  m.r.rec.layoutKind = 256;
  // The context was ready before this call. A refused initialisation must take it back to state 0
  // rather than leave the earlier planes usable.
  EXPECT_EQ(HtInit(&m.r.rec, ctx), -128) << "the single-plane layout has no plane table here";
  EXPECT_EQ(ctx->state, 0u);
  HtDestroy(ctx);
}

TEST(HtFramework, InitialisationFailures) {
  const struct {
    uint32_t type;
    size_t curveBytes;
    int16_t want;
    const char* why;
  } cases[] = {
      {1, 1000, -128, "1000 bytes hold one curve: planes 1 to 3 find none"},
      {1, 500, -128, "500 bytes hold no curve"},
      {306, 4 * 512, -200, "a whole-line method"},
      {4, 4 * 512, -128, "method type 4 is refused"},
  };
  for (const auto& c : cases) {
    HtContext* ctx = nullptr;
    ASSERT_EQ(HtCreate(&ctx), 0);
    ModeFile m(c.type, c.curveBytes);
    EXPECT_EQ(HtInit(&m.r.rec, ctx), c.want) << c.why;
    EXPECT_EQ(ctx->state, 0u) << c.why;
    // A failure partway through must release the planes already set up, so every handle has to be
    // empty and not just the state cleared.
    for (const MemHandle& h : ctx->instances) EXPECT_TRUE(MemIsEmpty(&h)) << c.why;
    HtDestroy(ctx);
  }
  // The same 1000 bytes that fail with four planes are enough for one, which shows that the curve
  // is looked up per active plane.
  ModeFile one(1, 1000, 1);
  HtContext* ctx = nullptr;
  ASSERT_EQ(HtCreate(&ctx), 0);
  EXPECT_EQ(HtInit(&one.r.rec, ctx), 256 + 1) << "one plane finds the one curve";
  HtDestroy(ctx);
  EXPECT_EQ(HtCreate(nullptr), -128);
  EXPECT_EQ(HtInit(&one.r.rec, nullptr), -128);
}

// Six planes: table error diffusion on 0 to 3, a vector pair on 4 and 5
// with ready-made blocks of the first form.
struct PairFile {
  Record r{"v.tbl"};
  PairFile() {
    tblbuild::EntryFields e;
    e.inkSet = 1;
    e.objectClass = 1;
    e.curve = 1201;
    for (int i = 0; i < 4; ++i) e.planes[i] = {0, 2, 1, 0, 1, 0};
    // The fourth field is the number of the plane's table block and must match a MakeBlock number
    // below; planes 0 to 3 have 0 there because they use no table.
    e.planes[4] = {0, 2, 1, 2200, 306, 0};
    e.planes[5] = {0, 2, 1, 2201, 306, 0};
    std::vector<uint8_t> curves(6 * 512);
    for (size_t i = 0; i + 1 < curves.size(); i += 2) {
      uint16_t v = uint16_t(16 * ((i / 2) % 256));
      memcpy(&curves[i], &v, 2);
    }
    uint8_t setOf[256] = {};
    int8_t offsets[256] = {};
    const std::vector<int16_t> levels = {-128, 0, 128, 255, 383};
    // Both planes of the pair get a block with identical contents, and each block names both
    // planes, 4 and 5.
    auto block = [&]() {
      return HtBuildSepTable0({4, 5}, HtBuildNoise8(2, 2, {1, -1, -1, 1}), HtBuildCoefficients({7, 5, 3, 1}, setOf),
                              HtBuildThresholdOffsets(offsets), HtBuildLevels(levels),
                              HtBuildBinGrid({2, 2}, {0, 255, 0, 255}, {0, 0, 1, 0, 0, 1, 1, 1}));
    };
    tblbuild::TableFile f;
    f.blocks = {MakeBlock(8, 1000, tblbuild::KwdbBlock(0, 0, {e}, 0)), MakeBlock(20, 1201, curves),
                MakeBlock(20, 2200, block()), MakeBlock(20, 2201, block())};
    Put("v.tbl", tblbuild::Write(f));
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    r.rec.formFeedMode = 1;
    r.rec.pageWidth = 512;
    for (auto& res : r.rec.resolution) res = 600;
  }
};

TEST(HtFramework, WholeLineInitialisation) {
  HtContext* ctx = nullptr;
  ASSERT_EQ(HtCreate(&ctx), 0);
  PairFile m;
  // HtInit reports -200 and leaves the context empty, so HtInitVector can then start on the same
  // context. This is the order a caller follows when a record names a whole-line method.
  EXPECT_EQ(HtInit(&m.r.rec, ctx), -200);
  EXPECT_EQ(ctx->state, 0u);
  const int16_t r = HtInitVector(&m.r.rec, ctx);
  ASSERT_GT(r, 0);
  EXPECT_EQ(r >> 8, 1);
  EXPECT_EQ(ctx->state, kHtStateWholeLine);
  EXPECT_EQ(ctx->planes[4].method, 6u);
  // One line of six-channel pixels: every plane halftoned, the pair over
  // the union of its spans.
  std::vector<uint8_t> src(512 * 6, 180);
  std::vector<std::vector<uint8_t>> rows(6, std::vector<uint8_t>(64));
  const uint8_t* sources[8] = {};
  uint8_t* destinations[8] = {};
  int32_t ends[8] = {}, starts[8] = {};
  for (int p = 0; p < 6; ++p) sources[p] = src.data(), destinations[p] = rows[p].data(), ends[p] = 512;
  // Plane 4 keeps 0 to 512 while plane 5 asks for 100 to 200. The call writes the union back into
  // the caller's arrays, so starts and ends are outputs too and must be set again before another
  // line with different spans.
  starts[5] = 100, ends[5] = 200;
  EXPECT_EQ(HtProcessVector(sources, destinations, 16, ends, starts, 0, ctx), 0);
  EXPECT_EQ(starts[5], 0);
  EXPECT_EQ(ends[5], 512);
  EXPECT_EQ(HtProcessPlane(src.data(), rows[0].data(), 16, 0, 512, 0, 0, 0, 0, 1, ctx), 0)
      << "per-plane methods also run by the plane in a whole-line context";
  EXPECT_EQ(HtProcessVector(sources, destinations, 14, ends, starts, 1, ctx), -128) << "not an output mode";
  HtDestroy(ctx);
}

TEST(HtFramework, ProcessPlaneChecks) {
  HtContext* ctx = nullptr;
  ASSERT_EQ(HtCreate(&ctx), 0);
  ModeFile m(1);
  ASSERT_EQ(HtInit(&m.r.rec, ctx), 256 + 4);
  std::vector<uint8_t> src(512 * 4, 200), dst(64, 0xFF);
  const struct {
    // These fields are passed in this order to HtProcessPlane. The limit is the page width of 512:
    // 10 + 2 + 500 just fits, and an extra of 3 makes 513. Only width - lead - trail pixels are
    // halftoned, so 8 - 4 - 4 = 0 is valid and 8 - 5 - 4 is not.
    int32_t mode, plane, width, lead, trail, x, extra;
    int16_t want;
    const char* why;
  } cases[] = {
      {13, 0, 500, 0, 0, 10, 2, 0, "x + extra + width at the limit"},
      {13, 0, 500, 0, 0, 10, 3, -128, "one past the limit"},
      {13, 0, 8, 4, 4, 0, 0, 0, "lead + trail equal to width: count 0"},
      {13, 0, 8, 5, 4, 0, 0, -128, "lead + trail above width"},
      {11, 0, 8, 0, 0, 0, 0, -128, "mode 11 does not carry plane 0"},
      {11, 3, 8, 0, 0, 0, 0, 0, "mode 11 carries plane 3"},
      {14, 0, 8, 0, 0, 0, 0, -128, "not an output mode"},
      {13, 4, 8, 0, 0, 0, 0, -128, "a plane that is off"},
      {13, 0, -1, 0, 0, 0, 0, -128, "negative width"},
  };
  int16_t y = 0;
  for (const auto& c : cases)
    EXPECT_EQ(HtProcessPlane(src.data(), dst.data(), c.mode, c.plane, c.width, c.lead, c.trail, c.x, c.extra, y++, ctx),
              c.want)
        << c.why;
  // Lead and trail clear their pixels and leave the rest.
  std::fill(dst.begin(), dst.end(), 0xFF);
  // The run covers pixels 4 to 15: three cleared, seven halftoned (7 to 13), two cleared. The high
  // bit is the leftmost pixel, so pixels 4 to 6 are mask 0x0E of byte 0, and pixels 14 and 15 are
  // mask 0x03 of byte 1.
  ASSERT_EQ(HtProcessPlane(src.data(), dst.data(), 13, 0, 12, 3, 2, 4, 0, y++, ctx), 0);
  EXPECT_EQ(dst[0] & 0x0E, 0) << "pixels 4 to 6 cleared";
  EXPECT_EQ(dst[0] & 0xF0, 0xF0) << "pixels before x kept";
  EXPECT_EQ(dst[1] & 0x03, 0) << "pixels 14 and 15 cleared";
  EXPECT_EQ(dst[2], 0xFF) << "pixels after the run kept";
  HtDestroy(ctx);
}

}  // namespace

namespace {

// Every print mode of the model table files: each entry's key fields are
// tried as a record, and every record the plane table answers initialises,
// plane by plane or, where it names a whole-line method, by whole lines.
TEST(HtFramework, ModelTableFilesInitialise) {
  for (const char* name : {"qvc_15yb.tbl", "qvc_15ya.tbl"}) {
    tblbuild::Bytes bytes;
    ASSERT_TRUE(tblbuild::ReadHostFile(std::string(TL_TABLES_DIR) + "/" + name, &bytes)) << name;
    Put(name, bytes);
    int records = 0, wholeLine = 0;
    // The loops try 4 * 4 * 2 * 3 * 2 = 192 key combinations per file, many of which need not
    // exist.
    for (uint16_t mode : {0, 1, 8, 16})
      for (uint16_t inkSet = 0; inkSet < 4; ++inkSet)
        for (uint16_t objectClass = 0; objectClass < 2; ++objectClass)
          for (uint16_t step : {0, 5, 10})
            for (uint16_t dotVariant = 0; dotVariant < 2; ++dotVariant) {
              Record r(name, mode);
              r.rec.inkSet = inkSet, r.rec.objectClass = objectClass, r.rec.step = step;
              r.rec.dotVariant = dotVariant;
              r.rec.formFeedMode = 1;
              r.rec.pageWidth = 4960;
              for (auto& res : r.rec.resolution) res = 600;
              // The photo rows of dot variant 1 print at twice the
              // horizontal resolution.
              if (mode == 8 && dotVariant == 1) r.rec.resolution[0] = 300;
              PlaneTable table;
              // A nonzero result means the plane table has no answer for this key, so the
              // combination is skipped and not counted as a failure.
              if (PmtRead(&r.rec, &table)) continue;
              ++records;
              HtContext* ctx = nullptr;
              ASSERT_EQ(HtCreate(&ctx), 0);
              int16_t s = HtInit(&r.rec, ctx);
              // Only this one code leads to the second attempt; any other negative result stays in
              // s and fails the check below.
              if (s == kHtNeedsWholeLine) {
                ++wholeLine;
                s = HtInitVector(&r.rec, ctx);
              }
              EXPECT_GT(s, 0) << name << " mode " << mode << " ink set " << inkSet << " class " << objectClass
                              << " step " << step << " dot variant " << dotVariant;
              HtDestroy(ctx);
            }
    // Since unanswered keys are skipped, a file that answered none would pass the loops unnoticed;
    // this minimum prevents that.
    EXPECT_GE(records, 8) << name;
    EXPECT_EQ(wholeLine, 1) << name << ": the photo rows' vector pair";
  }
}

}  // namespace
