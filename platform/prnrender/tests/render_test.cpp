// The rendering stand-in over the real modules of a root laid out by mkroot:
// pages reach the stream as lines, to memory and over the USB path to the
// simulated device, whose print engine stores them; a short sink and every
// write fault of the printer interface end the document with FALSE from the
// call that wrote, and no page is stored whole.
#include <gtest/gtest.h>

#include "devsim/devsim.h"
#include "devsim/print_stream.h"
#include "tlrender.h"
#include "tltest.h"
#include "winspool.h"

namespace {

tlrender::Page Squares() {
  tlrender::Page p;
  p.width = 300;
  p.height = 200;
  p.ink.assign(300 * 200, 0);
  for (int y = 50; y < 150; ++y)
    for (int x = 50; x < 150; ++x) p.ink[y * 300 + x] = 255;
  return p;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tltest::RunMkroot(), 0); }
};

TEST_F(Render, PagesBecomeLinesOfTheStream) {
  struct Case {
    bool rotate;
    int band;
    int lines;  // lines with ink
    int first;  // the first inked line
  } cases[] = {{false, 128, 100, 50}, {false, 7, 100, 50}, {true, 128, 100, 50}};
  for (const Case& k : cases) {
    tlrender::Document doc;
    doc.printer = u"Vorel QD210 Printer";
    doc.rotate = k.rotate;
    doc.band = k.band;
    std::vector<uint8_t> bytes;
    auto sink = tlrender::MemorySink(&bytes);
    std::string failed;
    DWORD error = 0;
    ASSERT_TRUE(tlrender::Render(doc, {Squares()}, sink.get(), &failed, &error)) << failed << " " << error;
    devsim::PrintStream s;
    s.Feed(bytes.data(), bytes.size());
    s.End();
    ASSERT_EQ(s.WholePages(), 1);
    const auto& lines = s.Pages()[0].lines;
    ASSERT_EQ(static_cast<int>(lines.size()), k.lines) << k.rotate;
    EXPECT_EQ(lines[0].number, k.first);
    EXPECT_EQ(lines[0].left, k.rotate ? 200 - 150 : 50);  // a rotated column is read bottom-up
    EXPECT_EQ(lines[0].length, k.rotate ? 200 : 300);
  }
}

TEST_F(Render, AShortSinkFailsTheCallThatWrote) {
  tlrender::Document doc;
  doc.printer = u"Vorel QD210 Printer";
  std::vector<uint8_t> bytes;
  auto sink = tlrender::MemorySink(&bytes);
  sink->shortAt = 40;
  std::string failed;
  DWORD error = 0;
  EXPECT_FALSE(tlrender::Render(doc, {Squares()}, sink.get(), &failed, &error));
  EXPECT_EQ(failed, "DmpFunction");
  EXPECT_EQ(bytes.size(), 40u);
  doc.depth = 8;
  EXPECT_FALSE(tlrender::Render(doc, {Squares()}, sink.get(), &failed, &error));
  EXPECT_EQ(failed, "DmpStartDoc");
}

// The QD210 printer of the root is a direct printer on NET_QD210, the port of
// the device's printer interface.
TEST_F(Render, ToTheDeviceAndItsWriteFaults) {
  struct Case {
    const char* script;
    bool ok;
  } cases[] = {
      {"", true},
      {"print-fault short 300", false},
      {"print-fault fail 300", false},
      {"print-fault unplug 300", false},
  };
  for (const Case& k : cases) {
    devsim::Options opt{devsim::Model::QD210, "RENDERSN", 0};
    opt.printOut = tltest::Root() + "/printout";
    devsim::Device dev(opt);
    ASSERT_TRUE(dev.Plug());
    if (*k.script) {
      ASSERT_TRUE(dev.RunScript(k.script));
    }
    tlrender::Document doc;
    doc.printer = u"Vorel QD210 Printer";
    std::string failed;
    DWORD error = 0;
    auto sink = tlrender::PrinterSink(doc.printer, &failed, &error);
    ASSERT_NE(sink, nullptr) << failed << " " << error;
    bool ok = tlrender::Render(doc, {Squares()}, sink.get(), &failed, &error);
    sink.reset();
    EXPECT_EQ(ok, k.ok) << k.script << ": " << failed << " " << error;
    if (!k.ok) {
      EXPECT_TRUE(failed == "DmpFunction" || failed == "DmpEndPage") << k.script << ": " << failed;
    }
    ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.printJobs >= 1; }, 20000)) << k.script;
    EXPECT_EQ(dev.GetStats().printPagesStored, k.ok ? 1 : 0) << k.script;
    dev.Unplug();
  }
}

}  // namespace
