// The graphics driver interface: the records, numbers and entry points that
// pass between gdi32's graphics engine and a user-mode printer graphics
// driver. A driver exports DrvEnableDriver, DrvDisableDriver and
// DrvQueryDriverInfo by name and hands every other entry point over in a
// table keyed by the INDEX_Drv* numbers; it calls the Eng* services back.
//
// GDIINFO and DEVINFO are filled by the driver into the engine's memory and
// the driver is told their size: every field before the first pointer sits
// at its 32-bit offset (GDIINFO's halftone pattern pointers, DEVINFO's
// palette handle, and the fields after them, are native), so a driver that
// counts the 32-bit sizes (304 and 300 bytes) copies every field it fills.
#pragma once

#include <cstddef>

#include "windows.h"
#include "winspool.h"

// ---- basic types ----
// SIZEL and RECTL come with the spooler's forms.
typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;
typedef ULONG FLONG;
typedef LONG FIX;  // 28.4 fixed point
typedef HANDLE HSURF;
typedef HANDLE HDEV;
typedef HANDLE DHPDEV;  // the driver's PDEV, opaque to the engine
typedef HANDLE DHSURF;
typedef ULONG ROP4;
typedef ULONG MIX;  // foreground R2_* in the low byte, background R2_* in the next
typedef ULONG HGLYPH;
typedef struct _POINTFIX {
  FIX x;
  FIX y;
} POINTFIX, *PPOINTFIX;
typedef struct _RECTFX {
  FIX xLeft;
  FIX yTop;
  FIX xRight;
  FIX yBottom;
} RECTFX, *PRECTFX;
typedef void(WINAPI* PFN)();  // cast to the entry point's own type

// ---- driver enable ----
typedef struct _DRVFN {
  ULONG iFunc;
  PFN pfn;
} DRVFN, *PDRVFN;

typedef struct _DRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

// Engine versions handed to DrvEnableDriver.
#define DDI_DRIVER_VERSION_NT4 0x00020000
#define DDI_DRIVER_VERSION_SP3 0x00020003
#define DDI_DRIVER_VERSION_NT5 0x00030000
#define DDI_DRIVER_VERSION_NT5_01 0x00030100
#define GDI_ENGINE_VERSION DDI_DRIVER_VERSION_NT5_01

#define DRVQUERY_USERMODE 1

// Function table indexes.
#define INDEX_DrvEnablePDEV 0
#define INDEX_DrvCompletePDEV 1
#define INDEX_DrvDisablePDEV 2
#define INDEX_DrvEnableSurface 3
#define INDEX_DrvDisableSurface 4
#define INDEX_DrvAssertMode 5
#define INDEX_DrvResetPDEV 7
#define INDEX_DrvRealizeBrush 12
#define INDEX_DrvDitherColor 13
#define INDEX_DrvStrokePath 14
#define INDEX_DrvFillPath 15
#define INDEX_DrvStrokeAndFillPath 16
#define INDEX_DrvPaint 17
#define INDEX_DrvBitBlt 18
#define INDEX_DrvCopyBits 19
#define INDEX_DrvStretchBlt 20
#define INDEX_DrvSetPalette 22
#define INDEX_DrvTextOut 23
#define INDEX_DrvEscape 24
#define INDEX_DrvDrawEscape 25
#define INDEX_DrvSendPage 32
#define INDEX_DrvStartPage 33
#define INDEX_DrvEndDoc 34
#define INDEX_DrvStartDoc 35
#define INDEX_DrvStartBanding 57
#define INDEX_DrvNextBand 58
#define INDEX_LAST 89

// Hooks a driver asks for in EngAssociateSurface.
#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400

// ---- device capabilities ----
typedef struct _CIECHROMA {
  LONG x;
  LONG y;
  LONG Y;
} CIECHROMA;

typedef struct _COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LONG RedGamma;  // ten-thousandths: 10000 is a gamma of 1
  LONG GreenGamma;
  LONG BlueGamma;
  LONG MagentaInCyanDye;
  LONG YellowInCyanDye;
  LONG CyanInMagentaDye;
  LONG YellowInMagentaDye;
  LONG CyanInYellowDye;
  LONG MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;
static_assert(sizeof(COLORINFO) == 120);

// Halftone pattern sizes (ulHTPatternSize); the _M forms are the same cells.
#define HT_PATSIZE_2x2 0
#define HT_PATSIZE_2x2_M 1
#define HT_PATSIZE_4x4 2
#define HT_PATSIZE_4x4_M 3
#define HT_PATSIZE_6x6 4
#define HT_PATSIZE_6x6_M 5
#define HT_PATSIZE_8x8 6
#define HT_PATSIZE_8x8_M 7
#define HT_PATSIZE_10x10 8
#define HT_PATSIZE_10x10_M 9
#define HT_PATSIZE_12x12 10
#define HT_PATSIZE_12x12_M 11
#define HT_PATSIZE_14x14 12
#define HT_PATSIZE_14x14_M 13
#define HT_PATSIZE_16x16 14
#define HT_PATSIZE_16x16_M 15
#define HT_PATSIZE_SUPERCELL 16
#define HT_PATSIZE_SUPERCELL_M 17
#define HT_FORMAT_1BPP 0
#define HT_FORMAT_8BPP 3
#define HT_FLAG_HAS_BLACK_DYE 0x00000002

typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;  // DT_RASPRINTER for printers
  ULONG ulHorzSize;    // millimetres
  ULONG ulVertSize;
  ULONG ulHorzRes;  // pixels
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
  ULONG xPanningAlignment;
  ULONG yPanningAlignment;
  ULONG cxHTPat;  // a user pattern, when ulHTPatternSize asks for one
  ULONG cyHTPat;
  LPBYTE pHTPatA;
  LPBYTE pHTPatB;
  LPBYTE pHTPatC;
  ULONG flShadeBlend;
  ULONG ulPhysicalPixelCharacteristics;
  ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;
static_assert(offsetof(GDIINFO, ptlPhysOffset) == 88 && offsetof(GDIINFO, szlPhysSize) == 96);
static_assert(offsetof(GDIINFO, ciDevice) == 108 && offsetof(GDIINFO, ulPrimaryOrder) == 232);
static_assert(offsetof(GDIINFO, ulHTPatternSize) == 236 && offsetof(GDIINFO, cyHTPat) == 276);
static_assert(offsetof(GDIINFO, pHTPatA) == 280);
#define GDIINFO_SIZE_32 304

#define GCAPS_HALFTONE 0x00000100
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_MONO_DITHER 0x00000040

typedef struct _DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;  // BMF_*
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
} DEVINFO, *PDEVINFO;
static_assert(offsetof(DEVINFO, cFonts) == 280 && offsetof(DEVINFO, iDitherFormat) == 284);
static_assert(offsetof(DEVINFO, cxDither) == 288 && offsetof(DEVINFO, hpalDefault) == 296);
#define DEVINFO_SIZE_32 300

#define HS_DDI_MAX 6

// ---- surfaces ----
#define BMF_1BPP 1
#define BMF_4BPP 2
#define BMF_8BPP 3
#define BMF_16BPP 4
#define BMF_24BPP 5
#define BMF_32BPP 6

#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004

#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

typedef struct _SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;   // the first byte of the bits
  PVOID pvScan0;  // the top row
  LONG lDelta;    // bytes from one row to the next below it
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

// ---- clipping, brushes, colour translation ----
#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
#define FC_RECT 1
#define FC_COMPLEX 3
#define TC_RECTANGLES 0

typedef struct _CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

typedef struct _ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
} ENUMRECTS;
#define CT_RECTANGLES 0
#define CD_ANY 4

typedef struct _BRUSHOBJ {
  ULONG iSolidColor;  // 0xFFFFFFFF: not a solid colour of the surface
  PVOID pvRbrush;
  FLONG flColorType;
} BRUSHOBJ, *PBRUSHOBJ;

#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004

typedef struct _XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;  // the destination pixel of each source index
} XLATEOBJ, *PXLATEOBJ;

typedef struct tagCOLORADJUSTMENT {
  WORD caSize;
  WORD caFlags;
  WORD caIlluminantIndex;
  WORD caRedGamma;
  WORD caGreenGamma;
  WORD caBlueGamma;
  WORD caReferenceBlack;
  WORD caReferenceWhite;
  SHORT caContrast;
  SHORT caBrightness;
  SHORT caColorfulness;
  SHORT caRedGreenTint;
} COLORADJUSTMENT, *PCOLORADJUSTMENT;
static_assert(sizeof(COLORADJUSTMENT) == 24);

// ---- paths ----
// A path is a list of subpaths of straight lines in 28.4 device coordinates;
// PATHOBJ_bEnum hands it out a subpath at a time.
typedef struct _PATHOBJ {
  FLONG fl;
  ULONG cCurves;  // line segments in all subpaths
} PATHOBJ, *PPATHOBJ;

#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010

typedef struct _PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;

typedef union _FLOAT_LONG {
  FLOAT e;
  LONG l;
} FLOAT_LONG, *PFLOAT_LONG;

// Line attributes: a cosmetic line (no LA_GEOMETRIC) is elWidth.l pixels
// wide and its style array counts pixels in .l; a geometric one counts in .e.
#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008

#define JOIN_ROUND 0
#define JOIN_BEVEL 1
#define JOIN_MITER 2
#define ENDCAP_ROUND 0
#define ENDCAP_SQUARE 1
#define ENDCAP_BUTT 2

typedef struct _LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  FLOAT eMiterLimit;
  ULONG cstyle;  // entries of pstyle: on, off, on, off, ...
  FLOAT_LONG* pstyle;
  FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;

typedef struct _XFORMOBJ {
  ULONG ulReserved;
} XFORMOBJ, *PXFORMOBJ;

// EngFillPath and DrvFillPath options.
#define FP_ALTERNATEMODE 1
#define FP_WINDINGMODE 2

// ---- text ----
// A glyph's one-bit image: rows of (cx + 7) / 8 bytes, most significant
// bit first, 1 where the glyph is; ptlOrigin is the image's top left from
// the glyph's origin on the baseline.
typedef struct _GLYPHBITS {
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  BYTE aj[1];
} GLYPHBITS, *PGLYPHBITS;

typedef union _GLYPHDEF {
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
} GLYPHDEF, *PGLYPHDEF;

typedef struct _GLYPHPOS {
  HGLYPH hg;  // the character's code (UTF-16)
  GLYPHDEF* pgdf;
  POINTL ptl;  // the glyph's origin on the baseline, in device coordinates
} GLYPHPOS, *PGLYPHPOS;

#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002

typedef struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;    // 0: the glyphs' own advances
  RECTL rclBkGround;  // the text's box
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;

#define FO_TYPE_RASTER 0x00000001
#define FO_TYPE_TRUETYPE 0x00000004
#define FO_HGLYPHS 0
#define FO_GLYPHBITS 1
#define FO_PATHOBJ 2

typedef struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZE sizLogResPpi;
  ULONG ulStyleSize;  // the em in pixels
  PVOID pvConsumer;
  PVOID pvProducer;
} FONTOBJ, *PFONTOBJ;

// ---- palettes ----
#define PAL_INDEXED 0x00000001
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008

// ---- DrvDitherColor ----
#define DM_DEFAULT 0x00000001
#define DM_MONOCHROME 0x00000002
#define DCR_SOLID 0
#define DCR_DRIVER 1
#define DCR_HALFTONE 2

// ---- DrvEndDoc ----
#define ED_ABORTDOC 1

// ---- EngAllocMem ----
#define FL_ZERO_MEMORY 0x00000001

// ---- driver entry points ----
typedef BOOL(WINAPI* PFN_DrvEnableDriver)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
typedef VOID(WINAPI* PFN_DrvDisableDriver)(VOID);
typedef BOOL(WINAPI* PFN_DrvQueryDriverInfo)(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded);
typedef DHPDEV(WINAPI* PFN_DrvEnablePDEV)(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns,
                                          ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev,
                                          LPWSTR pwszDeviceName, HANDLE hDriver);
typedef VOID(WINAPI* PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef BOOL(WINAPI* PFN_DrvResetPDEV)(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
typedef VOID(WINAPI* PFN_DrvDisablePDEV)(DHPDEV dhpdev);
typedef HSURF(WINAPI* PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef VOID(WINAPI* PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef BOOL(WINAPI* PFN_DrvStartDoc)(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
typedef BOOL(WINAPI* PFN_DrvEndDoc)(SURFOBJ* pso, FLONG fl);
typedef BOOL(WINAPI* PFN_DrvStartPage)(SURFOBJ* pso);
typedef BOOL(WINAPI* PFN_DrvSendPage)(SURFOBJ* pso);
typedef ULONG(WINAPI* PFN_DrvDitherColor)(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
typedef BOOL(WINAPI* PFN_DrvStretchBlt)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                        XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                                        RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
typedef BOOL(WINAPI* PFN_DrvBitBlt)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                    RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                                    ROP4 rop4);
typedef BOOL(WINAPI* PFN_DrvCopyBits)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                                      POINTL* pptlSrc);
typedef BOOL(WINAPI* PFN_DrvTextOut)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                                     RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                                     MIX mix);
typedef BOOL(WINAPI* PFN_DrvStrokePath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                                        POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
typedef BOOL(WINAPI* PFN_DrvFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                                      MIX mix, FLONG flOptions);
typedef BOOL(WINAPI* PFN_DrvPaint)(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
typedef BOOL(WINAPI* PFN_DrvStartBanding)(SURFOBJ* pso, POINTL* pptl);
typedef BOOL(WINAPI* PFN_DrvNextBand)(SURFOBJ* pso, POINTL* pptl);

// ---- engine services (gdi32) ----
extern "C" {
HBITMAP WINAPI EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
BOOL WINAPI EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
BOOL WINAPI EngDeleteSurface(HSURF hsurf);
SURFOBJ* WINAPI EngLockSurface(HSURF hsurf);
VOID WINAPI EngUnlockSurface(SURFOBJ* pso);
BOOL WINAPI EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor);
BOOL WINAPI EngMarkBandingSurface(HSURF hsurf);
HPALETTE WINAPI EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                                 FLONG flBlue);
BOOL WINAPI EngDeletePalette(HPALETTE hpal);
BOOL WINAPI EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                      POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL WINAPI EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                        POINTL* pptlSrc);
BOOL WINAPI EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                          ULONG iMode);
BOOL WINAPI EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                       BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
BOOL WINAPI EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                          LINEATTRS* plineattrs, MIX mix);
BOOL WINAPI EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                        FLONG flOptions);
BOOL WINAPI EngPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
VOID WINAPI PATHOBJ_vEnumStart(PATHOBJ* ppo);
BOOL WINAPI PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd);
VOID WINAPI PATHOBJ_vGetBounds(PATHOBJ* ppo, RECTFX* prectfx);
VOID WINAPI STROBJ_vEnumStart(STROBJ* pstro);
BOOL WINAPI STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos);
ULONG WINAPI FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph);
ULONG WINAPI BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo);
ULONG WINAPI XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor);
ULONG WINAPI CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit);
BOOL WINAPI CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul);
BOOL WINAPI EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
PVOID WINAPI EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag);
VOID WINAPI EngFreeMem(PVOID Mem);
VOID WINAPI EngUnicodeToMultiByteN(LPSTR MultiByteString, ULONG MaxBytesInMultiByteString,
                                   PULONG BytesInMultiByteString, LPWSTR UnicodeString, ULONG BytesInUnicodeString);
VOID WINAPI EngMultiByteToUnicodeN(LPWSTR UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString,
                                   LPSTR MultiByteString, ULONG BytesInMultiByteString);
VOID WINAPI EngGetCurrentCodePage(USHORT* OemCodePage, USHORT* AnsiCodePage);
VOID WINAPI EngSetLastError(ULONG iError);
ULONG WINAPI EngGetLastError(VOID);
PVOID WINAPI EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize);
}
