// gdi32's objects and device contexts, shared by its files.
//
// GDI handles live in a table of their own per process (apart from kernel
// handles): a handle is 0x00A00000 + 4 x slot, small and never 0. One lock
// guards the table and every object; drawing happens under it too, since a
// DC and its objects may be used from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "gdi32/surface.h"
#include "win/gdi.h"

namespace tl::gdi {

// Rectangle helpers of our own: user32's rectangle calls build on gdi32.
inline bool RectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
inline bool RectHas(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
inline void RectOffset(RECT* r, int dx, int dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}
inline void RectInflate(RECT* r, int dx, int dy) {
  r->left -= dx;
  r->top -= dy;
  r->right += dx;
  r->bottom += dy;
}
inline bool RectIntersect(RECT* d, const RECT* a, const RECT* b) {
  RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
         a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
  if (RectEmpty(&r)) {
    *d = RECT{0, 0, 0, 0};
    return false;
  }
  *d = r;
  return true;
}
inline bool RectUnion(RECT* d, const RECT* a, const RECT* b) {
  if (RectEmpty(a)) {
    *d = RectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    return !RectEmpty(d);
  }
  if (RectEmpty(b)) {
    *d = *a;
    return true;
  }
  *d = RECT{a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
            a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom};
  return true;
}

std::recursive_mutex& GdiLock();

struct Object;
using ObjectPtr = std::shared_ptr<Object>;

struct Bitmap : Surface {
  int w = 0, h = 0, bpp = 1;
  size_t stride = 0;
  bool dib = false;
  bool topDown = false;     // the caller's view of a DIB section's memory
  uint8_t* bits = nullptr;  // row 0 at the top in memory order of `rowOrder`
  std::vector<uint8_t> own;
  std::vector<RGBQUAD> colors;
  DWORD compression = BI_RGB;
  DWORD masks[3] = {0, 0, 0};
  int selectedIn = 0;  // DCs holding it
  int Width() const override { return w; }
  int Height() const override { return h; }
  int BitsPerPixel() const override { return bpp; }
  uint8_t* Row(int y) override {
    // A bottom-up DIB keeps its last row first in memory.
    size_t r = dib && !topDown ? static_cast<size_t>(h - 1 - y) : static_cast<size_t>(y);
    return bits + r * stride;
  }
  const std::vector<RGBQUAD>& Colors() const override { return colors; }
  const DWORD* Masks() const override { return compression == BI_BITFIELDS ? masks : nullptr; }
};
using BitmapPtr = std::shared_ptr<Bitmap>;

struct Brush {
  UINT style = BS_SOLID;
  COLORREF color = 0;
  BitmapPtr pattern;
  bool dcBrush = false;
};

struct Pen {
  UINT style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
  bool dcPen = false;
};

struct Region {
  std::vector<RECT> rects;  // disjoint
};

struct Font {
  LOGFONTW lf{};
};

struct Object {
  DWORD kind = 0;  // OBJ_*
  bool stock = false;
  int selected = 0;  // DCs holding it
  bool deletePending = false;
  Brush brush;
  Pen pen;
  Region region;
  Font font;
  BitmapPtr bitmap;
};

struct DcState {
  HGDIOBJ bitmap = nullptr, brush = nullptr, pen = nullptr, font = nullptr;
  COLORREF text = RGB(0, 0, 0), bk = RGB(255, 255, 255);
  COLORREF dcBrush = RGB(255, 255, 255), dcPen = RGB(0, 0, 0);
  int bkMode = OPAQUE, rop2 = R2_COPYPEN, stretch = BLACKONWHITE, mapMode = MM_TEXT;
  UINT textAlign = 0;
  POINT viewportOrg{0, 0}, windowOrg{0, 0}, pos{0, 0};
  bool hasClip = false;
  std::vector<RECT> clip;  // device coordinates, when hasClip
};

struct PrinterDc;

struct Dc {
  bool memory = false;
  bool dibSource = false;  // a caller's DIB: 1-bit pixels take its colour table
  bool display = false;    // the screen's DC: measures, draws nowhere
  SurfacePtr surface;      // nullptr: nowhere
  POINT origin{0, 0};      // device origin on the surface
  std::vector<RECT> base;  // the surface area the DC may touch (surface coordinates); empty = all
  DcState s;
  std::vector<DcState> saved;
  std::shared_ptr<PrinterDc> printer;  // a printer's DC: its PDEV and document
};
using DcPtr = std::shared_ptr<Dc>;

// ---- handles (under GdiLock) ----
HGDIOBJ AddObject(ObjectPtr o);
Object* ObjectAt(HGDIOBJ h, DWORD kind = 0);
ObjectPtr ObjectRef(HGDIOBJ h);
HDC AddDc(DcPtr dc);
Dc* DcAt(HDC h);
void RemoveDc(HDC h);
HGDIOBJ Stock(int i);
// The 1 x 1 monochrome bitmap a new memory DC holds.
HGDIOBJ DefaultBitmap();
// Rectangle lists.
std::vector<RECT> IntersectRects(const std::vector<RECT>& a, const RECT& b);
std::vector<RECT> SubtractRects(const std::vector<RECT>& a, const RECT& b);

// ---- drawing helpers (raster files) ----
// The rectangles the DC may draw in, in surface coordinates (intersected
// with the surface).
std::vector<RECT> DrawArea(Dc& dc);
// Logical to surface coordinates.
POINT ToSurface(const Dc& dc, POINT p);
// A COLORREF as the surface's pixel value (a colour table index for 1 bit).
uint32_t PixelOf(Surface& s, COLORREF c, const Dc* dc);
COLORREF ColorOfPixel(Surface& s, uint32_t px);
uint32_t ReadPixel(Surface& s, int x, int y);
void WritePixel(Surface& s, int x, int y, uint32_t v);
// The brush of the DC as a pixel at (x, y) of the surface.
uint32_t BrushPixel(Dc& dc, Surface& s, int x, int y);
// Fills a surface rectangle with the DC's brush and a ternary raster op.
void FillWithBrush(Dc& dc, const RECT& r, DWORD rop);
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d);
// Checks a BITMAPINFO from a caller; its colour table size and the bytes of
// one row. False for anything that does not fit.
bool CheckInfo(const BITMAPINFO* bi, size_t* colors, size_t* stride, int* w, int* h, bool* topDown);
// A bitmap over a caller's DIB (not owning its bits); nullptr when the
// header does not fit. `bytes` is how much the caller's buffer holds (0: as
// many as the header says).
BitmapPtr WrapDib(const BITMAPINFO* bi, const void* bits, UINT usage);
// Transfers with a raster operation (stretching when `stretch`).
// A monochrome mask choosing, per pixel, the transfer's raster operation:
// its own where the mask is 1, `back` where it is 0 (MaskBlt).
struct BltMask {
  Bitmap* bitmap;
  int x, y;  // the mask pixel under the target's first pixel
  uint8_t back;
};
bool Blt(Dc& dst, int x, int y, int cx, int cy, Dc* src, int sx, int sy, int sw, int sh, DWORD rop, bool stretch,
         const BltMask* mask = nullptr);

}  // namespace tl::gdi
