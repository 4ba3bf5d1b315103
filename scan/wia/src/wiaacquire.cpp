// The WIA minidriver's acquisition: the child's settings copied into its
// context, the checks of a transfer, the scan set-up through the engine, the
// band loop with 1-bit packing, and the hand-over by callback or into the
// transfer buffer. Every engine call is made under the object's critical
// section (the button thread shares the engine); the acquisition lock keeps
// one acquisition per object at a time.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pack.h"
#include "scandevice.h"
#include "tonecurve.h"
#include "wiajob.h"
#include "win/oleauto.h"

namespace {

#ifdef WIADRV_MODEL_A
constexpr bool kModelA = true;
#else
constexpr bool kModelA = false;
#endif

constexpr HRESULT kDeviceLocked = static_cast<HRESULT>(0x8021000D);
constexpr HRESULT kPaperEmpty = static_cast<HRESULT>(0x80210003);
constexpr DWORD kNoPaper = 0x8100F014;
constexpr DWORD kSetupFailed = 0xC300F206;
constexpr DWORD kGammaBytes = 65536 * 2;

struct CsGuard {
  explicit CsGuard(CRITICAL_SECTION* c) : cs(c) { EnterCriticalSection(cs); }
  ~CsGuard() { LeaveCriticalSection(cs); }
  CRITICAL_SECTION* cs;
};

LONG ReadLong(BYTE* item, PROPID id, LONG fallback) {
  LONG v = 0;
  return wiasReadPropLong(item, id, &v, nullptr, FALSE) == S_OK ? v : fallback;
}

WORD Word(long long v) { return static_cast<WORD>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }

}  // namespace

BYTE* SCANDRV_DEVICE::KeptBuffer(BYTE** buffer, size_t* capacity, size_t size) {
  if (*buffer && *capacity >= size) return *buffer;
  BYTE* old = *buffer;
  delete[] old;
  *capacity = 0;
  *buffer = new (std::nothrow) BYTE[size];
  if (*buffer) *capacity = size;
  return *buffer;
}

void SCANDRV_DEVICE::FreeKept() {
  delete tones_;
  tones_ = nullptr;
  colourKey_ = greyKey_ = ToneKey();
  delete[] band_;
  band_ = nullptr;
  bandCapacity_ = 0;
  delete[] packLine_;
  packLine_ = nullptr;
  packLineCapacity_ = 0;
  delete[] lines_;
  lines_ = nullptr;
  linesCapacity_ = 0;
  if (enhancementHold_) FreeLibrary(enhancementHold_);
  enhancementHold_ = nullptr;
}

STDMETHODIMP SCANDRV_DEVICE::drvWriteItemProperties(BYTE* context, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG* error) {
  if (error) *error = 0;
  IWiaDrvItem* item = nullptr;
  HRESULT hr = wiasGetDrvItem(context, &item);
  if (FAILED(hr)) return hr;
  if (!item) return E_INVALIDARG;
  LONG flags = 0;
  hr = item->GetItemFlags(&flags);
  if (FAILED(hr)) return hr;
  if (flags & WiaItemTypeRoot) return S_OK;
  BYTE* spec = nullptr;
  hr = item->GetDeviceSpecContext(&spec);
  if (FAILED(hr)) return hr;
  if (!spec) return E_INVALIDARG;
  ScanItemContext c;
  memcpy(&c, spec, sizeof c);

  memset(c.deviceId, 0, sizeof c.deviceId);
  BYTE* root = nullptr;
  BSTR id = nullptr;
  if (SUCCEEDED(wiasGetRootItem(context, &root)) &&
      wiasReadPropStr(root, WIA_DIP_DEV_ID, &id, nullptr, FALSE) == S_OK && id) {
    WideCharToMultiByte(CP_ACP, 0, id, -1, c.deviceId, sizeof c.deviceId - 1, nullptr, nullptr);
  } else if (deviceId_) {
    WideCharToMultiByte(CP_ACP, 0, deviceId_, -1, c.deviceId, sizeof c.deviceId - 1, nullptr, nullptr);
  }
  SysFreeString(id);
  c.deviceId[sizeof c.deviceId - 1] = 0;

  c.actualXRes = ReadLong(context, 117010, 150);
  c.actualYRes = ReadLong(context, 117011, 150);
  ScanParameter& t = c.scan;
  t.XResolution = Word(ReadLong(context, WIA_IPS_XRES, 150));
  t.YResolution = Word(ReadLong(context, WIA_IPS_YRES, 150));
  t.XOrigin = Word(ReadLong(context, WIA_IPS_XPOS, 0));
  t.YOrigin = Word(ReadLong(context, WIA_IPS_YPOS, 0));
  t.Width = Word(ReadLong(context, WIA_IPS_XEXTENT, 425));
  t.Length = Word(ReadLong(context, WIA_IPS_YEXTENT, 582));
  c.xPos = t.XOrigin;
  c.yPos = t.YOrigin;
  c.xExtent = t.Width;
  c.yExtent = t.Length;
  LONG depth = ReadLong(context, WIA_IPA_DEPTH, 24);
  t.Mode = depth == 24 ? 3 : depth == 1 ? 1 : 2;
  t.BitsPerPixel = static_cast<BYTE>(depth);
  t.Reserved19[1] = static_cast<BYTE>(ReadLong(context, 6155, 1) + 127);  // contrast
  t.Reserved19[2] = static_cast<BYTE>(ReadLong(context, 6154, 1) + 127);  // brightness
  t.Reserved19[3] = 0;
  t.Threshold = static_cast<BYTE>(ReadLong(context, 6159, 128));
  memcpy(spec, &c, sizeof c);
  return S_OK;
}

// The scan set-up: the engine's scan record from the item's settings, the
// calibration and the tone curves. 0, or the set-up's error code.
DWORD SCANDRV_DEVICE::SetUpScan(const ScanItemContext& c, WiaTransferJob& job) {
  const ScanGeometry& g = job.Geometry();
  int result = 0;
  packing_ = false;
  ScannerAbilityEx ability = {};
  {
    CsGuard guard(&cs_);
    if (!CallGetScannerAbilityEx(&ability, &result) || result != 1) return kSetupFailed;
    BYTE calibration = 0;
    if (CallGetCalibrationStatus(&calibration, &result) && result == 1 && (calibration == 1 || calibration == 2)) {
      CalibrationRecord r = {0, 1, 300};
      CallDoCalibration(&r, &result);
    }
  }
  int b = TemplateBrightness(c.scan) + 1, cc = TemplateContrast(c.scan) + 1;
  const int toneB = b > 255 ? 255 : b, toneC = cc > 255 ? 255 : cc;
  if (!tones_) tones_ = CreateToneCurveSet(toneB, toneC).release();
  if (!tones_) return 1;
  ToneCurveSet* curves = tones_;
  curves->b = toneB;
  curves->c = toneC;

  ScanParameter p = c.scan;
  p.BitsPerPixel = static_cast<BYTE>(g.depth);
  p.Mode = static_cast<BYTE>(g.mode);
  long long xres = g.actualXRes, yres = g.actualYRes, x = g.scanX, y = g.scanY, width = g.scanWidth,
            length = g.scanLines;
  bool flatbed = kModelA || InterlockedCompareExchange(&documentHandling_, 0, 0) == 2;
  p.Source = flatbed ? 0 : 1;
  if (!flatbed) {
    // Centre the page on the 8.5-inch feeder path.
    x += 850 * xres / 200 - width / 2;
    if (x < 0) x = 0;
  }
  BYTE* raw = reinterpret_cast<BYTE*>(&p);
  memset(raw + 12, 0, 4);
  memset(raw + 19, 0, 16);
  raw[23] = 0xFF;
  if (g.depth == 1) {
    packing_ = true;
    width = width / 8 * 8;
    if (width == 0) return kSetupFailed;
    p.BitsPerPixel = 8;
    p.Mode = 2;
    packThreshold_ = static_cast<BYTE>(256 - (b > 255 ? 255 : b));
    p.Threshold = packThreshold_;
  }
  WORD base = 0, bedWidth = 0;
  memcpy(&base, ability.Bytes + 92, 2);
  memcpy(&bedWidth, ability.Bytes + 84, 2);
  const long long U = base ? base : 1200, W = bedWidth;
  if (xres <= 0 || yres <= 0) return kSetupFailed;
  x = x * U / xres;
  y = y * U / yres;
  length = (length * U + yres - 1) / yres;
  long long w = g.depth == 1 ? (width + 7) / 8 * 8 : width;
  width = (w * U + xres - 1) / xres;
  if (W > 0 && x + width >= W) {
    long long e = x + width - W, h = e / 2, gg = e - h;
    if (x >= h && width >= gg) {
      x -= h, width -= gg;
    } else if (x >= gg && width >= h) {
      x -= gg, width -= h;
    } else if (x >= e) {
      x -= e;
    } else {
      // No width left once the rest is cut off.
      if (width <= e) return kSetupFailed;
      width -= e;
    }
  }
  if (width <= 0) return kSetupFailed;
  p.XResolution = Word(xres);
  p.YResolution = Word(yres);
  p.XOrigin = Word(x);
  p.YOrigin = Word(y);
  p.Width = Word(width);
  p.Length = Word(length);
  p.Mode = p.Mode == 2 ? 2 : 4;

  CsGuard guard(&cs_);
  if (p.Source == 1) {
    ADFMode adf = {};
    if (!CallGetADFMode(&adf, &result) || result == 0 || adf.DocumentReady == 0) return kNoPaper;
  }
  if (!CallSetScanParameter(&p, &result) || result == 0) return kSetupFailed;

  // The tables of the last set-up of the same kind are used again when they
  // were computed from the same values.
  const WORD* tables[3];
  if (g.depth == 24 || g.depth == 48) {
    int variant = flatbed && g.actualXRes > 150 ? 1 : 0;
    ToneKey key;
    key.valid = true, key.b = toneB, key.c = toneC, key.variant = variant, key.matching = job.ColourMatching();
    if (!(colourKey_ == key)) {
      colourKey_.valid = false;
      if (!ToneColourSetup(curves, variant, key.matching, 65536)) return 1;
      colourKey_ = key;
    }
    tables[0] = curves->red.data(), tables[1] = curves->green.data(), tables[2] = curves->blue.data();
  } else {
    ToneKey key;
    key.valid = true, key.b = toneB, key.c = toneC, key.gamma = g.depth == 8 || g.depth == 16 ? 2.2 : 1.0;
    if (!(greyKey_ == key)) {
      greyKey_.valid = false;
      if (!ToneGreySetup(curves, key.gamma, 65536)) return 1;
      greyKey_ = key;
    }
    tables[0] = tables[1] = tables[2] = curves->grey.data();
  }
  for (BYTE channel = 1; channel <= 3; ++channel) {
    GammaRecord r = {tables[channel - 1], &channel, kGammaBytes};
    if (!CallSetSecondGamma(&r, &result)) CallSetGammaTable(&r, &result);
  }
  return 0;
}

// One engine read of `bytes` bytes; in 1-bit packing mode grey lines are read
// and packed against the threshold.
bool SCANDRV_DEVICE::ReadEngine(BYTE* to, DWORD bytes) {
  BYTE status = 0;
  int result = 0;
  if (!packing_) {
    ReadScanRecord r = {&status, to, bytes};
    CsGuard guard(&cs_);
    return CallReadScan(&r, &result) && result == 1 && status == 0;
  }
  if (packedBytesPerLine_ == 0) return false;
  size_t grey = static_cast<size_t>(bytes / packedBytesPerLine_) * greyBytesPerLine_;
  BYTE* buffer = KeptBuffer(&packLine_, &packLineCapacity_, grey ? grey : 1);
  if (!buffer) return false;
  ReadScanRecord r = {&status, buffer, static_cast<DWORD>(grey)};
  {
    CsGuard guard(&cs_);
    if (!CallReadScan(&r, &result) || result != 1 || status != 0) return false;
  }
  const int T = packThreshold_ <= 211 ? packThreshold_ + 45 : packThreshold_;
  memset(to, 0, bytes);
  size_t pixels = static_cast<size_t>(bytes) * 8 < grey ? static_cast<size_t>(bytes) * 8 : grey;
  PackThreshold(buffer, pixels, T, to);
  return true;
}

HRESULT SCANDRV_DEVICE::Transfer(PMINIDRV_TRANSFER_CONTEXT t, ScanItemContext* c, LONG* error) {
  if (error) *error = 0;
  const bool callback = t->tymed == TYMED_CALLBACK;
  if (callback && (!t->pIWiaMiniDrvCallBack || !t->bTransferDataCB)) return E_INVALIDARG;
  int result = 0;
  if (InterlockedCompareExchange(&suspended_, 0, 0) == 1) {
    CsGuard guard(&cs_);
    CallInitializeScanner(&result);
    InterlockedExchange(&suspended_, 0);
  }
  WiaTransferJob job(c, engineName_);
  if (job.Setup(c->deviceId) != 0) return S_FALSE;
  if (!enhancementHold_) enhancementHold_ = job.HoldLibrary();
  const ScanGeometry& g = job.Geometry();
  if (g.scanBytesPerLine <= 0 || g.outBytesPerLine <= 0) return S_FALSE;
  const long long B = g.outBytesPerLine;
  // The buffer must hold at least one output line, and the buffer transfer
  // the whole bitmap.
  if (callback && t->lBufferSize < B) return E_INVALIDARG;
  if (!callback && (t->lBufferSize < t->lItemSize || t->lItemSize < t->lHeaderSize)) return E_INVALIDARG;

  long long budget = callback ? t->lBufferSize : (B * 75 > 65535 ? B * 75 : 65535);
  const int bandLines = BandLines(budget, g);
  const long long outPerBand = static_cast<long long>(bandLines / g.yRatio);
  long long scanBand = static_cast<long long>(g.scanBytesPerLine) * bandLines, outBand = B * (outPerBand + 8);
  const size_t capacity = static_cast<size_t>(2 * (scanBand > outBand ? scanBand : outBand));
  // A kept buffer may be larger; the band works within `capacity` all the same.
  BYTE* band = KeptBuffer(&band_, &bandCapacity_, capacity);
  if (!band) return E_OUTOFMEMORY;

  auto stop = [this, &result] {
    CsGuard guard(&cs_);
    CallStopScan(&result);
  };
  DWORD setup = SetUpScan(*c, job);
  if (setup != 0) {
    stop();
    return setup == kNoPaper ? kPaperEmpty : S_FALSE;
  }

  if (callback) {
    LONG height = 0;
    memcpy(&height, t->pTransferBuffer + 8, 4);
    height = -height;  // the image goes top-down
    memcpy(t->pTransferBuffer + 8, &height, 4);
    HRESULT hr =
        t->pIWiaMiniDrvCallBack->MiniDrvCallback(IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, 0, 0, t->lHeaderSize, t, 0);
    if (hr != S_OK) {
      stop();
      return S_FALSE;
    }
    t->cbOffset += t->lHeaderSize;
  }

  DataStatus status = {};
  {
    CsGuard guard(&cs_);
    CallGetDataStatus(&status, &result);
  }
  DWORD engineBytesPerLine = status.BytesPerLine;
  long long engineLines = status.Lines;
  if (packing_) {
    greyBytesPerLine_ = status.BytesPerLine;
    greyLines_ = status.Lines;
    packedBytesPerLine_ = status.BytesPerLine / 8;
    engineBytesPerLine = packedBytesPerLine_;
  }
  bool started;
  {
    CsGuard guard(&cs_);
    started = CallStartScan(&result) != 0;
  }
  HRESULT hr = S_OK;
  if (!started || engineBytesPerLine == 0) hr = S_FALSE;

  const size_t S = static_cast<size_t>(g.scanBytesPerLine), E = engineBytesPerLine;
  long long remainingScan = g.scanLines, remainingOut = g.yExtent, delivered = 0, written = 0;
  // Bottom-up: the first line of the image is the last in memory. A line
  // that falls outside the bitmap, or a bitmap of rows narrower than a line,
  // is not written.
  BYTE* const image = callback ? nullptr : t->pTransferBuffer + t->lHeaderSize;
  const long long stride = callback ? 0 : t->cbWidthInBytes;
  auto rowOf = [&](long long i) -> BYTE* {
    long long row = g.yExtent - 1 - (delivered + i);
    if (row < 0 || stride < B || (row + 1) * stride > t->lItemSize - t->lHeaderSize) return nullptr;
    return image + row * stride;
  };
  // Bands the job leaves as read (no scaling, no matching, no swap of red
  // and blue) of a buffer transfer go from the engine's lines straight into
  // the bitmap's rows: a grey or 1-bit page is then never copied out of the
  // band.
  const bool intoRows = !callback && !g.Scaled() && g.depth != 24 && S == static_cast<size_t>(B);
  // Each band's lines come from one engine read: straight into the band when
  // its lines are the engine's, else into a buffer of the band's engine lines,
  // from which each line goes to its place in the band (or its row), cut to
  // the band's line or filled out with white.
  const bool direct = E == S && !intoRows;
  // A callback transfer's bands that post-processing leaves in place and
  // that fit the transfer buffer are worked in that buffer itself: each
  // band then goes to the service without a copy.
  const bool inTransfer = callback && !g.Scaled() && S == static_cast<size_t>(B) &&
                          static_cast<long long>(bandLines) * static_cast<long long>(S) <= t->lBufferSize;
  BYTE* const work = inTransfer ? t->pTransferBuffer : band;
  const size_t workCapacity = inTransfer ? static_cast<size_t>(t->lBufferSize) : capacity;
  while (hr == S_OK) {
    long long n = bandLines < remainingScan ? bandLines : remainingScan;
    if (n > engineLines) n = engineLines;
    if (n <= 0) break;
    const size_t lineBytes = static_cast<size_t>(n) * E;
    BYTE* lines = direct ? work : KeptBuffer(&lines_, &linesCapacity_, lineBytes);
    bool ok = lines && ReadEngine(lines, static_cast<DWORD>(lineBytes));
    for (long long i = 0; i < n && ok && !direct; ++i) {
      BYTE* to = work + i * S;
      if (intoRows)
        if (BYTE* row = rowOf(i)) to = row;
      memcpy(to, lines + i * E, E < S ? E : S);
      if (E < S) memset(to + E, 0xFF, S - E);
    }
    if (!ok) {
      hr = S_FALSE;
      break;
    }
    engineLines -= n;
    const bool last = engineLines <= 0;
    int k = job.PostProcess(work, workCapacity, static_cast<int>(n), static_cast<int>(delivered),
                            static_cast<int>(remainingOut), last);
    if (k > remainingOut) k = static_cast<int>(remainingOut);
    const long long bytes = static_cast<long long>(k) * B;
    if (callback) {
      // In pieces that each fit the transfer buffer.
      for (long long at = 0; at < bytes && hr == S_OK;) {
        long long piece = bytes - at < t->lBufferSize ? bytes - at : t->lBufferSize;
        if (!inTransfer) memcpy(t->pTransferBuffer, band + at, static_cast<size_t>(piece));
        LONG percent = t->lItemSize ? static_cast<LONG>((t->cbOffset + piece) * 100LL / t->lItemSize) : 0;
        HRESULT r = t->pIWiaMiniDrvCallBack->MiniDrvCallback(IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, percent,
                                                             t->cbOffset, static_cast<LONG>(piece), t, 0);
        if (r != S_OK) {
          hr = r;
          break;
        }
        t->cbOffset += static_cast<LONG>(piece);
        at += piece;
      }
    } else {
      if (!intoRows) {
        for (int i = 0; i < k; ++i)
          if (BYTE* row = rowOf(i)) memcpy(row, band + static_cast<size_t>(i) * B, static_cast<size_t>(B));
      }
      written += bytes;
      LONG percent = t->lItemSize ? static_cast<LONG>((t->lHeaderSize + written) * 100LL / t->lBufferSize) : 0;
      if (t->pIWiaMiniDrvCallBack) {
        HRESULT r =
            t->pIWiaMiniDrvCallBack->MiniDrvCallback(IT_MSG_STATUS, IT_STATUS_TRANSFER_TO_CLIENT, percent, 0, 0, t, 0);
        if (r != S_OK) hr = r;
      }
    }
    remainingScan -= n;
    remainingOut -= k;
    delivered += k;
  }
  stop();
  return hr;
}

STDMETHODIMP SCANDRV_DEVICE::drvAcquireItemData(BYTE* context, LONG, PMINIDRV_TRANSFER_CONTEXT t, LONG* error) {
  if (error) *error = 0;
  DWORD wait = WaitForSingleObject(acquisitionLock_, 2000);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return kDeviceLocked;
  struct Unlock {
    SCANDRV_DEVICE* self;
    ~Unlock() {
      self->currentContext_ = nullptr;
      ReleaseMutex(self->acquisitionLock_);
    }
  } unlock{this};
  currentContext_ = context;

  IWiaDrvItem* item = nullptr;
  if (FAILED(wiasGetDrvItem(context, &item)) || !item) return S_FALSE;
  if (!t || t->lSize != static_cast<LONG>(sizeof(MINIDRV_TRANSFER_CONTEXT)) || !t->pTransferBuffer) return E_INVALIDARG;
  if (t->tymed == TYMED_FILE || t->tymed == TYMED_HGLOBAL) {
    if (!IsEqualGUID(t->guidFormatID, WiaImgFmt_BMP)) return E_INVALIDARG;
  } else if (t->tymed == TYMED_CALLBACK) {
    if (!IsEqualGUID(t->guidFormatID, WiaImgFmt_MEMORYBMP)) return E_INVALIDARG;
  } else {
    return E_INVALIDARG;
  }
  BYTE* spec = nullptr;
  HRESULT hr = item->GetDeviceSpecContext(&spec);
  if (FAILED(hr)) return hr;
  if (!spec) return E_INVALIDARG;
  ScanItemContext c;
  memcpy(&c, spec, sizeof c);

  if (!kModelA) {
    BYTE* root = nullptr;
    LONG flags = 0;
    if (FAILED(wiasGetRootItem(context, &root)) || !root) root = context;
    if (SUCCEEDED(item->GetItemFlags(&flags)) && (flags & WiaItemTypeRoot)) root = context;
    LONG select = 0;
    if (wiasReadPropLong(root, WIA_DPS_DOCUMENT_HANDLING_SELECT, &select, nullptr, FALSE) == S_OK && (select & 1)) {
      ADFMode adf = {};
      int result = 0;
      bool ran;
      {
        CsGuard guard(&cs_);
        ran = CallGetADFMode(&adf, &result) != 0;
      }
      if (!ran || result == 0 || adf.DocumentReady == 0) return kPaperEmpty;
      InterlockedExchange(&documentHandling_, 1);
    }
  }
  hr = wiasGetImageInformation(context, 0, t);
  if (FAILED(hr)) return hr;
  // The transfer buffer is the service's: the driver never frees it.
  return Transfer(t, &c, error);
}
