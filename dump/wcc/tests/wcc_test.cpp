// Colour conversion: the 1-D tables, the 3-D table and its caches, the open
// and its failures, and separation end to end against a slow reference.
#include "wcc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "../../tblfile/tests/tbl_fixture.h"
#include "../src/wcc_internal.h"

namespace {

using tblbuild::Bytes;
using tblbuild::EntryFields;
using namespace tblfixture;

// Steps of 16 except the last, which is 15 (240 to 255), so the last cell needs a divisor of its
// own. A block with grid count 0 is expected to use these same points.
const uint8_t kGrid17[17] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};

// Checks single entries of the gamma, brightness and contrast tables against fixed numbers.
// Setting 14 leaves the values as they are, and an unlisted setting such as 32 must behave like
// 14. Both ends of the gamma table stay at 0 and 255 for each setting tried.
TEST(WccCurves, GammaBrightnessContrastRows) {
  struct Case {
    const char* what;
    int16_t setting;
    int input, value;
  } gamma[] = {{"1.0", 10, 1, 5},
               {"1.0", 10, 2, 8},
               {"1.0", 10, 3, 11},
               {"1.0", 10, 4, 13},
               {"1.0", 10, 120, 149},
               {"1.8", 18, 120, 97},
               {"2.2", 22, 120, 78},
               {"1.4 is the identity", 14, 120, 120},
               {"other values take 1.4", 32, 77, 77}};
  for (const Case& c : gamma) {
    uint8_t t[256];
    WccBuildGammaTable(c.setting, t);
    EXPECT_EQ(t[c.input], c.value) << c.what;
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
  }
  Case curves[] = {{"brightness 50: 381 clamped", 50, 255, 255}, {"brightness 50 at 100", 50, 100, 149},
                   {"brightness -20: -10 clamped", -20, 0, 0},   {"brightness -20 at 255", -20, 255, 230},
                   {"contrast -50 at 255", -50, 255, 128},       {"contrast 0 is identity", 0, 200, 200}};
  for (const Case& c : curves) {
    uint8_t t[256];
    // The label chooses the function under test: a row whose text starts with the ten letters of
    // brightness goes to WccBrightnessCurve, any other row to WccContrastCurve. A new row must
    // keep to this wording.
    if (strncmp(c.what, "brightness", 10) == 0)
      WccBrightnessCurve(c.setting, t);
    else
      WccContrastCurve(c.setting, t);
    EXPECT_EQ(t[c.input], c.value) << c.what;
  }
}

TEST(WccCurves, DefaultToneAndSpreading) {
  const int rows[][2] = {{0, 255},  {1, 254},  {2, 253},  {3, 251},  {4, 249}, {5, 246},  {8, 237},
                         {16, 212}, {32, 172}, {48, 139}, {64, 112}, {96, 76}, {128, 54}, {160, 36},
                         {192, 22}, {224, 10}, {240, 4},  {248, 2},  {249, 1}, {250, 1},  {251, 1},
                         {252, 0},  {253, 0},  {254, 0},  {255, 0}};
  for (auto& r : rows) EXPECT_EQ(kWccDefaultInputTone[r[0]], r[1]) << "input " << r[0];
  // The tone runs downwards, 255 for input 0 and 0 for input 255, and may stay level but must not
  // rise. The rows above sample it; this loop covers the entries between them.
  for (int i = 1; i < 256; ++i) EXPECT_LE(kWccDefaultInputTone[i], kWccDefaultInputTone[i - 1]) << i;

  struct Case {
    const char* why;
    std::vector<uint8_t> head, want;  // the ramp's start (then linear down to its end)
  };
  // A step of 5 followed by flats gives its units to the flats, nearest first.
  uint8_t t[256];
  // Entry 0 is 255, entries 1 to 6 are 250, and from entry 7 (249) the ramp falls by one down to 1
  // at entry 255. The single step of 5 has five flat steps behind it, so its units spread out as
  // 254, 253, 252, 251, 250 and entry 6 keeps 250.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i < 1 ? 255 : i < 7 ? 250 : std::max(0, 250 - (i - 6)));
  WccSpreadFlatSteps(t);
  const uint8_t want[] = {255, 254, 253, 252, 251, 250, 250};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t[i], want[i]) << i;
  // A last step of 2 with nothing behind it stays.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(255 - i);
  // These three values make the ramp end 3, 3, 2, 0 at entries 252 to 255. The only flat lies
  // before the final step of 2 and nothing flat follows it, so the step must come through
  // unchanged.
  t[254] = 2;
  t[255] = 0;
  t[253] = 3;
  WccSpreadFlatSteps(t);
  EXPECT_EQ(t[254], 2);
  EXPECT_EQ(t[255], 0);
  EXPECT_EQ(t[0], 255);
}

// Allocates and fills a table in the order the stage requires. The data is interleaved, a bytes
// for each grid point. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value. The caller owns the handle and releases it with MemFree.
MemHandle Table(uint32_t a, const std::vector<uint8_t>& grid, const std::vector<uint8_t>& data) {
  MemHandle h{};
  EXPECT_EQ(WccAllocTable(a, static_cast<uint32_t>(grid.size()), &h), 0);
  EXPECT_EQ(WccFillTable(data.data(), grid.data(), &h), 0);
  return h;
}

// An axis entry turns a channel value into the byte offset of its cell (cell x stride) and a
// 16-bit fraction within the cell. Value 8 lies halfway between 0 and 16, hence cell 0 and 32768.
// Value 255 belongs to the last point with fraction 0, not to the end of the cell before it.
TEST(WccTable, AxisIndexAndGridRules) {
  std::vector<uint8_t> g17(kGrid17, kGrid17 + 17), g3 = {0, 128, 255};
  MemHandle h17 = Table(3, g17, std::vector<uint8_t>(3 * 17 * 17 * 17));
  MemHandle h3 = Table(3, g3, std::vector<uint8_t>(3 * 27));
  struct Case {
    const char* why;
    MemHandle* table;
    int value;
    uint32_t cell, fraction;
  } cases[] = {{"default grid, 8 mid-cell", &h17, 8, 0, 32768},
               {"default grid, 255 on the last point", &h17, 255, 16, 0},
               {"default grid, 250 in the last cell", &h17, 250, 15, (10u << 16) / 15 + 0},
               {"0,128,255: 64 halfway", &h3, 64, 0, 32768},
               {"0,128,255: 128 on point 1", &h3, 128, 1, 0}};
  for (const Case& c : cases) {
    const WccTable* t = static_cast<const WccTable*>(c.table->address);
    EXPECT_EQ(t->axis[c.value].offset1, c.cell * t->stride1) << c.why;
    EXPECT_EQ(t->axis[c.value].offset3, c.cell * t->stride3) << c.why;
    // The row for 250 holds the truncated quotient, 655360 / 15 = 43690, while the table rounds to
    // nearest. Its fraction is therefore left out here and checked after the loop.
    if (c.value != 250) {
      EXPECT_EQ(t->axis[c.value].fraction, c.fraction) << c.why;
    }
  }
  // 250 lies 10 / 15 into the last cell. Adding 7, half the divisor, before dividing rounds the
  // fraction to 43691.
  EXPECT_EQ(static_cast<const WccTable*>(h17.address)->axis[250].fraction, ((10u << 16) + 7) / 15);
  MemFree(&h17);
  MemFree(&h3);

  // A grid must start at 0, rise strictly, end at 255 and have at least two points. The allocation
  // sees only the counts and succeeds for each of these; it is the fill, which reads the list,
  // that must refuse them.
  struct Bad {
    const char* why;
    std::vector<uint8_t> grid;
  } bad[] = {{"starts at 1", {1, 128, 255}},
             {"repeats", {0, 128, 128, 255}},
             {"ends below 255", {0, 128, 254}},
             {"one point", {0}}};
  for (const Bad& b : bad) {
    MemHandle h{};
    ASSERT_EQ(WccAllocTable(3, static_cast<uint32_t>(b.grid.size()), &h), 0) << b.why;
    // Room for the largest grid in the list: 3 outputs x 4 x 4 x 4 points = 192 bytes.
    std::vector<uint8_t> data(3 * 64);
    EXPECT_EQ(WccFillTable(data.data(), b.grid.data(), &h), kRasterBadArgument) << b.why;
    MemFree(&h);
  }
  MemHandle h{};
  // Seventeen outputs are refused by the allocation, with the code for lack of memory rather than
  // for a bad argument. Filling the handle that is left must then fail as well.
  EXPECT_EQ(WccAllocTable(17, 17, &h), kRasterNoMemory);
  EXPECT_EQ(WccFillTable(nullptr, g3.data(), &h), kRasterBadArgument) << "no signature";
}

// The kernels' interpolation of a fixed output count gives the generic
// sums byte for byte, with the fill bytes a cache entry keeps, on even and
// uneven grids, over every colour made of cell edges and random colours,
// and on tables of full values (the largest sums) and of noise.
template <int A>
void ExpectFixedMatchesGeneric(const std::vector<uint8_t>& grid, uint32_t seed) {
  const size_t n = grid.size();
  std::mt19937 rnd(seed);
  // Fill 0 gives a table of noise, fill 1 a table of 255 throughout. The weights add up to 65536,
  // so the full table reaches 255 x 65536 + 32768 = 16744448, just under 2^24, and must still come
  // out as 255.
  for (int fill : {0, 1}) {
    std::vector<uint8_t> data(A * n * n * n);
    for (uint8_t& v : data) v = fill ? 255 : static_cast<uint8_t>(rnd());
    MemHandle h = Table(A, grid, data);
    const WccTable* t = static_cast<const WccTable*>(h.address);
    // Keeps pointers into the table's memory, so it must not be used after the MemFree at the end
    // of this pass.
    const WccRunTable run(t);
    std::vector<uint8_t> values = {0, 1, 254, 255};
    for (uint8_t g : grid)
      for (int d : {-1, 0, 1})
        if (g + d >= 0 && g + d <= 255) values.push_back(static_cast<uint8_t>(g + d));
    // Every edge value on each axis with random values on the others, and
    // on the small grids every colour made of edge values alone.
    std::vector<std::array<uint8_t, 3>> colours;
    // For each edge value and axis, 30 colours are drawn. On odd k the next axis also gets an edge
    // value, picked by the top byte of v, which the three channels do not use. That gives colours
    // lying on cell edges in two directions at once.
    for (uint8_t e : values)
      for (int axis = 0; axis < 3; ++axis)
        for (int k = 0; k < 30; ++k) {
          uint32_t v = rnd();
          std::array<uint8_t, 3> c = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                      static_cast<uint8_t>(v >> 16)};
          c[axis] = e;
          if (k & 1) c[(axis + 1) % 3] = values[(v >> 24) % values.size()];
          colours.push_back(c);
        }
    // The full cube is affordable only for short lists. Two points give 8 values and 512 colours,
    // but 17 points give 53 values, which would be 148877 colours for each table and output count.
    if (n <= 3)
      for (uint8_t r : values)
        for (uint8_t g : values)
          for (uint8_t b : values) colours.push_back({r, g, b});
    for (int i = 0; i < 20000; ++i) {
      uint32_t v = rnd();
      colours.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)});
    }
    for (const auto& c : colours) {
      uint8_t want[16];
      WccInterpolate(t, c[0], c[1], c[2], want);
      // Replaces whatever lies past the A outputs by the fill a cache entry keeps. For 3 outputs
      // the comparison covers 4 bytes, so byte 3 must be 255; for 6 and 7 outputs it covers 8
      // bytes and the spare ones must be 0.
      for (int j = A; j < 8; ++j) want[j] = A == 3 ? 255 : 0;
      const auto word = WccInterpolateFixed<A>(run, c[0], c[1], c[2]);
      uint8_t got[8];
      memcpy(got, &word, sizeof word);
      ASSERT_EQ(memcmp(got, want, sizeof word), 0)
          << A << " outputs, " << n << " points, colour " << int{c[0]} << "," << int{c[1]} << "," << int{c[2]};
#ifdef WCC_WIDE
      // The AVX2 sums, where this processor has them, give the same bytes.
      if (WccHasAvx2()) {
        const auto wide = WccInterpolateWide<A>(run, c[0], c[1], c[2]);
        memcpy(got, &wide, sizeof wide);
        ASSERT_EQ(memcmp(got, want, sizeof wide), 0)
            << A << " outputs (AVX2), " << n << " points, colour " << int{c[0]} << "," << int{c[1]} << "," << int{c[2]};
      }
#endif
    }
    MemFree(&h);
  }
}

// Runs the comparison for each listed output count on grids of different character: a single cell,
// a very narrow first cell (0 to 3), the default points, an even 33, and 64 points whose spacing
// grows from 2 at the dark end to 7 at the bright end. The seed moves on with every call, so each
// gets noise of its own.
TEST(WccTable, FixedKernelsMatchTheGenericInterpolation) {
  std::vector<uint8_t> even33, uneven64;
  for (int i = 0; i < 33; ++i) even33.push_back(static_cast<uint8_t>(i * 255 / 32));
  for (int i = 0; i < 64; ++i) uneven64.push_back(static_cast<uint8_t>(i * (i + 63) * 255 / (63 * 126)));
  const std::vector<std::vector<uint8_t>> grids = {
      {0, 255}, {0, 3, 255}, std::vector<uint8_t>(kGrid17, kGrid17 + 17), even33, uneven64};
  uint32_t seed = 1;
  for (const auto& g : grids) {
    ExpectFixedMatchesGeneric<3>(g, seed++);
    ExpectFixedMatchesGeneric<4>(g, seed++);
    ExpectFixedMatchesGeneric<6>(g, seed++);
    ExpectFixedMatchesGeneric<7>(g, seed++);
    ExpectFixedMatchesGeneric<8>(g, seed++);
  }
}

TEST(WccTable, TetrahedralWeightsAndCacheEntries) {
  // One output on a 2-point grid whose corners are 0 except the far corner
  // (255): the result is the far corner's weight, the smallest fraction.
  std::vector<uint8_t> data(8, 0);
  // With one output and two points a side, index 7 is the corner where red, green and blue are all
  // at their upper point.
  data[7] = 255;
  MemHandle h = Table(1, {0, 255}, data);
  const WccTable* t = static_cast<const WccTable*>(h.address);
  struct Case {
    uint8_t r, g, b, out;
    const char* why;
  } cases[] = {{128, 128, 128, 128, "equal fractions: weights 65536-f, 0, 0, f"},
               {200, 200, 50, 50, "fR = fG > fB"},
               {10, 200, 100, 10, "smallest is red"},
               {0, 0, 0, 0, "base corner"},
               {255, 255, 255, 255, "the last point: fraction 0, its base is the far corner"}};
  for (const Case& c : cases) {
    uint8_t out[16];
    WccInterpolate(t, c.r, c.g, c.b, out);
    EXPECT_EQ(out[0], c.out) << c.why;
  }
  MemFree(&h);

  // The entry index takes the low four bits of each channel, green highest, then blue, then red.
  // So (0x12, 0x34, 0x56) gives 4, 6, 2, which is 0x462. White and (239, 239, 239) both end in F
  // in every channel and share entry 0xFFF, which the cache tests further down rely on.
  struct Key {
    uint8_t r, g, b;
    uint32_t entry;
  } keys[] = {
      {255, 255, 255, 0xFFF}, {239, 239, 239, 0xFFF}, {0, 0, 0, 0}, {1, 2, 3, 0x231}, {0x12, 0x34, 0x56, 0x462}};
  for (const Key& k : keys) EXPECT_EQ(WccCacheEntryOf(WccKey(k.r, k.g, k.b)), k.entry);
  EXPECT_EQ(WccKey(255, 255, 255), kWccWhiteKey);
}

// ---- through the open ----

// Planar data of a table: output j of point (r, g, b) from a function.
template <class F>
Bytes Planar(int outputs, const std::vector<uint8_t>& grid, F f) {
  const size_t n = grid.size();
  Bytes b;
  // One whole plane for each output, with red slowest and blue fastest. The function receives the
  // grid values, not the indices, so the same function describes a table on any grid.
  // WccAllocTable and WccFillTable take interleaved data instead, so this layout is only for
  // blocks.
  for (int j = 0; j < outputs; ++j)
    for (size_t r = 0; r < n; ++r)
      for (size_t g = 0; g < n; ++g)
        for (size_t bl = 0; bl < n; ++bl) b.push_back(f(j, grid[r], grid[g], grid[bl]));
  return b;
}

// Builds a block of grid kind 1: the kind in byte 4, the point count in byte 5, the list from byte
// 6 and the planar data right behind it. The failure cases cut and patch the block at these
// positions.
Bytes Kind1(const std::vector<uint8_t>& grid, const Bytes& planar) {
  Bytes b = {0xFF, 0x00, 0xFF, 0x00, 0x01, static_cast<uint8_t>(grid.size())};
  b.insert(b.end(), grid.begin(), grid.end());
  b.insert(b.end(), planar.begin(), planar.end());
  return b;
}

// Gives each output and each channel a different influence, so swapped axes or planes show up as
// wrong samples. The value wraps at 256: output 1 at (64, 0, 0) is 37 + 192 = 229, and at (128, 0,
// 0) it is 421 - 256 = 165.
uint8_t SepValue(int j, int r, int g, int b) {
  return static_cast<uint8_t>((j * 37 + r * 3 + g * 5 + b * 7 + r * g / 97) & 0xFF);
}

// Describes a table file for PutFile: the plane count, the flags, the ids the entry refers to and
// the colour blocks to store. The ids and the blocks are independent, so a test can name an id
// whose block is absent.
struct File {
  int planes = 4;
  uint32_t header = 0;  // colour flags << 16; nonzero makes a version-1 block
  uint16_t matchId = 0, sepId = 1100, matchId3 = 0;
  std::vector<tblbuild::Block> colour;
};

// Writes a file with a single entry for ink set 1 and object class 1; the records in these tests
// set the same two values so that the entry is found. The matching ids go to colour slots 0 and 2,
// the separation id to slot 3. The colour blocks follow the entry's block unchanged.
void PutFile(const std::string& name, const File& f) {
  EntryFields e;
  e.inkSet = 1;
  e.objectClass = 1;
  e.colour[0] = f.matchId;
  e.colour[2] = f.matchId3;
  e.colour[3] = f.sepId;
  for (int i = 0; i < f.planes; ++i) e.planes[i] = {1, 2, 1, 0, 0, 0};
  tblbuild::TableFile t;
  t.blocks = {MakeBlock(8, 1000, tblbuild::KwdbBlock(f.header ? f.header | 1 : 0, 0, {e}, f.header ? 1 : 0))};
  for (auto& b : f.colour) t.blocks.push_back(b);
  Put(name, tblbuild::Write(t));
}

// Evenly spaced points, rounded down: Grid(5) is 0, 63, 127, 191, 255. This is where the 63
// expected as second point in the matching cases comes from. n must be at least 2.
std::vector<uint8_t> Grid(int n) {
  std::vector<uint8_t> g;
  for (int i = 0; i < n; ++i) g.push_back(static_cast<uint8_t>(i * 255 / (n - 1)));
  return g;
}

// Each row changes one thing about a file and states the result of WccOpen. The plane count of the
// entry decides how many outputs the separation table must have, and with a single plane no table
// is looked for at all.
TEST(WccOpen, FailuresAsTable) {
  std::vector<uint8_t> g5 = Grid(5);
  Bytes good = Kind1(g5, Planar(4, g5, SepValue));
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  Bytes kind2 = good;
  kind2[4] = 2;
  Bytes unsorted = good;
  // The list starts at byte 6, so this turns 0, 63, 127 into 0, 127, 63.
  std::swap(unsorted[7], unsorted[8]);
  auto count = [&](int n) { return Kind1(Grid(std::max(n, 2)), Planar(4, Grid(std::max(n, 2)), SepValue)); };
  // A count of 0 means that no list follows: the data starts at byte 6 and must be sized for the
  // 17 default points.
  Bytes n0 = {0xFF, 0, 0xFF, 0, 1, 0};
  Bytes p0 = Planar(4, std::vector<uint8_t>(kGrid17, kGrid17 + 17), SepValue);
  n0.insert(n0.end(), p0.begin(), p0.end());
  // Complete for one point: the list of one value and 4 outputs. The block's length is right, so
  // the refusal cannot come from a short block.
  Bytes n1 = {0xFF, 0, 0xFF, 0, 1, 1, 0, 0, 0, 0, 0};
  Bytes n65 = {0xFF, 0, 0xFF, 0, 1, 65};
  // Resized to the full length for 65 points, a list of 65 and 4 x 65 x 65 x 65 samples, so that
  // the block is not refused for being too short.
  n65.resize(6 + 65 + 4 * 65 * 65 * 65);
  struct Case {
    const char* why;
    int planes;
    Bytes block;
    bool present;
    int16_t result;
  } cases[] = {
      {"a good table", 4, good, true, 0},
      {"missing block", 4, good, false, kRasterFileError},
      {"cut in the header", 4, cut(good, 5), true, kRasterBadArgument},
      {"cut in the list", 4, cut(good, 8), true, kRasterBadArgument},
      {"cut in the data", 4, cut(good, good.size() - 1), true, kRasterBadArgument},
      {"grid kind 2 in a separation block", 4, kind2, true, kRasterFileError},
      {"unsorted list", 4, unsorted, true, kRasterBadArgument},
      {"grid count 0 is the default grid", 4, n0, true, 0},
      {"grid count 1", 4, n1, true, kRasterBadArgument},
      {"grid count 2", 4, count(2), true, 0},
      {"grid count 64", 4, count(64), true, 0},
      {"grid count 65", 4, n65, true, kRasterBadArgument},
      {"plane count 0", 0, good, true, kRasterBadArgument},
      {"plane count 2", 2, good, true, kRasterBadArgument},
      {"plane count 5", 5, good, true, kRasterBadArgument},
      {"plane count 8", 8, good, true, kRasterBadArgument},
      {"plane count 1 needs no table", 1, good, false, 0},
      {"plane count 6 needs 6 outputs", 6, good, true, kRasterBadArgument},
  };
  for (const Case& c : cases) {
    File f;
    f.planes = c.planes;
    if (c.present) f.colour.push_back(MakeBlock(16, 1100, c.block));
    PutFile("o.tbl", f);
    Record r("o.tbl");
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    // A pointer that is not null, so the check below shows that a failing WccOpen clears it. A
    // failed case then passes null to WccClose, which must accept it.
    WccContext* ctx = reinterpret_cast<WccContext*>(0x1234);
    EXPECT_EQ(WccOpen(&ctx, &r.rec), c.result) << c.why;
    EXPECT_EQ(ctx == nullptr, c.result != 0) << c.why;
    WccClose(ctx);
  }
  // A missing file: -138 and the pointer NULL.
  Record r("none.tbl");
  WccContext* ctx = reinterpret_cast<WccContext*>(0x1234);
  EXPECT_EQ(WccOpen(&ctx, &r.rec), kRasterFileError);
  EXPECT_EQ(ctx, nullptr);
  WccClose(nullptr);
}

// The file stays the same while the record's fields change the mode. An unsupported output mode
// does not stop the open; it is the band conversion that refuses it. With matching switched on the
// open returns 1 instead of 0, even when the entry names no matching table.
TEST(WccOpen, ModesInputTypesAndRanges) {
  std::vector<uint8_t> g5 = Grid(5);
  File f;
  f.colour.push_back(MakeBlock(16, 1100, Kind1(g5, Planar(4, g5, SepValue))));
  PutFile("m.tbl", f);
  Record r("m.tbl");
  r.rec.inkSet = 1;
  r.rec.objectClass = 1;
  r.rec.word66 = 1;  // output mode 3
  WccContext* ctx = nullptr;
  ASSERT_EQ(WccOpen(&ctx, &r.rec), 0);
  EXPECT_EQ(WccSetInputType(ctx, 3, nullptr), 3);
  EXPECT_EQ(WccSetInputType(ctx, 5, nullptr), kRasterBadArgument);
  uint8_t line[30] = {}, planes[4][10];
  // A filler that the separation has to leave in place, since each conversion in this test is
  // refused before it writes.
  memset(planes, 0xAA, sizeof planes);
  WccBand band{3, line, {planes[0], planes[1], planes[2], planes[3]}};
  EXPECT_EQ(WccConvertBand(&band, 10, 0, 0, 0, ctx), kRasterBadArgument) << "output mode 3";
  WccClose(ctx);

  r.rec.word66 = 0;
  r.rec.colourMatching = 1;  // on, no matching table (id 0)
  ASSERT_EQ(WccOpen(&ctx, &r.rec), 1);
  EXPECT_EQ(WccSetInputType(ctx, 0, nullptr), 4);
  uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(WccMatchColors(3, rgb, rgb, 2, 0, 0, ctx), 0);
  EXPECT_EQ(rgb[0], 1) << "without a matching table the pixels stay";
  // Start 3 and trim 2 need at least 5 pixels and the line has 4. The call must be refused as a
  // whole, not cut down to what fits.
  EXPECT_EQ(WccConvertBand(&band, 4, 3, 2, 0, ctx), kRasterBadArgument) << "end below start + trim";
  EXPECT_EQ(WccMatchColors(3, rgb, rgb, 1, 1, 1, ctx), kRasterBadArgument);
  EXPECT_EQ(planes[0][0], 0xAA) << "nothing written";
  WccClose(ctx);
}

// The separation of one pixel as the steps say, without caches.
struct Reference {
  const WccContext* ctx;
  const WccTable* table;
  void Separate(uint8_t r, uint8_t g, uint8_t b, uint8_t* out) const {
    // Stands for the initial cache entry, which holds white with all outputs 0. It is valid only
    // while no other colour has taken that entry; WhiteEntryTakenOver covers what happens
    // afterwards.
    if (r == 255 && g == 255 && b == 255) {
      memset(out, 0, 16);
      return;
    }
    // The tone turns light values into ink amounts. The smallest of the three is the grey part: it
    // selects the black amount k through curve 3, and only the rest of each channel goes through
    // its own curve.
    int x = ctx->inputTone[r], y = ctx->inputTone[g], z = ctx->inputTone[b];
    int m = std::min(x, std::min(y, z));
    int k = ctx->curves[3][m];
    // Adds the black amount back and returns to light values, the scale of the table's axes. A
    // curve value of 80 with k = 100 gives 255 - 180 = 75; a sum above 255 gives 0 instead of
    // wrapping round.
    auto back = [&](int c) { return static_cast<uint8_t>(c + k <= 255 ? 255 - (c + k) : 0); };
    WccInterpolate(table, back(ctx->curves[0][x - m]), back(ctx->curves[1][y - m]), back(ctx->curves[2][z - m]), out);
  }
};

// A context on a file of one separation table of `planes` outputs on the
// grid, brightness 10; null when it does not open.
WccContext* OpenSeparation(const char* name, int planes, const std::vector<uint8_t>& grid) {
  // The record lives only until this function returns, while the context is used afterwards. The
  // caller closes the context. As brightness is 10, the curves differ from those of a record
  // without it, and the comparisons cover that too.
  File f;
  f.planes = planes;
  f.colour.push_back(MakeBlock(16, 1100, Kind1(grid, Planar(planes, grid, SepValue))));
  PutFile(name, f);
  Record r(name);
  r.rec.inkSet = 1;
  r.rec.objectClass = 1;
  r.rec.brightness = 10;
  WccContext* ctx = nullptr;
  return WccOpen(&ctx, &r.rec) == 0 ? ctx : nullptr;
}

// Converts one line forwards and once more backwards, and compares each sample with the uncached
// reference. The planes start out as 0xEE, so writes to a trimmed pixel or to a plane beyond the
// mode can be seen.
TEST(WccSeparation, EndToEndAgainstReference) {
  for (int planes : {4, 6, 7}) {
    WccContext* ctx = OpenSeparation("e.tbl", planes, Grid(9));
    ASSERT_NE(ctx, nullptr);
    Reference ref{ctx, static_cast<const WccTable*>(ctx->slots[0].table.address)};
    const int n = 500;
    std::mt19937 rnd(planes);
    std::vector<uint8_t> line(3 * n);
    for (int i = 0; i < n; ++i) {
      uint32_t v = rnd();
      // About a quarter of the pixels repeat their left neighbour, which exercises the path for an
      // unchanged colour. The decision uses the low two bits of v and the colour the bits from 8
      // up, so the two do not depend on each other.
      bool repeat = i > 0 && (v & 3) == 0;
      for (int c = 0; c < 3; ++c)
        line[3 * i + c] = repeat ? line[3 * (i - 1) + c] : static_cast<uint8_t>(v >> (8 * c + 8));
    }
    line[0] = line[1] = line[2] = 255;  // white at the start of the run
    std::vector<std::vector<uint8_t>> out(7, std::vector<uint8_t>(n, 0xEE));
    WccBand band{3, line.data(), {}};
    for (int j = 0; j < 7; ++j) band.planes[j] = out[j].data();
    ASSERT_EQ(WccConvertBand(&band, n, 0, 0, 0, ctx), 0);
    // Backwards over the same line with a negative stride, one pixel
    // trimmed, into second planes: the same samples.
    std::vector<std::vector<uint8_t>> back(7, std::vector<uint8_t>(n, 0xEE));
    // Starts at the last pixel and steps back by 3 bytes, so output i comes from source pixel n -
    // 1 - i. The trim of 1 drops output n - 1, which would have been the white source pixel 0.
    WccBand rev{3, line.data() + 3 * (n - 1), {}};
    for (int j = 0; j < 7; ++j) rev.planes[j] = back[j].data();
    ASSERT_EQ(WccConvertBand(&rev, n, 0, 1, -3, ctx), 0);
    for (int i = 0; i < n; ++i) {
      uint8_t want[16];
      ref.Separate(line[3 * i], line[3 * i + 1], line[3 * i + 2], want);
      for (int j = 0; j < planes; ++j) {
        ASSERT_EQ(out[j][i], want[j]) << planes << " planes, pixel " << i << " plane " << j;
        if (i > 0) {
          ASSERT_EQ(back[j][n - 1 - i], want[j]) << "reversed, pixel " << i;
        }
      }
      for (int j = planes; j < 7; ++j) {
        ASSERT_EQ(out[j][i], 0xEE) << "planes beyond the mode stay";
      }
      EXPECT_EQ(back[0][n - 1], 0xEE) << "the trimmed pixel stays";
    }
    // A 16-bit band writes nothing.
    std::vector<uint8_t> before = out[0];
    band.format = 4;
    EXPECT_EQ(WccConvertBand(&band, 100, 0, 0, 0, ctx), 0);
    EXPECT_EQ(out[0], before);
    WccClose(ctx);
  }
}

// The table gives 77 for every colour, so a 0 can only come from the cache's initial white entry.
// Both steps use the same context and their order matters: in the second, (239, 239, 239) replaces
// entry 0xFFF, and the white pixel after black no longer finds its key there.
TEST(WccSeparation, WhiteEntryTakenOver) {
  std::vector<uint8_t> g5 = Grid(5);
  File f;
  f.colour.push_back(MakeBlock(16, 1100, Kind1(g5, Planar(4, g5, [](int, int, int, int) { return uint8_t{77}; }))));
  PutFile("w.tbl", f);
  Record r("w.tbl");
  r.rec.inkSet = 1;
  r.rec.objectClass = 1;
  WccContext* ctx = nullptr;
  ASSERT_EQ(WccOpen(&ctx, &r.rec), 0);
  uint8_t planes[4][3];
  struct Step {
    std::vector<uint8_t> pixels;
    uint8_t whiteOut;
    const char* why;
  } steps[] = {{{255, 255, 255, 1, 2, 3, 255, 255, 255}, 0, "white from its initial entry"},
               {{239, 239, 239, 0, 0, 0, 255, 255, 255}, 77, "after 239 took entry 0xFFF white is interpolated"}};
  for (const Step& s : steps) {
    WccBand band{3, s.pixels.data(), {planes[0], planes[1], planes[2], planes[3]}};
    ASSERT_EQ(WccConvertBand(&band, 3, 0, 0, 0, ctx), 0);
    // Only the last pixel is compared. It follows a different colour, so it has to go through the
    // cache and cannot be answered as a repeat.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(planes[j][2], s.whiteOut) << s.why;
  }
  WccClose(ctx);
}

// The pixel-at-a-time steps with their own copy of the cache, as the stage
// defines them: a run starts after white with all outputs 0, repeats the
// previous colour, and on a change takes the cache entry's outputs when it
// holds the colour, else interpolates and stores them there.
struct PixelSteps {
  const WccContext* ctx;
  const WccTable* table;
  int planes;
  // Every entry starts with the key of white and outputs of 0. Only entry 0xFFF can match that
  // key, because white maps nowhere else; in the other entries the key serves as a mark that no
  // colour of theirs is stored.
  struct Entry {
    uint32_t key = kWccWhiteKey;
    uint8_t out[8] = {};
  };
  std::vector<Entry> cache = std::vector<Entry>(kWccCacheEntries);
  // Index of the entry looked up most recently. It outlives a run and is compared with the
  // context's own value.
  uint32_t last = 0;

  // Computes the same as Reference but without the rule for white, since white also has to be
  // interpolated once its entry is lost. The bytes past the planes are set to 0 so that whole
  // entries can be compared later.
  void Interpolated(const uint8_t* c, uint8_t* out) const {
    int x = ctx->inputTone[c[0]], y = ctx->inputTone[c[1]], z = ctx->inputTone[c[2]];
    int m = std::min(x, std::min(y, z));
    int k = ctx->curves[3][m];
    auto back = [&](int v) { return static_cast<uint8_t>(v + k <= 255 ? 255 - (v + k) : 0); };
    uint8_t all[16] = {};
    WccInterpolate(table, back(ctx->curves[0][x - m]), back(ctx->curves[1][y - m]), back(ctx->curves[2][z - m]), all);
    memset(out, 0, 8);
    memcpy(out, all, planes);
  }
  // Writes out[j][i] at the pixel's own index in the line, so samples before first and after the
  // run keep their filler. The cache carries over from one call to the next, just as it does in
  // the context.
  void Run(uint32_t format, const uint8_t* line, int32_t stride, uint32_t first, uint32_t count,
           std::vector<std::vector<uint8_t>>& out) {
    const WccPixelFormatRow& f = WccPixelFormat[format];
    // The two grey formats have one sample, whose position is offset 3; it is used for all three
    // channels.
    const bool grey = format == 9 || format == 22;
    // Each run starts as if white with outputs 0 had come before it. White at the start of a run
    // therefore gives 0 without a cache lookup, even if another colour has taken its entry in an
    // earlier run.
    uint32_t previous = kWccWhiteKey;
    uint8_t v[8] = {};
    for (uint32_t i = first; i < first + count; ++i) {
      const uint8_t* p = line + static_cast<intptr_t>(stride) * i;
      uint8_t c[3];
      for (int j = 0; j < 3; ++j) c[j] = p[f.offset[grey ? 3 : j]];
      uint32_t key = WccKey(c[0], c[1], c[2]);
      if (key != previous) {
        previous = key;
        // Recorded on a hit as well as on a miss, but not for a repeated colour.
        last = WccCacheEntryOf(key);
        Entry& e = cache[last];
        if (e.key != key) {
          e.key = key;
          Interpolated(c, e.out);
        }
        memcpy(v, e.out, 8);
      }
      for (int j = 0; j < planes; ++j) out[j][i] = v[j];
    }
  }
  // The context's cache against this one: every key and output byte.
  template <class Cache>
  void Expect(const Cache* c, const char* what) const {
    // Comparing the cache as well as the planes catches a kernel that writes correct samples but
    // leaves entries in another order of replacement, which would only show in a later band.
    EXPECT_EQ(c->last, last) << what;
    for (int n = 0; n < kWccCacheEntries; ++n) {
      ASSERT_EQ(c->entries[n].key, cache[n].key) << what << ", entry " << n;
      ASSERT_EQ(memcmp(c->entries[n].out, cache[n].out, sizeof c->entries[n].out), 0) << what << ", entry " << n;
    }
  }
};

// Bands of every RGB and grey format, packed or strided, through the same
// context one after another: the planes and the cache as the pixel steps
// leave them. The lines mix random colours, repeats across groups of eight,
// white at a run's start, inside and at a group's edge, colours that take
// white's entry and colours sharing an entry within a group.
TEST(WccSeparation, BandsMatchThePixelSteps) {
  // The pixel count of a run is width - start - trim. The first band has 203, which is 25 groups
  // of eight and a tail of 3; the second has 200 - 5 - 3 = 192, an exact 24 groups from an odd
  // starting pixel.
  struct Band {
    uint32_t format;
    int32_t stride;  // 0: the pixel size
    uint16_t width, start, trim;
    bool whiteFirst;
    const char* why;
  } bands[] = {{3, 0, 203, 0, 0, true, "RGB, white first, a tail of 3"},
               {0, 0, 200, 5, 3, false, "BGR from pixel 5"},
               {1, 0, 161, 0, 0, true, "BGR and a fourth byte"},
               {2, 0, 96, 1, 0, false, "BGR behind a leading byte"},
               {5, 0, 77, 0, 4, false, "RGB behind a leading byte"},
               {9, 0, 150, 0, 0, true, "grey"},
               {22, 0, 99, 2, 0, false, "grey in the fourth byte"},
               {3, 6, 90, 0, 0, false, "RGB, every second pixel"},
               {3, 0, 7, 0, 0, false, "shorter than a group"},
               {3, 0, 256, 0, 0, false, "RGB again, the cache carried over"}};
  // Where the processor has AVX2, both ways of reading the tables.
  struct ProcessorsChoice {
    // Gives the choice back to the processor when the test ends, also when an ASSERT leaves it
    // early, so that the forced form does not reach later tests.
    ~ProcessorsChoice() { WccSetGatherFormForTesting(-1); }
  } restore;
  for (WccGatherForm form : {WccGatherForm::Hardware, WccGatherForm::Loads}) {
    SCOPED_TRACE(form == WccGatherForm::Hardware ? "the processor's gathers" : "plain loads");
    WccSetGatherFormForTesting(static_cast<int>(form));
    for (int planes : {4, 6, 7}) {
      for (int n : {9, 17}) {
        WccContext* ctx = OpenSeparation("b.tbl", planes, Grid(n));
        ASSERT_NE(ctx, nullptr);
        // Created together with the context and kept for all bands, so both caches start equal and
        // have to stay equal from band to band.
        PixelSteps steps{ctx, static_cast<const WccTable*>(ctx->slots[0].table.address), planes};
        // The seed depends only on the planes and the grid size, so both ways of reading the
        // tables get identical lines.
        std::mt19937 rnd(static_cast<uint32_t>(planes * 100 + n));
        for (const Band& b : bands) {
          const uint32_t size = WccPixelFormat[b.format].size;
          // The reference needs the real distance between pixels, while the context below is given
          // b.stride itself, so the packed bands also test that 0 is taken as the pixel size.
          const uint32_t stride = b.stride ? static_cast<uint32_t>(b.stride) : size;
          std::vector<uint8_t> line(stride * b.width);
          for (uint8_t& v : line) v = static_cast<uint8_t>(rnd());
          // Stores a colour in the layout of the band's format. The grey formats keep only red,
          // which is why the white and 239 cases, with three equal channels, mean the same there.
          auto put = [&](int i, uint8_t red, uint8_t green, uint8_t blue) {
            const WccPixelFormatRow& f = WccPixelFormat[b.format];
            uint8_t* p = line.data() + stride * i;
            if (b.format == 9 || b.format == 22) {
              p[f.offset[3]] = red;
            } else {
              p[f.offset[0]] = red;
              p[f.offset[1]] = green;
              p[f.offset[2]] = blue;
            }
          };
          for (int i = 0; i < b.width; ++i) {
            const uint32_t v = rnd();
            // Of 16 values, two give white, one gives 239, one a colour from the shared entry and
            // three a repeat; the other nine leave the random bytes as they are.
            switch (v % 16) {
              case 0:
              case 1:
                put(i, 255, 255, 255);  // white
                break;
              case 2:
                put(i, 239, 239, 239);  // white's entry
                break;
              case 3:
                // The low four bits are F in each channel, so this is entry 0xFFF again, the one
                // that white and 239 use. Red's upper half varies, which lets several colours push
                // one another out within eight pixels. A kernel that looks up a group at once must
                // still give the outcome of going pixel by pixel.
                put(i, static_cast<uint8_t>(0x0F | (v >> 8 & 0xF0)), 0xAF, 0x3F);  // an entry shared in a group
                break;
              case 4:
              case 5:
              case 6:
                if (i > 0) memcpy(line.data() + stride * i, line.data() + stride * (i - 1), size);  // a repeat
                break;
              default:
                break;
            }
          }
          if (b.whiteFirst) put(b.start, 255, 255, 255);
          // Both sets start with the same filler and are compared over the full width and all
          // seven planes, so a write outside the run or to an unused plane fails too.
          std::vector<std::vector<uint8_t>> want(7, std::vector<uint8_t>(b.width, 0xEE)), got = want;
          steps.Run(b.format, line.data(), static_cast<int32_t>(stride), b.start, b.width - b.start - b.trim, want);
          WccBand band{b.format, line.data(), {}};
          for (int j = 0; j < 7; ++j) band.planes[j] = got[j].data();
          ASSERT_EQ(WccConvertBand(&band, b.width, b.start, b.trim, b.stride, ctx), 0) << b.why;
          for (int j = 0; j < 7; ++j)
            for (int i = 0; i < b.width; ++i)
              ASSERT_EQ(got[j][i], want[j][i])
                  << b.why << ", " << planes << " planes, " << n << " points, plane " << j << ", pixel " << i;
          // The four-plane mode keeps its entries in cache8, the modes with 6 and 7 planes in
          // cache12.
          if (planes == 4)
            steps.Expect(static_cast<const WccCache8*>(ctx->slots[0].cache8.address), b.why);
          else
            steps.Expect(static_cast<const WccCache12*>(ctx->slots[0].cache12.address), b.why);
        }
        WccClose(ctx);
      }
    }
  }
}

// Builds a block of grid kind 2: the points of a list in byte 5, the number of lists in byte 7,
// then the lists back to back from byte 8 and a single set of planar data. There must be at least
// one list, and all must have the length of the first.
Bytes Kind2(const std::vector<std::vector<uint8_t>>& lists, const Bytes& planar) {
  Bytes b = {
      0xFF, 0x00, 0xFF, 0x00, 0x02, static_cast<uint8_t>(lists[0].size()), 0, static_cast<uint8_t>(lists.size())};
  for (auto& l : lists) b.insert(b.end(), l.begin(), l.end());
  b.insert(b.end(), planar.begin(), planar.end());
  return b;
}

// A block of zeros apart from the 16-bit value at byte 2, low byte first.
Bytes Param(size_t size, uint16_t word2) {
  Bytes b(size, 0);
  b[2] = static_cast<uint8_t>(word2);
  b[3] = static_cast<uint8_t>(word2 >> 8);
  return b;
}

Bytes SepBlock() {
  std::vector<uint8_t> g5 = Grid(5);
  return Kind1(g5, Planar(4, g5, SepValue));
}

// Follows the record's mode and gamma to the grid that WccOpen puts into slot 1, and to the gamma
// table left beside it. A kind 2 block carries the gamma in its choice of list, so the gamma table
// stays at the identity (120 to 120); with kind 1 and gamma 22 the table does the work (120 to
// 78).
TEST(WccOpen, MatchingTablesAndParameterBlocks) {
  auto invert = [](int j, int r, int g, int b) { return static_cast<uint8_t>(255 - (j == 0 ? r : j == 1 ? g : b)); };
  std::vector<std::vector<uint8_t>> lists;
  for (int k = 0; k < 5; ++k) {
    std::vector<uint8_t> l = Grid(5);
    // Only the second point differs, 10 to 14, so grid[1] tells which list was taken. Gamma 22
    // selects list index 4 (value 14); with only four lists that index is out of range and the
    // open must fail.
    l[1] = static_cast<uint8_t>(10 + k);
    lists.push_back(l);
  }
  std::vector<uint8_t> g5 = Grid(5);
  // Bit 17 of the header is colour flag bit 1, which asks for the parameter block. An empty param
  // stores no block, so with the flag set the open must report a file error, while a short block
  // or a wrong word 2 is a bad argument.
  struct Case {
    const char* why;
    Bytes block;
    uint16_t mode, gamma;
    uint32_t header;
    Bytes param;
    int16_t result;
    int points, grid1, gamma120;
  } cases[] = {
      {"kind 2, gamma 22: the fifth list, gamma then 1.4",
       Kind2(lists, Planar(3, lists[4], invert)),
       0,
       22,
       0,
       {},
       1,
       5,
       14,
       120},
      {"kind 2, gamma 32: the first list", Kind2(lists, Planar(3, lists[0], invert)), 0, 32, 0, {}, 1, 5, 10, 120},
      {"kind 2 with k = g",
       Kind2({lists[0], lists[1], lists[2], lists[3]}, Planar(3, lists[0], invert)),
       0,
       22,
       0,
       {},
       kRasterBadArgument,
       0,
       0,
       0},
      {"kind 1 and mode 3: the default grid", Kind1(g5, Planar(3, Grid(17), invert)), 3, 22, 0, {}, 1, 17, 16, 120},
      {"kind 1, gamma 22", Kind1(g5, Planar(3, g5, invert)), 0, 22, 0, {}, 1, 5, 63, 78},
      {"parameter block of 88 bytes", Kind1(g5, Planar(3, g5, invert)), 0, 14, 0x20000, Param(88, 84), 1, 5, 63, 120},
      {"parameter block of 87 bytes", Kind1(g5, Planar(3, g5, invert)), 0, 14, 0x20000, Param(87, 84),
       kRasterBadArgument, 0, 0, 0},
      {"parameter block word 2 not 84", Kind1(g5, Planar(3, g5, invert)), 0, 14, 0x20000, Param(88, 83),
       kRasterBadArgument, 0, 0, 0},
      {"parameter block missing", Kind1(g5, Planar(3, g5, invert)), 0, 14, 0x20000, {}, kRasterFileError, 0, 0, 0},
  };
  for (const Case& c : cases) {
    File f;
    f.header = c.header;
    // Both matching ids name the same block, so the table is found in mode 0 and in mode 3 alike.
    f.matchId = 1000;
    f.matchId3 = 1000;
    f.colour = {MakeBlock(16, 1000, c.block), MakeBlock(16, 1100, SepBlock())};
    if (!c.param.empty()) f.colour.push_back(MakeBlock(16, 1600, c.param));
    PutFile("c.tbl", f);
    Record r("c.tbl");
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    r.rec.colourMatching = 1;
    r.rec.matchMode = c.mode;
    r.rec.sourceGamma = c.gamma;
    WccContext* ctx = nullptr;
    ASSERT_EQ(WccOpen(&ctx, &r.rec), c.result) << c.why;
    if (!ctx) continue;
    EXPECT_EQ(ctx->slots[1].points, c.points) << c.why;
    EXPECT_EQ(ctx->slots[1].grid[1], c.grid1) << c.why;
    EXPECT_EQ(ctx->gamma[120], c.gamma120) << c.why;
    EXPECT_EQ(ctx->inputTone[10], 245) << "matching on: input tone 255 - i";
    WccClose(ctx);
  }
}

// The stage reads the blocks the table tool writes: each grid kind lands in
// its slot with the list the settings choose, and the table at every grid
// point holds the block's planar data (red slowest, output j's plane j).
TEST(WccOpen, ReadsTheTableToolsBlocks) {
  const std::vector<uint8_t> def = tblbuild::DefaultGrid();
  struct Case {
    const char* why;
    const char* matching;    // source line of block 1000, or ""
    const char* separation;  // source line of block 1100, or ""
    int planes;
    uint16_t gamma;
    int16_t result;
    std::vector<uint8_t> matchGrid, sepGrid;  // expected lists (empty: no table)
  } cases[] = {
      {"kind 0 matching", "matching default", "separation 4", 4, 14, 1, def, def},
      {"kind 1 matching, list given", "matching 0,100,255", "separation 4", 4, 14, 1, {0, 100, 255}, def},
      {"kind 1 matching, list generated", "matching points 5", "separation 4", 4, 14, 1, tblbuild::EvenGrid(5), def},
      {"kind 2, gamma 22: the fifth list", "matching gamma 9", "separation 4", 4, 22, 1, tblbuild::GammaGrid(9, 22),
       def},
      {"kind 2, gamma 32: the first list", "matching gamma 9", "separation 4", 4, 32, 1, tblbuild::GammaGrid(9, 32),
       def},
      {"kind 2, gamma 10: the second list",
       "matching lists 0,1,255 0,2,255",
       "separation 4",
       4,
       10,
       1,
       {0, 2, 255},
       def},
      {"kind 2 with two lists, gamma 22",
       "matching lists 0,1,255 0,2,255",
       "separation 4",
       4,
       22,
       kRasterBadArgument,
       {},
       {}},
      {"six inks on a generated list", "", "separation 6 points 3", 6, 14, 1, {}, {0, 128, 255}},
      {"seven inks on the default grid", "", "separation 7", 7, 14, 1, {}, def},
      {"four inks on a list", "", "separation 4 grid 0,64,255", 4, 14, 1, {}, {0, 64, 255}},
      {"six inks where seven are needed", "", "separation 6", 7, 14, kRasterBadArgument, {}, {}},
  };
  // Compiles the source text, puts the resulting blocks into a file and opens it, so the tool's
  // writer and the stage's reader are checked against each other and not against bytes laid out by
  // hand.
  for (const Case& c : cases) {
    std::string src;
    if (*c.matching) src += std::string("block KWWC 1000\n  ") + c.matching + "\nend\n";
    src += std::string("block KWWC 1100\n  ") + c.separation + "\nend\n";
    tblbuild::TableFile compiled;
    std::string error;
    ASSERT_TRUE(tblbuild::Compile(src, "", &compiled, &error)) << error;
    File f;
    f.planes = c.planes;
    f.matchId = *c.matching ? 1000 : 0;
    f.colour = compiled.blocks;
    PutFile("k.tbl", f);
    Record r("k.tbl");
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    r.rec.colourMatching = 1;
    r.rec.sourceGamma = c.gamma;
    WccContext* ctx = nullptr;
    ASSERT_EQ(WccOpen(&ctx, &r.rec), c.result) << c.why;
    if (!ctx) continue;
    for (size_t b = 0; b < compiled.blocks.size(); ++b) {
      // The block's id tells its use: 1000 is the matching table in slot 1, anything else here the
      // separation table in slot 0.
      const int slot = compiled.blocks[b].id == 1000 ? 1 : 0;
      const std::vector<uint8_t>& grid = slot ? c.matchGrid : c.sepGrid;
      const Bytes& d = compiled.blocks[b].data;
      const WccSlot& s = ctx->slots[slot];
      ASSERT_EQ(s.points, grid.size()) << c.why << ", slot " << slot;
      EXPECT_EQ(std::vector<uint8_t>(s.grid, s.grid + s.points), grid) << c.why << ", slot " << slot;
      const size_t n = grid.size(), cells = n * n * n, outputs = slot ? 3 : c.planes;
      EXPECT_EQ(s.outputs, outputs) << c.why;
      // Start of the planar data by grid kind: 5 for kind 0, which stores neither count nor list,
      // 6 + n for kind 1, and behind all the lists for kind 2. Two lists of three points give 8 +
      // 2 x 3 = 14.
      const size_t data = d[4] == 0 ? 5 : d[4] == 1 ? 6 + n : 8 + d[7] * n;
      ASSERT_EQ(d.size(), data + outputs * cells) << c.why;
      const WccTable* t = static_cast<const WccTable*>(s.table.address);
      for (size_t i = 0; i < cells; ++i) {
        uint8_t out[16];
        // Splits the running index into red, green and blue, blue fastest: with n = 3, index 5 is
        // point (0, 1, 2). On a grid point all fractions are 0, so the interpolation returns the
        // stored byte itself and the comparison can be exact.
        WccInterpolate(t, grid[i / (n * n)], grid[i / n % n], grid[i % n], out);
        for (size_t j = 0; j < outputs; ++j)
          ASSERT_EQ(out[j], d[data + j * cells + i])
              << c.why << ", slot " << slot << ", point " << i << ", output " << j;
      }
    }
    // Applies to the nine-point gamma list alone, the one case here with gamma 22 that opens.
    if (c.gamma == 22 && c.result == 1) {
      EXPECT_EQ(ctx->gamma[120], 120) << c.why << ": the list carries the gamma, the gamma table is 1.4";
      uint8_t grey[3] = {164, 164, 164};
      ASSERT_EQ(WccMatchColors(3, grey, grey, 1, 0, 0, ctx), 0);
      EXPECT_EQ(grey[0], 128) << c.why << ": the middle point of the gamma-22 list matches to half";
    }
    WccClose(ctx);
  }
}

// Parameter blocks written by the table tool are read whole, by the id the
// colour-matching mode picks.
TEST(WccOpen, ReadsTheTableToolsParameterBlocks) {
  const std::string src =
      "block KWWC 1100\n  separation 4\nend\n"
      "block KWWC 1600\n  parameters 1 100 200\nend\n"
      "block KWWC 1601\n  parameters 2 101 201\nend\n"
      "block KWWC 1602\n  parameters 3 102 202\nend\n";
  tblbuild::TableFile compiled;
  std::string error;
  ASSERT_TRUE(tblbuild::Compile(src, "", &compiled, &error)) << error;
  File f;
  f.header = 0x20000;  // colour flag bit 1: the parameter block is read
  f.colour = compiled.blocks;
  PutFile("p.tbl", f);
  // Mode 0 reads block 1600, mode 2 block 1601 and mode 3 block 1602. Each block has different
  // numbers, so reading the wrong one cannot pass.
  for (uint16_t mode : {0, 2, 3}) {
    Record r("p.tbl");
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    r.rec.colourMatching = 1;
    r.rec.matchMode = mode;
    WccContext* ctx = nullptr;
    ASSERT_EQ(WccOpen(&ctx, &r.rec), 1) << "mode " << mode;
    // The open's result alone does not show which block was read. The block is therefore loaded
    // again into the test's own parameters, with the file opened first and the flag and mode set
    // as in the record, and its 88 bytes are compared.
    WccParams params{};
    TblInitHandle(&params.file, "p.tbl", kFolder);
    ASSERT_EQ(TblOpen(&params.file, 0), 0);
    params.colourFlags = 2;
    params.matchMode = mode;
    ASSERT_EQ(WccLoadParamBlock(ctx, &params), 0) << "mode " << mode;
    // Gives the block's position in the source: modes 0, 2 and 3 become 0, 1 and 2, so mode 3
    // expects the numbers 3, 102 and 202.
    const int k = mode == 0 ? 0 : mode - 1;
    EXPECT_EQ(Bytes(params.paramBlock, params.paramBlock + 88),
              tblbuild::ParameterBlock(static_cast<uint16_t>(k + 1), static_cast<uint32_t>(100 + k),
                                       static_cast<uint32_t>(200 + k)))
        << "mode " << mode;
    TblClose(&params.file);
    WccClose(ctx);
  }
}

// The table inverts each channel and gamma 14 changes nothing, so a matched value is 255 less the
// input: 10 becomes 245. White stays white in the first cases because the cache's initial entry
// answers for it; interpolated, it would turn black.
TEST(WccMatch, FormatsAndCache) {
  std::vector<uint8_t> g5 = Grid(5);
  auto invert = [](int j, int r, int g, int b) { return static_cast<uint8_t>(255 - (j == 0 ? r : j == 1 ? g : b)); };
  File f;
  f.matchId = 1000;
  f.colour = {MakeBlock(16, 1000, Kind1(g5, Planar(3, g5, invert))), MakeBlock(16, 1100, SepBlock())};
  PutFile("f.tbl", f);
  Record r("f.tbl");
  r.rec.inkSet = 1;
  r.rec.objectClass = 1;
  r.rec.colourMatching = 1;
  r.rec.sourceGamma = 14;
  WccContext* ctx = nullptr;
  ASSERT_EQ(WccOpen(&ctx, &r.rec), 1);
  // The 5-5-5 pixels are stored low byte first. 0x10, 0x7C is the word 0x7C10 with red 31, green 0
  // and blue 16; inverted in five bits it is 0, 31, 15, the word 0x03EF, stored as 0xEF, 0x03.
  struct Case {
    const char* why;
    uint32_t format;
    Bytes in, want;
    bool inPlace;
  } cases[] = {
      {"BGR into a second line", 0, {10, 20, 30, 10, 20, 30}, {245, 235, 225, 245, 235, 225}, false},
      {"BGRx in place keeps the fourth byte", 1, {10, 20, 30, 99}, {245, 235, 225, 99}, true},
      {"xBGR", 2, {99, 10, 20, 30}, {99, 245, 235, 225}, true},
      {"RGB, white first", 3, {255, 255, 255, 0, 0, 0}, {255, 255, 255, 255, 255, 255}, true},
      {"xRGB", 5, {7, 1, 2, 3}, {7, 254, 253, 252}, false},
      {"5-5-5: 0x7FFF is white", 4, {0xFF, 0x7F}, {0xFF, 0x7F}, true},
      {"5-5-5: black to white, bit 15 zero", 4, {0x00, 0x80}, {0xFF, 0x7F}, false},
      {"5-5-5: red 31, green 0, blue 16", 4, {0x10, 0x7C}, {0xEF, 0x03}, true},
      {"grey is not matched", 9, {10}, {10}, true},
      {"no layout", 6, {10, 20, 30}, {10, 20, 30}, true},
  };
  for (const Case& c : cases) {
    Bytes src = c.in, dst(c.in.size(), 0);
    uint8_t* out = c.inPlace ? src.data() : dst.data();
    // The second line starts as a copy of the input, so a byte that the matching does not write,
    // such as the leading one of xRGB, has a known value.
    if (!c.inPlace) dst = c.in;
    // 0xFF is no usable pixel size: 3 bytes divided by it would give a width of 0, and the call
    // would have no pixels to leave alone.
    const uint16_t size = WccPixelFormat[c.format].size == 0xFF ? 1 : WccPixelFormat[c.format].size;
    EXPECT_EQ(WccMatchColors(c.format, src.data(), out, static_cast<uint16_t>(c.in.size() / size), 0, 0, ctx), 0)
        << c.why;
    EXPECT_EQ(c.inPlace ? src : dst, c.want) << c.why;
    if (!c.inPlace) {
      EXPECT_EQ(src, c.in) << c.why << ": the source stays";
    }
  }
  // Start and trim: only the middle pixel of three.
  Bytes line = {1, 1, 1, 2, 2, 2, 3, 3, 3};
  EXPECT_EQ(WccMatchColors(3, line.data(), line.data(), 3, 1, 1, ctx), 0);
  EXPECT_EQ(line, (Bytes{1, 1, 1, 253, 253, 253, 3, 3, 3}));
  WccClose(ctx);

  // White keeps its initial entry until (239, 239, 239) takes it.
  File k;
  k.matchId = 1000;
  // Every point holds 100, so interpolation gives 100 for any colour and whatever the gamma
  // setting, and a 255 can come only from the initial white entry.
  k.colour = {MakeBlock(16, 1000, Kind1(g5, Planar(3, g5, [](int, int, int, int) { return uint8_t{100}; }))),
              MakeBlock(16, 1100, SepBlock())};
  PutFile("k.tbl", k);
  Record rk("k.tbl");
  rk.rec.inkSet = 1;
  rk.rec.objectClass = 1;
  rk.rec.colourMatching = 1;
  ASSERT_EQ(WccOpen(&ctx, &rk.rec), 1);
  Bytes a = {255, 255, 255};
  WccMatchColors(3, a.data(), a.data(), 1, 0, 0, ctx);
  EXPECT_EQ(a, (Bytes{255, 255, 255})) << "white from its initial entry";
  Bytes b = {239, 239, 239, 0, 0, 0, 255, 255, 255};
  WccMatchColors(3, b.data(), b.data(), 3, 0, 0, ctx);
  EXPECT_EQ(b, (Bytes{100, 100, 100, 100, 100, 100, 100, 100, 100})) << "white interpolated once its entry is taken";
  WccClose(ctx);
}

TEST(WccOpen, MeasuredInputToneAndGreyOutput) {
  // Input tone mode 1 (colour flags bits 2-3 = 1) with an identity matching
  // table: L = i, so the tone is 255 - i and has no flat step.
  std::vector<uint8_t> g5 = Grid(5);
  File f;
  // Bit 18 of the header is bit 2 of the colour flags, which sets the two-bit tone field to 1;
  // 0xC0000 below sets both bits and makes it 3.
  f.header = 0x40000;
  f.matchId = 1000;
  f.colour = {MakeBlock(16, 1000, tblbuild::MatchingBlock(g5)), MakeBlock(16, 1100, SepBlock())};
  PutFile("t.tbl", f);
  Record r("t.tbl");
  r.rec.inkSet = 1;
  r.rec.objectClass = 1;
  // Matching stays off in this record, hence the open's result of 0. The matching table is used
  // all the same, as the source from which the input tone is measured.
  r.rec.sourceGamma = 14;
  WccContext* ctx = nullptr;
  ASSERT_EQ(WccOpen(&ctx, &r.rec), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(ctx->inputTone[i], 255 - i) << i;
  WccClose(ctx);
  // Mode 3 has no rule: the default curve.
  f.header = 0xC0000;
  PutFile("t.tbl", f);
  ASSERT_EQ(WccOpen(&ctx, &r.rec), 0);
  EXPECT_EQ(memcmp(ctx->inputTone, kWccDefaultInputTone, 256), 0);
  WccClose(ctx);

  // One plane: black = T3[IN[g]] from grey; an RGB band writes nothing.
  File g;
  g.planes = 1;
  PutFile("g.tbl", g);
  Record rg("g.tbl");
  rg.rec.inkSet = 1;
  rg.rec.objectClass = 1;
  ASSERT_EQ(WccOpen(&ctx, &rg.rec), 0);
  Bytes grey = {0, 128, 255}, black(3, 0xEE);
  // The grey format fills plane 3 alone. The other three pointers are null, so the conversion must
  // not write through them. The record leaves the black curve neutral, and the expected 255, 54, 0
  // are the default tone's own values for 0, 128 and 255.
  WccBand band{9, grey.data(), {nullptr, nullptr, nullptr, black.data()}};
  EXPECT_EQ(WccConvertBand(&band, 3, 0, 0, 0, ctx), 0);
  EXPECT_EQ(black, (Bytes{255, 54, 0}));
  band.format = 3;
  black.assign(3, 0xEE);
  EXPECT_EQ(WccConvertBand(&band, 1, 0, 0, 0, ctx), 0);
  EXPECT_EQ(black, Bytes(3, 0xEE));
  WccClose(ctx);
}

}  // namespace
