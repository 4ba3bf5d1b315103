// The rendering stand-in over the real modules of a root laid out by mkroot:
// pages reach the stream as lines, to memory and over the USB path to the
// simulated device, whose print engine stores them; a short sink and every
// write fault of the printer interface end the document with FALSE from the
// call that wrote, and no page is stored whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "devsim/devsim.h"
#include "devsim/print_stream.h"
#include "tlrender.h"
#include "tltest.h"
#include "turned.h"
#include "usbio/published.h"
#include "winspool.h"

extern char** environ;

namespace {

// Pages of A4 at 600 dpi reach the device here, which stores each ink plane
// as a PNG when the page ends; under the sanitizers that takes seconds, more
// than the port's write time-out leaves it on the tests' usual clock.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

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

// The RGB sample page as 24-bit colour, 24-bit monochrome and 8-bit grey:
// the picture and the text are inked, the margins and the gap between the
// halves are not, and no line lies past the page.
TEST_F(Render, TheSamplePageInColourAndGrey) {
  // Every case renders this one list: a list made per case would copy the
  // page's 140 MB each time.
  std::vector<tlrender::Page> pages(1);
  tlrender::Page& page = pages[0];
  std::string why;
  ASSERT_TRUE(tlrender::LoadPage("sample", &page, &why)) << why;
  ASSERT_EQ(page.width, 4960);
  ASSERT_EQ(page.height, 7016);
  ASSERT_EQ(page.pictures.size(), 1u);
  struct Case {
    int depth, format;
    uint32_t colour;
    size_t inks;
  } cases[] = {{24, 6, 1, 4}, {24, 6, 0, 1}, {8, 1, 0, 1}, {8, 4, 1, 4}};
  for (const Case& k : cases) {
    tlrender::Document doc;
    doc.printer = u"Vorel QD210 Printer";
    doc.depth = k.depth;
    doc.inputFormat = k.format;
    doc.colour = k.colour;
    std::vector<uint8_t> bytes;
    auto sink = tlrender::MemorySink(&bytes);
    std::string failed;
    DWORD error = 0;
    ASSERT_TRUE(tlrender::Render(doc, pages, sink.get(), &failed, &error)) << failed << " " << error;
    devsim::PrintStream s;
    s.Feed(bytes.data(), bytes.size());
    s.End();
    ASSERT_EQ(s.WholePages(), 1) << k.depth;
    std::set<int> slots, numbers;
    for (const devsim::PrintLine& l : s.Pages()[0].lines) {
      slots.insert(l.slot);
      numbers.insert(l.number);
      EXPECT_EQ(l.length, 4960);
    }
    EXPECT_GE(slots.size(), k.inks) << k.depth << " " << k.colour;
    EXPECT_LE(slots.size(), 4u);
    ASSERT_FALSE(numbers.empty());
    EXPECT_GE(*numbers.begin(), 300) << "the top margin is empty";
    EXPECT_LT(*numbers.rbegin(), 7016);
    for (int y = 3208; y < 3500; ++y) EXPECT_FALSE(numbers.count(y)) << "the gap between the halves is empty: " << y;
    EXPECT_TRUE(numbers.count(1000) && numbers.count(3000)) << "the picture is inked";
  }
}

// Both models print the sample page on their device: one PNG per ink.
TEST_F(Render, TheSamplePageOnTheDevice) {
  std::vector<tlrender::Page> pages(1);  // one list for both models, not a copy of the page each
  std::string why;
  ASSERT_TRUE(tlrender::LoadPage("sample", &pages[0], &why)) << why;
  struct Case {
    devsim::Model model;
    const char* name;
    const char16_t* printer;
  } cases[] = {{devsim::Model::QD210, "QD210", u"Vorel QD210 Printer"},
               {devsim::Model::QD250, "QD250", u"Vorel QD250 Printer"}};
  for (const Case& k : cases) {
    devsim::Options opt{k.model, "SAMPLESN", 0};
    opt.printOut = tltest::Root() + "/printout-" + k.name;
    devsim::Device dev(opt);
    ASSERT_TRUE(dev.Plug());
    tlrender::Document doc;
    doc.model = k.name;
    doc.printer = k.printer;
    doc.depth = 24;
    doc.inputFormat = 6;
    doc.colour = 1;
    std::string failed;
    DWORD error = 0;
    auto sink = tlrender::PrinterSink(doc.printer, &failed, &error);
    ASSERT_NE(sink, nullptr) << failed << " " << error;
    EXPECT_TRUE(tlrender::Render(doc, pages, sink.get(), &failed, &error)) << k.name << ": " << failed << " " << error;
    sink.reset();
    ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.printJobs >= 1; }, 60000)) << k.name;
    EXPECT_EQ(dev.GetStats().printPagesStored, 1) << k.name;
    dev.Unplug();
    for (const char* ink : {"C", "M", "Y", "K"}) {
      const std::string png = opt.printOut + "/SAMPLESN/job-0001/page-0001-" + ink + ".png";
      struct stat st;
      EXPECT_EQ(stat(png.c_str(), &st), 0) << png;
    }
  }
}

// rpxrender as its own process prints the sample page to the device.
TEST_F(Render, RpxrenderPrintsTheSamplePageToTheDevice) {
  devsim::Options opt{devsim::Model::QD250, "RPXSN", 0};
  opt.printOut = tltest::Root() + "/printout-rpx";
  devsim::Device dev(opt);
  ASSERT_TRUE(dev.Plug());
  const std::string cmd = "'" + tltest::Program("rpxrender") +
                          "' --model QD250 --printer 'Vorel QD250 Printer' --page sample --depth 24 --colour 1 "
                          "--format 6 --device 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  std::string out;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.printPagesStored >= 1; }, 60000));
  dev.Unplug();
  for (const char* ink : {"C", "M", "Y", "K"}) {
    struct stat st;
    const std::string png = opt.printOut + "/RPXSN/job-0001/page-0001-" + ink + ".png";
    EXPECT_EQ(stat(png.c_str(), &st), 0) << png;
  }
}

// The region callbacks' capacity script: a capacity below the rectangles a
// line crosses makes that line's list answer ERROR_INSUFFICIENT_BUFFER with
// its count, and the dump module grows its list (the stream is that of the
// true capacity); a capacity of 0 switches regions off (the stream of a
// document without them, which the object kinds make differ).
TEST_F(Render, RegionCapacityAndGrowth) {
  tlrender::Page grey;
  grey.width = 300;
  grey.height = 200;
  grey.ink.assign(300 * 200, 127);
  auto render = [&](int64_t capacity, bool regions) {
    tlrender::Document doc;
    doc.printer = u"Vorel QD210 Printer";
    doc.depth = 8;
    doc.objectMode = 1;
    doc.kind1 = 3;
    doc.kind2 = 1;
    if (regions) doc.regions = {{20, 20, 80, 180}, {100, 20, 160, 180}, {180, 20, 240, 180}};
    doc.regionCapacity = capacity;
    std::vector<uint8_t> bytes;
    auto sink = tlrender::MemorySink(&bytes);
    std::string failed;
    DWORD error = 0;
    EXPECT_TRUE(tlrender::Render(doc, {grey}, sink.get(), &failed, &error))
        << capacity << ": " << failed << " " << error;
    return bytes;
  };
  const std::vector<uint8_t> whole = render(-1, true), none = render(-1, false);
  ASSERT_FALSE(whole.empty());
  ASSERT_NE(whole, none) << "the regions change the stream";
  struct Case {
    int64_t capacity;
    bool regions;  // the stream of the whole regions, else of none
  } cases[] = {{1, true}, {2, true}, {3, true}, {100, true}, {0, false}};
  for (const Case& k : cases) EXPECT_EQ(render(k.capacity, true), k.regions ? whole : none) << k.capacity;
}

// The main job's 1-bit page: rpxrender prints the built-in text page to a
// devsim started as its own process, which stores its K plane and journals
// it; a write fault aimed at the printer interface ends rpxrender with the
// failing call and stores no page.
TEST_F(Render, RpxrenderPrintsTheTextPageToDevsimAsItsOwnProcess) {
  struct Case {
    const char* fault;  // the device-script line sent before printing
    bool ok;
  } cases[] = {{"", true}, {"print-fault fail 2000", false}};
  int n = 0;
  for (const Case& k : cases) {
    const std::string serial = "OWN" + std::to_string(getpid() % 100000) + "N" + std::to_string(++n);
    const std::string printOut = tltest::Root() + "/printout-own" + std::to_string(n);
    const std::string devsim = tltest::Program("devsim");
    std::vector<std::string> args = {devsim,        "--model", "QD250", "--serial", serial, "--exit-with-parent",
                                     "--print-out", printOut};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, devsim.c_str(), &quiet, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    // devsim ends with this case, whichever way the case ends.
    struct Stop {
      pid_t pid;
      ~Stop() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    } stop{pid};
    auto run = [](const std::string& cmd, std::string* out) {
      out->clear();
      FILE* p = popen(("timeout -k 5 120 " + cmd + " 2>&1").c_str(), "r");
      if (!p) return -1;
      char buf[256];
      size_t got;
      while ((got = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, got);
      const int status = pclose(p);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    bool plugged = false;
    for (int i = 0; i < 800 && !plugged; ++i) {
      for (const usbio::PublishedDevice& d : usbio::ListPublishedDevices()) plugged = plugged || d.serial == serial;
      if (!plugged) usleep(25000);
    }
    ASSERT_TRUE(plugged) << "devsim did not publish its device";
    if (*k.fault) {
      ASSERT_EQ(run("'" + devsim + "' --send '" + std::string(k.fault) + "' --serial " + serial, &out), 0) << out;
    }
    const int code = run("'" + tltest::Program("rpxrender") +
                             "' --model QD250 --printer 'Vorel QD250 Printer' --page text1 --depth 1 --device",
                         &out);
    if (k.ok) {
      EXPECT_EQ(code, 0) << out;
    } else {
      EXPECT_EQ(code, 1) << out;
      EXPECT_NE(out.find("failed (error"), std::string::npos) << out;
    }
    // The journal is written when the job ends, after its pages.
    const std::string journal = printOut + "/" + serial + "/job-0001/journal.txt";
    std::string text;
    for (int i = 0; i < 2400 && text.find("pages stored") == std::string::npos; ++i) {
      std::ifstream in(journal);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (text.find("pages stored") == std::string::npos) usleep(25000);
    }
    EXPECT_NE(text.find(k.ok ? "1 pages stored" : "0 pages stored"), std::string::npos) << text;
    struct stat st;
    const std::string png = printOut + "/" + serial + "/job-0001/page-0001-K.png";
    EXPECT_EQ(stat(png.c_str(), &st) == 0, k.ok) << png;
  }
}

}  // namespace

namespace {

// A small colour page with a picture (object kind 1) and marks of the other
// kind around it, no two corners alike.
tlrender::Page ColourPage() {
  tlrender::Page p;
  p.width = 260;
  p.height = 180;
  p.rgb.assign(size_t{260} * 180 * 3, 255);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* d = &p.rgb[(size_t(y) * p.width + x) * 3];
    d[0] = r, d[1] = g, d[2] = b;
  };
  for (int y = 30; y <= 119; ++y)
    for (int x = 40; x <= 139; ++x) put(x, y, uint8_t(x * 2), uint8_t(y * 2), uint8_t(255 - x));
  for (int y = 20; y < 60; ++y)
    for (int x = 170; x < 230; ++x) put(x, y, 220, 30, 40);
  for (int i = 0; i < 150; ++i) put(10 + i, 130 + i / 4, 20, 40, 200);
  for (int y = 150; y < 170; y += 3)
    for (int x = 180; x < 250; x += 2) put(x, y, 0, 0, 0);
  p.pictures.push_back({40, 30, 139, 119});
  return p;
}

std::vector<uint8_t> Stream(const tlrender::Document& doc, const tlrender::Page& page) {
  std::vector<uint8_t> bytes;
  auto sink = tlrender::MemorySink(&bytes);
  std::string failed;
  DWORD error = 0;
  EXPECT_TRUE(tlrender::Render(doc, {page}, sink.get(), &failed, &error)) << failed << " " << error;
  return bytes;
}

}  // namespace

// A rotated or mirrored colour page with two object kinds gives the stream
// of the page turned beforehand: the region lists follow the way the dump
// module reads its lines, so the picture keeps its kind.
TEST_F(Render, TurnedPagesKeepTheirPictureRegions) {
  using turned::Turn;
  using turned::Turned;
  const tlrender::Page page = ColourPage();
  struct Case {
    Turn turn;
    bool rotate;
    uint32_t direction;
    int band;
  } cases[] = {{Turn::kRotateUp, true, 0, 128},
               {Turn::kRotateUp, true, 0, 37},
               {Turn::kRotateDown, true, 1, 64},
               {Turn::kMirror, false, 1, 50}};
  for (const Case& k : cases) {
    tlrender::Document doc;
    doc.printer = u"Vorel QD210 Printer";
    doc.depth = 24;
    doc.inputFormat = 6;
    doc.colour = 1;
    doc.objectMode = 1;
    doc.band = k.band;
    tlrender::Document plain = doc;
    doc.rotate = k.rotate;
    doc.direction = k.direction;
    const std::vector<uint8_t> turned = Stream(doc, page), expected = Stream(plain, Turned(page, k.turn));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(turned == expected) << "turn " << static_cast<int>(k.turn) << " band " << k.band;
    // Without its region the picture is of the other kind: the streams tell
    // the two apart.
    tlrender::Page bare = Turned(page, k.turn);
    bare.pictures.clear();
    EXPECT_FALSE(Stream(plain, bare) == expected) << "turn " << static_cast<int>(k.turn);
  }
}
