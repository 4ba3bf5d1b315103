// tlrecdrv, a printer graphics driver for the engine tests. It appends one
// line per entry point to C:\recdrv.log and keeps each sent page as
// C:\recdrv_page<n>.bin (width, height and row bytes as three 32-bit words,
// then the rows top-down). It also writes every page's bits into the job
// with EngWritePrinter. Settings come from C:\recdrv.ini, section [Driver]:
//   UserMode   what DrvQueryDriverInfo answers (1)
//   FailPDEV   DrvEnablePDEV fails with this error when not 0
//   Format     BMF_1BPP (1), BMF_8BPP (3), BMF_24BPP (5) or BMF_32BPP (6)
//   Width, Height   the page in pixels (64 x 48)
//   Hooks      the hook flags of its surface (0)
//   Dither     1: DrvDitherColor answers DCR_HALFTONE
//   Band       band height in rows; 0 renders pages whole
//   Pattern    the GDIINFO halftone pattern size (HT_PATSIZE_8x8_M)
//   WriteJob   0: pages are not written into the job (1)
//   FailDraw   the hooked text, line and area calls fail with this error
//              when not 0
//   Quiet      1: no log, no page files, bands not put together: the
//              driver keeps its surface and sends nothing (the benchmark's)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win/exports.h"
#include "win/winddi.h"
#include "windows.h"

namespace {

// A full path is needed here, since the profile calls look in the Windows directory for a bare
// file name.
const char kIni[] = "C:\\recdrv.ini";

// Asks for the value on every call, so an edited setting counts from the next read; Quiet() alone
// keeps its first answer. The cast lets a negative entry come through as a negative int.
int Setting(const char* key, int def) { return static_cast<int>(GetPrivateProfileIntA("Driver", key, def, kIni)); }

// Opens, writes and closes on each call, so no handle is held between log lines. With fresh the
// file is emptied first, otherwise data goes to its end. A file that can't be opened is skipped
// silently, and the driver call carries on.
void Append(const char* path, const void* data, DWORD n, bool fresh = false) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         fresh ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  DWORD w;
  WriteFile(f, data, n, &w, nullptr);
  CloseHandle(f);
}

// The static is set on first use and then holds for as long as the module stays loaded.
bool Quiet() {
  static const bool quiet = Setting("Quiet", 0) != 0;
  return quiet;
}

void Log(const std::string& line) {
  if (Quiet()) return;
  std::string l = line + "\n";
  Append("C:\\recdrv.log", l.data(), static_cast<DWORD>(l.size()));
}

// Gives plain ASCII for the log: each UTF-16 unit from 0x80 up becomes one '?', so a surrogate
// pair gives two. A null pointer yields an empty string.
std::string Narrow(const WCHAR* w) {
  std::string s;
  for (; w && *w; ++w) s += *w < 0x80 ? static_cast<char>(*w) : '?';
  return s;
}

// The driver's state for one device context. The engine holds it as an opaque DHPDEV and hands it
// back on later calls, where Valid() checks sig before anything else is used.
struct Pdev {
  char sig[4] = {'R', 'D', 'R', 'V'};
  HANDLE printer = nullptr;
  HDEV hdev = nullptr;
  HSURF surf = nullptr;
  HPALETTE pal = nullptr;
  int format = BMF_1BPP, width = 64, height = 48, band = 0, hooks = 0, pages = 0;
  bool writeJob = true, continued = false;
  // Top left of the band now in the surface, in page pixels. Only y moves, by band rows at a time.
  POINTL origin{0, 0};
  std::vector<uint8_t> page;  // the banded page, put together band by band
  int id = 0;
};

// Only ever counts up, so ids are not reused and start at 1. That leaves 0 free to mean a rejected
// handle in the log.
int g_pdevs = 0;

// Reads the signature through the handle, so a value that isn't null must point to readable
// memory. On a mismatch the error is set here and callers just return their failure value.
Pdev* Valid(DHPDEV h) {
  auto* p = static_cast<Pdev*>(h);
  if (!p || memcmp(p->sig, "RDRV", 4) != 0) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return p;
}

Pdev* OfSurface(SURFOBJ* so) { return so ? Valid(so->dhpdev) : nullptr; }

// Any format other than the three named counts as 32 bits, so a new format has to be added here.
int Bpp(int format) { return format == BMF_1BPP ? 1 : format == BMF_8BPP ? 8 : format == BMF_24BPP ? 24 : 32; }

// Rounds each row up to a whole 32-bit word, in bytes. 64 pixels at 1 bit give 95 / 32 = 2 words,
// 8 bytes; 10 pixels at 24 bits give 271 / 32 = 8 words, 32 bytes.
size_t RowBytes(const Pdev& p) { return (static_cast<size_t>(p.width) * Bpp(p.format) + 31) / 32 * 4; }

// Writes a page file and, unless told not to, the page's bits into the job.
BOOL SendPageBits(Pdev& p, const uint8_t* rows, size_t rowBytes) {
  // Counted before the Quiet test, so the number advances even when nothing is written. The first
  // page file is number 1.
  ++p.pages;
  if (Quiet()) return TRUE;
  char name[64];
  snprintf(name, sizeof name, "C:\\recdrv_page%d.bin", p.pages);
  uint32_t head[3] = {static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), static_cast<uint32_t>(rowBytes)};
  // Starting fresh drops a page file left by an earlier run; the rows are then appended behind the
  // header.
  Append(name, head, sizeof head, true);
  Append(name, rows, static_cast<DWORD>(rowBytes * p.height));
  if (!p.writeJob) return TRUE;
  DWORD written = 0;
  if (!EngWritePrinter(p.printer, const_cast<uint8_t*>(rows), static_cast<DWORD>(rowBytes * p.height), &written)) {
    ULONG e = EngGetLastError();
    Log("SendPage write failed " + std::to_string(e));
    EngSetLastError(e);  // logging may have changed it
    return FALSE;
  }
  return TRUE;
}

DHPDEV WINAPI EnablePDEV(DEVMODEW* dm, LPWSTR logAddress, ULONG cPat, HSURF* patterns, ULONG cjCaps, ULONG* caps,
                         ULONG cjDevInfo, DEVINFO* di, HDEV hdev, LPWSTR deviceName, HANDLE printer) {
  std::string line =
      "EnablePDEV port=" + Narrow(logAddress) + " device=" + Narrow(deviceName) + " cPat=" + std::to_string(cPat) +
      " dm=" + (dm ? std::to_string(dm->dmPaperSize) + "/" + Narrow(dm->dmDeviceName) : std::string("none")) +
      " hdev=" + (hdev ? "set" : "none") + " printer=" + (printer ? "set" : "none");
  Log(line);
  // Tested before anything is allocated, so the failure path has nothing to release.
  if (int e = Setting("FailPDEV", 0)) {
    EngSetLastError(static_cast<ULONG>(e));
    return nullptr;
  }
  auto* p = new Pdev;
  p->printer = printer;
  p->format = Setting("Format", BMF_1BPP);
  p->width = Setting("Width", 64);
  p->height = Setting("Height", 48);
  p->band = Setting("Band", 0);
  p->hooks = Setting("Hooks", 0);
  p->writeJob = Setting("WriteJob", 1) != 0;
  p->id = ++g_pdevs;
  for (ULONG i = 0; i < cPat && patterns; ++i) patterns[i] = nullptr;
  GDIINFO gi{};
  gi.ulVersion = 0x500;
  gi.ulTechnology = DT_RASPRINTER;
  gi.ulLogPixelsX = gi.ulLogPixelsY = 200;
  gi.ulHorzRes = static_cast<ULONG>(p->width);
  gi.ulVertRes = static_cast<ULONG>(p->height);
  // Pixels at 200 per inch into whole millimetres: width / 200 * 25.4 is width * 254 / 2000. The
  // default 64 x 48 gives 8 x 6, with fractions cut off. These two lines must change along with
  // the resolution.
  gi.ulHorzSize = static_cast<ULONG>(p->width * 254 / 2000);
  gi.ulVertSize = static_cast<ULONG>(p->height * 254 / 2000);
  gi.cBitsPixel = static_cast<ULONG>(Bpp(p->format));
  gi.cPlanes = 1;
  gi.ulNumColors = p->format == BMF_1BPP ? 2 : p->format == BMF_8BPP ? 256 : static_cast<ULONG>(-1);
  gi.ulAspectX = gi.ulAspectY = 200;
  // The diagonal of 200 by 200, 282.8, cut to a whole number.
  gi.ulAspectXY = 282;
  gi.ptlPhysOffset = POINTL{3, 5};
  // Adds the offset on both sides, 2 * 3 and 2 * 5, so a 64 x 48 page sits centred on a 70 x 58
  // sheet.
  gi.szlPhysSize = SIZEL{p->width + 6, p->height + 10};
  gi.ulPrimaryOrder = 4;
  gi.ulHTPatternSize = static_cast<ULONG>(Setting("Pattern", HT_PATSIZE_8x8_M));
  gi.ciDevice.RedGamma = gi.ciDevice.GreenGamma = gi.ciDevice.BlueGamma = 10000;
  // Copies the smaller of the two sizes, so a caller with a shorter structure is not overrun. The
  // same goes for DEVINFO below.
  memcpy(caps, &gi, cjCaps < sizeof gi ? cjCaps : sizeof gi);
  DEVINFO d{};
  d.flGraphicsCaps = GCAPS_COLOR_DITHER;
  d.iDitherFormat = static_cast<ULONG>(p->format);
  if (p->format == BMF_1BPP) {
    // Index 0 is black and 1 is white, so erasing to all ones gives white paper.
    ULONG bw[2] = {0x000000, 0xFFFFFF};
    p->pal = EngCreatePalette(PAL_INDEXED, 2, bw, 0, 0, 0);
  } else if (p->format == BMF_8BPP) {
    ULONG grey[256];
    // Makes the index equal to the grey level: 0x80 becomes 0x808080, and 0xFF is the white that
    // the erase calls use.
    for (ULONG i = 0; i < 256; ++i) grey[i] = i | (i << 8) | (i << 16);
    p->pal = EngCreatePalette(PAL_INDEXED, 256, grey, 0, 0, 0);
  } else {
    p->pal = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  }
  d.hpalDefault = p->pal;
  memcpy(di, &d, cjDevInfo < sizeof d ? cjDevInfo : sizeof d);
  return p;
}

VOID WINAPI CompletePDEV(DHPDEV h, HDEV hdev) {
  Log("CompletePDEV");
  // EnableSurface needs this handle to associate its bitmap, so this call has to come first.
  if (Pdev* p = Valid(h)) p->hdev = hdev;
}

// Carries the page count over so that file numbering runs on: after two pages on the old device,
// the next file is page 3. The old Pdev is left alone; DisablePDEV frees it.
BOOL WINAPI ResetPDEV(DHPDEV oldPdev, DHPDEV newPdev) {
  Pdev *o = Valid(oldPdev), *n = Valid(newPdev);
  Log("ResetPDEV old=" + std::to_string(o ? o->id : 0) + " new=" + std::to_string(n ? n->id : 0));
  if (!o || !n) return FALSE;
  n->continued = true;
  n->pages = o->pages;
  return TRUE;
}

// Frees the palette and the Pdev but not the surface, which DisableSurface must have deleted
// before. The id is logged while the object still exists.
VOID WINAPI DisablePDEV(DHPDEV h) {
  Pdev* p = Valid(h);
  Log("DisablePDEV " + std::to_string(p ? p->id : 0));
  if (!p) return;
  if (p->pal) EngDeletePalette(p->pal);
  delete p;
}

HSURF WINAPI EnableSurface(DHPDEV h) {
  Pdev* p = Valid(h);
  Log("EnableSurface " + std::to_string(p ? p->id : 0));
  if (!p) return nullptr;
  // With banding the surface is only one band high, and the full page is gathered in Pdev::page.
  int rows = p->band > 0 ? p->band : p->height;
  // Top-down order and a stride equal to RowBytes let SendPage hand the bits on as one block
  // starting at pvScan0. The memory is not cleared, so the bits mean nothing until an erase.
  HBITMAP bm = EngCreateBitmap(SIZEL{p->width, rows}, static_cast<LONG>(RowBytes(*p)), static_cast<ULONG>(p->format),
                               BMF_TOPDOWN | BMF_NOZEROINIT, nullptr);
  if (!bm) return nullptr;
  if (!EngAssociateSurface(bm, p->hdev, static_cast<FLONG>(p->hooks))) {
    // p->surf is not set yet, so DisableSurface would not find this bitmap; it has to be deleted
    // here.
    EngDeleteSurface(bm);
    return nullptr;
  }
  if (p->band > 0) EngMarkBandingSurface(bm);
  p->surf = bm;
  return bm;
}

VOID WINAPI DisableSurface(DHPDEV h) {
  Pdev* p = Valid(h);
  Log("DisableSurface " + std::to_string(p ? p->id : 0));
  if (!p || !p->surf) return;
  EngDeleteSurface(p->surf);
  // Cleared so that a second call does not delete the surface twice.
  p->surf = nullptr;
}

BOOL WINAPI StartDoc(SURFOBJ* so, LPWSTR doc, DWORD job) {
  Pdev* p = OfSurface(so);
  Log("StartDoc job=" + std::to_string(job) + " doc=" + Narrow(doc) + (p && p->continued ? " continued" : ""));
  return p != nullptr;
}

BOOL WINAPI EndDoc(SURFOBJ* so, FLONG fl) {
  Log(std::string("EndDoc") + ((fl & ED_ABORTDOC) ? " abort" : ""));
  return OfSurface(so) != nullptr;
}

// The erase value is in the surface's own format, not an RGB colour: index 255 of the grey ramp at
// 8 bits, all bits set otherwise.
BOOL WINAPI StartPage(SURFOBJ* so) {
  Pdev* p = OfSurface(so);
  Log("StartPage");
  if (!p) return FALSE;
  // Every page starts white; the surface bits start as whatever the engine left.
  EngEraseSurface(so, nullptr, p->format == BMF_8BPP ? 0xFF : 0xFFFFFFFF);
  return TRUE;
}

// Sends height rows straight from the surface, so it relies on a surface as tall as the page. For
// a banded page NextBand does the sending.
BOOL WINAPI SendPage(SURFOBJ* so) {
  Pdev* p = OfSurface(so);
  Log("SendPage");
  if (!p) return FALSE;
  return SendPageBits(*p, static_cast<uint8_t*>(so->pvScan0), RowBytes(*p));
}

// Only tells the engine how to proceed; the pattern buffer is never filled. The setting is read on
// each call, so a test can change the answer midway.
ULONG WINAPI DitherColor(DHPDEV h, ULONG, ULONG, ULONG*) {
  if (!Valid(h)) return 0;
  return Setting("Dither", 0) ? DCR_HALFTONE : DCR_SOLID;
}

// The clip object's rectangles as a count.
std::string Clip(CLIPOBJ* pco) {
  if (!pco) return "none";
  ULONG n = CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
  return std::to_string(n);
}

// A path's subpaths as "open|closed x,y x,y ..." in whole pixels.
std::string Points(PATHOBJ* ppo) {
  std::string out;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  bool more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd) != FALSE;
    if (!pd.count) break;
    out += (pd.flags & PD_CLOSEFIGURE) ? "closed" : "open";
    for (ULONG i = 0; i < pd.count; ++i)
      out += " " + std::to_string(pd.pptfx[i].x / 16) + "," + std::to_string(pd.pptfx[i].y / 16);
    out += "; ";
  } while (more);
  return out;
}

std::string Hex(ULONG v) {
  char b[16];
  snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Logs the sizes and passes the call on unchanged. FailDraw has no effect on this call or on
// BitBlt.
BOOL WINAPI StretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* xlo, COLORADJUSTMENT* ca,
                       POINTL* htOrg, RECTL* rd, RECTL* rs, POINTL* maskOrg, ULONG mode) {
  Log("StretchBlt mode=" + std::to_string(mode) + " dst=" + std::to_string(rd->right - rd->left) + "x" +
      std::to_string(rd->bottom - rd->top) + " src=" + std::to_string(rs->right - rs->left) + "x" +
      std::to_string(rs->bottom - rs->top));
  return EngStretchBlt(dst, src, mask, pco, xlo, ca, htOrg, rd, rs, maskOrg, mode);
}

BOOL WINAPI BitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* xlo, RECTL* rt, POINTL* ps,
                   POINTL* pm, BRUSHOBJ* bo, POINTL* pb, ROP4 rop) {
  // An iSolidColor of 0xFFFFFFFF marks a brush that is not one solid colour; otherwise it is the
  // device colour index. A null brush is allowed, as a plain copy needs none.
  std::string brush = !bo ? std::string("none")
                          : Hex(BRUSHOBJ_ulGetBrushColor(bo)) + " solid=" +
                                (bo->iSolidColor == 0xFFFFFFFFu ? std::string("no") : std::to_string(bo->iSolidColor));
  // The rop is logged in decimal, unlike the mix values elsewhere: a source copy, 0xCCCC, appears
  // as 52428.
  Log("BitBlt rop=" + std::to_string(rop) + " " + std::to_string(rt->left) + "," + std::to_string(rt->top) + "," +
      std::to_string(rt->right) + "," + std::to_string(rt->bottom) + " source=" + (src ? "yes" : "no") +
      " brush=" + brush + " clip=" + Clip(pco));
  return EngBitBlt(trg, src, mask, pco, xlo, rt, ps, pm, bo, pb, rop);
}

// TRUE means the caller must return FALSE at once, with the error already set.
BOOL Failing() {
  if (int e = Setting("FailDraw", 0)) {
    EngSetLastError(static_cast<ULONG>(e));
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI StrokePath(SURFOBJ* so, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* xo, BRUSHOBJ* bo, POINTL* org, LINEATTRS* la,
                       MIX mix) {
  std::string style;
  // Style entries and the width are unions: floats for geometric lines, integers for cosmetic
  // ones, so the flag decides which member may be read. Floats are cut, 2.5 logging as 2. Without
  // line attributes the line logs as solid with width 0.
  for (ULONG i = 0; la && i < la->cstyle; ++i)
    style += (i ? "," : "") + std::to_string((la->fl & LA_GEOMETRIC) ? static_cast<int>(la->pstyle[i].e)
                                                                     : static_cast<int>(la->pstyle[i].l));
  int width = la ? ((la->fl & LA_GEOMETRIC) ? static_cast<int>(la->elWidth.e) : static_cast<int>(la->elWidth.l)) : 0;
  Log("StrokePath " + Points(ppo) + "width=" + std::to_string(width) + " style=" + (style.empty() ? "solid" : style) +
      " color=" + Hex(BRUSHOBJ_ulGetBrushColor(bo)) + " mix=" + Hex(mix) + " clip=" + Clip(pco));
  // Comes after the log line, so a call made to fail still shows up in the log, though nothing is
  // drawn. The other failing hooks keep the same order.
  if (Failing()) return FALSE;
  return EngStrokePath(so, ppo, pco, xo, bo, org, la, mix);
}

// Reads the brush directly, so unlike BitBlt it needs one that isn't null.
BOOL WINAPI FillPath(SURFOBJ* so, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* bo, POINTL* org, MIX mix, FLONG fl) {
  Log("FillPath " + Points(ppo) + "mode=" + ((fl & FP_WINDINGMODE) ? "winding" : "alternate") +
      " solid=" + (bo->iSolidColor == 0xFFFFFFFFu ? std::string("no") : std::to_string(bo->iSolidColor)) +
      " color=" + Hex(BRUSHOBJ_ulGetBrushColor(bo)) + " mix=" + Hex(mix) + " clip=" + Clip(pco));
  if (Failing()) return FALSE;
  return EngFillPath(so, ppo, pco, bo, org, mix, fl);
}

BOOL WINAPI Paint(SURFOBJ* so, CLIPOBJ* pco, BRUSHOBJ* bo, POINTL* org, MIX mix) {
  Log("Paint solid=" + (bo->iSolidColor == 0xFFFFFFFFu ? std::string("no") : std::to_string(bo->iSolidColor)) +
      " color=" + Hex(BRUSHOBJ_ulGetBrushColor(bo)) + " mix=" + Hex(mix) + " clip=" + Clip(pco));
  if (Failing()) return FALSE;
  return EngPaint(so, pco, bo, org, mix);
}

BOOL WINAPI TextOut(SURFOBJ* so, STROBJ* str, FONTOBJ* fo, CLIPOBJ* pco, RECTL* extra, RECTL* opaque, BRUSHOBJ* fore,
                    BRUSHOBJ* back, POINTL* org, MIX mix) {
  STROBJ_vEnumStart(str);
  ULONG c = 0;
  GLYPHPOS* gp = nullptr;
  STROBJ_bEnum(str, &c, &gp);
  std::string text, at;
  for (ULONG i = 0; i < c; ++i) {
    // This is the glyph handle, not a character code: handle 0x41 logs as A, and anything from
    // 0x80 up as '?'.
    text += gp[i].hg < 0x80 ? static_cast<char>(gp[i].hg) : '?';
    if (i == 0) at = std::to_string(gp[i].ptl.x) + "," + std::to_string(gp[i].ptl.y);
    // Every glyph's image is also to be had from the font object.
    PVOID pv = nullptr;
    HGLYPH hg = gp[i].hg;
    // A '!' after a glyph marks one whose bitmap the font object did not deliver, so a missing
    // image for A reads "A!".
    if (FONTOBJ_cGetGlyphs(fo, FO_GLYPHBITS, 1, &hg, &pv) != 1 || !pv) text += "!";
  }
  std::string op = opaque ? std::to_string(opaque->left) + "," + std::to_string(opaque->top) + "," +
                                std::to_string(opaque->right) + "," + std::to_string(opaque->bottom)
                          : std::string("none");
  Log("TextOut \"" + text + "\" at=" + at + " em=" + std::to_string(fo ? fo->ulStyleSize : 0) + " opaque=" + op +
      " fore=" + Hex(BRUSHOBJ_ulGetBrushColor(fore)) + " clip=" + Clip(pco));
  if (Failing()) return FALSE;
  return EngTextOut(so, str, fo, pco, extra, opaque, fore, back, org, mix);
}

BOOL WINAPI StartBanding(SURFOBJ* so, POINTL* org) {
  Pdev* p = OfSurface(so);
  Log("StartBanding");
  if (!p) return FALSE;
  // Sized for the whole page and zeroed again for each one. Quiet mode leaves it empty, so nothing
  // may read it then.
  if (!Quiet()) p->page.assign(RowBytes(*p) * static_cast<size_t>(p->height), 0);
  p->origin = POINTL{0, 0};
  *org = p->origin;
  EngEraseSurface(so, nullptr, p->format == BMF_8BPP ? 0xFF : 0xFFFFFFFF);
  return TRUE;
}

BOOL WINAPI NextBand(SURFOBJ* so, POINTL* org) {
  Pdev* p = OfSurface(so);
  if (!p) return FALSE;
  size_t row = RowBytes(*p);
  // Copies the finished band to its place in the page and stops at the page's end. With height 48
  // and band 20 the bands start at 0, 20 and 40, and the last copies 8 rows. Source rows step by
  // the surface's own lDelta.
  for (int y = 0; !Quiet() && y < p->band && p->origin.y + y < p->height; ++y)
    memcpy(p->page.data() + row * static_cast<size_t>(p->origin.y + y),
           static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta, row);
  // Must follow the copy, as it wipes the band just drawn to give the next one a white start.
  EngEraseSurface(so, nullptr, p->format == BMF_8BPP ? 0xFF : 0xFFFFFFFF);
  p->origin.y += p->band;
  // No rows are left: an origin of -1, -1 tells the engine that banding is over, and the gathered
  // page is sent. In quiet mode the page is empty, but SendPageBits returns before touching the
  // rows.
  if (p->origin.y >= p->height) {
    Log("NextBand last");
    *org = POINTL{-1, -1};
    return SendPageBits(*p, p->page.data(), row);
  }
  Log("NextBand");
  *org = p->origin;
  return TRUE;
}

// The casts drop the signatures, so the compiler cannot catch a function paired with the wrong
// index or declared with the wrong parameters. The engine gets a pointer to this table, which is
// why it has static storage.
DRVFN g_fns[] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(EnablePDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(CompletePDEV)},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(ResetPDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(DisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(EnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(DisableSurface)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(StartDoc)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(EndDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(StartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(SendPage)},
    {INDEX_DrvDitherColor, reinterpret_cast<PFN>(DitherColor)},
    {INDEX_DrvStretchBlt, reinterpret_cast<PFN>(StretchBlt)},
    {INDEX_DrvBitBlt, reinterpret_cast<PFN>(BitBlt)},
    {INDEX_DrvStrokePath, reinterpret_cast<PFN>(StrokePath)},
    {INDEX_DrvFillPath, reinterpret_cast<PFN>(FillPath)},
    {INDEX_DrvTextOut, reinterpret_cast<PFN>(TextOut)},
    {INDEX_DrvPaint, reinterpret_cast<PFN>(Paint)},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(StartBanding)},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(NextBand)},
};

}  // namespace

TL_EXPORT BOOL WINAPI DrvQueryDriverInfo(DWORD mode, PVOID buf, DWORD cb, PDWORD need) {
  // Set even when the call fails, so a caller can ask for the size first. A short buffer is
  // reported ahead of a wrong mode or null pointer.
  if (need) *need = 4;
  if (mode != DRVQUERY_USERMODE || cb < 4 || !buf) {
    EngSetLastError(cb < 4 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<DWORD*>(buf) = static_cast<DWORD>(Setting("UserMode", 1));
  return TRUE;
}

// The version is only logged, not checked. The function count comes from the table's size, so a
// new entry point needs only a new row there.
TL_EXPORT BOOL WINAPI DrvEnableDriver(ULONG version, ULONG cj, DRVENABLEDATA* ded) {
  char v[16];
  snprintf(v, sizeof v, "0x%X", version);
  Log(std::string("EnableDriver version=") + v);
  if (cj < sizeof(DRVENABLEDATA) || !ded) {
    EngSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  ded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
  ded->c = sizeof g_fns / sizeof g_fns[0];
  ded->pdrvfn = g_fns;
  return TRUE;
}

TL_EXPORT VOID WINAPI DrvDisableDriver(VOID) { Log("DisableDriver"); }
