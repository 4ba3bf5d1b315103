// Lines, areas, regions, fills and text of a printer DC for a driver that
// hooks them: the PATHOBJ, STROBJ, FONTOBJ and BRUSHOBJ that DrvStrokePath,
// DrvFillPath, DrvPaint, DrvBitBlt and DrvTextOut receive, their enumeration
// calls, and the engine's own EngStrokePath, EngFillPath, EngTextOut and
// EngPaint.
//
// The engine's services draw through gdi32's rasteriser (the line, polygon
// and glyph code memory DCs use), so a driver that calls them back gets the
// pixels the DC would have drawn for a driver that hooks nothing. Each
// object lives for one driver call; the engine knows its own by address,
// and a brush of its own carries the DC's brush (its pattern or halftone)
// and colours. An object a driver made itself is taken by its public fields
// only, within bounds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "internal/engine.h"

namespace tl::gdi {

namespace {

// Holds a path in the driver's fixed-point units, one inner vector per figure. `figs` and `closed`
// run in parallel, so whoever adds a figure must add its flag too. `next` is the enumeration
// cursor that PATHOBJ_vEnumStart rewinds and PATHOBJ_bEnum advances. The driver sees the address
// of `po`, and that address leads back to this object.
struct EngPath {
  PATHOBJ po{};
  std::vector<std::vector<POINTFIX>> figs;
  std::vector<bool> closed;
  size_t next = 0;
};

// Serves two kinds of brush. FillBrush sets `handle`, `brush` and `state` for areas, while pens
// and text set a pixel and a colour and leave those three at their defaults. In `bo`, an
// iSolidColor of 0xFFFFFFFF means that no single device pixel stands for the brush.
struct EngBrush {
  BRUSHOBJ bo{};
  COLORREF color = 0;
  HGDIOBJ handle = nullptr;  // a fill's brush, drawn as the DC draws it
  ObjectPtr brush;           // the object behind the handle
  DcState state;             // the colours it is drawn with
  uint32_t gap = 0;
  bool hasGap = false;  // a pen's: the pixel of a styled line's gaps
};

// Keeps a string's glyphs alive for one driver call. `pos[i]` points into `defs[i]`, which points
// at the record in `bits[i]`, so the vectors get their full length before an address is taken;
// growing `defs` later would leave the positions dangling.
struct EngText {
  STROBJ so{};
  FONTOBJ fo{};
  std::vector<GLYPHPOS> pos;
  std::vector<GLYPHDEF> defs;
  // Elements are LONGs rather than bytes so that the GLYPHBITS header laid over the buffer is
  // aligned.
  std::vector<std::vector<LONG>> bits;  // GLYPHBITS records
  std::u16string text;
};

// One registry per pair of public type and engine type. The map is allocated once and not freed,
// so it still exists while other statics are being destroyed.
template <class K, class V>
std::map<const K*, V*>& Live() {
  static auto* m = new std::map<const K*, V*>;
  return *m;
}

// Makes an object known to the engine for the length of a driver call.
template <class K, class V>
struct Known {
  const K* key;
  Known(const K* k, V* v) : key(k) { Live<K, V>()[k] = v; }
  ~Known() { Live<K, V>().erase(key); }
  Known(const Known&) = delete;
  Known& operator=(const Known&) = delete;
};

// Looks the pointer up as a mere address and does not read through it, so a pointer that a driver
// made itself gives null here.
template <class K, class V>
V* Find(const K* k) {
  if (!k) return nullptr;
  auto& m = Live<K, V>();
  auto it = m.find(k);
  return it == m.end() ? nullptr : it->second;
}

EngPath* PathOf(PATHOBJ* p) { return Find<PATHOBJ, EngPath>(p); }
EngBrush* BrushOf(BRUSHOBJ* b) { return Find<BRUSHOBJ, EngBrush>(b); }
EngText* TextOfFont(FONTOBJ* f) { return Find<FONTOBJ, EngText>(f); }

// Sixteenths of a pixel to the nearest pixel.
LONG Pixel(FIX v) { return static_cast<LONG>(std::floor((static_cast<double>(v) + 8) / 16)); }

// The binary raster operations run from 1 to 16, so a zero mix byte is refused.
bool ValidMix(ULONG rop2) { return rop2 >= R2_BLACK && rop2 <= R2_WHITE; }

// The device pixel a brush object is drawn with.
uint32_t SolidPixel(EngSurface& s, BRUSHOBJ* pbo) {
  if (!pbo) return 0;
  if (pbo->iSolidColor != 0xFFFFFFFFu) return pbo->iSolidColor;
  EngBrush* b = BrushOf(pbo);
  return b ? PixelOf(s, b->color, nullptr) : 0;
}

}  // namespace

// Gives the temporary DC the brush to draw with: the DC's own one when `pbo` came from FillBrush,
// otherwise a solid brush made here and kept in `td.brush`. `pbo` must not be null, which
// EngFillPath and EngPaint check first.
void SelectEngBrush(TempDc& td, EngSurface& s, BRUSHOBJ* pbo) {
  EngBrush* b = BrushOf(pbo);
  // The handle is used only while it still names the object that was recorded; a handle that was
  // deleted and reused would bring in a different brush. Pen and text brushes have no object and
  // go on to the solid case.
  if (b && b->brush && ObjectRef(b->handle) == b->brush) {
    // The DC's own brush: its handle holds it for the length of the call.
    td.dc.s.brush = b->handle;
    // A monochrome pattern is drawn in the text and background colours and the DC brush in
    // `dcBrush`, so the temporary DC needs the original DC's values for the same result.
    td.dc.s.text = b->state.text;
    td.dc.s.bk = b->state.bk;
    td.dc.s.dcBrush = b->state.dcBrush;
    return;
  }
  // A solid pixel wins and is turned back into a colour, since CreateSolidBrush takes one. Without
  // it the engine's brush gives its recorded colour, and a driver's own brush becomes black.
  COLORREF c = pbo->iSolidColor != 0xFFFFFFFFu ? ColorOfPixel(s, pbo->iSolidColor) : (b ? b->color : RGB(0, 0, 0));
  td.brush = CreateSolidBrush(c);
  td.dc.s.brush = td.brush;
}

namespace {

// Converts the figures to fixed point and counts their lines.
void MakePath(EngPath& p, const std::vector<Figure>& figs) {
  ULONG lines = 0;
  for (const Figure& f : figs) {
    std::vector<POINTFIX> pts;
    for (POINT q : f.pts) pts.push_back(POINTFIX{ToFix(q.x), ToFix(q.y)});
    // A figure of n points has n - 1 lines, plus one back to the start when closed: a closed
    // triangle counts 2 + 1 = 3. A single point counts 0 but is still stored as a figure, so the
    // enumeration returns it.
    lines += static_cast<ULONG>(pts.size() > 1 ? pts.size() - 1 + (f.closed ? 1 : 0) : 0);
    p.figs.push_back(std::move(pts));
    p.closed.push_back(f.closed);
  }
  p.po.cCurves = lines;
}

// The DC's brush as the brush object of an area.
void FillBrush(Dc& dc, EngSurface& s, EngBrush* brush) {
  Object* bo = ObjectAt(dc.s.brush, OBJ_BRUSH);
  brush->handle = dc.s.brush;
  brush->brush = ObjectRef(dc.s.brush);
  brush->state = dc.s;
  // The colour falls back to white when the handle names no brush, and follows the DC's current
  // brush colour when the brush is marked as the DC brush.
  brush->color = !bo ? RGB(255, 255, 255) : bo->brush.dcBrush ? dc.s.dcBrush : bo->brush.color;
  // A solid colour the device holds, or draws as its nearest, is a pixel;
  // a pattern or a halftoned colour is the engine's to draw.
  brush->bo.iSolidColor = 0xFFFFFFFFu;
  // On a device of at most 8 bits per pixel whose driver asks for halftones, the pixel counts as
  // solid only if it maps back to the exact colour. With black and white alone, black stays solid
  // while a mid grey keeps 0xFFFFFFFF and is left to the engine's brush.
  if (!bo || bo->brush.style != BS_PATTERN) {
    bool halftones = s.pdev && s.pdev->halftoneBrushes && s.bpp <= 8;
    uint32_t px = PixelOf(s, brush->color, &dc);
    if (!halftones || ColorOfPixel(s, px) == (brush->color & 0xFFFFFF)) brush->bo.iSolidColor = px;
  }
}

// Gives null if the DC has no printer, no PDEV or no enabled surface, as an information context
// has none.
EngSurface* Target(Dc& dc) {
  return dc.printer && dc.printer->pdev && dc.printer->pdev->surface ? dc.printer->pdev->surface.get() : nullptr;
}

// Needs both the hook bit on the surface and an entry in the driver's table. On null, the Printer*
// functions below return false without touching `*result`, which tells the caller that the driver
// took no part.
template <class F>
F Hooked(Dc& dc, FLONG hook, int index) {
  EngSurface* s = Target(dc);
  if (!s || !(s->hooks & hook)) return nullptr;
  return dc.printer->pdev->Fn<F>(index);
}

// The driver's answer as the GDI call's.
BOOL Answer(bool ok) {
  // The callers set the last error to 0 just before the driver call, so a nonzero value here was
  // left during that call and is kept. A driver that fails silently gets ERROR_GEN_FAILURE.
  if (!ok) SetLastError(GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
  return ok ? TRUE : FALSE;
}

}  // namespace

FLONG PrinterHooks(const Dc& dc) {
  return dc.printer && dc.printer->pdev && dc.printer->pdev->surface ? dc.printer->pdev->surface->hooks : 0;
}

// Sends the figures to DrvStrokePath. The return value says whether the call was handled, while
// `*result` holds the GDI answer, so a driver that fails still gives true here.
bool PrinterStroke(Dc& dc, const std::vector<Figure>& figs, BOOL* result) {
  auto fn = Hooked<PFN_DrvStrokePath>(dc, HOOK_STROKEPATH, INDEX_DrvStrokePath);
  if (!fn) return false;
  *result = TRUE;
  LinePen pen;
  // With no pen to draw with, the call counts as done and keeps the TRUE set above.
  if (!PenOf(dc, &pen)) return true;
  EngSurface& s = *Target(dc);
  EngPath path;
  MakePath(path, figs);
  EngClip clip;
  FillClip(clip, DrawArea(dc), RECT{0, 0, s.Width(), s.Height()});
  EngBrush brush;
  brush.bo.iSolidColor = pen.on;
  brush.color = pen.color;
  // A BRUSHOBJ has room for one colour. The gap pixel travels in the engine's part of the brush,
  // where EngStrokePath picks it up if the driver calls back.
  brush.gap = pen.gap;
  brush.hasGap = true;
  LINEATTRS la{};
  bool geometric = pen.width > 1;
  // FLOAT_LONG is a union, and LA_GEOMETRIC tells the reader which member counts: floats for wide
  // pens, LONGs for a width of 1. The width here and the dashes below must follow the same choice,
  // because EngStrokePath reads both through this flag.
  la.fl = geometric ? LA_GEOMETRIC : 0;
  if (geometric)
    la.elWidth.e = static_cast<FLOAT>(pen.width);
  else
    la.elWidth.l = 1;
  la.iJoin = JOIN_BEVEL;
  la.iEndCap = ENDCAP_SQUARE;
  // `la.pstyle` points into this vector, so it has to outlive the driver call.
  std::vector<FLOAT_LONG> style;
  for (int d : pen.dashes) {
    FLOAT_LONG v{};
    if (geometric)
      v.e = static_cast<FLOAT>(d);
    else
      v.l = d;
    style.push_back(v);
  }
  if (!style.empty()) {
    la.fl |= LA_STYLED;
    la.cstyle = static_cast<ULONG>(style.size());
    la.pstyle = style.data();
  }
  // Gaps of a styled line take the background colour in OPAQUE mode.
  ULONG back = !style.empty() && pen.opaque ? static_cast<ULONG>(dc.s.rop2) : R2_NOP;
  MIX mix = static_cast<ULONG>(dc.s.rop2) | (back << 8);
  POINTL org{dc.origin.x, dc.origin.y};
  // Registration must cover the whole driver call, because the driver may call PATHOBJ_bEnum or
  // EngStrokePath from inside it. The destructors remove the entries on return, whereas the clip
  // is inserted and erased by hand around the call.
  Known<PATHOBJ, EngPath> kp(&path.po, &path);
  Known<BRUSHOBJ, EngBrush> kb(&brush.bo, &brush);
  Clips().insert(&clip.co);
  SetLastError(0);
  bool ok = fn(&s.so, &path.po, &clip.co, nullptr, &brush.bo, &org, &la, mix) != FALSE;
  Clips().erase(&clip.co);
  *result = Answer(ok);
  return true;
}

// Sends the figures to DrvFillPath, with the same meaning of return value and `*result` as
// PrinterStroke.
bool PrinterFill(Dc& dc, const std::vector<Figure>& figs, BOOL* result) {
  auto fn = Hooked<PFN_DrvFillPath>(dc, HOOK_FILLPATH, INDEX_DrvFillPath);
  if (!fn) return false;
  *result = TRUE;
  Object* bo = ObjectAt(dc.s.brush, OBJ_BRUSH);
  // A null brush fills nothing, so the call succeeds without reaching the driver.
  if (bo && bo->brush.style == BS_NULL) return true;
  EngSurface& s = *Target(dc);
  EngPath path;
  MakePath(path, figs);
  EngClip clip;
  FillClip(clip, DrawArea(dc), RECT{0, 0, s.Width(), s.Height()});
  EngBrush brush;
  FillBrush(dc, s, &brush);
  // Both mix bytes get the same operation, so foreground and background pixels of a brush are
  // combined alike.
  MIX mix = static_cast<ULONG>(dc.s.rop2) | (static_cast<ULONG>(dc.s.rop2) << 8);
  FLONG options = dc.s.polyFill == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE;
  POINTL org{dc.origin.x, dc.origin.y};
  Known<PATHOBJ, EngPath> kp(&path.po, &path);
  Known<BRUSHOBJ, EngBrush> kb(&brush.bo, &brush);
  Clips().insert(&clip.co);
  SetLastError(0);
  bool ok = fn(&s.so, &path.po, &clip.co, &brush.bo, &org, mix, options) != FALSE;
  Clips().erase(&clip.co);
  *result = Answer(ok);
  return true;
}

// Paints rectangles through DrvPaint. The raster operation comes from the caller rather than from
// the DC's state.
bool PrinterPaint(Dc& dc, const std::vector<RECT>& rects, int rop2, BOOL* result) {
  auto fn = Hooked<PFN_DrvPaint>(dc, HOOK_PAINT, INDEX_DrvPaint);
  if (!fn) return false;
  *result = TRUE;
  Object* bo = ObjectAt(dc.s.brush, OBJ_BRUSH);
  if (bo && bo->brush.style == BS_NULL) return true;
  EngSurface& s = *Target(dc);
  // The region within the DC's area is the clip; the driver paints all of it.
  std::vector<RECT> within;
  for (const RECT& a : DrawArea(dc))
    for (const RECT& r : rects) {
      RECT i;
      if (RectIntersect(&i, &a, &r)) within.push_back(i);
    }
  // Nothing visible is left to paint, which counts as success and spares the driver a call with an
  // empty clip.
  if (within.empty()) return true;
  EngClip clip;
  FillClip(clip, within, RECT{0, 0, s.Width(), s.Height()});
  EngBrush brush;
  FillBrush(dc, s, &brush);
  POINTL org{dc.origin.x, dc.origin.y};
  MIX mix = static_cast<ULONG>(rop2) | (static_cast<ULONG>(rop2) << 8);
  Known<BRUSHOBJ, EngBrush> kb(&brush.bo, &brush);
  Clips().insert(&clip.co);
  SetLastError(0);
  bool ok = fn(&s.so, &clip.co, &brush.bo, &org, mix) != FALSE;
  Clips().erase(&clip.co);
  *result = Answer(ok);
  return true;
}

// Fills a rectangle through DrvBitBlt with no source and no mask, so `rop` should be one that
// needs no source.
bool PrinterPatBlt(Dc& dc, const RECT& r, DWORD rop, BOOL* result) {
  auto fn = Hooked<PFN_DrvBitBlt>(dc, HOOK_BITBLT, INDEX_DrvBitBlt);
  if (!fn) return false;
  *result = TRUE;
  // The ROP3 index sits in bits 16 to 23: PATCOPY, 0x00F00021, gives 0xF0.
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  Object* bo = ObjectAt(dc.s.brush, OBJ_BRUSH);
  // The high half of the index holds the results for pattern bit 1 and the low half those for 0,
  // so the pattern matters when the halves differ. 0xF0 gives 0xF ^ 0x0 = 0xF, a pattern;
  // DSTINVERT, 0x55, gives 5 ^ 5 = 0. This way BLACKNESS still draws under a null brush.
  bool pattern = ((code >> 4) ^ code) & 0x0F;
  if ((pattern && bo && bo->brush.style == BS_NULL) || RectEmpty(&r)) return true;
  EngSurface& s = *Target(dc);
  EngClip clip;
  FillClip(clip, DrawArea(dc), r);
  if (clip.rects.empty()) return true;
  EngBrush brush;
  FillBrush(dc, s, &brush);
  RECTL target{r.left, r.top, r.right, r.bottom};
  POINTL org{dc.origin.x, dc.origin.y};
  Known<BRUSHOBJ, EngBrush> kb(&brush.bo, &brush);
  Clips().insert(&clip.co);
  SetLastError(0);
  // The ROP4 repeats the same index in both bytes, as no mask chooses between them; PATCOPY
  // becomes 0xF0F0. The brush is passed only when the operation reads it.
  bool ok = fn(&s.so, nullptr, nullptr, &clip.co, nullptr, &target, nullptr, nullptr, pattern ? &brush.bo : nullptr,
               &org, static_cast<ROP4>(code) | (static_cast<ROP4>(code) << 8)) != FALSE;
  Clips().erase(&clip.co);
  *result = Answer(ok);
  return true;
}

// Builds a STROBJ and FONTOBJ from the placed glyphs and sends them to DrvTextOut, in one call or
// two depending on the background rectangles.
bool PrinterText(Dc& dc, const std::vector<RECT>& area, const TextRun& run, BOOL* result) {
  auto fn = Hooked<PFN_DrvTextOut>(dc, HOOK_TEXTOUT, INDEX_DrvTextOut);
  if (!fn) return false;
  EngSurface& s = *Target(dc);
  EngText text;
  text.text = run.text;
  size_t n = run.glyphs.size();
  text.pos.resize(n);
  text.defs.resize(n);
  text.bits.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const PlacedGlyph& g = run.glyphs[i];
    size_t rows = static_cast<size_t>((g.w + 7) / 8) * static_cast<size_t>(g.h);
    // Rounds header and rows up to whole LONGs and adds one to spare. A glyph of 10 by 12 has
    // 2-byte rows, so 16 + 24 bytes take 10 LONGs and 11 are allotted. For a blank glyph the spare
    // one makes the buffer as large as the GLYPHBITS structure itself.
    text.bits[i].assign((offsetof(GLYPHBITS, aj) + rows + sizeof(LONG) - 1) / sizeof(LONG) + 1, 0);
    auto* gb = reinterpret_cast<GLYPHBITS*>(text.bits[i].data());
    // The bitmap's origin is relative to the glyph position with y growing downwards, hence the
    // sign: a `top` of 9 becomes -9.
    gb->ptlOrigin = POINTL{g.left, -g.top};
    gb->sizlBitmap = SIZEL{g.w, g.h};
    // Source rows lie `pitch` bytes apart while GLYPHBITS rows are packed to whole bytes, so they
    // are copied one at a time.
    for (int y = 0; y < g.h; ++y)
      memcpy(gb->aj + static_cast<size_t>(y) * ((g.w + 7) / 8), g.bits.data() + static_cast<size_t>(y) * g.pitch,
             static_cast<size_t>((g.w + 7) / 8));
    text.defs[i].pgb = gb;
    // The character code serves as the glyph handle, and FONTOBJ_cGetGlyphs finds the bitmap again
    // by that value.
    text.pos[i] = GLYPHPOS{g.ch, &text.defs[i], POINTL{g.x, g.y}};
  }
  text.so.cGlyphs = static_cast<ULONG>(n);
  text.so.flAccel = SO_HORIZONTAL;
  text.so.rclBkGround = RECTL{run.box.left, run.box.top, run.box.right, run.box.bottom};
  text.so.pgp = text.pos.data();
  text.so.pwszOrg = text.text.data();
  text.fo.flFontType = FO_TYPE_TRUETYPE;
  text.fo.cxMax = static_cast<ULONG>(run.cxMax);
  text.fo.ulStyleSize = static_cast<ULONG>(run.em);
  text.fo.sizLogResPpi = SIZE{static_cast<LONG>(dc.printer->pdev->gdi.ulLogPixelsX),
                              static_cast<LONG>(dc.printer->pdev->gdi.ulLogPixelsY)};
  EngClip clip;
  FillClip(clip, area, RECT{0, 0, s.Width(), s.Height()});
  EngBrush fore, back;
  fore.bo.iSolidColor = run.fg;
  fore.color = dc.s.text;
  back.bo.iSolidColor = run.bk;
  back.color = dc.s.bk;
  Known<STROBJ, EngText> ks(&text.so, &text);
  Known<FONTOBJ, EngText> kf(&text.fo, &text);
  Known<BRUSHOBJ, EngBrush> k1(&fore.bo, &fore), k2(&back.bo, &back);
  Clips().insert(&clip.co);
  MIX mix = R2_COPYPEN | (R2_COPYPEN << 8);
  RECTL rect{run.rect.left, run.rect.top, run.rect.right, run.rect.bottom};
  RECTL box = text.so.rclBkGround;
  // DrvTextOut takes a single opaque rectangle. If the caller's one covers the text's box, it is
  // enough alone; a rectangle ending at x = 50 with a box reaching 90 needs both.
  bool boxInRect = run.rect.left <= run.box.left && run.rect.top <= run.box.top && run.rect.right >= run.box.right &&
                   run.rect.bottom >= run.box.bottom;
  bool ok = true;
  SetLastError(0);
  if (run.opaqueRect && run.opaqueBox && !boxInRect) {
    // Both rectangles take the background: the caller's first, in a call
    // of its own without glyphs, then the text's box with the glyphs.
    STROBJ none = text.so;
    none.cGlyphs = 0;
    Known<STROBJ, EngText> kn(&none, &text);
    ok = fn(&s.so, &none, &text.fo, &clip.co, nullptr, &rect, &fore.bo, &back.bo, nullptr, mix) != FALSE;
    // Runs only if the first call succeeded, so a failure there keeps its own error.
    if (ok) ok = fn(&s.so, &text.so, &text.fo, &clip.co, nullptr, &box, &fore.bo, &back.bo, nullptr, mix) != FALSE;
  } else {
    RECTL* opaque = run.opaqueRect ? &rect : run.opaqueBox ? &box : nullptr;
    ok = fn(&s.so, &text.so, &text.fo, &clip.co, nullptr, opaque, &fore.bo, &back.bo, nullptr, mix) != FALSE;
  }
  Clips().erase(&clip.co);
  *result = Answer(ok);
  return true;
}

}  // namespace tl::gdi

using namespace tl::gdi;

extern "C" {

// A path the engine does not know is ignored.
VOID WINAPI PATHOBJ_vEnumStart(PATHOBJ* ppo) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (EngPath* p = PathOf(ppo)) p->next = 0;
}

// Hands out one figure per call, and the return value says whether more follow. The last figure
// therefore comes with FALSE: two figures give TRUE, then FALSE, both with points, and a further
// call gives FALSE with a count of 0. The points belong to the path and go away with it.
BOOL WINAPI PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (!ppd) return FALSE;
  *ppd = PATHDATA{0, 0, nullptr};
  EngPath* p = PathOf(ppo);
  if (!p || p->next >= p->figs.size()) return FALSE;
  size_t i = p->next++;
  // A figure is delivered whole, so its batch both begins and ends a subpath.
  ppd->flags = PD_BEGINSUBPATH | PD_ENDSUBPATH | (p->closed[i] ? PD_CLOSEFIGURE : 0);
  ppd->count = static_cast<ULONG>(p->figs[i].size());
  ppd->pptfx = p->figs[i].data();
  return p->next < p->figs.size();
}

// Bounds are in the path's fixed-point units, and the right and bottom edges are the largest
// coordinates themselves. An unknown or empty path gives a zero rectangle.
VOID WINAPI PATHOBJ_vGetBounds(PATHOBJ* ppo, RECTFX* prectfx) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (!prectfx) return;
  *prectfx = RECTFX{0, 0, 0, 0};
  EngPath* p = PathOf(ppo);
  bool first = true;
  for (size_t i = 0; p && i < p->figs.size(); ++i)
    for (const POINTFIX& q : p->figs[i]) {
      // The first point seeds the bounds. Starting from the zero rectangle would stretch them to
      // the origin, so that points from 160 to 320 would report a left edge of 0.
      if (first) {
        *prectfx = RECTFX{q.x, q.y, q.x, q.y};
        first = false;
        continue;
      }
      prectfx->xLeft = std::min(prectfx->xLeft, q.x);
      prectfx->yTop = std::min(prectfx->yTop, q.y);
      prectfx->xRight = std::max(prectfx->xRight, q.x);
      prectfx->yBottom = std::max(prectfx->yBottom, q.y);
    }
}

// There is no cursor to rewind, because STROBJ_bEnum hands out the whole string on each call.
VOID WINAPI STROBJ_vEnumStart(STROBJ*) {}

// Works from the public fields alone, so it also serves a STROBJ the driver filled in itself, and
// the glyphless copy PrinterText makes.
BOOL WINAPI STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (pc) *pc = 0;
  if (ppgpos) *ppgpos = nullptr;
  if (!pstro || !pc || !ppgpos) return FALSE;
  // Every glyph in one batch: nothing follows it.
  *pc = pstro->pgp ? pstro->cGlyphs : 0;
  *ppgpos = pstro->pgp;
  return FALSE;
}

// Returns at most one glyph per call, whatever `cGlyph` asks for, and stores the GLYPHBITS pointer
// directly. The search is linear and stops at the first match, and the record lives as long as the
// string's driver call.
ULONG WINAPI FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (ppvGlyph) *ppvGlyph = nullptr;
  EngText* t = TextOfFont(pfo);
  if (!t || iMode != FO_GLYPHBITS || cGlyph < 1 || !phg || !ppvGlyph) return 0;
  for (size_t i = 0; i < t->pos.size(); ++i)
    if (t->pos[i].hg == *phg) {
      *ppvGlyph = t->defs[i].pgb;
      return 1;
    }
  return 0;
}

// The colour comes from the engine's record, so it is exact even where the solid pixel is a
// nearest match. A brush the engine did not make gives 0xFFFFFFFF.
ULONG WINAPI BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngBrush* b = BrushOf(pbo);
  return b ? static_cast<ULONG>(b->color & 0xFFFFFF) : 0xFFFFFFFFu;
}

// Draws an engine path line by line with a pen rebuilt from the LINEATTRS. A PATHOBJ the engine
// does not know has no readable figures and is refused.
BOOL WINAPI EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pbo, POINTL*, LINEATTRS* pla,
                          MIX mix) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurface* s = pso ? SurfaceOfObj(pso) : nullptr;
  EngPath* p = PathOf(ppo);
  if (!s || !p || !pbo || !ValidMix(mix & 0xFF)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LinePen pen;
  pen.on = SolidPixel(*s, pbo);
  // A driver's numbers within bounds: a page's width, a short pattern.
  constexpr LONG kMaxWidth = 1024, kMaxDash = 1 << 16;
  bool geometric = pla && (pla->fl & LA_GEOMETRIC);
  auto value = [&](FLOAT_LONG v) -> LONG {
    double d = geometric ? static_cast<double>(v.e) : static_cast<double>(v.l);
    // Written as a negated test because comparisons with NaN are false; `d < 0` would let a NaN
    // through to the rounding.
    if (!(d >= 0)) return 0;  // negatives and NaN
    // The first limit keeps lround's result within a LONG, the second caps it at 65536. A
    // geometric width of 2.5 becomes 3.
    return static_cast<LONG>(std::min<double>(std::lround(std::min(d, 1e9)), kMaxDash));
  };
  // A width of 0 becomes 1 so that the line stays visible.
  pen.width = pla ? std::clamp<LONG>(value(pla->elWidth), 1, kMaxWidth) : 1;
  if (pla && (pla->fl & LA_ALTERNATE)) {
    pen.dashes = {1, 1};
  } else if (pla && pla->pstyle && pla->cstyle) {
    // Takes at most 64 dash entries, whatever count the driver gives.
    for (ULONG i = 0; i < std::min<ULONG>(pla->cstyle, 64); ++i) pen.dashes.push_back(value(pla->pstyle[i]));
  }
  pen.startGap = pla && (pla->fl & LA_STARTGAP);
  ULONG back = (mix >> 8) & 0xFF;
  EngBrush* b = BrushOf(pbo);
  // Gaps are painted only if the background mix asks for it and the brush carries a gap pixel,
  // which PrinterStroke's brush does. With any other brush the gaps stay untouched.
  pen.opaque = ValidMix(back) && back != R2_NOP && b && b->hasGap;
  if (pen.opaque) pen.gap = b->gap;
  std::vector<RECT> area = ClipRects(pco, *s);
  int rop2 = static_cast<int>(mix & 0xFF);
  for (size_t i = 0; i < p->figs.size(); ++i) {
    const std::vector<POINTFIX>& f = p->figs[i];
    // Counts lines as MakePath does. The index below wraps round, so a closed triangle draws its
    // third line from point 2 back to point 0.
    size_t lines = f.size() < 2 ? 0 : f.size() - 1 + (p->closed[i] ? 1 : 0);
    for (size_t k = 0; k < lines; ++k) {
      const POINTFIX &a = f[k], &z = f[(k + 1) % f.size()];
      StrokeLine(*s, area, rop2, pen, POINT{Pixel(a.x), Pixel(a.y)}, POINT{Pixel(z.x), Pixel(z.y)});
    }
  }
  return TRUE;
}

// Fills an engine path through a temporary DC limited to the clip. Without FP_WINDINGMODE the
// figures are filled in alternate mode.
BOOL WINAPI EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix, FLONG flOptions) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurface* s = pso ? SurfaceOfObj(pso) : nullptr;
  EngPath* p = PathOf(ppo);
  if (!s || !p || !pbo || !ValidMix(mix & 0xFF)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TempDc td(*s, ClipRects(pco, *s));
  SelectEngBrush(td, *s, pbo);
  std::vector<std::vector<POINT>> figs;
  for (const std::vector<POINTFIX>& f : p->figs) {
    figs.emplace_back();
    // The points stay in fixed-point units here, unlike in EngStrokePath, which rounds them to
    // pixels first.
    for (const POINTFIX& q : f) figs.back().push_back(POINT{q.x, q.y});
  }
  FillFigures(td.dc, figs, (flOptions & FP_WINDINGMODE) != 0, Rop3OfRop2(static_cast<int>(mix & 0xFF)));
  return TRUE;
}

// Fills the whole surface rectangle and leaves it to the clip in the temporary DC to limit the
// area.
BOOL WINAPI EngPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurface* s = pso ? SurfaceOfObj(pso) : nullptr;
  if (!s || !pbo || !ValidMix(mix & 0xFF)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TempDc td(*s, ClipRects(pco, *s));
  SelectEngBrush(td, *s, pbo);
  FillWithBrush(td.dc, RECT{0, 0, s->Width(), s->Height()}, Rop3OfRop2(static_cast<int>(mix & 0xFF)));
  return TRUE;
}

// Draws the background, then the glyphs, then the extra rectangles, so that later parts lie on
// top. The text brush may be null, in which case only the opaque rectangle is drawn, but that
// rectangle needs a brush of its own.
BOOL WINAPI EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                       BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL*, MIX) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurface* s = pso ? SurfaceOfObj(pso) : nullptr;
  if (!s || !pstro || (prclOpaque && !pboOpaque)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<RECT> area = ClipRects(pco, *s);
  auto fill = [&](const RECTL& rl, uint32_t px) {
    RECT r{rl.left, rl.top, rl.right, rl.bottom};
    for (const RECT& c : area) {
      RECT i;
      if (!RectIntersect(&i, &c, &r)) continue;
      for (int y = i.top; y < i.bottom; ++y)
        for (int x = i.left; x < i.right; ++x) WritePixel(*s, x, y, px);
    }
  };
  if (prclOpaque) fill(*prclOpaque, SolidPixel(*s, pboOpaque));
  uint32_t fg = SolidPixel(*s, pboFore);
  // A driver's own string within bounds: a long line's glyphs of a page's size.
  constexpr ULONG kMaxGlyphs = 1 << 16;
  constexpr LONG kMaxSide = 4096;
  constexpr int64_t kFar = 1 << 26;
  STROBJ_vEnumStart(pstro);
  ULONG c = 0;
  GLYPHPOS* gp = nullptr;
  bool more;
  int batches = 0;
  do {
    more = STROBJ_bEnum(pstro, &c, &gp) != FALSE;
    for (ULONG i = 0; gp && pboFore && i < std::min(c, kMaxGlyphs); ++i) {
      GLYPHBITS* gb = gp[i].pgdf ? gp[i].pgdf->pgb : nullptr;
      // A position without a bitmap pointer is resolved through the font by its handle. A glyph
      // that has neither is skipped, and the rest of the string goes on.
      if (!gb && pfo) {
        PVOID pv = nullptr;
        HGLYPH hg = gp[i].hg;
        if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, &pv) == 1) gb = static_cast<GLYPHBITS*>(pv);
      }
      if (!gb) continue;
      LONG w = gb->sizlBitmap.cx, h = gb->sizlBitmap.cy;
      if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) continue;
      // Places far off any page are left out before their sums can overflow.
      int64_t x = static_cast<int64_t>(gp[i].ptl.x) + gb->ptlOrigin.x,
              y = static_cast<int64_t>(gp[i].ptl.y) + gb->ptlOrigin.y;
      // The limit is 2^26 = 67108864. With a side of at most 4096 added, the far edge still fits
      // easily in an int.
      if (x < -kFar || x > kFar || y < -kFar || y > kFar) continue;
      BlitGlyph(*s, area, static_cast<int>(x), static_cast<int>(y), w, h, (w + 7) / 8, gb->aj, fg);
    }
  } while (more && ++batches < 1024);
  // Underlines and strike-outs: rectangles in the text colour, ended by an empty one.
  for (int i = 0; prclExtra && pboFore && i < 64; ++i) {
    const RECTL& r = prclExtra[i];
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) break;
    fill(r, fg);
  }
  return TRUE;
}

}  // extern "C"
