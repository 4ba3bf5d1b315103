// Documents and pages through printer DCs: the driver's test copy
// (tlfaxgraph) in a test printer's driver folder, driven by the graphics
// engine, hands its pages to the recording spooler-side library, whose
// calls the tests read back.
#include <barrier>
#include <cstring>
#include <thread>

#include "faxgraph.h"
#include "faxpage.h"
#include "recspool.h"
#include "spool_fixture.h"

using namespace faxgraph;

namespace {

// Keeps the calls that carry a spool handle and drops the SetSpl ones, which are recorded with a
// null handle. The order stays as recorded.
std::vector<RecSplCall> Spl(const std::vector<RecSplCall>& calls) {
  std::vector<RecSplCall> out;
  for (const RecSplCall& c : calls)
    if (c.fn.rfind("DrvSpl", 0) == 0) out.push_back(c);
  return out;
}

// Turns calls into one comparable line. Cutting six characters removes "DrvSpl", so the calls must
// have been through Spl first; a write of 296 bytes becomes "WritePrinter(296) " with its trailing
// space.
std::string Names(const std::vector<RecSplCall>& calls) {
  std::string s;
  for (const RecSplCall& c : calls) {
    s += c.fn.substr(6);
    if (c.fn == "DrvSplWritePrinter") s += "(" + std::to_string(c.size) + ")";
    s += " ";
  }
  return s;
}

// Copies the bytes out instead of casting, since a string's buffer promises no alignment for the
// struct. A call of the wrong size fails the expectation but still gives a zeroed header, so the
// caller's later checks can run.
uk_data Header(const RecSplCall& c) {
  uk_data h{};
  EXPECT_EQ(c.size, sizeof h);
  if (c.data.size() == sizeof h) memcpy(&h, c.data.data(), sizeof h);
  return h;
}

class FaxPages : public spooltest::Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    std::filesystem::create_directories(tltest::Root() + "/c/out");
    spooltest::AddPortKey("Rec Port", "REC1:", "tlrecmon.dll");
    spooltest::SetTextA(std::string(spooltest::kPrintKey) + "\\Monitors\\Rec Port\\Ports\\REC1:", "Output",
                        "C:\\out\\rec1.bin");
    // The library has to be in the stage folder before AddPrinterDriverExW runs, as the driver
    // paths below point there.
    tltest::LinkRootFile("c/stage/tlfaxgraph.dll", tltest::BinDir() + "/tlfaxgraph.so");
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = const_cast<char16_t*>(u"Fax Driver");
    d.pEnvironment = const_cast<char16_t*>(u"Windows NT x86");
    d.pDriverPath = const_cast<char16_t*>(u"C:\\stage\\tlfaxgraph.dll");
    d.pDataFile = const_cast<char16_t*>(u"C:\\stage\\data.gpd");
    d.pConfigFile = const_cast<char16_t*>(u"C:\\stage\\ui.dll");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES)) << GetLastError();
    HANDLE h = spooltest::AddPrinterW2(u"Fax", u"REC1:", u"Fax Driver", u"winprint", PRINTER_ATTRIBUTE_DIRECT);
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
    // The faults and the call list live in the library and outlast a test in the same process.
    // Clearing them last also drops whatever the setup itself caused to be recorded.
    RecSplSetFaults({});
    RecSplTake();
  }
  void TearDown() override {
    RecSplSetFaults({});
    Store::TearDown();
  }

  static DEVMODEW Mode(short orientation, short paper) {
    DEVMODEW dm{};
    dm.dmSpecVersion = 0x401;
    dm.dmSize = sizeof dm;
    // Only these two fields are announced as valid; the rest of the structure stays zero. Mode(2,
    // 1) asks for landscape Letter, Mode(1, 9) for portrait A4.
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    dm.dmOrientation = orientation;
    dm.dmPaperSize = paper;
    return dm;
  }

  static HDC Open(const DEVMODEW* dm = nullptr) { return CreateDCW(u"WINSPOOL", u"Fax", nullptr, dm); }

  static int Doc(HDC dc, const char16_t* name = u"doc") {
    DOCINFOW di{sizeof(DOCINFOW), name, nullptr, nullptr, 0};
    return StartDocW(dc, &di);
  }

  // The live surfaces of the driver's PDEVs, found by the engine's handle
  // numbers.
  static std::vector<SURFOBJ*> Surfaces() {
    // Tries the handles 0x00E00000, 0x00E00004 and so on up to 0x00E00FFC. A slot without a
    // surface gives null, and bValidatePDEV drops surfaces that do not belong to a PDEV of this
    // driver.
    std::vector<SURFOBJ*> out;
    for (uintptr_t slot = 0; slot < 1024; ++slot)
      if (SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(0x00E00000 + 4 * slot)))
        if (bValidatePDEV(static_cast<PDEV*>(so->dhpdev))) out.push_back(so);
    return out;
  }

  // The test copy's own entry points.
  template <class F>
  static F Fn(ULONG index) {
    // Asks the loaded module for its function table, so the pointers lead into the copy the engine
    // is driving. GetModuleHandleA finds only a module that is already loaded, so a test has to
    // open a DC before it calls this.
    auto enable =
        reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(GetModuleHandleA("tlfaxgraph.dll"), "DrvEnableDriver"));
    DRVENABLEDATA ded{};
    if (!enable || !enable(GDI_ENGINE_VERSION, sizeof ded, &ded)) return nullptr;
    for (ULONG i = 0; i < ded.c; ++i)
      if (ded.pdrvfn[i].iFunc == index) return reinterpret_cast<F>(ded.pdrvfn[i].pfn);
    return nullptr;
  }

  // Copies the pixels, so that a test can compare them after the page has ended and the DC is
  // gone.
  static std::string Bits(const SURFOBJ* so) { return std::string(static_cast<const char*>(so->pvScan0), so->cjBits); }
};

TEST_F(FaxPages, OnePortraitPageAndItsHeader) {
  HDC dc = Open();
  ASSERT_NE(dc, nullptr) << GetLastError();
  ASSERT_GT(Doc(dc), 0) << GetLastError();
  ASSERT_GT(StartPage(dc), 0) << GetLastError();
  ASSERT_TRUE(PatBlt(dc, 100, 200, 300, 40, BLACKNESS));
  std::vector<SURFOBJ*> s = Surfaces();
  ASSERT_EQ(s.size(), 1u);
  // Taken before EndPage, while the page's surface is still there to be read.
  std::string drawn = Bits(s[0]);
  ASSERT_GT(EndPage(dc), 0) << GetLastError();
  ASSERT_GT(EndDoc(dc), 0) << GetLastError();
  DeleteDC(dc);

  std::vector<RecSplCall> all = RecSplTake();
  std::vector<RecSplCall> spl = Spl(all);
  // A row of 1728 pixels takes 216 bytes, and 216 * 2200 is 475200, so the portrait page leaves in
  // a single write after the 296-byte header. The first page has no StartPage call of its own.
  EXPECT_EQ(Names(spl), "StartDoc WritePrinter(296) WritePrinter(475200) EndPage Close EndDoc ");
  ASSERT_EQ(spl.size(), 6u);
  for (const RecSplCall& c : spl) EXPECT_EQ(c.handle, spl[0].handle) << c.fn;
  // The recorder writes the job id, then "printer" when the printer handle was not null.
  EXPECT_EQ(spl[0].data, "0 printer");
  EXPECT_EQ(spl[2].data, drawn) << "the page leaves as the engine drew it";
  bool docName = false;
  // Searches the unfiltered list, because Spl has dropped the SetSpl calls.
  for (const RecSplCall& c : all)
    if (c.fn == "SetSplDocName") docName = c.data == "doc";
  EXPECT_TRUE(docName);

  // The header, byte for byte.
  std::string want(296, '\0');
  // Stores values in the machine's own byte order at fixed offsets. Whatever is not put stays
  // zero, so the comparison also demands zero in the gaps and in the unused part of the name.
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&want[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { memcpy(&want[at], &v, 2); };
  put32(0, 1728);
  put32(4, 2200);
  put16(8, 216);
  put16(10, 200);
  put16(12, 200);
  want[14] = 1;
  put32(16, 1);
  // The name field runs from byte 20 to 279: 260 bytes, of which the last is kept for the
  // terminator.
  memcpy(&want[20], "doc", 3);
  put32(280, 1728);
  put32(284, 2200);
  put32(288, 1728);
  put32(292, 2200);
  EXPECT_EQ(spl[1].data, want);
}

TEST_F(FaxPages, LaterPagesStartWithoutHeaderAndResetKeepsTheDocument) {
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  // The reset falls between two pages of an open document. The spool document has to go on under
  // the same handle, without a second header or StartDoc.
  DEVMODEW dm = Mode(2, 1);
  ASSERT_EQ(ResetDCW(dc, &dm), dc) << GetLastError();
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0) << GetLastError();
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  std::vector<RecSplCall> spl = Spl(RecSplTake());
  std::string landscape;
  // A landscape page is written row by row. The 2200 columns of the surface become 2200 rows, each
  // with 216 bytes of pixels and 60 of filler, 276 in all.
  for (int i = 0; i < 2200; ++i) landscape += "WritePrinter(276) ";
  EXPECT_EQ(Names(spl),
            "StartDoc WritePrinter(296) WritePrinter(475200) EndPage StartPage WritePrinter(475200) "
            "EndPage StartPage " +
                landscape + "EndPage Close EndDoc ");
  for (const RecSplCall& c : spl) ASSERT_EQ(c.handle, spl[0].handle) << c.fn;
}

// A landscape page: the header's fields, and rows that are the surface
// turned a quarter clockwise, as netpbm's pamflip turns it.
TEST_F(FaxPages, LandscapeLetterIsTurnedClockwise) {
  DEVMODEW dm = Mode(2, 1);
  HDC dc = Open(&dm);
  ASSERT_NE(dc, nullptr) << GetLastError();
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  // An asymmetric figure: a bar along the top, a block at the left, a dot.
  ASSERT_TRUE(PatBlt(dc, 0, 0, 2200, 30, BLACKNESS));
  // No two sides of the figure look alike, so a turn the wrong way or a mirrored page cannot match
  // by chance.
  ASSERT_TRUE(PatBlt(dc, 10, 100, 500, 900, BLACKNESS));
  ASSERT_TRUE(PatBlt(dc, 2150, 1700, 7, 3, BLACKNESS));
  // The pixels are read before EndPage, from the same surface the driver is about to turn.
  std::vector<SURFOBJ*> s = Surfaces();
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0]->sizlBitmap.cx, 2200);
  ASSERT_EQ(s[0]->sizlBitmap.cy, 1728);
  const SURFOBJ* so = s[0];
  // Builds a PBM picture of the surface for pamflip. A row has 2200 / 8 = 275 bytes of pixels,
  // while lDelta steps over any padding behind them; the bytes are inverted because the surface
  // uses 1 for white.
  std::string pbm = "P4\n2200 1728\n";
  for (LONG y = 0; y < 1728; ++y)  // PBM: 1 is black
    for (LONG b = 0; b < 275; ++b) pbm += static_cast<char>(~static_cast<const BYTE*>(so->pvScan0)[y * so->lDelta + b]);
  ASSERT_GT(EndPage(dc), 0) << GetLastError();
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);

  std::vector<RecSplCall> spl = Spl(RecSplTake());
  // StartDoc and the header come first, then 2200 rows, then EndPage, Close and EndDoc. The rows
  // are therefore the calls 2 to 2201.
  ASSERT_EQ(spl.size(), 2u + 2200u + 3u);
  uk_data h = Header(spl[1]);
  // The header mixes two views: dwWidth and dwHeight are those of the surface as drawn, while the
  // image width and the 216 bytes per scan line are those of the turned rows.
  EXPECT_EQ(h.dwWidth, 2200u);
  EXPECT_EQ(h.dwHeight, 1728u);
  EXPECT_EQ(h.wNumBytesPerScanline, 216);
  EXPECT_EQ(h.bPortrait, 0);
  EXPECT_EQ(h.dwImageWidth, 1728u);
  EXPECT_EQ(h.dwSurfaceWidth, 2200u);
  EXPECT_EQ(h.dmPelsHeight, 2200u);
  std::string rows;
  for (size_t i = 2; i < 2202; ++i) {
    ASSERT_EQ(spl[i].size, 276u);
    // Collects only the 216 pixel bytes of each row, as pamflip's output has no filler.
    rows += spl[i].data.substr(0, 216);
    ASSERT_EQ(spl[i].data.substr(216), std::string(60, '\xFF')) << "white filler, row " << i - 2;
  }

  std::string in = tltest::Root() + "/turn.pbm", out = tltest::Root() + "/turned.pbm";
  tltest::WriteRootFile("turn.pbm", pbm);
  ASSERT_EQ(system(("pamflip -cw '" + in + "' > '" + out + "'").c_str()), 0);
  std::string turned = tltest::ReadRootFile("turned.pbm");
  std::string head = "P4\n1728 2200\n";
  // The exact header proves that the picture was turned to 1728 by 2200 and tells where its pixels
  // begin.
  ASSERT_EQ(turned.substr(0, head.size()), head);
  std::string oracle = turned.substr(head.size());
  ASSERT_EQ(oracle.size(), rows.size());
  // Back from PBM's 1 for black to the driver's 1 for white, so the two strings can be compared
  // directly.
  for (char& c : oracle) c = static_cast<char>(~c);
  EXPECT_TRUE(oracle == rows) << "the turned rows differ from pamflip -cw";
}

TEST_F(FaxPages, StartPageTwiceLongNameAndHalftonedStretch) {
  {
    HDC dc = Open();
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(Doc(dc), 0);
    ASSERT_GT(StartPage(dc), 0);
    // A second start of the same page does nothing.
    std::vector<SURFOBJ*> s = Surfaces();
    ASSERT_EQ(s.size(), 1u);
    // Empties the list, so that anything found after the next call was caused by that call alone.
    RecSplTake();
    // Calls the driver directly with the surface whose page is already started, going round the
    // engine's own StartPage.
    EXPECT_TRUE(Fn<PFN_DrvStartPage>(INDEX_DrvStartPage)(s[0]));
    EXPECT_TRUE(RecSplTake().empty());
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
  }
  // A long name: 32 characters to the spooler-side library, 259 bytes in the header.
  std::u16string longName;
  std::string longAnsi;
  // 300 characters exceed both limits under test, and the cycling alphabet would show a name cut
  // at the wrong place.
  for (int i = 0; i < 300; ++i) {
    longName += static_cast<char16_t>(u'a' + i % 26);
    longAnsi += static_cast<char>('a' + i % 26);
  }
  {
    HDC dc = Open();
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(Doc(dc, longName.c_str()), 0);
    // This also takes away the first document's calls. The list read at the end of the test
    // therefore begins with the second document, and its entry 1 is that document's header.
    std::vector<RecSplCall> calls = RecSplTake();
    std::string told;
    for (const RecSplCall& c : calls)
      if (c.fn == "SetSplDocName") told = c.data;
    EXPECT_EQ(told, longAnsi.substr(0, 32));
    ASSERT_GT(StartPage(dc), 0);
    // A grey picture stretched under COLORONCOLOR comes out halftoned.
    SetStretchBltMode(dc, COLORONCOLOR);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 8;
    bi.bmiHeader.biHeight = 8;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    // Eight pixels of three bytes make 24 bytes a row, already a multiple of four, so the picture
    // needs no row padding.
    std::vector<BYTE> grey(8 * 24, 0x80);
    ASSERT_GT(StretchDIBits(dc, 0, 0, 64, 64, 0, 0, 8, 8, grey.data(), &bi, DIB_RGB_COLORS, SRCCOPY), 0);
    std::vector<SURFOBJ*> s = Surfaces();
    ASSERT_EQ(s.size(), 1u);
    int black = 0;
    // Counts the clear bits, which are black, with the leftmost pixel in the highest bit: x = 10
    // is byte 1, shifted right by 5. Of 4096 pixels, between 1024 and 3072 must be black.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        black += !((static_cast<const BYTE*>(s[0]->pvScan0)[y * s[0]->lDelta + x / 8] >> (7 - x % 8)) & 1);
    EXPECT_GT(black, 64 * 64 / 4);
    EXPECT_LT(black, 64 * 64 * 3 / 4) << "grey without halftoning would be all black or all white";
    // What the engine's stretch answers is the driver's answer.
    RECTL r{0, 0, 8, 8};
    // Cleared first, so that the code checked below can only come from this call, which passes no
    // source surface.
    SetLastError(0);
    EXPECT_FALSE(Fn<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt)(s[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            &r, &r, nullptr, COLORONCOLOR));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
  }
  std::vector<RecSplCall> spl = Spl(RecSplTake());
  ASSERT_GE(spl.size(), 2u);
  uk_data h = Header(spl[1]);
  // Building the string from the array stops at the terminator, so the length compared shows where
  // the driver cut the name.
  EXPECT_EQ(std::string(h.szDocName), longAnsi.substr(0, 259));
  EXPECT_EQ(h.szDocName[259], '\0');
}

TEST_F(FaxPages, UntitledWhenNoNameIsGiven) {
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  // Fills the structure by hand with a null name, where Doc would supply "doc".
  DOCINFOW di{sizeof(DOCINFOW), nullptr, nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  std::vector<RecSplCall> spl = Spl(RecSplTake());
  ASSERT_GE(spl.size(), 2u);
  std::string name = Header(spl[1]).szDocName;
  EXPECT_EQ(name, "Untitled");
}

// The spool document is opened by the first page and not by StartDocW, so two empty documents in a
// row on one DC leave no DrvSpl call behind.
TEST_F(FaxPages, DocumentWithoutPagesCallsNothing) {
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  EXPECT_EQ(Names(Spl(RecSplTake())), "");
}

// Each case sets one fault and checks where it surfaces. Write 1 is the header and write 2 the
// page, so the write faults let StartPage succeed and must come out of EndPage. In the short case
// the library returns TRUE with 475199 of 475200 bytes and sets no error, so ERROR_WRITE_FAULT has
// to come from the driver.
TEST_F(FaxPages, RefusedStartAndWritesFailThePage) {
  struct {
    const char* what;
    RecSplFaults faults;
    bool startFails;
    DWORD error;
  } cases[] = {
      {"no spool handle", {ERROR_ACCESS_DENIED, 0, 0, 0}, true, ERROR_ACCESS_DENIED},
      {"the page's write fails", {0, 2, ERROR_DISK_FULL, 0}, false, ERROR_DISK_FULL},
      {"the page is taken short", {0, 0, 0, 2}, false, ERROR_WRITE_FAULT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the document, as it also restarts the write count on which the number 2
    // depends.
    RecSplSetFaults(c.faults);
    HDC dc = Open();
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(Doc(dc), 0);
    SetLastError(0);
    int started = StartPage(dc);
    if (c.startFails) {
      EXPECT_LE(started, 0);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_GT(started, 0);
      // Cleared again after StartPage, so that the code checked belongs to EndPage.
      SetLastError(0);
      EXPECT_LE(EndPage(dc), 0);
      EXPECT_EQ(GetLastError(), c.error);
    }
    EndDoc(dc);
    DeleteDC(dc);
    std::vector<RecSplCall> spl = Spl(RecSplTake());
    if (c.startFails) {
      EXPECT_EQ(Names(spl), "StartDoc ");
    }
    RecSplSetFaults({});
  }
}

TEST_F(FaxPages, TwoDocumentsFromTwoThreadsKeepTheirOwnHandles) {
  // Both threads arrive once after opening their document and once after each page, so they must
  // be given the same number of pages or one would wait for the other.
  std::barrier sync(2);
  auto print = [&](int pages, bool* ok) {
    HDC dc = Open();
    *ok = dc && Doc(dc) > 0;
    // Holds both threads until the two documents are open. Their pages then run side by side
    // instead of one document finishing before the other starts.
    sync.arrive_and_wait();
    for (int i = 0; *ok && i < pages; ++i) {
      *ok = StartPage(dc) > 0 && PatBlt(dc, 0, 0, 10 + i, 10, BLACKNESS) && EndPage(dc) > 0;
      sync.arrive_and_wait();
    }
    if (*ok) *ok = EndDoc(dc) > 0;
    if (dc) DeleteDC(dc);
  };
  bool ok1 = false, ok2 = false;
  std::thread a(print, 2, &ok1), b(print, 2, &ok2);
  a.join();
  b.join();
  ASSERT_TRUE(ok1 && ok2);
  std::map<HANDLE, std::string> byHandle;
  // The two threads' calls lie mixed in one list. Sorting them by handle restores each document's
  // own order, and a call made with the other document's handle would spoil both lines.
  for (const RecSplCall& c : Spl(RecSplTake())) byHandle[c.handle] += Names({c});
  ASSERT_EQ(byHandle.size(), 2u);
  for (const auto& [h, names] : byHandle)
    EXPECT_EQ(names,
              "StartDoc WritePrinter(296) WritePrinter(475200) EndPage StartPage WritePrinter(475200) "
              "EndPage Close EndDoc ");
}

// The banding pair, on a surface the test marks for banding: eight bands
// of the surface make a page.
TEST_F(FaxPages, BandingPairOnAMarkedSurface) {
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  std::vector<SURFOBJ*> s = Surfaces();
  ASSERT_EQ(s.size(), 1u);
  // The mark goes on the surface the driver made for this DC, and is set before the pair is called
  // on it.
  ASSERT_TRUE(EngMarkBandingSurface(s[0]->hsurf));
  auto start = Fn<PFN_DrvStartBanding>(INDEX_DrvStartBanding);
  auto next = Fn<PFN_DrvNextBand>(INDEX_DrvNextBand);
  ASSERT_TRUE(start && next);
  // Drops the StartDoc and header calls that StartPage caused, so only the bands' writes are left
  // to compare.
  RecSplTake();
  // Starts away from zero, so the zeros checked below must have been stored by the call.
  POINTL org{5, 5};
  ASSERT_TRUE(start(s[0], &org));
  EXPECT_EQ(org.x, 0);
  EXPECT_EQ(org.y, 0);
  std::vector<LONG> ys;
  // Each call sends the whole surface, 475200 bytes, and moves the origin. After the first it
  // stands at 2200, one surface height down; the eighth stores -1, -1 and ends the page.
  for (int band = 0; band < 8; ++band) {
    ASSERT_TRUE(next(s[0], &org)) << band;
    ys.push_back(org.y);
  }
  EXPECT_EQ(org.x, -1);
  EXPECT_EQ(org.y, -1);
  EXPECT_EQ(ys[0], 2200);
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "WritePrinter(475200) ";
  EXPECT_EQ(Names(Spl(RecSplTake())), eight + "EndPage ");
  EXPECT_FALSE(next(nullptr, &org));
  EndPage(dc);
  EndDoc(dc);
  DeleteDC(dc);
}

}  // namespace
