// Printer DCs and the graphics engine, against the recording graphics
// driver (tlrecdrv) in the root's printer driver folder and the recording
// port monitor (tlrecmon) of a direct printer: the order of the driver's
// calls, what reaches its surface, its hooks and banding, and the job.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "spool_fixture.h"
#include "win/winddi.h"

namespace spooltest {
namespace {

// Most tests here follow one path: write the driver's settings, open a printer DC, draw between
// StartPage and EndPage, delete the DC, then check what the driver left under the root's c folder.
// That is a text log of its calls and one dump per page, which ReadPage turns into a Page; on a
// direct printer the port's output file holds the job as well. A page is judged against a formula,
// a memory DC's picture, or the same drawing run with other hooks or bands. The EngineServices
// tests at the end call the Eng functions directly, with no printer.
struct Page {
  int w = 0, h = 0, row = 0;
  std::string bits;
  // The leftmost pixel is the high bit of its byte: x = 10 lies in byte 1 of the row, shifted
  // right by 7 - 2 = 5. Both coordinates must lie on the page, since they index bits directly and
  // bits is empty after a read that failed.
  bool Black(int x, int y) const {  // 1-bit pages: 0 is black
    return ((static_cast<uint8_t>(bits[static_cast<size_t>(y) * row + x / 8]) >> (7 - (x & 7))) & 1) == 0;
  }
  // For pages of one byte a pixel, so x is the offset in the row itself and is not divided by 8.
  uint8_t Byte(int x, int y) const { return static_cast<uint8_t>(bits[static_cast<size_t>(y) * row + x]); }
  // Counts w x h pixels and not whole rows of bytes, so padding bits to the right of w do not
  // count. An empty Page gives 0.
  int BlackCount() const {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += Black(x, y);
    return n;
  }
};

// A dump is three 32-bit words (width, height, bytes per row) followed by the rows. A file shorter
// than that head gives a Page of size 0 x 0 with no bits, so callers check a size or the bits'
// length before reading pixels where a missing page must fail cleanly.
Page ReadPage(int n) {
  std::string f = tltest::ReadRootFile("c/recdrv_page" + std::to_string(n) + ".bin");
  Page p;
  if (f.size() < 12) return p;
  // The head is copied out because a string's data need not be aligned for 32-bit reads. The words
  // are taken in the machine's own byte order.
  uint32_t head[3];
  memcpy(head, f.data(), 12);
  p.w = static_cast<int>(head[0]);
  p.h = static_cast<int>(head[1]);
  p.row = static_cast<int>(head[2]);
  p.bits = f.substr(12);
  return p;
}

// Splits at each newline, and the last line may lack one: "a\nb" and "a\nb\n" both give a and b.
// An empty line between two others is kept as an empty string, so positions in the result match
// lines of the log.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t a = 0;
  while (a < text.size()) {
    size_t b = text.find('\n', a);
    // Without a newline the rest of the text is the last line; a then becomes size + 1, which ends
    // the loop.
    if (b == std::string::npos) b = text.size();
    out.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  return out;
}

// The fixture gives each test a direct printer "Rec" on port REC1:, driven by the recording
// driver, with default settings and with the old log and first page dumps removed. The order in
// SetUp matters: the ports and the driver file in C:\stage must exist before the driver is added,
// and the driver before the printer that names it.
class PrintDc : public Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    std::filesystem::create_directories(tltest::Root() + "/c/out");
    std::filesystem::remove(tltest::Root() + "/c/recdrv.log");
    // Page dumps 1 to 7 are removed so that a test whose page never arrives cannot pass on an
    // earlier test's picture. A test that reads a higher page number would need this range
    // widened.
    for (int i = 1; i < 8; ++i) std::filesystem::remove(tltest::Root() + "/c/recdrv_page" + std::to_string(i) + ".bin");
    // Writes a settings file with only its section header, so hooks, bands or failures chosen by
    // an earlier test do not carry over.
    Settings({});
    RecPort("REC1:", "C:\\out\\rec1.bin");
    RecPort("BAD1:", "C:\\out\\bad1.bin", 0, ERROR_NOT_READY);
    // AddRecDriver names this path as the driver file to copy, so the link has to be there first.
    // The shared library takes the .dll name that the Windows calls ask for.
    tltest::LinkRootFile("c/stage/tlrecdrv.dll", tltest::BinDir() + "/tlrecdrv.so");
    ASSERT_TRUE(AddRecDriver(u"Rec Driver", 3)) << GetLastError();
    // With the direct attribute the pages go to the port while the document prints, so a port's
    // error can come back from EndPage and rec1.bin can be read once the document is over.
    HANDLE h = AddPrinterW2(u"Rec", u"REC1:", u"Rec Driver", u"winprint", PRINTER_ATTRIBUTE_DIRECT);
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }

  // The version decides how the driver is treated: 3 is a user-mode driver, 2 a kernel-mode one,
  // which CreateDcFailsWithNothingLoaded uses to provoke a refusal. The API's BOOL is returned as
  // it is, so a caller can assert on it and print GetLastError.
  static BOOL AddRecDriver(const std::u16string& name, DWORD version) {
    DRIVER_INFO_3W d{};
    // pName is a pointer to writable text, so it gets a local copy, which has to live until the
    // call below returns.
    std::u16string n = name;
    d.cVersion = version;
    d.pName = n.data();
    d.pEnvironment = const_cast<char16_t*>(u"Windows NT x86");
    d.pDriverPath = const_cast<char16_t*>(u"C:\\stage\\tlrecdrv.dll");
    d.pDataFile = const_cast<char16_t*>(u"C:\\stage\\data.gpd");
    d.pConfigFile = const_cast<char16_t*>(u"C:\\stage\\ui.dll");
    return AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES);
  }

  // Registers a port of the recording monitor that writes to the file named by out. 0xFFFFFFFF
  // stands for no failure because 0 is a real value for failAt, the one BAD1: uses. An ASSERT that
  // fails here leaves only this function, not the test that called it.
  static void RecPort(const std::string& port, const std::string& out, DWORD failAt = 0xFFFFFFFFu, DWORD error = 0) {
    // RegOpenKeyExA below opens a key but does not make one, so the port's key has to be added
    // before it.
    AddPortKey("Rec Port", port, "tlrecmon.dll");
    HKEY k;
    std::string key = std::string(kPrintKey) + "\\Monitors\\Rec Port\\Ports\\" + port;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    // The size of a REG_SZ value counts its terminating zero, hence the + 1.
    RegSetValueExA(k, "Output", 0, REG_SZ, reinterpret_cast<const BYTE*>(out.c_str()), DWORD(out.size() + 1));
    if (failAt != 0xFFFFFFFFu) {
      RegSetValueExA(k, "FailAt", 0, REG_DWORD, reinterpret_cast<BYTE*>(&failAt), 4);
      RegSetValueExA(k, "Error", 0, REG_DWORD, reinterpret_cast<BYTE*>(&error), 4);
    }
    RegCloseKey(k);
  }

  // The driver's settings for this test (C:\recdrv.ini).
  static void Settings(const std::map<std::string, int>& values) {
    // The text is the whole file and not a change to it, so a later call has to name again each
    // setting it still wants. HalftoneBrushesAndTheEightBitDevice repeats Dither for its second
    // device for this reason.
    std::string text = "[Driver]\r\n";
    for (const auto& [k, v] : values) text += k + "=" + std::to_string(v) + "\r\n";
    tltest::WriteRootFile("c/recdrv.ini", text);
  }

  // Reads the file anew at each call, so the result is a snapshot: a test that draws more has to
  // ask again. Lines for DisablePDEV and DisableDriver are there only once the DC has been
  // deleted.
  static std::vector<std::string> Log() { return Lines(tltest::ReadRootFile("c/recdrv.log")); }
  // Also called while a DC is open, to leave only the calls that follow, so a test can compare the
  // log whole from that point on.
  static void ClearLog() { std::filesystem::remove(tltest::Root() + "/c/recdrv.log"); }
  // GetModuleHandleA neither loads the module nor adds a reference, so asking does not change the
  // answer.
  static bool DriverLoaded() { return GetModuleHandleA("tlrecdrv.dll") != nullptr; }

  // With no DEVMODE given, the driver gets the printer's default one, or none while the printer
  // has no default; the log shows the latter as dm=none.
  static HDC Open(const DEVMODEW* dm = nullptr) { return CreateDCW(u"WINSPOOL", u"Rec", nullptr, dm); }

  // Returns the job's number, above 0, or SP_ERROR. No output file is named, so the document goes
  // to the printer's own port.
  static int Doc(HDC dc, const char16_t* name = u"doc") {
    DOCINFOW di{sizeof(DOCINFOW), name, nullptr, nullptr, 0};
    return StartDocW(dc, &di);
  }

  // A 24-bit bottom-up DIB of w x h pixels, all of one colour.
  struct Dib {
    BITMAPINFO bi{};
    std::vector<uint8_t> bits;
    Dib(int w, int h, COLORREF c) {
      bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      bi.bmiHeader.biWidth = w;
      bi.bmiHeader.biHeight = h;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 24;
      // Rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and a stride of 12, 2
      // pixels take 6 and a stride of 8. Set works out the same stride, so the two formulas must
      // stay alike.
      size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
      bits.assign(stride * static_cast<size_t>(h), 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Set(x, y, c);
    }
    // y counts from the top, while the rows are stored from the bottom up. In a 2 x 2 picture,
    // pixel (0, 0) is in memory row 1 and so starts at byte 8.
    void Set(int x, int y, COLORREF c) {
      size_t stride = (static_cast<size_t>(bi.bmiHeader.biWidth) * 3 + 3) / 4 * 4;
      uint8_t* p = bits.data() + stride * static_cast<size_t>(bi.bmiHeader.biHeight - 1 - y) + x * 3;
      // A 24-bit DIB keeps blue first, the reverse of a COLORREF's byte order.
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  };
};

// The whole log is compared, so an extra, missing or moved driver call fails the test. One
// EnableSurface and DisableSurface pair encloses both pages: the surface lasts for the document
// and not for a page.
TEST_F(PrintDc, TwoPageDocumentCallsTheDriverInOrderAndItsPagesBecomeTheJob) {
  HDC dc = Open();
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_TRUE(DriverLoaded());
  int job = Doc(dc, u"two pages");
  ASSERT_GT(job, 0) << GetLastError();
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(StartPage(dc), 0);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // Page 0 blackens x 0..7 and page 1 x 8..15, one whole byte each. The two pages therefore
    // differ, and swapping them in the job would show.
    PatBlt(dc, page * 8, 0, 8, 1, PATCOPY);
    ASSERT_GT(EndPage(dc), 0) << GetLastError();
  }
  ASSERT_GT(EndDoc(dc), 0) << GetLastError();
  // The DC is deleted before the log is read, since the last three lines expected below come from
  // its deletion.
  ASSERT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DriverLoaded()) << "the module goes with its last PDEV";
  std::vector<std::string> want = {
      "EnableDriver version=0x30100",
      "EnablePDEV port=REC1: device=Rec cPat=6 dm=none hdev=set printer=set",
      "CompletePDEV",
      "EnableSurface 1",
      "StartDoc job=" + std::to_string(job) + " doc=two pages",
      "StartPage",
      "SendPage",
      "StartPage",
      "SendPage",
      "EndDoc",
      "DisableSurface 1",
      "DisablePDEV 1",
      "DisableDriver",
  };
  EXPECT_EQ(Log(), want);
  // The pages went through EngWritePrinter to the direct printer's port.
  Page p1 = ReadPage(1), p2 = ReadPage(2);
  // Asserted before pixels are read, because a page that could not be read has no bits to index.
  ASSERT_EQ(p1.w, 64);
  EXPECT_TRUE(p1.Black(0, 0) && p1.Black(7, 0) && !p1.Black(8, 0));
  EXPECT_TRUE(!p2.Black(7, 0) && p2.Black(8, 0) && p2.Black(15, 0));
  // The port's file is the two pages' rows back to back. The 12-byte head that ReadPage strips
  // belongs to the dump alone.
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), p1.bits + p2.bits);
}

// Three sources of the DEVMODE are tried in turn, each with its own paper size (9, 5, then 8), so
// the size in the EnablePDEV line tells which one reached the driver.
TEST_F(PrintDc, TheDriverGetsTheCallersDevmodeElseThePrintersDefault) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmFields = DM_PAPERSIZE;
  dm.dmPaperSize = 9;
  // 8 bytes are the three UTF-16 units of the name and their zero. The ANSI name further down
  // needs only 4.
  memcpy(dm.dmDeviceName, u"Rec", 8);
  HDC dc = Open(&dm);
  ASSERT_NE(dc, nullptr) << GetLastError();
  DeleteDC(dc);
  EXPECT_EQ(Log()[1], "EnablePDEV port=REC1: device=Rec cPat=6 dm=9/Rec hdev=set printer=set");
  // The printer's default DEVMODE, once it has one.
  HANDLE h;
  PRINTER_DEFAULTSW pd{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<char16_t*>(u"Rec"), &h, &pd));
  std::vector<BYTE> buf;
  DWORD need = 0;
  // The first call has no buffer and only reports the size needed; the second fills the buffer.
  GetPrinterW(h, 2, nullptr, 0, &need);
  buf.assign(need, 0);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
  auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  dm.dmPaperSize = 5;
  // Only the DEVMODE is replaced; the other fields go back as they were read. Their strings point
  // into buf, so buf has to stay alive and unresized until SetPrinterW returns.
  pi->pDevMode = &dm;
  ASSERT_TRUE(SetPrinterW(h, 2, buf.data(), 0)) << GetLastError();
  ClosePrinter(h);
  ClearLog();
  dc = Open();
  ASSERT_NE(dc, nullptr);
  DeleteDC(dc);
  EXPECT_EQ(Log()[1], "EnablePDEV port=REC1: device=Rec cPat=6 dm=5/Rec hdev=set printer=set");
  // The ANSI call widens the caller's DEVMODEA.
  DEVMODEA dma{};
  dma.dmSize = sizeof dma;
  dma.dmSpecVersion = DM_SPECVERSION;
  dma.dmFields = DM_PAPERSIZE;
  dma.dmPaperSize = 8;
  memcpy(dma.dmDeviceName, "Rec", 4);
  ClearLog();
  dc = CreateDCA("WINSPOOL", "Rec", nullptr, &dma);
  ASSERT_NE(dc, nullptr);
  DeleteDC(dc);
  EXPECT_EQ(Log()[1], "EnablePDEV port=REC1: device=Rec cPat=6 dm=8/Rec hdev=set printer=set");
}

// The first page is printed and the log cleared before the reset, so the expected list starts with
// the new PDEV's calls.
TEST_F(PrintDc, ResetDcBetweenPagesContinuesTheDocumentInANewPdev) {
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  int job = Doc(dc);
  ASSERT_GT(job, 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ClearLog();
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmFields = DM_PAPERSIZE;
  dm.dmPaperSize = 5;
  // Success is the same handle returned, not a new one, so the caller goes on with the DC it has.
  ASSERT_EQ(ResetDCW(dc, &dm), dc) << GetLastError();
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  // The new PDEV is enabled and completed, and ResetPDEV is handed both, before the old one is
  // disabled. The second StartDoc carries the same job number, so both pages stay in one job. The
  // name after dm=5/ is empty because this DEVMODE leaves dmDeviceName at zero.
  std::vector<std::string> want = {
      "EnablePDEV port=REC1: device=Rec cPat=6 dm=5/ hdev=set printer=set",
      "CompletePDEV",
      "ResetPDEV old=1 new=2",
      "DisableSurface 1",
      "DisablePDEV 1",
      "EnableSurface 2",
      "StartDoc job=" + std::to_string(job) + " doc=doc continued",
      "StartPage",
      "SendPage",
      "EndDoc",
      "DisableSurface 2",
      "DisablePDEV 2",
      "DisableDriver",
  };
  EXPECT_EQ(Log(), want);
  // Within a page the DC cannot be reset.
  dc = Open();
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(ResetDCW(dc, &dm), nullptr);
  DeleteDC(dc);
}

TEST_F(PrintDc, AbortDocEndsTheDriversDocumentAndDeletesTheJob) {
  // A spooled printer, paused so that the job stays to be seen.
  HANDLE h = AddPrinterW2(u"Held", u"REC1:", u"Rec Driver");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  HDC dc = CreateDCW(nullptr, u"Held", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  int job = Doc(dc);
  ASSERT_GT(job, 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  DWORD need = 0;
  // Without a buffer the call fails whether or not the job exists; the error tells the two apart.
  // ERROR_INSUFFICIENT_BUFFER means the job was found, and ERROR_INVALID_PARAMETER, expected after
  // the abort, that it was not.
  EXPECT_FALSE(GetJobW(h, static_cast<DWORD>(job), 1, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << "the job is there";
  ASSERT_GT(AbortDoc(dc), 0);
  std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "EndDoc abort"), log.end());
  EXPECT_FALSE(GetJobW(h, static_cast<DWORD>(job), 1, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "the job is gone";
  EXPECT_EQ(EndDoc(dc), SP_ERROR) << "no document is open";
  DeleteDC(dc);
  ClosePrinter(h);
}

// Each case writes its settings, may prepare the registry or a printer, and expects CreateDCW to
// fail with one exact error and no driver module left in the process. The cases share one fixture,
// so what a prepare step changes stays for the cases after it.
TEST_F(PrintDc, CreateDcFailsWithNothingLoaded) {
  struct Case {
    const char* why;
    std::map<std::string, int> settings;
    std::function<void()> prepare;
    const char16_t* printer;
    DWORD error;
  } cases[] = {
      {"the driver does not run in user mode", {{"UserMode", 0}}, nullptr, u"Rec", ERROR_BAD_DRIVER_LEVEL},
      {"DrvEnablePDEV fails", {{"FailPDEV", 1234}}, nullptr, u"Rec", 1234},
      {"a driver path outside the driver folder",
       {},
       [] {
         // This changes the path of the driver that "Rec" itself uses, and nothing puts it back.
         // Cases that need "Rec" to get further than its path have to stand before this one.
         SetTextA(std::string(kPrintKey) + "\\Environments\\Windows NT x86\\Drivers\\Version-3\\Rec Driver", "Driver",
                  "..\\..\\..\\..\\..\\..\\stage\\tlrecdrv.dll");
       },
       u"Rec",
       ERROR_ACCESS_DENIED},
      {"a kernel-mode driver",
       {},
       [] {
         ASSERT_TRUE(AddRecDriver(u"Old Driver", 2));
         HANDLE h = AddPrinterW2(u"Old", u"REC1:", u"Old Driver");
         ASSERT_NE(h, nullptr);
         ClosePrinter(h);
       },
       u"Old",
       ERROR_BAD_DRIVER_LEVEL},
      {"no such printer", {}, nullptr, u"Nobody", ERROR_INVALID_PRINTER_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Settings(c.settings);
    if (c.prepare) c.prepare();
    // Cleared so that an error left by the preparation cannot pass for the one expected here.
    SetLastError(0);
    EXPECT_EQ(CreateDCW(u"WINSPOOL", c.printer, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    // This matters most for the case where DrvEnablePDEV fails: there the driver was already
    // loaded and has to be let go again on the way out.
    EXPECT_FALSE(DriverLoaded());
  }
}

TEST_F(PrintDc, DeviceCapsComeFromTheDriversGdiinfo) {
  Settings({{"Width", 80}, {"Height", 60}});
  HDC dc = CreateICW(u"WINSPOOL", u"Rec", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  // The sizes in millimetres are whole numbers rounded down: 80 pixels at 200 to the inch are 80 *
  // 254 / 2000 = 10.16, so 10, and 60 pixels give 7. The physical page adds the offset on both
  // sides, 80 + 2 * 3 = 86 and 60 + 2 * 5 = 70. ASPECTXY is the diagonal of 200 by 200, 282.8 cut
  // to 282.
  struct {
    int index, want;
  } caps[] = {
      {HORZRES, 80},
      {VERTRES, 60},
      {HORZSIZE, 80 * 254 / 2000},
      {VERTSIZE, 60 * 254 / 2000},
      {LOGPIXELSX, 200},
      {LOGPIXELSY, 200},
      {PHYSICALWIDTH, 86},
      {PHYSICALHEIGHT, 70},
      {PHYSICALOFFSETX, 3},
      {PHYSICALOFFSETY, 5},
      {BITSPIXEL, 1},
      {PLANES, 1},
      {NUMCOLORS, 2},
      {TECHNOLOGY, DT_RASPRINTER},
      {ASPECTX, 200},
      {ASPECTY, 200},
      {ASPECTXY, 282},
  };
  for (const auto& c : caps) EXPECT_EQ(GetDeviceCaps(dc, c.index), c.want) << "index " << c.index;
  EXPECT_TRUE(GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHDIB);
  EXPECT_EQ(StartDocW(dc, nullptr), SP_ERROR) << "an information context prints nothing";
  DeleteDC(dc);
  // An information context gets a PDEV, enabled and completed, but no surface: the list holds
  // neither EnableSurface nor DisableSurface.
  EXPECT_EQ(Log(), (std::vector<std::string>{"EnableDriver version=0x30100",
                                             "EnablePDEV port=REC1: device=Rec cPat=6 dm=none hdev=set printer=set",
                                             "CompletePDEV", "DisablePDEV 1", "DisableDriver"}));
}

// A direct printer writes to its port while the page is being sent, so the port's failure comes
// back through EndPage. The document is still open after that, and AbortDoc closes it before the
// DC goes.
TEST_F(PrintDc, AFailingPortOfADirectPrinterFailsEndPageWithThePortsError) {
  HANDLE h = AddPrinterW2(u"Bad", u"BAD1:", u"Rec Driver", u"winprint", PRINTER_ATTRIBUTE_DIRECT);
  ASSERT_NE(h, nullptr);
  ClosePrinter(h);
  HDC dc = CreateDCW(u"WINSPOOL", u"Bad", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  SetLastError(0);
  EXPECT_EQ(EndPage(dc), SP_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  AbortDoc(dc);
  DeleteDC(dc);
}

TEST_F(PrintDc, StretchDibitsReachesADriverHookingStretchBlt) {
  Settings({{"Hooks", HOOK_STRETCHBLT}});
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  Dib dib(2, 2, RGB(0, 0, 0));
  SetStretchBltMode(dc, COLORONCOLOR);
  // The answer is the number of source scan lines, 2, and not the 6 rows drawn. The target covers
  // x 4..11 and y 4..9, which gives the 48 black pixels counted below.
  EXPECT_EQ(StretchDIBits(dc, 4, 4, 8, 6, 0, 0, 2, 2, dib.bits.data(), &dib.bi, DIB_RGB_COLORS, SRCCOPY), 2);
  ASSERT_GT(EndPage(dc), 0);
  EndDoc(dc);
  DeleteDC(dc);
  std::vector<std::string> log = Log();
  // 3 is the value of COLORONCOLOR, so the line shows that the driver was handed the stretch mode
  // set on the DC as well as both sizes.
  EXPECT_NE(std::find(log.begin(), log.end(), "StretchBlt mode=3 dst=8x6 src=2x2"), log.end());
  // The driver called the engine back, which drew the picture.
  Page p = ReadPage(1);
  EXPECT_EQ(p.BlackCount(), 48);
  EXPECT_TRUE(p.Black(4, 4) && p.Black(11, 9) && !p.Black(12, 9) && !p.Black(3, 4));
}

// Fills, lines and rectangles on a 1-bit page, against the pixels they must set.
TEST_F(PrintDc, FillsLinesAndRectanglesArePixelExact) {
  HDC dc = Open();
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  PatBlt(dc, 2, 2, 5, 3, PATCOPY);  // x 2..6, y 2..4
  MoveToEx(dc, 0, 20, nullptr);
  LineTo(dc, 10, 20);  // x 0..9 (the last point left out)
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 30, 30, 36, 34);  // the outline of x 30..35, y 30..33
  // Black in spite of its name, so the clipped fill can be checked pixel by pixel with no
  // halftoning involved.
  HBRUSH grey = CreateSolidBrush(RGB(0, 0, 0));
  // The fill below spans x 40..59 and y 40..41; with this clip only x 50..51 of it remains.
  HRGN clip = CreateRectRgn(50, 0, 52, 48);
  SelectClipRgn(dc, clip);
  SelectObject(dc, grey);
  PatBlt(dc, 40, 40, 20, 2, PATCOPY);  // clipped to x 50..51
  SelectClipRgn(dc, nullptr);
  ASSERT_GT(EndPage(dc), 0);
  EndDoc(dc);
  // Takes the created brush out of the DC, since DeleteObject refuses an object that is still
  // selected.
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteDC(dc);
  DeleteObject(grey);
  DeleteObject(clip);
  Page p = ReadPage(1);
  ASSERT_EQ(p.h, 48);
  // Restates the drawing above as one condition per shape, with inclusive bounds. A change to a
  // shape needs the matching change here. The fourth condition is the fill after clipping.
  auto expected = [](int x, int y) {
    if (x >= 2 && x <= 6 && y >= 2 && y <= 4) return true;
    if (y == 20 && x <= 9) return true;
    if (x >= 30 && x <= 35 && y >= 30 && y <= 33 && (x == 30 || x == 35 || y == 30 || y == 33)) return true;
    if (x >= 50 && x <= 51 && y >= 40 && y <= 41) return true;
    return false;
  };
  int wrong = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      if (p.Black(x, y) != expected(x, y)) {
        ++wrong;
        ADD_FAILURE() << "pixel " << x << "," << y;
        // Ends the test at the eleventh wrong pixel, so that a shifted page does not flood the
        // output with thousands of failures.
        if (wrong > 10) return;
      }
}

// Text on the printer's page is the glyphs gdi32 draws into a 1-bit bitmap.
TEST_F(PrintDc, TextMatchesTheRasterisersMonochromeGlyphs) {
  HDC dc = Open();
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  // The same font handle draws on the printer and later in the memory DC, so both pictures come
  // from the same request. It is deselected from the first DC before that one is deleted.
  HFONT font = CreateFontW(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, 3, 10, u"Ag页", 3);
  SelectObject(dc, old);
  ASSERT_GT(EndPage(dc), 0);
  EndDoc(dc);
  DeleteDC(dc);
  // The same text into a 64 x 48 monochrome bitmap.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(64, 48, 1, 1, nullptr);
  SelectObject(mem, bm);
  // A bitmap created without initial bits has undefined contents, so it is whitened before the
  // text is drawn.
  PatBlt(mem, 0, 0, 64, 48, WHITENESS);
  SelectObject(mem, font);
  SetBkMode(mem, TRANSPARENT);
  TextOutW(mem, 3, 10, u"Ag页", 3);
  Page p = ReadPage(1);
  int black = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      bool want = GetPixel(mem, x, y) == RGB(0, 0, 0);
      black += want;
      ASSERT_EQ(p.Black(x, y), want) << x << "," << y;
    }
  // Two blank pictures would also be equal; this makes sure there was something to compare.
  EXPECT_GT(black, 20) << "the text drew";
  // The bitmap and the font are still selected here, so the DC has to go first or deleting them
  // would fail.
  DeleteDC(mem);
  DeleteObject(bm);
  DeleteObject(font);
}

// Prints one page for each of the 16 greys 0, 17, ... 255 and checks the share of black pixels.
// Each source picture is a single colour, so stretching cannot change its value and only the
// halftoning is measured.
TEST_F(PrintDc, HalftoneGreysCoverTheirShareOfPixels) {
  Settings({{"Width", 128}, {"Height", 128}});
  HDC dc = Open();
  ASSERT_GT(Doc(dc), 0);
  std::vector<int> greys;
  for (int g = 0; g <= 255; g += 17) greys.push_back(g);
  for (int g : greys) {
    ASSERT_GT(StartPage(dc), 0);
    Dib dib(3, 3, RGB(g, g, g));
    SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, 0, 0, 128, 128, 0, 0, 3, 3, dib.bits.data(), &dib.bi, DIB_RGB_COLORS, SRCCOPY);
    ASSERT_GT(EndPage(dc), 0);
  }
  EndDoc(dc);
  DeleteDC(dc);
  // Every page went into the job: read them back from the port.
  std::string job = tltest::ReadRootFile("c/out/rec1.bin");
  // A row of 128 one-bit pixels takes 16 bytes, so a page is 2048 bytes and the job 16 times that.
  // The job is raw rows, so each Page below gets its size by hand.
  size_t pageBytes = 16 * 128;
  ASSERT_EQ(job.size(), pageBytes * greys.size());
  for (size_t i = 0; i < greys.size(); ++i) {
    Page p;
    p.w = p.h = 128;
    p.row = 16;
    p.bits = job.substr(i * pageBytes, pageBytes);
    // Grey 51 should leave (255 - 51) / 255 = 0.8 of the pixels black. The tolerance of 0.01 used
    // below is about 163 of the 16384 pixels; pure black and pure white get none.
    double cover = p.BlackCount() / (128.0 * 128.0), want = (255 - greys[i]) / 255.0;
    if (greys[i] == 0 || greys[i] == 255)
      EXPECT_EQ(cover, want) << "grey " << greys[i] << " is exact";
    else
      EXPECT_NEAR(cover, want, 0.01) << "grey " << greys[i];
  }
}

TEST_F(PrintDc, ColorOnColorTakesTheNearestSourcePixel) {
  HDC dc = Open();
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  // The source row is black, white, black, white, so a wrong choice of neighbour changes the
  // colour and shows.
  Dib dib(4, 1, RGB(255, 255, 255));
  dib.Set(0, 0, RGB(0, 0, 0));
  dib.Set(2, 0, RGB(0, 0, 0));
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, 0, 0, 8, 2, 0, 0, 4, 1, dib.bits.data(), &dib.bi, DIB_RGB_COLORS, SRCCOPY);
  // Shrinking keeps one of every two source pixels, the nearer to each centre.
  StretchDIBits(dc, 0, 10, 2, 1, 0, 0, 4, 1, dib.bits.data(), &dib.bi, DIB_RGB_COLORS, SRCCOPY);
  ASSERT_GT(EndPage(dc), 0);
  EndDoc(dc);
  DeleteDC(dc);
  Page p = ReadPage(1);
  // Doubling the width repeats each source pixel once. The centre of target pixel x falls at (x +
  // 0.5) * 4 / 8: x = 1 gives 0.75 and takes source pixel 0, x = 2 gives 1.25 and takes pixel 1.
  const bool row[8] = {true, true, false, false, true, true, false, false};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p.Black(x, y), row[x]) << x << "," << y;
  // The centre of target pixel 0 maps to 0.5 * 4 / 2 = 1.0, just on the border between source
  // pixels 0 and 1, so this line fixes which side wins. The centre of pixel 1 maps to 3.0 in the
  // same way.
  EXPECT_FALSE(p.Black(0, 10));  // source pixel 1 (white) is nearest the centre of 0
  EXPECT_FALSE(p.Black(1, 10));  // and source pixel 3
}

// A page drawn into bands equals the page drawn whole.
TEST_F(PrintDc, BandedReplayEqualsTheWholePage) {
  // The shapes are tall, overlap and reach to the page's lower end, so with small bands most of
  // them are cut by a band's edge and their order still matters. The font and the memory bitmap
  // are deleted before the page ends, which a replay has to survive.
  auto draw = [](HDC dc) {
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    PatBlt(dc, 5, 3, 40, 290, PATCOPY);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, 10, 100, 60, 200);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 63, 299);
    HFONT font = CreateFontW(24, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TextOutW(dc, 2, 270, u"Band", 4);
    SelectObject(dc, old);
    DeleteObject(font);  // the recording keeps what it needs
    Dib dib(3, 3, RGB(0, 0, 0));
    dib.Set(1, 1, RGB(255, 255, 255));
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 30, 150, 30, 30, 0, 0, 3, 3, dib.bits.data(), &dib.bi, DIB_RGB_COLORS, SRCCOPY);
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, nullptr);
    HGDIOBJ ob = SelectObject(mem, bm);
    PatBlt(mem, 0, 0, 8, 8, BLACKNESS);
    BitBlt(dc, 50, 5, 8, 8, mem, 0, 0, SRCCOPY);
    PatBlt(mem, 0, 0, 8, 8, WHITENESS);  // after the call: the page keeps the black square
    SelectObject(mem, ob);
    DeleteObject(bm);
    DeleteDC(mem);
  };
  auto render = [&](int band) {
    Settings({{"Width", 64}, {"Height", 300}, {"Band", band}});
    // Without this, a run that produced no page would read the previous run's dump and compare
    // equal.
    std::filesystem::remove(tltest::Root() + "/c/recdrv_page1.bin");
    HDC dc = Open();
    EXPECT_NE(dc, nullptr);
    EXPECT_GT(Doc(dc), 0);
    EXPECT_GT(StartPage(dc), 0);
    draw(dc);
    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    EndDoc(dc);
    DeleteDC(dc);
    return ReadPage(1).bits;
  };
  std::string whole = render(0);
  // 64 pixels are 8 bytes a row. The check also keeps the comparisons below from passing on two
  // empty strings.
  ASSERT_EQ(whole.size(), 8u * 300);
  // The heights cover single rows, bands that do not divide the page (7 leaves a last band of 6
  // rows, 275 one of 25) and one band as tall as the page.
  for (int band : {1, 7, 275, 300}) {
    ClearLog();
    EXPECT_EQ(render(band), whole) << "bands of " << band;
    std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "StartBanding"), 1);
    // The driver logs the last step as "NextBand last", which this exact match does not count,
    // hence the + 1. The right side is 300 / band rounded up: for 7 it is 306 / 7 = 43, and the
    // log holds 42 plain lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), "NextBand") + 1, (300 + band - 1) / band) << band;
  }
}

// Calls recorded one after another keep what changed between them: the
// current position of joined lines, the text colour and mode, a text's
// rectangle and widths, and a brush made again under a handle freed just before.
TEST_F(PrintDc, BandedCallsKeepWhatChangedBetweenThem) {
  auto draw = [](HDC dc) {
    SelectObject(dc, GetStockObject(BLACK_PEN));
    // One MoveToEx serves three LineTo calls, so the second and third start where the one before
    // ended. A replay that lost the position would draw them from another point.
    MoveToEx(dc, 0, 10, nullptr);
    LineTo(dc, 60, 40);
    LineTo(dc, 5, 290);
    LineTo(dc, 63, 200);
    HFONT font = CreateFontW(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // The black field behind the first text calls: white text is invisible on bare paper, so the
    // change of text colour would go unchecked without it.
    PatBlt(dc, 0, 55, 64, 60, PATCOPY);
    // One setting changes between each pair of calls.
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 1, 58, u"Ab", 2);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutW(dc, 1, 72, u"Ab", 2);
    SetBkMode(dc, OPAQUE);
    TextOutW(dc, 1, 90, u"Ab", 2);
    RECT r{0, 120, 50, 150};
    // The steps are uneven on purpose, so a replay that fell back on the font's own widths would
    // place the glyphs elsewhere.
    const INT dx[3] = {20, 5, 14};
    SetBkColor(dc, RGB(255, 255, 255));
    SetTextColor(dc, RGB(0, 0, 0));
    ExtTextOutW(dc, 2, 122, ETO_OPAQUE | ETO_CLIPPED, &r, u"W页i", 3, dx);
    SelectObject(dc, old);
    DeleteObject(font);
    for (int i = 0; i < 2; ++i) {
      // The second brush may take the first one's freed handle.
      HBRUSH b = CreateSolidBrush(i ? RGB(255, 255, 255) : RGB(0, 0, 0));
      HGDIOBJ ob = SelectObject(dc, b);
      // The black fill covers rows 160..189 and the white one rows 170..199. If the recording knew
      // a brush only by its handle and the handle were reused, both fills would get one colour and
      // the overlap would show it.
      PatBlt(dc, 10, 160 + i * 10, 40, 30, PATCOPY);
      SelectObject(dc, ob);
      DeleteObject(b);
    }
  };
  auto render = [&](int band) {
    Settings({{"Width", 64}, {"Height", 300}, {"Band", band}});
    std::filesystem::remove(tltest::Root() + "/c/recdrv_page1.bin");
    HDC dc = Open();
    EXPECT_NE(dc, nullptr);
    EXPECT_GT(Doc(dc), 0);
    EXPECT_GT(StartPage(dc), 0);
    draw(dc);
    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    EndDoc(dc);
    DeleteDC(dc);
    return ReadPage(1).bits;
  };
  std::string whole = render(0);
  ASSERT_EQ(whole.size(), 8u * 300);
  // A zero byte is eight black pixels, so this rules out a page that is black from end to end, on
  // which missing calls could hide.
  EXPECT_NE(whole.find_first_not_of('\0'), std::string::npos);
  for (int band : {1, 7, 300}) EXPECT_EQ(render(band), whole) << "bands of " << band;
}

// A picture of many colours and halftoned greys: the bands' recorded
// device pixels equal the whole page's, and a grey filled as one rectangle
// equals the same grey filled pixel by pixel (whole bytes against edge bits).
TEST_F(PrintDc, BandedPictureAndGreysEqualTheWholePage) {
  // The three channels change with x, with y and with both, and the largest value is 248, so none
  // wraps past a byte. Neighbouring pixels differ, which makes a band that picks the wrong source
  // row visible.
  Dib dib(32, 32, RGB(0, 0, 0));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) dib.Set(x, y, RGB(x * 8, y * 8, (x + y) * 4));
  auto render = [&](int band, bool pixelByPixel) {
    Settings({{"Width", 64}, {"Height", 64}, {"Dither", 1}, {"Band", band}});
    std::filesystem::remove(tltest::Root() + "/c/recdrv_page1.bin");
    HDC dc = Open();
    EXPECT_NE(dc, nullptr);
    EXPECT_GT(Doc(dc), 0);
    EXPECT_GT(StartPage(dc), 0);
    SetStretchBltMode(dc, COLORONCOLOR);
    // 32 columns become 61 and 32 rows become 30. Neither ratio is whole, so the choice of source
    // row in a band has to follow from the whole page's geometry and not from the band's own
    // start.
    StretchDIBits(dc, 3, 1, 61, 30, 0, 0, 32, 32, dib.bits.data(), &dib.bi, DIB_RGB_COLORS, SRCCOPY);
    for (int g : {0x40, 0x80, 0xC0}) {
      HBRUSH b = CreateSolidBrush(RGB(g, g, g));
      HGDIOBJ old = SelectObject(dc, b);
      // The three greys start at rows 32 + 9 = 41, 50 and 59. Each is 8 rows high, so the last
      // runs to row 66 and is cut at the page's end, row 63.
      int top = 32 + (g >> 6) * 9;
      if (pixelByPixel) {
        // The same area as the single fill, one pixel at a time. The results match only if the
        // halftone pattern is anchored to the page: anchored to each rectangle, every one-pixel
        // fill would take the same cell of the pattern.
        for (int y = top; y < top + 8; ++y)
          for (int x = 5; x < 59; ++x) PatBlt(dc, x, y, 1, 1, PATCOPY);
      } else {
        // x 5..58 starts with 3 bits of byte 0, takes bytes 1 to 6 whole and ends with 3 bits of
        // byte 7, so both edges and full bytes are filled.
        PatBlt(dc, 5, top, 54, 8, PATCOPY);
      }
      SelectObject(dc, old);
      DeleteObject(b);
    }
    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    EndDoc(dc);
    DeleteDC(dc);
    return ReadPage(1);
  };
  Page whole = render(0, false);
  ASSERT_EQ(whole.bits.size(), 8u * 64);
  int black = whole.BlackCount();
  // The two bounds keep the equalities below from being met by a blank page or a fully black one.
  EXPECT_GT(black, 200);
  EXPECT_LT(black, 64 * 64 - 200);
  EXPECT_EQ(render(0, true).bits, whole.bits) << "pixel by pixel";
  for (int band : {1, 7, 64}) EXPECT_EQ(render(band, false).bits, whole.bits) << "bands of " << band;
}

TEST_F(PrintDc, HalftoneBrushesAndTheEightBitDevice) {
  // A driver answering DCR_HALFTONE gets a solid grey brush as a pattern.
  Settings({{"Width", 64}, {"Height", 64}, {"Dither", 1}});
  HDC dc = Open();
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
  SelectObject(dc, grey);
  PatBlt(dc, 0, 0, 64, 64, PATCOPY);
  ASSERT_GT(EndPage(dc), 0);
  EndDoc(dc);
  // The grey brush is taken out of the DC before the DC goes, because the second half selects the
  // same brush into another one.
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteDC(dc);
  // Grey 128 leaves (255 - 128) / 255 of the page black, a little under half of its 64 x 64 = 4096
  // pixels.
  EXPECT_NEAR(ReadPage(1).BlackCount() / 4096.0, 127.0 / 255.0, 0.01);
  // An 8-bit grey device holds the colour: drawn solid.
  Settings({{"Width", 16}, {"Height", 4}, {"Format", BMF_8BPP}, {"Dither", 1}});
  dc = Open();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  SelectObject(dc, grey);
  PatBlt(dc, 0, 0, 8, 4, PATCOPY);
  ASSERT_GT(EndPage(dc), 0);
  EndDoc(dc);
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteDC(dc);
  Page p = ReadPage(1);
  EXPECT_EQ(p.Byte(0, 0), 128);
  EXPECT_EQ(p.Byte(7, 3), 128);
  // Only x 0..7 was filled, so this pixel of the 16-pixel row is still paper.
  EXPECT_EQ(p.Byte(8, 0), 255);
  DeleteObject(grey);
}

// What a driver hooking lines, areas and text is handed and what it draws
// by calling the engine back equal the engine's own drawing, and both equal
// a memory DC's on a black and white scene.
constexpr FLONG kPathHooks = HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH | HOOK_BITBLT | HOOK_PAINT;

// Makes the same calls on a printer DC and on a memory DC, both 96 x 96. It uses black and white
// alone, so halftoning cannot make the devices differ. Later shapes cover or invert earlier ones,
// so the order of the calls is part of the picture. The objects it creates are deselected and
// deleted before it returns, and the DC is left holding stock objects.
void DrawScene(HDC dc) {
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 95, 40);
  const POINT zigzag[] = {{2, 90}, {20, 60}, {40, 90}, {60, 60}};
  Polyline(dc, zigzag, 4);
  struct {
    int style, width, bkMode;
  } pens[] = {{PS_DOT, 1, OPAQUE},     {PS_DOT, 1, TRANSPARENT}, {PS_DASH, 1, TRANSPARENT},
              {PS_DASHDOT, 1, OPAQUE}, {PS_SOLID, 3, OPAQUE},    {PS_DASH, 2, TRANSPARENT}};
  // The six lines start at rows 44, 49, ... 69 and each falls 3 rows over 87 columns, so the
  // dashes cross from one row to the next instead of staying on a level line.
  int y = 44;
  for (const auto& p : pens) {
    HPEN pen = CreatePen(p.style, p.width, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    SetBkMode(dc, p.bkMode);
    MoveToEx(dc, 3, y, nullptr);
    LineTo(dc, 90, y + 3);
    y += 5;
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  SetBkMode(dc, OPAQUE);
  // Fills of the pattern, and of the destination only.
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  PatBlt(dc, 60, 32, 30, 6, PATCOPY);
  // DSTINVERT needs no brush: it flips the four bottom rows, whatever colour they have.
  PatBlt(dc, 0, 92, 96, 4, DSTINVERT);
  PatBlt(dc, 50, 30, 20, 12, PATINVERT);
  // A wide white outline over its black interior's edge.
  HPEN wide = CreatePen(PS_SOLID, 3, RGB(255, 255, 255));
  HGDIOBJ oldPen = SelectObject(dc, wide);
  Rectangle(dc, 62, 40, 90, 58);
  SelectObject(dc, oldPen);
  DeleteObject(wide);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 4, 4, 30, 20);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SelectObject(dc, GetStockObject(WHITE_PEN));
  Rectangle(dc, 10, 8, 40, 30);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  // A five-pointed star: its centre is outside by the alternate rule.
  const POINT star[] = {{70, 2}, {78, 28}, {56, 12}, {84, 12}, {62, 28}};
  SetPolyFillMode(dc, ALTERNATE);
  Polygon(dc, star, 5);
  // The first star moved down by 60 rows. Its outline goes twice round the centre in one
  // direction, so the winding rule fills the middle that the alternate rule leaves open.
  const POINT star2[] = {{70, 62}, {78, 88}, {56, 72}, {84, 72}, {62, 88}};
  SetPolyFillMode(dc, WINDING);
  Polygon(dc, star2, 5);
  // An XOR line across the filled shapes, and a polygon clipped to two strips.
  SetROP2(dc, R2_NOT);
  MoveToEx(dc, 50, 0, nullptr);
  LineTo(dc, 95, 95);
  SetROP2(dc, R2_COPYPEN);
  // Two strips with rows 34 and 35 left open between them, so the clip is not a single rectangle
  // and the triangle has to be cut in two places.
  HRGN a = CreateRectRgn(0, 30, 20, 34), b = CreateRectRgn(0, 36, 20, 40);
  CombineRgn(a, a, b, RGN_OR);
  SelectClipRgn(dc, a);
  const POINT tri[] = {{0, 28}, {24, 28}, {0, 42}};
  Polygon(dc, tri, 3);
  SelectClipRgn(dc, nullptr);
  // The same region painted, inverted and filled elsewhere.
  OffsetRgn(a, 24, 0);
  PaintRgn(dc, a);
  SetROP2(dc, R2_NOT);
  // The offsets add up: the strips move to x 24..43, then 8 rows down, and last to x 0..19 with
  // rows 78..81 and 84..87.
  OffsetRgn(a, 0, 8);
  PaintRgn(dc, a);
  SetROP2(dc, R2_XORPEN);
  OffsetRgn(a, -24, 40);
  // PaintRgn goes through the DC's ROP2, but FillRgn copies its brush whatever the ROP2 is. The
  // XOR mode set above must therefore leave no trace here.
  FillRgn(dc, a, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetROP2(dc, R2_COPYPEN);
  DeleteObject(a);
  DeleteObject(b);
  // Text, transparent, opaque and within a clipped opaque rectangle.
  HFONT font = CreateFontW(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, nullptr);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, 30, 30, u"Tx页", 3);
  SetBkMode(dc, OPAQUE);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 0));
  TextOutW(dc, 44, 74, u"ok", 2);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(255, 255, 255));
  RECT r{20, 78, 46, 90};
  // The text starts at x = 18, two pixels left of the rectangle, so clipping has to cut into the
  // string's start.
  ExtTextOutW(dc, 18, 80, ETO_OPAQUE | ETO_CLIPPED, &r, u"Wide", 4, nullptr);
  SelectObject(dc, oldFont);
  DeleteObject(font);
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
}

TEST_F(PrintDc, HookedLinesAreasAndTextDrawAsTheEngineAndAMemoryDc) {
  auto render = [&](FLONG hooks, int band) {
    Settings({{"Width", 96}, {"Height", 96}, {"Hooks", static_cast<int>(hooks)}, {"Band", band}});
    std::filesystem::remove(tltest::Root() + "/c/recdrv_page1.bin");
    // The log is cleared for each run, so after a call of render it holds that run alone. The
    // checks below rely on this when they read it between runs.
    ClearLog();
    HDC dc = Open();
    EXPECT_NE(dc, nullptr);
    EXPECT_GT(Doc(dc), 0);
    EXPECT_GT(StartPage(dc), 0);
    DrawScene(dc);
    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    EndDoc(dc);
    DeleteDC(dc);
    return ReadPage(1);
  };
  Page own = render(0, 0);
  ASSERT_EQ(own.h, 96);
  std::vector<std::string> log = Log();
  // With no hook set the engine draws by itself, so none of the calls that the hooked run must
  // show may appear here.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("StrokePath", 0) == 0; }),
            0);
  Page hooked = render(kPathHooks, 0);
  log = Log();
  for (const char* call : {"StrokePath", "FillPath", "TextOut", "BitBlt", "Paint"})
    EXPECT_GT(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(call, 0) == 0; }), 0)
        << call << " reached the driver";
  // The hooked driver draws by calling the engine back with what it was handed. Equal bits
  // therefore mean that the path, clip, brush and mix came through the driver complete.
  EXPECT_EQ(hooked.bits, own.bits);
  EXPECT_EQ(render(kPathHooks, 7).bits, own.bits) << "hooked and banded";
  EXPECT_EQ(render(HOOK_STROKEPATH | HOOK_TEXTOUT, 0).bits, own.bits) << "outlines hooked, interiors not";
  // The same scene on a one-bit memory bitmap.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(96, 96, 1, 1, nullptr);
  HGDIOBJ oldBm = SelectObject(mem, bm);
  PatBlt(mem, 0, 0, 96, 96, WHITENESS);
  DrawScene(mem);
  int black = 0, wrong = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      bool want = GetPixel(mem, x, y) == RGB(0, 0, 0);
      black += want;
      // Only the first ten wrong pixels are reported, but the loop runs on so that the count of
      // black pixels stays right.
      if (own.Black(x, y) != want && ++wrong <= 10) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  EXPECT_GT(black, 500) << "the scene drew";
  SelectObject(mem, oldBm);
  DeleteObject(bm);
  DeleteDC(mem);
}

TEST_F(PrintDc, HookedHalftonedAreasEqualTheEnginesOwn) {
  auto render = [&](FLONG hooks) {
    Settings({{"Width", 64}, {"Height", 64}, {"Dither", 1}, {"Hooks", static_cast<int>(hooks)}});
    std::filesystem::remove(tltest::Root() + "/c/recdrv_page1.bin");
    HDC dc = Open();
    EXPECT_NE(dc, nullptr);
    EXPECT_GT(Doc(dc), 0);
    EXPECT_GT(StartPage(dc), 0);
    HBRUSH grey = CreateSolidBrush(RGB(100, 100, 100));
    HGDIOBJ old = SelectObject(dc, grey);
    const POINT hex[] = {{10, 2}, {50, 2}, {62, 30}, {50, 60}, {10, 60}, {1, 30}};
    Polygon(dc, hex, 6);
    SelectObject(dc, GetStockObject(NULL_PEN));
    // The stock DC brush has no colour of its own and takes the DC's, so this covers a halftoned
    // grey that does not come from a created brush.
    SetDCBrushColor(dc, RGB(200, 200, 200));
    SelectObject(dc, GetStockObject(DC_BRUSH));
    Rectangle(dc, 20, 20, 44, 44);
    SelectObject(dc, grey);
    PatBlt(dc, 0, 50, 64, 14, PATCOPY);
    SelectObject(dc, old);
    DeleteObject(grey);
    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    EndDoc(dc);
    DeleteDC(dc);
    return ReadPage(1);
  };
  Page own = render(0);
  int black = own.BlackCount();
  EXPECT_GT(black, 500);
  EXPECT_LT(black, 64 * 64 - 500);
  // Dropped here so that a FillPath line found below can only come from the hooked run.
  ClearLog();
  EXPECT_EQ(render(kPathHooks).bits, own.bits);
  std::vector<std::string> log = Log();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& l) {
                           // 0x646464 is the grey of 100 in each channel. solid=no says that the
                           // driver was handed a pattern and not one device colour.
                           return l.find("FillPath") == 0 && l.find("solid=no color=0x646464") != std::string::npos;
                         }),
            log.end())
      << "a halftoned colour is the engine's to draw";
}

// Polygons on a one-bit page, drawn by the engine and by a driver calling
// it back: the pixels whose centres lie inside, by the fill mode.
TEST_F(PrintDc, PolygonsFillThePixelsInsideByTheirFillMode) {
  struct Case {
    const char* why;
    std::vector<POINT> pts;
    // One entry per closed contour, taken from pts in order: {4, 4} makes two squares out of eight
    // points.
    std::vector<INT> counts;
    int mode;
    // Says for shape coordinates whether a pixel belongs to the fill, by its centre. On the
    // triangle's edge x + y = 8, pixel (3, 4) has its centre at 3.5 + 4.5 = 8, just on the edge,
    // and is out, so the condition is x + y < 7. Under the winding rule two contours turning alike
    // add up to 2 and fill, while opposite ones cancel to 0 and leave a hole.
    std::function<bool(int, int)> inside;
  } cases[] = {
      {"a rectangle fills [left, right) x [top, bottom)",
       {{2, 3}, {9, 3}, {9, 7}, {2, 7}},
       {4},
       ALTERNATE,
       [](int x, int y) { return x >= 2 && x < 9 && y >= 3 && y < 7; }},
      {"a triangle leaves out pixels whose centre is on its slanted edge",
       {{0, 0}, {8, 0}, {0, 8}},
       {3},
       ALTERNATE,
       [](int x, int y) { return x >= 0 && y >= 0 && x + y < 7; }},
      {"a square within a square is a hole by the alternate rule",
       {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {2, 2}, {6, 2}, {6, 6}, {2, 6}},
       {4, 4},
       ALTERNATE,
       [](int x, int y) { return x >= 0 && x < 8 && y >= 0 && y < 8 && !(x >= 2 && x < 6 && y >= 2 && y < 6); }},
      {"and filled by the winding rule when both turn the same way",
       {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {2, 2}, {6, 2}, {6, 6}, {2, 6}},
       {4, 4},
       WINDING,
       [](int x, int y) { return x >= 0 && x < 8 && y >= 0 && y < 8; }},
      {"a square far larger than the page covers all of it",
       {{-(1 << 30), -(1 << 30)}, {1 << 30, -(1 << 30)}, {1 << 30, 1 << 30}, {-(1 << 30), 1 << 30}},
       {4},
       ALTERNATE,
       [](int, int) { return true; }},
      {"a hole turning the other way stays one by the winding rule",
       {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {2, 2}, {2, 6}, {6, 6}, {6, 2}},
       {4, 4},
       WINDING,
       [](int x, int y) { return x >= 0 && x < 8 && y >= 0 && y < 8 && !(x >= 2 && x < 6 && y >= 2 && y < 6); }},
  };
  for (FLONG hooks : {FLONG{0}, kPathHooks}) {
    Settings({{"Hooks", static_cast<int>(hooks)}});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (hooks ? " (hooked)" : ""));
      std::filesystem::remove(tltest::Root() + "/c/recdrv_page1.bin");
      HDC dc = Open();
      ASSERT_GT(Doc(dc), 0);
      ASSERT_GT(StartPage(dc), 0);
      // With no outline, the black pixels on the page are the fill's alone.
      SelectObject(dc, GetStockObject(NULL_PEN));
      SelectObject(dc, GetStockObject(BLACK_BRUSH));
      SetPolyFillMode(dc, c.mode);
      // Drawn at (10, 20) through the window origin.
      SetWindowOrgEx(dc, -10, -20, nullptr);
      EXPECT_TRUE(PolyPolygon(dc, c.pts.data(), c.counts.data(), static_cast<int>(c.counts.size())));
      ASSERT_GT(EndPage(dc), 0);
      EndDoc(dc);
      SelectObject(dc, GetStockObject(WHITE_BRUSH));
      DeleteDC(dc);
      Page p = ReadPage(1);
      ASSERT_EQ(p.h, 48);
      int wrong = 0;
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
          if (p.Black(x, y) != c.inside(x - 10, y - 20) && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  HDC dc = Open();
  // 3 is neither ALTERNATE nor WINDING, so the call answers 0 and the mode stays at its default,
  // as the next line checks.
  EXPECT_EQ(SetPolyFillMode(dc, 3), 0);
  EXPECT_EQ(GetPolyFillMode(dc), ALTERNATE);
  const POINT one[] = {{0, 0}};
  EXPECT_FALSE(Polygon(dc, one, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DeleteDC(dc);
}

// What each hooked call carries: its path in device pixels, the pen, brush
// and mix, the clip's rectangles, the text's glyphs and opaque rectangle.
TEST_F(PrintDc, HookedCallsCarryTheirPathsBrushesClipsAndGlyphs) {
  Settings({{"Hooks", static_cast<int>(kPathHooks)}, {"Dither", 1}});
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  HFONT font = CreateFontW(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, nullptr);
  HGDIOBJ oldFont = SelectObject(dc, font);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  SIZE ab{};
  GetTextExtentPoint32W(dc, u"Ab", 2, &ab);
  // Text is placed by its top edge here, while the driver gets the baseline: y = 12 plus the
  // font's ascent. The em height is the cell height less the internal leading. Both are taken from
  // the font in use, so the test does not depend on which face is found.
  const std::string base = std::to_string(12 + tm.tmAscent), em = std::to_string(tm.tmHeight - tm.tmInternalLeading);
  const std::string box = "3,12," + std::to_string(3 + ab.cx) + "," + std::to_string(12 + tm.tmHeight);
  struct Case {
    const char* why;
    std::function<void()> draw;
    // The lines expected, in order. In a mix the low byte is the foreground's ROP2 and the next
    // one the background's: 0xB0D copies the pen and leaves gaps alone (11 is R2_NOP), 0xD0D
    // copies in the gaps too, 0xB07 is XOR with gaps left alone. The cases share one DC, so each
    // has to put back the modes, pens and clip that later ones count on.
    std::vector<std::string> want;
  } cases[] = {
      {"a line, its last point the driver's to leave out",
       [&] {
         MoveToEx(dc, 0, 20, nullptr);
         LineTo(dc, 10, 20);
       },
       {"StrokePath open 0,20 10,20; width=1 style=solid color=0x0 mix=0xB0D clip=1"}},
      {"a dotted line in OPAQUE mode draws its gaps too",
       [&] {
         HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
         HGDIOBJ old = SelectObject(dc, pen);
         MoveToEx(dc, 1, 1, nullptr);
         LineTo(dc, 20, 1);
         SelectObject(dc, old);
         DeleteObject(pen);
       },
       {"StrokePath open 1,1 20,1; width=1 style=1,1 color=0x0 mix=0xD0D clip=1"}},
      {"a wide dashed line in TRANSPARENT mode, with the XOR mix",
       [&] {
         HPEN pen = CreatePen(PS_DASH, 3, RGB(255, 255, 255));
         HGDIOBJ old = SelectObject(dc, pen);
         SetBkMode(dc, TRANSPARENT);
         SetROP2(dc, R2_XORPEN);
         const POINT pts[] = {{0, 0}, {30, 0}, {30, 30}};
         Polyline(dc, pts, 3);
         SetROP2(dc, R2_COPYPEN);
         SetBkMode(dc, OPAQUE);
         SelectObject(dc, old);
         DeleteObject(pen);
       },
       {"StrokePath open 0,0 30,0 30,30; width=3 style=18,6 color=0xFFFFFF mix=0xB07 clip=1"}},
      {"a rectangle: its interior, then its outline",
       [&] {
         SelectObject(dc, GetStockObject(BLACK_BRUSH));
         // The outline runs through pixels 30..35 by 30..33, and the interior path 31,31 to 35,33
         // covers x 31..34 and y 31..32, so the two do not overlap.
         Rectangle(dc, 30, 30, 36, 34);
       },
       {"FillPath closed 31,31 35,31 35,33 31,33; mode=alternate solid=0 color=0x0 mix=0xD0D clip=1",
        "StrokePath closed 30,30 35,30 35,33 30,33; width=1 style=solid color=0x0 mix=0xB0D clip=1"}},
      {"a polygon by the winding rule in a grey the device halftones, clipped to two rectangles",
       [&] {
         HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
         HGDIOBJ old = SelectObject(dc, grey);
         SelectObject(dc, GetStockObject(NULL_PEN));
         HRGN a = CreateRectRgn(0, 0, 10, 48), b = CreateRectRgn(20, 0, 30, 48);
         CombineRgn(a, a, b, RGN_OR);
         SelectClipRgn(dc, a);
         SetPolyFillMode(dc, WINDING);
         const POINT tri[] = {{0, 0}, {40, 0}, {0, 40}};
         Polygon(dc, tri, 3);
         SetPolyFillMode(dc, ALTERNATE);
         SelectClipRgn(dc, nullptr);
         SelectObject(dc, old);
         SelectObject(dc, GetStockObject(BLACK_PEN));
         DeleteObject(grey);
         DeleteObject(a);
         DeleteObject(b);
       },
       {"FillPath closed 0,0 40,0 0,40; mode=winding solid=no color=0x808080 mix=0xD0D clip=2"}},
      {"a pattern fill, clipped to the page; a fill of the destination only has no brush",
       [&] {
         HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
         HGDIOBJ old = SelectObject(dc, grey);
         // The rectangle reaches past the 64 x 48 page and is still logged uncut; the clip handed
         // along limits it. 61680 is 0xF0F0, the code of PATCOPY in both halves of the ROP4, and
         // 21845 is 0x5555, that of DSTINVERT.
         PatBlt(dc, 60, 40, 10, 10, PATCOPY);
         PatBlt(dc, 1, 2, 3, 4, DSTINVERT);
         SelectObject(dc, old);
         DeleteObject(grey);
       },
       {"BitBlt rop=61680 60,40,70,50 source=no brush=0x808080 solid=no clip=1",
        "BitBlt rop=21845 1,2,4,6 source=no brush=none clip=1"}},
      {"a region painted through the ROP2 and one filled whatever the ROP2, within the DC's clip",
       [&] {
         HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(8, 0, 12, 4);
         CombineRgn(a, a, b, RGN_OR);
         // Cuts the second square of the region from x 8..11 to x 8..9. Two rectangles remain,
         // which is the clip=2 expected from both calls.
         HRGN clip = CreateRectRgn(0, 0, 10, 48);
         SelectClipRgn(dc, clip);
         SetROP2(dc, R2_NOT);
         PaintRgn(dc, a);
         FillRgn(dc, a, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
         SetROP2(dc, R2_COPYPEN);
         SelectClipRgn(dc, nullptr);
         DeleteObject(a);
         DeleteObject(b);
         DeleteObject(clip);
       },
       {"Paint solid=0 color=0x0 mix=0x606 clip=2", "Paint solid=0 color=0x0 mix=0xD0D clip=2"}},
      {"transparent text: glyphs on the baseline, no opaque rectangle",
       [&] {
         SetBkMode(dc, TRANSPARENT);
         TextOutW(dc, 3, 12, u"Ab", 2);
         SetBkMode(dc, OPAQUE);
       },
       {"TextOut \"Ab\" at=3," + base + " em=" + em + " opaque=none fore=0x0 clip=1"}},
      {"opaque text: its box",
       [&] { TextOutW(dc, 3, 12, u"Ab", 2); },
       {"TextOut \"Ab\" at=3," + base + " em=" + em + " opaque=" + box + " fore=0x0 clip=1"}},
      {"an opaque rectangle besides the box: first the rectangle without glyphs",
       [&] {
         RECT r{0, 0, 5, 5};
         ExtTextOutW(dc, 3, 12, ETO_OPAQUE, &r, u"Ab", 2, nullptr);
       },
       {"TextOut \"\" at= em=" + em + " opaque=0,0,5,5 fore=0x0 clip=1",
        "TextOut \"Ab\" at=3," + base + " em=" + em + " opaque=" + box + " fore=0x0 clip=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ClearLog();
    c.draw();
    std::vector<std::string> got;
    // The log is read while the page is open, and only lines of the five drawing calls are kept,
    // so other driver calls do not disturb the comparison.
    for (const std::string& l : Log())
      if (l.rfind("StrokePath", 0) == 0 || l.rfind("FillPath", 0) == 0 || l.rfind("TextOut", 0) == 0 ||
          l.rfind("BitBlt", 0) == 0 || l.rfind("Paint", 0) == 0)
        got.push_back(l);
    EXPECT_EQ(got, c.want);
  }
  SelectObject(dc, oldFont);
  DeleteObject(font);
  ASSERT_GT(EndPage(dc), 0);
  EndDoc(dc);
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteDC(dc);
}

TEST_F(PrintDc, AHookedCallThatFailsFailsTheGdiCallWithTheDriversError) {
  Settings({{"Hooks", static_cast<int>(kPathHooks)}, {"FailDraw", 1234}});
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  const POINT tri[] = {{0, 0}, {9, 0}, {0, 9}};
  struct {
    const char* call;
    std::function<BOOL()> draw;
  } calls[] = {
      {"LineTo", [&] { return LineTo(dc, 5, 5); }},
      {"Polyline", [&] { return Polyline(dc, tri, 3); }},
      {"Rectangle", [&] { return Rectangle(dc, 1, 1, 9, 9); }},
      {"Polygon", [&] { return Polygon(dc, tri, 3); }},
      {"TextOutW", [&] { return TextOutW(dc, 0, 0, u"x", 1); }},
      {"FillRgn",
       [&] {
         HRGN r = CreateRectRgn(0, 0, 5, 5);
         BOOL ok = FillRgn(dc, r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
         // DeleteObject may change the last error, so the drawing call's error is kept across it
         // and put back for the check in the loop.
         DWORD e = GetLastError();
         DeleteObject(r);
         SetLastError(e);
         return ok;
       }},
  };
  for (const auto& c : calls) {
    SetLastError(0);
    EXPECT_FALSE(c.draw()) << c.call;
    EXPECT_EQ(GetLastError(), 1234u) << c.call;
  }
  AbortDoc(dc);
  DeleteDC(dc);
}

// Banded, a drawing call is only recorded and answers TRUE; the driver's
// failure in the replay fails EndPage with its error (the bands still run to
// the page's end), and EndDoc when it ends the page itself. A page after the
// failing one prints.
TEST_F(PrintDc, AHookedCallThatFailsInABandFailsEndPageAndEndDoc) {
  // Each call writes the hooks and the band height again, because the file is replaced whole; only
  // the failure changes between the pages.
  auto settings = [](int failDraw) {
    Settings({{"Hooks", static_cast<int>(kPathHooks)}, {"FailDraw", failDraw}, {"Band", 16}});
  };
  settings(1234);
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  // Reads the log at the moment of the call, so the count is that of the lines logged since the
  // last ClearLog.
  auto strokes = [] {
    std::vector<std::string> log = Log();
    return std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("StrokePath", 0) == 0; });
  };
  ClearLog();
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_TRUE(LineTo(dc, 5, 5)) << "recorded";
  SetLastError(0);
  EXPECT_EQ(EndPage(dc), SP_ERROR);
  EXPECT_EQ(GetLastError(), 1234u);
  // The default page is 48 rows high, so bands of 16 make three, and the one recorded line is
  // replayed in each.
  EXPECT_EQ(strokes(), 3) << "the failing call in each of the 48 / 16 bands";
  std::vector<std::string> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "NextBand last"), 1) << "the bands ran to the page's end";

  settings(0);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_TRUE(LineTo(dc, 9, 9));
  EXPECT_GT(EndPage(dc), 0) << GetLastError();

  settings(1234);
  ASSERT_GT(StartPage(dc), 0);
  // No EndPage follows: EndDoc has to finish the open page, so the failure in the replay surfaces
  // there.
  EXPECT_TRUE(Rectangle(dc, 1, 1, 9, 9));
  SetLastError(0);
  EXPECT_EQ(EndDoc(dc), SP_ERROR) << "the page it ended failed";
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(StartPage(dc), SP_ERROR) << "the document is ended all the same";
  DeleteDC(dc);
}

// After a banded page the DC is as it was before the replay: its objects, its
// position and colours; no handle the replay made for a deleted object stays
// selected, and the next page draws with what is selected.
TEST_F(PrintDc, ABandedPageLeavesTheDcAsItWas) {
  // Bands of 7 rows on 48 make seven replays of the recorded calls, so anything a replay left
  // behind in the DC would have had several chances to show.
  Settings({{"Width", 64}, {"Height", 48}, {"Band", 7}});
  HDC dc = Open();
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(Doc(dc), 0);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HFONT font = CreateFontW(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, nullptr);
  ASSERT_TRUE(brush && pen && font);
  ASSERT_GT(StartPage(dc), 0);
  // The previous objects are kept to be put back at the end: the three created here can be deleted
  // only when no DC holds them.
  HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen), oldFont = SelectObject(dc, font);
  MoveToEx(dc, 0, 10, nullptr);
  LineTo(dc, 40, 30);
  // Objects selected only for the last calls and deleted before the page
  // ends: the replay draws them under handles of its own.
  for (int i = 0; i < 2; ++i) {
    HBRUSH b = CreateSolidBrush(RGB(255, 255, 255));
    HPEN p = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
    HFONT f = CreateFontW(20, 0, 0, 0, FW_BOLD, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, nullptr);
    SelectObject(dc, b);
    SelectObject(dc, p);
    SelectObject(dc, f);
    Rectangle(dc, 2 + i, 2, 30, 20);
    TextOutW(dc, 2, 24, u"Ab", 2);
    SelectObject(dc, brush);
    SelectObject(dc, pen);
    SelectObject(dc, font);
    DeleteObject(b);
    DeleteObject(p);
    DeleteObject(f);
  }
  // Changed after the last recorded call.
  MoveToEx(dc, 3, 4, nullptr);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  // A snapshot of the DC's state by its public getters, taken before and after EndPage and
  // compared field by field.
  struct Seen {
    HGDIOBJ brush, pen, font;
    POINT pos;
    COLORREF text;
    int bkMode;
  };
  auto seen = [&] {
    Seen v{GetCurrentObject(dc, OBJ_BRUSH), GetCurrentObject(dc, OBJ_PEN), GetCurrentObject(dc, OBJ_FONT), {}, 0, 0};
    MoveToEx(dc, 0, 0, &v.pos);  // reads the position, then puts it back
    MoveToEx(dc, v.pos.x, v.pos.y, nullptr);
    v.text = GetTextColor(dc);
    v.bkMode = GetBkMode(dc);
    return v;
  };
  Seen before = seen();
  ASSERT_EQ(before.pos.x, 3);
  ASSERT_GT(EndPage(dc), 0) << GetLastError();
  Seen after = seen();
  EXPECT_EQ(after.brush, brush);
  EXPECT_EQ(after.pen, pen);
  EXPECT_EQ(after.font, font);
  // GetObjectType answers 0 for a handle that no longer exists, so this tells a live object from a
  // stale handle.
  for (HGDIOBJ o : {after.brush, after.pen, after.font}) EXPECT_NE(GetObjectType(o), 0u) << "a live object";
  EXPECT_EQ(after.pos.x, before.pos.x);
  EXPECT_EQ(after.pos.y, before.pos.y);
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(after.bkMode, before.bkMode);
  // The objects are still the DC's: they cannot be deleted while selected,
  // and the next page draws with them.
  EXPECT_FALSE(DeleteObject(font)) << "still selected";
  // Nothing is selected or moved between the pages, so this page shows what the replay left
  // behind.
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_TRUE(PatBlt(dc, 0, 0, 8, 8, PATCOPY));
  EXPECT_TRUE(LineTo(dc, 50, 40));
  ASSERT_GT(EndPage(dc), 0) << GetLastError();
  Page second = ReadPage(2);
  ASSERT_EQ(second.w, 64);
  EXPECT_TRUE(second.Black(0, 0)) << "the black brush";
  // From (3, 4) to (50, 40), column 20 is 17 * 36 / 47 = 13 rows below the start, hence row 17.
  EXPECT_TRUE(second.Black(20, 17)) << "the line from the kept position (3, 4)";
  EndDoc(dc);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldFont);
  DeleteDC(dc);
  // Deletion succeeds only for objects that are in no DC, so this also shows that the replay left
  // none of them selected.
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(brush), static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(font)})
    EXPECT_TRUE(DeleteObject(o));
}

TEST(EngineServices, BitmapsConversionsAndPalettes) {
  // BMF_NOZEROINIT bits are not zero; others are.
  HBITMAP a = EngCreateBitmap(SIZEL{16, 2}, 0, BMF_1BPP, BMF_TOPDOWN | BMF_NOZEROINIT, nullptr);
  HBITMAP b = EngCreateBitmap(SIZEL{16, 2}, 0, BMF_8BPP, 0, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  SURFOBJ* sa = EngLockSurface(a);
  SURFOBJ* sb = EngLockSurface(b);
  ASSERT_NE(sa, nullptr);
  // 16 one-bit pixels need 2 bytes, and rows are rounded up to 4. Two rows make the 8 bytes
  // checked next.
  EXPECT_EQ(sa->lDelta, 4);
  EXPECT_EQ(sa->cjBits, 8u);
  EXPECT_EQ(sa->pvScan0, sa->pvBits);
  EXPECT_NE(*static_cast<uint8_t*>(sa->pvBits), 0);
  EXPECT_EQ(sb->lDelta, -16) << "bottom-up";
  // In a bottom-up surface the top row is the last in memory: with two rows of 16 bytes it starts
  // at byte 16, and the negative lDelta steps back from there.
  EXPECT_EQ(static_cast<uint8_t*>(sb->pvScan0), static_cast<uint8_t*>(sb->pvBits) + 16);
  EXPECT_EQ(*static_cast<uint8_t*>(sb->pvBits), 0);
  RECTL r{2, 0, 5, 1};
  EXPECT_TRUE(EngEraseSurface(sb, &r, 7));
  EXPECT_EQ(static_cast<uint8_t*>(sb->pvScan0)[2], 7);
  // The rectangle's right edge is exclusive: columns 2 to 4 are set and column 5 is not.
  EXPECT_EQ(static_cast<uint8_t*>(sb->pvScan0)[5], 0);
  EngUnlockSurface(sa);
  EngUnlockSurface(sb);
  EXPECT_TRUE(EngDeleteSurface(a));
  EXPECT_FALSE(EngDeleteSurface(a));
  EXPECT_TRUE(EngDeleteSurface(b));
  // A row of 0 lets the engine choose the stride; another value has to hold the width. 64 bytes
  // are too few for 32 pixels of 4 bytes. 40000 x 4 is small in memory and refused for its width,
  // while 32000 x 32000 at 4 bytes and 30000 rows of 1 MiB are refused for their total size.
  struct {
    SIZEL size;
    ULONG format;
    LONG row;
  } bad[] = {{{0, 4}, BMF_1BPP, 0},          {{4, -1}, BMF_8BPP, 0},   {{4, 4}, 99, 0},
             {{40000, 4}, BMF_24BPP, 0},     {{32, 4}, BMF_32BPP, 64}, {{32000, 32000}, BMF_32BPP, 0},
             {{8, 30000}, BMF_1BPP, 1 << 20}};
  for (const auto& c : bad)
    EXPECT_EQ(EngCreateBitmap(c.size, c.row, c.format, 0, nullptr), nullptr) << c.size.cx << "x" << c.size.cy;

  // A driver's resources, string table blocks included.
  HMODULE sample = LoadLibraryA("tlmod_sample.dll");
  ASSERT_NE(sample, nullptr);
  ULONG size = 0;
  // Resource type 6 is a string table. Block n holds the 16 strings from (n - 1) * 16 on, each as
  // a length word followed by its characters with no terminating zero. So an empty string 0 takes
  // one word, and the length of string 1 is word 1.
  auto* block = static_cast<const char16_t*>(EngFindResource(sample, 1, 6, &size));  // strings 0..15
  ASSERT_NE(block, nullptr);
  ASSERT_GE(size, 2u * (2 + 5));
  EXPECT_EQ(block[0], 0) << "string 0 is empty";
  EXPECT_EQ(block[1], 5) << "string 1 is \"Ready\"";
  EXPECT_EQ(std::u16string(block + 2, 5), u"Ready");
  EXPECT_EQ(EngFindResource(sample, 99, 6, &size), nullptr);
  EXPECT_EQ(size, 0u);
  FreeLibrary(sample);
  ULONG entries[2] = {0, 0xFFFFFF};
  HPALETTE pal = EngCreatePalette(PAL_INDEXED, 2, entries, 0, 0, 0);
  EXPECT_NE(pal, nullptr);
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, entries, 0, 0, 0), nullptr);
  EXPECT_TRUE(EngDeletePalette(pal));
  EXPECT_FALSE(EngDeletePalette(pal));

  // Conversions through code page 936 never write past the size given.
  char out[8];
  memset(out, 'x', sizeof out);
  ULONG n = 0;
  std::u16string w = u"页面ab";
  // Sizes are in bytes on both sides. The two Chinese characters take 2 bytes each and the a takes
  // the fifth, so the b is dropped and the byte after the limit keeps its x.
  EngUnicodeToMultiByteN(out, 5, &n, w.data(), static_cast<ULONG>(w.size() * 2));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(out, 5),
            "\xD2\xB3\xC3\xE6"
            "a");
  EXPECT_EQ(out[5], 'x');
  WCHAR wout[4];
  memset(wout, 0, sizeof wout);
  char ansi[] = "\xD2\xB3xyz";
  // 6 bytes of output hold three characters: the two-byte one, x and y. The z is dropped and the
  // fourth element stays 0.
  EngMultiByteToUnicodeN(wout, 6, &n, ansi, 5);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::u16string(wout, 3), u"页xy");
  EXPECT_EQ(wout[3], 0);
  USHORT oem = 0, acp = 0;
  EngGetCurrentCodePage(&oem, &acp);
  EXPECT_EQ(acp, 936);
  EngSetLastError(1801);
  EXPECT_EQ(EngGetLastError(), 1801u);
  void* m = EngAllocMem(FL_ZERO_MEMORY, 64, 0x74736574);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(m)[63], 0);
  EngFreeMem(m);
}

// The engine's drawing services take objects a driver made itself by their
// public fields, within bounds, and refuse what they cannot draw.
TEST(EngineServices, DrawingWithADriversOwnObjects) {
  HBITMAP bm = EngCreateBitmap(SIZEL{16, 4}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
  ASSERT_NE(bm, nullptr);
  SURFOBJ* so = EngLockSurface(bm);
  ASSERT_NE(so, nullptr);
  // Joins the row's two bytes with the leftmost pixel in bit 15. It steps by the signed lDelta, so
  // it does not care which way the rows run.
  auto row = [&](int y) {
    const uint8_t* p = static_cast<uint8_t*>(so->pvScan0) + y * so->lDelta;
    return (p[0] << 8) | p[1];
  };
  BRUSHOBJ white{1, nullptr, 0}, black{0, nullptr, 0};
  // No clip object: the whole surface.
  EXPECT_TRUE(EngPaint(so, nullptr, &white, nullptr, R2_COPYPEN));
  EXPECT_EQ(row(0), 0xFFFF);
  EXPECT_EQ(row(3), 0xFFFF);
  EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(&white), 0xFFFFFFFFu) << "not the engine's brush";
  // A string of the driver's: two glyphs of a 3 x 2 image, one with its
  // bits, one without (and no font to ask), and an underline.
  alignas(GLYPHBITS) uint8_t glyph[sizeof(GLYPHBITS) + 4] = {};
  auto* gb = reinterpret_cast<GLYPHBITS*>(glyph);
  // The origin is relative to the glyph's position: at (4, 2) with an offset of (0, -2), the
  // image's top left lands on (4, 0).
  gb->ptlOrigin = POINTL{0, -2};
  gb->sizlBitmap = SIZEL{3, 2};
  uint8_t* rows = gb->aj;  // the rows follow the record
  rows[0] = 0xA0;          // X.X
  rows[1] = 0x40;          // .X.
  GLYPHDEF def{};
  def.pgb = gb;
  GLYPHPOS pos[2] = {{u'a', &def, POINTL{4, 2}}, {u'b', nullptr, POINTL{8, 2}}};
  STROBJ str{};
  str.cGlyphs = 2;
  str.pgp = pos;
  // The list of extra rectangles has no count; an empty rectangle ends it, so the second entry
  // must stay.
  RECTL extra[2] = {{0, 3, 2, 4}, {0, 0, 0, 0}};
  EXPECT_TRUE(EngTextOut(so, &str, nullptr, nullptr, extra, nullptr, &black, nullptr, nullptr, 0x0D0D));
  // X.X at x 4..6 clears bits 11 and 9 of 0xFFFF, giving 0xF5FF. The next row clears bit 10 alone,
  // and the underline clears x 0 and 1, bits 15 and 14.
  EXPECT_EQ(row(0), 0xF5FF) << "the first glyph's first row at x 4..6";
  EXPECT_EQ(row(1), 0xFBFF);
  EXPECT_EQ(row(3), 0x3FFF) << "the underline";
  // An opaque rectangle wants its brush.
  RECTL opaque{0, 0, 16, 4};
  EXPECT_FALSE(EngTextOut(so, &str, nullptr, nullptr, nullptr, &opaque, &black, nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A glyph far off the page is left out.
  pos[0].ptl = POINTL{0x7FFFFFFE, 0x7FFFFFFE};
  // The opaque rectangle covers the whole surface and is painted white, which wipes out the glyph
  // and the underline drawn earlier.
  EXPECT_TRUE(EngTextOut(so, &str, nullptr, nullptr, nullptr, &opaque, &white, &white, nullptr, 0x0D0D));
  EXPECT_EQ(row(0), 0xFFFF);
  pos[0].ptl = POINTL{4, 2};
  // A glyph image of an absurd size is left out, not read.
  gb->sizlBitmap = SIZEL{100000, 2};
  EXPECT_TRUE(EngTextOut(so, &str, nullptr, nullptr, nullptr, &opaque, &white, &white, nullptr, 0x0D0D));
  EXPECT_EQ(row(0), 0xFFFF);
  // Starts at a wrong count so that the check below proves it was written. The FALSE expected
  // there means no further batch, not a failure: count and array are still handed out.
  ULONG c = 9;
  GLYPHPOS* got = nullptr;
  STROBJ_vEnumStart(&str);
  EXPECT_FALSE(STROBJ_bEnum(&str, &c, &got)) << "one batch";
  EXPECT_EQ(c, 2u);
  EXPECT_EQ(got, pos);
  // Paths are the engine's only; a bad mix or a missing object is refused.
  PATHOBJ path{0, 1};
  PATHDATA pd{1, 1, nullptr};
  PATHOBJ_vEnumStart(&path);
  EXPECT_FALSE(PATHOBJ_bEnum(&path, &pd));
  EXPECT_EQ(pd.count, 0u);
  // The two mixes lie just outside the valid range of 1 to 16, one on each side.
  struct {
    const char* why;
    std::function<BOOL()> call;
  } refused[] = {
      {"a path of the driver's",
       [&] { return EngStrokePath(so, &path, nullptr, nullptr, &black, nullptr, nullptr, 0x0D0D); }},
      {"a fill of the driver's path",
       [&] { return EngFillPath(so, &path, nullptr, &black, nullptr, 0x0D0D, FP_ALTERNATEMODE); }},
      {"a mix of 0", [&] { return EngPaint(so, nullptr, &black, nullptr, 0); }},
      {"a mix past R2_WHITE", [&] { return EngPaint(so, nullptr, &black, nullptr, 17); }},
      {"no brush", [&] { return EngPaint(so, nullptr, nullptr, nullptr, R2_COPYPEN); }},
      {"a surface the engine did not make",
       [&] {
         SURFOBJ other{};
         return EngPaint(&other, nullptr, &black, nullptr, R2_COPYPEN);
       }},
  };
  for (const auto& r : refused) {
    SetLastError(0);
    EXPECT_FALSE(r.call()) << r.why;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << r.why;
  }
  // The lock is released before the bitmap is deleted, since so points into it.
  EngUnlockSurface(so);
  EngDeleteSurface(bm);
}

}  // namespace
}  // namespace spooltest
