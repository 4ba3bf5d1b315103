// Driver entry, the PDEV and its settings: the DEVMODE defaults and the
// merge of the caller's DEVMODE (monochrome, 200 x 200 dpi and a 1728-pixel
// fax line whatever is asked; the caller picks orientation and paper), the
// paper metrics, the spooler form, and the device capabilities handed to the
// engine. The caller's DEVMODE is read only within its own dmSize and
// dmDriverExtra.
#include <algorithm>
#include <cstring>
#include <vector>

#include "faxgraph.h"
#include "faxpage.h"

namespace faxgraph {

namespace {

// DrvEnableDriver gives the engine the function table, through which it creates and releases
// PDEVs. DrvEnablePDEV builds one in a fixed order: printer data, merged DEVMODE, spooler form,
// paper metrics, surface size, then the capabilities derived from them. DrvCompletePDEV stores the
// engine's handle, DrvResetPDEV moves an open document from one PDEV to its successor, and
// DrvDisablePDEV frees what is left. Two signatures in the PDEV are checked before a handle from
// the engine is used, and the surface and document code relies on the sizes and flags kept there.
const WCHAR kDefaultDevice[] = u"Vorel Tessaline Fax";
constexpr DWORD kDefaultFields = 0x12C03;
constexpr WORD kFaxLine = 1728;
constexpr ULONG kDeviceResolution = 200;

struct PaperForm {
  const WCHAR* name;
  DWORD width, length;  // hundredths of a millimetre
};
// Sizes 1 and 5 have their own metrics; any other number, including a form position found by name,
// gets those of A4.
const PaperForm& FormOf(short paperSize) {
  static const PaperForm kLetter{u"Letter", 21590, 27940}, kLegal{u"Legal", 21590, 35560}, kA4{u"A4", 21000, 29700};
  return paperSize == 1 ? kLetter : paperSize == 5 ? kLegal : kA4;
}

void SetFormName(DEVMODEW& dm, const WCHAR* name) { BoundedWideCopy(dm.dmFormName, name, CCHFORMNAME); }

// A nonzero a4 makes A4 the default paper instead of Letter. The first memset matters, as fields
// not set below must read as zero.
void Defaults(ZyFaxDm* dm, LPCWSTR deviceName, DWORD a4) {
  memset(dm, 0, sizeof *dm);
  DEVMODEW& d = dm->dmPublic;
  BoundedWideCopy(d.dmDeviceName, deviceName && *deviceName ? deviceName : kDefaultDevice, CCHDEVICENAME);
  d.dmSpecVersion = 0x401;
  d.dmDriverVersion = 0x5000;
  d.dmSize = sizeof(DEVMODEW);
  d.dmDriverExtra = sizeof(FaxPrivate);
  d.dmFields = kDefaultFields;
  d.dmOrientation = kPortrait;
  d.dmPaperSize = a4 ? 9 : 1;
  SetFormName(d, a4 ? u"A4" : u"Letter");
  d.dmScale = 100;
  d.dmCopies = 1;
  d.dmDefaultSource = 15;
  d.dmPrintQuality = kDeviceResolution;
  d.dmYResolution = kDeviceResolution;
  d.dmColor = 1;
  d.dmDuplex = 1;
  d.dmTTOption = 3;
  d.dmCollate = 0;
  FaxPrivate& p = dm->dmPrivate;
  // MergeDevmode looks for this mark to decide whether a private part can be used.
  memcpy(p.signature, "KWYZ", 4);
  p.dwA4 = a4;
  p.wOne28 = 1;
  p.ca = COLORADJUSTMENT{sizeof(COLORADJUSTMENT), 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
  p.dwOne220 = 1;
  p.wOne224 = 1;
  p.wFaxLineWidth = kFaxLine;
}

// The DEVMODE version a size stands for.
WORD VersionOf(WORD size, WORD specVersion) {
  // A known size overrides the version the caller states. An unknown size with a stated version of
  // 0 yields 0, which MergeDevmode rejects.
  switch (size) {
    case 188:
      return 0x320;
    case 212:
      return 0x400;
    case 220:
      return 0x401;
    default:
      return specVersion;
  }
}

// The caller's fields that lie within its dmSize.
struct Caller {
  const BYTE* bytes;
  WORD size;
  DWORD fields;
  // A field counts only if its bit is set and all its bytes lie inside the public part, so a
  // short, older DEVMODE cannot claim fields it does not contain.
  bool Has(DWORD bit, size_t offset, size_t width) const { return (fields & bit) && offset + width <= size; }
};

}  // namespace

// Lays the caller's bytes over a full set of defaults, then settles each important field on its
// own. Without a caller DEVMODE the result is plain Letter defaults. On failure out is left
// untouched, since it is written only at the end.
BOOL MergeDevmode(ZyFaxDm* out, const DEVMODEW* caller, size_t callerBytes, LPCWSTR deviceName) {
  const auto* cb = reinterpret_cast<const BYTE*>(caller);
  constexpr size_t kHeader = offsetof(DEVMODEW, dmFields);
  if (!caller) {
    Defaults(out, deviceName, 0);
    return TRUE;
  }
  // The size and version words sit before dmFields, so this check must come before they are read.
  if (callerBytes < kHeader) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WORD cSize, cExtra, cSpec;
  memcpy(&cSize, cb + offsetof(DEVMODEW, dmSize), 2);
  memcpy(&cExtra, cb + offsetof(DEVMODEW, dmDriverExtra), 2);
  memcpy(&cSpec, cb + offsetof(DEVMODEW, dmSpecVersion), 2);
  // What of the caller's DEVMODE lies within the bytes we were given.
  size_t publicBytes = std::min<size_t>({cSize, sizeof(DEVMODEW), callerBytes});
  // The private part starts at the caller's own dmSize, even when that differs from this driver's
  // structure. For example, dmSize 220 and dmDriverExtra 100 in a 250-byte buffer leave 30 private
  // bytes.
  size_t privateAt = cSize, privateBytes = 0;
  if (privateAt < callerBytes) privateBytes = std::min<size_t>({cExtra, sizeof(FaxPrivate), callerBytes - privateAt});
  DWORD a4 = 0;
  // The paper flag occupies bytes 8 to 11 of the private part, hence the 12. It is read ahead of
  // the rest because Defaults needs it to choose the paper.
  if (privateBytes >= 12 && cExtra >= 12) memcpy(&a4, cb + privateAt + 8, 4);

  ZyFaxDm defaults;
  Defaults(&defaults, deviceName, a4);
  if (VersionOf(cSize, cSpec) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ZyFaxDm work = defaults;
  memcpy(&work.dmPublic, cb, publicBytes);
  // The overlay also brought in the caller's versions and sizes. They are put back because the
  // result has this driver's layout, whatever the caller's was.
  work.dmPublic.dmSpecVersion = defaults.dmPublic.dmSpecVersion;
  work.dmPublic.dmDriverVersion = defaults.dmPublic.dmDriverVersion;
  work.dmPublic.dmSize = defaults.dmPublic.dmSize;
  work.dmPublic.dmDriverExtra = defaults.dmPublic.dmDriverExtra;
  if (privateBytes) memcpy(&work.dmPrivate, cb + privateAt, privateBytes);
  DEVMODEW& w = work.dmPublic;
  const DEVMODEW& d = defaults.dmPublic;
  Caller c{cb, static_cast<WORD>(publicBytes), 0};
  // If dmFields is cut off, c.fields stays 0, every Has test fails and the defaults apply.
  if (publicBytes >= offsetof(DEVMODEW, dmFields) + 4) memcpy(&c.fields, cb + offsetof(DEVMODEW, dmFields), 4);
  if (publicBytes < offsetof(DEVMODEW, dmFields) + 4) w.dmFields = d.dmFields;
  // A field the caller did not set keeps the default, whatever its bytes.
  w.dmPrintQuality = kDeviceResolution;
  w.dmYResolution = kDeviceResolution;
  w.dmScale = 100;
  // Set after the private overlay, so the caller's private bytes cannot change the line width that
  // later sizes the surface.
  work.dmPrivate.wFaxLineWidth = kFaxLine;

  if (c.Has(DM_ORIENTATION, offsetof(DEVMODEW, dmOrientation), 2)) {
    short o;
    memcpy(&o, cb + offsetof(DEVMODEW, dmOrientation), 2);
    // An orientation that is neither of the two known values becomes portrait.
    w.dmOrientation = (o == kPortrait || o == kLandscape) ? o : kPortrait;
    w.dmFields |= DM_ORIENTATION;
  } else {
    w.dmOrientation = d.dmOrientation;
  }
  if (c.Has(DM_PAPERSIZE, offsetof(DEVMODEW, dmPaperSize), 2)) {
    memcpy(&w.dmPaperSize, cb + offsetof(DEVMODEW, dmPaperSize), 2);
    // A paper number wins over a form name. Clearing the name and size bits leaves one way of
    // choosing the paper, which DrvEnablePDEV then follows.
    w.dmFields = (w.dmFields & ~(DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME)) | DM_PAPERSIZE;
  } else if (c.Has(DM_FORMNAME, offsetof(DEVMODEW, dmFormName), sizeof w.dmFormName)) {
    WCHAR name[CCHFORMNAME];
    memcpy(name, cb + offsetof(DEVMODEW, dmFormName), sizeof name);
    // The caller's name may fill the field without a terminator, so one is forced before it is
    // copied as text.
    name[CCHFORMNAME - 1] = 0;
    SetFormName(w, name);
    // With the paper size bit cleared, DrvEnablePDEV looks the form up by name instead of by
    // number.
    w.dmFields = (w.dmFields & ~(DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH)) | DM_FORMNAME;
  } else {
    // Neither a number nor a name was given, so the private paper flag decides between A4 and
    // Letter.
    bool isA4 = work.dmPrivate.dwA4 != 0;
    w.dmPaperSize = isA4 ? 9 : 1;
    SetFormName(w, isA4 ? u"A4" : u"Letter");
    w.dmFields = (w.dmFields & ~(DM_PAPERLENGTH | DM_PAPERWIDTH)) | DM_PAPERSIZE | DM_FORMNAME;
  }
  if (c.Has(DM_YRESOLUTION, offsetof(DEVMODEW, dmYResolution), 2)) w.dmFields |= DM_YRESOLUTION;
  if (c.Has(DM_PRINTQUALITY, offsetof(DEVMODEW, dmPrintQuality), 2)) w.dmFields |= DM_PRINTQUALITY;
  w.dmFields |= DM_COLOR;
  w.dmColor = 1;
  // The caller's texts end within their fields.
  w.dmDeviceName[CCHDEVICENAME - 1] = 0;
  w.dmFormName[CCHFORMNAME - 1] = 0;

  out->dmPublic = w;
  // Without the mark the whole private part falls back to the defaults. With it, a short private
  // part keeps default values for the bytes it did not supply.
  out->dmPrivate = memcmp(work.dmPrivate.signature, "KWYZ", 4) == 0 ? work.dmPrivate : defaults.dmPrivate;
  return TRUE;
}

// Both marks must match. DrvEnablePDEV sets them right after allocation and FreePdev clears them.
// Their text differs from the mark in the DEVMODE's private part.
BOOL bValidatePDEV(const PDEV* pdev) {
  return pdev && memcmp(pdev->signature1, "YZKW", 4) == 0 && memcmp(pdev->signature2, "YZKW", 4) == 0;
}

bool Landscape(const PDEV& p) { return p.dm.dmPublic.dmOrientation == kLandscape; }

// Rows are padded to 32 bits: 1728 pixels take 216 bytes, and 2338 pixels take 74 double words, or
// 296 bytes.
ULONG SurfaceRowBytes(const PDEV& p) { return (static_cast<ULONG>(p.cxSurface) + 31) / 32 * 4; }

namespace {

WORD g_generalHeap = 0;

// Also serves a half-built PDEV: Allocate zeroed it, so members not yet set are null and are
// skipped. It closes neither the spool handle nor the surface.
void FreePdev(PDEV* p) {
  if (!p) return;
  Free(p->wHeap, p->pwstrLogAddress);
  Free(p->wHeap, p->pwstrDeviceName);
  Free(p->wHeap, p->pwstrPrinterName);
  Free(p->wHeap, p->pwstrDocName);
  if (p->hpal) EngDeletePalette(p->hpal);
  Free(p->wHeap, p->pForm);
  // The heap number is stored in the block about to be freed, so it is saved first.
  WORD heap = p->wHeap;
  memset(p->signature1, 0, 4);
  memset(p->signature2, 0, 4);
  Free(heap, p);
  DestroyHeap(heap);
}

// Reads the printer's data and hands the spooler-side library its part.
bool ReadPrinter(PDEV* p) {
  DWORD need = 0;
  // The first call only asks for the size; a need of 0 means there is nothing to read.
  GetPrinterW(p->hPrinter, 2, nullptr, 0, &need);
  if (need == 0) return false;
  auto* buf = static_cast<BYTE*>(Allocate(kTag, p->wHeap, need));
  if (!buf) return false;
  bool ok = false;
  if (GetPrinterW(p->hPrinter, 2, buf, need, &need)) {
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf);
    SetSplDiretPrintFlag(info->Attributes & PRINTER_ATTRIBUTE_DIRECT);
    p->pwstrPrinterName = WideDup(info->pPrinterName);
    WCHAR first[33] = {};
    BoundedWideCopy(first, info->pDriverName, 33);
    char ansi[260] = {};
    WideToAnsi(ansi, first, sizeof ansi);
    SetSplDriverName(ansi);
    // A printer without a name is accepted; only a name that could not be copied is a failure.
    ok = !info->pPrinterName || p->pwstrPrinterName;
  }
  Free(p->wHeap, buf);
  return ok;
}

// The spooler's forms, level 1, or an empty list.
std::vector<BYTE> ReadForms(HANDLE printer, DWORD* count) {
  *count = 0;
  DWORD need = 0, n = 0;
  EnumFormsW(printer, 1, nullptr, 0, &need, &n);
  if (need == 0) return {};
  // The form records hold pointers to names inside this same buffer. Returning the vector keeps
  // its storage in place, so they stay valid for as long as the caller holds it.
  std::vector<BYTE> buf(need);
  if (!EnumFormsW(printer, 1, buf.data(), need, &need, &n)) return {};
  *count = n;
  return buf;
}

// Ignores case for the letters A to Z only; other characters must match exactly.
bool SameName(LPCWSTR a, LPCWSTR b) {
  auto low = [](WCHAR c) { return static_cast<WCHAR>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c); };
  for (; *a && *b; ++a, ++b)
    if (low(*a) != low(*b)) return false;
  // At least one text has ended here, so they are equal only if both have.
  return *a == *b;
}

void FillGdiInfo(const PDEV& p, GDIINFO* gi) {
  memset(gi, 0, sizeof *gi);
  const DEVMODEW& d = p.dm.dmPublic;
  gi->ulVersion = 0x500;
  gi->ulTechnology = DT_RASPRINTER;
  // Pixels to whole millimetres, rounded down: 1728 * 254 / 2000 gives 219.
  gi->ulHorzSize = p.cxSurface * 254u / (p.ulXResolution * 10);
  gi->ulVertSize = p.cySurface * 254u / (p.ulYResolution * 10);
  gi->ulHorzRes = p.cxSurface;
  gi->ulVertRes = p.cySurface;
  gi->cBitsPixel = 1;
  gi->cPlanes = 1;
  gi->ulNumColors = 2;
  gi->ulLogPixelsX = p.ulXResolution;
  gi->ulLogPixelsY = p.ulYResolution;
  gi->ulAspectX = static_cast<ULONG>(d.dmPrintQuality);
  gi->ulAspectY = static_cast<ULONG>(d.dmYResolution);
  // The diagonal of the two resolutions: 200 by 200 gives 282.
  gi->ulAspectXY = IntegerSqrt(d.dmPrintQuality, d.dmYResolution);
  gi->xStyleStep = 1;
  gi->yStyleStep = 1;
  gi->denStyleStep = d.dmPrintQuality / 25;
  gi->ptlPhysOffset = POINTL{0, 0};
  gi->szlPhysSize = SIZEL{p.cxSurface, p.cySurface};
  gi->ulNumPalReg = (p.dm.dmPrivate.dwOptions & (1u << 14)) ? 256 : 0;
  COLORINFO& ci = gi->ciDevice;
  ci.Red = {6380, 3350, 0};
  ci.Green = {2345, 6075, 0};
  ci.Blue = {1410, 932, 0};
  ci.Cyan = {2000, 2450, 0};
  ci.Magenta = {5210, 2100, 0};
  ci.Yellow = {4750, 5100, 0};
  ci.AlignmentWhite = {3127, 3290, 0};
  ci.RedGamma = ci.GreenGamma = ci.BlueGamma = 12500;
  ci.MagentaInCyanDye = 585;
  ci.YellowInCyanDye = 120;
  ci.MagentaInYellowDye = 10000;
  gi->ulPrimaryOrder = 4;
  gi->ulHTPatternSize = HT_PATSIZE_6x6_M;
  gi->ulHTOutputFormat = HT_FORMAT_1BPP;
  gi->flHTFlags = HT_FLAG_HAS_BLACK_DYE;
}

}  // namespace

}  // namespace faxgraph

using namespace faxgraph;

namespace {

DHPDEV WINAPI DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                            ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                            HANDLE hDriver) {
  WORD heap = CreateHeap("PDEV", 1356);
  auto* p = static_cast<PDEV*>(Allocate(kTag, heap, sizeof(PDEV)));
  if (!p) return nullptr;
  memcpy(p->signature1, "YZKW", 4);
  memcpy(p->signature2, "YZKW", 4);
  p->wHeap = heap;
  p->cPat = cPat;
  p->hdev = hdev;
  // Every failure after the allocation goes through here. An error of 0 means the last error of
  // the call that failed, which is saved before FreePdev can disturb it; if that is 0 as well,
  // ERROR_INVALID_PARAMETER is reported.
  auto fail = [&](DWORD error) -> DHPDEV {
    DWORD e = error ? error : GetLastError();
    FreePdev(p);
    SetLastError(e ? e : ERROR_INVALID_PARAMETER);
    return nullptr;
  };
  // WideDup returns null for a text that is present only when memory runs out, so absent names
  // pass and failed copies do not.
  if ((pwszLogAddress && !(p->pwstrLogAddress = WideDup(pwszLogAddress))) ||
      (pwszDeviceName && !(p->pwstrDeviceName = WideDup(pwszDeviceName))))
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  p->hPrinter = hDriver;
  if (!ReadPrinter(p)) return fail(0);
  p->dwFlags = 0;
  p->cPage = 0;

  size_t callerBytes = 0;
  if (pdm)
    callerBytes = static_cast<size_t>(std::max<WORD>(pdm->dmSize, offsetof(DEVMODEW, dmFields))) + pdm->dmDriverExtra;
  if (!MergeDevmode(&p->dm, pdm, callerBytes, pwszDeviceName)) return fail(ERROR_INVALID_PARAMETER);
  DEVMODEW& d = p->dm.dmPublic;
  FaxPrivate& priv = p->dm.dmPrivate;
  p->ulXResolution = static_cast<ULONG>(d.dmPrintQuality) * d.dmScale / 100;
  p->ulYResolution = static_cast<ULONG>(d.dmYResolution) * d.dmScale / 100;

  // The spooler's forms: a paper chosen by name takes that form's position,
  // so that its metrics are the named form's.
  DWORD formCount = 0;
  std::vector<BYTE> forms = ReadForms(hDriver, &formCount);
  const auto* list = reinterpret_cast<const FORM_INFO_1W*>(forms.data());
  const FORM_INFO_1W* selected = nullptr;
  if (d.dmFields & DM_PAPERSIZE) {
    // The paper number is a position in the spooler's list counted from 1, so the list must reach
    // that far: number 9 needs at least nine forms.
    if (d.dmPaperSize >= 1 && static_cast<DWORD>(d.dmPaperSize) <= formCount) selected = &list[d.dmPaperSize - 1];
  } else if (d.dmFields & DM_FORMNAME) {
    for (DWORD i = 0; i < formCount && !selected; ++i)
      if (list[i].pName && SameName(list[i].pName, d.dmFormName)) {
        selected = &list[i];
        // Stored as a position counted from 1, which FormOf then takes as the paper number.
        d.dmPaperSize = static_cast<short>(i + 1);
      }
  }
  // There is no fallback paper: a number outside the list or an unknown name fails the whole PDEV.
  if (!selected) return fail(ERROR_INVALID_PARAMETER);

  // Paper metrics.
  const PaperForm& pf = FormOf(d.dmPaperSize);
  BoundedWideCopy(priv.szFormName, pf.name, 64);
  for (LONG& m : priv.lMargin) m = 0;
  priv.dwPaperWidth = pf.width;
  priv.dwPaperLength = pf.length;
  // Hundredths of a millimetre become tenths, the unit P and the DEVMODE work in: 27940 becomes
  // 2794.
  d.dmPaperWidth = static_cast<short>(pf.width / 10);
  d.dmPaperLength = static_cast<short>(pf.length / 10);
  bool land = Landscape(*p);
  LONG rw = static_cast<LONG>(land ? p->ulYResolution : p->ulXResolution);
  LONG rl = static_cast<LONG>(land ? p->ulXResolution : p->ulYResolution);
  // Margins round up to whole pixels, while the paper sizes below round down.
  p->lMarginTop = (P(priv.lMargin[0], rl, 2) + 9) / 10;
  p->lMarginBottom = (P(priv.lMargin[1], rl, 2) + 9) / 10;
  p->lMarginLeft = (P(priv.lMargin[2], rw, 2) + 9) / 10;
  p->lMarginRight = (P(priv.lMargin[3], rw, 2) + 9) / 10;
  p->lPaperWidth = P(d.dmPaperWidth, rw, 2) / 10;
  // A4 length: P(2970, 200, 2) is 23385, so the page is 2338 pixels long; Letter gives 2200.
  p->lPaperLength = P(d.dmPaperLength, rl, 2) / 10;
  d.dmPelsWidth = static_cast<DWORD>(P(d.dmPaperWidth, static_cast<LONG>(p->ulXResolution), 2) / 10);
  d.dmPelsHeight = static_cast<DWORD>(P(d.dmPaperLength, static_cast<LONG>(p->ulYResolution), 2) / 10);
  LONG length = p->lPaperLength - p->lMarginTop - p->lMarginBottom;
  // The fax line, not the paper width, sets the short side. A landscape A4 surface is 2338 by
  // 1728, so each column that DrvSendPage turns becomes one 1728-pixel fax row.
  p->cxSurface = static_cast<USHORT>(land ? length : priv.wFaxLineWidth);
  p->cySurface = static_cast<USHORT>(land ? priv.wFaxLineWidth : length);

  // The form record: the selected spooler form and its name.
  size_t nameLen = WideLength(selected->pName);
  // One block holds the record and its name, so FreePdev releases both at once. The zero fill ends
  // the name.
  p->pForm = static_cast<FORM_INFO_1W*>(Allocate(kTag, p->wHeap, sizeof(FORM_INFO_1W) + (nameLen + 1) * sizeof(WCHAR)));
  if (!p->pForm) return fail(ERROR_NOT_ENOUGH_MEMORY);
  *p->pForm = *selected;
  // The copied pointer still leads into the forms buffer, which is gone when this function
  // returns, so it is redirected to the block's own copy.
  p->pForm->pName = reinterpret_cast<LPWSTR>(p->pForm + 1);
  memcpy(p->pForm->pName, selected->pName, nameLen * sizeof(WCHAR));

  GDIINFO gi;
  FillGdiInfo(*p, &gi);
  // The engine's buffer may be smaller than the structure, so no more than cjCaps bytes are
  // written.
  if (pdevcaps) memcpy(pdevcaps, &gi, std::min<size_t>(cjCaps, sizeof gi));
  // Index 0 is black and index 1 white, matching surfaces in which a set bit is white.
  ULONG colors[2] = {0x000000, 0xFFFFFF};
  p->hpal = EngCreatePalette(PAL_INDEXED, 2, colors, 0, 0, 0);
  if (!p->hpal) return fail(0);
  DEVINFO di;
  memset(&di, 0, sizeof di);
  di.flGraphicsCaps = GCAPS_COLOR_DITHER;
  di.iDitherFormat = BMF_1BPP;
  di.hpalDefault = p->hpal;
  if (pdi) memcpy(pdi, &di, std::min<size_t>(cjDevInfo, sizeof di));
  for (ULONG i = 0; phsurfPatterns && i < cPat; ++i) phsurfPatterns[i] = nullptr;
  return p;
}

VOID WINAPI DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  auto* p = static_cast<PDEV*>(dhpdev);
  if (!bValidatePDEV(p)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  // DrvEnableSurface needs this handle to associate the surface with the device.
  p->hdev = hdev;
}

BOOL WINAPI DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  auto *o = static_cast<PDEV*>(dhpdevOld), *n = static_cast<PDEV*>(dhpdevNew);
  if (!bValidatePDEV(o) || !bValidatePDEV(n)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (o->dwFlags & kFlagDocOpen) {
    // The continued flag makes the next DrvStartDoc keep the page count, name and spool handle
    // instead of clearing them.
    n->dwFlags |= kFlagContinued | kFlagDocOpen;
    // A count above 0 makes DrvStartPage go on with a further page rather than open a new spool
    // document and send another header.
    n->cPage = o->cPage;
    // The document, its name and its spool handle go on in the new PDEV.
    n->hSpool = o->hSpool;
    // Ownership moves with the pointer. Left in the old PDEV, the handle could be closed by its
    // DrvEndDoc and the name freed by its FreePdev while the new one still uses them.
    o->hSpool = nullptr;
    Free(n->wHeap, n->pwstrDocName);
    n->pwstrDocName = o->pwstrDocName;
    o->pwstrDocName = nullptr;
  }
  return TRUE;
}

VOID WINAPI DrvDisablePDEV(DHPDEV dhpdev) {
  auto* p = static_cast<PDEV*>(dhpdev);
  if (!bValidatePDEV(p)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  FreePdev(p);
}

}  // namespace

namespace faxgraph {
// The entry count is repeated as a literal in DrvEnableDriver, so the two must change together.
const DRVFN kFunctions[14] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(DrvEnablePDEV)},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(DrvResetPDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(DrvEnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(DrvDisableSurface)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(DrvStartDoc)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(DrvEndDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(DrvStartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(DrvSendPage)},
    {INDEX_DrvDitherColor, reinterpret_cast<PFN>(DrvDitherColor)},
    {INDEX_DrvStretchBlt, reinterpret_cast<PFN>(DrvStretchBlt)},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(DrvStartBanding)},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(DrvNextBand)},
};
}  // namespace faxgraph

TL_EXPORT BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  if (iEngineVersion < DDI_DRIVER_VERSION_NT4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (cj < sizeof(DRVENABLEDATA) || !pded) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  pded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
  pded->c = 14;
  // The engine gets a pointer and not a copy, which works because the table has static lifetime.
  pded->pdrvfn = const_cast<DRVFN*>(kFunctions);
  g_generalHeap = CreateHeap("gener", 4096);
  return TRUE;
}

TL_EXPORT VOID WINAPI DrvDisableDriver(VOID) {
  DestroyHeap(g_generalHeap);
  g_generalHeap = 0;
}

TL_EXPORT BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  // Answers the user-mode query with 1, meaning that the driver runs in user mode.
  if (dwMode == DRVQUERY_USERMODE && pBuffer && cbBuf >= 4) {
    DWORD one = 1;
    memcpy(pBuffer, &one, 4);
    return TRUE;
  }
  if (pcbNeeded) *pcbNeeded = 4;
  // With room for 4 bytes the fault lies in the mode or a null buffer; otherwise the buffer is too
  // small.
  SetLastError(cbBuf >= 4 ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
  return FALSE;
}
