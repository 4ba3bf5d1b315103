// Block transfers, pattern fills, stretching, lines and rectangles, clipped
// to the DC's area. A source pixel outside its surface is not drawn.
// Monochrome to colour maps 0 bits to the destination's text colour and 1
// bits to its background colour; colour to monochrome makes the pixels equal
// to the source's background colour 1 and all others 0.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/engine.h"

namespace tl::gdi {

namespace {

// Bits of a ternary code are indexed by P (4), S (2) and D (1). Shifting by two lines up the
// entries that differ only in S, and 0x33 keeps one of each pair. 0xCC gives 0x33 ^ 0xCC = 0xFF,
// so it reads the source; 0xF0 gives 0x3C ^ 0xF0 = 0xCC, which the mask clears.
bool UsesSource(uint8_t code) { return ((code >> 2) ^ code) & 0x33; }
// The same test for P: the low nibble holds the results for P = 0, the high one those for P = 1,
// so the pattern matters when they differ. 0xF0 passes, 0xCC does not.
bool UsesPattern(uint8_t code) { return ((code >> 4) ^ code) & 0x0F; }

// The source pixel as a destination pixel value.
uint32_t Convert(Dc& dst, Surface& ds, Dc& src, Surface& ss, uint32_t v) {
  int db = ds.BitsPerPixel(), sb = ss.BitsPerPixel();
  if (ds.MapsColours()) {
    // A device surface: every source colour takes the device's nearest.
    COLORREF c = sb == 1 && !src.dibSource ? (v ? dst.s.bk : dst.s.text) : ColorOfPixel(ss, v);
    return PixelOf(ds, c, &dst);
  }
  // Between two monochrome surfaces the bit goes over raw; neither DC's colours take part.
  if (sb == 1 && db == 1) return v;
  if (sb == 1 && !src.dibSource) return PixelOf(ds, v ? dst.s.bk : dst.s.text, &dst);
  // A 1-bit source marked dibSource also comes here, so its bits go through the surface's own
  // colours instead of the DC's text and background colours.
  COLORREF c = ColorOfPixel(ss, v);
  if (db == 1) return c == src.s.bk ? 1u : 0u;
  return PixelOf(ds, c, &dst);
}

// Combines pattern, source and destination for one pixel and cuts the result to the bits a pixel
// of this surface has. Codes that invert would otherwise set bits beyond the pixel's depth.
uint32_t Apply(Surface& ds, uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  int bpp = ds.BitsPerPixel();
  if (bpp == 1) {
    // One bit is spread over the word so that the bitwise Rop3 sees full operands; the final & 1
    // brings the result back to a pixel.
    auto wide = [](uint32_t v) { return (v & 1) ? ~0u : 0u; };
    return Rop3(code, wide(p), wide(s), wide(d)) & 1;
  }
  // At 8 bits the mask is (1 << 8) - 1 = 255. A 32-bit surface keeps 24 bits, so the top byte
  // comes out 0 unless the surface has channel masks of its own.
  uint32_t mask = bpp >= 24 ? 0xFFFFFF : (bpp == 16 ? 0xFFFF : (1u << bpp) - 1);
  if (bpp == 32 && ds.Masks()) mask = ds.Masks()[0] | ds.Masks()[1] | ds.Masks()[2];
  return Rop3(code, p, s, d) & mask;
}

void Notify(Surface& s, const RECT& r) {
  if (!RectEmpty(&r)) s.Changed(r);
}

// Pixels of a copy of part of a surface, for transfers within one surface.
struct Snapshot {
  // The origin is in surface coordinates and the pixels are stored row by row. At does no bounds
  // check: callers must stay within x0..x0+w and y0..y0+h, both ends exclusive.
  int x0, y0, w, h;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y - y0) * w + (x - x0)]; }
};

}  // namespace

// Fills r, given in surface coordinates, with the DC's brush. The ternary code is taken from bits
// 16 to 23 of rop; the other bits are ignored, which lets Rop3OfRop2 leave them 0.
void FillWithBrush(Dc& dc, const RECT& r, DWORD rop) {
  if (!dc.surface) return;
  Surface& s = *dc.surface;
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  Object* bo = ObjectAt(dc.s.brush, OBJ_BRUSH);
  // A null brush cancels just the operations that read the pattern. Code 0x00 or 0xFF still paints
  // with a null brush selected.
  if (UsesPattern(code) && bo && bo->brush.style == BS_NULL) return;
  RECT changed{0, 0, 0, 0};
  for (const RECT& area : DrawArea(dc)) {
    RECT i;
    if (!RectIntersect(&i, &area, &r)) continue;
    RectUnion(&changed, &changed, &i);
    // A plain solid fill is offered to the surface first. When FillSolid returns false the same
    // rectangle falls through to the loops below, so a surface may decline.
    if (code == 0xF0 && bo && bo->brush.style != BS_PATTERN && bo->brush.style != BS_NULL &&
        s.FillSolid(i, bo->brush.dcBrush ? dc.s.dcBrush : bo->brush.color))
      continue;
    // For these three codes the result does not depend on the old pixel, so one value serves the
    // whole rectangle. Pattern brushes are kept out because their value changes with the position.
    if (s.BitsPerPixel() == 32 && (code == 0xF0 || code == 0x00 || code == 0xFF) &&
        !(bo && bo->brush.style == BS_PATTERN)) {
      uint32_t v = code == 0xF0   ? BrushPixel(dc, s, 0, 0)
                   : code == 0x00 ? PixelOf(s, 0, &dc)
                                  : PixelOf(s, 0xFFFFFF, &dc);
      for (int y = i.top; y < i.bottom; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(s.Row(y));
        std::fill(row + i.left, row + i.right, v);
      }
      continue;
    }
    // The general path reads, combines and writes pixel by pixel. The source operand is a constant
    // 0, so codes passed to this function should be ones that ignore the source.
    for (int y = i.top; y < i.bottom; ++y)
      for (int x = i.left; x < i.right; ++x) {
        uint32_t p = UsesPattern(code) ? BrushPixel(dc, s, x, y) : 0;
        uint32_t d = ReadPixel(s, x, y);
        WritePixel(s, x, y, Apply(s, code, p, 0, d));
      }
  }
  // The surface hears of the fill once, with the bounding box of the pieces painted; Notify drops
  // the call if nothing intersected.
  Notify(s, changed);
}

// Transfers a rectangle in these steps: turn negative extents into positive ones plus flip flags,
// map the source, snapshot it if both DCs share a surface, then walk the clipped target. x, y, sx
// and sy are logical, while the extents are used as surface pixels. With a mask, rop applies where
// the mask is 1 and mask->back where it is 0.
bool Blt(Dc& dst, int x, int y, int cx, int cy, Dc* src, int sx, int sy, int sw, int sh, DWORD rop, bool stretch,
         const BltMask* mask) {
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  // The background operation counts too: a mask may bring in a source or pattern that the main
  // code does not read.
  bool needSrc = UsesSource(code) || (mask && UsesSource(mask->back));
  bool needPat = UsesPattern(code) || (mask && UsesPattern(mask->back));
  // A missing source DC is an error just when an operation reads it, so a call with code 0x00 or
  // 0xF0 may pass null.
  if (needSrc && !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!dst.surface) return true;  // the screen's DC draws nowhere
  if (needSrc && !src->surface) return true;
  Surface& ds = *dst.surface;
  POINT d0 = ToSurface(dst, POINT{x, y});
  // Mirroring is needed when exactly one of the two extents is negative; two negative extents
  // cancel out. This must be worked out before the signs are removed below.
  bool flipX = (cx < 0) != (stretch && sw < 0), flipY = (cy < 0) != (stretch && sh < 0);
  // The origin moves to the rectangle's low edge: x = 100 with cx = -10 becomes 90 with cx = 10,
  // covering 90 to 99.
  if (cx < 0) {
    d0.x += cx;
    cx = -cx;
  }
  if (cy < 0) {
    d0.y += cy;
    cy = -cy;
  }
  // Without stretching the source has the target's size and is copied unmirrored, whatever sw and
  // sh were passed.
  if (!stretch) {
    sw = cx;
    sh = cy;
    flipX = flipY = false;
  }
  if (sw < 0) {
    sx += sw;
    sw = -sw;
  }
  if (sh < 0) {
    sy += sh;
    sh = -sh;
  }
  RECT target{d0.x, d0.y, d0.x + cx, d0.y + cy};
  POINT s0{0, 0};
  Surface* ss = nullptr;
  Snapshot snap{0, 0, 0, 0, {}};
  bool useSnap = false;
  if (needSrc) {
    ss = src->surface.get();
    s0 = ToSurface(*src, POINT{sx, sy});
    if (ss == &ds) {
      // Within one surface: read the source before writing.
      RECT sr{s0.x, s0.y, s0.x + sw, s0.y + sh}, all{0, 0, ss->Width(), ss->Height()}, i;
      if (RectIntersect(&i, &sr, &all)) {
        snap.x0 = i.left;
        snap.y0 = i.top;
        snap.w = i.right - i.left;
        snap.h = i.bottom - i.top;
        // Just the part of the source rectangle that lies on the surface is stored, so later reads
        // have to be tested against this smaller box.
        snap.px.resize(static_cast<size_t>(snap.w) * snap.h);
        for (int yy = i.top; yy < i.bottom; ++yy)
          for (int xx = i.left; xx < i.right; ++xx)
            snap.px[static_cast<size_t>(yy - i.top) * snap.w + (xx - i.left)] = ReadPixel(*ss, xx, yy);
      }
      // Set even when the source lies wholly off the surface. The snapshot then has no size, and
      // the bounds test in the pixel loop rejects each read.
      useSnap = true;
    }
  }
  // Averaging is used when at least one axis shrinks and the destination has 24 bits or more;
  // other stretches take the nearest source pixel. The divisions by cx and cy in that branch
  // cannot hit 0, as an empty target has no pixels to visit.
  bool halftone = stretch && dst.s.stretch == HALFTONE && ds.BitsPerPixel() >= 24 && needSrc && (sw > cx || sh > cy);
  RECT changed{0, 0, 0, 0};
  for (const RECT& area : DrawArea(dst)) {
    RECT i;
    if (!RectIntersect(&i, &area, &target)) continue;
    // A plain copy between 32-bit surfaces moves whole rows.
    bool fast = !stretch && !mask && code == 0xCC && !useSnap && ss && ss->BitsPerPixel() == 32 &&
                ds.BitsPerPixel() == 32 && !ss->Masks() && !ds.Masks();
    for (int yy = i.top; yy < i.bottom; ++yy) {
      int ry = yy - target.top;
      // ry is counted from the target's top edge, not the clipped one, so clipping does not shift
      // the picture. With cy = 10 a flipped row 0 reads source row 9.
      if (flipY) ry = cy - 1 - ry;
      // Scaling rounds down: with cy = 4 and sh = 2, rows 0 to 3 read source rows 0, 0, 1, 1. The
      // product is taken in 64 bits because two large extents overflow an int.
      int syy = stretch ? s0.y + static_cast<int>(static_cast<long long>(ry) * sh / std::max(cy, 1)) : s0.y + ry;
      if (fast) {
        if (syy < 0 || syy >= ss->Height()) continue;
        // Keeps the copied columns on the source: with target.left = 10 and s0.x = -3 the first
        // three have no source pixel, so copying starts at 13.
        int xa = std::max<int>(i.left, target.left + std::max(0, -s0.x));
        // The same on the right: a source 100 wide read from s0.x = 95 supplies five columns, so
        // with target.left = 10 the copy ends before 15.
        int xb = std::min<int>(i.right, target.left + (ss->Width() - s0.x));
        if (xa >= xb) continue;
        // The two ranges cannot overlap, because a transfer within one surface sets useSnap and
        // never takes the fast path.
        memcpy(ds.Row(yy) + static_cast<size_t>(xa) * 4,
               ss->Row(syy) + static_cast<size_t>(s0.x + (xa - target.left)) * 4, static_cast<size_t>(xb - xa) * 4);
        RectUnion(&changed, &changed, &i);
        continue;
      }
      for (int xx = i.left; xx < i.right; ++xx) {
        int rx = xx - target.left;
        if (flipX) rx = cx - 1 - rx;
        uint32_t s = 0;
        if (needSrc) {
          if (halftone) {
            // Area averaging over the source pixels this one covers.
            int xa = s0.x + static_cast<int>(static_cast<long long>(rx) * sw / cx);
            // If this axis is not shrunk the range may come out empty; the + 1 keeps one source
            // column in it. Rows get the same treatment below.
            int xb = std::max(xa + 1, s0.x + static_cast<int>(static_cast<long long>(rx + 1) * sw / cx));
            int ya = s0.y + static_cast<int>(static_cast<long long>(ry) * sh / cy);
            int yb = std::max(ya + 1, s0.y + static_cast<int>(static_cast<long long>(ry + 1) * sh / cy));
            unsigned long r = 0, g = 0, b = 0, n = 0;
            for (int py = std::max(ya, 0); py < std::min(yb, ss->Height()); ++py)
              for (int px = std::max(xa, 0); px < std::min(xb, ss->Width()); ++px) {
                // The snapshot can be read without a further test here: the averaged box stays
                // within the source rectangle and is clipped to the surface, which is the area the
                // snapshot holds.
                uint32_t v = useSnap ? snap.At(px, py) : ReadPixel(*ss, px, py);
                COLORREF c =
                    ss->BitsPerPixel() == 1 && !src->dibSource ? (v ? src->s.bk : src->s.text) : ColorOfPixel(*ss, v);
                r += GetRValue(c);
                g += GetGValue(c);
                b += GetBValue(c);
                ++n;
              }
            // No source pixel of the box lies on the surface, so the destination pixel stays as it
            // is; this also keeps the divisions below from dividing by 0.
            if (!n) continue;
            s = PixelOf(ds, RGB(r / n, g / n, b / n), &dst);
          } else {
            int sxx = stretch ? s0.x + static_cast<int>(static_cast<long long>(rx) * sw / std::max(cx, 1)) : s0.x + rx;
            if (sxx < 0 || syy < 0 || sxx >= ss->Width() || syy >= ss->Height()) continue;
            // At does not check its arguments, so a coordinate outside the stored box has to be
            // turned away first.
            if (useSnap && (sxx < snap.x0 || syy < snap.y0 || sxx >= snap.x0 + snap.w || syy >= snap.y0 + snap.h))
              continue;
            uint32_t v = useSnap ? snap.At(sxx, syy) : ReadPixel(*ss, sxx, syy);
            s = Convert(dst, ds, *src, *ss, v);
          }
        }
        // The operation is chosen anew per pixel, since a mask can switch between the two codes
        // from one pixel to the next.
        uint8_t op = code;
        if (mask) {
          // A mask pixel outside its bitmap counts as 1: the transfer's own.
          int mx = mask->x + (xx - target.left), my = mask->y + (yy - target.top);
          if (mx >= 0 && my >= 0 && mx < mask->bitmap->Width() && my < mask->bitmap->Height() &&
              !(ReadPixel(*mask->bitmap, mx, my) & 1))
            op = mask->back;
        }
        uint32_t p = needPat ? BrushPixel(dst, ds, xx, yy) : 0;
        uint32_t d = ReadPixel(ds, xx, yy);
        WritePixel(ds, xx, yy, Apply(ds, op, p, s, d));
      }
      // The full clipped row is reported, including pixels skipped for want of a source, so the
      // changed box may be larger than what was written.
      RECT row{i.left, yy, i.right, yy + 1};
      RectUnion(&changed, &changed, &row);
    }
  }
  Notify(ds, changed);
  return true;
}

namespace {

// The result of a binary raster operation (R2_*) on pen and destination.
uint32_t Rop2(int rop2, uint32_t p, uint32_t d, uint32_t mask) {
  // R2_* values start at 1, and value - 1 is a truth table whose bit number is P * 2 + D.
  // R2_COPYPEN is 13, so the table is 12: bits 2 and 3, the two cases where P is 1.
  unsigned table = static_cast<unsigned>(rop2 - 1) & 0xF;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    if (!(table & (1u << i))) continue;
    // Adds the bit positions where pen and destination have the values that entry i stands for;
    // the four cases are disjoint, so OR collects them.
    r |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
  }
  return r & mask;
}

// Draws one pixel if it lies in the area. It returns after the first rectangle that holds the
// point, so an inverting operation is not applied twice where rectangles overlap.
void Plot(Surface& s, const std::vector<RECT>& area, int rop2, int x, int y, uint32_t pen, RECT* changed) {
  POINT pt{x, y};
  for (const RECT& r : area) {
    if (!RectHas(&r, pt)) continue;
    int bpp = s.BitsPerPixel();
    uint32_t mask = bpp >= 24 ? 0xFFFFFF : (bpp == 1 ? 1u : (1u << bpp) - 1);
    uint32_t p = pen, d = ReadPixel(s, x, y);
    if (bpp == 1) {
      p = p ? ~0u : 0u;
      d = d ? ~0u : 0u;
    }
    WritePixel(s, x, y, Rop2(rop2, p, d, mask));
    RECT one{x, y, x + 1, y + 1};
    RectUnion(changed, changed, &one);
    return;
  }
}

// Whether step n of a line falls on a dash (dashes alternate on and off,
// in pixels; a pattern of no length is solid).
bool OnDash(const std::vector<int>& dashes, bool startGap, int64_t n) {
  // The sum is kept in 64 bits, as is n, since a line may have more steps than an int can count.
  int64_t total = 0;
  for (int d : dashes) total += d;
  if (total <= 0) return true;
  int64_t at = n % total;
  for (size_t i = 0; i < dashes.size(); ++i) {
    // Entries with an even index are dashes and those with an odd index gaps; startGap swaps the
    // two. With {18, 6}, step 43 becomes 19, passes the first 18 and lands 1 into the gap.
    if (at < dashes[i]) return ((i & 1) == 0) != startGap;
    at -= dashes[i];
  }
  return true;
}

// A line from a to b (surface coordinates) with the DC's pen, the last point left out.
void Line(Dc& dc, POINT a, POINT b) {
  if (!dc.surface) return;
  LinePen pen;
  // A null pen makes PenOf return false, so nothing is drawn and pen is not read.
  if (!PenOf(dc, &pen)) return;
  // Because b is left out, callers can chain segments end to end and a 1-pixel pen plots each
  // joint once, which matters for inverting operations.
  StrokeLine(*dc.surface, DrawArea(dc), dc.s.rop2, pen, a, b);
}

}  // namespace

// Resolves the DC's pen into pixel values and dash lengths for StrokeLine. On false, for a missing
// or null pen or a DC without a surface, out has not been touched.
bool PenOf(Dc& dc, LinePen* out) {
  Object* po = ObjectAt(dc.s.pen, OBJ_PEN);
  if (!po || po->pen.style == PS_NULL || !dc.surface) return false;
  Surface& s = *dc.surface;
  COLORREF color = po->pen.dcPen ? dc.s.dcPen : po->pen.color;
  // Both values are converted once here, so the walk along the line needs no colour lookup per
  // pixel.
  out->on = PixelOf(s, color, &dc);
  out->gap = PixelOf(s, dc.s.bk, &dc);
  out->color = color;
  out->width = po->pen.width;
  // With an opaque background the gaps of a dashed pen are painted in the background colour;
  // otherwise they leave the surface alone.
  out->opaque = dc.s.bkMode == OPAQUE;
  out->startGap = false;
  switch (po->pen.style) {
    case PS_DOT:
      out->dashes = {1, 1};
      break;
    case PS_DASH:
      out->dashes = {18, 6};
      break;
    case PS_DASHDOT:
      out->dashes = {12, 6, 3, 3};
      break;
    default:
      // StrokeLine treats an empty list as a solid line. Clearing matters if the caller reuses a
      // LinePen that held dashes.
      out->dashes.clear();
      break;
  }
  return true;
}

// Walks the line from a to b in surface coordinates, b left out, and stamps the pen at the steps
// that can touch the area. A long line is cut to the area first, then stepped with an integer
// error term.
void StrokeLine(Surface& s, const std::vector<RECT>& area, int rop2, const LinePen& pen, POINT a, POINT b) {
  // The pen covers offsets -half up to width - half, the end excluded: width 3 gives -1 to 1,
  // width 4 gives -1 to 2.
  int width = std::max(pen.width, 1), half = (width - 1) / 2;
  RECT box{0, 0, 0, 0};
  for (const RECT& r : area) RectUnion(&box, &box, &r);
  if (RectEmpty(&box)) return;
  // Widened by the pen's width so that a thick line whose centre runs just outside the area still
  // paints its edge.
  RectInflate(&box, width, width);
  // A line whose every point lies off the area draws nothing: not walked.
  if (std::max(a.x, b.x) < box.left || std::min(a.x, b.x) >= box.right || std::max(a.y, b.y) < box.top ||
      std::min(a.y, b.y) >= box.bottom)
    return;
  // Dashed lines may not be shortened this way: their phase is counted from a, and moving a would
  // shift the pattern.
  if (pen.dashes.empty()) {
    // A solid line along an axis draws nothing outside the area: only the
    // part within it is walked (a band of a page meets a short piece).
    if (a.x == b.x && a.y != b.y) {
      if (a.x < box.left || a.x >= box.right) return;
      // lo and hi bound the rows drawn, whatever the direction. Going up from 10 to 2 draws 10
      // down to 3, so lo = min(10, 3) = 3 and hi = max(11, 2) = 11 before the clip to the area.
      int lo = std::max(std::min(a.y, b.y + (a.y < b.y ? 0 : 1)), static_cast<int>(box.top));
      int hi = std::min(std::max(a.y + (a.y < b.y ? 0 : 1), b.y), static_cast<int>(box.bottom));
      if (lo >= hi) return;
      // The last point stays left out: walk [lo, hi) in the line's direction.
      if (a.y < b.y) {
        a.y = lo;
        b.y = hi;
      } else {
        a.y = hi - 1;
        b.y = lo - 1;
      }
    } else if (a.y == b.y && a.x != b.x) {
      if (a.y < box.top || a.y >= box.bottom) return;
      int lo = std::max(std::min(a.x, b.x + (a.x < b.x ? 0 : 1)), static_cast<int>(box.left));
      int hi = std::min(std::max(a.x + (a.x < b.x ? 0 : 1), b.x), static_cast<int>(box.right));
      if (lo >= hi) return;
      if (a.x < b.x) {
        a.x = lo;
        b.x = hi;
      } else {
        a.x = hi - 1;
        b.x = lo - 1;
      }
    }
  }
  // dx is kept positive and dy negative, as the error term below expects. The differences are
  // taken in 64 bits, since two 32-bit coordinates can lie further apart than an int holds.
  const int64_t dx = std::abs(int64_t{b.x} - a.x), dy = -std::abs(int64_t{b.y} - a.y);
  const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  // Only the steps whose major coordinate lies within the (widened) area are
  // walked: the walk starts at the first of them in the state it would have
  // reached there, taken in closed form (after k steps of a line that is
  // wider than tall the y steps number (2k|dy| + dx) / 2dx, and the other way
  // round), so a long line across a small area costs the area's size.
  const bool xMajor = dx >= -dy;
  const int64_t major = xMajor ? dx : -dy, minor = xMajor ? -dy : dx;
  const int64_t from = xMajor ? a.x : a.y, lo = xMajor ? box.left : box.top, hi = xMajor ? box.right : box.bottom;
  // k0 is the first step inside the area and k1 the one after the last. Going right from 0 with an
  // area of 100 to 120 gives steps 100 to 119; going left from 200 gives 81 to 100, which are x =
  // 119 down to 100.
  int64_t k0 = (xMajor ? sx : sy) > 0 ? lo - from : from - hi + 1;
  int64_t k1 = (xMajor ? sx : sy) > 0 ? hi - from : from - lo + 1;
  k0 = std::max<int64_t>(k0, 0);
  // Capping at major leaves out the last point, which is step number major.
  k1 = std::min<int64_t>(k1, major);
  // This also catches a line whose ends coincide: major is then 0, and the division below would
  // divide by 0.
  if (k0 >= k1) return;
  // For dx = 10, a height of 3 and k0 = 5 this is (30 + 10) / 20 = 2 rows, the same as five turns
  // of the loop give. The product needs 128 bits, as both factors can be near 2^32.
  const int64_t steps = static_cast<int64_t>((static_cast<__int128>(2) * k0 * minor + major) / (2 * major));
  const int64_t xs = xMajor ? k0 : steps, ys = xMajor ? steps : k0;
  int64_t x = a.x + sx * xs, y = a.y + sy * ys;
  // The walk keeps err = dx + dy + xs * dy + ys * dx, because an x step adds dy and a y step adds
  // dx. In the example above that is 10 - 3 - 15 + 20 = 12, just what five turns leave.
  int64_t err = static_cast<int64_t>(static_cast<__int128>(dx) + dy + static_cast<__int128>(xs) * dy +
                                     static_cast<__int128>(ys) * dx);
  RECT changed{0, 0, 0, 0};
  const bool copyOneBit = width == 1 && rop2 == R2_COPYPEN && s.BitsPerPixel() == 1;
  // n counts from the line's true start even when the walk begins further on, so dashes fall in
  // the same places however the area is cut.
  for (int64_t n = k0; n < k1; ++n) {
    bool draw = pen.dashes.empty() || OnDash(pen.dashes, pen.startGap, n);
    // The steps were limited along the major axis alone; this drops points whose other coordinate
    // is still off the area. It also bounds x and y before they are narrowed to int.
    bool near = x + width > box.left && x - width < box.right && y + width > box.top && y - width < box.bottom;
    if (near && (draw || pen.opaque)) {
      uint32_t v = draw ? pen.on : pen.gap;
      const int px = static_cast<int>(x), py = static_cast<int>(y);  // within the area, near it
      if (copyOneBit) {
        // A 1-pixel copy-pen line on a 1-bit surface: the pen's bit is
        // written straight into the row (what Plot does, without the reads).
        POINT pt{px, py};
        for (const RECT& r : area) {
          if (!RectHas(&r, pt)) continue;
          uint8_t* row = s.Row(py);
          // The leftmost pixel is the highest bit: px = 10 lies in byte 1 under 0x80 >> 2 = 0x20.
          uint8_t bit = static_cast<uint8_t>(0x80 >> (px & 7));
          row[px >> 3] = v ? (row[px >> 3] | bit) : (row[px >> 3] & ~bit);
          RECT one{px, py, px + 1, py + 1};
          RectUnion(&changed, &changed, &one);
          break;
        }
      } else {
        // A thick line is a width by width square stamped at each step, with Plot clipping the
        // single pixels.
        for (int oy = -half; oy < width - half; ++oy)
          for (int ox = -half; ox < width - half; ++ox) Plot(s, area, rop2, px + ox, py + oy, v, &changed);
      }
    }
    // Both tests use the error from before this step. Testing the updated err in the second one
    // would change the path and break the match with the closed form above.
    int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  Notify(s, changed);
}

DWORD Rop3OfRop2(int rop2) {
  // The ternary operation that ignores the source: bit (P, S, D) of the
  // code is the binary operation's bit (P, D).
  unsigned table = static_cast<unsigned>(rop2 - 1) & 0xF, code = 0;
  // R2_COPYPEN has table 12, which sets the four bits with P = 1 and gives 0xF0. R2_XORPEN has
  // table 6 and gives 0x5A, pattern XOR destination.
  for (unsigned i = 0; i < 8; ++i)
    if ((table >> ((((i >> 2) & 1) << 1) | (i & 1))) & 1) code |= 1u << i;
  return static_cast<DWORD>(code) << 16;
}

namespace {

// Rounds up for either sign; b must be positive. Integer division drops the fraction towards 0,
// which already is upwards for a negative a: 17 / 16 gives 2, -17 / 16 gives -1.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

}  // namespace

// Fills closed figures whose points are in sixteenths of a pixel. Per row it finds where the edges
// cross the row's centre, pairs the crossings into spans by the winding or the alternate rule, and
// hands the spans to FillWithBrush. The last point of a figure joins its first by itself.
void FillFigures(Dc& dc, const std::vector<std::vector<POINT>>& figures, bool winding, DWORD rop) {
  if (!dc.surface) return;
  struct Edge {
    int64_t x0, y0, x1, y1;  // sixteenths, y0 < y1
    int dir;
  };
  std::vector<Edge> edges;
  int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (const auto& f : figures) {
    for (size_t i = 0; i < f.size(); ++i) {
      POINT a = f[i], b = f[(i + 1) % f.size()];
      // A horizontal edge crosses no row centre, and its zero height would be a divisor below.
      if (a.y == b.y) continue;
      // Edges are stored top to bottom; dir remembers which way they ran, which the winding rule
      // needs.
      Edge e = a.y < b.y ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1};
      top = std::min(top, e.y0);
      bottom = std::max(bottom, e.y1);
      edges.push_back(e);
    }
  }
  if (edges.empty()) return;
  RECT box{0, 0, 0, 0};
  for (const RECT& r : DrawArea(dc)) RectUnion(&box, &box, &r);
  if (RectEmpty(&box)) return;
  // Rows whose centres (y * 16 + 8) lie within the figures, within the area.
  int64_t y0 = std::max<int64_t>(CeilDiv(top - 8, 16), box.top);
  int64_t y1 = std::min<int64_t>(CeilDiv(bottom - 8, 16), box.bottom);
  std::vector<std::pair<int64_t, int>> cross;
  std::vector<RECT> run, spans;
  auto flush = [&] {
    for (const RECT& r : run) FillWithBrush(dc, r, rop);
    run.clear();
  };
  for (int64_t y = y0; y < y1; ++y) {
    int64_t yc = y * 16 + 8;
    cross.clear();
    for (const Edge& e : edges) {
      // The upper end belongs to an edge and the lower does not, so a vertex right on a row's
      // centre, shared by two edges running down, is counted once.
      if (yc < e.y0 || yc >= e.y1) continue;
      // The first pixel whose centre is at or right of the crossing.
      int64_t den = e.y1 - e.y0, num = e.x0 * den + (yc - e.y0) * (e.x1 - e.x0);
      // num / den is the crossing in sixteenths. On an edge from (0, 0) to (160, 160), row 1 has
      // its centre at 24 and crosses at 24, so the result is (3840 - 1280) / 2560 = column 1,
      // whose own centre is 24.
      cross.emplace_back(CeilDiv(num - 8 * den, 16 * den), e.dir);
    }
    std::sort(cross.begin(), cross.end());
    spans.clear();
    int inside = 0;
    for (size_t i = 0; i + 1 < cross.size(); ++i) {
      // The count must be updated even where the span turns out empty or is clipped away, or the
      // spans further right would be inverted.
      inside += winding ? cross[i].second : 1;
      bool in = winding ? inside != 0 : (inside & 1) != 0;
      if (in && cross[i + 1].first > cross[i].first) {
        LONG l = static_cast<LONG>(std::max<int64_t>(cross[i].first, box.left));
        LONG r = static_cast<LONG>(std::min<int64_t>(cross[i + 1].first, box.right));
        if (l >= r) continue;
        // Touching spans are joined, which gives fewer rectangles and makes it likelier that the
        // next row matches.
        if (!spans.empty() && spans.back().right == l)
          spans.back().right = r;
        else
          spans.push_back(RECT{l, static_cast<LONG>(y), r, static_cast<LONG>(y + 1)});
      }
    }
    // Rows of the same spans become one rectangle each.
    bool same = spans.size() == run.size();
    for (size_t i = 0; same && i < spans.size(); ++i)
      same = spans[i].left == run[i].left && spans[i].right == run[i].right;
    if (same) {
      // Stretching down to y + 1 is right because run always ends at the previous row: a row with
      // other spans, or with none, flushes it first.
      for (RECT& r : run) r.bottom = static_cast<LONG>(y + 1);
    } else {
      flush();
      run = spans;
    }
  }
  // The last run has met no differing row to flush it, so it is painted here.
  flush();
}

}  // namespace tl::gdi

using namespace tl::gdi;

// Declares the lock guard and dc in the calling function, so the lock is held until that function
// returns. It expects a parameter named hdc. The mutex is recursive, which lets a function holding
// it call another one that uses this macro.
#define DC_OR(ret)                                    \
  std::lock_guard<std::recursive_mutex> g(GdiLock()); \
  Dc* dc = DcAt(hdc);                                 \
  if (!dc) {                                          \
    SetLastError(ERROR_INVALID_HANDLE);               \
    return ret;                                       \
  }

extern "C" {

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  DC_OR(FALSE);
  Dc* src = hdcSrc ? DcAt(hdcSrc) : nullptr;
  // A null source handle goes through, as some operations need none and Blt decides that; a handle
  // that does not resolve fails whatever the operation.
  if (hdcSrc && !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (Recording(*dc)) return RecordBlt(hdc, *dc, x, y, cx, cy, src, x1, y1, cx, cy, rop, false) ? TRUE : FALSE;
  BOOL r;
  // PrinterBlt returns whether it took the call, with the outcome in r. When it returns false, r
  // is not read and the transfer is drawn on the surface.
  if (dc->printer && PrinterBlt(*dc, x, y, cx, cy, src, x1, y1, cx, cy, rop, false, &r)) return r;
  return Blt(*dc, x, y, cx, cy, src, x1, y1, cx, cy, rop, false) ? TRUE : FALSE;
}

BOOL WINAPI StretchBlt(HDC hdc, int x, int y, int w, int h, HDC hdcSrc, int sx, int sy, int sw, int sh, DWORD rop) {
  DC_OR(FALSE);
  Dc* src = hdcSrc ? DcAt(hdcSrc) : nullptr;
  if (hdcSrc && !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // An empty source rectangle fails before anything is recorded. An empty destination is let
  // through and simply draws nothing.
  if (sw == 0 || sh == 0) return FALSE;
  if (Recording(*dc)) return RecordBlt(hdc, *dc, x, y, w, h, src, sx, sy, sw, sh, rop, true) ? TRUE : FALSE;
  BOOL r;
  if (dc->printer && PrinterBlt(*dc, x, y, w, h, src, sx, sy, sw, sh, rop, true, &r)) return r;
  return Blt(*dc, x, y, w, h, src, sx, sy, sw, sh, rop, true) ? TRUE : FALSE;
}

BOOL WINAPI MaskBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int sx, int sy, HBITMAP mask, int mx, int my,
                    DWORD rop) {
  // The low three bytes are the foreground operation (mask 1), the high
  // byte the background operation's index (mask 0).
  DWORD fore = rop & 0x00FFFFFF;
  // Without a mask the background operation is dropped and the call is a plain BitBlt, which takes
  // the lock itself.
  if (!mask) return BitBlt(hdc, x, y, cx, cy, hdcSrc, sx, sy, fore);
  DC_OR(FALSE);
  Dc* src = hdcSrc ? DcAt(hdcSrc) : nullptr;
  if (hdcSrc && !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Object* mo = ObjectAt(mask, OBJ_BITMAP);
  if (!mo || !mo->bitmap || mo->bitmap->bpp != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the mask must be a monochrome bitmap
    return FALSE;
  }
  if (Recording(*dc) || dc->printer) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // For a rop of 0xAACC0020 the foreground is 0x00CC0020, a source copy, and the background 0xAA,
  // which leaves the destination as it is. BltMask holds a plain pointer, so the bitmap must live
  // until Blt returns.
  BltMask m{mo->bitmap.get(), mx, my, static_cast<uint8_t>(rop >> 24)};
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blt(*dc, x, y, cx, cy, src, sx, sy, cx, cy, fore, false, &m) ? TRUE : FALSE;
}

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  DC_OR(FALSE);
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  // The test of UsesSource: 0x5A passes it, 0xCC is refused.
  if (((code >> 2) ^ code) & 0x33) {
    SetLastError(ERROR_INVALID_PARAMETER);  // PatBlt has no source
    return FALSE;
  }
  // The call is stored with its arguments by value and made again on the DC it is replayed to,
  // where the mapping to the surface is then worked out.
  if (Recording(*dc)) return Record(hdc, [=](HDC d) { return PatBlt(d, x, y, w, h, rop) != FALSE; }) ? TRUE : FALSE;
  POINT a = ToSurface(*dc, POINT{x, y}), b = ToSurface(*dc, POINT{x + w, y + h});
  // Negative extents, or a mapping that reverses an axis, swap the corners; sorting them gives
  // FillWithBrush a proper rectangle.
  RECT r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  BOOL ok;
  if (dc->printer && PrinterPatBlt(*dc, r, rop, &ok)) return ok;
  FillWithBrush(*dc, r, rop);
  return TRUE;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  DC_OR(CLR_INVALID);
  if (!dc->surface) return CLR_INVALID;
  POINT p = ToSurface(*dc, POINT{x, y});
  // Points outside the drawing area read as CLR_INVALID even if the surface has a pixel there.
  for (const RECT& r : DrawArea(*dc))
    if (RectHas(&r, p)) return ColorOfPixel(*dc->surface, ReadPixel(*dc->surface, p.x, p.y));
  return CLR_INVALID;
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF c) {
  DC_OR(CLR_INVALID);
  if (Recording(*dc)) {
    Record(hdc, [=](HDC d) { return SetPixel(d, x, y, c) != CLR_INVALID; });
    // Nothing has been drawn yet, so the colour asked for is returned instead of the one a surface
    // would store.
    return c;
  }
  if (!dc->surface) return CLR_INVALID;
  POINT p = ToSurface(*dc, POINT{x, y});
  for (const RECT& r : DrawArea(*dc)) {
    if (!RectHas(&r, p)) continue;
    uint32_t v = PixelOf(*dc->surface, c, dc);
    WritePixel(*dc->surface, p.x, p.y, v);
    dc->surface->Changed(RECT{p.x, p.y, p.x + 1, p.y + 1});
    // Converted back from the pixel value, so the caller learns the colour the surface really
    // holds, which can differ from c at low depths.
    return ColorOfPixel(*dc->surface, v);
  }
  return CLR_INVALID;
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  DC_OR(FALSE);
  if (old) *old = dc->s.pos;
  // The position is kept in logical coordinates and mapped when a line is drawn, so a mapping
  // changed in between applies to it.
  dc->s.pos = POINT{x, y};
  return TRUE;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  DC_OR(FALSE);
  if (Recording(*dc)) {
    Record(hdc, [=](HDC d) { return LineTo(d, x, y) != FALSE; });
    dc->s.pos = POINT{x, y};
    return TRUE;
  }
  // The start has to be mapped before the position is overwritten on the next line.
  POINT a = ToSurface(*dc, dc->s.pos), b = ToSurface(*dc, POINT{x, y});
  dc->s.pos = POINT{x, y};
  BOOL r = TRUE;
  if (dc->printer && PrinterStroke(*dc, {Figure{{a, b}, false}}, &r)) return r;
  Line(*dc, a, b);
  return TRUE;
}

BOOL WINAPI Polyline(HDC hdc, const POINT* pts, int n) {
  DC_OR(FALSE);
  if (!pts || n < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Recording(*dc)) {
    // Replay may happen after the caller's array is gone, so the points are copied.
    std::vector<POINT> copy(pts, pts + n);
    return Record(hdc, [copy](HDC d) { return Polyline(d, copy.data(), static_cast<int>(copy.size())) != FALSE; })
               ? TRUE
               : FALSE;
  }
  Figure f{{}, false};
  for (int i = 0; i < n; ++i) f.pts.push_back(ToSurface(*dc, pts[i]));
  BOOL r = TRUE;
  if (dc->printer && PrinterStroke(*dc, {f}, &r)) return r;
  // Segments leave out their end and the next one starts there, so the last point of the whole
  // polyline is not drawn. The DC's current position is neither used nor moved.
  for (int i = 1; i < n; ++i) Line(*dc, f.pts[static_cast<size_t>(i - 1)], f.pts[static_cast<size_t>(i)]);
  return TRUE;
}

BOOL WINAPI Rectangle(HDC hdc, int l, int t, int r, int b) {
  DC_OR(FALSE);
  if (Recording(*dc)) return Record(hdc, [=](HDC d) { return Rectangle(d, l, t, r, b) != FALSE; }) ? TRUE : FALSE;
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  Object* po = ObjectAt(dc->s.pen, OBJ_PEN);
  bool pen = po && po->pen.style != PS_NULL;
  POINT a = ToSurface(*dc, POINT{l, t}), z = ToSurface(*dc, POINT{r, b});
  RECT inner{a.x, a.y, z.x, z.y};
  // The outline has the border pixels to itself; filling them as well would combine them twice
  // under an inverting operation. With an unscaled mapping, (0, 0, 10, 10) fills 1 to 8 and
  // outlines 0 and 9.
  if (pen) RectInflate(&inner, -1, -1);
  // The right and bottom edges are exclusive, so the outline runs through r - 1 and b - 1.
  POINT p[4] = {{l, t}, {r - 1, t}, {r - 1, b - 1}, {l, b - 1}};
  for (POINT& q : p) q = ToSurface(*dc, q);
  if (dc->printer) {
    // The interior as a figure of its own, then the outline, each to the
    // driver when it hooks them.
    BOOL ok = TRUE;
    Object* bo = ObjectAt(dc->s.brush, OBJ_BRUSH);
    // Here filled means there is nothing left to fill: the interior is empty, the brush is null
    // or, further down, the driver has done it.
    bool filled = RectEmpty(&inner) || (bo && bo->brush.style == BS_NULL);
    if (!filled && PrinterFill(*dc,
                               {Figure{{{inner.left, inner.top},
                                        {inner.right, inner.top},
                                        {inner.right, inner.bottom},
                                        {inner.left, inner.bottom}},
                                       true}},
                               &ok)) {
      // The driver took the fill and failed, so the outline is not attempted.
      if (!ok) return FALSE;
      filled = true;
    }
    if (!filled) FillWithBrush(*dc, inner, Rop3OfRop2(dc->s.rop2));
    if (pen && PrinterStroke(*dc, {Figure{{p[0], p[1], p[2], p[3]}, true}}, &ok)) return ok;
    if (pen)
      for (int i = 0; i < 4; ++i) Line(*dc, p[i], p[(i + 1) % 4]);
    return TRUE;
  }
  // The interior takes the brush through the DC's binary raster operation.
  FillWithBrush(*dc, inner, Rop3OfRop2(dc->s.rop2));
  if (pen)
    for (int i = 0; i < 4; ++i) Line(*dc, p[i], p[(i + 1) % 4]);
  return TRUE;
}

BOOL WINAPI PolyPolygon(HDC hdc, const POINT* pts, const INT* counts, int polygons) {
  DC_OR(FALSE);
  if (!pts || !counts || polygons <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t total = 0;
  // The counts are checked before a point is read, because total decides how much of pts is copied
  // or walked.
  for (int i = 0; i < polygons; ++i) {
    if (counts[i] < 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    total += static_cast<size_t>(counts[i]);
  }
  if (Recording(*dc)) {
    std::vector<POINT> p(pts, pts + total);
    std::vector<INT> c(counts, counts + polygons);
    return Record(hdc,
                  [p, c](HDC d) { return PolyPolygon(d, p.data(), c.data(), static_cast<int>(c.size())) != FALSE; })
               ? TRUE
               : FALSE;
  }
  std::vector<Figure> figs;
  size_t at = 0;
  for (int i = 0; i < polygons; ++i) {
    Figure f{{}, true};
    for (int k = 0; k < counts[i]; ++k) f.pts.push_back(ToSurface(*dc, pts[at++]));
    figs.push_back(std::move(f));
  }
  Object* bo = ObjectAt(dc->s.brush, OBJ_BRUSH);
  // A brush handle that does not resolve still counts as a brush; just a null brush skips the
  // interior.
  bool brush = !(bo && bo->brush.style == BS_NULL);
  BOOL ok = TRUE;
  // The interior, then the outline of each figure.
  if (brush && !(dc->printer && PrinterFill(*dc, figs, &ok))) {
    // FillFigures works in sixteenths of a pixel, while the figures are in whole surface pixels
    // for the driver and the outline.
    std::vector<std::vector<POINT>> fixed;
    for (const Figure& f : figs) {
      fixed.emplace_back();
      for (POINT q : f.pts) fixed.back().push_back(POINT{ToFix(q.x), ToFix(q.y)});
    }
    FillFigures(*dc, fixed, dc->s.polyFill == WINDING, Rop3OfRop2(dc->s.rop2));
  }
  if (!ok) return FALSE;
  if (dc->printer && PrinterStroke(*dc, figs, &ok)) return ok;
  // The modulo closes the figure by joining the last point to the first.
  for (const Figure& f : figs)
    for (size_t i = 0; i < f.pts.size(); ++i) Line(*dc, f.pts[i], f.pts[(i + 1) % f.pts.size()]);
  return TRUE;
}

BOOL WINAPI Polygon(HDC hdc, const POINT* pts, int count) {
  // PolyPolygon reads the counts through a pointer, so a local copy serves as an array of one. It
  // also does the locking and argument checks.
  INT c = count;
  return PolyPolygon(hdc, pts, &c, 1);
}

}  // extern "C"

namespace {

// Paints a region (its rectangles in logical coordinates) with the DC's
// brush through the binary raster operation `rop2`.
BOOL PaintRects(HDC hdc, Dc& dc, const std::vector<RECT>& region, int rop2) {
  if (Recording(dc)) {
    return Record(hdc,
                  [region, rop2](HDC d) {
                    std::lock_guard<std::recursive_mutex> g(GdiLock());
                    // The replay gets another DC than the one recorded, so it is looked up from
                    // the handle instead of capturing dc. The lock is taken here because this path
                    // does not go through DC_OR.
                    Dc* again = DcAt(d);
                    return again && PaintRects(d, *again, region, rop2);
                  })
               ? TRUE
               : FALSE;
  }
  std::vector<RECT> rects;
  for (const RECT& r : region) {
    POINT a = ToSurface(dc, POINT{r.left, r.top}), b = ToSurface(dc, POINT{r.right, r.bottom});
    // A mapping that reverses an axis swaps the corners, and an unsorted rectangle would count as
    // empty.
    rects.push_back(RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)});
  }
  BOOL ok = TRUE;
  if (dc.printer && PrinterPaint(dc, rects, rop2, &ok)) return ok;
  for (const RECT& r : rects) FillWithBrush(dc, r, Rop3OfRop2(rop2));
  return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI PaintRgn(HDC hdc, HRGN rgn) {
  DC_OR(FALSE);
  Object* r = ObjectAt(rgn, OBJ_REGION);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The ROP2 is read now and passed by value, so a recorded call keeps the mode that was set when
  // it was made.
  return PaintRects(hdc, *dc, r->region.rects, dc->s.rop2);
}

BOOL WINAPI FillRgn(HDC hdc, HRGN rgn, HBRUSH brush) {
  DC_OR(FALSE);
  Object* r = ObjectAt(rgn, OBJ_REGION);
  // The brush is checked before it is selected, so a bad handle leaves the DC as it was.
  if (!r || !ObjectAt(brush, OBJ_BRUSH)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<RECT> rects = r->region.rects;
  // The fill code reads the brush from the DC, so the given one is selected for the call and the
  // old one put back afterwards.
  HGDIOBJ old = SelectObject(hdc, brush);
  BOOL ok = PaintRects(hdc, *DcAt(hdc), rects, R2_COPYPEN);  // the brush as it is, whatever the ROP2
  // Kept across the second SelectObject, so that restoring the brush cannot replace the error the
  // painting left.
  DWORD e = GetLastError();
  SelectObject(hdc, old);
  SetLastError(e);
  return ok;
}

}  // extern "C"
