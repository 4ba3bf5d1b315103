// The driver's settings: a caller's DEVMODE in, the PDEV, the device
// capabilities and the device information out, against a test printer of a
// fresh spooler store (its driver name and form list).
#include <cstring>
#include <functional>

#include "faxgraph.h"
#include "recspool.h"
#include "spool_fixture.h"

using namespace faxgraph;

namespace {

using Dm = std::vector<BYTE>;  // a caller's DEVMODE: 220 public and 240 private bytes

DEVMODEW* Pub(Dm& d) { return reinterpret_cast<DEVMODEW*>(d.data()); }
// The private part always lies behind a full public structure in these buffers, even in the cases
// that lower dmSize.
FaxPrivate* Priv(Dm& d) { return reinterpret_cast<FaxPrivate*>(d.data() + sizeof(DEVMODEW)); }

// Builds a well-formed DEVMODE for portrait at scale 100. Only the fields named in the argument
// count as set, so a case can store a value and leave its flag out.
Dm Caller(DWORD fields) {
  Dm d(sizeof(ZyFaxDm), 0);
  DEVMODEW* p = Pub(d);
  p->dmSpecVersion = 0x401;
  p->dmSize = sizeof(DEVMODEW);
  p->dmDriverExtra = sizeof(FaxPrivate);
  p->dmFields = fields;
  p->dmOrientation = 1;
  p->dmScale = 100;
  memcpy(Priv(d)->signature, "KWYZ", 4);
  return d;
}

// Copies the characters without their terminator; the zeros written first supply it. The name must
// therefore be shorter than the 32 characters of the field.
void Name(DEVMODEW* p, const char16_t* name) {
  memset(p->dmFormName, 0, sizeof p->dmFormName);
  memcpy(p->dmFormName, name, std::char_traits<char16_t>::length(name) * 2);
}

class FaxSettings : public spooltest::Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    HANDLE h = spooltest::AddPrinterW2(u"Fax", u"TEST1:", u"Test Driver");
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
    // The handle stays open for the whole test, since Enable passes it to the driver, and TearDown
    // closes it before the store goes away.
    ASSERT_TRUE(OpenPrinterW(const_cast<char16_t*>(u"Fax"), &printer_, nullptr));
    RecSplTake();
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    Store::TearDown();
  }

  template <class F>
  F Fn(ULONG index) {
    // Searches the driver's table linked into this program, so these tests call the entry points
    // without the graphics engine or a loaded module.
    for (const DRVFN& f : kFunctions)
      if (f.iFunc == index) return reinterpret_cast<F>(f.pfn);
    return nullptr;
  }

  // Passes the fixture's own buffers to the driver. The two sizes say how many bytes of each may
  // be written, which ShortCapabilityRecordsKeepTheRest varies.
  PDEV* Enable(DEVMODEW* dm, ULONG cjCaps = sizeof(GDIINFO), ULONG cjDevInfo = sizeof(DEVINFO)) {
    return static_cast<PDEV*>(Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
        dm, const_cast<char16_t*>(u"TEST1:"), HS_DDI_MAX, patterns_, cjCaps, reinterpret_cast<ULONG*>(&gi_), cjDevInfo,
        &di_, nullptr, const_cast<char16_t*>(u"Fax"), printer_));
  }
  void Disable(PDEV* p) { Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p); }

  HANDLE printer_ = nullptr;
  // Has no initial values, and PdevAndSpoolerSideCalls expects nulls here after Enable, so the
  // driver has to store them.
  HSURF patterns_[HS_DDI_MAX];
  GDIINFO gi_;
  DEVINFO di_;
};

TEST_F(FaxSettings, CallerDevmodeInPdevOut) {
  struct Case {
    const char* what;
    // A function and not a stored buffer, so every case starts from a fresh Caller. An empty
    // result is handed on as a null pointer.
    std::function<Dm()> dm;  // empty vector: no DEVMODE
    // Cases that expect an error leave out the members after this one; the loop moves on before it
    // would read them.
    DWORD error;             // 0: the PDEV is made
    short paper;
    const char16_t* form;  // the selected spooler form
    USHORT cx, cy;
    ULONG mmX, mmY;
  };
  const Case cases[] = {
      {"no DEVMODE: Letter portrait", [] { return Dm(); }, 0, 1, u"Letter", 1728, 2200, 219, 279},
      {"colour at 100 dpi asked",
       [] {
         // The caller asks for colour and 100 dpi, but the fax has a single mode: the loop expects
         // 200 dpi and dmColor 1 in every case that succeeds.
         Dm d = Caller(DM_COLOR | DM_PRINTQUALITY | DM_YRESOLUTION);
         Pub(d)->dmColor = 2;
         Pub(d)->dmPrintQuality = 100;
         Pub(d)->dmYResolution = 100;
         return d;
       },
       0, 1, u"Letter", 1728, 2200, 219, 279},
      {"400 dpi asked",
       [] {
         Dm d = Caller(DM_PRINTQUALITY | DM_YRESOLUTION);
         Pub(d)->dmPrintQuality = 400;
         Pub(d)->dmYResolution = 400;
         // Twice the fax's line width; the PDEV must hold 1728 all the same.
         Priv(d)->wFaxLineWidth = 3456;
         return d;
       },
       0, 1, u"Letter", 1728, 2200, 219, 279},
      {"A3: A4 metrics, the eighth form",
       [] {
         // The form chosen stays A3, yet the surface has A4's 2338 rows.
         Dm d = Caller(DM_PAPERSIZE);
         Pub(d)->dmPaperSize = 8;
         return d;
       },
       0, 8, u"A3", 1728, 2338, 219, 296},
      {"a paper size above the form count",
       [] {
         // Rejected outright and not replaced by Letter, unlike a DEVMODE that names no paper at
         // all.
         Dm d = Caller(DM_PAPERSIZE);
         Pub(d)->dmPaperSize = 500;
         return d;
       },
       ERROR_INVALID_PARAMETER},
      {"paper size 0",
       [] {
         Dm d = Caller(DM_PAPERSIZE);
         Pub(d)->dmPaperSize = 0;
         return d;
       },
       ERROR_INVALID_PARAMETER},
      {"neither size nor name", [] { return Caller(0); }, 0, 1, u"Letter", 1728, 2200, 219, 279},
      {"neither size nor name, A4 flag",
       [] {
         // With no paper field set, the private flag alone makes A4 the default instead of Letter.
         Dm d = Caller(0);
         Priv(d)->dwA4 = 1;
         return d;
       },
       0, 9, u"A4", 1728, 2338, 219, 296},
      {"a private part without KWYZ still gives its A4 flag",
       [] {
         Dm d = Caller(0);
         memcpy(Priv(d)->signature, "ABCD", 4);
         Priv(d)->dwA4 = 1;
         return d;
       },
       0, 9, u"A4", 1728, 2338, 219, 296},
      {"landscape Letter",
       [] {
         // Landscape swaps both the pixel and the millimetre sizes of portrait Letter.
         Dm d = Caller(DM_ORIENTATION | DM_PAPERSIZE);
         Pub(d)->dmOrientation = 2;
         Pub(d)->dmPaperSize = 1;
         return d;
       },
       0, 1, u"Letter", 2200, 1728, 279, 219},
      {"an orientation of 7 is portrait",
       [] {
         Dm d = Caller(DM_ORIENTATION);
         Pub(d)->dmOrientation = 7;
         return d;
       },
       0, 1, u"Letter", 1728, 2200, 219, 279},
      {"portrait A4",
       [] {
         Dm d = Caller(DM_PAPERSIZE);
         Pub(d)->dmPaperSize = 9;
         return d;
       },
       0, 9, u"A4", 1728, 2338, 219, 296},
      {"dmScale 0 keeps 100",
       [] {
         Dm d = Caller(DM_SCALE);
         Pub(d)->dmScale = 0;
         return d;
       },
       0, 1, u"Letter", 1728, 2200, 219, 279},
      {"a 188-byte DEVMODE: landscape Legal",
       [] {
         Dm d = Caller(DM_ORIENTATION | DM_PAPERSIZE);
         // The public part ends after 188 bytes here, but orientation and paper size lie before
         // that point and still count.
         Pub(d)->dmSize = 188;
         Pub(d)->dmSpecVersion = 0;  // the size gives the version
         Pub(d)->dmDriverExtra = 0;
         Pub(d)->dmOrientation = 2;
         Pub(d)->dmPaperSize = 5;
         return d;
       },
       0, 5, u"Legal", 2800, 1728, 355, 219},
      {"a 60-byte DEVMODE: its fields are absent",
       [] {
         Dm d = Caller(DM_ORIENTATION | DM_PAPERSIZE);
         // The first 64 bytes of a DEVMODEW are the device name, so a size of 60 ends inside it.
         // Landscape and Legal are flagged in dmFields but lie beyond the end, and the defaults
         // apply.
         Pub(d)->dmSize = 60;
         Pub(d)->dmDriverExtra = 0;
         Pub(d)->dmOrientation = 2;
         Pub(d)->dmPaperSize = 5;
         return d;
       },
       0, 1, u"Letter", 1728, 2200, 219, 279},
      {"an unknown layout",
       [] {
         Dm d = Caller(0);
         // Neither the size nor the version points to a known layout, so the driver refuses
         // instead of guessing.
         Pub(d)->dmSize = 100;
         Pub(d)->dmSpecVersion = 0;
         return d;
       },
       ERROR_INVALID_PARAMETER},
      {"Legal by name",
       [] {
         Dm d = Caller(DM_FORMNAME);
         // Written in lower case on purpose: the form is found as "Legal", so the comparison must
         // ignore case.
         Name(Pub(d), u"legal");
         return d;
       },
       0, 5, u"Legal", 1728, 2800, 219, 355},
      {"a form name the spooler lacks",
       [] {
         Dm d = Caller(DM_FORMNAME);
         Name(Pub(d), u"Nope");
         return d;
       },
       ERROR_INVALID_PARAMETER},
      {"a form name of 32 characters is read within them",
       [] {
         Dm d = Caller(DM_FORMNAME);
         // Fills the whole array and leaves no terminator, so the lookup has to stop at the 32nd
         // character by itself.
         for (WCHAR& c : Pub(d)->dmFormName) c = u'x';
         return d;
       },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dm dm = c.dm();
    // Reset for every case, so that an error left by the previous one cannot satisfy the check.
    SetLastError(0);
    PDEV* p = Enable(dm.empty() ? nullptr : Pub(dm));
    if (c.error) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      // Frees a PDEV that should not exist, so one failed case does not leak into the next.
      if (p) Disable(p);
      continue;
    }
    ASSERT_NE(p, nullptr) << GetLastError();
    EXPECT_TRUE(bValidatePDEV(p));
    const DEVMODEW& d = p->dm.dmPublic;
    EXPECT_EQ(p->ulXResolution, 200u);
    EXPECT_EQ(p->ulYResolution, 200u);
    EXPECT_EQ(d.dmColor, 1);
    EXPECT_EQ(d.dmScale, 100);
    EXPECT_EQ(p->dm.dmPrivate.wFaxLineWidth, 1728);
    EXPECT_EQ(d.dmPaperSize, c.paper);
    ASSERT_NE(p->pForm, nullptr);
    EXPECT_EQ(std::u16string(p->pForm->pName), c.form);
    EXPECT_EQ(p->cxSurface, c.cx);
    EXPECT_EQ(p->cySurface, c.cy);
    EXPECT_EQ(gi_.ulHorzRes, c.cx);
    EXPECT_EQ(gi_.ulVertRes, c.cy);
    // Millimetres follow from the pixels at 200 dpi, cut to whole numbers: 1728 dots are 8.64
    // inches or 219.4 mm, giving 219, and 2338 dots are 296.9 mm, giving 296.
    EXPECT_EQ(gi_.ulHorzSize, c.mmX);
    EXPECT_EQ(gi_.ulVertSize, c.mmY);
    EXPECT_EQ(gi_.ulLogPixelsX, 200u);
    EXPECT_EQ(gi_.ulNumColors, 2u);
    EXPECT_EQ(di_.hpalDefault, p->hpal);
    Disable(p);
  }
}

TEST_F(FaxSettings, PdevAndSpoolerSideCalls) {
  Dm dm = Caller(DM_PAPERSIZE);
  Pub(dm)->dmPaperSize = 1;
  Priv(dm)->dwOptions = 1u << 14;
  // The form name is full of characters but DM_FORMNAME is not set, so the paper size alone must
  // choose the form. The PDEV's copies must end in a zero at their last place.
  for (WCHAR& c : Pub(dm)->dmFormName) c = u'x';  // texts without an end
  for (WCHAR& c : Pub(dm)->dmDeviceName) c = u'y';
  PDEV* p = Enable(Pub(dm));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->dm.dmPublic.dmFormName[CCHFORMNAME - 1], 0);
  EXPECT_EQ(p->dm.dmPublic.dmDeviceName[CCHDEVICENAME - 1], 0);
  EXPECT_EQ(memcmp(p->signature1, "YZKW", 4), 0);
  EXPECT_EQ(p->wHeap, 0xDEAD);
  EXPECT_EQ(p->cPat, static_cast<ULONG>(HS_DDI_MAX));
  EXPECT_EQ(p->hPrinter, printer_);
  EXPECT_EQ(std::u16string(p->pwstrPrinterName), u"Fax");
  EXPECT_EQ(std::u16string(p->pwstrDeviceName), u"Fax");
  EXPECT_EQ(std::u16string(p->pwstrLogAddress), u"TEST1:");
  EXPECT_EQ(p->pwstrDocName, nullptr);
  // The paper itself at 200 dpi: 8.5 inches are 1700 dots and 11 inches 2200. The surface is
  // wider, 1728, because it follows the fax line and not the sheet.
  EXPECT_EQ(p->lPaperWidth, 1700);
  EXPECT_EQ(p->lPaperLength, 2200);
  const DEVMODEW& d = p->dm.dmPublic;
  // The same 215.9 mm appears below in four units: 2159 tenths in the public part, 21590
  // hundredths in the private part, 215900 thousandths in the spooler's form, and 1700 dots in
  // dmPelsWidth.
  EXPECT_EQ(d.dmPaperWidth, 2159);
  EXPECT_EQ(d.dmPaperLength, 2794);
  EXPECT_EQ(d.dmPelsWidth, 1700u);
  EXPECT_EQ(d.dmPelsHeight, 2200u);
  EXPECT_EQ(d.dmSize, 220);
  EXPECT_EQ(d.dmDriverExtra, 240);
  // Masks three bits and compares them together, which shows that DM_COLOR was added and that
  // DM_FORMNAME stayed clear.
  EXPECT_EQ(d.dmFields & (DM_PAPERSIZE | DM_FORMNAME | DM_COLOR), static_cast<DWORD>(DM_PAPERSIZE | DM_COLOR));
  EXPECT_EQ(std::u16string(p->dm.dmPrivate.szFormName), u"Letter");
  EXPECT_EQ(p->dm.dmPrivate.dwPaperWidth, 21590u);
  EXPECT_EQ(p->dm.dmPrivate.dwPaperLength, 27940u);
  EXPECT_EQ(p->pForm->Size.cx, 215900);
  EXPECT_EQ(gi_.ulNumPalReg, 256u) << "the caller's KWYZ private part is taken";
  for (HSURF h : patterns_) EXPECT_EQ(h, nullptr);
  std::vector<RecSplCall> calls = RecSplTake();
  // Making a PDEV tells the spooler-side library exactly two things, in this order. The driver
  // name is the one SetUp gave the test printer.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].fn, "SetSplDiretPrintFlag");
  EXPECT_EQ(calls[0].data, "0");
  EXPECT_EQ(calls[1].fn, "SetSplDriverName");
  EXPECT_EQ(calls[1].data, "Test Driver");
  Disable(p);
  PDEV fake{};  // no signatures
  // Only the first signature is right, which shows that both are checked. Disable has to refuse
  // this object, as it lies on the stack and was not made by Enable.
  memcpy(fake.signature1, "YZKW", 4);
  SetLastError(0);
  Disable(&fake);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(bValidatePDEV(nullptr));
  // Calls without any PDEV must come back with a failure value and not read through the null
  // pointer.
  EXPECT_FALSE(Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV)(nullptr, nullptr));
  EXPECT_EQ(Fn<PFN_DrvDitherColor>(INDEX_DrvDitherColor)(nullptr, 0, 0, nullptr), 0u);
}

// The device capabilities of portrait Letter, field by field at their
// 32-bit offsets, and the device information.
TEST_F(FaxSettings, GoldenCapabilities) {
  PDEV* p = Enable(nullptr);
  ASSERT_NE(p, nullptr);
  // Pairs of byte offset and value. An offset that is not listed is expected to hold zero, so a
  // new value in the driver needs a new line here.
  const std::pair<size_t, ULONG> want[] = {{0, 0x500},
                                           {4, 2},
                                           {8, 219},
                                           {12, 279},
                                           {16, 1728},
                                           {20, 2200},
                                           {24, 1},
                                           {28, 1},
                                           {32, 2},
                                           {40, 200},
                                           {44, 200},
                                           {64, 200},
                                           {68, 200},
                                           {72, 282},
                                           {76, 1},
                                           {80, 1},
                                           {84, 8},
                                           {96, 1728},
                                           {100, 2200},
                                           // ciDevice
                                           {108, 6380},
                                           {112, 3350},
                                           {120, 2345},
                                           {124, 6075},
                                           {132, 1410},
                                           {136, 932},
                                           {144, 2000},
                                           {148, 2450},
                                           {156, 5210},
                                           {160, 2100},
                                           {168, 4750},
                                           {172, 5100},
                                           {180, 3127},
                                           {184, 3290},
                                           {192, 12500},
                                           {196, 12500},
                                           {200, 12500},
                                           {204, 585},
                                           {208, 120},
                                           {224, 10000},
                                           {232, 4},
                                           {236, 5},
                                           {240, 0},
                                           {244, 2}};
  const auto* bytes = reinterpret_cast<const BYTE*>(&gi_);
  // Walks the first 280 bytes as 70 values of four bytes, copying each one out so that the
  // structure's member types do not matter.
  for (size_t off = 0; off < 280; off += 4) {
    ULONG v;
    memcpy(&v, bytes + off, 4);
    ULONG expect = 0;
    for (auto [o, w] : want)
      if (o == off) expect = w;
    EXPECT_EQ(v, expect) << "GDIINFO offset " << off;
  }
  const auto* di = reinterpret_cast<const BYTE*>(&di_);
  ULONG caps, fmt;
  memcpy(&caps, di, 4);
  // The flags take the first four bytes and the format the four at 284. Everything between them
  // must be zero.
  memcpy(&fmt, di + 284, 4);
  EXPECT_EQ(caps, 0x20u);
  EXPECT_EQ(fmt, 1u);
  for (size_t off = 4; off < 284; ++off) EXPECT_EQ(di[off], 0) << "DEVINFO offset " << off;
  EXPECT_EQ(di[288] | di[289] | di[290] | di[291], 0);
  // Checked by its member name and only for being set, since the value of a handle differs from
  // run to run.
  EXPECT_NE(di_.hpalDefault, nullptr);
  Disable(p);
}

TEST_F(FaxSettings, ShortCapabilityRecordsKeepTheRest) {
  // Lengths of nothing, of one byte, and of 303, which is no multiple of four: the driver must
  // stop at the exact byte and still make the PDEV.
  for (ULONG cj : {0u, 1u, 100u, 303u}) {
    // The fill value makes untouched bytes recognisable. Everything from byte cj on must still
    // hold it after Enable.
    memset(&gi_, 0xCC, sizeof gi_);
    memset(&di_, 0xCC, sizeof di_);
    PDEV* p = Enable(nullptr, cj, cj);
    ASSERT_NE(p, nullptr);
    const auto* g = reinterpret_cast<const BYTE*>(&gi_);
    const auto* d = reinterpret_cast<const BYTE*>(&di_);
    for (size_t i = cj; i < sizeof gi_; ++i) ASSERT_EQ(g[i], 0xCC) << cj << " GDIINFO byte " << i;
    for (size_t i = cj; i < sizeof di_; ++i) ASSERT_EQ(d[i], 0xCC) << cj << " DEVINFO byte " << i;
    // The version can be compared only when all four of its bytes were allowed to be written.
    if (cj >= 4) {
      ULONG v;
      memcpy(&v, g, 4);
      EXPECT_EQ(v, 0x500u);
    }
    Disable(p);
  }
}

}  // namespace
