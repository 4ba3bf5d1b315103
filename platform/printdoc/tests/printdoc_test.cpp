// printdoc against the recording graphics driver on a direct printer of the
// recording port monitor: the driver's calls in order, the document name,
// a reset only between pages that change orientation, the square's corner at
// (50, 50) of every page, and clear failures for bad options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

#include "spool_fixture.h"
#include "tltest.h"
#include "winspool.h"

namespace {

// Reads one pixel of a recorded page: a 12-byte header of three 32-bit values, the third being the
// bytes per row, then rows of one bit a pixel, highest bit first, where a clear bit is black. For
// x = 50 that is byte 6 of the row, shifted right by 5. A pixel beyond the data counts as not
// black, and the page must hold at least the 12 header bytes.
bool Black(const std::string& page, int x, int y) {
  uint32_t head[3];
  memcpy(head, page.data(), 12);
  const size_t at = 12 + static_cast<size_t>(y) * head[2] + x / 8;
  return at < page.size() && !((static_cast<uint8_t>(page[at]) >> (7 - x % 8)) & 1);
}

class PrintDoc : public ::testing::Test {
 protected:
  // The port key must precede the printer that names the port, and the staged files must exist
  // before the driver that lists them is added.
  void SetUp() override {
    ASSERT_EQ(tltest::RunMkroot(), 0);
    std::filesystem::create_directories(tltest::Root() + "/c/out");
    tltest::WriteRootFile("c/recdrv.ini", "[Driver]\r\nFormat=1\r\nWidth=400\r\nHeight=300\r\n");
    spooltest::AddPortKey("Rec Port", "REC1:", "tlrecmon.dll");
    spooltest::SetTextA(std::string(spooltest::kPrintKey) + "\\Monitors\\Rec Port\\Ports\\REC1:", "Output",
                        "C:\\out\\rec1.bin");
    tltest::LinkRootFile("c/stage/tlrecdrv.dll", tltest::BinDir() + "/tlrecdrv.so");
    tltest::WriteRootFile("c/stage/data.gpd", "data");
    tltest::WriteRootFile("c/stage/ui.dll", "ui");
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = const_cast<char16_t*>(u"Rec Driver");
    d.pEnvironment = const_cast<char16_t*>(u"Windows NT x86");
    d.pDriverPath = const_cast<char16_t*>(u"C:\\stage\\tlrecdrv.dll");
    d.pDataFile = const_cast<char16_t*>(u"C:\\stage\\data.gpd");
    d.pConfigFile = const_cast<char16_t*>(u"C:\\stage\\ui.dll");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES)) << GetLastError();
    HANDLE h = spooltest::AddPrinterW2(u"Rec", u"REC1:", u"Rec Driver", u"winprint", PRINTER_ATTRIBUTE_DIRECT);
    ASSERT_NE(h, nullptr) << GetLastError();
    // Only the handle goes; the printer stays installed, and printdoc opens it by its name.
    ClosePrinter(h);
  }
  int Run(const std::string& args, std::string* out = nullptr) {
    return spooltest::RunHelper("printdoc", {"--printer", "Rec", "--pages", args}, out);
  }
};

TEST_F(PrintDoc, CallsPagesAndTheSquare) {
  // A reset is expected at each change of letter, not for the first page, whose orientation goes
  // to CreateDCW: "pllp" changes at p-l and l-p, so 2.
  struct Case {
    const char* pages;
    int resets;
  } cases[] = {{"pl", 1}, {"ppl", 1}, {"pllp", 2}, {"p", 0}};
  for (const Case& k : cases) {
    // The counts below must cover this run alone.
    std::filesystem::remove(tltest::Root() + "/c/recdrv.log");
    ASSERT_EQ(Run(k.pages), 0) << k.pages;
    std::string log = tltest::ReadRootFile("c/recdrv.log");
    EXPECT_NE(log.find("StartDoc job="), std::string::npos) << log;
    EXPECT_NE(log.find("doc=Tessaline sample"), std::string::npos) << log;
    size_t resets = 0, pages = 0, at = 0;
    for (at = 0; (at = log.find("ResetPDEV", at)) != std::string::npos; ++at) ++resets;
    for (at = 0; (at = log.find("SendPage", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(resets, static_cast<size_t>(k.resets)) << k.pages << "\n" << log;
    EXPECT_EQ(pages, strlen(k.pages)) << k.pages;
    EXPECT_LT(log.find("StartDoc"), log.find("StartPage"));
    EXPECT_LT(log.rfind("StartPage"), log.rfind("SendPage"));
    for (size_t n = 1; n <= strlen(k.pages); ++n) {
      std::string page = tltest::ReadRootFile("c/recdrv_page" + std::to_string(n) + ".bin");
      ASSERT_GT(page.size(), 12u) << k.pages << " page " << n;
      EXPECT_TRUE(Black(page, 50, 50)) << k.pages << " page " << n;
      // With the null pen, Rectangle to 151 fills up to pixel 149, so this is the square's last
      // corner.
      EXPECT_TRUE(Black(page, 149, 149)) << k.pages << " page " << n;
      // These three pixels lie just outside: diagonally off the corner, left of the edge and above
      // it.
      EXPECT_FALSE(Black(page, 49, 49)) << k.pages << " page " << n;
      EXPECT_FALSE(Black(page, 49, 100)) << k.pages << " page " << n;
      EXPECT_FALSE(Black(page, 100, 49)) << k.pages << " page " << n;
    }
  }
}

// What printdoc says on its error output, and its exit code.
int RunShell(const std::string& args, std::string* out) {
  // The arguments reach the shell unquoted, so a caller quotes names with spaces itself; stderr
  // joins the pipe because printdoc writes its messages there.
  FILE* p = popen(("'" + tltest::Program("printdoc") + "' " + args + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[256];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  // A child that did not exit normally gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PrintDoc, BadOptionsEndWithAMessage) {
  std::string out;
  EXPECT_NE(RunShell("--printer Rec --pages px", &out), 0);
  EXPECT_NE(out.find("must be letters p (portrait) or l (landscape)"), std::string::npos) << out;
  EXPECT_NE(RunShell("--printer 'No Such Printer'", &out), 0);
  EXPECT_NE(out.find("there is no printer \"No Such Printer\""), std::string::npos) << out;
  // Both runs end before CreateDCW, the first at the page letters and the second at OpenPrinterW,
  // so the driver has nothing to log.
  EXPECT_FALSE(std::filesystem::exists(tltest::Root() + "/c/recdrv.log"));
}

}  // namespace
