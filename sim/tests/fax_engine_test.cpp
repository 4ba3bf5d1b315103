// The fax machine behind the device's fax commands: the page decoder over
// pages the host's own coder made, the line's states and times on the scaled
// clock, the remote's script, and the received file as libtiff, tiffinfo and
// efax's efix read it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "command_face.h"
#include "devsim/command_face.h"
#include "fax_t4.h"
#include "internal/root.h"
#include "t4coder.h"
#include "win/kernel.h"

// The line's states last 1 to 2 scaled seconds: a tenth of the time scale
// keeps each one long enough for the polls to see it on a loaded machine.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kW = devsim::kFaxWidth;
constexpr uint32_t kRow = kW / 8;

// A page as the host holds it: 216 bytes a line, 1 white.
struct Source {
  uint32_t lines = 0;
  Bytes rows;
  Source(uint32_t n, const std::function<bool(uint32_t x, uint32_t y)>& black)
      : lines(n), rows(size_t{n} * kRow, 0xFF) {
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        if (black(x, y)) rows[y * kRow + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
  }
  // As the decoder gives it: 1 black.
  Bytes Black() const {
    Bytes b = rows;
    for (uint8_t& v : b) v = static_cast<uint8_t>(~v);
    return b;
  }
};

// The host's coder, with where each line's bytes begin.
struct Coded : faximg::T4Sink {
  Bytes bytes;
  std::vector<size_t> starts;
  faximg::T4Stats stats;
  DWORD Write(const uint8_t* d, size_t n) override {
    starts.push_back(bytes.size());
    bytes.insert(bytes.end(), d, d + n);
    return 0;
  }
};
Coded Code(const Source& s) {
  Coded c;
  EXPECT_EQ(faximg::T4CodePage(s.rows.data(), s.rows.size(), kW, s.lines, c, &c.stats), 0u);
  return c;
}

bool Alternating(uint32_t x, uint32_t) { return x % 2 == 1; }
// Distinct lines: a bar that moves with the line, steps of every width
// (the narrowest go in the raw form).
bool Bars(uint32_t x, uint32_t y) { return (x >= 10 * y && x < 10 * y + 40 + y) || (x / (y % 7 + 1)) % 5 == 0; }
// Distinct lines that all code shorter than the raw form, so that lines
// alternate one- and two-dimensional from the first.
bool Bar(uint32_t x, uint32_t y) { return (x >= 10 * y && x < 10 * y + 40 + y) || (x > 900 && x < 1000 + 7 * y); }

Bytes Row(const Bytes& rows, uint32_t y) { return Bytes(rows.begin() + y * kRow, rows.begin() + (y + 1) * kRow); }

TEST(T4Decode, PagesOfTheHostsCoderDecodeToTheirSource) {
  struct Case {
    const char* why;
    Source page;
    bool raw;  // some lines go in the raw form
  };
  const Case cases[] = {
      {"white lines", Source(3, [](uint32_t, uint32_t) { return false; }), false},
      {"black lines: a white run of 0 first", Source(3, [](uint32_t, uint32_t) { return true; }), false},
      {"alternating pixels: every line raw, the first behind the prefix 11", Source(4, Alternating), true},
      {"raw lines between coded ones: the prefix 00, the next line one-dimensional",
       Source(9, [](uint32_t x, uint32_t y) { return y % 3 == 1 ? x % 2 == 1 : Bars(x, y); }), true},
      {"bars and steps: make-up codes, pass and vertical modes, raw lines", Source(40, Bars), true},
      {"moving bars: one- and two-dimensional lines alternate", Source(40, Bar), false},
      {"a page of noise", Source(12, [](uint32_t x, uint32_t y) { return (x * 7919u + y * 104729u) % 13 < 4; }), false},
      {"a page of 0 lines: RTC alone", Source(0, Bars), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Coded coded = Code(c.page);
    EXPECT_EQ(coded.stats.rawLines > 0, c.raw);
    devsim::T4Page d = devsim::DecodeT4Page(coded.bytes.data(), coded.bytes.size());
    EXPECT_EQ(d.lines, c.page.lines);
    EXPECT_EQ(d.badLines, 0u);
    EXPECT_TRUE(d.rows == c.page.Black());
  }
}

TEST(T4Decode, ALineThatCannotBeDecodedCountsAndRepeatsTheLineBefore) {
  const Source page(12, Bar);
  const Coded coded = Code(page);
  ASSERT_EQ(coded.stats.rawLines, 0u) << "odd lines are two-dimensional";
  const Bytes source = page.Black();
  // Zeros after a line's EOL: no code starts with them.
  auto zeroLine = [&](Bytes& b, uint32_t y) {
    std::fill(b.begin() + coded.starts[y] + 2, b.begin() + coded.starts[y + 1], 0);
  };
  struct Case {
    const char* why;
    std::function<void(Bytes&)> corrupt;
    uint32_t lines, bad, consecutive;
    std::vector<uint32_t> repeated;  // lines that show the last good line before them
    uint32_t exactFrom;              // lines from here on decode to their source
  };
  const Case cases[] = {
      {"a two-dimensional line: the next, one-dimensional, is whole",
       [&](Bytes& b) { zeroLine(b, 3); },
       12,
       1,
       1,
       {3},
       4},
      {"two lines in a row", [&](Bytes& b) { zeroLine(b, 3), zeroLine(b, 4); }, 12, 2, 2, {3, 4}, 6},
      {"the first line: white in its place", [&](Bytes& b) { zeroLine(b, 0); }, 12, 1, 1, {}, 2},
      {"a page cut inside its last line", [&](Bytes& b) { b.resize(coded.starts[11] + 3); }, 12, 1, 1, {11}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes b = coded.bytes;
    c.corrupt(b);
    devsim::T4Page d = devsim::DecodeT4Page(b.data(), b.size());
    ASSERT_EQ(d.lines, c.lines);
    // A one-dimensional line after bad ones may still be wrong; its
    // two-dimensional follower counts as bad if it does not fit.
    EXPECT_GE(d.badLines, c.bad);
    EXPECT_LE(d.badLines, c.bad + 1);
    EXPECT_GE(d.consecutiveBad, c.consecutive);
    for (uint32_t y : c.repeated) EXPECT_EQ(Row(d.rows, y), Row(d.rows, y - 1)) << "line " << y;
    if (std::string(c.why).find("first") != std::string::npos) {
      EXPECT_EQ(Row(d.rows, 0), Bytes(kRow, 0));
    }
    for (uint32_t y = c.exactFrom; y < c.lines; ++y) EXPECT_EQ(Row(d.rows, y), Row(source, y)) << "line " << y;
  }
  // A page longer than the device takes ends at its limit.
  const Coded longPage = Code(Source(devsim::kMaxFaxLines + 3, [](uint32_t x, uint32_t) { return x < 8; }));
  devsim::T4Page cut = devsim::DecodeT4Page(longPage.bytes.data(), longPage.bytes.size());
  EXPECT_EQ(cut.lines, devsim::kMaxFaxLines);
  EXPECT_EQ(cut.badLines, 0u);
  // Nothing that looks like a line: no lines, whatever the bytes.
  for (const Bytes& junk : {Bytes{}, Bytes(100, 0xFF), Bytes(100, 0x00), Bytes{0x00, 0x18, 0x00, 0x03, 0x60}}) {
    devsim::T4Page d = devsim::DecodeT4Page(junk.data(), junk.size());
    EXPECT_EQ(d.lines, 0u);
    EXPECT_TRUE(d.rows.empty());
  }
}

// ---- The device's fax commands ----

uint8_t Sum(const Bytes& b, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

Bytes Block(uint8_t op, uint8_t lun, uint16_t length, Bytes list = {}) {
  Bytes b(10, 0);
  b[0] = op;
  b[1] = lun;
  b[7] = static_cast<uint8_t>(length >> 8);
  b[8] = static_cast<uint8_t>(length);
  if (!list.empty()) {
    list.back() = static_cast<uint8_t>(-Sum(list, list.size() - 1));
    b.insert(b.end(), list.begin(), list.end());
  }
  return b;
}

struct Event {
  uint32_t at;
  devsim::EventBytes bytes;
};

class FaxLine : public ::testing::Test {
 protected:
  void SetUp() override {
    Script("fax-speed max");
    ASSERT_TRUE(Ok(Send(Block(0xCF, 0x60, 10, {5, 0, 0, 2, 0, 0, 0, 0, 0, 0}))));  // send partition, 0x20000
  }
  devsim::Reply Send(const Bytes& request) {
    devsim::Exchange ex;
    ex.iface = devsim::kFax;
    ex.request = request;
    ex.readLength = 0x10000;
    return face.Handle(ex);
  }
  static bool Ok(const devsim::Reply& r) { return r.bytes.size() >= 2 && r.bytes[0] == 0x06; }
  void Script(const std::string& text) {
    std::string error;
    ASSERT_TRUE(face.RunScript(text, &error)) << error;
  }
  // The sense of the fax unit's last refusal: key and additional code.
  std::pair<int, int> Sense() {
    devsim::Reply r = Send(Block(0xFF, 0xA0, 16));
    return {r.bytes.at(4), r.bytes.at(14) << 8 | r.bytes.at(15)};
  }
  bool Dial(const char* number = "5551234", const char* id = "TESSALINE") {
    Bytes l(236, 0);
    l[0] = 1;
    memcpy(l.data() + 3, number, strlen(number));
    memcpy(l.data() + 131, id, strlen(id));
    Bytes b = Block(0xC7, 0xA0, 236, l);
    b[2] = 1;
    if (!Ok(Send(b))) return false;
    devsim::Reply id2 = Send(Block(0xD6, 0xA0, 6));
    activity = id2.bytes.at(2) << 8 | id2.bytes.at(3);
    Bytes doc = Block(0xE2, 0xA0, 0);
    doc[4] = 1;  // document type 1
    doc[6] = 0x80;
    Send(doc);  // refused when the activity has failed at once
    return true;
  }
  bool Page(uint16_t format, uint16_t v, uint16_t height) {
    Bytes l(14, 0);
    l[0] = static_cast<uint8_t>(format >> 8), l[1] = static_cast<uint8_t>(format);
    l[2] = format == 0x501 ? 0x10 : 0x20, l[3] = format == 0x501 ? 0xC8 : 0x08;
    l[4] = static_cast<uint8_t>(v >> 8), l[5] = static_cast<uint8_t>(v);
    l[7] = 2;
    l[8] = static_cast<uint8_t>(height >> 8), l[9] = static_cast<uint8_t>(height);
    return Ok(Send(Block(0xC3, 0xA0, 14, l)));
  }
  // The page's data in even pieces, the last with the flags.
  bool Data(Bytes data, uint8_t flags) {
    if (data.size() & 1) data.push_back(0);
    for (size_t at = 0; at < data.size();) {
      size_t n = std::min<size_t>(0x8000, data.size() - at);
      Bytes b = Block(0xC5, 0xA0, static_cast<uint16_t>(n));
      if (at + n == data.size()) b[6] = flags;
      b.insert(b.end(), data.begin() + at, data.begin() + at + n);
      if (!Ok(Send(b))) return false;
      at += n;
    }
    return true;
  }
  std::pair<uint16_t, uint16_t> SendInfo() {
    Bytes b = Block(0xF4, 0xA0, 6);
    b[3] = static_cast<uint8_t>(activity >> 8), b[4] = static_cast<uint8_t>(activity);
    devsim::Reply r = Send(b);
    if (r.bytes.size() < 6) return {0, 0};
    return {static_cast<uint16_t>(r.bytes[2] << 8 | r.bytes[3]), static_cast<uint16_t>(r.bytes[4] << 8 | r.bytes[5])};
  }
  Bytes ActivityRecord() {
    Bytes b = Block(0xF9, 0x80, 6 + 416);
    b[3] = static_cast<uint8_t>(activity >> 8), b[4] = static_cast<uint8_t>(activity);
    devsim::Reply r = Send(b);
    if (r.bytes.size() < 6 + 416) return {};
    return Bytes(r.bytes.begin() + 6, r.bytes.begin() + 6 + 416);
  }
  // Waits (scaled clock) until pred holds, ticking the line; false at the limit.
  bool Until(const std::function<bool()>& pred, uint32_t limitMs = 120000) {
    DWORD start = GetTickCount();
    while (!pred()) {
      if (GetTickCount() - start > limitMs) return false;
      face.Tick();
      Sleep(10);
    }
    return true;
  }
  devsim::FaxActivity Last() {
    auto all = face.FaxActivities();
    return all.empty() ? devsim::FaxActivity{} : all.back();
  }
  std::string File(int id = 1) {
    char name[32];
    snprintf(name, sizeof name, "/.devsim/fax/fax-%05d.tif", id);
    return tl::RootDir() + name;
  }

  std::vector<Event> faxEvents, otherEvents;
  devsim::CommandFace face{devsim::Model::QD250, devsim::FaceHooks{[this](const devsim::EventBytes& e) {
                                                                     otherEvents.push_back({0, e});
                                                                   },
                                                                   [this](const devsim::EventBytes& e) {
                                                                     faxEvents.push_back({GetTickCount(), e});
                                                                   },
                                                                   nullptr, nullptr}};
  int activity = 0;
};

TEST_F(FaxLine, StatesAndTimesOnTheScaledClock) {
  Script("fax-speed 14400");
  const Coded page = Code(Source(20, Bars));
  const uint32_t drainMs = static_cast<uint32_t>((page.bytes.size() + 1) / 2 * 2 * 8000 / 14400);
  DWORD t0 = GetTickCount();
  ASSERT_TRUE(Dial());
  DWORD t1 = GetTickCount();
  ASSERT_TRUE(Page(0x1000, 0x4002, 20));
  ASSERT_TRUE(Data(page.bytes, 0x1C));
  // Each state as the host's polls first see it: not before its time after
  // the dial, and the poll before it (which still saw the state before) began
  // no later than that time, so the change did not come late.
  struct Expected {
    uint16_t state;
    uint32_t at;  // after the dial, on the scaled clock
  };
  const Expected expected[] = {{2, 0}, {4, 3000}, {8, 5000}, {0x100, 5000 + drainMs}};
  struct Seen {
    uint16_t state;
    DWORD seen, previousPoll;
  };
  std::vector<Seen> seen;
  DWORD previous = t1;
  ASSERT_TRUE(Until([&] {
    // The record first: an activity that has ended shows 0x100 from then on.
    const bool ended = ActivityRecord().at(250) != 0;
    DWORD before = GetTickCount();
    uint16_t s = SendInfo().first;
    DWORD after = GetTickCount();
    if (seen.empty() || seen.back().state != s) seen.push_back({s, after, previous});
    previous = before;
    if (ended) {
      EXPECT_EQ(s, 0x100) << "ended: done";
    }
    return s == 0x100;
  }));
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(expected[i].state);
    EXPECT_EQ(seen[i].state, expected[i].state);
    EXPECT_GE(seen[i].seen - t0, expected[i].at) << "not before its time";
    if (i > 0) {
      EXPECT_LE(seen[i].previousPoll - t1, expected[i].at) << "not after it";
    }
  }
  // One event of the fax function per change, none for the other functions.
  ASSERT_EQ(faxEvents.size(), 4u);
  for (const Event& e : faxEvents) EXPECT_EQ(e.bytes[7], 0x10);
  EXPECT_TRUE(otherEvents.empty());
  EXPECT_GE(faxEvents[1].at - t0, 3000u);
  EXPECT_GE(faxEvents[2].at - t0, 5000u);
  Bytes rec = ActivityRecord();
  EXPECT_EQ(rec.at(250), 1) << "ended";
  EXPECT_EQ(rec.at(251) << 8 | rec.at(252), 0);
  EXPECT_EQ(SendInfo().second, 1) << "pages taken";
}

TEST_F(FaxLine, EachReceivedFileIsReadByLibtiffTiffinfoAndEfix) {
  // Fine and standard lines, a raw line, a corrupted line.
  const Source fine(60, Bars);
  const Source standard(30, [](uint32_t x, uint32_t y) { return y == 7 ? x % 2 == 1 : (x + 3 * y) % 97 < 20; });
  Coded bad = Code(Source(25, Bar));  // line 5 two-dimensional, 6 one-dimensional
  std::fill(bad.bytes.begin() + bad.starts[5] + 2, bad.bytes.begin() + bad.starts[6], 0);
  struct Sent {
    Bytes bytes;
    uint16_t v;
    uint32_t ydpi;
  };
  const Sent pages[] = {{Code(fine).bytes, 0x4002, 196}, {Code(standard).bytes, 0x4001, 98}, {bad.bytes, 0x4002, 196}};
  ASSERT_TRUE(Dial("0123", "TL TEST"));
  for (size_t p = 0; p < std::size(pages); ++p) {
    ASSERT_TRUE(Page(0x1000, pages[p].v, 100));
    ASSERT_TRUE(Data(pages[p].bytes, p + 1 == std::size(pages) ? 0x1C : 0x08));
    ASSERT_TRUE(Until([&] { return Last().pages.size() == p + 1; }));
    // Whole after each page.
    TIFF* t = TIFFOpen(File().c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), p + 1);
    TIFFClose(t);
  }
  ASSERT_TRUE(Until([&] { return Last().ended; }));
  devsim::FaxActivity a = Last();
  EXPECT_EQ(a.dial, "0123");
  EXPECT_EQ(a.connection, "TL TEST");
  EXPECT_EQ(a.docType, 1);
  EXPECT_EQ(a.result, 0);
  ASSERT_EQ(a.pages.size(), 3u);
  EXPECT_EQ(a.file, File());
  EXPECT_EQ(a.pages[0].rows, fine.Black());
  EXPECT_EQ(a.pages[1].rows, standard.Black());
  EXPECT_EQ(a.pages[2].badLines, 1u);
  EXPECT_EQ(a.pages[0].bytes, pages[0].bytes);

  // libtiff: every tag of a page, and its lines as decoded.
  TIFF* t = TIFFOpen(File().c_str(), "r");
  ASSERT_NE(t, nullptr);
  for (uint16_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const devsim::FaxPage& got = a.pages[p];
    uint32_t width = 0, length = 0, t4 = 0, bad = 0, consecutive = 0;
    uint16_t compression = 0, fill = 0, photometric = 9, unit = 0, page = 9, total = 9, clean = 9;
    float xres = 0, yres = 0;
    char* description = nullptr;
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_COMPRESSION, &compression));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &t4));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_FILLORDER, &fill));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &total));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_BADFAXLINES, &bad));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_CLEANFAXDATA, &clean));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_CONSECUTIVEBADFAXLINES, &consecutive));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description));
    EXPECT_EQ(width, 1728u);
    EXPECT_EQ(length, got.lines);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX3);
    EXPECT_EQ(t4, GROUP3OPT_FILLBITS);
    EXPECT_EQ(fill, FILLORDER_MSB2LSB);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(xres, 204.0f);
    EXPECT_EQ(yres, static_cast<float>(pages[p].ydpi));
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_EQ(page, p);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(bad, got.badLines);
    EXPECT_EQ(clean, got.badLines ? CLEANFAXDATA_REGENERATED : CLEANFAXDATA_CLEAN);
    EXPECT_EQ(consecutive, got.consecutiveBad);
    ASSERT_NE(description, nullptr);
    EXPECT_NE(std::string(description).find("0123"), std::string::npos);
    EXPECT_NE(std::string(description).find("TL TEST"), std::string::npos);
    Bytes rows(size_t{length} * kRow);
    for (uint32_t y = 0; y < length; ++y) ASSERT_EQ(TIFFReadScanline(t, rows.data() + y * kRow, y), 1);
    EXPECT_EQ(rows, got.rows);
    if (p < 2) {
      EXPECT_TRUE(TIFFReadDirectory(t));
    }
  }
  EXPECT_FALSE(TIFFReadDirectory(t)) << "three pages";
  TIFFClose(t);

  // tiffinfo reads every directory without complaint.
  std::string dir = tl::RootDir() + "/check";
  std::filesystem::create_directories(dir);
  std::string info = dir + "/info.txt";
  ASSERT_EQ(system(("tiffinfo -D '" + File() + "' > '" + info + "' 2>&1").c_str()), 0);
  std::ifstream in(info);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("rror"), std::string::npos) << text;
  EXPECT_EQ(text.find("arning"), std::string::npos) << text;

  // efix makes a PBM of each page with the decoded lines.
  ASSERT_EQ(system(("efix -o pbm -n '" + dir + "/page.%d' '" + File() + "' > /dev/null 2>&1").c_str()), 0);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    std::ifstream pbm(dir + "/page." + std::to_string(p + 1), std::ios::binary);
    ASSERT_TRUE(pbm.good());
    std::string magic;
    uint32_t w = 0, h = 0;
    pbm >> magic >> w >> h;
    pbm.get();
    EXPECT_EQ(magic, "P4");
    EXPECT_EQ(w, 1728u);
    ASSERT_EQ(h, a.pages[p].lines);
    Bytes rows(size_t{h} * kRow);
    pbm.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    EXPECT_EQ(rows, a.pages[p].rows);
  }
}

TEST_F(FaxLine, TheRemoteScript) {
  const Bytes page = Code(Source(20, Bars)).bytes;
  struct Case {
    const char* remote;  // the fax-remote line's argument
    int pages;           // the pages the host sends
    bool dials;          // the dial is taken
    bool refusedAt;      // a page's attributes or data are refused, with the sense below
    std::pair<int, int> sense;
    uint16_t state, result;
    uint32_t endsAfter;  // scaled ms after the dial, at the earliest
    size_t taken;
  };
  const Case cases[] = {
      {"answer", 2, true, false, {}, 0x100, 0, 5000, 2},
      {"busy", 1, true, false, {}, 0x101, 11, 2000, 0},
      {"no-answer", 1, true, false, {}, 0x101, 5, 62000, 0},
      {"not-fax", 1, true, false, {}, 0x101, 18, 3000, 0},
      {"no-dial-tone", 0, true, false, {}, 0x101, 22, 0, 0},
      {"line-in-use", 0, false, false, {5, 0x2C80}, 0, 0, 0, 0},
      {"lose-line 2", 3, true, false, {}, 0x101, 21, 5000, 1},
      {"clear 1", 2, true, false, {}, 0x101, 99, 5000, 0},
      {"memory-full 2", 2, true, true, {11, 0x2100}, 0x101, 37, 5000, 1},
      {"refuse-colour", 1, true, true, {5, 0x2600}, 0x101, 85, 0, 0},  // at the page's attributes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    Script("fax-remote answer");
    // The earlier case's activity is over; this one starts afresh.
    Script(std::string("fax-remote ") + c.remote);
    DWORD t0 = GetTickCount();
    int before = static_cast<int>(face.FaxActivities().size());
    ASSERT_EQ(Dial(), c.dials);
    if (!c.dials) {
      EXPECT_EQ(Sense(), c.sense);
      EXPECT_EQ(static_cast<int>(face.FaxActivities().size()), before) << "no activity";
      continue;
    }
    bool refused = false;
    for (int p = 0; p < c.pages && !refused && !Last().ended; ++p) {
      bool colour = std::string(c.remote) == "refuse-colour";
      if (!Page(colour ? 0x501 : 0x1000, colour ? 0x10C8 : 0x4002, 20) || !Data(page, p + 1 == c.pages ? 0x1C : 0x08)) {
        refused = true;
        EXPECT_EQ(Sense(), c.sense);
        break;
      }
      // Each page taken before the next comes, so that the pages before a
      // fault are received.
      Until([&] { return Last().pages.size() == static_cast<size_t>(p + 1) || Last().ended; });
    }
    EXPECT_EQ(refused, c.refusedAt);
    ASSERT_TRUE(Until([&] { return Last().ended; }, 70000));
    DWORD t = GetTickCount() - t0;
    EXPECT_GE(t, c.endsAfter);
    devsim::FaxActivity a = Last();
    EXPECT_EQ(a.state, c.state);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.pages.size(), c.taken);
    Bytes rec = ActivityRecord();
    EXPECT_EQ(rec.at(250), 1) << "ended, whatever the result";
    EXPECT_EQ(rec.at(251) << 8 | rec.at(252), c.result);
    EXPECT_EQ(SendInfo().first, c.state);
    if (c.taken) {
      TIFF* tif = TIFFOpen(File(a.id).c_str(), "r");
      ASSERT_NE(tif, nullptr);
      EXPECT_EQ(TIFFNumberOfDirectories(tif), c.taken) << "the pages taken before the fault";
      TIFFClose(tif);
    }
    // The send memory is free again.
    devsim::Reply m = Send([] {
      Bytes b = Block(0xFD, 0x60, 20);
      b[3] = 5;
      return b;
    }());
    ASSERT_GE(m.bytes.size(), 10u);
    EXPECT_EQ(m.bytes[6] << 24 | m.bytes[7] << 16 | m.bytes[8] << 8 | m.bytes[9], 0x20000);
  }
}

TEST_F(FaxLine, StallHoldsTheSendMemoryUntilTheRemoteAnswersAgain) {
  Script("fax-remote stall");
  ASSERT_TRUE(Dial());
  ASSERT_TRUE(Page(0x1000, 0x4001, 20));
  ASSERT_TRUE(Data(Code(Source(20, Bars)).bytes, 0x1C));
  DWORD t0 = GetTickCount();
  ASSERT_TRUE(Until([&] { return GetTickCount() - t0 > 10000; }));
  EXPECT_EQ(SendInfo(), std::make_pair(uint16_t{8}, uint16_t{0})) << "sending, nothing taken";
  Script("fax-remote answer");
  ASSERT_TRUE(Until([&] { return Last().ended; }));
  EXPECT_EQ(Last().result, 0);
  EXPECT_EQ(Last().pages.size(), 1u);
}

TEST_F(FaxLine, ColourPagesAndUndecodedPagesAreKeptAsTheyCame) {
  std::string out = tl::RootDir() + "/elsewhere dir";
  Script("fax-out " + out);
  const Bytes lab = {0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9};
  const Bytes mono = Code(Source(10, Bars)).bytes;
  ASSERT_TRUE(Dial());
  ASSERT_TRUE(Page(0x501, 0x10C8, 10));
  ASSERT_TRUE(Data(lab, 0x08));
  ASSERT_TRUE(Until([&] { return Last().pages.size() == 1; }));
  ASSERT_TRUE(Page(0x1000, 0x4001, 10));
  ASSERT_TRUE(Data(mono, 0x1C));
  ASSERT_TRUE(Until([&] { return Last().ended; }));
  devsim::FaxActivity a = Last();
  ASSERT_EQ(a.pages.size(), 2u);
  EXPECT_FALSE(a.pages[0].decoded);
  EXPECT_EQ(a.pages[0].file, out + "/fax-00001-page1.raw");
  std::ifstream raw(a.pages[0].file, std::ios::binary);
  Bytes kept((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, lab);
  EXPECT_EQ(a.pages[1].file, out + "/fax-00001.tif");
  TIFF* t = TIFFOpen(a.file.c_str(), "r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(t), 1u) << "the colour page is not in it";
  uint16_t page = 0, pages = 0;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &pages));
  EXPECT_EQ(page, 1) << "the page's number in its activity";
  TIFFClose(t);

  // Decoding off: the bytes only, no file.
  Script("fax-decode off");
  ASSERT_TRUE(Dial());
  ASSERT_TRUE(Page(0x1000, 0x4001, 10));
  ASSERT_TRUE(Data(mono, 0x1C));
  ASSERT_TRUE(Until([&] { return Last().ended; }));
  a = Last();
  ASSERT_EQ(a.pages.size(), 1u);
  EXPECT_FALSE(a.pages[0].decoded);
  EXPECT_EQ(a.pages[0].bytes, mono);
  EXPECT_TRUE(a.pages[0].file.empty());
  EXPECT_TRUE(a.file.empty());
  EXPECT_FALSE(std::filesystem::exists(out + "/fax-00002.tif"));
}

// A long run keeps every page's record but the bytes of its newest pages
// only (8 MiB of them): the older pages' are let go.
TEST_F(FaxLine, ALongRunKeepsTheBytesOfItsNewestPagesOnly) {
  Script("fax-decode off");
  constexpr size_t kPages = 72, kPageSize = 0x1F000;
  ASSERT_TRUE(Dial());
  for (size_t p = 0; p < kPages; ++p) {
    ASSERT_TRUE(Page(0x1000, 0x4001, 10)) << p;
    ASSERT_TRUE(Data(Bytes(kPageSize, static_cast<uint8_t>(p + 1)), p + 1 == kPages ? 0x1C : 0x08)) << p;
    ASSERT_TRUE(Until([&] { return SendInfo().second == p + 1; })) << p;
  }
  ASSERT_TRUE(Until([&] { return SendInfo().first == 0x100; }));
  std::vector<devsim::FaxPage> pages = face.FaxPages();
  ASSERT_EQ(pages.size(), kPages) << "every page keeps its record";
  size_t kept = 0, firstKept = kPages;
  for (size_t p = 0; p < kPages; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(pages[p].number, static_cast<int>(p + 1));
    if (pages[p].released) {
      EXPECT_TRUE(pages[p].bytes.empty());
      EXPECT_EQ(firstKept, kPages) << "only the oldest pages are let go";
      continue;
    }
    firstKept = std::min(firstKept, p);
    EXPECT_EQ(pages[p].bytes, Bytes(kPageSize, static_cast<uint8_t>(p + 1)));
    kept += pages[p].bytes.size();
  }
  EXPECT_GT(firstKept, 0u) << "the oldest pages' bytes were let go";
  EXPECT_LE(kept, size_t{8} << 20);
  EXPECT_GT(kept, (size_t{8} << 20) - kPageSize) << "the newest 8 MiB are kept";
}

}  // namespace
