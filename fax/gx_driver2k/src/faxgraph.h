// What the files of the fax printer's graphics driver share: its DEVMODE
// (public part and the 240-byte private part), its PDEV, and the small
// memory, text and unit routines of memhdl.cpp and morepdev.cpp.
#pragma once

#include <cstddef>

#include "win/winddi.h"
#include "windows.h"
#include "winspool.h"

namespace faxgraph {

// ---- DEVMODE ----

// The private part, directly after the 220 public bytes.
struct FaxPrivate {
  char signature[4];  // "KWYZ"
  DWORD dwOptions;    // bit 14: 256 palette registers in the capabilities
  DWORD dwA4;         // not 0: A4 is the default paper
  BYTE reserved12[16];
  WORD wOne28;
  BYTE reserved30[6];
  WCHAR szFormName[64];
  LONG lMargin[4];      // top, bottom, left, right in tenths of a millimetre
  DWORD dwPaperWidth;   // hundredths of a millimetre
  DWORD dwPaperLength;  // hundredths of a millimetre
  BYTE reserved188[4];
  COLORADJUSTMENT ca;
  BYTE reserved216[4];
  DWORD dwOne220;
  WORD wOne224;
  WORD wFaxLineWidth;  // pixels
  DWORD dwResolutionMode;
  BYTE reserved232[8];
};
static_assert(sizeof(FaxPrivate) == 240);
static_assert(offsetof(FaxPrivate, dwA4) == 8 && offsetof(FaxPrivate, wOne28) == 28);
static_assert(offsetof(FaxPrivate, szFormName) == 36 && offsetof(FaxPrivate, lMargin) == 164);
static_assert(offsetof(FaxPrivate, dwPaperWidth) == 180 && offsetof(FaxPrivate, dwPaperLength) == 184);
static_assert(offsetof(FaxPrivate, ca) == 192 && offsetof(FaxPrivate, dwOne220) == 220);
static_assert(offsetof(FaxPrivate, wOne224) == 224 && offsetof(FaxPrivate, wFaxLineWidth) == 226);
static_assert(offsetof(FaxPrivate, dwResolutionMode) == 228);

struct ZyFaxDm {
  DEVMODEW dmPublic;
  FaxPrivate dmPrivate;
};
static_assert(sizeof(ZyFaxDm) == 460 && offsetof(ZyFaxDm, dmPrivate) == 220);

constexpr short kPortrait = 1;
constexpr short kLandscape = 2;

constexpr DWORD kFlagDocOpen = 0x2;
constexpr DWORD kFlagPageStarted = 0x40;
constexpr DWORD kFlagContinued = 0x100;

// ---- PDEV ----

struct PDEV {
  char signature1[4];  // "YZKW"
  DWORD dwFlags;
  WORD wHeap;
  HDEV hdev;
  HANDLE hPrinter;
  ZyFaxDm dm;
  LPWSTR pwstrLogAddress;
  LPWSTR pwstrDeviceName;
  LPWSTR pwstrPrinterName;
  ULONG cPat;
  LPWSTR pwstrDocName;
  ULONG cBand;
  ULONG cBandSize;
  POINTL ptlBand;
  ULONG cPage;
  ULONG ulXResolution;
  ULONG ulYResolution;
  FORM_INFO_1W* pForm;                                        // the selected spooler form, its name after it
  LONG lMarginTop, lMarginBottom, lMarginLeft, lMarginRight;  // pixels
  LONG lPaperWidth, lPaperLength;                             // pixels
  BYTE* pRowBuffer;                                           // one surface row, landscape only
  USHORT cxSurface;
  USHORT cySurface;
  HSURF hsurf;
  HPALETTE hpal;
  HANDLE hSpool;       // the spool handle of this PDEV's document
  char signature2[4];  // "YZKW"
};

BOOL bValidatePDEV(const PDEV* pdev);
// The PDEV behind a surface, validated; last error 87 when it is not one.
PDEV* PdevOf(SURFOBJ* pso);
bool Landscape(const PDEV& p);
ULONG SurfaceRowBytes(const PDEV& p);

// ---- memory (memhdl) ----
constexpr WORD kHeapId = 0xDEAD;
void* Allocate(DWORD tag, WORD heap, size_t size);
BOOL Free(WORD heap, void* block);
WORD CreateHeap(const char* name, DWORD size);
BOOL DestroyHeap(WORD heap);
BOOL CheckHeap(WORD heap);
constexpr DWORD kTag = 0x5A594E54;  // "TNYZ"

// ---- text ----
// Each writes at most `size` units and answers what it wrote (0 for a size
// of 0 or less, or no buffer).
int WideToAnsi(LPSTR buffer, LPCWSTR wide, int size);
int AnsiToWide(LPWSTR buffer, LPCSTR ansi, int size);
int BoundedWideCopy(LPWSTR dest, LPCWSTR src, int count);
int LoadStringOf(HANDLE module, UINT n, LPWSTR buffer, int size);
size_t WideLength(LPCWSTR s);
LPWSTR WideDup(LPCWSTR s);  // allocated with Allocate; nullptr for none

// ---- units ----
LONG P(LONG t, LONG r, int mode);
LONG ToFix24_8(LONG v);
LONG Difference(LONG a, LONG b);
WORD IntegerSqrt(LONG x, LONG y);

// ---- surfaces, documents and pages (zysurf, zydoc, zypage, zyband, zyditblt) ----
HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev);
VOID WINAPI DrvDisableSurface(DHPDEV dhpdev);
BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG fl);
BOOL WINAPI DrvStartPage(SURFOBJ* pso);
BOOL WINAPI DrvSendPage(SURFOBJ* pso);
ULONG WINAPI DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
BOOL WINAPI DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                          ULONG iMode);
BOOL WINAPI DrvStartBanding(SURFOBJ* pso, POINTL* pptl);
BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl);

// The 14 entry points handed to the engine.
extern const DRVFN kFunctions[14];

// ---- settings (zypdev) ----
// Merges a caller's DEVMODE of `callerBytes` bytes (the public part and the
// private part after it) into `out`, built from the defaults. FALSE when the
// caller's DEVMODE has no known layout.
BOOL MergeDevmode(ZyFaxDm* out, const DEVMODEW* caller, size_t callerBytes, LPCWSTR deviceName);

}  // namespace faxgraph
