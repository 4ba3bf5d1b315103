// The GDI handle table, stock objects, brushes, pens, fonts, regions, and
// SelectObject / DeleteObject / GetObject. An object selected into a DC is
// not deleted: DeleteObject refuses it, as the platform does.
#include <algorithm>
#include <cstring>

#include "internal/gdi.h"

namespace tl::gdi {

namespace {

// Holds GDI objects and DCs in one handle table and builds the objects that go into it. Alloc puts
// an entry in a free or new slot and makes the handle from the slot number; ObjectAt and DcAt turn
// a handle back into a pointer, or null if it names nothing. GdiLock guards the table and the
// objects alike. Stock objects are built on first use and stay, while DeleteObject frees others
// once no DC has them selected. Regions are lists of disjoint rectangles, combined by cutting
// rectangles against one another.
constexpr uintptr_t kBase = 0x00A00000;
// The last possible handle is thus 0x00A00000 + 4 * 65535 = 0x00A3FFFC.
constexpr size_t kMaxObjects = 65536;

// The first two vectors always have the same length and share their index. An ordinary object
// leaves its dcs entry null; a DC fills both.
struct Table {
  std::vector<ObjectPtr> objects;  // slot -> object
  std::vector<DcPtr> dcs;          // parallel table for DCs
  std::vector<size_t> freeSlots;
};

// Built on first use, so it is ready whatever order global objects are set up in.
Table& T() {
  static Table t;
  return t;
}

// Handle 0x00A00008 gives slot 2. Only range and alignment are checked; the slot may be empty, so
// callers must test the entry itself.
size_t SlotOf(HANDLE h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kBase || (v - kBase) % 4 != 0) return SIZE_MAX;
  size_t s = (v - kBase) / 4;
  return s < T().objects.size() ? s : SIZE_MAX;
}

HANDLE Alloc(ObjectPtr o, DcPtr dc) {
  Table& t = T();
  size_t s;
  if (!t.freeSlots.empty()) {
    // The slot freed last is reused first, so its handle value comes back with the next creation.
    s = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    // The limit matters only when there is no free slot to reuse.
    if (t.objects.size() >= kMaxObjects) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    s = t.objects.size();
    t.objects.emplace_back();
    t.dcs.emplace_back();
  }
  t.objects[s] = std::move(o);
  t.dcs[s] = std::move(dc);
  return reinterpret_cast<HANDLE>(kBase + 4 * s);
}

// Expects a slot in use, since it puts the slot on the free list without looking. DeleteDC has
// checked the handle by then.
void Free(HANDLE h) {
  size_t s = SlotOf(h);
  if (s == SIZE_MAX) return;
  T().objects[s].reset();
  T().dcs[s].reset();
  T().freeSlots.push_back(s);
}

ObjectPtr MakeBrush(UINT style, COLORREF c, bool stock) {
  auto o = std::make_shared<Object>();
  o->kind = OBJ_BRUSH;
  o->brush.style = style;
  o->brush.color = c & 0xFFFFFF;
  o->stock = stock;
  return o;
}

ObjectPtr MakePen(UINT style, int width, COLORREF c, bool stock) {
  auto o = std::make_shared<Object>();
  o->kind = OBJ_PEN;
  o->pen.style = style;
  // Widths of 0 and below become one pixel, so code that reads a pen here can count on at least 1.
  o->pen.width = width < 1 ? 1 : width;
  o->pen.color = c & 0xFFFFFF;
  o->stock = stock;
  return o;
}

ObjectPtr MakeFont(const LOGFONTW& lf, bool stock) {
  auto o = std::make_shared<Object>();
  o->kind = OBJ_FONT;
  o->font.lf = lf;
  o->stock = stock;
  return o;
}

LOGFONTW GuiFont() {
  LOGFONTW lf{};
  lf.lfHeight = -12;  // 9 points at 96 dpi
  lf.lfWeight = 400;
  lf.lfCharSet = 134;  // GB2312
  const char16_t face[] = u"宋体";
  memcpy(lf.lfFaceName, face, sizeof face);
  return lf;
}

// Region arithmetic on lists of disjoint rectangles.
std::vector<RECT> Subtract(const std::vector<RECT>& a, const RECT& b) {
  std::vector<RECT> out;
  for (const RECT& r : a) {
    RECT i;
    // A rectangle that b does not touch is kept whole.
    if (!RectIntersect(&i, &r, &b)) {
      out.push_back(r);
      continue;
    }
    // Cuts up to four pieces: full-width strips above and below, then side pieces only as high as
    // the overlap, so that none of them overlap. {0,0,100,100} less {20,30,60,70} gives
    // {0,0,100,30}, {0,70,100,100}, {0,30,20,70} and {60,30,100,70}.
    if (r.top < i.top) out.push_back(RECT{r.left, r.top, r.right, i.top});
    if (i.bottom < r.bottom) out.push_back(RECT{r.left, i.bottom, r.right, r.bottom});
    if (r.left < i.left) out.push_back(RECT{r.left, i.top, i.left, i.bottom});
    if (i.right < r.right) out.push_back(RECT{i.right, i.top, r.right, i.bottom});
  }
  return out;
}

}  // namespace

// Recursive because a call that holds the lock may enter another that takes it, as SelectObject
// does with SelectClipRgn.
std::recursive_mutex& GdiLock() {
  static std::recursive_mutex m;
  return m;
}

HGDIOBJ AddObject(ObjectPtr o) { return Alloc(std::move(o), nullptr); }

// A kind of 0 accepts any object. The plain pointer owns nothing, so use it only while GdiLock is
// held.
Object* ObjectAt(HGDIOBJ h, DWORD kind) {
  size_t s = SlotOf(h);
  if (s == SIZE_MAX || !T().objects[s]) return nullptr;
  Object* o = T().objects[s].get();
  if (kind && o->kind != kind) return nullptr;
  return o;
}

// Shares ownership, so the object outlives a DeleteObject for as long as the caller keeps the
// reference.
ObjectPtr ObjectRef(HGDIOBJ h) {
  size_t s = SlotOf(h);
  return s == SIZE_MAX ? nullptr : T().objects[s];
}

// A DC also gets a small Object that carries only its kind. Through it GetObjectType can name the
// DC and DeleteObject can refuse it.
HDC AddDc(DcPtr dc) {
  auto o = std::make_shared<Object>();
  o->kind = dc->memory ? OBJ_MEMDC : OBJ_DC;
  return Alloc(std::move(o), std::move(dc));
}

Dc* DcAt(HDC h) {
  size_t s = SlotOf(h);
  if (s == SIZE_MAX || !T().dcs[s]) return nullptr;
  return T().dcs[s].get();
}

void RemoveDc(HDC h) { Free(h); }

namespace {
HGDIOBJ g_defaultBitmap = nullptr;
}

HGDIOBJ DefaultBitmap() {
  // Called only so that the stock objects, and the default bitmap with them, exist.
  Stock(0);
  return g_defaultBitmap;
}

// Callers must hold GdiLock, as the made flag is a plain bool that two threads could otherwise
// both find false.
HGDIOBJ Stock(int i) {
  static HGDIOBJ stock[DC_PEN + 1] = {};
  static bool made = false;
  if (!made) {
    made = true;
    stock[WHITE_BRUSH] = AddObject(MakeBrush(BS_SOLID, RGB(255, 255, 255), true));
    stock[LTGRAY_BRUSH] = AddObject(MakeBrush(BS_SOLID, RGB(192, 192, 192), true));
    stock[GRAY_BRUSH] = AddObject(MakeBrush(BS_SOLID, RGB(128, 128, 128), true));
    stock[DKGRAY_BRUSH] = AddObject(MakeBrush(BS_SOLID, RGB(64, 64, 64), true));
    stock[BLACK_BRUSH] = AddObject(MakeBrush(BS_SOLID, RGB(0, 0, 0), true));
    stock[NULL_BRUSH] = AddObject(MakeBrush(BS_NULL, 0, true));
    stock[WHITE_PEN] = AddObject(MakePen(PS_SOLID, 1, RGB(255, 255, 255), true));
    stock[BLACK_PEN] = AddObject(MakePen(PS_SOLID, 1, RGB(0, 0, 0), true));
    stock[NULL_PEN] = AddObject(MakePen(PS_NULL, 1, 0, true));
    LOGFONTW lf = GuiFont();
    // All seven share one face and size but get separate handles.
    for (int f : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT, SYSTEM_FIXED_FONT,
                  DEFAULT_GUI_FONT})
      stock[f] = AddObject(MakeFont(lf, true));
    auto dcb = MakeBrush(BS_SOLID, RGB(255, 255, 255), true);
    // Sets this brush apart from the plain white one: a DC_BRUSH takes its colour from the DC, as
    // set by SetDCBrushColor.
    dcb->brush.dcBrush = true;
    stock[DC_BRUSH] = AddObject(dcb);
    auto dcp = MakePen(PS_SOLID, 1, 0, true);
    dcp->pen.dcPen = true;
    stock[DC_PEN] = AddObject(dcp);
    // The default bitmap of a memory DC: one monochrome pixel.
    auto bm = std::make_shared<Bitmap>();
    bm->w = bm->h = 1;
    bm->bpp = 1;
    // One pixel at 1 bit, rounded up to a 16-bit unit, takes 2 bytes.
    bm->stride = 2;
    bm->own.assign(2, 0);
    // Taken after the buffer is filled, since assign may move the storage.
    bm->bits = bm->own.data();
    bm->colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    auto o = std::make_shared<Object>();
    o->kind = OBJ_BITMAP;
    o->stock = true;
    o->bitmap = bm;
    g_defaultBitmap = AddObject(o);
  }
  // Numbers inside the range that were never filled, such as DEFAULT_PALETTE, also give null.
  if (i < 0 || i > DC_PEN) return nullptr;
  return stock[i];
}

// Empty overlaps are dropped, and disjoint input gives disjoint output.
std::vector<RECT> IntersectRects(const std::vector<RECT>& a, const RECT& b) {
  std::vector<RECT> out;
  for (const RECT& r : a) {
    RECT i;
    if (RectIntersect(&i, &r, &b)) out.push_back(i);
  }
  return out;
}

std::vector<RECT> SubtractRects(const std::vector<RECT>& a, const RECT& b) { return Subtract(a, b); }

}  // namespace tl::gdi

using namespace tl::gdi;

namespace tl::gdi {
std::vector<RECT> IntersectRects(const std::vector<RECT>& a, const RECT& b);
std::vector<RECT> SubtractRects(const std::vector<RECT>& a, const RECT& b);
}  // namespace tl::gdi

extern "C" {

HGDIOBJ WINAPI GetStockObject(int i) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return Stock(i);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF c) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return AddObject(MakeBrush(BS_SOLID, c, false));
}

HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* b = ObjectAt(hbm, OBJ_BITMAP);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto o = MakeBrush(BS_PATTERN, 0, false);
  // The brush keeps its own copy of the pattern.
  auto copy = std::make_shared<Bitmap>(*b->bitmap);
  // The pixels are read through bits, which need not point into the source's own buffer. Copying
  // the struct copied that pointer too, so it is set anew below; otherwise the brush would go on
  // using the source bitmap's memory.
  copy->own.assign(b->bitmap->bits, b->bitmap->bits + b->bitmap->stride * static_cast<size_t>(b->bitmap->h));
  copy->bits = copy->own.data();
  // The copy is in no DC, even if the source is selected in one.
  copy->selectedIn = 0;
  o->brush.pattern = copy;
  return AddObject(o);
}

HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return nullptr;
  // Gives the shared stock brush, on which a later DeleteObject succeeds without doing anything.
  if (lb->lbStyle == BS_NULL) return GetStockObject(NULL_BRUSH);
  // For this style lbHatch carries the bitmap handle. Every style not handled here or above
  // becomes a solid brush in lbColor.
  if (lb->lbStyle == BS_PATTERN) return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
  return CreateSolidBrush(lb->lbColor);
}

HPEN WINAPI CreatePen(int style, int width, COLORREF c) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return AddObject(MakePen(static_cast<UINT>(style), width, c, false));
}

HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) return nullptr;
  // Only the x part of the width counts for a pen.
  return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTW copy = *lf;
  // The caller's name may fill the whole array, so the copy is cut to 31 characters and a
  // terminator.
  copy.lfFaceName[LF_FACESIZE - 1] = 0;
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return AddObject(MakeFont(copy, false));
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTW w;
  // Both structures have the same layout up to the face name, so the front can be copied as one
  // block.
  memcpy(&w, lf, offsetof(LOGFONTA, lfFaceName));
  // One byte longer than the field, so a name that uses all 32 bytes still ends in a zero for the
  // conversion, which reads up to the terminator.
  char face[LF_FACESIZE + 1] = {};
  memcpy(face, lf->lfFaceName, LF_FACESIZE);
  WCHAR wf[LF_FACESIZE] = {};
  MultiByteToWideChar(CP_ACP, 0, face, -1, wf, LF_FACESIZE);
  wf[LF_FACESIZE - 1] = 0;
  memcpy(w.lfFaceName, wf, sizeof wf);
  return CreateFontIndirectW(&w);
}

HFONT WINAPI CreateFontW(int h, int w, int esc, int ori, int weight, DWORD italic, DWORD underline, DWORD strike,
                         DWORD charset, DWORD outp, DWORD clipp, DWORD quality, DWORD pitch, LPCWSTR face) {
  LOGFONTW lf{};
  lf.lfHeight = h;
  lf.lfWidth = w;
  lf.lfEscapement = esc;
  lf.lfOrientation = ori;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike);
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = static_cast<BYTE>(outp);
  lf.lfClipPrecision = static_cast<BYTE>(clipp);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
  // Stops after 31 characters; the zeroed structure supplies the terminator. A null face leaves
  // the name empty.
  for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

HFONT WINAPI CreateFontA(int h, int w, int esc, int ori, int weight, DWORD italic, DWORD underline, DWORD strike,
                         DWORD charset, DWORD outp, DWORD clipp, DWORD quality, DWORD pitch, LPCSTR face) {
  WCHAR wf[LF_FACESIZE] = {};
  if (face) MultiByteToWideChar(CP_ACP, 0, face, -1, wf, LF_FACESIZE);
  wf[LF_FACESIZE - 1] = 0;
  // Both text forms end in CreateFontIndirectW, the one place that locks and adds the font.
  return CreateFontW(h, w, esc, ori, weight, italic, underline, strike, charset, outp, clipp, quality, pitch, wf);
}

BOOL WINAPI DeleteObject(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(h);
  if (!o || o->kind == OBJ_DC || o->kind == OBJ_MEMDC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects are shared by the whole process, so the call reports success and keeps them.
  if (o->stock) return TRUE;
  if (o->selected > 0 || (o->bitmap && o->bitmap->selectedIn > 0)) return FALSE;  // still in a DC
  // The dcs entry needs no reset, because DC handles were turned away above. SlotOf looks only at
  // the range, so it still finds the slot once the object is gone.
  T().objects[SlotOf(h)].reset();
  T().freeSlots.push_back(SlotOf(h));
  return TRUE;
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(h);
  return o ? o->kind : 0;
}

static int GetObj(HANDLE h, int c, LPVOID pv, bool wide) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Returns the bytes written, or the full size when there is no buffer. A buffer that is too
  // short gets the first c bytes, and a size of 0 or less gets nothing.
  auto put = [&](const void* src, int size) {
    if (!pv) return size;
    if (c < size) {
      // A BITMAP asked of a DIB section, or a record cut short.
      if (c <= 0) return 0;
      memcpy(pv, src, static_cast<size_t>(c));
      return c;
    }
    memcpy(pv, src, static_cast<size_t>(size));
    return size;
  };
  switch (o->kind) {
    case OBJ_BRUSH: {
      LOGBRUSH lb{o->brush.style, o->brush.color, 0};
      return put(&lb, sizeof lb);
    }
    case OBJ_PEN: {
      LOGPEN lp{o->pen.style, POINT{o->pen.width, 0}, o->pen.color};
      return put(&lp, sizeof lp);
    }
    case OBJ_FONT: {
      if (wide) return put(&o->font.lf, sizeof o->font.lf);
      LOGFONTA la;
      memcpy(&la, &o->font.lf, offsetof(LOGFONTA, lfFaceName));
      memset(la.lfFaceName, 0, sizeof la.lfFaceName);
      // The limit of one less than the field, over zeroed bytes, keeps the last byte as a
      // terminator.
      WideCharToMultiByte(CP_ACP, 0, o->font.lf.lfFaceName, -1, la.lfFaceName, LF_FACESIZE - 1, nullptr, nullptr);
      return put(&la, sizeof la);
    }
    case OBJ_BITMAP: {
      const Bitmap& b = *o->bitmap;
      DIBSECTION ds{};
      ds.dsBm.bmType = 0;
      ds.dsBm.bmWidth = b.w;
      ds.dsBm.bmHeight = b.h;
      // Other bitmaps report rows rounded up to 16 bits, whatever stride is kept inside: 17 pixels
      // at 1 bit give (17 + 15) / 16 * 2 = 4 bytes.
      ds.dsBm.bmWidthBytes = static_cast<LONG>(b.dib ? b.stride : ((b.w * b.bpp + 15) / 16) * 2);
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(b.bpp);
      ds.dsBm.bmBits = b.dib ? b.bits : nullptr;
      // A DIB section answers with the short BITMAP unless the caller's size has room for the full
      // record. That also holds for a size query with a null buffer and a count of 0.
      if (!b.dib || c < static_cast<int>(sizeof(DIBSECTION))) return put(&ds.dsBm, sizeof(BITMAP));
      ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
      ds.dsBmih.biWidth = b.w;
      // A negative height marks rows stored from the top down.
      ds.dsBmih.biHeight = b.topDown ? -b.h : b.h;
      ds.dsBmih.biPlanes = 1;
      ds.dsBmih.biBitCount = static_cast<WORD>(b.bpp);
      ds.dsBmih.biCompression = b.compression;
      ds.dsBmih.biSizeImage = static_cast<DWORD>(b.stride * static_cast<size_t>(b.h));
      ds.dsBmih.biClrUsed = static_cast<DWORD>(b.colors.size());
      memcpy(ds.dsBitfields, b.masks, sizeof ds.dsBitfields);
      return put(&ds, sizeof ds);
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}

int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) { return GetObj(h, c, pv, false); }
int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) { return GetObj(h, c, pv, true); }

// ---- regions ----

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  auto o = std::make_shared<Object>();
  o->kind = OBJ_REGION;
  // The corners may come in any order.
  RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  // An empty rectangle is never stored, so an empty list is the one form of an empty region, and
  // Complexity can go by the count alone.
  if (!RectEmpty(&r)) o->region.rects.push_back(r);
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return AddObject(o);
}

HRGN WINAPI CreateRectRgnIndirect(const RECT* r) {
  if (!r) return nullptr;
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

// Touching rectangles are not merged, so {0,0,10,10} joined with {10,0,20,10} still counts as
// COMPLEXREGION.
static int Complexity(const std::vector<RECT>& r) {
  return r.empty() ? NULLREGION : r.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int WINAPI CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* d = ObjectAt(dst, OBJ_REGION);
  Object* ra = ObjectAt(a, OBJ_REGION);
  // RGN_COPY ignores b, which may then be null.
  Object* rb = mode == RGN_COPY ? ra : ObjectAt(b, OBJ_REGION);
  if (!d || !ra || !rb) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  // Works on copies, so dst may be the same region as a or b.
  std::vector<RECT> A = ra->region.rects, B = rb->region.rects, out;
  switch (mode) {
    case RGN_COPY:
      out = A;
      break;
    case RGN_AND:
      // Both lists are disjoint, so the overlaps of all pairs are disjoint too and need no further
      // cutting.
      for (const RECT& r : B)
        for (const RECT& i : IntersectRects(A, r)) out.push_back(i);
      break;
    case RGN_OR:
      out = A;
      for (const RECT& r : B) {
        std::vector<RECT> piece{r};
        // Only what A does not cover yet is added, which keeps the list disjoint: with A
        // {0,0,10,10}, a B of {5,0,15,10} adds just {10,0,15,10}.
        for (const RECT& x : A) piece = SubtractRects(piece, x);
        out.insert(out.end(), piece.begin(), piece.end());
      }
      break;
    case RGN_DIFF:
      out = A;
      for (const RECT& r : B) out = SubtractRects(out, r);
      break;
    case RGN_XOR: {
      // Joins A without B to B without A. The same two rectangles give {0,0,5,10} and
      // {10,0,15,10}.
      std::vector<RECT> x = A, y = B;
      for (const RECT& r : B) x = SubtractRects(x, r);
      for (const RECT& r : A) y = SubtractRects(y, r);
      out = x;
      out.insert(out.end(), y.begin(), y.end());
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
  }
  // Written only at the end, so an unknown mode leaves dst unchanged.
  d->region.rects = out;
  return Complexity(out);
}

int WINAPI OffsetRgn(HRGN h, int x, int y) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(h, OBJ_REGION);
  if (!o) return ERROR;
  // Every rectangle moves by the same amount, so they stay disjoint and the complexity does not
  // change.
  for (RECT& r : o->region.rects) RectOffset(&r, x, y);
  return Complexity(o->region.rects);
}

BOOL WINAPI PtInRegion(HRGN h, int x, int y) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(h, OBJ_REGION);
  if (!o) return FALSE;
  for (const RECT& r : o->region.rects)
    if (RectHas(&r, POINT{x, y})) return TRUE;
  return FALSE;
}

int WINAPI GetRgnBox(HRGN h, LPRECT box) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Object* o = ObjectAt(h, OBJ_REGION);
  // On an error the caller's box is left untouched; an empty region instead sets it to all zeros
  // and returns NULLREGION.
  if (!o || !box) return ERROR;
  *box = RECT{0, 0, 0, 0};
  for (const RECT& r : o->region.rects) RectUnion(box, box, &r);
  return Complexity(o->region.rects);
}

}  // extern "C"
