// Surfaces, documents and pages: the engine renders each page whole into one
// 1-bit surface (1 = white), which is handed to the spooler-side library
// after a 296-byte header that goes with the document's first page. A
// landscape page is turned a quarter turn clockwise while it is handed over,
// one column at a time through a single row buffer, so no second page-sized
// bitmap is needed.
#include <cstring>
#include <vector>

#include "faxgraph.h"
#include "faxpage.h"

namespace faxgraph {

PDEV* PdevOf(SURFOBJ* pso) {
  PDEV* p = pso ? static_cast<PDEV*>(pso->dhpdev) : nullptr;
  if (!bValidatePDEV(p)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return p;
}

namespace {

PDEV* Valid(DHPDEV h) {
  auto* p = static_cast<PDEV*>(h);
  if (!bValidatePDEV(p)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return p;
}

void EraseWhite(SURFOBJ* pso) { EngEraseSurface(pso, nullptr, 0xFFFFFFFF); }

// Hands `size` bytes to the spooler-side library; false (with its error)
// unless it took them all.
bool Write(PDEV& p, const void* data, DWORD size) {
  DWORD written = 0;
  SetLastError(0);
  if (!DrvSplWritePrinter(p.hSpool, const_cast<void*>(data), size, &written)) {
    if (GetLastError() == 0) SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  if (written != size) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

void BuildHeader(const PDEV& p, uk_data* h) {
  memset(h, 0, sizeof *h);
  bool land = Landscape(p);
  const DEVMODEW& d = p.dm.dmPublic;
  h->dwWidth = p.cxSurface;
  h->dwHeight = p.cySurface;
  h->wNumBytesPerScanline =
      static_cast<WORD>(land ? p.dm.dmPrivate.wFaxLineWidth / 8 : static_cast<WORD>(SurfaceRowBytes(p)));
  h->wXResolution = static_cast<WORD>(d.dmPrintQuality);
  h->wYResolution = static_cast<WORD>(land ? 200 : d.dmYResolution);
  h->bPortrait = land ? 0 : 1;
  h->iBitmapFormat = BMF_1BPP;
  if (p.pwstrDocName)
    WideToAnsi(h->szDocName, p.pwstrDocName, sizeof h->szDocName);
  else
    strcpy(h->szDocName, "Untitled");
  if (!h->szDocName[0]) strcpy(h->szDocName, "Untitled");
  h->dwSurfaceWidth = p.cxSurface;
  h->dwSurfaceHeight = p.cySurface;
  h->dwImageWidth = land ? p.cySurface : p.cxSurface;
  h->dmPelsHeight = static_cast<DWORD>(p.lPaperLength);
}

// The document name from the job, else the name the engine passed.
bool SetDocumentName(PDEV& p, LPWSTR argument, DWORD jobId) {
  DWORD need = 0;
  GetJobW(p.hPrinter, jobId, 2, nullptr, 0, &need);
  if (need) {
    auto* buf = static_cast<BYTE*>(Allocate(kTag, p.wHeap, need));
    if (buf && GetJobW(p.hPrinter, jobId, 2, buf, need, &need)) {
      auto* job = reinterpret_cast<JOB_INFO_2W*>(buf);
      if (job->pDocument) p.pwstrDocName = WideDup(job->pDocument);
    }
    Free(p.wHeap, buf);
  }
  if (!p.pwstrDocName && argument) {
    p.pwstrDocName = WideDup(argument);
    if (!p.pwstrDocName) return false;
  }
  // The spooler-side library takes the name's first 32 characters.
  WCHAR first[33] = {};
  BoundedWideCopy(first, p.pwstrDocName, 33);
  char ansi[128] = {};
  WideToAnsi(ansi, first, sizeof ansi);
  SetSplDocName(ansi);
  return true;
}

// Puts column x of the surface, bottom row first, into the row buffer.
void TurnColumn(const PDEV& p, const SURFOBJ* pso, LONG x) {
  BYTE* out = p.pRowBuffer;
  ULONG row = SurfaceRowBytes(p);
  memset(out, 0xFF, row);
  const auto* scan0 = static_cast<const BYTE*>(pso->pvScan0);
  LONG delta = pso->lDelta, h = pso->sizlBitmap.cy;
  const BYTE* col = scan0 + (x >> 3);
  int shift = 7 - (x & 7);
  LONG full = h / 8;
  // Eight source rows make one byte of the turned row.
  for (LONG k = 0; k < full; ++k) {
    const BYTE* src = col + static_cast<ptrdiff_t>(h - 1 - 8 * k) * delta;
    unsigned v = 0;
    for (int j = 0; j < 8; ++j, src -= delta) v = (v << 1) | ((*src >> shift) & 1u);
    out[k] = static_cast<BYTE>(v);
  }
  for (LONG i = full * 8; i < h; ++i) {
    const BYTE* src = col + static_cast<ptrdiff_t>(h - 1 - i) * delta;
    if (!((*src >> shift) & 1u)) out[i >> 3] &= static_cast<BYTE>(~(0x80u >> (i & 7)));
  }
}

}  // namespace

HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev) {
  PDEV* p = Valid(dhpdev);
  if (!p) return nullptr;
  ULONG row = SurfaceRowBytes(*p);
  HBITMAP bm = EngCreateBitmap(SIZEL{p->cxSurface, p->cySurface}, static_cast<LONG>(row), BMF_1BPP,
                               BMF_TOPDOWN | BMF_NOZEROINIT, nullptr);
  if (!bm) return nullptr;
  auto hs = reinterpret_cast<HSURF>(bm);
  if (!EngAssociateSurface(hs, p->hdev, HOOK_STRETCHBLT)) {
    DWORD e = GetLastError();
    EngDeleteSurface(hs);
    SetLastError(e);
    return nullptr;
  }
  if (Landscape(*p)) {
    p->pRowBuffer = static_cast<BYTE*>(Allocate(kTag, p->wHeap, row));
    if (!p->pRowBuffer) {
      EngDeleteSurface(hs);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  p->hsurf = hs;
  return hs;
}

VOID WINAPI DrvDisableSurface(DHPDEV dhpdev) {
  PDEV* p = Valid(dhpdev);
  if (!p) return;
  Free(p->wHeap, p->pRowBuffer);
  p->pRowBuffer = nullptr;
  if (p->hsurf) EngDeleteSurface(p->hsurf);
  p->hsurf = nullptr;
}

BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  PDEV* p = PdevOf(pso);
  if (!p) return FALSE;
  p->dwFlags |= kFlagDocOpen;
  if (!(p->dwFlags & kFlagContinued)) {
    p->cPage = 0;
    p->dwFlags &= ~kFlagPageStarted;
    p->hSpool = nullptr;
    Free(p->wHeap, p->pwstrDocName);
    p->pwstrDocName = nullptr;
    if (!SetDocumentName(*p, pwszDocName, dwJobId)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  EraseWhite(pso);
  return TRUE;
}

BOOL WINAPI DrvStartPage(SURFOBJ* pso) {
  PDEV* p = PdevOf(pso);
  if (!p) return FALSE;
  if (p->dwFlags & kFlagPageStarted) return TRUE;
  if (p->cPage == 0) {
    SetLastError(0);
    HANDLE spool = DrvSplStartDoc(p->hPrinter, 0);
    if (!spool) {
      if (GetLastError() == 0) SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    p->hSpool = spool;
    uk_data header;
    BuildHeader(*p, &header);
    Write(*p, &header, sizeof header);  // a refused header breaks the document; its pages then fail
  } else {
    DrvSplStartPage(p->hSpool);
  }
  p->dwFlags |= kFlagPageStarted;
  ++p->cPage;
  p->dwFlags &= ~kFlagContinued;
  return TRUE;
}

BOOL WINAPI DrvSendPage(SURFOBJ* pso) {
  PDEV* p = PdevOf(pso);
  if (!p) return FALSE;
  if (pso->iType != STYPE_BITMAP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  p->dwFlags &= ~kFlagPageStarted;
  if (!p->hSpool) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool ok = true;
  if (!Landscape(*p) || !p->pRowBuffer) {
    ok = Write(*p, pso->pvScan0, pso->cjBits);
  } else {
    ULONG row = SurfaceRowBytes(*p);
    for (LONG x = 0; ok && x < pso->sizlBitmap.cx; ++x) {
      TurnColumn(*p, pso, x);
      ok = Write(*p, p->pRowBuffer, row);
    }
  }
  DWORD error = ok ? 0 : GetLastError();
  SetLastError(0);
  if (!DrvSplEndPage(p->hSpool) && ok) {
    ok = false;
    error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  }
  EraseWhite(pso);
  if (!ok) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG) {
  PDEV* p = PdevOf(pso);
  if (!p) return FALSE;
  // A document that never started a page has nothing in the spooler-side library.
  if (p->hSpool) {
    DrvSplClose(p->hSpool);
    DrvSplEndDoc(p->hSpool);
    p->hSpool = nullptr;
  }
  p->dwFlags &= ~(kFlagDocOpen | kFlagContinued);
  Free(p->wHeap, p->pwstrDocName);
  p->pwstrDocName = nullptr;
  return TRUE;
}

ULONG WINAPI DrvDitherColor(DHPDEV dhpdev, ULONG, ULONG, ULONG*) {
  if (!Valid(dhpdev)) return 0;
  return DCR_HALFTONE;
}

BOOL WINAPI DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                          ULONG) {
  return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, HALFTONE);
}

// Banding: only for a surface marked for banding, which this driver never
// does; eight bands make a page.
BOOL WINAPI DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  PDEV* p = PdevOf(pso);
  if (!p || !pptl) return FALSE;
  *pptl = POINTL{0, 0};
  p->cBand = 0;
  p->ptlBand = POINTL{0, 0};
  return TRUE;
}

BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  PDEV* p = PdevOf(pso);
  if (!p || !pptl) return FALSE;
  if (pso->iType != STYPE_BITMAP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (p->cBand == 0) {
    ++p->cPage;
    p->dwFlags &= ~kFlagPageStarted;
  }
  bool ok = !p->hSpool || Write(*p, pso->pvScan0, pso->cjBits);
  EraseWhite(pso);
  ++p->cBand;
  if (p->cBandSize == 0) p->cBandSize = static_cast<ULONG>(Landscape(*p) ? pso->sizlBitmap.cx : pso->sizlBitmap.cy);
  if (p->cBand >= 8) {
    *pptl = POINTL{-1, -1};
    if (p->hSpool) DrvSplEndPage(p->hSpool);
    p->cBand = 0;
  } else {
    if (Landscape(*p))
      p->ptlBand = POINTL{p->ptlBand.x + static_cast<LONG>(p->cBandSize), 0};
    else
      p->ptlBand = POINTL{0, p->ptlBand.y + static_cast<LONG>(p->cBandSize)};
    *pptl = p->ptlBand;
  }
  return ok ? TRUE : FALSE;
}

}  // namespace faxgraph
