// Device contexts: memory DCs over bitmaps, the screen's DC (it measures and
// draws nowhere), DCs over other surfaces (windows), their state, the saved
// states, selection of objects and clipping.
#include <algorithm>
#include <cstring>
#include <new>

#include "internal/engine.h"

namespace tl::gdi {

// Keeps the state of device contexts and works out where each may draw. The entry points look a
// handle up under GdiLock and change the DC's current state, which SaveDC pushes on a stack and
// RestoreDC takes back. A logical point passes through the window and viewport origins to device
// coordinates, then through the DC's origin to surface pixels. The drawable area is the base
// rectangles cut by the surface and then by the clip. A state counts each object it holds, so
// whatever drops a state must give those counts back, or DeleteObject keeps refusing the object.
MemorySurface::MemorySurface(int w, int h) noexcept : w_(0), h_(0) { Resize(w, h); }

// Returns false for a side over the limit or when memory runs out, and then leaves size and pixels
// as they were; after a failure in the constructor the surface stays 0 by 0. Negative sides count
// as 0.
bool MemorySurface::Resize(int w, int h) noexcept {
  constexpr int kMaxSide = 32767;
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (w == w_ && h == h_) return true;
  if (w > kMaxSide || h > kMaxSide) return false;
  std::vector<uint8_t> n;
  try {
    // Widened before multiplying, because the largest size, 32767 * 32767 * 4 = 4294705156 bytes,
    // does not fit an int. The zero fill is what newly exposed pixels show.
    n.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Only the overlap of old and new survives. It is copied row by row because the row length
  // changes: going from 100 to 150 pixels wide, row 1 moves from byte 400 to byte 600.
  int cw = std::min(w, w_), ch = std::min(h, h_);
  for (int y = 0; y < ch; ++y)
    memcpy(n.data() + static_cast<size_t>(y) * w * 4, bits_.data() + static_cast<size_t>(y) * w_ * 4,
           static_cast<size_t>(cw) * 4);
  // The old buffer is freed on return, so pixel pointers taken before a resize no longer hold.
  bits_.swap(n);
  w_ = w;
  h_ = h;
  return true;
}

// Read once and kept for the life of the process, so later edits to the ini file have no effect.
// One bad side resets both: 1920 by 100 gives 1024 by 768.
SIZE ScreenSize() {
  static const SIZE s = [] {
    const char* ini = "C:\\WINDOWS\\system.ini";
    int w = static_cast<int>(GetPrivateProfileIntA("Display", "Width", 1024, ini));
    int h = static_cast<int>(GetPrivateProfileIntA("Display", "Height", 768, ini));
    // Values that make no screen fall back to the default.
    if (w < 320 || w > 8192 || h < 200 || h > 8192) return SIZE{1024, 768};
    return SIZE{w, h};
  }();
  return s;
}

namespace {

// Callers hold GdiLock and add the surface or flags before AddDc. The three stock objects are
// counted here, to match the Unselect calls made when the DC drops them.
DcPtr NewDc() {
  auto dc = std::make_shared<Dc>();
  dc->s.brush = Stock(WHITE_BRUSH);
  dc->s.pen = Stock(BLACK_PEN);
  dc->s.font = Stock(SYSTEM_FONT);
  for (HGDIOBJ h : {dc->s.brush, dc->s.pen, dc->s.font}) ObjectAt(h)->selected++;
  return dc;
}

// A null handle finds no object, so a DC without a bitmap can pass its empty slot here. Bitmaps
// carry a second count, selectedIn, which SelectObject reads to keep a bitmap in one DC.
void Unselect(HGDIOBJ h) {
  if (Object* o = ObjectAt(h)) {
    if (o->selected > 0) o->selected--;
    if (o->bitmap && o->bitmap->selectedIn > 0) o->bitmap->selectedIn--;
  }
}

void Select(HGDIOBJ h) {
  if (Object* o = ObjectAt(h)) {
    o->selected++;
    if (o->bitmap) o->bitmap->selectedIn++;
  }
}

// Logical to device coordinates.
POINT ToDevice(const DcState& s, POINT p) {
  // With window origin 10 and viewport origin 100, logical x 15 becomes 15 - 10 + 100 = 105.
  return POINT{p.x - s.windowOrg.x + s.viewportOrg.x, p.y - s.windowOrg.y + s.viewportOrg.y};
}

// The corners are sorted after mapping, so a rectangle given backwards still works: {50,10,20,40}
// becomes {20,10,50,40} with both origins at 0.
RECT RectToDevice(const DcState& s, RECT r) {
  POINT a = ToDevice(s, POINT{r.left, r.top}), b = ToDevice(s, POINT{r.right, r.bottom});
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// The device area of the DC (before any clip region).
RECT DeviceBounds(const Dc& dc) {
  if (!dc.surface) return RECT{0, 0, 0, 0};
  // No base rectangles means the whole surface. Device coordinates are surface pixels less the
  // origin: origin (30,40) on an 800 by 600 surface gives {-30,-40,770,560}.
  if (dc.base.empty())
    return RECT{-dc.origin.x, -dc.origin.y, dc.surface->Width() - dc.origin.x, dc.surface->Height() - dc.origin.y};
  RECT box{0, 0, 0, 0};
  // A bounding box is enough as a starting clip, since DrawArea still cuts by the separate base
  // rectangles.
  for (const RECT& r : dc.base) RectUnion(&box, &box, &r);
  RectOffset(&box, -dc.origin.x, -dc.origin.y);
  return box;
}

// Judges the area that can really be drawn, not the clip list alone, so a clip wholly off the
// surface gives NULLREGION.
int ClipKind(const Dc& dc) {
  std::vector<RECT> a = const_cast<Dc&>(dc).surface ? DrawArea(const_cast<Dc&>(dc)) : std::vector<RECT>{};
  return a.empty() ? NULLREGION : a.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

// The result is in surface pixels. An empty list means that nothing can be drawn.
std::vector<RECT> DrawArea(Dc& dc) {
  if (!dc.surface) return {};
  RECT all{0, 0, dc.surface->Width(), dc.surface->Height()};
  std::vector<RECT> area = dc.base.empty() ? std::vector<RECT>{all} : IntersectRects(dc.base, all);
  // hasClip tells "no clip" from a clip with no rectangles, which shuts out all drawing.
  if (dc.s.hasClip) {
    std::vector<RECT> out;
    for (RECT c : dc.s.clip) {
      // Clip rectangles are kept in device coordinates, so a copy of each is moved by the origin
      // before it meets the surface area.
      RectOffset(&c, dc.origin.x, dc.origin.y);
      for (const RECT& i : IntersectRects(area, c)) out.push_back(i);
    }
    area = out;
  }
  return area;
}

POINT ToSurface(const Dc& dc, POINT p) {
  POINT d = ToDevice(dc.s, p);
  return POINT{d.x + dc.origin.x, d.y + dc.origin.y};
}

// The given rectangles are in surface pixels and go into base, not into the clip state, so
// SelectClipRgn and RestoreDC cannot widen the DC past them.
HDC CreateSurfaceDC(SurfacePtr surface, POINT origin, const std::vector<RECT>& clip) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  DcPtr dc = NewDc();
  dc->surface = std::move(surface);
  dc->origin = origin;
  dc->base = clip;
  return AddDc(dc);
}

// The returned shared pointer keeps the surface alive after the lock is released, even if the DC
// is deleted meanwhile.
SurfacePtr SurfaceOf(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Dc* dc = DcAt(hdc);
  return dc ? dc->surface : nullptr;
}

}  // namespace tl::gdi

using namespace tl::gdi;

// Expects a parameter named hdc and declares dc in the function's own scope, so the lock is held
// until the function returns.
#define DC_OR(ret)                                    \
  std::lock_guard<std::recursive_mutex> g(GdiLock()); \
  Dc* dc = DcAt(hdc);                                 \
  if (!dc) {                                          \
    SetLastError(ERROR_INVALID_HANDLE);               \
    return ret;                                       \
  }

extern "C" {

// The given DC is only checked; nothing is taken from it. The new DC draws on the 1 by 1 default
// bitmap until another is selected.
HDC WINAPI CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (hdc && !DcAt(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DcPtr dc = NewDc();
  // Must be set before AddDc, which picks the handle's object type from it.
  dc->memory = true;
  HGDIOBJ bm = DefaultBitmap();
  dc->s.bitmap = bm;
  Select(bm);
  dc->surface = ObjectAt(bm)->bitmap;
  return AddDc(dc);
}

}  // extern "C"

namespace tl::gdi {
// Has no surface, so DrawArea is empty for it; the display flag lets GetClipBox report the screen
// instead.
HDC CreateDisplayDc() {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  DcPtr dc = NewDc();
  dc->display = true;
  return AddDc(dc);
}
}  // namespace tl::gdi

extern "C" {

BOOL WINAPI DeleteDC(HDC hdc) {
  DC_OR(FALSE);
  if (dc->printer) DeletePrinterDc(*dc);
  for (HGDIOBJ h : {dc->s.bitmap, dc->s.brush, dc->s.pen, dc->s.font}) Unselect(h);
  // Each saved state holds counts of its own, so they are released besides those of the current
  // state.
  for (const DcState& st : dc->saved)
    for (HGDIOBJ h : {st.bitmap, st.brush, st.pen, st.font}) Unselect(h);
  // Comes last, because the table's reference may be the one that keeps dc alive.
  RemoveDc(hdc);
  return TRUE;
}

int WINAPI SaveDC(HDC hdc) {
  DC_OR(0);
  dc->saved.push_back(dc->s);
  // The copy names the same objects, so they are counted once more. The result is the stack depth,
  // 1 for the first save.
  for (HGDIOBJ h : {dc->s.bitmap, dc->s.brush, dc->s.pen, dc->s.font}) Select(h);
  return static_cast<int>(dc->saved.size());
}

BOOL WINAPI RestoreDC(HDC hdc, int n) {
  DC_OR(FALSE);
  int count = static_cast<int>(dc->saved.size());
  // Negative values count back from the top: with three saved states, -1 becomes 3 and -3 becomes
  // 1.
  if (n < 0) n = count + 1 + n;
  if (n <= 0 || n > count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (HGDIOBJ h : {dc->s.bitmap, dc->s.brush, dc->s.pen, dc->s.font}) Unselect(h);
  // The counts taken by SaveDC pass to the current state along with the handles, so there is no
  // Select here.
  dc->s = dc->saved[static_cast<size_t>(n - 1)];
  // States above the restored one are dropped with their counts. Restoring 2 of 3 releases the
  // third and leaves one on the stack.
  for (size_t i = static_cast<size_t>(n); i < dc->saved.size(); ++i)
    for (HGDIOBJ h : {dc->saved[i].bitmap, dc->saved[i].brush, dc->saved[i].pen, dc->saved[i].font}) Unselect(h);
  dc->saved.resize(static_cast<size_t>(n - 1));
  // The surface is not part of the saved state, so it is found again from the restored bitmap.
  if (dc->memory && dc->s.bitmap) dc->surface = ObjectAt(dc->s.bitmap)->bitmap;
  return TRUE;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
  DC_OR(0);
  if (dc->printer) return PrinterCaps(*dc, index);
  SIZE scr = ScreenSize();
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case HORZRES:
      return scr.cx;
    case VERTRES:
      return scr.cy;
    case HORZSIZE:
      // Millimetres at 96 dpi, that is 25.4 / 96 in whole numbers: 1024 pixels give 270.
      return scr.cx * 254 / 960;
    case VERTSIZE:
      return scr.cy * 254 / 960;
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case NUMCOLORS:
      return -1;
    case SIZEPALETTE:
      return 0;
    case DRIVERVERSION:
      return 0x4000;
    default:
      return 0;
  }
}

int WINAPI SetMapMode(HDC hdc, int mode) {
  DC_OR(0);
  // ToDevice only shifts and never scales, which fits MM_TEXT alone, where one unit is one pixel.
  if (mode != MM_TEXT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->s.mapMode;
  dc->s.mapMode = mode;
  return old;
}

int WINAPI GetMapMode(HDC hdc) {
  DC_OR(0);
  return dc->s.mapMode;
}

BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  DC_OR(FALSE);
  if (old) *old = dc->s.viewportOrg;
  // The clip is stored in device coordinates, so moving an origin leaves it in place.
  dc->s.viewportOrg = POINT{x, y};
  return TRUE;
}

BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT p) {
  DC_OR(FALSE);
  if (p) *p = dc->s.viewportOrg;
  return TRUE;
}

BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  DC_OR(FALSE);
  if (old) *old = dc->s.viewportOrg;
  dc->s.viewportOrg.x += x;
  dc->s.viewportOrg.y += y;
  return TRUE;
}

BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  DC_OR(FALSE);
  if (old) *old = dc->s.windowOrg;
  // This origin is subtracted, so raising it moves the drawing left and up.
  dc->s.windowOrg = POINT{x, y};
  return TRUE;
}

BOOL WINAPI GetWindowOrgEx(HDC hdc, LPPOINT p) {
  DC_OR(FALSE);
  if (p) *p = dc->s.windowOrg;
  return TRUE;
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  DC_OR(nullptr);
  switch (type) {
    case OBJ_BITMAP:
      return dc->s.bitmap;
    case OBJ_BRUSH:
      return dc->s.brush;
    case OBJ_PEN:
      return dc->s.pen;
    case OBJ_FONT:
      return dc->s.font;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

BOOL WINAPI GdiFlush(void) { return TRUE; }

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF c) {
  DC_OR(CLR_INVALID);
  COLORREF old = dc->s.text;
  // The top byte is dropped, so a colour stored here can't be mistaken for CLR_INVALID.
  dc->s.text = c & 0xFFFFFF;
  return old;
}
COLORREF WINAPI GetTextColor(HDC hdc) {
  DC_OR(CLR_INVALID);
  return dc->s.text;
}
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF c) {
  DC_OR(CLR_INVALID);
  COLORREF old = dc->s.bk;
  dc->s.bk = c & 0xFFFFFF;
  return old;
}
COLORREF WINAPI GetBkColor(HDC hdc) {
  DC_OR(CLR_INVALID);
  return dc->s.bk;
}
int WINAPI SetBkMode(HDC hdc, int mode) {
  DC_OR(0);
  if (mode != OPAQUE && mode != TRANSPARENT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->s.bkMode;
  dc->s.bkMode = mode;
  return old;
}
int WINAPI GetBkMode(HDC hdc) {
  DC_OR(0);
  return dc->s.bkMode;
}
int WINAPI SetROP2(HDC hdc, int rop2) {
  DC_OR(0);
  if (rop2 < R2_BLACK || rop2 > R2_WHITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->s.rop2;
  dc->s.rop2 = rop2;
  return old;
}
int WINAPI GetROP2(HDC hdc) {
  DC_OR(0);
  return dc->s.rop2;
}
int WINAPI SetPolyFillMode(HDC hdc, int mode) {
  DC_OR(0);
  if (mode != ALTERNATE && mode != WINDING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->s.polyFill;
  dc->s.polyFill = mode;
  return old;
}

int WINAPI GetPolyFillMode(HDC hdc) {
  DC_OR(0);
  return dc->s.polyFill;
}

int WINAPI SetStretchBltMode(HDC hdc, int mode) {
  DC_OR(0);
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->s.stretch;
  dc->s.stretch = mode;
  return old;
}
int WINAPI GetStretchBltMode(HDC hdc) {
  DC_OR(0);
  return dc->s.stretch;
}
COLORREF WINAPI SetDCBrushColor(HDC hdc, COLORREF c) {
  DC_OR(CLR_INVALID);
  COLORREF old = dc->s.dcBrush;
  // Kept in the DC state and not in the shared stock brush, so SaveDC and RestoreDC cover it.
  dc->s.dcBrush = c & 0xFFFFFF;
  return old;
}
COLORREF WINAPI SetDCPenColor(HDC hdc, COLORREF c) {
  DC_OR(CLR_INVALID);
  COLORREF old = dc->s.dcPen;
  dc->s.dcPen = c & 0xFFFFFF;
  return old;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  DC_OR(nullptr);
  Object* o = ObjectAt(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case OBJ_BRUSH:
      slot = &dc->s.brush;
      break;
    case OBJ_PEN:
      slot = &dc->s.pen;
      break;
    case OBJ_FONT:
      slot = &dc->s.font;
      break;
    case OBJ_BITMAP:
      // A bitmap goes into a memory DC only, and into one DC at a time.
      if (!dc->memory || (o->bitmap->selectedIn > 0 && dc->s.bitmap != h)) return nullptr;
      slot = &dc->s.bitmap;
      break;
    case OBJ_REGION:
      // A region is not held by the DC. Its rectangles are copied into the clip, and the returned
      // "handle" is really the region kind, not a previous object.
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(hdc, h)));
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
  }
  HGDIOBJ old = *slot;
  // Selecting the current object again must leave the counts alone.
  if (old == h) return old;
  Unselect(old);
  *slot = h;
  Select(h);
  // Drawing goes to the surface, so it has to follow the newly selected bitmap.
  if (o->kind == OBJ_BITMAP) dc->surface = o->bitmap;
  return old;
}

int WINAPI SelectClipRgn(HDC hdc, HRGN rgn) {
  DC_OR(ERROR);
  if (!rgn) {
    dc->s.hasClip = false;
    dc->s.clip.clear();
  } else {
    Object* o = ObjectAt(rgn, OBJ_REGION);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return ERROR;
    }
    // The rectangles are copied, so the region may be changed or deleted afterwards.
    dc->s.hasClip = true;
    dc->s.clip = o->region.rects;  // region coordinates are device coordinates
  }
  return ClipKind(*dc);
}

int WINAPI GetClipBox(HDC hdc, LPRECT box) {
  DC_OR(ERROR);
  if (!box) return ERROR;
  *box = RECT{0, 0, 0, 0};
  std::vector<RECT> area = DrawArea(*dc);
  for (RECT r : area) {
    // Goes from surface pixels back to device coordinates, undoing the shift made in DrawArea.
    RectOffset(&r, -dc->origin.x, -dc->origin.y);
    RectUnion(box, box, &r);
  }
  if (!dc->surface && dc->display) *box = RECT{0, 0, ScreenSize().cx, ScreenSize().cy};
  // Device to logical.
  RectOffset(box, dc->s.windowOrg.x - dc->s.viewportOrg.x, dc->s.windowOrg.y - dc->s.viewportOrg.y);
  return area.empty() && !dc->display ? NULLREGION : (area.size() > 1 ? COMPLEXREGION : SIMPLEREGION);
}

int WINAPI IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
  DC_OR(ERROR);
  RECT d = RectToDevice(dc->s, RECT{l, t, r, b});
  // Without a clip there is no list to cut, so the DC's whole device area becomes the first one.
  if (!dc->s.hasClip) {
    dc->s.hasClip = true;
    dc->s.clip = {DeviceBounds(*dc)};
  }
  dc->s.clip = IntersectRects(dc->s.clip, d);
  return ClipKind(*dc);
}

int WINAPI ExcludeClipRect(HDC hdc, int l, int t, int r, int b) {
  DC_OR(ERROR);
  RECT d = RectToDevice(dc->s, RECT{l, t, r, b});
  if (!dc->s.hasClip) {
    dc->s.hasClip = true;
    dc->s.clip = {DeviceBounds(*dc)};
  }
  // Cutting {20,20,40,40} out of a 100 by 100 area leaves four rectangles, hence COMPLEXREGION.
  dc->s.clip = SubtractRects(dc->s.clip, d);
  return ClipKind(*dc);
}

}  // extern "C"
