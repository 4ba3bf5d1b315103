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

std::string ModelSource() {
  std::ifstream f(TL_TABLE_SOURCE);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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
    EXPECT_EQ(Build(tblbuild::Dump(read), ""), one) << model;
  }
  // The two files differ only in the model name and the file name.
  tblbuild::TableFile a, b;
  std::string error;
  ASSERT_TRUE(tblbuild::Compile(src, "A", &a, &error));
  ASSERT_TRUE(tblbuild::Compile(src, "B", &b, &error));
  EXPECT_EQ(a.info.substr(0, 5), "QD210");
  EXPECT_EQ(b.info.substr(0, 5), "QD250");
  EXPECT_EQ(a.info.substr(16, 16), b.info.substr(16, 16)) << "one digest: the same blocks";
  ASSERT_EQ(a.blocks.size(), b.blocks.size());
  for (size_t i = 0; i < a.blocks.size(); ++i) EXPECT_EQ(a.blocks[i].data, b.blocks[i].data);
}

TEST(TblBuild, AnyBlockChangeChangesTheFirst32InfoBytes) {
  tblbuild::TableFile base;
  std::string error;
  ASSERT_TRUE(tblbuild::Compile(ModelSource(), "A", &base, &error));
  const std::string head = base.info.substr(0, 32);
  for (size_t i = 0; i < base.blocks.size(); ++i) {
    for (int change = 0; change < 3; ++change) {
      std::vector<tblbuild::Block> blocks = base.blocks;
      if (change == 0 && !blocks[i].data.empty()) blocks[i].data.back() ^= 1;
      if (change == 1) blocks[i].data.push_back(0);
      if (change == 2) blocks[i].id ^= 0x100;
      std::string info = tblbuild::InfoText("QD210", tblbuild::Digest(blocks), "");
      EXPECT_NE(info.substr(0, 32), head) << "block " << i << " change " << change;
    }
  }
}

TEST(TblBuild, BadSourcesAreRefusedWithTheirLine) {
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
    const bool last = ++n == static_cast<int>(sizeof cases / sizeof cases[0]);
    EXPECT_FALSE(tblbuild::Compile(c.text, last ? "B" : "", &f, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(TblBuild, GeneratedTablesKeepTheirShapes) {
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
    int v = d[8 + 2 * i] | d[9 + 2 * i] << 8;
    EXPECT_LE(v, 4080);
    ++seen[(v * 63 + 2040) / 4080];
  }
  for (int s : seen) EXPECT_EQ(s, 1) << "each of the 64 thresholds once";
  EXPECT_EQ(tblbuild::NoiseTableBlock(7, 16, 16).size(), 8u + 512u + 2048u);
  EXPECT_EQ(tblbuild::NoiseTableBlock(7, 16, 16), tblbuild::NoiseTableBlock(7, 16, 16));
  EXPECT_NE(tblbuild::NoiseTableBlock(7, 16, 16), tblbuild::NoiseTableBlock(8, 16, 16));
  tblbuild::Bytes sep = tblbuild::SeparationBlock(6);
  ASSERT_EQ(sep.size(), 5u + 6u * 4913u);
  EXPECT_EQ(sep[5 + 4912], 0) << "white (the last grid point) takes no cyan";
  EXPECT_GT(sep[5 + 3 * 4913], 200) << "black (the first grid point) takes black ink";
  tblbuild::Bytes m = tblbuild::MatchingBlock({0, 128, 255});
  ASSERT_EQ(m.size(), 9u + 81u);
  EXPECT_EQ(m[9 + 27 * 0 + (2 * 3 + 1) * 3 + 0], 255) << "red output follows the red axis";
}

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
  const struct {
    const char* name;
    size_t size;  // 0: not checked
  } want[] = {{"HTTCS000", 600 * 2 + 48},    {"HTTCS000", 600 * 2 + 48},
              {"HTDTM000", 2 * 64 + 8 + 88}, {"HTMDTBL000", 2 * 256 + 2312},
              {"HTEDCOFTBL000", 0},          {"HTEDSEPTBL000", 0},
              {"HTEDSEPTBL001", 0}};
  for (size_t i = 0; i < 7; ++i) {
    tblbuild::Bytes b = f.blocks[i].data;
    uint32_t flags;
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
  EXPECT_NE(f.blocks[0].data, f.blocks[1].data);
  // The dump shows the item tree and compiles back to the same blocks.
  const std::string dump = tblbuild::Dump(f);
  EXPECT_NE(dump.find("ready-made block, stored scrambled"), std::string::npos);
  EXPECT_NE(dump.find("name \"HTBINGRID000\""), std::string::npos);
  EXPECT_NE(dump.find("array of 256 signed 2-byte values (descriptor 0x44000100)"), std::string::npos);
  tblbuild::TableFile again;
  ASSERT_TRUE(tblbuild::Compile(dump, "", &again, &error)) << error;
  ASSERT_EQ(again.blocks.size(), f.blocks.size());
  for (size_t i = 0; i < f.blocks.size(); ++i) EXPECT_EQ(again.blocks[i].data, f.blocks[i].data) << i;
  EXPECT_EQ(tblbuild::HtTree({1, 2, 3}), "") << "no block, no tree";
}

}  // namespace
