// The calibration module: its index reader and names, the stored curves,
// the curve replacement and walk, and whole calls on the landed table file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "calcore.h"
#include "htblock.h"
#include "tblbuild.h"
#include "tltest.h"

// Checks the module from its parts up to the exported call. The first tests feed index text, names
// and stored curves straight to the functions, the next ones replace curves in blocks held in
// memory, and the walk tests write small table files and collect ids from them. The CalCall tests
// run KWCalibration on a real table file and compare result codes, returned names, index text and
// copies. Files are written with paths such as "c/work/..." and opened by the code as C:\work, so
// both spellings must be changed together.
extern "C" uint16_t WINAPI KWCalibration(KWCalibrationRequest*, char*, CalInkAdjustments*, const WCHAR*, const WCHAR*);

namespace {

using kwcal::IndexEntry;

// Passes the full string length, so rows with an embedded zero byte test the reader's own stop and
// not the end of a C string.
std::vector<IndexEntry> Read(const std::string& text, bool* usable) {
  std::vector<IndexEntry> e;
  *usable = kwcal::ReadIndex(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &e);
  return e;
}

TEST(CalIndexReader, LinesFieldsAndLimits) {
  // many holds exactly the 128 lines the reader takes. more adds a 129th, which is left unread and
  // does not make the index unusable.
  std::string many, more;
  for (int i = 0; i < 128; ++i) many += "7,0," + std::to_string(i) + ",0,qvc_15y1.tbl\r\n";
  more = many + "7,0,999,0,qvc_15y2.tbl\r\n";
  // firstValue2 is compared with values[1], the second of the three values. The count and the
  // first-entry columns matter only for usable rows.
  struct Row {
    std::string text;
    bool usable;
    size_t count;
    uint32_t firstValue2;
    const char* firstName;
  } rows[] = {
      {"7,0,31,0,qvc_15y1.tbl\r", true, 1, 31, "qvc_15y1.tbl"},
      {"7,0,31,0,qvc_15y1.tbl\n7,0,32,0,qvc_15y2.tbl\n", true, 2, 31, "qvc_15y1.tbl"},
      {"7,0,31,0,qvc_15y1.tbl\r\n", true, 1, 31, "qvc_15y1.tbl"},
      {"7,0,31,0,qvc_15y1.tbl", true, 1, 31, "qvc_15y1.tbl"},
      {"\r\n\n\r7,0,31,0,qvc_15y1.tbl\r\n\r\n", true, 1, 31, "qvc_15y1.tbl"},
      {" 7 , 0 , 31 , 0 , qvc_15y1.tbl ", true, 1, 31, "qvc_15y1.tbl"},
      {"007,000,0031,0,qvc_15y1.tbl", true, 1, 31, "qvc_15y1.tbl"},
      {"7,0,-1,0,qvc_15y1.tbl", true, 1, 0xFFFFFFFFu, "qvc_15y1.tbl"},
      {"7,0,31,0,abcdefghijk.tbl", true, 1, 31, "abcdefghijk.tbl"},  // 15 characters
      {"7,0,31,0,abcdefghijkl.tbl", false, 0, 0, nullptr},           // 16
      {"7,0,31,0,qvc_15y1.tbl,x", false, 0, 0, nullptr},
      {"7,0,31,qvc_15y1.tbl", false, 0, 0, nullptr},
      {"7,0,3x,0,qvc_15y1.tbl", false, 0, 0, nullptr},
      {"7,0,4294967296,0,qvc_15y1.tbl", false, 0, 0, nullptr},
      {"7,0,31,0,..\\x.tbl", false, 0, 0, nullptr},
      {"7,0,31,0,", false, 0, 0, nullptr},
      {std::string("7,0,31,0,qvc_15y1.tbl\0,garbage\r\n", 32), true, 1, 31, "qvc_15y1.tbl"},
      {std::string("7,0,31,0,qvc_15y1.tbl\r\n7,0,3\0,0,x.tbl", 33), false, 0, 0, nullptr},
      {many, true, 128, 0, "qvc_15y1.tbl"},
      {more, true, 128, 0, "qvc_15y1.tbl"},
  };
  // Two rows carry a zero byte. In the first it follows a whole line, so the garbage after it is
  // never parsed; in the second it cuts the line down to "7,0,3", three fields, and the index is
  // refused.
  for (const Row& r : rows) {
    // Shortened because the long rows hold more than a hundred lines.
    SCOPED_TRACE(r.text.substr(0, 40));
    bool usable;
    auto e = Read(r.text, &usable);
    EXPECT_EQ(usable, r.usable);
    // Entries are not examined after a refusal, since the reader keeps those it took before the
    // bad line.
    if (!r.usable) continue;
    ASSERT_EQ(e.size(), r.count);
    if (!r.count) continue;
    EXPECT_EQ(e[0].id, 7);
    EXPECT_EQ(e[0].values[1], r.firstValue2);
    EXPECT_STREQ(e[0].name, r.firstName);
    // Holds for the row with leading blank lines as well, because numbering counts entries.
    EXPECT_EQ(e[0].line, 1);
  }
}

TEST(CalIndexReader, LineFormatAndIndexName) {
  const uint32_t v[3] = {0, 31, 0};
  EXPECT_EQ(kwcal::IndexLine(7, v, "qvc_15y1.tbl"), "7,0,31,0,qvc_15y1.tbl\r\n");
  char name[16];
  struct {
    int16_t id;
    const char* want;
  } ids[] = {{0, "qvcmc000.ini"}, {7, "qvcmc007.ini"}, {999, "qvcmc999.ini"}};
  for (auto& r : ids) {
    ASSERT_TRUE(kwcal::IndexName("qvcmcya.dll", r.id, name));
    EXPECT_STREQ(name, r.want);
  }
  // 1000 would need a fourth digit; the next case has a module name of three characters where five
  // are needed.
  EXPECT_FALSE(kwcal::IndexName("qvcmcya.dll", 1000, name));
  EXPECT_FALSE(kwcal::IndexName("qvc", 7, name));
}

TEST(CalCopyNames, SequenceAndReuseOfTheOldest) {
  char name[16];
  int drop;
  std::vector<IndexEntry> entries;
  // Without an index the character is '1' at once, and the upper-case source comes out in lower
  // case.
  ASSERT_TRUE(kwcal::NewCopyName("QVC_15YA.TBL", false, entries, name, &drop));
  EXPECT_STREQ(name, "qvc_15y1.tbl");
  const char order[] = "123456789abcdefghijklmnopqrstuvwxyz";
  // Each round lists the name it was given, so the next round must move on to the following
  // character; after 35 rounds none is free.
  for (int i = 0; i < 35; ++i) {
    ASSERT_TRUE(kwcal::NewCopyName("qvc_15ya.tbl", true, entries, name, &drop));
    EXPECT_EQ(name[7], order[i]);
    EXPECT_EQ(drop, -1);
    IndexEntry e{};
    e.line = static_cast<int16_t>(entries.size() + 1);
    e.id = 7;
    e.values[1] = static_cast<uint32_t>(i);
    memcpy(e.name, name, 16);
    entries.push_back(e);
  }
  // Lines are listed newest first here: the oldest is the one with line 1.
  std::swap(entries.front().line, entries.back().line);
  ASSERT_TRUE(kwcal::NewCopyName("qvc_15ya.tbl", true, entries, name, &drop));
  EXPECT_EQ(drop, 34);
  EXPECT_STREQ(name, "qvc_15yz.tbl");
  // Names of other sources are no candidates.
  std::vector<IndexEntry> other(1);
  // Differs from the source at position 6, outside the one replaceable character, so its '1' does
  // not count as taken. The 13 bytes are twelve characters and the zero.
  memcpy(other[0].name, "qvc_15x1.tbl", 13);
  ASSERT_TRUE(kwcal::NewCopyName("qvc_15ya.tbl", true, other, name, &drop));
  EXPECT_STREQ(name, "qvc_15y1.tbl");
  // Neither name has a character to replace: the first has no dot, the second begins with it.
  EXPECT_FALSE(kwcal::NewCopyName("qvc_15ya", false, entries, name, &drop));
  EXPECT_FALSE(kwcal::NewCopyName(".tbl", false, entries, name, &drop));
}

TEST(CalStoredCurves, MonotoneBoundedAndThroughTheRows) {
  // The split follows the plane counts ReplaceCurves uses for raw blocks: four for ids 1200 to
  // 1299, six for 1300 to 1399.
  const int ids4[] = {1201, 1202, 1216}, ids6[] = {1300, 1304, 1306, 1307, 1308, 1309, 1327};
  auto check = [](int id, int planes) {
    for (int adj : {-3, 3}) {
      for (int p = 0; p < planes; ++p) {
        const uint16_t* c = kwcal::StoredCurve(id, adj, p);
        // In a lambda this returns from the lambda only, so a missing curve ends the check of one
        // id and the others still run.
        ASSERT_NE(c, nullptr) << id << " " << adj << " " << p;
        EXPECT_EQ(c[0], 0);
        for (int i = 1; i < 256; ++i) ASSERT_GE(c[i], c[i - 1]) << id << " " << p << " " << i;
        EXPECT_LE(c[255], 4080);
      }
      // The plane just past the last has no row; Overwrite relies on this null to leave such a
      // curve alone.
      EXPECT_EQ(kwcal::StoredCurve(id, adj, planes), nullptr);
    }
  };
  for (int id : ids4) check(id, 4);
  for (int id : ids6) check(id, 6);
  // Lies in the four-plane range but has no stored rows, so range and stored set are separate
  // conditions.
  EXPECT_FALSE(kwcal::IsStoredId(1250));
  struct {
    int id, adj, plane;
    uint16_t rows[5];
  } rows[] = {{1201, -3, 0, {0, 554, 1240, 2276, 4080}},
              {1201, 3, 0, {0, 499, 1116, 2048, 3672}},
              {1304, -3, 3, {0, 1024, 2048, 3072, 4080}},
              {1304, 3, 3, {0, 1024, 2048, 3072, 4080}},
              {1307, 3, 1, {0, 220, 519, 1098, 3032}}};
  // The five positions at which each row's curve is sampled. For 1304, plane 3, the expected
  // numbers are 16 times the position: 64 gives 1024 and 255 gives 4080.
  const int at[5] = {0, 64, 128, 192, 255};
  for (auto& r : rows) {
    const uint16_t* c = kwcal::StoredCurve(r.id, r.adj, r.plane);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c[at[i]], r.rows[i]) << r.id << " " << r.adj << " " << at[i];
  }
}

std::vector<uint16_t> Flat(uint16_t v) { return std::vector<uint16_t>(256, v); }

// Joins two bytes low byte first, the order in which Overwrite stores them.
uint16_t Word(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

TEST(CalReplace, RawBlocks) {
  // Planes 0 to 3 get 0, -3, 3 and -3, so one call covers an untouched plane and both stored
  // adjustments.
  const int16_t adj[7] = {0, -3, 3, -3, 0, 0, 0};
  std::vector<uint8_t> raw(4 * 512, 0x11);
  ASSERT_EQ(kwcal::ReplaceCurves(1201, raw.data(), uint32_t(raw.size()), adj), 0);
  EXPECT_EQ(Word(raw, 128 * 2), 0x1111);                                      // plane 0: adjustment 0
  // Plane 1 starts at byte 512 and its entry 128 lies 256 bytes further, at byte 768.
  EXPECT_EQ(Word(raw, 512 + 128 * 2), kwcal::StoredCurve(1201, -3, 1)[128]);  // plane 1
  EXPECT_EQ(Word(raw, 1024 + 255 * 2), kwcal::StoredCurve(1201, 3, 2)[255]);  // plane 2
  // A block shorter than its curves loses nothing.
  std::vector<uint8_t> shortBlock(4 * 512 - 1, 0x22);
  // One byte short of the 2048 needed. The comparison after it shows that not even the planes that
  // would fit were written.
  EXPECT_EQ(kwcal::ReplaceCurves(1201, shortBlock.data(), uint32_t(shortBlock.size()), adj), kRasterFileError);
  EXPECT_EQ(shortBlock, std::vector<uint8_t>(4 * 512 - 1, 0x22));
  // Six planes need 3072 bytes, and this block has 3070.
  std::vector<uint8_t> six(6 * 512 - 2, 0x22);
  EXPECT_EQ(kwcal::ReplaceCurves(1307, six.data(), uint32_t(six.size()), adj), kRasterFileError);
  // An id the stored set does not hold stays as it is.
  std::vector<uint8_t> other(4 * 512, 0x33);
  EXPECT_EQ(kwcal::ReplaceCurves(1250, other.data(), uint32_t(other.size()), adj), 0);
  EXPECT_EQ(other, std::vector<uint8_t>(4 * 512, 0x33));
}

// Takes the curve indexes and the stated count separately, so that a test can make them disagree.
std::vector<uint8_t> CurveSet(const std::vector<int32_t>& indexes, int32_t count) {
  HtBuilder b("HTTCS000");
  b.Integer(count);
  for (int32_t i : indexes) b.Nested(HtBuildCurve(i, Flat(0x0101).data()));
  return b.Build();
}

TEST(CalReplace, CurveSetBlocks) {
  const int16_t adj[7] = {3, 0, -3, 0, 0, 3, 0};
  // Six curves under an id that has four stored planes, so plane 5 has an adjustment of 3 but no
  // curve to replace it.
  auto block = HtBuildCurveSet({Flat(0x0101), Flat(0x0101), Flat(0x0101), Flat(0x0101), Flat(0x0101), Flat(0x0101)});
  ASSERT_EQ(kwcal::ReplaceCurves(1201, block.data(), uint32_t(block.size()), adj), 0);
  // The curves changed in place must leave a block that still validates.
  ASSERT_EQ(HtValidate(block.data(), block.size()), 0);
  // Items 0 and 1 come before the curves, so plane n is item n + 2 and plane 5 is item 7.
  auto curveOf = [&](uint32_t item) {
    uint32_t d;
    return static_cast<const uint16_t*>(HtGetArray(HtGetNested(block.data(), item), 5, &d));
  };
  EXPECT_EQ(curveOf(2)[200], kwcal::StoredCurve(1201, 3, 0)[200]);
  EXPECT_EQ(curveOf(3)[200], 0x0101);
  EXPECT_EQ(curveOf(4)[200], kwcal::StoredCurve(1201, -3, 2)[200]);
  EXPECT_EQ(curveOf(7)[200], 0x0101);  // plane 5: not in 1201's stored set
  // Curve indexes outside the adjustment record, more curves than the count,
  // and blocks cut short refuse the block.
  for (auto bad : {CurveSet({7}, 1), CurveSet({-1}, 1), CurveSet({0, 1}, 1), CurveSet({0}, 8)}) {
    // Kept for comparison: a refused block must come back byte for byte as it was, which needs the
    // checks to finish before the first write.
    auto copy = bad;
    EXPECT_EQ(kwcal::ReplaceCurves(1201, bad.data(), uint32_t(bad.size()), adj), kRasterFileError);
    EXPECT_EQ(bad, copy);
  }
  auto cut = HtBuildCurveSet({Flat(1)});
  // The buffer is whole and only the stated size is four bytes less, so the refusal must come from
  // checking the size.
  EXPECT_EQ(kwcal::ReplaceCurves(1201, cut.data(), uint32_t(cut.size() - 4), adj), kRasterFileError);
}

// A table file in the test's root with the given blocks.
void PutTable(const std::string& rel, std::vector<tblbuild::Block> blocks, const std::string& info = "model") {
  tblbuild::TableFile f;
  // The digest has to be taken before the next line moves the blocks away.
  f.info = tblbuild::InfoText(info, tblbuild::Digest(blocks), "test");
  f.blocks = std::move(blocks);
  auto bytes = tblbuild::Write(f);
  tltest::WriteRootFile(rel, std::string(bytes.begin(), bytes.end()));
}

tblbuild::Block Blk(uint32_t kind, uint32_t id, tblbuild::Bytes data) {
  tblbuild::Block b;
  b.kind = kind;
  b.id = id;
  b.data = std::move(data);
  return b;
}

// Writes the blocks to the same file each time, then opens and walks it; the ids come back in the
// order of discovery.
std::vector<uint16_t> Walk(std::vector<tblbuild::Block> blocks) {
  PutTable("c/walk/w.tbl", std::move(blocks));
  TblFileHandle f;
  TblInitHandle(&f, "w.tbl", u"C:\\walk");
  std::vector<uint16_t> ids;
  EXPECT_EQ(TblOpen(&f, 0), 0);
  EXPECT_EQ(kwcal::CollectCurveIds(&f, &ids), 0);
  TblClose(&f);
  return ids;
}

TEST(CalWalk, VersionsAndStrides) {
  tblbuild::EntryFields a, b;
  a.curve = 1201;
  b.curve = 1307;
  b.step = 1;
  using V = std::vector<uint16_t>;
  // Version 0 with flags in bits 8 to 15, versions 1 and 2, stride 80.
  EXPECT_EQ(Walk({Blk(8, 1000, tblbuild::KwdbBlock(0x0300, 0, {a, b}, 0))}), (V{1201, 1307}));
  // The entries are swapped against the case before, which shows that the order comes from the
  // block and not from sorting.
  EXPECT_EQ(Walk({Blk(8, 1001, tblbuild::KwdbBlock(0x00010001, 0, {b, a}, 1))}), (V{1307, 1201}));
  // The third entry repeats the first id and must not be listed twice.
  EXPECT_EQ(Walk({Blk(8, 1016, tblbuild::KwdbBlock(2, 80, {a, b, a}, 2))}), (V{1201, 1307}));
  // Print modes outside the walked list give nothing; nor does a stride
  // below the entry size or an unknown version.
  EXPECT_EQ(Walk({Blk(8, 1019, tblbuild::KwdbBlock(2, 0, {a}, 2))}), V{});
  EXPECT_EQ(Walk({Blk(8, 1000, tblbuild::KwdbBlock(2, 74, {a}, 2))}), V{});
  EXPECT_EQ(Walk({Blk(8, 1000, tblbuild::KwdbBlock(3, 80, {a}, 2))}), V{});
  // Block 1128 comes first in the file but mode 128 is last in the walk, so the id of block 1000
  // is found first.
  EXPECT_EQ(Walk({Blk(8, 1128, tblbuild::KwdbBlock(1, 0, {b}, 1)), Blk(8, 1000, tblbuild::KwdbBlock(1, 0, {a}, 1))}),
            (V{1201, 1307}));
  // The landed table files.
  for (const char* name : {"qvc_15ya.tbl", "qvc_15yb.tbl"}) {
    tblbuild::Bytes bytes;
    ASSERT_TRUE(tblbuild::ReadHostFile(std::string(TL_TABLES_DIR) + "/" + name, &bytes));
    tltest::WriteRootFile("c/walk/w.tbl", std::string(bytes.begin(), bytes.end()));
    TblFileHandle f;
    TblInitHandle(&f, "w.tbl", u"C:\\walk");
    std::vector<uint16_t> ids;
    ASSERT_EQ(TblOpen(&f, 0), 0);
    EXPECT_EQ(kwcal::CollectCurveIds(&f, &ids), 0);
    TblClose(&f);
    // Compared as sets: for the real files the test fixes which ids occur, not their order.
    EXPECT_EQ(std::set<uint16_t>(ids.begin(), ids.end()), (std::set<uint16_t>{1201, 1304, 1307})) << name;
  }
}

// Whole calls on the landed QD250 table file in C:\drv, copies in C:\work.
class CalCall : public ::testing::Test {
 protected:
  void SetUp() override {
    tblbuild::Bytes bytes;
    ASSERT_TRUE(tblbuild::ReadHostFile(std::string(TL_TABLES_DIR) + "/qvc_15ya.tbl", &bytes));
    source_ = std::string(bytes.begin(), bytes.end());
    tltest::WriteRootFile("c/drv/qvc_15ya.tbl", source_);
    // Writing a placeholder file makes the work folder exist before the first call.
    tltest::WriteRootFile("c/work/.keep", "");
    // Removes the index an earlier test may have left, so each test begins without listed copies.
    DeleteFileW(u"C:\\work\\qvcmc007.ini");
  }
  // value goes into value2, the third field of an index line. The index name is made from
  // "qvcmcya.dll" and id 7, giving qvcmc007.ini.
  uint16_t Call(uint32_t value, CalInkAdjustments ink, const char* table = "qvc_15ya.tbl", int16_t mode = 1,
                const WCHAR* work = u"C:\\work") {
    KWCalibrationRequest r{};
    r.id = 7;
    r.mode = mode;
    r.value2 = value;
    memset(names_, 0, sizeof names_);
    strcpy(names_, table);
    strcpy(names_ + 32, "qvcmcya.dll");
    return KWCalibration(&r, names_, &ink, u"C:\\drv", work);
  }
  // Bounded by the field size, so a name without a terminating zero would not run on into the
  // module name.
  std::string Result() const { return std::string(names_ + 16, strnlen(names_ + 16, 16)); }
  static std::string Index() { return tltest::ReadRootFile("c/work/qvcmc007.ini"); }
  static CalInkAdjustments Ink(int16_t c, int16_t m = 0) {
    CalInkAdjustments a{};
    a.c = c;
    a.m = m;
    return a;
  }
  std::string source_;
  char names_[160];
};

TEST_F(CalCall, RefusalsAndNoCalibration) {
  // 2 is not among the accepted adjustments; the refusal still hands back the source name.
  EXPECT_EQ(Call(31, Ink(2)), 128);
  EXPECT_EQ(Result(), "qvc_15ya.tbl");
  EXPECT_EQ(Call(31, Ink(3), "qvc_15ya.tbl", 2), 128);
  // The -8 settles the call at once: success with the source name, whatever the magenta value asks
  // for.
  EXPECT_EQ(Call(31, Ink(-8, 3)), 0);
  EXPECT_EQ(Result(), "qvc_15ya.tbl");
  // Without a dot no copy name can be formed, and the result keeps the name just as it was passed.
  EXPECT_EQ(int16_t(Call(31, Ink(3), "qvc_15ya")), kRasterBadArgument);
  EXPECT_EQ(Result(), "qvc_15ya");
  // The folder passed here is not there, so the copy cannot be created.
  EXPECT_EQ(int16_t(Call(31, Ink(3), "qvc_15ya.tbl", 1, u"C:\\missing")), kRasterFileError);
  EXPECT_EQ(Result(), "qvc_15ya.tbl");
  EXPECT_EQ(int16_t(Call(31, Ink(3), "nosuch.tbl")), kRasterFileError);
  // None of the calls above may leave an index line, since none produced a copy.
  EXPECT_EQ(tltest::ReadRootFile("c/work/qvcmc007.ini"), "");
}

TEST_F(CalCall, CopyMadeListedReusedAndRebuilt) {
  ASSERT_EQ(Call(31, Ink(0)), 0);
  EXPECT_EQ(Result(), "qvc_15y1.tbl");
  EXPECT_EQ(Index(), "7,0,31,0,qvc_15y1.tbl\r\n");
  EXPECT_TRUE(tltest::ReadRootFile("c/work/qvc_15y1.tbl") == source_);  // adjustments 0: the curves stay

  ASSERT_EQ(Call(32, Ink(3, -3)), 0);
  EXPECT_EQ(Result(), "qvc_15y2.tbl");
  EXPECT_EQ(Index(), "7,0,31,0,qvc_15y1.tbl\r\n7,0,32,0,qvc_15y2.tbl\r\n");
  const std::string calibrated = tltest::ReadRootFile("c/work/qvc_15y2.tbl");
  // Curves are overwritten in place and stored at their old size, so the copy is as long as the
  // source.
  ASSERT_EQ(calibrated.size(), source_.size());
  EXPECT_FALSE(calibrated == source_);
  char a[33] = {}, b[33] = {};
  ASSERT_EQ(TblReadInfoText("qvc_15y2.tbl", u"C:\\work", a, 33), 0);
  ASSERT_EQ(TblReadInfoText("qvc_15ya.tbl", u"C:\\drv", b, 33), 0);
  // Equal information texts in spite of changed curves are what lets the next call recognize the
  // copy as current.
  EXPECT_STREQ(a, b);

  // Found: reused as it is.
  tltest::WriteRootFile("c/work/qvc_15y2.tbl", calibrated);
  ASSERT_EQ(Call(32, Ink(3, -3)), 0);
  EXPECT_EQ(Result(), "qvc_15y2.tbl");
  // A changed source (another information text) rebuilds it, index unchanged.
  std::string changed = source_;
  // Bytes 4 to 7 of the table file hold the offset of its information record.
  uint32_t infoOffset;
  memcpy(&infoOffset, changed.data() + 4, 4);
  // Flips one bit of the text, enough to make the 32-byte comparison fail.
  changed[infoOffset + 8] ^= 0x20;
  tltest::WriteRootFile("c/drv/qvc_15ya.tbl", changed);
  ASSERT_EQ(Call(32, Ink(3, -3)), 0);
  EXPECT_EQ(Result(), "qvc_15y2.tbl");
  // The copy now carries the altered byte, which proves it was rebuilt from the changed source
  // under its old name.
  EXPECT_EQ(tltest::ReadRootFile("c/work/qvc_15y2.tbl").substr(infoOffset + 8, 1), changed.substr(infoOffset + 8, 1));
  EXPECT_EQ(Index(), "7,0,31,0,qvc_15y1.tbl\r\n7,0,32,0,qvc_15y2.tbl\r\n");
}

TEST_F(CalCall, IndexRepairs) {
  // No final line break: the new line goes on a line of its own.
  tltest::WriteRootFile("c/work/qvcmc007.ini", "7,0,31,0,qvc_15y1.tbl");
  // The listed name uses '1', so the new copy gets '2'.
  ASSERT_EQ(Call(40, Ink(3)), 0);
  EXPECT_EQ(Index(), "7,0,31,0,qvc_15y1.tbl\r\n7,0,40,0,qvc_15y2.tbl\r\n");
  // Six fields: the index is written anew with the single new line.
  tltest::WriteRootFile("c/work/qvcmc007.ini", "7,0,31,0,qvc_15y5.tbl,x\r\n");
  // An unusable index is not consulted for names, so the choice starts again at '1' although the
  // old line named '5'.
  ASSERT_EQ(Call(41, Ink(3)), 0);
  EXPECT_EQ(Index(), "7,0,41,0,qvc_15y1.tbl\r\n");
  // 35 names taken: the 36th value takes the oldest line's name.
  std::string full;
  const char order[] = "123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 35; ++i)
    full += "7,0," + std::to_string(100 + i) + ",0,qvc_15y" + std::string(1, order[i]) + ".tbl\r\n";
  tltest::WriteRootFile("c/work/qvcmc007.ini", full);
  // The listed values are 100 to 134, so 99 matches no line and needs a name when all 35 are
  // taken.
  ASSERT_EQ(Call(99, Ink(-3)), 0);
  EXPECT_EQ(Result(), "qvc_15y1.tbl");
  // The first line is gone and the new one stands last under the same name, keeping the lines in
  // order of age.
  EXPECT_EQ(Index(), full.substr(full.find('\n') + 1) + "7,0,99,0,qvc_15y1.tbl\r\n");
}

TEST_F(CalCall, ConcurrentCallsKeepTheIndexWellFormed) {
  constexpr int kRounds = 6;
  // Both threads use id 7 and one work folder, so they share an index file and its mutex.
  auto worker = [](uint32_t base) {
    for (int i = 0; i < kRounds; ++i) {
      KWCalibrationRequest r{};
      r.id = 7;
      r.mode = 1;
      // Six rounds with i % 3 request each of three values twice: 10 to 12 in one thread and 20 to
      // 22 in the other.
      r.value2 = base + static_cast<uint32_t>(i % 3);
      char names[160] = {};
      strcpy(names, "qvc_15ya.tbl");
      strcpy(names + 32, "qvcmcya.dll");
      CalInkAdjustments ink{};
      ink.c = 3;
      EXPECT_EQ(KWCalibration(&r, names, &ink, u"C:\\drv", u"C:\\work"), 0);
    }
  };
  std::thread t1(worker, 10), t2(worker, 20);
  t1.join();
  t2.join();
  bool usable;
  const std::string text = Index();
  auto e = Read(text, &usable);
  ASSERT_TRUE(usable) << text;
  // Twelve calls leave six lines, because the second request for a value must find the line of the
  // first.
  ASSERT_EQ(e.size(), 6u) << text;
  std::set<uint32_t> values;
  for (const auto& x : e) {
    values.insert(x.values[1]);
    char info[33] = {}, want[33] = {};
    // Each listed copy has to exist and carry the source's information text.
    ASSERT_EQ(TblReadInfoText(x.name, u"C:\\work", info, 33), 0) << x.name;
    ASSERT_EQ(TblReadInfoText("qvc_15ya.tbl", u"C:\\drv", want, 33), 0);
    EXPECT_STREQ(info, want);
  }
  // Together with the line count this shows that no value was listed twice and none was lost.
  EXPECT_EQ(values.size(), 6u);
}

}  // namespace
