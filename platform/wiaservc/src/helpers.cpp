// The wias* helpers of a validation and a transfer: property contexts, the
// scan rectangle, the valid formats, the check of values against their
// valid values, and the image information (sizes and BMP header) of a
// transfer.
#include <cstring>

#include "internal/store.h"
#include "wiaservc/items.h"

using namespace tl::wia;

namespace {

// Properties a validation commonly derives; a property context carries those
// of them the item has, unchanged, besides the ones the write named.
const PROPID kDependent[] = {WIA_IPS_CUR_INTENT,     WIA_IPS_XRES,
                             WIA_IPS_YRES,           WIA_IPS_XPOS,
                             WIA_IPS_YPOS,           WIA_IPS_XEXTENT,
                             WIA_IPS_YEXTENT,        WIA_IPA_DATATYPE,
                             WIA_IPA_DEPTH,          WIA_IPA_FORMAT,
                             WIA_IPA_TYMED,          WIA_IPA_PREFERRED_FORMAT,
                             WIA_IPA_COMPRESSION,    WIA_IPS_PHOTOMETRIC_INTERP,
                             WIA_IPA_MIN_BUFFER_SIZE};

// Hands back a pointer into pChanged so that callers can read or set the flag in place. Null means
// the id is not part of the context, which callers report as E_INVALIDARG.
LONG* ContextSlot(WIA_PROPERTY_CONTEXT* c, PROPID id) {
  for (ULONG i = 0; i < c->cProps; ++i)
    if (c->pProps[i] == id) return reinterpret_cast<LONG*>(&c->pChanged[i]);
  return nullptr;
}

// An empty context passes even with null arrays, the state wiasFreePropContext leaves behind.
// ContextSlot then runs no iteration, so the null arrays are not followed.
bool IsContext(const WIA_PROPERTY_CONTEXT* c) { return c && (c->cProps == 0 || (c->pProps && c->pChanged)); }

// Gives a property a range of longs and folds its value into it.
HRESULT SetRange(AppItem* item, PROPID id, LONG min, LONG nom, LONG max, LONG* value) {
  Property* p = Find(item, id);
  // A property that is still empty is refused even if it is declared as a number, because there is
  // no current value to fold.
  if (!p || ClassOf(p->value.vt) != ValueClass::Long) return E_INVALIDARG;
  if (max < min) max = min;
  p->kind = ValidKind::Range;
  // The kind bits in the access flags have to agree with kind, so the other three are cleared
  // before the range bit is set.
  p->access = (p->access & ~(WIA_PROP_NONE | WIA_PROP_LIST | WIA_PROP_FLAG)) | WIA_PROP_RANGE;
  p->min = min;
  p->max = max;
  p->nom = nom < min ? min : nom > max ? max : nom;
  // A positive step set earlier is kept. A missing one becomes 1, which makes each whole number
  // between min and max valid.
  if (p->inc <= 0) p->inc = 1;
  LONG v = p->value.lVal;
  // With a range of 0 to 1700, a value of 2550 folds to 1700 and a value of -5 to 0.
  LONG folded = v < min ? min : v > max ? max : v;
  *value = folded;
  // An unchanged value is not stored again, because StoreLong would mark the property as changed
  // in the contexts of the running validation.
  return folded == v ? S_OK : StoreLong(item, p, folded);
}

// On failure *v stays as the caller set it. wiasGetImageInformation relies on this for the
// defaults of its optional properties.
HRESULT LongOf(AppItem* item, PROPID id, LONG* v) {
  Property* p = Find(item, id);
  return p ? ReadLong(p, v) : E_INVALIDARG;
}

// Put16 and Put32 write byte by byte, lowest byte first, as the BMP format wants. This depends
// neither on the alignment of the target nor on the host's byte order: 1078 (0x436) becomes 36 04
// 00 00.
void Put16(BYTE* p, unsigned v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, unsigned long v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

extern "C" {

HRESULT WINAPI wiasCreatePropContext(ULONG cPropSpec, PROPSPEC* pPropSpec, ULONG cProps, PROPID* pProps,
                                     WIA_PROPERTY_CONTEXT* pContext) {
  if (!pContext || (cPropSpec && !pPropSpec) || (cProps && !pProps) || cPropSpec > 4096 || cProps > 4096)
    return E_INVALIDARG;
  // The outputs are cleared before anything can fail, so a later error leaves an empty context
  // that wiasFreePropContext accepts.
  pContext->cProps = 0;
  pContext->pProps = nullptr;
  pContext->pChanged = nullptr;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  // The item comes from the validation running on this thread. Outside one it is null: numeric ids
  // are still taken unchecked, names are refused and no dependent properties are added.
  AppItem* item = ScopeItem();
  std::vector<PROPID> ids;
  std::vector<BOOL> changed;
  // Keeps each id once. A repeated id only merges its flag, so a property the write named stays
  // changed when pProps or kDependent lists it again as unchanged.
  auto add = [&](PROPID id, BOOL c) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) {
        changed[i] = changed[i] || c;
        return;
      }
    ids.push_back(id);
    changed.push_back(c);
  };
  for (ULONG i = 0; i < cPropSpec; ++i) {
    if (pPropSpec[i].ulKind == PRSPEC_PROPID) {
      add(pPropSpec[i].propid, TRUE);
    } else {
      Property* p = item ? Find(item, pPropSpec[i]) : nullptr;  // a name needs the item to be resolved
      if (!p) return E_INVALIDARG;
      add(p->id, TRUE);
    }
  }
  for (ULONG i = 0; i < cProps; ++i) add(pProps[i], FALSE);
  if (item)
    for (PROPID id : kDependent)
      if (Find(item, id)) add(id, FALSE);
  size_t n = ids.size();
  // At least one byte is requested, so a null result means lack of memory even when the context
  // has no properties.
  pContext->pProps = static_cast<PROPID*>(CoTaskMemAlloc(n ? n * sizeof(PROPID) : 1));
  pContext->pChanged = static_cast<BOOL*>(CoTaskMemAlloc(n ? n * sizeof(BOOL) : 1));
  if (!pContext->pProps || !pContext->pChanged) {
    CoTaskMemFree(pContext->pProps);
    CoTaskMemFree(pContext->pChanged);
    pContext->pProps = nullptr;
    pContext->pChanged = nullptr;
    return E_OUTOFMEMORY;
  }
  if (n) {
    // BOOL is an integer type, so this vector is a plain array and not the packed vector<bool>,
    // and its data can be copied as a block.
    memcpy(pContext->pProps, ids.data(), n * sizeof(PROPID));
    memcpy(pContext->pChanged, changed.data(), n * sizeof(BOOL));
  }
  pContext->cProps = static_cast<ULONG>(n);
  // The context is registered by address and NoteWrite later writes through that address. The
  // structure must therefore stay where it is until wiasFreePropContext is called.
  RegisterContext(pContext);
  return S_OK;
}

HRESULT WINAPI wiasFreePropContext(WIA_PROPERTY_CONTEXT* pContext) {
  if (!pContext) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  // Must come before the arrays are freed, or a later write could set flags in released memory. It
  // looks only at the calling thread's current scope, so a context is to be freed in the scope
  // that created it.
  UnregisterContext(pContext);
  CoTaskMemFree(pContext->pProps);
  CoTaskMemFree(pContext->pChanged);
  // With the pointers cleared, a second call finds nothing left to free.
  pContext->cProps = 0;
  pContext->pProps = nullptr;
  pContext->pChanged = nullptr;
  return S_OK;
}

HRESULT WINAPI wiasIsPropChanged(PROPID propid, WIA_PROPERTY_CONTEXT* pContext, BOOL* pbChanged) {
  if (!pbChanged || !IsContext(pContext)) return E_INVALIDARG;
  *pbChanged = FALSE;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  LONG* slot = ContextSlot(pContext, propid);
  // A property outside the context is an error, which keeps it distinct from one that is present
  // but unchanged.
  if (!slot) return E_INVALIDARG;
  *pbChanged = *slot ? TRUE : FALSE;
  return S_OK;
}

HRESULT WINAPI wiasSetPropChanged(PROPID propid, WIA_PROPERTY_CONTEXT* pContext, BOOL bChanged) {
  if (!IsContext(pContext)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  LONG* slot = ContextSlot(pContext, propid);
  if (!slot) return E_INVALIDARG;
  *slot = bChanged ? TRUE : FALSE;
  return S_OK;
}

HRESULT WINAPI wiasGetChangedValueLong(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, BOOL bNoValidation,
                                       PROPID propID, WIAS_CHANGED_VALUE_INFO* pInfo) {
  if (!pInfo || !IsContext(pContext)) return E_INVALIDARG;
  memset(pInfo, 0, sizeof *pInfo);
  LONG cur = 0, old = 0;
  HRESULT hr = wiasReadPropLong(pWiasContext, propID, &cur, &old, TRUE);
  if (hr != S_OK) return E_INVALIDARG;
  BOOL changed = FALSE;
  if (FAILED(wiasIsPropChanged(propID, pContext, &changed))) return E_INVALIDARG;
  // The answer is the context's flag, not a comparison of the two values: writing the same number
  // again also counts as a change.
  pInfo->bChanged = changed;
  pInfo->vt = VT_I4;
  pInfo->Current.lVal = cur;
  pInfo->Old.lVal = old;
  // Only a changed value is checked, and *pInfo is already filled by then, so the caller sees the
  // values even when the check fails.
  if (changed && !bNoValidation) {
    PROPSPEC ps;
    ps.ulKind = PRSPEC_PROPID;
    ps.propid = propID;
    return wiasValidateItemProperties(pWiasContext, 1, &ps);
  }
  return S_OK;
}

HRESULT WINAPI wiasUpdateScanRect(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, LONG lWidth, LONG lHeight) {
  if (!IsContext(pContext) || lWidth < 0 || lHeight < 0) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  LONG xres, yres;
  if (FAILED(LongOf(item, WIA_IPS_XRES, &xres)) || FAILED(LongOf(item, WIA_IPS_YRES, &yres)) || xres <= 0 || yres <= 0)
    return E_INVALIDARG;
  // The sizes are in thousandths of an inch and the resolutions in dots per inch: a width of 8500
  // at 300 gives 8500 * 300 / 1000 = 2550 pixels. The product is formed in long long because it
  // can exceed a LONG.
  struct Axis {
    PROPID pos, extent;
    long long largest;
  } axes[2] = {{WIA_IPS_XPOS, WIA_IPS_XEXTENT, static_cast<long long>(lWidth) * xres / 1000},
               {WIA_IPS_YPOS, WIA_IPS_YEXTENT, static_cast<long long>(lHeight) * yres / 1000}};
  for (const Axis& a : axes) {
    Property* ext = Find(item, a.extent);
    if (!ext || !Find(item, a.pos) || a.largest > 0x7FFFFFFF) return E_INVALIDARG;
    LONG largest = static_cast<LONG>(a.largest);
    // A minimum extent from an existing range is kept, otherwise it is 1 pixel. It is lowered if
    // the whole axis is smaller than that.
    LONG minExtent = ext->kind == ValidKind::Range ? ext->min : 1;
    if (minExtent > largest) minExtent = largest;
    // The position first, then the extent within what the position leaves.
    LONG pos, extent;
    // The position may go only so far that the minimum extent still fits behind it: with 2550
    // pixels and a minimum of 1 the range is 0 to 2549.
    HRESULT hr = SetRange(item, a.pos, 0, 0, largest - minExtent, &pos);
    if (FAILED(hr)) return hr;
    hr = SetRange(item, a.extent, minExtent, largest, largest, &extent);
    if (FAILED(hr)) return hr;
    // The extent's range always reaches the full axis, so its value may still run past the end. At
    // position 500 of 2550 an extent of 2550 is cut to 2050, while the range's maximum stays 2550.
    if (extent > largest - pos) {
      hr = StoreLong(item, ext, largest - pos < minExtent ? minExtent : largest - pos);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT WINAPI wiasUpdateValidFormat(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, IWiaMiniDrv* pIMiniDriver) {
  if (!IsContext(pContext) || !pIMiniDriver) return E_INVALIDARG;
  LONG tymed = 0;
  if (wiasReadPropLong(pWiasContext, WIA_IPA_TYMED, &tymed, nullptr, TRUE) != S_OK) return E_INVALIDARG;
  LONG count = 0, err = 0;
  WIA_FORMAT_INFO* list = nullptr;
  // The driver is called before this function takes the lock, and the item is looked up only
  // afterwards, so an item freed during the call is noticed.
  HRESULT hr = pIMiniDriver->drvGetWiaFormatInfo(pWiasContext, 0, &count, &list, &err);
  if (FAILED(hr)) return hr;
  // What the driver hands back is outside input: a count it cannot mean is refused.
  if (count < 0 || count > 256 || (count > 0 && !list)) return E_INVALIDARG;
  std::vector<GUID> formats;
  for (LONG i = 0; i < count; ++i)
    if (list[i].lTymed == tymed) formats.push_back(list[i].guidFormatID);
  // Nothing has been changed yet, so a driver without a format for this transfer type leaves the
  // property as it was.
  if (formats.empty()) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  Property* p = item ? Find(item, WIA_IPA_FORMAT) : nullptr;
  if (!p || !Accepts(p, ValueClass::Guid)) return E_INVALIDARG;
  p->kind = ValidKind::List;
  p->access = (p->access & ~(WIA_PROP_NONE | WIA_PROP_RANGE | WIA_PROP_FLAG)) | WIA_PROP_LIST;
  p->declared = VT_CLSID;
  p->guids = formats;
  p->guidNom = formats.front();
  bool inList = false;
  if (p->value.vt == VT_CLSID && p->value.puuid)
    for (const GUID& f : formats) inList = inList || IsEqualGUID(f, *p->value.puuid);
  // A current format that is still in the list is kept. Otherwise the first match replaces it, and
  // storing it marks the property as changed.
  return inList ? S_OK : StoreGuid(item, p, formats.front());
}

HRESULT WINAPI wiasValidateItemProperties(BYTE* pWiasContext, ULONG nPropSpec, const PROPSPEC* pPropSpec) {
  if (nPropSpec && !pPropSpec) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  for (ULONG i = 0; i < nPropSpec; ++i) {
    Property* p = Find(item, pPropSpec[i]);
    // Checks the values already stored and changes none of them. The first missing property or
    // invalid value ends the loop.
    if (!p || !IsValid(*p, p->value)) return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT WINAPI wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc) {
  if (!pmdtc) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> g(StoreLock());
  AppItem* item = ItemOf(pWiasContext);
  if (!item) return E_INVALIDARG;
  // Without this flag the fields already in *pmdtc are used, so a caller can alter them and have
  // the sizes worked out again.
  if (lFlags & WIA_INIT_CONTEXT) {
    LONG depth, compression = 0, tymed, xres, yres, width, lines;
    GUID format;
    if (FAILED(LongOf(item, WIA_IPA_DEPTH, &depth)) || FAILED(LongOf(item, WIA_IPA_TYMED, &tymed)) ||
        FAILED(LongOf(item, WIA_IPS_XRES, &xres)) || FAILED(LongOf(item, WIA_IPS_YRES, &yres)) ||
        FAILED(LongOf(item, WIA_IPS_XEXTENT, &width)) || FAILED(LongOf(item, WIA_IPS_YEXTENT, &lines)) ||
        wiasReadPropGuid(pWiasContext, WIA_IPA_FORMAT, &format, nullptr, TRUE) != S_OK)
      return E_INVALIDARG;
    // Compression is optional: the result is ignored and the value stays 0 if the property is
    // missing.
    LongOf(item, WIA_IPA_COMPRESSION, &compression);
    // The fields are filled only after all required reads have succeeded, so a failure does not
    // leave a half-filled context.
    pmdtc->lDepth = depth;
    pmdtc->lCompression = compression;
    pmdtc->guidFormatID = format;
    pmdtc->tymed = tymed;
    pmdtc->lXRes = xres;
    pmdtc->lYRes = yres;
    pmdtc->lWidthInPixels = width;
    pmdtc->lLines = lines;
  }
  bool file = IsEqualGUID(pmdtc->guidFormatID, WiaImgFmt_BMP);
  if (!file && !IsEqualGUID(pmdtc->guidFormatID, WiaImgFmt_MEMORYBMP)) return E_INVALIDARG;
  if (pmdtc->tymed != TYMED_FILE && pmdtc->tymed != TYMED_HGLOBAL && pmdtc->tymed != TYMED_CALLBACK)
    return E_INVALIDARG;
  LONG depth = pmdtc->lDepth;
  // Number of palette entries for each supported depth; -1 marks a depth that is refused below.
  int palette = depth == 1 ? 2 : depth == 8 ? 256 : depth == 24 ? 0 : -1;
  if (palette < 0 || pmdtc->lWidthInPixels <= 0 || pmdtc->lLines <= 0) return E_INVALIDARG;
  // BMP rows are padded to a multiple of 4 bytes. 2550 pixels at 1 bit give (2550 + 31) / 32 * 4 =
  // 320 bytes, and at 24 bits 7652 instead of 7650.
  long long row = (static_cast<long long>(pmdtc->lWidthInPixels) * depth + 31) / 32 * 4;
  long long image = row * pmdtc->lLines;
  // The 14-byte file header belongs to the file form only. BMP at 8 bits needs 14 + 40 + 1024 =
  // 1078 bytes, a memory BMP at 1 bit 40 + 8 = 48.
  long long header = (file ? 14 : 0) + 40 + 4LL * palette;
  if (image + header > 0x7FFFFFFF) return E_INVALIDARG;
  pmdtc->cbWidthInBytes = static_cast<LONG>(row);
  pmdtc->lImageSize = static_cast<LONG>(image);
  pmdtc->lHeaderSize = static_cast<LONG>(header);
  pmdtc->lItemSize = static_cast<LONG>(image + header);
  // Without a buffer the call only reports the sizes, which lets a caller allocate one from them.
  if (!pmdtc->pTransferBuffer) return S_OK;
  if (pmdtc->lBufferSize < header) return E_INVALIDARG;  // never written past the buffer
  BYTE* b = pmdtc->pTransferBuffer;
  // Fields not written below rely on this zeroing: the reserved ones, the compression field at
  // offset 16 and the fourth byte of each palette entry.
  memset(b, 0, static_cast<size_t>(header));
  if (file) {
    b[0] = 'B', b[1] = 'M';
    Put32(b + 2, static_cast<unsigned long>(image + header));
    // Offset of the pixel data. It equals the header size because that already includes the
    // palette.
    Put32(b + 10, static_cast<unsigned long>(header));
    // From here on b points at the 40-byte info header, so the same offsets serve both forms.
    b += 14;
  }
  // An inch is 0.0254 metres, so 300 dots per inch become 300 * 10000 / 254 = 11811 per metre.
  auto perMetre = [](LONG dpi) { return static_cast<unsigned long>(dpi > 0 ? dpi * 10000L / 254 : 0); };
  Put32(b, 40);
  Put32(b + 4, static_cast<unsigned long>(pmdtc->lWidthInPixels));
  Put32(b + 8, static_cast<unsigned long>(pmdtc->lLines));  // positive: the bitmap's bottom-up form
  Put16(b + 12, 1);
  Put16(b + 14, static_cast<unsigned>(depth));
  Put32(b + 20, static_cast<unsigned long>(image));
  Put32(b + 24, perMetre(pmdtc->lXRes));
  Put32(b + 28, perMetre(pmdtc->lYRes));
  Put32(b + 32, static_cast<unsigned long>(palette));
  BYTE* pal = b + 40;
  if (depth == 1) {
    LONG photometric = 0;
    LongOf(item, WIA_IPS_PHOTOMETRIC_INTERP, &photometric);
    // Each palette entry has 4 bytes, of which the three colour bytes are set. The second entry is
    // the inverse of the first, so white-is-zero gives FF FF FF 00 followed by zeros.
    BYTE first = photometric == WIA_PHOTO_WHITE_0 ? 0xFF : 0x00;  // 0: black then white
    memset(pal, first, 3);
    memset(pal + 4, first ^ 0xFF, 3);
  } else if (depth == 8) {
    // A grey ramp: entry i has i in all three colours, so a pixel byte is its own brightness.
    for (int i = 0; i < 256; ++i) memset(pal + 4 * i, i, 3);
  }
  return S_OK;
}
}
