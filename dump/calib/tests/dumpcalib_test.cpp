// The dump module's calibration step: value texts, work folders, index
// names, the index walk beside the calibration module's reader, and the
// lookup of copies the real calibration module made.
#include "dumpcalib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "calcore.h"
#include "tblbuild.h"
#include "tblfile.h"
#include "tltest.h"

namespace {

// Rows with ok false check only the return value. Fields a row leaves out are zero, so short rows
// also check that the inks they do not name come out as 0.
TEST(CalValueText, Table) {
  struct Row {
    const char* text;
    int16_t mode;
    bool ok;
    uint32_t value;
    int16_t c, m, k, lc, ly;
  } rows[] = {
      {"", 1, false},
      {",", 1, false},
      {"1F", 1, false},
      {"1F,", 1, false},
      {"1F,C3,M-3", 1, true, 0x1F, 3, -3, 0, 0, 0},
      {"1f,c3", 1, true, 0xC3},  // "c" is no adjustment: a later value
      {"1F,C", 1, false},
      {"1F,LQ3", 1, true, 0x1F},
      {"1F,LC-8", 1, true, 0x1F, 0, 0, 0, -8, 0},
      {"1F,LY+A,K10", 1, true, 0x1F, 0, 0, 0x10, 0, 10},
      {"FFFFFFFF,C0", 1, true, 0xFFFFFFFFu},
      {"100000000,C0", 1, false},
      {"FFFFFFFF", 1, false},
      {"G,1F,C3", 1, false},
      {"1,2,1F,C3", 1, true, 0x1F, 3},
      {"1F,C3,M-3", 2, true, 0x1F, 3, -3},
      {"1F,C3,M-3", 3, true, 0x1F, 3, -3},
      {"1F,C3", 4, false},
      {"1F,C8000", 1, false},
      {"1F,C-8000", 1, true, 0x1F, -0x8000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " mode " + std::to_string(r.mode));
    KWCalibrationRequest q{};
    CalInkAdjustments ink{};
    // A value set beforehand shows that a successful parse replaces the whole structure, including
    // inks the text does not mention.
    ink.y = 77;
    ASSERT_EQ(CalParseValueText(r.text, r.mode, &q, &ink), r.ok);
    if (!r.ok) continue;
    // The value must appear under its mode's field alone: 0x1F goes to value 2 in mode 1, value 3
    // in mode 2 and value 1 in mode 3, with the other two at 0.
    EXPECT_EQ(q.value1, r.mode == 3 ? r.value : 0u);
    EXPECT_EQ(q.value2, r.mode == 1 ? r.value : 0u);
    EXPECT_EQ(q.value3, r.mode == 2 ? r.value : 0u);
    EXPECT_EQ(ink.c, r.c);
    EXPECT_EQ(ink.m, r.m);
    EXPECT_EQ(ink.y, 0);
    EXPECT_EQ(ink.k, r.k);
    EXPECT_EQ(ink.lc, r.lc);
    EXPECT_EQ(ink.lm, 0);
    EXPECT_EQ(ink.ly, r.ly);
  }
}

TEST(CalWorkFolder, Shapes) {
  WCHAR out[kCalFolderChars];
  ASSERT_TRUE(CalWorkFolder(u"C:\\WINNT\\system32\\spool\\drivers\\w32x86\\3", u"P", out));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"C:\\KWPrinter\\QVMWINNT\\P");
  // A backslash right after the first folder is enough; nothing has to follow it. Spaces in the
  // driver name are kept.
  ASSERT_TRUE(CalWorkFolder(u"D:\\A\\", u"Vorel QD250 Printer", out));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"D:\\KWPrinter\\QVMA\\Vorel QD250 Printer");
  // The three refusals are a folder without ":\", a first folder with no backslash behind it, and
  // an empty driver name.
  EXPECT_FALSE(CalWorkFolder(u"C:/WINNT/system32", u"P", out));
  EXPECT_FALSE(CalWorkFolder(u"C:\\WINNT", u"P", out));
  EXPECT_FALSE(CalWorkFolder(u"C:\\WINNT\\x", u"", out));
  // "C:\KWPrinter\QVMW\" is 18 characters: names of 241 and 242 give 259 and 260.
  std::u16string name241(241, u'n'), name242(242, u'n');
  ASSERT_TRUE(CalWorkFolder(u"C:\\W\\x", reinterpret_cast<const WCHAR*>(name241.c_str()), out));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)).size(), 259u);
  EXPECT_FALSE(CalWorkFolder(u"C:\\W\\x", reinterpret_cast<const WCHAR*>(name242.c_str()), out));
}

TEST(CalIndexFileName, Ids) {
  char name[16];
  struct {
    int16_t id;
    const char* want;
  } rows[] = {{0, "qvcmc000.ini"}, {7, "qvcmc007.ini"}, {999, "qvcmc999.ini"}};
  // Only the first five characters of the module name count, so "qvcmcya.dll" gives "qvcmc". The
  // ids 0 and 999 are the ends of the accepted range, and "qvcm" below is one character too short.
  for (auto& r : rows) {
    ASSERT_TRUE(CalIndexFileName("qvcmcya.dll", r.id, name));
    EXPECT_STREQ(name, r.want);
  }
  EXPECT_FALSE(CalIndexFileName("qvcmcya.dll", -1, name));
  EXPECT_FALSE(CalIndexFileName("qvcm", 7, name));
}

// One table of index texts read by both readers: whether the dump module's
// walk finds the line of id 7, value 31, and whether the calibration
// module's reader takes the index as usable.
TEST(CalIndexReaders, OneTableBothReaders) {
  std::string lines128, lines129;
  for (int i = 0; i < 127; ++i) lines128 += "7,0," + std::to_string(1000 + i) + ",0,qvc_15y2.tbl\r\n";
  lines129 = lines128 + "7,0,2000,0,qvc_15y2.tbl\r\n" + "7,0,31,0,qvc_15y1.tbl\r\n";
  lines128 += "7,0,31,0,qvc_15y1.tbl\r\n";
  struct Row {
    // Rows with a zero byte give their length explicitly, since a plain literal would end there.
    // One of them is split in two so that the digit after \0 is not read as part of the escape.
    std::string text;
    bool found;   // CalFindCopy's walk (the name kept as it stands)
    // Usable and listed are separate results: the reader can accept an index and still leave value
    // 31 out, as with 129 lines.
    bool usable;  // the calibration module's reader
    bool listed;  // ... and it lists value 31
  } rows[] = {
      {"7,0,31,0,qvc_15y1.tbl\r", true, true, true},
      {"7,0,31,0,qvc_15y1.tbl\n", true, true, true},
      {"7,0,31,0,qvc_15y1.tbl\r\n", true, true, true},
      {"7,0,31,0,qvc_15y1.tbl", true, true, true},
      {"\r\n\r\n7,0,31,0,qvc_15y1.tbl\r\n\n", true, true, true},
      {" 7,0,31,0,qvc_15y1.tbl", false, true, true},
      {"7,0,31,0,qvc_15y1.tbl ", true, true, true},
      {"007,0,0031,0,qvc_15y1.tbl", true, true, true},
      {"7,0,-1,0,qvc_15y1.tbl\r\n7,0,31,0,qvc_15y1.tbl", false, true, true},
      {"7,0,31,0,abcdefghijk.tbl", true, true, true},
      {"7,0,31,0,abcdefghijkl.tbl", false, false, false},
      {"7,0,31,0,qvc_15y1.tbl,x", false, false, false},
      {"7,0,31,qvc_15y1.tbl", false, false, false},
      {std::string("7,0,31,0,qvc_15y1.tbl\0x", 23), true, true, true},
      {std::string("7,0,3\0"
                   "1,0,qvc_15y1.tbl",
                   22),
       false, false, false},
      {lines128, true, true, true},
      {lines129, true, true, false},
  };
  KWCalibrationRequest r{};
  r.id = 7;
  r.mode = 1;
  // In mode 1 only the id and the third field are compared, so 31 has to match the field after
  // "7,0,".
  r.value2 = 31;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40));
    char name[16] = {};
    const auto* data = reinterpret_cast<const uint8_t*>(row.text.data());
    EXPECT_EQ(CalMatchIndex(data, row.text.size(), &r, name), row.found ? 1 : 0);
    if (row.found) {
      // The walk keeps a trailing space as part of the name, so that row expects "qvc_15y1.tbl "
      // with the space. The 15-character name is the longest that fits the field with its
      // terminator.
      const char* want = row.text.find("abcdefghijk") != std::string::npos ? "abcdefghijk.tbl"
                         : row.text.back() == ' '                          ? "qvc_15y1.tbl "
                                                                           : "qvc_15y1.tbl";
      EXPECT_STREQ(name, want);
    }
    std::vector<kwcal::IndexEntry> entries;
    EXPECT_EQ(kwcal::ReadIndex(data, row.text.size(), &entries), row.usable);
    bool listed = false;
    // values[1] is the second value of the line, the one the walk compares as value 2.
    for (const auto& e : entries) listed = listed || (e.id == 7 && e.values[1] == 31);
    EXPECT_EQ(listed, row.listed);
  }
  // The match rule of each mode.
  struct {
    int16_t mode;
    uint32_t v1, v2, v3;
    int want;
  } modes[] = {{1, 9, 2, 9, 1}, {2, 9, 9, 3, 1}, {3, 1, 9, 9, 1}, {4, 9, 2, 3, 1}, {4, 9, 2, 9, 0},
               {5, 1, 9, 3, 1}, {6, 1, 2, 9, 1}, {6, 1, 9, 9, 0}, {7, 1, 2, 3, 0}};
  const std::string line = "5,1,2,3,a.tbl";
  for (auto& m : modes) {
    KWCalibrationRequest q{};
    q.id = 5;
    q.mode = m.mode;
    q.value1 = m.v1;
    q.value2 = m.v2;
    q.value3 = m.v3;
    char name[16];
    EXPECT_EQ(CalMatchIndex(reinterpret_cast<const uint8_t*>(line.data()), line.size(), &q, name), m.want) << m.mode;
  }
}

// The real calibration module in the printer-driver folder under its model
// name, copies in C:\work.
constexpr char kDriverDir[] = "c/WINDOWS/system32/spool/drivers/w32x86/3";
// The same folder as kDriverDir in Windows form; the two must change together, or the files SetUp
// writes are not where the lookup searches.
constexpr char16_t kDriverFolder[] = u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3";

// Each test starts with a fresh source table, the module linked under its DLL name and no index,
// so the first copy made is expected to be qvc_15y1.tbl.
class CalLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    tblbuild::Bytes bytes;
    ASSERT_TRUE(tblbuild::ReadHostFile(std::string(TL_TABLES_DIR) + "/qvc_15ya.tbl", &bytes));
    // Files of their own: the root's driver folder may hold links into the build.
    unlink((tltest::Root() + "/" + kDriverDir + "/qvc_15ya.tbl").c_str());
    unlink((tltest::Root() + "/" + kDriverDir + "/qvcmcya.dll").c_str());
    tltest::WriteRootFile(std::string(kDriverDir) + "/qvc_15ya.tbl", std::string(bytes.begin(), bytes.end()));
    tltest::LinkRootFile(std::string(kDriverDir) + "/qvcmcya.dll", tltest::BinDir() + "/qvcmcya.so");
    tltest::WriteRootFile("c/work/.keep", "");
    // An index left by an earlier test would make the first lookup find a copy and could change
    // the name of the next one.
    DeleteFileW(u"C:\\work\\qvcmc007.ini");
    memset(&job_, 0, sizeof job_);
    job_.request.id = 7;
    job_.request.mode = 1;
    job_.request.value2 = 0x1F;
    strcpy(job_.names, "qvc_15ya.tbl");
    // The name buffer holds the source at 0, the result at 16 and the module at 32.
    strcpy(job_.names + 32, "qvcmcya.dll");
    job_.ink.c = 3;
    // Seven characters and the terminator at two bytes each make 16 bytes.
    memcpy(job_.workFolder, u"C:\\work", 16);
    memcpy(job_.driverFolder, kDriverFolder, sizeof kDriverFolder);
  }
  int Find() { return CalFindCopy(&job_.request, job_.names, job_.workFolder, job_.driverFolder); }
  std::string Result() const { return std::string(job_.names + 16, strnlen(job_.names + 16, 16)); }
  CalJob job_;
};

TEST_F(CalLookup, CopyMadeFoundAndChecked) {
  EXPECT_EQ(Find(), 0);  // no index yet
  ASSERT_TRUE(CalInvoke(&job_));
  EXPECT_EQ(Result(), "qvc_15y1.tbl");
  // The lookup clears the result field first, so the name seen afterwards comes from the index and
  // not from the module call.
  EXPECT_EQ(Find(), 1);
  EXPECT_EQ(Result(), "qvc_15y1.tbl");
  EXPECT_EQ(CalSameSource(job_.names, job_.workFolder, job_.driverFolder), 1);
  // Another value is not listed.
  job_.request.value2 = 0x20;
  EXPECT_EQ(Find(), 0);
  EXPECT_EQ(Result(), "");
  job_.request.value2 = 0x1F;
  // A copy whose information text differs is not used.
  std::string copy = tltest::ReadRootFile("c/work/qvc_15y1.tbl");
  uint32_t info;
  // The four bytes at offset 4 locate the information block, whose text starts 8 bytes in. Byte 31
  // is the last of the 32 compared, so this change also shows that the comparison covers the full
  // length.
  memcpy(&info, copy.data() + 4, 4);
  copy[info + 8 + 31] ^= 1;
  tltest::WriteRootFile("c/work/qvc_15y1.tbl", copy);
  EXPECT_EQ(Find(), 0);
  EXPECT_EQ(Result(), "");
  // Missing copy, bad arguments.
  DeleteFileW(u"C:\\work\\qvc_15y1.tbl");
  // The index still lists the copy, but the file cannot be opened, so the answer is 0 and not an
  // error.
  EXPECT_EQ(Find(), 0);
  job_.request.mode = 0;
  EXPECT_EQ(Find(), kRasterBadArgument);
  job_.request.mode = 1;
  // An empty module name leaves nothing to build the index name from, so it is a bad argument even
  // with a valid mode.
  job_.names[32] = 0;
  EXPECT_EQ(Find(), kRasterBadArgument);
}

TEST_F(CalLookup, ModuleMissingOrRefusing) {
  strcpy(job_.names + 32, "qvcmcyb.dll");  // not in the driver folder
  EXPECT_FALSE(CalInvoke(&job_));
  strcpy(job_.names + 32, "qvcmcya.dll");
  job_.ink.m = 2;
  EXPECT_FALSE(CalInvoke(&job_));
  // On refusing these adjustments the module leaves the source table's name as the result, so the
  // return value has to be checked before the name is used.
  EXPECT_EQ(Result(), "qvc_15ya.tbl");
  // A name with a path in it is no plain file name.
  strcpy(job_.names + 32, "..\\x.dll");
  EXPECT_FALSE(CalInvoke(&job_));
}

}  // namespace
