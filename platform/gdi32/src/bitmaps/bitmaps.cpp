// Bitmaps: device-dependent bitmaps (1 or 32 bits, word-aligned rows, top
// row first), DIB sections of every depth (rows padded to 4 bytes,
// bottom-up or top-down), and the transfers between callers' DIBs and
// bitmaps. Every BITMAPINFO from a caller is checked before use: sizes,
// depths, colour counts and 256 MiB of pixels at most.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/engine.h"

namespace tl::gdi {

namespace {

// Makes bitmap objects and moves pixels between them, callers' DIBs and device contexts. WrapDib
// presents a caller's DIB as a Bitmap over the caller's own memory, once CheckInfo has fixed its
// sides, stride and colour count, so that the copying code treats it like a bitmap that owns its
// pixels. SetDIBits and GetDIBits then go through CopyPixels. SetDIBitsToDevice and StretchDIBits
// put the wrapped DIB into a temporary source DC and offer it to the recorder, then to the
// printer, then to Blt. Handles are looked up, and objects in the table touched, with GdiLock
// held.
constexpr int kMaxSide = 32767;
// A second limit beside the side length: at 32 bits a row of 32767 pixels takes 131068 bytes, so
// 2048 such rows pass and 2049 do not.
constexpr size_t kMaxBytes = 256u << 20;

std::vector<RGBQUAD> DefaultColors(int bpp) {
  std::vector<RGBQUAD> t;
  if (bpp == 1) return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  int n = 1 << bpp;
  for (int i = 0; i < n; ++i) {
    // Dividing by n - 1 makes the ramp end at exactly 255: at 4 bits entry 1 is 17 and entry 15 is
    // 255.
    BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
    t.push_back(RGBQUAD{v, v, v, 0});
  }
  return t;
}

// The new object shares ownership of the bitmap. Callers hold GdiLock, because the handle table
// changes, and pass a bitmap that is not nullptr.
HBITMAP AddBitmap(BitmapPtr bm) {
  auto o = std::make_shared<Object>();
  o->kind = OBJ_BITMAP;
  o->bitmap = std::move(bm);
  return AddObject(o);
}

// Gives zeroed pixels, or nullptr for a size outside the limits, which callers report as an
// invalid parameter. The dib flag stays false, so Row counts from the top of memory.
BitmapPtr NewDdb(int w, int h, int bpp) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
  auto bm = std::make_shared<Bitmap>();
  bm->w = w;
  bm->h = h;
  bm->bpp = bpp;
  // Rows round up to 16 bits: 17 pixels at 1 bit take 4 bytes, and 3 pixels at 24 bits take 10.
  bm->stride = static_cast<size_t>((w * bpp + 15) / 16) * 2;
  if (bm->stride * static_cast<size_t>(h) > kMaxBytes) return nullptr;
  bm->own.assign(bm->stride * static_cast<size_t>(h), 0);
  // This points into the vector, so the vector must not be resized while the bitmap is in use.
  bm->bits = bm->own.data();
  if (bpp <= 8) bm->colors = DefaultColors(bpp);
  return bm;
}

// Pixel by pixel between surfaces of any depth through colours (a 1-bit
// source takes its colour table).
void CopyPixels(Surface& dst, int dy0, Surface& src, int sy0, int rows) {
  // The narrower width counts; where the target is wider, the loop below leaves its further
  // columns alone.
  int w = std::min(dst.Width(), src.Width());
  for (int r = 0; r < rows; ++r) {
    int dy = dy0 + r, sy = sy0 + r;
    // A row outside either surface is skipped rather than moved, so the other rows keep their
    // places.
    if (dy < 0 || dy >= dst.Height() || sy < 0 || sy >= src.Height()) continue;
    // Raw bytes can be copied only between equal formats. Channel masks on either side force the
    // slower path, since equal depths may then order their channels differently.
    if (dst.BitsPerPixel() == src.BitsPerPixel() && !dst.Masks() && !src.Masks() &&
        (dst.BitsPerPixel() > 8 || dst.Colors().size() == src.Colors().size())) {
      // An index means the same colour only if both tables agree entry by entry. The equal sizes
      // tested above keep std::equal within the second table.
      bool sameTable = dst.BitsPerPixel() > 8 ||
                       std::equal(dst.Colors().begin(), dst.Colors().end(), src.Colors().begin(),
                                  [](const RGBQUAD& a, const RGBQUAD& b) { return memcmp(&a, &b, 4) == 0; });
      if (sameTable) {
        memcpy(dst.Row(dy), src.Row(sy), (static_cast<size_t>(w) * dst.BitsPerPixel() + 7) / 8);
        continue;
      }
    }
    // A raw value or index of the source has no meaning in the target's format, so each pixel is
    // turned into a COLORREF and matched again.
    for (int x = 0; x < w; ++x) WritePixel(dst, x, dy, PixelOf(dst, ColorOfPixel(src, ReadPixel(src, x, sy)), nullptr));
  }
}

}  // namespace

// Outputs are written once the header's fields have passed, but the size test comes last: on false
// they may be unset or describe a bitmap that is too large, and must not be used.
bool CheckInfo(const BITMAPINFO* bi, size_t* colors, size_t* stride, int* w, int* h, bool* topDown) {
  if (!bi) return false;
  const BITMAPINFOHEADER& hd = bi->bmiHeader;
  if (hd.biSize < sizeof(BITMAPINFOHEADER) || hd.biSize > 124 || hd.biPlanes != 1) return false;
  int bpp = hd.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // The run-length formats are refused here, so rows have a fixed stride and can be addressed
  // directly.
  if (hd.biCompression != BI_RGB && !(hd.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return false;
  // A longer header holds the three masks at bytes 40 to 51: one too short to
  // hold them is damaged (the masks would be read past it).
  if (hd.biCompression == BI_BITFIELDS && hd.biSize != sizeof(BITMAPINFOHEADER) && hd.biSize < 52) return false;
  // Testing the range before the sign is dropped keeps the negation below from overflowing.
  if (hd.biWidth <= 0 || hd.biWidth > kMaxSide || hd.biHeight == 0 || hd.biHeight < -kMaxSide || hd.biHeight > kMaxSide)
    return false;
  size_t n = 0;
  if (bpp <= 8) {
    // Zero means a full table, 256 entries at 8 bits. A count above that is refused, which bounds
    // how far WrapDib reads; deeper formats keep a count of 0.
    n = hd.biClrUsed ? hd.biClrUsed : (1u << bpp);
    if (n > (1u << bpp)) return false;
  }
  *colors = n;
  *w = hd.biWidth;
  *h = hd.biHeight < 0 ? -hd.biHeight : hd.biHeight;
  *topDown = hd.biHeight < 0;
  *stride = (static_cast<size_t>(*w) * bpp + 31) / 32 * 4;
  // The product cannot wrap even in 32 bits: the largest, 131068 x 32767, is just below 2^32.
  return *stride * static_cast<size_t>(*h) <= kMaxBytes;
}

// The pixels are not copied, so the caller's memory must outlive the result; masks and colour
// table are copied. The bits may be nullptr as long as memory is supplied before a row is read, as
// CreateDIBSection does.
BitmapPtr WrapDib(const BITMAPINFO* bi, const void* bits, UINT usage) {
  size_t n, stride;
  int w, h;
  bool top;
  if (!CheckInfo(bi, &n, &stride, &w, &h, &top) || usage != DIB_RGB_COLORS) return nullptr;
  auto bm = std::make_shared<Bitmap>();
  bm->w = w;
  bm->h = h;
  bm->bpp = bi->bmiHeader.biBitCount;
  bm->stride = stride;
  bm->dib = true;
  bm->topDown = top;
  // The const is dropped because GetDIBits writes into its caller's buffer through the same
  // wrapper.
  bm->bits = static_cast<uint8_t*>(const_cast<void*>(bits));
  bm->compression = bi->bmiHeader.biCompression;
  const uint8_t* after = reinterpret_cast<const uint8_t*>(bi) + bi->bmiHeader.biSize;
  if (bm->compression == BI_BITFIELDS) {
    // The masks follow a 40-byte header; later headers hold them inside.
    const uint8_t* m =
        bi->bmiHeader.biSize == sizeof(BITMAPINFOHEADER) ? after : reinterpret_cast<const uint8_t*>(bi) + 40;
    memcpy(bm->masks, m, sizeof bm->masks);
    // With no mask set no channel could be read from a pixel, so such a header is refused.
    if (!bm->masks[0] && !bm->masks[1] && !bm->masks[2]) return nullptr;
  }
  const auto* table = reinterpret_cast<const RGBQUAD*>(after);
  // Above 8 bits n is 0, so masks lying at this address are not taken for colours.
  bm->colors.assign(table, table + n);
  return bm;
}

}  // namespace tl::gdi

using namespace tl::gdi;

extern "C" {

HBITMAP WINAPI CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
  if (planes != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BitmapPtr bm = NewDdb(w, h, static_cast<int>(bpp));
  if (!bm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The caller's rows must be word-aligned like the bitmap's: 17 x 2 pixels at 1 bit need 8 bytes.
  // No lock is needed yet, as no handle leads to the bitmap.
  if (bits) memcpy(bm->bits, bits, bm->own.size());
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return AddBitmap(bm);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Dc* dc = DcAt(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A zero side yields a 1 x 1 monochrome bitmap instead of an error; a negative side goes on to
  // NewDdb and fails.
  if (cx == 0 || cy == 0) return AddBitmap(NewDdb(1, 1, 1));
  // A memory DC still holding a monochrome bitmap makes monochrome ones.
  int bpp = dc->memory && dc->surface && dc->surface->BitsPerPixel() == 1 ? 1 : 32;
  BitmapPtr bm = NewDdb(cx, cy, bpp);
  if (!bm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return AddBitmap(bm);
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* bi, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so that every failure below leaves the caller with nullptr instead of a stale
  // pointer.
  if (bits) *bits = nullptr;
  if (section) {
    SetLastError(ERROR_INVALID_PARAMETER);  // file mappings are not carried
    return nullptr;
  }
  // Wrapping without bits takes over the header's format, row order, masks and colours; memory of
  // the bitmap's own follows.
  BitmapPtr bm = WrapDib(bi, nullptr, usage);
  if (!bm) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  bm->own.assign(bm->stride * static_cast<size_t>(bm->h), 0);
  bm->bits = bm->own.data();
  if (bm->bpp <= 8 && bm->colors.empty()) bm->colors = DefaultColors(bm->bpp);
  // The caller draws straight into this memory, which belongs to the bitmap object and goes away
  // with it.
  if (bits) *bits = bm->bits;
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return AddBitmap(bm);
}

HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* bih, DWORD init, const void* bits, const BITMAPINFO* bi,
                              UINT usage) {
  if (!bih || bih->biWidth <= 0 || bih->biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  // Only 1 bit is kept as a depth; any other becomes 32 bits, and SetDIBits converts the pixels.
  HBITMAP bm = bih->biBitCount == 1 ? CreateBitmap(bih->biWidth, h, 1, 1, nullptr)
                                    : CreateBitmap(bih->biWidth, h, 1, 32, nullptr);
  if (!bm) return nullptr;
  // A result of 0 rows counts as failure, and the bitmap is deleted so that its handle does not
  // leak. Without CBM_INIT the pixels stay zero.
  if ((init & CBM_INIT) && bits && bi && !SetDIBits(hdc, bm, 0, static_cast<UINT>(h), bits, bi, usage)) {
    DeleteObject(bm);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return bm;
}

int WINAPI SetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bi, UINT usage) {
  if (!bits) return 0;
  BitmapPtr src = WrapDib(bi, bits, usage);
  if (!src) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(hbm, OBJ_BITMAP);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Bitmap& dst = *o->bitmap;
  // Scan lines count from the bottom of the picture.
  if (start >= static_cast<UINT>(src->h)) return 0;
  // The test above keeps this subtraction from wrapping: of 100 rows, start 90 with 20 lines
  // leaves 10.
  lines = std::min<UINT>(lines, static_cast<UINT>(src->h) - start);
  if (dst.w != src->w && dst.dib) {
    // Widths may differ; CopyPixels takes the narrower.
  }
  int rows = static_cast<int>(lines);
  int top = src->h - static_cast<int>(start) - rows;  // first picture row (top-based) written
  CopyPixels(dst, top, *src, top, rows);
  dst.Changed(RECT{0, top, dst.w, top + rows});
  return rows;
}

// Answers in three ways: without bits and with a depth of 0 it describes the bitmap; without bits
// but with a depth it fills in image size and colours; with bits it copies rows as well.
int WINAPI GetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bi, UINT usage) {
  if (!bi || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(hbm, OBJ_BITMAP);
  if (!o || bi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Bitmap& bm = *o->bitmap;
  BITMAPINFOHEADER& hd = bi->bmiHeader;
  if (!bits && hd.biBitCount == 0) {
    // The caller asks for the bitmap's own format.
    hd.biWidth = bm.w;
    hd.biHeight = bm.topDown && bm.dib ? -bm.h : bm.h;
    hd.biPlanes = 1;
    hd.biBitCount = static_cast<WORD>(bm.bpp);
    hd.biCompression = bm.compression;
    // Computed with the 4-byte row padding of a DIB, which can exceed the bitmap's own
    // word-aligned stride.
    hd.biSizeImage = static_cast<DWORD>((static_cast<size_t>(bm.w) * bm.bpp + 31) / 32 * 4 * bm.h);
    hd.biClrUsed = 0;
    return bm.h;
  }
  size_t n, stride;
  int w, h;
  bool top;
  if (!CheckInfo(bi, &n, &stride, &w, &h, &top)) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  hd.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(h));
  // The colour table the answer uses.
  std::vector<RGBQUAD> table =
      hd.biBitCount <= 8
          ? (static_cast<int>(hd.biBitCount) == bm.bpp && !bm.colors.empty() ? bm.colors : DefaultColors(hd.biBitCount))
          : std::vector<RGBQUAD>{};
  if (hd.biBitCount <= 8) {
    // A table shorter than the depth allows is filled up with black, since the caller must have
    // room for all entries: 256 of them, or 1024 bytes, at 8 bits.
    table.resize(1u << hd.biBitCount);
    memcpy(bi->bmiColors, table.data(), table.size() * sizeof(RGBQUAD));
    // Zero stands for a full table, matching what was just written; WrapDib counts the entries
    // again from this field.
    hd.biClrUsed = 0;
  } else if (hd.biCompression == BI_BITFIELDS) {
    // The answer uses fixed masks, 5 bits a channel at 16 bits and 8 at 32, in place of whatever
    // the caller had there.
    DWORD m[3] = {hd.biBitCount == 16 ? 0x7C00u : 0xFF0000u, hd.biBitCount == 16 ? 0x03E0u : 0xFF00u,
                  hd.biBitCount == 16 ? 0x001Fu : 0xFFu};
    // The colours start 40 bytes into the structure, where WrapDib looks for the masks with short
    // and longer headers alike.
    memcpy(bi->bmiColors, m, sizeof m);
  }
  if (!bits) return bm.h;
  if (w != bm.w || h != bm.h || start >= static_cast<UINT>(h)) {
    if (start >= static_cast<UINT>(h)) return 0;
  }
  BitmapPtr dst = WrapDib(bi, bits, usage);
  if (!dst) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  dst->colors = table;
  // The inner minimum keeps the subtraction from wrapping when start lies past the common height;
  // lines then becomes 0.
  lines = std::min<UINT>(
      lines, static_cast<UINT>(std::min(h, bm.h)) - std::min<UINT>(start, static_cast<UINT>(std::min(h, bm.h))));
  int rows = static_cast<int>(lines);
  int topRow = std::min(h, bm.h) - static_cast<int>(start) - rows;
  // Pictures of different height are aligned at the bottom: with start 0, a 50-row DIB takes rows
  // 50 to 99 of a 100-row bitmap.
  CopyPixels(*dst, topRow + (h - std::min(h, bm.h)), bm, topRow + (bm.h - std::min(h, bm.h)), rows);
  return rows;
}

int WINAPI SetDIBitsToDevice(HDC hdc, int xd, int yd, DWORD w, DWORD h, int xs, int ys, UINT startScan, UINT lines,
                             const void* bits, const BITMAPINFO* bi, UINT usage) {
  if (!bits) return 0;
  BitmapPtr src = WrapDib(bi, bits, usage);
  if (!src) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  // The bits hold scan lines startScan to startScan + lines - 1 alone, in
  // their order in memory (from the bottom of a bottom-up DIB, from the top
  // of a top-down one): only that band is wrapped, so nothing past the
  // caller's lines is read, and only the rectangle's rows within it are drawn.
  int height = src->h;
  if (startScan >= static_cast<UINT>(height) || lines == 0) return 0;
  int band = static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(height) - startScan));
  // For 100 rows, startScan 10 and 20 lines, the band begins at row 70 of a bottom-up DIB and at
  // row 10 of a top-down one.
  int64_t bandTop = src->topDown ? startScan : height - static_cast<int64_t>(startScan) - band;  // from the top
  // Row counts a bottom-up DIB back from h, so h must be the band's height for the first row in
  // memory to be the band's lowest.
  src->h = band;
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Dc* dc = DcAt(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // ys counts from the bottom of the DIB; the rectangle's rows, from its top.
  int64_t sy = height - static_cast<int64_t>(ys) - h;
  // Rows common to rectangle and band: with height 100, ys 5 and h 30 the rectangle covers 65 to
  // 94, a band of 70 to 89 leaves 70 to 89, and drawing starts 5 rows below yd. 64 bits keep these
  // sums from overflowing.
  int64_t from = std::max(sy, bandTop), to = std::min(sy + h, bandTop + band);
  int64_t dy = yd + (from - sy);
  if (from >= to || dy > INT32_MAX) return band;  // the band holds none of it, or it lies past every device
  int cx = static_cast<int>(std::min<DWORD>(w, INT32_MAX)), rows = static_cast<int>(to - from);
  int top = static_cast<int>(dy), bsy = static_cast<int>(from - bandTop);
  Dc sdc;
  sdc.dibSource = true;
  sdc.surface = src;
  // Recording comes first, since a banded page must keep the call for its replay instead of
  // drawing it now.
  if (Recording(*dc)) return RecordBlt(hdc, *dc, xd, top, cx, rows, &sdc, xs, bsy, cx, rows, SRCCOPY, false) ? band : 0;
  BOOL r;
  // r is read only when PrinterBlt took the transfer; otherwise Blt draws it.
  if (dc->printer && PrinterBlt(*dc, xd, top, cx, rows, &sdc, xs, bsy, cx, rows, SRCCOPY, false, &r))
    return r ? band : 0;
  Blt(*dc, xd, top, cx, rows, &sdc, xs, bsy, cx, rows, SRCCOPY, false);
  return band;
}

int WINAPI StretchDIBits(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs, const void* bits,
                         const BITMAPINFO* bi, UINT usage, DWORD rop) {
  if (!bits) return 0;
  BitmapPtr src = WrapDib(bi, bits, usage);
  if (!src) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Dc* dc = DcAt(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (ws == 0 || hs == 0) return 0;
  Dc sdc;
  sdc.dibSource = true;
  sdc.surface = src;
  // ys counts from the bottom of a bottom-up DIB.
  int sy = src->topDown ? ys : src->h - ys - hs;
  if (Recording(*dc)) return RecordBlt(hdc, *dc, xd, yd, wd, hd, &sdc, xs, sy, ws, hs, rop, true) ? hs : 0;
  BOOL r;
  if (dc->printer && PrinterBlt(*dc, xd, yd, wd, hd, &sdc, xs, sy, ws, hs, rop, true, &r)) return r ? hs : 0;
  Blt(*dc, xd, yd, wd, hd, &sdc, xs, sy, ws, hs, rop, true);
  return hs;
}

LONG WINAPI GetBitmapBits(HBITMAP hbm, LONG cb, LPVOID out) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(hbm, OBJ_BITMAP);
  if (!o || cb < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Bitmap& bm = *o->bitmap;
  // Rows are handed over word-aligned whatever the bitmap's own padding: 3 pixels at 24 bits give
  // 10 bytes, though a DIB section stores 12.
  size_t wstride = static_cast<size_t>((bm.w * bm.bpp + 15) / 16) * 2;
  size_t total = wstride * static_cast<size_t>(bm.h);
  // Without a buffer the call reports the size needed and copies nothing.
  if (!out) return static_cast<LONG>(total);
  size_t n = std::min(total, static_cast<size_t>(cb));
  auto* p = static_cast<uint8_t*>(out);
  // The last row may be partial: 25 bytes of 10-byte rows are copied as 10, 10 and 5.
  for (size_t done = 0, y = 0; done < n; ++y) {
    size_t k = std::min(wstride, n - done);
    memcpy(p + done, bm.Row(static_cast<int>(y)), std::min(k, bm.stride));
    done += k;
  }
  return static_cast<LONG>(n);
}

LONG WINAPI SetBitmapBits(HBITMAP hbm, DWORD cb, const void* in) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(hbm, OBJ_BITMAP);
  if (!o || !in) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Bitmap& bm = *o->bitmap;
  size_t wstride = static_cast<size_t>((bm.w * bm.bpp + 15) / 16) * 2;
  size_t total = wstride * static_cast<size_t>(bm.h), n = std::min<size_t>(total, cb);
  const auto* p = static_cast<const uint8_t*>(in);
  // Mirrors GetBitmapBits: rows come word-aligned from the top, and bytes of the bitmap past cb
  // keep their values.
  for (size_t done = 0, y = 0; done < n; ++y) {
    size_t k = std::min(wstride, n - done);
    memcpy(bm.Row(static_cast<int>(y)), p + done, std::min(k, bm.stride));
    done += k;
  }
  return static_cast<LONG>(n);
}

// Gives nullptr unless a memory DC holds a DIB with a colour table. The caller keeps GdiLock while
// using the result, which is a plain pointer into the object.
static Bitmap* SelectedDib(HDC hdc) {
  Dc* dc = DcAt(hdc);
  if (!dc || !dc->memory) return nullptr;
  Object* o = ObjectAt(dc->s.bitmap, OBJ_BITMAP);
  return o && o->bitmap->dib && o->bitmap->bpp <= 8 ? o->bitmap.get() : nullptr;
}

UINT WINAPI GetDIBColorTable(HDC hdc, UINT first, UINT n, RGBQUAD* out) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Bitmap* b = SelectedDib(hdc);
  if (!b || !out || first >= b->colors.size()) return 0;
  // first is already below the table's size, so this cannot wrap: of 16 entries, first 10 and n 20
  // give 6.
  n = std::min<UINT>(n, static_cast<UINT>(b->colors.size()) - first);
  memcpy(out, b->colors.data() + first, n * sizeof(RGBQUAD));
  return n;
}

UINT WINAPI SetDIBColorTable(HDC hdc, UINT first, UINT n, const RGBQUAD* in) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Bitmap* b = SelectedDib(hdc);
  if (!b || !in || first >= b->colors.size()) return 0;
  n = std::min<UINT>(n, static_cast<UINT>(b->colors.size()) - first);
  // Pixels keep their indices, so those already drawn take on the new colours when next read. The
  // table does not grow; entries past its end are dropped and left out of the count returned.
  memcpy(b->colors.data() + first, in, n * sizeof(RGBQUAD));
  return n;
}

}  // extern "C"
