// tlrender as the graphics driver of "Vorel QD250 Printer": printdoc's chart
// goes through the spooler, the engine's bands, rasterpost and the output
// module to the simulated device, which stores one PNG per ink; a write
// fault of the device mid-page fails the GDI call that wrote, printdoc says
// so and exits with the error, and no page is stored whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "devsim/devsim.h"
#include "devsim/print_stream.h"
#include "tlrender.h"
#include "tltest.h"
#include "turned.h"

namespace {

int RunPrintdoc(const std::string& args, std::string* out) {
  FILE* p = popen(("'" + tltest::Program("printdoc") + "' " + args + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[256];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A host file's bytes, read in one piece: a stream iterator over a page's
// stream costs seconds in this unoptimised test code.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A list of one page, moved in: a page of A4 at 600 dpi is 140 MB to copy.
std::vector<tlrender::Page> One(tlrender::Page page) {
  std::vector<tlrender::Page> pages;
  pages.push_back(std::move(page));
  return pages;
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tltest::RunMkroot(), 0); }
};

TEST_F(Driver, PrintdocReachesTheDeviceAndItsFaultsFailTheCall) {
  struct Case {
    const char* script;
    bool ok;
  } cases[] = {
      {"", true},
      {"print-fault fail 200000", false},
      {"print-fault unplug 200000", false},
  };
  int job = 0;
  for (const Case& k : cases) {
    devsim::Options opt{devsim::Model::QD250, "DRVSN", 0};
    opt.printOut = tltest::Root() + "/printout";
    devsim::Device dev(opt);
    ASSERT_TRUE(dev.Plug());
    if (*k.script) {
      ASSERT_TRUE(dev.RunScript(k.script));
    }
    std::string out;
    const int code = RunPrintdoc("--printer 'Vorel QD250 Printer' --pages p", &out);
    if (k.ok) {
      EXPECT_EQ(code, 0) << out;
    } else {
      EXPECT_NE(code, 0) << k.script;
      EXPECT_NE(out.find("failed (error"), std::string::npos) << k.script << ": [" << out << "] code " << code;
    }
    ASSERT_TRUE(dev.WaitFor([&](const devsim::Stats& s) { return s.printJobs >= 1; }, 60000)) << k.script;
    EXPECT_EQ(dev.GetStats().printPagesStored, k.ok ? 1 : 0) << k.script;
    dev.Unplug();
    ++job;
    if (!k.ok) continue;
    for (const char* ink : {"C", "M", "Y", "K"}) {
      char name[64];
      snprintf(name, sizeof name, "/DRVSN/job-%04d/page-0001-%s.png", job, ink);
      struct stat st;
      EXPECT_EQ(stat((opt.printOut + name).c_str(), &st), 0) << name;
    }
  }
}

// The stream the device receives from printdoc equals, byte for byte, the
// one rpxrender writes for the page surface and regions the driver saved.
TEST_F(Driver, TheDeviceGetsWhatRpxrenderMakesOfTheSavedPage) {
  tltest::WriteRootFile("c/WINDOWS/system32/spool/drivers/w32x86/3/tlrender.ini", "[Driver]\nSavePages=C:\\saved\n");
  tltest::WriteRootFile("c/saved/.keep", "");
  devsim::Options opt{devsim::Model::QD250, "SAVESN", 0};
  opt.printOut = tltest::Root() + "/printout-save";
  devsim::Device dev(opt);
  const std::string capture = tltest::Root() + "/capture.bin";
  dev.SetPrintCapture(capture);
  ASSERT_TRUE(dev.Plug());
  std::string out;
  ASSERT_EQ(RunPrintdoc("--printer 'Vorel QD250 Printer' --pages p", &out), 0) << out;
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.printPagesStored >= 1; }, 60000));
  dev.Unplug();
  const std::vector<uint8_t> received = FileBytes(capture);
  ASSERT_FALSE(received.empty());

  std::vector<tlrender::Page> pages(1);
  const tlrender::Page& page = pages[0];
  std::string why;
  ASSERT_TRUE(tlrender::LoadPage(tltest::Root() + "/c/saved/page-1.ppm", &pages[0], &why)) << why;
  ASSERT_FALSE(page.rgb.empty());
  tlrender::Document doc;
  doc.model = "QD250";
  doc.printer = u"Vorel QD250 Printer";
  doc.depth = 24;
  doc.inputFormat = 6;
  doc.colour = 1;
  std::istringstream regions(tltest::ReadRootFile("c/saved/page-1.regions"));
  tlrender::Rect r;
  while (regions >> r.x0 >> r.y0 >> r.x1 >> r.y1) doc.regions.push_back(r);
  EXPECT_FALSE(doc.regions.empty()) << "printdoc's picture is a region";
  std::vector<uint8_t> made;
  auto sink = tlrender::MemorySink(&made);
  std::string failed;
  DWORD error = 0;
  ASSERT_TRUE(tlrender::Render(doc, pages, sink.get(), &failed, &error)) << failed << " " << error;
  EXPECT_EQ(received.size(), made.size());
  EXPECT_TRUE(received == made) << "the streams differ";
}

// A landscape page is drawn wide and reaches the device turned onto the
// portrait paper: each column of the page becomes a device line, read from
// the bottom row up. The stream equals rpxrender's of the saved page printed
// rotated, and that of the same page turned beforehand and printed upright.
TEST_F(Driver, ALandscapePageReachesTheDeviceTurnedOntoThePaper) {
  tltest::WriteRootFile("c/WINDOWS/system32/spool/drivers/w32x86/3/tlrender.ini", "[Driver]\nSavePages=C:\\saved\n");
  tltest::WriteRootFile("c/saved/.keep", "");
  devsim::Options opt{devsim::Model::QD250, "LANDSN", 0};
  opt.printOut = tltest::Root() + "/printout-landscape";
  devsim::Device dev(opt);
  const std::string capture = tltest::Root() + "/capture-landscape.bin";
  dev.SetPrintCapture(capture);
  ASSERT_TRUE(dev.Plug());
  std::string out;
  ASSERT_EQ(RunPrintdoc("--printer 'Vorel QD250 Printer' --pages l", &out), 0) << out;
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.printPagesStored >= 1; }, 60000));
  dev.Unplug();
  const std::vector<uint8_t> received = FileBytes(capture);

  devsim::PrintStream stream;
  stream.Feed(received.data(), received.size());
  stream.End();
  ASSERT_EQ(stream.WholePages(), 1);
  int last = -1;
  for (const devsim::PrintLine& l : stream.Pages()[0].lines) {
    EXPECT_EQ(l.length, 4960) << "a device line is as long as the paper is wide";
    last = std::max(last, l.number);
  }
  EXPECT_GT(last, 4960) << "the page's width runs down the paper";
  EXPECT_LT(last, 7016);

  tlrender::Page page;
  std::string why;
  ASSERT_TRUE(tlrender::LoadPage(tltest::Root() + "/c/saved/page-1.ppm", &page, &why)) << why;
  ASSERT_EQ(page.width, 7016);
  ASSERT_EQ(page.height, 4960);
  std::istringstream regions(tltest::ReadRootFile("c/saved/page-1.regions"));
  tlrender::Rect r;
  while (regions >> r.x0 >> r.y0 >> r.x1 >> r.y1) page.pictures.push_back(r);
  EXPECT_FALSE(page.pictures.empty()) << "printdoc's picture is a region";
  tlrender::Document doc;
  doc.model = "QD250";
  doc.printer = u"Vorel QD250 Printer";
  doc.depth = 24;
  doc.inputFormat = 6;
  doc.colour = 1;
  auto render = [&](const tlrender::Document& d, const std::vector<tlrender::Page>& p) {
    std::vector<uint8_t> made;
    auto sink = tlrender::MemorySink(&made);
    std::string failed;
    DWORD error = 0;
    EXPECT_TRUE(tlrender::Render(d, p, sink.get(), &failed, &error)) << failed << " " << error;
    return made;
  };
  const std::vector<uint8_t> upright = render(doc, One(turned::Turned(page, turned::Turn::kRotateUp)));
  EXPECT_EQ(received.size(), upright.size());
  EXPECT_TRUE(received == upright) << "the device did not get the page turned";
  doc.rotate = true;
  EXPECT_TRUE(received == render(doc, One(std::move(page)))) << "the streams differ";
}

}  // namespace
