// The rendering stand-in as the printer graphics driver of the Vorel
// printers: the engine renders each page into a 24-bit banded surface; every
// band goes to the dump module as it is finished, with the rectangles of the
// bitmaps drawn so far as object-kind-1 regions (noted in the blit hooks,
// which then leave the drawing to the engine), and the dump module's stream
// goes into the print job with EngWritePrinter. The document settings are
// rpxrender's defaults with the paper size of the DEVMODE: A4 portrait at
// 600 dpi unless it names Letter. A landscape DEVMODE gives a landscape
// surface that the engine renders in bands of columns, each handed to the
// dump module as a rotated band, so that the page reaches the device turned
// onto its portrait paper. When tlrender.ini beside it names a folder
// ([Driver] SavePages=C:\\...), each page is also saved as it was received:
// page-N.ppm (the bands put together) and page-N.regions (one rectangle a
// line, x0 y0 x1 y1), so that the same page can be fed to rpxrender.
#include <algorithm>
#include <cstring>

#include "session.h"
#include "tlrender.h"
#include "win/exports.h"
#include "win/winddi.h"
#include "windows.h"
#include "winspool.h"

namespace tlrender {

namespace {

constexpr int32_t kBandRows = 128;  // columns of a landscape page
constexpr short kPaperLetter = 1;
constexpr short kLandscape = 2;

// The job, through the engine.
class JobSink : public Sink {
 public:
  explicit JobSink(HANDLE printer) : printer_(printer) {}
  DWORD lastError = 0;

 protected:
  uint32_t Write(const uint8_t* data, uint32_t length) override {
    DWORD written = 0;
    if (!EngWritePrinter(printer_, const_cast<uint8_t*>(data), length, &written)) {
      lastError = EngGetLastError();
      return 0;
    }
    return written;
  }

 private:
  HANDLE printer_;
};

struct Pdev {
  char sig[4] = {'T', 'L', 'R', 'D'};
  HANDLE printer = nullptr;
  HDEV hdev = nullptr;
  HSURF surf = nullptr;
  HPALETTE pal = nullptr;
  int32_t width = 4960, height = 7016;  // the surface of the page as drawn
  bool landscape = false;               // bands are columns, read rotated
  Document doc;
  std::unique_ptr<JobSink> sink;
  Session* session = nullptr;
  Page page;  // the regions of the page being drawn
  uint32_t pages = 0;
  POINTL origin{0, 0};
  DWORD error = 0;
  // Where the session reports its failing call; it lives as long as the
  // session.
  std::string failedCall;
  DWORD sessionError = 0;
  std::string saveFolder;          // empty: pages are not saved
  std::vector<uint8_t> savedPage;  // RGB, top-down
};

// The folder pages are saved in, from tlrender.ini in the driver folder.
std::string SaveFolder() {
  WCHAR dir[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &needed)) return {};
  std::string ini;
  for (const WCHAR* w = dir; *w; ++w) ini += static_cast<char>(*w < 0x80 ? *w : '?');
  ini += "\\3\\tlrender.ini";
  char folder[MAX_PATH] = {};
  GetPrivateProfileStringA("Driver", "SavePages", "", folder, sizeof folder, ini.c_str());
  return folder;
}

// The band surface: rows of the whole width, or on a landscape page
// columns of the whole height.
int32_t BandWidth(const Pdev& p) { return p.landscape ? kBandRows : p.width; }
int32_t BandHeight(const Pdev& p) { return p.landscape ? p.height : kBandRows; }

size_t RowBytes(const Pdev& p) { return (static_cast<size_t>(BandWidth(p)) * 3 + 3) / 4 * 4; }

void SaveBand(Pdev* p, const uint8_t* bits, const DumpBand& band) {
  const size_t row = RowBytes(*p);
  for (int32_t y = 0; y < band.height; ++y)
    for (int32_t x = 0; x < band.width; ++x) {
      const uint8_t* s = bits + y * row + x * 3;
      uint8_t* d =
          &p->savedPage[(static_cast<size_t>(p->origin.y + y) * p->width + static_cast<size_t>(p->origin.x + x)) * 3];
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD w = 0;
  ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
  CloseHandle(f);
}

void SavePage(Pdev* p) {
  const std::string base = p->saveFolder + "\\page-" + std::to_string(p->pages);
  std::string ppm = "P6\n" + std::to_string(p->width) + " " + std::to_string(p->height) + "\n255\n";
  ppm.append(reinterpret_cast<const char*>(p->savedPage.data()), p->savedPage.size());
  WriteFile(base + ".ppm", ppm);
  std::string regions;
  for (const Rect& r : p->page.pictures)
    regions += std::to_string(r.x0) + " " + std::to_string(r.y0) + " " + std::to_string(r.x1) + " " +
               std::to_string(r.y1) + "\n";
  WriteFile(base + ".regions", regions);
}

Pdev* Valid(DHPDEV h) {
  auto* p = static_cast<Pdev*>(h);
  if (!p || memcmp(p->sig, "TLRD", 4) != 0) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return p;
}

Pdev* OfSurface(SURFOBJ* so) { return so ? Valid(so->dhpdev) : nullptr; }

std::u16string Text(const WCHAR* w) {
  std::u16string s;
  for (; w && *w; ++w) s.push_back(static_cast<char16_t>(*w));
  return s;
}

// Notes a bitmap's rectangle (band coordinates) on the page.
void NoteBitmap(SURFOBJ* dst, const RECTL* r) {
  Pdev* p = OfSurface(dst);
  if (!p || !r) return;
  Rect page{std::min(r->left, r->right) + p->origin.x, std::min(r->top, r->bottom) + p->origin.y,
            std::max(r->left, r->right) - 1 + p->origin.x, std::max(r->top, r->bottom) - 1 + p->origin.y};
  if (page.x1 < page.x0 || page.y1 < page.y0) return;
  for (const Rect& q : p->page.pictures)
    if (q.x0 == page.x0 && q.y0 == page.y0 && q.x1 == page.x1 && q.y1 == page.y1) return;
  p->page.pictures.push_back(page);
}

DHPDEV WINAPI EnablePDEV(DEVMODEW* dm, LPWSTR, ULONG cPat, HSURF* patterns, ULONG cjCaps, ULONG* caps, ULONG cjDevInfo,
                         DEVINFO* di, HDEV, LPWSTR deviceName, HANDLE printer) {
  auto* p = new Pdev;
  p->printer = printer;
  p->doc.printer = Text(deviceName);
  p->doc.model = p->doc.printer.find(u"QD250") != std::u16string::npos ? "QD250" : "QD210";
  p->doc.depth = 24;
  p->doc.inputFormat = 6;
  p->doc.colour = 1;
  if (dm && dm->dmPaperSize == kPaperLetter) {
    p->width = 5100;
    p->height = 6600;
    p->doc.settings = {{25, 21590}, {29, 21590}, {96, 21590}, {26, 27940}, {30, 27940}, {97, 27940}};
  }
  // The paper stays portrait: a landscape page is drawn wide and each of
  // its columns becomes a line of the device.
  if (dm && (dm->dmFields & DM_ORIENTATION) && dm->dmOrientation == kLandscape) {
    p->landscape = true;
    p->doc.rotate = true;
    std::swap(p->width, p->height);
  }
  for (ULONG i = 0; i < cPat && patterns; ++i) patterns[i] = nullptr;
  GDIINFO gi{};
  gi.ulVersion = 0x500;
  gi.ulTechnology = DT_RASPRINTER;
  gi.ulLogPixelsX = gi.ulLogPixelsY = 600;
  gi.ulHorzRes = static_cast<ULONG>(p->width);
  gi.ulVertRes = static_cast<ULONG>(p->height);
  gi.ulHorzSize = static_cast<ULONG>(p->width * 254 / 6000);
  gi.ulVertSize = static_cast<ULONG>(p->height * 254 / 6000);
  gi.cBitsPixel = 24;
  gi.cPlanes = 1;
  gi.ulNumColors = static_cast<ULONG>(-1);
  gi.ulAspectX = gi.ulAspectY = 600;
  gi.ulAspectXY = 849;
  gi.szlPhysSize = SIZEL{p->width, p->height};
  gi.ulPrimaryOrder = 4;
  gi.ulHTPatternSize = HT_PATSIZE_8x8_M;
  gi.ciDevice.RedGamma = gi.ciDevice.GreenGamma = gi.ciDevice.BlueGamma = 10000;
  memcpy(caps, &gi, cjCaps < sizeof gi ? cjCaps : sizeof gi);
  DEVINFO d{};
  d.iDitherFormat = BMF_24BPP;
  p->pal = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  d.hpalDefault = p->pal;
  memcpy(di, &d, cjDevInfo < sizeof d ? cjDevInfo : sizeof d);
  return p;
}

VOID WINAPI CompletePDEV(DHPDEV h, HDEV hdev) {
  if (Pdev* p = Valid(h)) p->hdev = hdev;
}

VOID WINAPI DisablePDEV(DHPDEV h) {
  Pdev* p = Valid(h);
  if (!p) return;
  if (p->session) CloseSession(p->session);
  if (p->pal) EngDeletePalette(p->pal);
  delete p;
}

HSURF WINAPI EnableSurface(DHPDEV h) {
  Pdev* p = Valid(h);
  if (!p) return nullptr;
  HBITMAP bm = EngCreateBitmap(SIZEL{BandWidth(*p), BandHeight(*p)}, static_cast<LONG>(RowBytes(*p)), BMF_24BPP,
                               BMF_TOPDOWN | BMF_NOZEROINIT, nullptr);
  if (!bm) return nullptr;
  if (!EngAssociateSurface(bm, p->hdev, HOOK_STRETCHBLT | HOOK_BITBLT | HOOK_COPYBITS)) {
    EngDeleteSurface(bm);
    return nullptr;
  }
  EngMarkBandingSurface(bm);
  p->surf = bm;
  return bm;
}

VOID WINAPI DisableSurface(DHPDEV h) {
  Pdev* p = Valid(h);
  if (!p || !p->surf) return;
  EngDeleteSurface(p->surf);
  p->surf = nullptr;
}

BOOL Failed(Pdev* p, DWORD fallback) {
  DWORD e = p->sink && p->sink->lastError ? p->sink->lastError : fallback;
  p->error = e ? e : ERROR_WRITE_FAULT;
  EngSetLastError(p->error);
  return FALSE;
}

BOOL WINAPI StartDoc(SURFOBJ* so, LPWSTR, DWORD) {
  Pdev* p = OfSurface(so);
  if (!p) return FALSE;
  if (p->session) CloseSession(p->session);
  p->sink = std::make_unique<JobSink>(p->printer);
  p->pages = 0;
  p->saveFolder = SaveFolder();
  p->session = OpenSession(p->doc, p->width, p->height, p->sink.get(), &p->failedCall, &p->sessionError);
  if (!p->session) return Failed(p, p->sessionError);
  return TRUE;
}

BOOL WINAPI EndDoc(SURFOBJ* so, FLONG) {
  Pdev* p = OfSurface(so);
  if (!p) return FALSE;
  bool ok = true;
  if (p->session) ok = CloseSession(p->session);
  p->session = nullptr;
  if (!ok) return Failed(p, GetLastError());
  return TRUE;
}

BOOL WINAPI StartPage(SURFOBJ* so) { return OfSurface(so) != nullptr; }

BOOL WINAPI SendPage(SURFOBJ* so) { return OfSurface(so) != nullptr; }

BOOL WINAPI StretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* xlo, COLORADJUSTMENT* ca,
                       POINTL* htOrg, RECTL* rd, RECTL* rs, POINTL* maskOrg, ULONG mode) {
  NoteBitmap(dst, rd);
  return EngStretchBlt(dst, src, mask, pco, xlo, ca, htOrg, rd, rs, maskOrg, mode);
}

BOOL WINAPI BitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* xlo, RECTL* rt, POINTL* ps,
                   POINTL* pm, BRUSHOBJ* bo, POINTL* pb, ROP4 rop) {
  // Only blits of a bitmap are pictures; fills are left out.
  if (src) NoteBitmap(trg, rt);
  return EngBitBlt(trg, src, mask, pco, xlo, rt, ps, pm, bo, pb, rop);
}

BOOL WINAPI CopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* pco, XLATEOBJ* xlo, RECTL* rd, POINTL* ps) {
  if (src && src != dst) NoteBitmap(dst, rd);
  return EngCopyBits(dst, src, pco, xlo, rd, ps);
}

void EraseBand(SURFOBJ* so) { EngEraseSurface(so, nullptr, 0xFFFFFFFF); }

BOOL WINAPI StartBanding(SURFOBJ* so, POINTL* org) {
  Pdev* p = OfSurface(so);
  if (!p || !p->session) return FALSE;
  p->page.pictures.clear();
  p->origin = POINTL{0, 0};
  *org = p->origin;
  EraseBand(so);
  if (!p->saveFolder.empty()) p->savedPage.assign(static_cast<size_t>(p->width) * p->height * 3, 255);
  if (!SessionStartPage(p->session, ++p->pages, &p->page)) return Failed(p, GetLastError());
  return TRUE;
}

BOOL WINAPI NextBand(SURFOBJ* so, POINTL* org) {
  Pdev* p = OfSurface(so);
  if (!p || !p->session) return FALSE;
  // A landscape band is a strip of columns that the dump module reads as
  // lines of the device, each from the page's bottom row up.
  DumpBand band{};
  band.xOrigin = p->origin.x;
  band.yOrigin = p->origin.y;
  band.width = p->landscape ? std::min(kBandRows, p->width - p->origin.x) : p->width;
  band.height = p->landscape ? p->height : std::min(kBandRows, p->height - p->origin.y);
  band.bitmapWidth = BandWidth(*p);
  band.bitmapHeight = BandHeight(*p);
  band.bitsPerPixel = 24;
  if (!p->saveFolder.empty()) SaveBand(p, static_cast<uint8_t*>(so->pvScan0), band);
  const bool ok = SessionBand(p->session, static_cast<uint8_t*>(so->pvScan0), &band);
  EraseBand(so);
  if (p->landscape)
    p->origin.x += kBandRows;
  else
    p->origin.y += kBandRows;
  if (!ok) {
    *org = POINTL{-1, -1};
    return Failed(p, GetLastError());
  }
  if (p->landscape ? p->origin.x >= p->width : p->origin.y >= p->height) {
    *org = POINTL{-1, -1};
    if (!p->saveFolder.empty()) SavePage(p);
    if (!SessionEndPage(p->session)) return Failed(p, GetLastError());
    return TRUE;
  }
  *org = p->origin;
  return TRUE;
}

DRVFN g_fns[] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(EnablePDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(CompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(DisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(EnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(DisableSurface)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(StartDoc)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(EndDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(StartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(SendPage)},
    {INDEX_DrvStretchBlt, reinterpret_cast<PFN>(StretchBlt)},
    {INDEX_DrvBitBlt, reinterpret_cast<PFN>(BitBlt)},
    {INDEX_DrvCopyBits, reinterpret_cast<PFN>(CopyBits)},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(StartBanding)},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(NextBand)},
};

}  // namespace

}  // namespace tlrender

TL_EXPORT BOOL WINAPI DrvQueryDriverInfo(DWORD mode, PVOID buf, DWORD cb, PDWORD need) {
  if (need) *need = 4;
  if (mode != DRVQUERY_USERMODE || cb < 4 || !buf) {
    EngSetLastError(cb < 4 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<DWORD*>(buf) = 1;
  return TRUE;
}

TL_EXPORT BOOL WINAPI DrvEnableDriver(ULONG, ULONG cj, DRVENABLEDATA* ded) {
  if (cj < sizeof(DRVENABLEDATA) || !ded) {
    EngSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  ded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
  ded->c = sizeof tlrender::g_fns / sizeof tlrender::g_fns[0];
  ded->pdrvfn = tlrender::g_fns;
  return TRUE;
}

TL_EXPORT VOID WINAPI DrvDisableDriver(VOID) {}
