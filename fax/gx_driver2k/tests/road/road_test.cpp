// The fax printer's road through the real libraries: an application prints
// through a printer DC on a fax printer that mkroot lays out, the graphics
// engine drives faxgraph, faxspool writes the image job through faximage and
// starts the recording dispatcher (tlrecsched as faxsched.exe). Every job
// file passes libtiff's tools and converts with efax's efix to pages equal,
// pixel for pixel, to the surfaces the engine drew.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "faxgraph.h"
#include "faxpage.h"
#include "tltest.h"
#include "win/winddi.h"
#include "windows.h"
#include "winspool.h"

namespace {

// Runs while the program's globals are set up, before any test starts. The last argument of 0
// leaves a value already in the environment alone; the constant itself only holds setenv's result.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "2", 0); }();

using Rows = std::vector<BYTE>;  // 1728-pixel rows, 1 = white

// One file left by the recording dispatcher, as Records splits it: two text lines and then the raw
// bytes of the job.
struct Record {
  std::string commandLine, status;
  FaxDispatchJob job{};
};

// Sends both output streams to one log, which each call overwrites, so the text has to be fetched
// through out before the next command. Gives the exit code, or -1 when the command did not exit
// normally.
int Shell(const std::string& command, std::string* out = nullptr) {
  std::string log = tltest::Root() + "/tool.log";
  int rc = system((command + " > '" + log + "' 2>&1").c_str());
  if (out) *out = tltest::ReadRootFile("tool.log");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class FaxRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // A recording port for the direct printer (the driver writes nothing into the job).
    const std::string mon = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Rec Port";
    SetText(mon, "Driver", "tlrecmon.dll");
    SetText(mon + "\\Ports\\REC1:", "Output", "C:\\out\\rec1.bin");
    std::filesystem::create_directories(tltest::Root() + "/c/out");
    std::string cfg = tltest::Root() + "/printcfg";
    std::filesystem::create_directories(cfg);
    std::ofstream(cfg + "/faxdrv50.ppd") << "fax driver data";
    std::ofstream(cfg + "/faxui.dll") << "fax driver user interface";
    std::ofstream(cfg + "/fax.ini") << "[Driver]\nName=Vorel Fax\nVersion=3\nDriverPath=faxgraph.dll\n"
                                       "DataFile=faxdrv50.ppd\nConfigFile=faxui.dll\n"
                                       "[Printer]\nName=Fax\nPort=REC1:\nAttributes=2\n";
    std::string out;
    ASSERT_EQ(tltest::RunMkroot("--print '" + cfg + "'", &out), 0) << out;
    // The name under which the driver's side starts the dispatcher is linked to the recording
    // program, which makes every finished job leave a file that Records can read.
    tltest::LinkRootFile("c/WINDOWS/system32/faxsched.exe", tltest::Program("tlrecsched"));
    std::filesystem::create_directories(tltest::Root() + "/c/sched");
    // The device name in this key is the one that the job is later expected to carry in szDevice.
    SetText("Software\\Vorel\\Tessaline5\\Devices\\QD250", "FaxDriver", "VOREL FAX");
  }

  static void SetText(const std::string& key, const char* name, const std::string& value) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The length includes the terminating zero, as REG_SZ data should.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(k);
  }

  static DEVMODEW Mode(short orientation, short paper) {
    DEVMODEW dm{};
    dm.dmSpecVersion = 0x401;
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    dm.dmOrientation = orientation;
    dm.dmPaperSize = paper;
    return dm;
  }

  // The driver's surface (of that height, when several are alive), found by
  // the engine's handle numbers.
  static SURFOBJ* Surface(LONG height = 0) {
    // Looks through 1024 handle slots and accepts a surface only if both signatures of its PDEV
    // match. A height of 0 takes the first one found, which is enough as long as a single DC is
    // open.
    for (uintptr_t slot = 0; slot < 1024; ++slot)
      if (SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(0x00E00000 + 4 * slot)))
        if (auto* p = static_cast<const faxgraph::PDEV*>(so->dhpdev); p && !memcmp(p->signature1, "YZKW", 4) &&
                                                                      !memcmp(p->signature2, "YZKW", 4) &&
                                                                      (!height || so->sizlBitmap.cy == height))
          return so;
    return nullptr;
  }

  // Draws a figure of its own on the page and gives the rows the fax must
  // carry: the surface as it is, or turned a quarter clockwise.
  static Rows DrawPage(HDC dc, int n, LONG height = 0) {
    // The surface is looked up only after StartPage, and all of its pixels are read before EndPage
    // hands the page on.
    EXPECT_GT(StartPage(dc), 0) << GetLastError();
    SURFOBJ* so = Surface(height);
    EXPECT_NE(so, nullptr);
    if (!so) return {};
    LONG w = so->sizlBitmap.cx, h = so->sizlBitmap.cy;
    // The figure depends on n, so pages that were swapped or repeated would not match. With n = 2
    // the top bar is 7 rows high and the block starts at x = 40; the corner mark fixes the far end
    // of both axes.
    PatBlt(dc, 0, 0, w, 5 + n, BLACKNESS);
    PatBlt(dc, 20 * n, 40, 60, h / 2, BLACKNESS);
    PatBlt(dc, w - 30, h - 20, 30, 20, BLACKNESS);
    auto white = [&](LONG x, LONG y) {
      return (static_cast<const BYTE*>(so->pvScan0)[y * so->lDelta + x / 8] >> (7 - x % 8)) & 1;
    };
    // Only a landscape surface is wider than high. Its width then gives the number of fax rows, so
    // Letter yields 2200 rows either way.
    bool land = w > h;
    LONG outRows = land ? w : h;
    // Starts all white, so the loop only has to clear the black pixels.
    Rows rows(static_cast<size_t>(outRows) * 216, 0xFF);
    for (LONG r = 0; r < outRows; ++r)
      for (LONG c = 0; c < 1728; ++c) {
        // A quarter turn clockwise: output row r is surface column r read from the bottom up. With
        // h = 1728 the first output pixel comes from (0, 1727), the lower left corner.
        int px = land ? white(r, h - 1 - c) : white(c, r);
        // Clears one bit, leftmost pixel highest: c = 10 clears 0x20 in byte 1 of the row.
        if (!px) rows[static_cast<size_t>(r) * 216 + c / 8] &= static_cast<BYTE>(~(0x80u >> (c % 8)));
      }
    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    return rows;
  }

  // Polls, since the dispatcher is a process of its own and may finish after EndDoc. It gives up
  // after 12000 rounds of 5 ms, about a minute plus the scans, and returns what it has, so callers
  // must check the count.
  static std::vector<Record> Records(size_t count) {
    std::vector<Record> out;
    for (int i = 0; i < 12000; ++i) {
      // Every round reads the folder afresh; without this a record seen twice would be counted
      // twice.
      out.clear();
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(tltest::Root() + "/c/sched", ec)) {
        if (e.path().filename().string().rfind("rec", 0) != 0) continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        Record r;
        size_t a = s.find('\n'), b = a == std::string::npos ? a : s.find('\n', a + 1);
        // A file whose two lines or job bytes are not all there yet is passed over and read again
        // in the next round.
        if (b == std::string::npos || s.size() < b + 1 + sizeof r.job) continue;
        r.commandLine = s.substr(0, a);
        r.status = s.substr(a + 1, b - a - 1);
        memcpy(&r.job, s.data() + b + 1, sizeof r.job);
        out.push_back(r);
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }

  // The job's pages through the tools: each as rows of 216 bytes.
  static std::vector<Rows> JobPages(const char* path, size_t expect) {
    std::string bytes;
    // The path in the job is a Windows path, so it is opened through the Windows call and then
    // copied to where the tools can reach it.
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE) << path;
    char buf[65536];
    DWORD got = 0;
    while (f != INVALID_HANDLE_VALUE && ReadFile(f, buf, sizeof buf, &got, nullptr) && got) bytes.append(buf, got);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    std::string dir = tltest::Root() + "/pages";
    // Pages left over from an earlier job would otherwise be read as pages of this one.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    tltest::WriteRootFile("pages/job.tif", bytes);
    std::string out;
    EXPECT_EQ(Shell("tiffinfo '" + dir + "/job.tif'", &out), 0) << out;
    // Leaving out the first letter finds both "Error" and "error".
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_EQ(Shell("tiffdump '" + dir + "/job.tif'", &out), 0) << out;
    // Directories are numbered from 0, so a job of three pages must list "Directory 2" and must
    // not list "Directory 3".
    EXPECT_NE(out.find("Directory " + std::to_string(expect - 1)), std::string::npos) << out;
    EXPECT_EQ(out.find("Directory " + std::to_string(expect)), std::string::npos) << out;
    EXPECT_EQ(Shell("cd '" + dir + "' && efix -o pbm -n p%d.pbm job.tif", &out), 0) << out;
    std::vector<Rows> pages;
    // efix numbers its page files from 1, while the vector returned counts from 0.
    for (size_t p = 1; p <= expect; ++p) {
      std::string s = tltest::ReadRootFile("pages/p" + std::to_string(p) + ".pbm");
      std::istringstream in(s);
      std::string magic;
      DWORD w = 0, h = 0;
      in >> magic >> w >> h;
      // Skips the single white space after the height, which leaves the read position on the first
      // byte of pixels.
      in.get();
      EXPECT_EQ(w, 1728u);
      Rows rows(s.begin() + static_cast<std::ptrdiff_t>(in.tellg()), s.end());
      // PBM has 1 for black; inverted, the bytes follow the same rule as the surface.
      for (BYTE& b : rows) b = static_cast<BYTE>(~b);
      pages.push_back(rows);
    }
    return pages;
  }

  static bool Same(const Rows& want, const Rows& got) {
    // The page may be longer than the surface, since only the rows that were drawn are compared. A
    // shorter page fails.
    return got.size() >= want.size() && std::equal(want.begin(), want.end(), got.begin());
  }
};

TEST_F(FaxRoad, EveryPaperInBothOrientationsArrivesPixelForPixel) {
  struct Case {
    short orientation, paper;
    // Both orientations of a paper expect the same number of rows, because a landscape page is
    // turned before it is sent.
    DWORD rows;
  } cases[] = {{1, 1, 2200}, {2, 1, 2200}, {1, 5, 2800}, {2, 5, 2800}, {1, 9, 2338}, {2, 9, 2338}};
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " paper " + std::to_string(c.paper));
    DEVMODEW dm = Mode(c.orientation, c.paper);
    HDC dc = CreateDCW(u"WINSPOOL", u"Fax", nullptr, &dm);
    ASSERT_NE(dc, nullptr) << GetLastError();
    // Gives every job a name of its own, "page 0" to "page 5". The single digit limits the table
    // to ten cases.
    std::u16string name = u"page " + std::u16string(1, static_cast<char16_t>(u'0' + n));
    DOCINFOW di{sizeof di, name.c_str(), nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0) << GetLastError();
    Rows want = DrawPage(dc, static_cast<int>(n) + 1);
    // OpenMutexA succeeds only while somebody holds the mutex object open, so a handle shows that
    // it exists between the first page and EndDoc. It is closed at once so that the test does not
    // keep the object alive.
    HANDLE busy = OpenMutexA(SYNCHRONIZE, FALSE, "ZY5_FAX_BLOCKING_OBJ");
    EXPECT_NE(busy, nullptr) << "a fax in progress while the document prints";
    if (busy) CloseHandle(busy);
    ASSERT_GT(EndDoc(dc), 0) << GetLastError();
    DeleteDC(dc);
    // The record files pile up over the cases, so the n-th case waits for n of them. As n has
    // already moved on, the name below is built from n - 1.
    std::vector<Record> recs = Records(++n);
    ASSERT_EQ(recs.size(), n);
    const Record* r = nullptr;
    std::string ansiName = "page " + std::string(1, static_cast<char>('0' + n - 1));
    // Folder order says nothing about job order, so the record is picked by its name.
    for (const Record& x : recs)
      if (ansiName == x.job.szName) r = &x;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, "read 488 109 mutex 1 job 1");
    EXPECT_EQ(r->job.dwPageHeight, c.rows);
    EXPECT_EQ(std::string(r->job.szDevice), "QD250");
    EXPECT_EQ(r->job.dwResolution, 1u);
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, sizeof sys);
    EXPECT_EQ(r->commandLine.rfind(std::string("\"") + sys + "\\faxsched.exe\" ", 0), 0u) << r->commandLine;
    std::vector<Rows> pages = JobPages(r->job.szDocument, 1);
    ASSERT_EQ(pages.size(), 1u);
    // Guards the comparison that follows: Same would also accept a wanted page with too few rows.
    EXPECT_EQ(want.size(), c.rows * 216u);
    EXPECT_TRUE(Same(want, pages[0])) << "the fax page differs from the surface";
  }
}

// Prints portrait Letter, landscape Letter and portrait A4 in one document. Both resets fall
// between pages, and the result must be a single job with three pages in order.
TEST_F(FaxRoad, ADocumentThatSwitchesOrientationWithResetDc) {
  HDC dc = CreateDCW(u"WINSPOOL", u"Fax", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  DOCINFOW di{sizeof di, u"switching", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  Rows first = DrawPage(dc, 1);
  DEVMODEW land = Mode(2, 1);
  ASSERT_EQ(ResetDCW(dc, &land), dc) << GetLastError();
  Rows second = DrawPage(dc, 2);
  DEVMODEW back = Mode(1, 9);
  ASSERT_EQ(ResetDCW(dc, &back), dc) << GetLastError();
  Rows third = DrawPage(dc, 3);
  ASSERT_GT(EndDoc(dc), 0) << GetLastError();
  DeleteDC(dc);
  std::vector<Record> recs = Records(1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(std::string(recs[0].job.szName), "switching");
  // The job keeps the height of its first page, 2200, although the A4 page at the end has 2338
  // rows.
  EXPECT_EQ(recs[0].job.dwPageHeight, 2200u);
  std::vector<Rows> pages = JobPages(recs[0].job.szDocument, 3);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(Same(first, pages[0]));
  EXPECT_TRUE(Same(second, pages[1]));
  EXPECT_TRUE(Same(third, pages[2]));
}

TEST_F(FaxRoad, TwoDocumentsFromTwoThreadsGiveTwoWholeJobs) {
  // Letter and A4 pages, so that each thread finds its own surface.
  Rows a1, a2, b1;
  auto print = [](const char16_t* name, short paper, int first, int pages, Rows* r1, Rows* r2) {
    DEVMODEW dm = Mode(1, paper);
    // Tells DrawPage which surface belongs to this thread: 2200 rows for Letter, 2338 for A4. Two
    // papers of the same height could make a thread read the other's pixels.
    LONG height = paper == 1 ? 2200 : 2338;
    HDC dc = CreateDCW(u"WINSPOOL", u"Fax", nullptr, &dm);
    if (!dc) return;
    DOCINFOW di{sizeof di, name, nullptr, nullptr, 0};
    if (StartDocW(dc, &di) > 0) {
      *r1 = DrawPage(dc, first, height);
      if (pages > 1) *r2 = DrawPage(dc, first + 1, height);
      EndDoc(dc);
    }
    DeleteDC(dc);
  };
  // The figures are numbered 1 and 2 for one thread and 9 for the other, so a page landing in the
  // wrong job would be noticed. The second thread prints one page and never uses its null pointer.
  std::thread ta(print, u"first", 1, 1, 2, &a1, &a2), tb(print, u"second", 9, 5, 1, &b1, nullptr);
  ta.join();
  tb.join();
  std::vector<Record> recs = Records(2);
  ASSERT_EQ(recs.size(), 2u);
  for (const Record& r : recs) {
    // The jobs can finish in either order, so the name decides which pages are expected.
    bool isA = std::string(r.job.szName) == "first";
    std::vector<Rows> pages = JobPages(r.job.szDocument, isA ? 2 : 1);
    ASSERT_EQ(pages.size(), isA ? 2u : 1u);
    EXPECT_TRUE(Same(isA ? a1 : b1, pages[0]));
    if (isA) {
      EXPECT_TRUE(Same(a2, pages[1]));
    }
  }
}

}  // namespace
