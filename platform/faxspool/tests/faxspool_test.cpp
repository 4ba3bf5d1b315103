// faxspool through its nine exports: the pages it is handed become an image
// job that libtiff's and efax's tools read back to the same pixels, the
// recording dispatcher (tlrecsched as faxsched.exe in the system folder)
// receives the job record through its inherited pipe, and every broken,
// empty, busy or undeliverable document is dropped with its job file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "faxpage.h"
#include "tltest.h"
#include "windows.h"

namespace {

// The library's limits (5 s for a busy dispatcher's answer, 10 s for a new
// one's window) at half their length: long enough on a loaded machine for
// a dispatcher to start while the fax is still marked in progress.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "2", 0); }();

struct Raster {
  DWORD width = 0, rows = 0;
  std::vector<BYTE> bytes;  // 1 = white, rows of width / 8 bytes
};

// A page with a pattern of its own: a frame, a diagonal and the page number's bars.
Raster Page(DWORD width, DWORD rows, int n) {
  Raster r{width, rows, std::vector<BYTE>(width / 8 * rows, 0xFF)};
  // The leftmost pixel is the top bit of its byte. For x = 10 the byte is 1 and the mask 0x80 >> 2
  // = 0x20, so an all-white 0xFF becomes 0xDF.
  auto black = [&](DWORD x, DWORD y) { r.bytes[y * (width / 8) + x / 8] &= static_cast<BYTE>(~(0x80u >> (x % 8))); };
  for (DWORD y = 0; y < rows; ++y) {
    black(y % width, y);
    // rows is unsigned, so rows - 3 wraps for a page of one or two rows; there y < 3 already holds
    // for each row and the second test is not reached.
    if (y < 3 || y >= rows - 3) {
      for (DWORD x = 0; x < width; ++x) black(x, y);
    }
    black(0, y);
    // The width must exceed 100 + 20 * (n - 1): for n = 3 the bars stand at columns 100, 120 and
    // 140. A different count per page makes swapped pages fail the comparison.
    for (int b = 0; b < n; ++b) black(100 + 20 * b, y);
  }
  return r;
}

// Landscape swaps only the paper size: Header(1728, 30, false) has dwWidth 30 and dwHeight 1728,
// while dwImageWidth, dmPelsHeight and the 216 bytes a scan line still describe the rows as they
// are sent.
uk_data Header(DWORD width, DWORD rows, bool portrait = true, const char* name = "doc") {
  uk_data h{};
  h.dwWidth = portrait ? width : rows;
  h.dwHeight = portrait ? rows : width;
  h.wNumBytesPerScanline = static_cast<WORD>(width / 8);
  h.wXResolution = h.wYResolution = 200;
  h.bPortrait = portrait ? 1 : 0;
  h.iBitmapFormat = 1;
  strncpy(h.szDocName, name, sizeof h.szDocName - 1);
  h.dwSurfaceWidth = h.dwWidth;
  h.dwSurfaceHeight = h.dwHeight;
  h.dwImageWidth = width;
  h.dmPelsHeight = rows;
  return h;
}

struct Record {
  std::string commandLine, status;
  FaxDispatchJob job{};
};

class FaxSpool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // Old records, busy.log and sched.ini go together, since the tests count records and compare
    // the whole of busy.log. Mode(0) writes into this folder and so has to come after it is made
    // again.
    std::filesystem::remove_all(tltest::Root() + "/c/sched", ec);
    std::filesystem::create_directories(tltest::Root() + "/c/sched");
    PlaceDispatcher(true);
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Devices\\QD250", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, "FaxDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>("Vorel Fax"), 10);
    RegCloseKey(k);
    Mode(0);
  }
  void TearDown() override {
    // A dispatcher in mode 1 or 2 creates the event; when nobody holds it open there is nothing to
    // stop. Without the signal such a dispatcher would keep its window for up to 60 s and could
    // still be there for the next test's fax.
    if (HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "SchedQuit")) {
      SetEvent(quit);
      CloseHandle(quit);
    }
  }

  static void PlaceDispatcher(bool present) {
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, sizeof sys);
    std::string path = std::string(sys) + "\\faxsched.exe";
    DeleteFileA(path.c_str());
    if (present) tltest::LinkRootFile("c/WINDOWS/system32/faxsched.exe", tltest::Program("tlrecsched"));
  }
  // A dispatcher reads its mode once, after writing its record, so a change counts for the next
  // one started and not for one that already has its window.
  static void Mode(int mode) {
    tltest::WriteRootFile("c/sched/sched.ini", "[Sched]\r\nMode=" + std::to_string(mode) + "\r\n");
  }

  // The dispatchers' records once `count` of them are whole: a dispatcher
  // may still be writing when the library, its wait for the window over,
  // has returned (60 s at most).
  static std::vector<Record> Records(size_t count) {
    std::vector<Record> out;
    Eventually([&] {
      out = ReadRecords();
      return out.size() >= count;
    });
    return out;
  }

  // Takes one look without waiting. The directory gives the files in no fixed order, so with
  // several records a caller has to tell them apart by szName.
  static std::vector<Record> ReadRecords() {
    std::vector<Record> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tltest::Root() + "/c/sched", ec)) {
      if (e.path().filename().string().rfind("rec", 0) != 0) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      std::string s = ss.str();
      Record r;
      size_t a = s.find('\n'), b = a == std::string::npos ? a : s.find('\n', a + 1);
      // GetTempFileNameA creates the file empty and the text follows later, so a half-written
      // record is passed over until a later look. A dispatcher that got fewer bytes than a
      // FaxDispatchJob never counts.
      if (b == std::string::npos || s.size() < b + 1 + sizeof r.job) continue;
      r.commandLine = s.substr(0, a);
      r.status = s.substr(a + 1, b - a - 1);
      memcpy(&r.job, s.data() + b + 1, sizeof r.job);
      out.push_back(r);
    }
    return out;
  }

  template <class F>
  static bool Eventually(F done) {
    for (int i = 0; i < 12000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  static bool DispatcherWindow(bool present) {
    return Eventually([&] { return (FindWindowA("ZY5_FXDSP_CLASS", nullptr) != nullptr) == present; });
  }

  // The files in the temp folder.
  static int TempFiles() {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((std::string(dir) + "*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
    } while (FindNextFileA(f, &fd));
    FindClose(f);
    return n;
  }

  static std::string ReadWindowsFile(const char* path) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CloseHandle(f);
    return out;
  }

  static BOOL Write(HANDLE h, const void* data, DWORD size) {
    DWORD written = 0;
    BOOL ok = DrvSplWritePrinter(h, const_cast<void*>(data), size, &written);
    if (ok) {
      EXPECT_EQ(written, size);
    }
    return ok;
  }

  // One document of whole portrait pages; the EndDoc result.
  static BOOL Print(const std::vector<Raster>& pages, const char* name = "report") {
    // Spelled unlike the registry's "Vorel Fax": the QD250 that a test then finds in szDevice
    // shows that case is ignored.
    SetSplDriverName("vorel FAX");
    SetSplDocName(name);
    HANDLE h = DrvSplStartDoc(reinterpret_cast<HANDLE>(0x40), 0);
    EXPECT_NE(h, nullptr);
    // One header serves the whole document, so the pages need the same width and the list must not
    // be empty. A later page may differ in height, such as 1100 rows after 2200.
    uk_data hd = Header(pages[0].width, pages[0].rows, true, name);
    EXPECT_TRUE(Write(h, &hd, sizeof hd));
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i) {
        EXPECT_TRUE(DrvSplStartPage(h));
      }
      EXPECT_TRUE(Write(h, pages[i].bytes.data(), static_cast<DWORD>(pages[i].bytes.size())));
      EXPECT_TRUE(DrvSplEndPage(h)) << GetLastError();
    }
    EXPECT_TRUE(DrvSplClose(h));
    // DrvSplClose succeeds even for a fax that finds the dispatcher busy; the failure comes out
    // here, and the caller reads GetLastError right after.
    return DrvSplEndDoc(h);
  }
};

int Shell(const std::string& command, std::string* out = nullptr) {
  std::string log = tltest::Root() + "/tool.log";
  int rc = system((command + " > '" + log + "' 2>&1").c_str());
  if (out) *out = tltest::ReadRootFile("tool.log");
  // -1 marks a tool killed by a signal, a value no exit status can have, so a crash never passes
  // as 0.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The PBM's pixels as rows of 1 = white bytes.
std::vector<BYTE> Pbm(const std::string& file, DWORD* w, DWORD* h) {
  std::string s = tltest::ReadRootFile(file);
  std::istringstream in(s);
  std::string magic;
  in >> magic >> *w >> *h;
  // Takes exactly the one whitespace byte after the height. Skipping more could eat pixels, as a
  // raster byte may have the value of a space.
  in.get();
  std::vector<BYTE> out(s.begin() + static_cast<std::ptrdiff_t>(in.tellg()), s.end());
  // PBM has 1 for black, the reverse of Raster, so each byte is inverted before the comparison.
  for (BYTE& b : out) b = static_cast<BYTE>(~b);
  return out;
}

TEST_F(FaxSpool, PagesBecomeAJobTheToolsReadAndTheDispatcherGetsItsRecord) {
  std::vector<Raster> pages = {Page(1728, 2200, 1), Page(1728, 1100, 2)};
  ASSERT_TRUE(Print(pages)) << GetLastError();
  std::vector<Record> recs = Records(1);
  ASSERT_EQ(recs.size(), 1u);
  const Record& r = recs[0];
  // 109 is ERROR_BROKEN_PIPE: after the 488 bytes, the second read finds no write end open. Had
  // the dispatcher inherited one, that read would wait for ever instead. The two 1s say that the
  // fax was still marked in progress and its file on disk when the dispatcher looked.
  EXPECT_EQ(r.status, "read 488 109 mutex 1 job 1") << "the record whole, the write end never inherited";
  char sys[MAX_PATH];
  GetSystemDirectoryA(sys, sizeof sys);
  std::string program = std::string("\"") + sys + "\\faxsched.exe\" ";
  ASSERT_EQ(r.commandLine.substr(0, program.size()), program);
  std::string number = r.commandLine.substr(program.size());
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << r.commandLine;
  const FaxDispatchJob& j = r.job;
  EXPECT_EQ(std::string(j.szName), "report");
  EXPECT_EQ(std::string(j.szOrigin), "");
  EXPECT_EQ(std::string(j.szThirdText), "");
  EXPECT_EQ(std::string(j.szDevice), "QD250");
  EXPECT_EQ(j.dwColor, 0u);
  EXPECT_EQ(j.dwStoreObject, 0u);
  EXPECT_EQ(j.dwResolution, 1u);
  EXPECT_EQ(j.dwReserved, 0u);
  EXPECT_EQ(j.dwPageHeight, 2200u);
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  EXPECT_EQ(std::string(j.szDocument).substr(0, strlen(temp)), temp);
  // A named mutex lasts as long as some handle to it is open, so a null here means the library has
  // closed its own and not just given up ownership.
  HANDLE busy = OpenMutexA(SYNCHRONIZE, FALSE, "ZY5_FAX_BLOCKING_OBJ");
  EXPECT_EQ(busy, nullptr) << "released once dispatched";
  if (busy) CloseHandle(busy);

  // The job file, read by the tools.
  tltest::WriteRootFile("job.tif", ReadWindowsFile(j.szDocument));
  std::string host = tltest::Root() + "/job.tif", out;
  EXPECT_EQ(Shell("tiffinfo '" + host + "'", &out), 0) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  EXPECT_EQ(Shell("tiffdump '" + host + "'", &out), 0) << out;
  // tiffdump counts directories from 0, so Directory 1 is the second page.
  EXPECT_NE(out.find("Directory 1"), std::string::npos) << out;
  EXPECT_EQ(Shell("cd '" + tltest::Root() + "' && efix -o pbm -n page%d.pbm job.tif", &out), 0) << out;
  for (size_t p = 0; p < pages.size(); ++p) {
    DWORD w = 0, h = 0;
    std::vector<BYTE> px = Pbm("page" + std::to_string(p + 1) + ".pbm", &w, &h);
    EXPECT_EQ(w, pages[p].width);
    // The decoded page may hold more rows than were sent, so only the first ones are compared; the
    // size check keeps std::equal from reading past px.
    ASSERT_GE(h, pages[p].rows) << p;
    ASSERT_GE(px.size(), pages[p].bytes.size());
    EXPECT_TRUE(std::equal(pages[p].bytes.begin(), pages[p].bytes.end(), px.begin())) << "page " << p + 1;
  }
}

TEST_F(FaxSpool, LandscapeRowsAndRowsInPieces) {
  SetSplDocName("turned");
  HANDLE h = DrvSplStartDoc(nullptr, 0);
  uk_data hd = Header(1728, 30, false);
  ASSERT_TRUE(Write(h, &hd, sizeof hd));
  Raster want = Page(1728, 30, 3);
  // 216 bytes of pixels and 60 of filler. Were the filler kept, the second row would start 60
  // bytes late and the comparison with p1 would fail.
  std::vector<BYTE> row(276, 0xFF);
  for (DWORD y = 0; y < 30; ++y) {  // one row a write, white filler after it
    memcpy(row.data(), want.bytes.data() + y * 216, 216);
    ASSERT_TRUE(Write(h, row.data(), 276));
  }
  ASSERT_TRUE(DrvSplEndPage(h));
  // Whole rows in uneven pieces, and a write shorter than a row.
  ASSERT_TRUE(Write(h, want.bytes.data(), 216 * 7));
  ASSERT_TRUE(Write(h, want.bytes.data() + 216 * 7, 216 * 23));
  // Two zero bytes are 16 black pixels; they become row 31, and the 214 bytes still lacking are
  // expected to be 0xFF.
  ASSERT_TRUE(Write(h, "\x00\x00", 2));
  ASSERT_TRUE(DrvSplEndPage(h));
  ASSERT_TRUE(DrvSplClose(h));
  ASSERT_TRUE(DrvSplEndDoc(h));
  std::vector<Record> recs = Records(1);
  ASSERT_EQ(recs.size(), 1u);
  tltest::WriteRootFile("job.tif", ReadWindowsFile(recs[0].job.szDocument));
  ASSERT_EQ(Shell("cd '" + tltest::Root() + "' && efix -o pbm -n p%d.pbm job.tif"), 0);
  DWORD w, hgt;
  std::vector<BYTE> p1 = Pbm("p1.pbm", &w, &hgt);
  ASSERT_GE(p1.size(), want.bytes.size());
  EXPECT_TRUE(std::equal(want.bytes.begin(), want.bytes.end(), p1.begin()));
  std::vector<BYTE> p2 = Pbm("p2.pbm", &w, &hgt);
  ASSERT_GE(p2.size(), want.bytes.size() + 216);
  EXPECT_TRUE(std::equal(want.bytes.begin(), want.bytes.end(), p2.begin()));
  std::vector<BYTE> last(216, 0xFF);
  last[0] = last[1] = 0;
  EXPECT_TRUE(std::equal(last.begin(), last.end(), p2.begin() + static_cast<std::ptrdiff_t>(want.bytes.size())))
      << "a short row is padded with white";
  // The second page has 31 rows, so 30 shows that the height is neither the last page's nor the
  // tallest one's.
  EXPECT_EQ(recs[0].job.dwPageHeight, 30u);
}

TEST_F(FaxSpool, BrokenDocumentsAreNeverDispatched) {
  // feed makes its own checks on the calls; error is what DrvSplEndDoc must report afterwards,
  // even where the refusal came earlier.
  struct Case {
    const char* what;
    std::function<void(HANDLE)> feed;  // what the document is given before its close
    DWORD error;
  };
  const Case cases[] = {
      {"a header of 295 bytes",
       [](HANDLE h) {
         uk_data hd = Header(1728, 10);
         EXPECT_FALSE(Write(h, &hd, 295));
       },
       ERROR_INVALID_DATA},
      {"rows before any header",
       [](HANDLE h) {
         std::vector<BYTE> rows(216 * 10, 0xFF);
         EXPECT_FALSE(Write(h, rows.data(), static_cast<DWORD>(rows.size())));
       },
       ERROR_INVALID_DATA},
      {"width 0",
       [](HANDLE h) {
         uk_data hd = Header(1728, 10);
         hd.dwImageWidth = 0;
         EXPECT_FALSE(Write(h, &hd, sizeof hd));
       },
       ERROR_INVALID_DATA},
      {"width not a multiple of 8",
       [](HANDLE h) {
         uk_data hd = Header(1728, 10);
         hd.dwImageWidth = 1727;
         EXPECT_FALSE(Write(h, &hd, sizeof hd));
       },
       ERROR_INVALID_DATA},
      {"width past 4864",
       [](HANDLE h) {
         // 4872 is 609 * 8, so the rule on multiples of 8 is met and only the limit can refuse it.
         uk_data hd = Header(4872, 10);
         EXPECT_FALSE(Write(h, &hd, sizeof hd));
       },
       ERROR_INVALID_DATA},
      {"rows shorter than the width",
       [](HANDLE h) {
         uk_data hd = Header(1728, 10);
         hd.wNumBytesPerScanline = 215;
         EXPECT_FALSE(Write(h, &hd, sizeof hd));
       },
       ERROR_INVALID_DATA},
      {"a page end without a header", [](HANDLE h) { EXPECT_FALSE(DrvSplEndPage(h)); }, ERROR_INVALID_DATA},
      {"a page of 32768 rows",
       [](HANDLE h) {
         // At width 8 a row is one byte, so the first write brings 32767 rows, still accepted, and
         // the single byte after it would be row 32768.
         uk_data hd = Header(8, 10);
         ASSERT_TRUE(Write(h, &hd, sizeof hd));
         std::vector<BYTE> rows(32767, 0xFF);
         ASSERT_TRUE(Write(h, rows.data(), 32767));
         EXPECT_FALSE(Write(h, rows.data(), 1));
         EXPECT_FALSE(DrvSplEndPage(h)) << "a broken document takes nothing more";
       },
       ERROR_INVALID_DATA},
      {"257 pages",
       [](HANDLE h) {
         uk_data hd = Header(8, 1);
         ASSERT_TRUE(Write(h, &hd, sizeof hd));
         BYTE row = 0x0F;
         for (int p = 0; p < 256; ++p) {
           ASSERT_TRUE(Write(h, &row, 1));
           ASSERT_TRUE(DrvSplEndPage(h)) << p;
         }
         // The row of page 257 is still accepted; the limit is applied when the page ends.
         ASSERT_TRUE(Write(h, &row, 1));
         EXPECT_FALSE(DrvSplEndPage(h));
       },
       ERROR_INVALID_DATA},
      {"rows after the last page end",
       [](HANDLE h) {
         uk_data hd = Header(8, 1);
         ASSERT_TRUE(Write(h, &hd, sizeof hd));
         BYTE row = 0x0F;
         ASSERT_TRUE(Write(h, &row, 1));
         ASSERT_TRUE(DrvSplEndPage(h));
         // This write succeeds; rows left without a page end come to light only in DrvSplEndDoc,
         // which then drops the finished page too.
         ASSERT_TRUE(Write(h, &row, 1));
       },
       ERROR_NO_DATA},
      {"no pages",
       [](HANDLE h) {
         uk_data hd = Header(1728, 10);
         ASSERT_TRUE(Write(h, &hd, sizeof hd));
       },
       ERROR_NO_DATA},
  };
  int before = TempFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = DrvSplStartDoc(nullptr, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE busy = OpenMutexA(SYNCHRONIZE, FALSE, "ZY5_FAX_BLOCKING_OBJ");
    EXPECT_NE(busy, nullptr) << "a fax in progress";
    if (busy) CloseHandle(busy);
    c.feed(h);
    DrvSplClose(h);
    SetLastError(0);
    EXPECT_FALSE(DrvSplEndDoc(h));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(TempFiles(), before) << "the job file is gone";
    SetLastError(0);
    // Null data and a null count pointer are passed too, so ERROR_INVALID_HANDLE shows that the
    // handle is judged first.
    EXPECT_FALSE(DrvSplWritePrinter(h, nullptr, 0, nullptr)) << "the handle is gone";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_TRUE(ReadRecords().empty());
}

TEST_F(FaxSpool, BusyHungAndMissingDispatchers) {
  // A dispatcher that stays with its window: the next fax only nudges it.
  Mode(1);
  ASSERT_TRUE(Print({Page(1728, 50, 1)}));
  // tlrecsched writes its record before it creates the window, so once the window is found the
  // record is whole. A second fax printed before that would not meet a dispatcher with its window
  // up.
  ASSERT_TRUE(DispatcherWindow(true));
  ASSERT_EQ(Records(1).size(), 1u);
  int files = TempFiles();
  SetLastError(0);
  EXPECT_FALSE(Print({Page(1728, 50, 2)}));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_TRUE(Eventually([] { return tltest::ReadRootFile("c/sched/busy.log") == "busy\n"; }));
  EXPECT_EQ(TempFiles(), files) << "the second job file is deleted";
  EXPECT_EQ(ReadRecords().size(), 1u) << "no second dispatcher";
  HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "SchedQuit");
  ASSERT_NE(quit, nullptr);
  SetEvent(quit);
  ASSERT_TRUE(DispatcherWindow(false));
  // The event is manual-reset and this handle keeps it alive after the dispatcher has gone. Left
  // set, it would end the next dispatcher at its first wait. Resetting it before the window is
  // gone could let the running one miss the signal between two waits.
  ResetEvent(quit);
  CloseHandle(quit);

  // A hung one holds the print up for the time-out at most.
  Mode(2);
  ASSERT_TRUE(Print({Page(1728, 50, 1)}));
  ASSERT_TRUE(DispatcherWindow(true));
  DWORD start = GetTickCount();
  EXPECT_FALSE(Print({Page(1728, 50, 3)}));
  // With the time scale of 2 the 5 s answer limit is 2.5 s; 6000 ms leaves room for the rest of
  // the print.
  EXPECT_LT(GetTickCount() - start, 6000u);
  // One record from mode 1 and one from mode 2: the fax refused by the hung dispatcher started no
  // third.
  EXPECT_EQ(Records(2).size(), 2u);
  quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "SchedQuit");
  SetEvent(quit);
  EXPECT_TRUE(DispatcherWindow(false));
  CloseHandle(quit);

  // No dispatcher in the system folder.
  PlaceDispatcher(false);
  files = TempFiles();
  SetLastError(0);
  EXPECT_FALSE(Print({Page(1728, 50, 1)}));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(TempFiles(), files);
}

TEST_F(FaxSpool, TempFolderThatTakesNoFile) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string dir(temp);
  dir.pop_back();
  RemoveDirectoryA(dir.c_str());
  // A file now bears the folder's name, so nothing can be created under that path. If the folder
  // was not empty, RemoveDirectoryA leaves it and this call fails, which the next line catches.
  HANDLE f = CreateFileA(dir.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  HANDLE h = DrvSplStartDoc(nullptr, 0);
  ASSERT_NE(h, nullptr);
  uk_data hd = Header(1728, 10);
  SetLastError(0);
  EXPECT_FALSE(Write(h, &hd, sizeof hd));
  // Kept before DrvSplClose can change it: DrvSplEndDoc has to report this first error again.
  DWORD e = GetLastError();
  EXPECT_NE(e, 0u);
  DrvSplClose(h);
  EXPECT_FALSE(DrvSplEndDoc(h));
  EXPECT_EQ(GetLastError(), e);
  EXPECT_TRUE(ReadRecords().empty());
  DeleteFileA(dir.c_str());
}

TEST_F(FaxSpool, NamesDevicesAndPerThreadSettings) {
  // A long double-byte name is cut before a split character.
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xb4\xab";  // 传, 80 bytes
  // The x shifts each pair to an odd offset: 1 + 31 * 2 = 63 bytes end between characters, and the
  // next byte is the first half of the 32nd.
  name = "x" + name;
  ASSERT_TRUE(Print({Page(1728, 20, 1)}, name.c_str()));
  // A device key whose name is too long, and one for another driver.
  HKEY k;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Devices\\QD250", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &k, nullptr);
  // The first document has already been dispatched with QD250, so this counts for later ones. Of
  // the two keys only QD250-LONGNAME, 14 characters, then names the fax driver.
  RegSetValueExA(k, "FaxDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>("Other"), 6);
  RegCloseKey(k);
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Devices\\QD250-LONGNAME", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &k, nullptr);
  RegSetValueExA(k, "FaxDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>("Vorel Fax"), 10);
  RegCloseKey(k);
  ASSERT_TRUE(Print({Page(1728, 20, 2)}, "second"));
  std::vector<Record> recs = Records(2);
  ASSERT_EQ(recs.size(), 2u);
  const Record& first = std::string(recs[0].job.szName) == "second" ? recs[1] : recs[0];
  const Record& second = std::string(recs[0].job.szName) == "second" ? recs[0] : recs[1];
  EXPECT_EQ(std::string(first.job.szName), name.substr(0, 63)) << "63 bytes: the 64th would split a character";
  EXPECT_EQ(std::string(first.job.szDevice), "QD250");
  EXPECT_EQ(std::string(second.job.szDevice), "") << "a device name of 14 bytes does not fit";

  // The driver name holds for the thread's next documents, a document name for one.
  {
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Devices\\QD250", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &k, nullptr);
    RegSetValueExA(k, "FaxDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>("vorel fax"), 10);
    RegCloseKey(k);
    HANDLE h = DrvSplStartDoc(nullptr, 0);
    // The header still carries the name doc, yet the record is expected without one: szName comes
    // from SetSplDocName and not from szDocName.
    uk_data hd = Header(8, 1);
    BYTE row = 0;
    Write(h, &hd, sizeof hd);
    Write(h, &row, 1);
    DrvSplEndPage(h);
    DrvSplClose(h);
    ASSERT_TRUE(DrvSplEndDoc(h));
    std::vector<Record> all = Records(3);
    bool found = false;
    for (const Record& r : all)
      if (!r.job.szName[0]) found = std::string(r.job.szDevice) == "QD250" && r.job.dwPageHeight == 1;
    EXPECT_TRUE(found) << "no document name again, but the same driver name";
  }

  // Settings of one thread never reach another thread's document.
  SetSplDocName("mine");
  std::string other;
  std::thread t([&] {
    HANDLE h = DrvSplStartDoc(nullptr, 0);
    uk_data hd = Header(8, 1);
    BYTE row = 0;
    Write(h, &hd, sizeof hd);
    Write(h, &row, 1);
    DrvSplEndPage(h);
    DrvSplClose(h);
    DrvSplEndDoc(h);
  });
  t.join();
  // Of the four records two are named and two are not. Had "mine" reached the thread's document,
  // unnamed would still be 2 but other would read "mine".
  size_t unnamed = 0;
  for (const Record& r : Records(4))
    if (std::string(r.job.szName) != "second" && std::string(r.job.szName) != first.job.szName) {
      other += r.job.szName;
      ++unnamed;
    }
  EXPECT_EQ(unnamed, 2u);
  EXPECT_EQ(other, "");
}

TEST_F(FaxSpool, TwoDocumentsFromTwoThreadsGiveTwoWholeJobs) {
  std::vector<Raster> a = {Page(1728, 300, 1), Page(1728, 200, 2)}, b = {Page(1728, 150, 3)};
  BOOL okA = FALSE, okB = FALSE;
  std::thread ta([&] { okA = Print(a, "first"); });
  std::thread tb([&] { okB = Print(b, "second"); });
  ta.join();
  tb.join();
  ASSERT_TRUE(okA && okB);
  std::vector<Record> recs = Records(2);
  ASSERT_EQ(recs.size(), 2u);
  for (const Record& r : recs) {
    bool isA = std::string(r.job.szName) == "first";
    EXPECT_EQ(r.job.dwPageHeight, isA ? 300u : 150u);
    tltest::WriteRootFile("two.tif", ReadWindowsFile(r.job.szDocument));
    std::string out;
    ASSERT_EQ(Shell("tiffdump '" + tltest::Root() + "/two.tif'", &out), 0);
    // The job named first has two pages and so a Directory 1; the single-page job must lack it, or
    // pages of the two documents were mixed.
    EXPECT_EQ(out.find("Directory 1") != std::string::npos, isA) << out;
  }
}

}  // namespace
