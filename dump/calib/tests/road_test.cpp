// Through the real libraries: rpxrender prints to a file on the root's
// QD250 printer (tlrender, rasterpost, prnmodelb, qvmopya and the calibration
// module qvcmcya.dll from the driver folder) with calibration values in its
// printer data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tltest.h"

namespace {

const std::string kWork = "c/KWPrinter/QVMWINDOWS/Vorel QD250 Printer";
const std::string kDriver = "c/WINDOWS/system32/spool/drivers/w32x86/3";

int Run(const std::string& args) {
  const std::string cmd = "'" + tltest::Program("rpxrender") + "' --printer 'Vorel QD250 Printer' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256];
  while (fread(buf, 1, sizeof buf, p) > 0) {
  }
  return pclose(p);
}

// The stream of the sample page printed with a calibration value text.
std::string Print(const std::string& value) {
  EXPECT_EQ(Run("--printer-data 'QvmSLM_HCU=" + value + "'"), 0);
  const std::string out = tltest::Root() + "/calib-page.bin";
  EXPECT_EQ(Run("--model QD250 --page sample --depth 24 --colour 1 --format 6 --out '" + out + "'"), 0);
  std::string bytes = tltest::ReadRootFile("calib-page.bin");
  EXPECT_FALSE(bytes.empty()) << value;
  return bytes;
}

std::string InfoOf(const std::string& table) {
  uint32_t at;
  if (table.size() < 8) return "";
  memcpy(&at, table.data() + 4, 4);
  return at + 8 + 32 <= table.size() ? table.substr(at + 8, 32) : "";
}

TEST(CalRoad, DocumentPrintsFromTheCalibratedCopy) {
  ASSERT_EQ(tltest::RunMkroot(), 0);
  const std::string plain = Print("1F,C-8");  // -8: no calibration
  EXPECT_EQ(tltest::ReadRootFile(kWork + "/qvcmc007.ini"), "");

  const std::string calibrated = Print("1F,C3,M-3");
  EXPECT_NE(calibrated == plain, true) << "the page prints with the copy's curves";
  EXPECT_EQ(tltest::ReadRootFile(kWork + "/qvcmc007.ini"), "7,0,31,0,qvc_15y1.tbl\r\n");
  const std::string source = tltest::ReadRootFile(kDriver + "/qvc_15ya.tbl");
  const std::string copy = tltest::ReadRootFile(kWork + "/qvc_15y1.tbl");
  ASSERT_EQ(copy.size(), source.size());
  EXPECT_EQ(InfoOf(copy), InfoOf(source));

  // Reused: the same page, the index as it was.
  EXPECT_TRUE(Print("1F,C3,M-3") == calibrated);
  EXPECT_EQ(tltest::ReadRootFile(kWork + "/qvcmc007.ini"), "7,0,31,0,qvc_15y1.tbl\r\n");
  // A copy of unchanged curves prints as the source does.
  EXPECT_TRUE(Print("20,C0") == plain);
  EXPECT_EQ(tltest::ReadRootFile(kWork + "/qvcmc007.ini"), "7,0,31,0,qvc_15y1.tbl\r\n7,0,32,0,qvc_15y2.tbl\r\n");

  // A changed source (its own file now, not the build's) rebuilds the copy
  // under the same name.
  std::string changed = source;
  uint32_t info;
  memcpy(&info, changed.data() + 4, 4);
  changed[info + 8 + 20] ^= 1;
  ASSERT_EQ(unlink((tltest::Root() + "/" + kDriver + "/qvc_15ya.tbl").c_str()), 0);
  tltest::WriteRootFile(kDriver + "/qvc_15ya.tbl", changed);
  EXPECT_TRUE(Print("1F,C3,M-3") == calibrated);
  EXPECT_EQ(InfoOf(tltest::ReadRootFile(kWork + "/qvc_15y1.tbl")), InfoOf(changed));
  EXPECT_EQ(tltest::ReadRootFile(kWork + "/qvcmc007.ini"), "7,0,31,0,qvc_15y1.tbl\r\n7,0,32,0,qvc_15y2.tbl\r\n");

  // Without the calibration module in the driver folder the source is used.
  ASSERT_EQ(unlink((tltest::Root() + "/" + kDriver + "/qvcmcya.dll").c_str()), 0);
  EXPECT_TRUE(Print("1F,C3,M-3") == plain);
}

}  // namespace
