// The table tool: builds are repeatable, the information text's first 32
// bytes follow every block, the dump compiles back to the same file, and bad
// sources are refused with their line.
#include "tblbuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "htblock.h"

namespace {

// Checks the table compiler from source text to stored bytes. The tests compile the real model
// source or short inline sources, then compare blocks, sizes and error texts with worked values;
// dumps are compiled again to show that nothing is lost on the way. Build is the shortcut from
// text to file bytes. ModelSource reads the path in the macro TL_TABLE_SOURCE and gives empty text
// when the file cannot be opened, so a test has to check for that itself.
std::string ModelSource() {
  std::ifstream f(TL_TABLE_SOURCE);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A failed compile is recorded by EXPECT_TRUE but does not stop the test; the caller then gets the
// bytes of whatever f holds.
tblbuild::Bytes Build(const std::string& text, const std::string& model) {
  tblbuild::TableFile f;
  std::string error;
  EXPECT_TRUE(tblbuild::Compile(text, model, &f, &error)) << error;
  return tblbuild::Write(f);
}

TEST(TblBuild, BuildsRepeatAndDumpsCompileBack) {
  const std::string src = ModelSource();
  ASSERT_FALSE(src.empty());
  for (const char* model : {"A", "B"}) {
    tblbuild::Bytes one = Build(src, model), two = Build(src, model);
    EXPECT_EQ(one, two) << model;
    EXPECT_LT(one.size(), 1u << 20) << "the files stay small";
    tblbuild::TableFile read;
    std::string error;
    ASSERT_TRUE(tblbuild::Read(one, &read, &error)) << error;
    // The dump is compiled with an empty letter, so no model is chosen, and must still give the
    // same file bytes as the model build.
    EXPECT_EQ(Build(tblbuild::Dump(read), ""), one) << model;
  }
  // The two files differ only in the model name and the file name.
  tblbuild::TableFile a, b;
  std::string error;
  ASSERT_TRUE(tblbuild::Compile(src, "A", &a, &error));
  ASSERT_TRUE(tblbuild::Compile(src, "B", &b, &error));
  EXPECT_EQ(a.info.substr(0, 5), "QD210");
  EXPECT_EQ(b.info.substr(0, 5), "QD250");
  // Characters 16 to 31 come from the digest, which is computed from the blocks alone, so they
  // agree although the names in front differ.
  EXPECT_EQ(a.info.substr(16, 16), b.info.substr(16, 16)) << "one digest: the same blocks";
  // The counts must agree first, since the loop indexes b by the size of a.
  ASSERT_EQ(a.blocks.size(), b.blocks.size());
  for (size_t i = 0; i < a.blocks.size(); ++i) EXPECT_EQ(a.blocks[i].data, b.blocks[i].data);
}

// The name passed to InfoText stays the same, so a different head can only come from the digest.
// Three small edits are tried on each block: a flipped bit, a longer block and another id.
TEST(TblBuild, AnyBlockChangeChangesTheFirst32InfoBytes) {
  tblbuild::TableFile base;
  std::string error;
  ASSERT_TRUE(tblbuild::Compile(ModelSource(), "A", &base, &error));
  const std::string head = base.info.substr(0, 32);
  for (size_t i = 0; i < base.blocks.size(); ++i) {
    for (int change = 0; change < 3; ++change) {
      // A fresh copy for each edit keeps the edits from adding up, so each one has to change the
      // digest alone.
      std::vector<tblbuild::Block> blocks = base.blocks;
      // An empty block would stay as it is and the comparison below would then fail, so this
      // relies on the model source having data in each block.
      if (change == 0 && !blocks[i].data.empty()) blocks[i].data.back() ^= 1;
      // The extra byte is zero on purpose: a digest that ignored block lengths or padded with
      // zeros could miss it.
      if (change == 1) blocks[i].data.push_back(0);
      if (change == 2) blocks[i].id ^= 0x100;
      // The last argument may be empty because only the first 32 characters are compared.
      std::string info = tblbuild::InfoText("QD210", tblbuild::Digest(blocks), "");
      EXPECT_NE(info.substr(0, 32), head) << "block " << i << " change " << change;
    }
  }
}

TEST(TblBuild, BadSourcesAreRefusedWithTheirLine) {
  // Several cases sit just past a limit: 65 gamma points where 64 are allowed, grid point 256,
  // block id 1599 before 1600, first parameter 65536.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"block KWHT 1\n  curve gamma 99\nend\n", "line 2: gamma out of range"},
      {"block KWHT 1\n  bytes 0\nend\n", "line 2: odd hex run \"0\""},
      {"block KWHT 1\n", "line 1: block without end"},
      {"\nblock KWDB 1000\n  kwdb 0\n  entry inkset 1\n  plane 0 bits 8 levels 2\nend\n",
       "line 5: plane field too wide for the record"},
      {"block KWDB 1000\n  kwdb 1 stride 10\n  entry inkset 1\nend\n", "line 4: stride shorter than the entry"},
      {"block KWDB 1000\n  kwdb 7\nend\n", "line 2: version without a layout needs a header word"},
      {"block KWWC 1\n  matching 0,128,64,255\nend\n", "line 2: a grid must rise"},
      {"block KWWC 1\n  matching 0,128,256\nend\n", "line 2: bad grid point \"256\""},
      {"block KWWC 1\n  matching lists 0,255 0,9,255\nend\n", "line 2: the lists differ in length"},
      {"block KWWC 1\n  matching gamma 65\nend\n", "line 2: gamma lists of 2 to 64 points"},
      {"block KWWC 1\n  matching\nend\n", "line 2: matching default, LIST, points N, lists LIST LIST ... or gamma N"},
      {"block KWWC 1\n  separation 5\nend\n", "line 2: separation 4, 6 or 7 [grid LIST | points N]"},
      {"block KWWC 1\n  separation 7 points 1\nend\n", "line 2: a grid of 2 to 64 points"},
      {"block KWWC 1\n  separation 4 grid 0,128,128,255\nend\n", "line 2: a grid must rise"},
      {"block KWHT 1\n  separation 4\nend\n", "line 2: colour tables belong in KWWC blocks"},
      {"block KWWC 1599\n  parameters 1 2 3\nend\n", "line 2: parameters belong in KWWC blocks 1600 to 1602"},
      {"block KWWC 1600\n  u8 0\n  parameters 1 2 3\nend\n", "line 3: parameters after other data"},
      {"block KWWC 1601\n  parameters 65536 0 0\nend\n", "line 2: bad value \"65536\""},
      {"frob\n", "line 1: unknown line \"frob\""},
      {"block KWDB 1\n  ready dither 0 0\nend\n", "line 2: ready-made halftoning blocks are KWHT blocks"},
      {"block KWHT 1\n  ready pair 0 5 4 2 1 8 8\nend\n",
       "line 2: ready pair FORM FIRST SECOND LEVELS SEED W H (form 0 lists its planes rising, levels 2 or 3)"},
      {"block KWHT 1\n  ready pair 0 4 5 4 1 8 8\nend\n",
       "line 2: ready pair FORM FIRST SECOND LEVELS SEED W H (form 0 lists its planes rising, levels 2 or 3)"},
      {"block KWHT 1\n  ready coef 1 0 8\nend\n", "line 2: ready coef SEED W H (1 to 64)"},
      {"block KWHT 1\n  ready curves\nend\n", "line 3: a ready curve set needs curves"},
      {"block KWHT 1\n  ready dither 0 0\n  ready dither 1 1\nend\n",
       "line 3: one ready-made block per block, before any data"},
      {"block KWHT 1\n  scramble\n  dither 0 0\nend\n", "line 4: only a ready-made block of 16 + 8 n bytes scrambles"},
      {"block KWWC 1\n  scramble\nend\n", "line 2: scramble stands alone in a KWHT block"},
      {"model A QD210 a.tbl\n", "line 0: no model B"},
  };
  int n = 0;
  for (const Case& c : cases) {
    tblbuild::TableFile f;
    std::string error;
    // Only the final case asks for a model: its source offers A and the test wants B. It has to
    // stay last in the array, so new cases go in front of it.
    const bool last = ++n == static_cast<int>(sizeof cases / sizeof cases[0]);
    EXPECT_FALSE(tblbuild::Compile(c.text, last ? "B" : "", &f, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(TblBuild, GeneratedTablesKeepTheirShapes) {
  // The sampled entries are 16 times their index: 64 * 16 = 1024 and 255 * 16 = 4080.
  std::vector<uint16_t> id = tblbuild::CurveIdentity();
  EXPECT_EQ(id[0], 0);
  EXPECT_EQ(id[64], 1024);
  EXPECT_EQ(id[255], 4080);
  std::vector<uint16_t> g = tblbuild::CurveGamma(1.8);
  for (int i = 1; i < 256; ++i) EXPECT_GE(g[i], g[i - 1]);
  EXPECT_EQ(g[255], 4080);
  tblbuild::Bytes d = tblbuild::DitherBlock(0, 0);
  ASSERT_EQ(d.size(), 8u + 128u);
  std::vector<int> seen(64, 0);
  for (int i = 0; i < 64; ++i) {
    // The thresholds follow an 8-byte head as two-byte values, low byte first. The shift binds
    // tighter than the or, so no brackets are needed.
    int v = d[8 + 2 * i] | d[9 + 2 * i] << 8;
    EXPECT_LE(v, 4080);
    // Scales 0 to 4080 down to ranks 0 to 63, with 2040 as the half that rounds to nearest. A
    // value of 65 gives (4095 + 2040) / 4080 = 1, and 4080 gives 63.
    ++seen[(v * 63 + 2040) / 4080];
  }
  for (int s : seen) EXPECT_EQ(s, 1) << "each of the 64 thresholds once";
  EXPECT_EQ(tblbuild::NoiseTableBlock(7, 16, 16).size(), 8u + 512u + 2048u);
  // Equal arguments must give equal tables, so no state may carry over from one call to the next;
  // changing 7 to 8 must give another table.
  EXPECT_EQ(tblbuild::NoiseTableBlock(7, 16, 16), tblbuild::NoiseTableBlock(7, 16, 16));
  EXPECT_NE(tblbuild::NoiseTableBlock(7, 16, 16), tblbuild::NoiseTableBlock(8, 16, 16));
  tblbuild::Bytes sep = tblbuild::SeparationBlock(6);
  // Five head bytes, then one plane per ink with a byte for each of the 17 * 17 * 17 = 4913 grid
  // points.
  ASSERT_EQ(sep.size(), 5u + 6u * 4913u);
  EXPECT_EQ(sep[5 + 4912], 0) << "white (the last grid point) takes no cyan";
  EXPECT_GT(sep[5 + 3 * 4913], 200) << "black (the first grid point) takes black ink";
  tblbuild::Bytes m = tblbuild::MatchingBlock({0, 128, 255});
  ASSERT_EQ(m.size(), 9u + 81u);
  // The head is five bytes, a count and three points, 9 in all. Red is the slowest axis: red 2,
  // green 1, blue 0 is entry (2 * 3 + 1) * 3 + 0 = 21 of the first 27-byte plane.
  EXPECT_EQ(m[9 + 27 * 0 + (2 * 3 + 1) * 3 + 0], 255) << "red output follows the red axis";
}

// Colour blocks of every grid kind and parameter blocks: what the source
// lines write, byte for byte where the layout is fixed.
TEST(TblBuild, ColourBlocksOfEveryKind) {
  // The blocks are listed in the order of the cases below, which are matched to them by index
  // alone; a new block needs its case at the same place.
  const std::string src =
      "block KWWC 1000\n  matching default\nend\n"
      "block KWWC 1001\n  matching 0,100,255\nend\n"
      "block KWWC 1002\n  matching points 5\nend\n"
      "block KWWC 1003\n  matching lists 0,10,255 0,20,255\nend\n"
      "block KWWC 1004\n  matching gamma 9\nend\n"
      "block KWWC 1100\n  separation 7\nend\n"
      "block KWWC 1101\n  separation 4 grid 0,64,255\nend\n"
      "block KWWC 1102\n  separation 6 points 3\nend\n"
      "block KWWC 1601\n  parameters 7 0x01020304 9\nend\n";
  tblbuild::TableFile f;
  std::string error;
  ASSERT_TRUE(tblbuild::Compile(src, "", &f, &error)) << error;
  ASSERT_EQ(f.blocks.size(), 9u);
  // Byte 4 of a colour block is the kind. Kind 1 adds a count and one list, so five points make 5
  // + 1 + 5 = 11 bytes before the planes. Kind 2 has the points per list in byte 5 and the number
  // of lists in byte 7, so two lists of three make 8 + 6 = 14. Each plane then takes the cube of
  // the point count. Generated points are rounded: 255 / 4 = 63.75 is stored as 64.
  struct Case {
    const char* why;
    tblbuild::Bytes head;  // the block's first bytes
    size_t size;
  } cases[] = {
      {"kind 0", {0xFF, 0, 0xFF, 0, 0}, 5 + 3 * 4913},
      {"kind 1, list given", {0xFF, 0, 0xFF, 0, 1, 3, 0, 100, 255}, 9 + 3 * 27},
      {"kind 1, list generated", {0xFF, 0, 0xFF, 0, 1, 5, 0, 64, 128, 191, 255}, 11 + 3 * 125},
      {"kind 2, lists given", {0xFF, 0, 0xFF, 0, 2, 3, 0, 2, 0, 10, 255, 0, 20, 255}, 14 + 3 * 27},
      {"kind 2, five gamma lists", {0xFF, 0, 0xFF, 0, 2, 9, 0, 5, 0}, 8 + 5 * 9 + 3 * 729},
      {"seven inks, kind 0", {0xFF, 0, 0xFF, 0, 0}, 5 + 7 * 4913},
      {"four inks on a list", {0xFF, 0, 0xFF, 0, 1, 3, 0, 64, 255}, 9 + 4 * 27},
      {"six inks on a generated list", {0xFF, 0, 0xFF, 0, 1, 3, 0, 128, 255}, 9 + 6 * 27},
      {"parameter block", {7, 0, 84, 0, 0}, 88},
  };
  for (size_t i = 0; i < f.blocks.size(); ++i) {
    const tblbuild::Bytes& d = f.blocks[i].data;
    EXPECT_EQ(f.blocks[i].kind, 16u);
    // This stops the test on a wrong size, because the next line slices the head off and needs
    // that many bytes.
    ASSERT_EQ(d.size(), cases[i].size) << cases[i].why;
    EXPECT_EQ(tblbuild::Bytes(d.begin(), d.begin() + static_cast<long>(cases[i].head.size())), cases[i].head)
        << cases[i].why;
  }
  const tblbuild::Bytes& param = f.blocks[8].data;
  // Numbers are stored low byte first: 0x01020304 at offset 76 becomes 4, 3, 2, 1, then 9 follows
  // at offset 80 and the last four bytes stay zero.
  EXPECT_EQ(tblbuild::Bytes(param.begin() + 76, param.end()), (tblbuild::Bytes{4, 3, 2, 1, 9, 0, 0, 0, 0, 0, 0, 0}));
  // The kind-2 ramp: output 0 of grid index (8, 0, 0) is 255, of (4, 0, 0) 128.
  const tblbuild::Bytes& k2 = f.blocks[4].data;
  const size_t data = 8 + 5 * 9;
  // With nine points per axis, one step in red is 81 bytes, one in green is 9 and a plane is 729.
  // Index 4 of 8 is half way, 127.5, stored as 128: the output follows the index, not the
  // gamma-spaced grid points.
  EXPECT_EQ(k2[data + 8 * 81], 255);
  EXPECT_EQ(k2[data + 4 * 81], 128);
  EXPECT_EQ(k2[data + 729 + 4 * 9], 128) << "output 1 follows green";
  // Seven inks: white takes none, black takes dark and light black.
  const tblbuild::Bytes& k7 = f.blocks[5].data;
  for (int j = 0; j < 7; ++j) EXPECT_EQ(k7[5 + j * 4913 + 4912], 0) << "white, ink " << j;
  EXPECT_GT(k7[5 + 3 * 4913], 0) << "black: dark black";
  // The dump names each kind and compiles back to the same blocks.
  std::string dump = tblbuild::Dump(f);
  // The parameter is looked up in decimal, as 16909060 is 0x01020304.
  for (const char* text : {"kind 0 (default grid)", "kind 1, 3 points", "kind 2, 2 lists of 3 points",
                           "kind 2, 5 lists of 9 points", "parameter block: word 0 = 7, words 76 and 80 = 16909060 9"})
    EXPECT_NE(dump.find(text), std::string::npos) << text;
  tblbuild::TableFile back;
  ASSERT_TRUE(tblbuild::Compile(dump, "", &back, &error)) << error;
  ASSERT_EQ(back.blocks.size(), f.blocks.size());
  for (size_t i = 0; i < f.blocks.size(); ++i) EXPECT_EQ(back.blocks[i].data, f.blocks[i].data);
}

TEST(TblBuild, GeneratedGridsRiseFrom0To255) {
  struct Case {
    const char* why;
    std::vector<uint8_t> grid;
    size_t points;
  } cases[] = {
      {"even, 2", tblbuild::EvenGrid(2), 2},
      {"even, 17", tblbuild::EvenGrid(17), 17},
      {"even, 64", tblbuild::EvenGrid(64), 64},
      {"gamma 10, 64", tblbuild::GammaGrid(64, 10), 64},
      {"gamma 32, 64", tblbuild::GammaGrid(64, 32), 64},
      {"gamma 22, 2", tblbuild::GammaGrid(2, 22), 2},
      {"the default grid", tblbuild::DefaultGrid(), 17},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.grid.size(), c.points) << c.why;
    EXPECT_EQ(c.grid.front(), 0) << c.why;
    EXPECT_EQ(c.grid.back(), 255) << c.why;
    // The rise must be strict, so no two points may round to the same byte. That is tightest with
    // many points: for gamma 10 and 64 points, the first steps are about 0.77 and 2.04, stored as
    // 1 and 2.
    for (size_t i = 1; i < c.grid.size(); ++i) EXPECT_LT(c.grid[i - 1], c.grid[i]) << c.why << " at " << i;
  }
  // Gamma is given in tenths, so 14 means 1.4.
  EXPECT_EQ(tblbuild::GammaGrid(17, 14), tblbuild::EvenGrid(17)) << "gamma 1.4 places the points evenly";
  // Point i sits where the gamma curve reaches i / (n - 1): higher for a
  // larger gamma.
  EXPECT_EQ(tblbuild::GammaGrid(17, 22)[8], 164);
  // Point 8 of 17 is half way, and its place is 255 * 0.5^(1.4 / gamma): about 96.6, stored as 97,
  // for gamma 1.0, and about 164 for gamma 2.2.
  EXPECT_EQ(tblbuild::GammaGrid(17, 10)[8], 97);
  std::vector<std::vector<uint8_t>> lists = tblbuild::GammaGridLists(9);
  ASSERT_EQ(lists.size(), 5u);
  EXPECT_EQ(lists[0], tblbuild::GammaGrid(9, 32)) << "first the list of gamma 32";
  EXPECT_EQ(lists[4], tblbuild::GammaGrid(9, 22)) << "fifth the list of gamma 22";
  // Counts outside 2 to 64 give an empty grid.
  EXPECT_TRUE(tblbuild::EvenGrid(1).empty());
  EXPECT_TRUE(tblbuild::EvenGrid(65).empty());
  // Two points per axis need 2 * 2 * 2 = 8 bytes per plane, so 7 bytes are refused with an empty
  // block. The next check passes a full 8 bytes, leaving the unequal lists as the reason.
  EXPECT_TRUE(tblbuild::ColourTableBlock({{0, 255}}, tblbuild::Bytes(7)).empty()) << "not a whole plane";
  EXPECT_TRUE(tblbuild::ColourTableBlock({{0, 255}, {0, 9, 255}}, tblbuild::Bytes(8)).empty()) << "lengths differ";
}

// Blocks 1 and 2 have the same curves, but only the first is scrambled, so the second serves as
// the expected plain form.
TEST(TblBuild, ReadyMadeHalftoningBlocks) {
  const std::string src =
      "block KWHT 1\n  ready curves\n  scramble\n  curve identity\n  curve gamma 1.2\nend\n"
      "block KWHT 2\n  ready curves\n  curve identity\n  curve gamma 1.2\nend\n"
      "block KWHT 3\n  ready dither 1 2\nend\n"
      "block KWHT 4\n  ready noise 7 16 16\nend\n"
      "block KWHT 5\n  ready coef 3 16 16\nend\n"
      "block KWHT 6\n  ready pair 0 4 5 3 1 16 8\nend\n"
      "block KWHT 7\n  ready pair 1 5 4 2 1 16 8\nend\n";
  tblbuild::TableFile f;
  std::string error;
  ASSERT_TRUE(tblbuild::Compile(src, "", &f, &error)) << error;
  ASSERT_EQ(f.blocks.size(), 7u);
  // Matched to the blocks by index. The two pair blocks differ in form, and the form shows in the
  // name's last digit.
  const struct {
    const char* name;
    size_t size;  // 0: not checked
  } want[] = {{"HTTCS000", 600 * 2 + 48},    {"HTTCS000", 600 * 2 + 48},
              {"HTDTM000", 2 * 64 + 8 + 88}, {"HTMDTBL000", 2 * 256 + 2312},
              {"HTEDCOFTBL000", 0},          {"HTEDSEPTBL000", 0},
              {"HTEDSEPTBL001", 0}};
  for (size_t i = 0; i < 7; ++i) {
    // HtValidate unscrambles the buffer it is given, so it gets a copy and the compiled block
    // stays as stored for the comparisons further down.
    tblbuild::Bytes b = f.blocks[i].data;
    uint32_t flags;
    // The flags at offset 12 are read before validation, while the block is still in its stored
    // form.
    memcpy(&flags, b.data() + 12, 4);
    EXPECT_EQ(flags != 0, i == 0) << "only the first block is stored scrambled";
    ASSERT_EQ(HtValidate(b.data(), b.size()), 0) << i;
    EXPECT_TRUE(HtHasName(b.data(), want[i].name)) << i;
    if (want[i].size) {
      EXPECT_EQ(b.size(), want[i].size) << i;
    }
  }
  tblbuild::Bytes plain = f.blocks[0].data;
  ASSERT_EQ(HtValidate(plain.data(), plain.size()), 0);
  EXPECT_EQ(plain, f.blocks[1].data) << "unscrambled, the first block is the second";
  // Compares the stored forms, which must still differ because validation ran on copies only.
  EXPECT_NE(f.blocks[0].data, f.blocks[1].data);
  // The dump shows the item tree and compiles back to the same blocks.
  const std::string dump = tblbuild::Dump(f);
  EXPECT_NE(dump.find("ready-made block, stored scrambled"), std::string::npos);
  EXPECT_NE(dump.find("name \"HTBINGRID000\""), std::string::npos);
  EXPECT_NE(dump.find("array of 256 signed 2-byte values (descriptor 0x44000100)"), std::string::npos);
  tblbuild::TableFile again;
  ASSERT_TRUE(tblbuild::Compile(dump, "", &again, &error)) << error;
  ASSERT_EQ(again.blocks.size(), f.blocks.size());
  // For the first block this compares scrambled bytes, so the dump has to bring back the stored
  // form and not the plain one.
  for (size_t i = 0; i < f.blocks.size(); ++i) EXPECT_EQ(again.blocks[i].data, f.blocks[i].data) << i;
  EXPECT_EQ(tblbuild::HtTree({1, 2, 3}), "") << "no block, no tree";
}

}  // namespace
