// The engine's own rendering into device surfaces: EngBitBlt, EngCopyBits
// and EngStretchBlt (with halftoning), and the route of a printer DC's
// transfers to the driver's hooks.
//
// Halftoning is ordered: a cell of the device's pattern size, its positions
// ranked so that successive levels spread over the cell, tiled 4 x 4 with a
// second ranking so that a flat grey has cell size x cell size x 16 levels
// (576 for a 6 x 6 cell): a grey g darkens (255 - g) / 255 of the pixels to
// within a fraction of a percent, which a bare cell of 36 levels cannot.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "internal/engine.h"

namespace tl::gdi {

namespace {

// The 16 x 16 ordered-dither index (0..255) at (x, y), by bit interleaving.
int Bayer16(int x, int y) {
  int v = 0;
  for (int bit = 3; bit >= 0; --bit) {
    int xb = (x >> (3 - bit)) & 1, yb = (y >> (3 - bit)) & 1;
    v |= ((xb ^ yb) << (2 * bit + 1)) | (yb << (2 * bit));
  }
  return v;
}

struct Cell {
  int n = 0;
  std::vector<int> rank;  // n x n, 0..n*n-1
};

const Cell& CellOf(int n) {
  static std::mutex mu;
  static std::vector<Cell> cells(17);
  std::lock_guard<std::mutex> g(mu);
  Cell& c = cells[static_cast<size_t>(n)];
  if (c.n == 0) {
    // Rank the cell's positions by their order in the 16 x 16 matrix.
    std::vector<std::pair<int, int>> order;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) order.emplace_back(Bayer16(x, y), y * n + x);
    std::sort(order.begin(), order.end());
    c.rank.assign(static_cast<size_t>(n * n), 0);
    for (size_t i = 0; i < order.size(); ++i) c.rank[static_cast<size_t>(order[i].second)] = static_cast<int>(i);
    c.n = n;
  }
  return c;
}

int CellSize(const GDIINFO* gi) {
  ULONG p = gi ? gi->ulHTPatternSize : HT_PATSIZE_4x4_M;
  if (p >= HT_PATSIZE_SUPERCELL) return 16;
  return 2 + 2 * static_cast<int>(p / 2);
}

double Gamma(LONG g) { return g > 0 ? g / 10000.0 : 1.0; }

uint32_t Nearest(const std::vector<RGBQUAD>& t, int r, int g, int b) {
  uint32_t best = 0;
  int bestD = 1 << 30;
  for (size_t i = 0; i < t.size(); ++i) {
    int dr = t[i].rgbRed - r, dg = t[i].rgbGreen - g, db = t[i].rgbBlue - b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

COLORREF SourceColor(EngSurface& s, int x, int y) { return ColorOfPixel(s, ReadPixel(s, x, y)); }

// PixelOf for a device surface, its palette searched without the calls
// through the surface interface (the same nearest entry, the first of
// equals).
uint32_t DevicePixel(EngSurface& s, COLORREF c) {
  if (s.bpp > 8 || s.Masks()) return PixelOf(s, c, nullptr);
  const std::vector<RGBQUAD>& t = s.Colors();
  int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  uint32_t best = 0;
  int bestD = 1 << 30;
  for (size_t i = 0; i < t.size(); ++i) {
    int dr = t[i].rgbRed - r, dg = t[i].rgbGreen - g, db = t[i].rgbBlue - b;
    int dd = dr * dr + dg * dg + db * db;
    if (dd < bestD) {
      bestD = dd;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

int Luma(COLORREF c) { return (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000; }

// Copies pixels x0..x1-1 of a 1- or 8-bit row: whole bytes at once, the
// edge bits of a 1-bit row one by one.
void CopySpan(const uint8_t* from, uint8_t* to, int bpp, int x0, int x1) {
  if (bpp == 8) {
    memcpy(to + x0, from + x0, static_cast<size_t>(x1 - x0));
    return;
  }
  int x = x0;
  for (; x < x1 && (x & 7); ++x) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    to[x >> 3] = static_cast<uint8_t>((to[x >> 3] & ~bit) | (from[x >> 3] & bit));
  }
  int whole = (x1 - x) / 8;
  if (whole > 0) memcpy(to + (x >> 3), from + (x >> 3), static_cast<size_t>(whole));
  for (x += whole * 8; x < x1; ++x) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    to[x >> 3] = static_cast<uint8_t>((to[x >> 3] & ~bit) | (from[x >> 3] & bit));
  }
}

}  // namespace

namespace {

// The rank of (x, y) among the tile's thresholds, 0..cells - 1.
int ThresholdRank(const GDIINFO* gi, int x, int y) {
  int n = CellSize(gi);
  const Cell& c = CellOf(n);
  x &= 0x7FFFFFFF;
  y &= 0x7FFFFFFF;
  int r = c.rank[static_cast<size_t>((y % n) * n + (x % n))];
  // The 4 x 4 arrangement of cells ranks each cell's use of a level.
  int super = Bayer16((x / n) % 4, (y / n) % 4) >> 4;
  return r * 16 + super;
}

}  // namespace

std::set<const CLIPOBJ*>& Clips() {
  static std::set<const CLIPOBJ*>* s = new std::set<const CLIPOBJ*>;
  return *s;
}

void FillClip(EngClip& c, const std::vector<RECT>& rects, const RECT& target) {
  c.rects.clear();
  for (const RECT& r : rects) {
    RECT i;
    if (RectIntersect(&i, &r, &target)) c.rects.push_back(i);
  }
  RECT box{0, 0, 0, 0};
  for (const RECT& r : c.rects) RectUnion(&box, &box, &r);
  c.co.rclBounds = RECTL{box.left, box.top, box.right, box.bottom};
  c.co.iDComplexity = c.rects.size() <= 1 ? DC_RECT : DC_COMPLEX;
  c.co.iFComplexity = c.rects.size() <= 1 ? FC_RECT : FC_COMPLEX;
  c.co.iMode = TC_RECTANGLES;
}

std::vector<RECT> ClipRects(CLIPOBJ* pco, EngSurface& s) {
  RECT all{0, 0, s.Width(), s.Height()};
  if (!pco || pco->iDComplexity == DC_TRIVIAL) return {all};
  if (Clips().count(pco)) {
    std::vector<RECT> out;
    for (const RECT& r : reinterpret_cast<EngClip*>(pco)->rects) {
      RECT i;
      if (RectIntersect(&i, &r, &all)) out.push_back(i);
    }
    return out;
  }
  RECT b{pco->rclBounds.left, pco->rclBounds.top, pco->rclBounds.right, pco->rclBounds.bottom}, i;
  if (!RectIntersect(&i, &b, &all)) return {};
  return {i};
}

double Threshold(const GDIINFO* gi, int x, int y) {
  int n = CellSize(gi);
  return (ThresholdRank(gi, x, y) + 0.5) / (n * n * 16.0);
}

// The surface's tables, made on its first halftoned pixel (the device's
// GDIINFO and palette are fixed by then): one lookup a pixel in place of a
// power and a palette search.
const HalftoneTables& Tables(EngSurface& s) {
  HalftoneTables& t = s.ht;
  if (t.ready) return t;
  const GDIINFO* gi = s.pdev ? &s.pdev->gdi : nullptr;
  t.tile = CellSize(gi) * 4;
  int n = CellSize(gi);
  t.cells = n * n * 16.0;
  t.rank.resize(static_cast<size_t>(t.tile) * t.tile);
  for (int y = 0; y < t.tile; ++y)
    for (int x = 0; x < t.tile; ++x)
      t.rank[static_cast<size_t>(y) * t.tile + x] = static_cast<uint16_t>(ThresholdRank(gi, x, y));
  LONG gammas[3] = {gi ? gi->ciDevice.RedGamma : 10000, gi ? gi->ciDevice.GreenGamma : 10000,
                    gi ? gi->ciDevice.BlueGamma : 10000};
  const std::vector<RGBQUAD>& pal = s.Colors();
  t.mono = s.bpp == 1 || pal.size() <= 2;
  // A two-level device halftones luma through the first curve only.
  t.curve.resize(t.mono ? 1 : 3);
  for (size_t k = 0; k < t.curve.size(); ++k)
    for (int v = 0; v < 256; ++v) t.curve[k][v] = std::pow(v / 255.0, 1.0 / Gamma(gammas[k]));
  t.dark = Nearest(pal, 0, 0, 0);
  t.light = Nearest(pal, 255, 255, 255);
  t.grey = std::all_of(pal.begin(), pal.end(),
                       [](const RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; });
  t.levels = t.grey ? static_cast<double>(pal.size()) : std::max(2.0, std::round(std::cbrt(pal.size())));
  t.step = 255.0 / (t.levels - 1);
  if (t.mono) {
    // (rank + 0.5) / cells rises with the rank, so the ranks a luma lights
    // are those below the first it does not: found by bisection.
    const int ranks = static_cast<int>(t.cells);
    t.lightBelow.resize(256);
    for (int l = 0; l < 256; ++l) {
      int lo = 0, hi = ranks;
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (t.curve[0][l] > (mid + 0.5) / t.cells)
          lo = mid + 1;
        else
          hi = mid;
      }
      t.lightBelow[static_cast<size_t>(l)] = static_cast<uint16_t>(lo);
    }
  }
  t.ready = true;
  return t;
}

uint32_t HalftonePixel(EngSurface& s, COLORREF c, int x, int y) {
  const std::vector<RGBQUAD>& pal = s.Colors();
  if (pal.empty()) return PixelOf(s, c, nullptr);
  const HalftoneTables& t = Tables(s);
  x += s.phase.x;
  y += s.phase.y;
  double t0 = t.At(x, y);
  // Between the palette's darkest and lightest entries.
  if (t.mono) return t.curve[0][Luma(c)] > t0 ? t.light : t.dark;
  // Colour or grey palettes: each channel dithered between the palette's
  // levels, then the nearest entry.
  int ch[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
  int out[3];
  for (int k = 0; k < 3; ++k) {
    double v = t.curve[k][t.grey ? Luma(c) : ch[k]] * 255.0;
    double base = std::floor(v / t.step) * t.step;
    double frac = (v - base) / t.step;
    double th = t.grey ? t0 : t.At(x + k * 3, y + k);  // the primaries' cells apart
    out[k] = static_cast<int>(std::lround(std::min(255.0, frac > th ? base + t.step : base)));
  }
  return Nearest(pal, out[0], out[1], out[2]);
}

// The halftoned stretch a row at a time. The source span of each column is
// worked out once per area and that of each row once per row; the averaged
// colours of a row are made once per distinct source row span (a 32-row
// picture on a 2292-row page makes them 32 times), and a two-level device's
// pixels are one compare of the tile's rank with the luma's bound, eight
// to a byte. On the fax road (bench_faxroad) this took the printing
// process's stretch, a call per pixel (its colour read through the surface
// interface, the threshold computed), from over half its time to about a
// twentieth.
bool StretchHalftoneRows(EngSurface& dst, EngSurface& src, const std::vector<RECT>& clip, const RECTL& d,
                         const RECTL& s) {
  long dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
  const int srcW = src.Width(), srcH = src.Height();
  const std::vector<RGBQUAD>& pal = dst.Colors();
  // How a device pixel comes from its averaged colour: the two-level bound,
  // the colour halftone per pixel, or a pixel of its own (no palette).
  const bool paletted = dst.bpp <= 8 && !pal.empty();
  const HalftoneTables* t = paletted ? &Tables(dst) : nullptr;
  const bool mono = t && t->mono;
  const bool rgb24 = src.bpp == 24 && !src.Masks();
  const bool rgb32 = src.bpp == 32 && !src.Masks();
  std::vector<COLORREF> lut;
  if (src.bpp <= 8 && !src.Masks()) {
    lut.resize(size_t{1} << src.bpp);
    for (size_t v = 0; v < lut.size(); ++v) lut[v] = ColorOfPixel(src, static_cast<uint32_t>(v));
  }
  // Source row y's colours of columns lo..hi-1, as 0x00BBGGRR.
  std::vector<COLORREF> line;
  auto readRow = [&](int y, int lo, int hi) {
    const uint8_t* in = src.Row(y);
    COLORREF* o = line.data();
    if (rgb24) {
      for (int x = lo; x < hi; ++x) {
        const uint8_t* p = in + static_cast<size_t>(x) * 3;
        o[x - lo] = RGB(p[2], p[1], p[0]);
      }
    } else if (rgb32) {
      for (int x = lo; x < hi; ++x) {
        const uint8_t* p = in + static_cast<size_t>(x) * 4;
        o[x - lo] = RGB(p[2], p[1], p[0]);
      }
    } else if (src.bpp == 8 && !lut.empty()) {
      for (int x = lo; x < hi; ++x) o[x - lo] = lut[in[x]];
    } else if (src.bpp == 1 && !lut.empty()) {
      for (int x = lo; x < hi; ++x) o[x - lo] = lut[(in[x >> 3] >> (7 - (x & 7))) & 1];
    } else {
      for (int x = lo; x < hi; ++x) o[x - lo] = ColorOfPixel(src, ReadPixel(src, x, y));
    }
  };
  RECT target{d.left, d.top, d.right, d.bottom};
  RECT changed{0, 0, 0, 0};
  std::vector<int> x0s, x1s;               // each column's source span, clamped
  std::vector<uint64_t> sumR, sumG, sumB;  // by source column, over the row span
  std::vector<COLORREF> colour;            // by column: the averaged colour
  std::vector<uint32_t> value;             // by column: the device pixel (no palette)
  std::vector<uint16_t> bound, rankRow;    // by column: the luma's bound, the tile's rank
  std::vector<uint8_t> lit;                // by column: 1 where light
  for (const RECT& area : clip) {
    RECT i;
    if (!RectIntersect(&i, &area, &target)) continue;
    RectUnion(&changed, &changed, &i);
    const int width = i.right - i.left;
    x0s.resize(static_cast<size_t>(width));
    x1s.resize(static_cast<size_t>(width));
    int lo = srcW, hi = 0;
    bool every = true;  // every column has source pixels
    for (int x = i.left; x < i.right; ++x) {
      long rx = x - d.left;
      int xa = static_cast<int>(s.left + rx * sw / dw);
      int xb = std::max(xa + 1, static_cast<int>(s.left + (rx + 1) * sw / dw));
      int a = std::max(xa, 0), b = std::min(xb, srcW);
      if (a >= b) {
        every = false;
        a = b = 0;
      } else {
        lo = std::min(lo, a);
        hi = std::max(hi, b);
      }
      x0s[static_cast<size_t>(x - i.left)] = a;
      x1s[static_cast<size_t>(x - i.left)] = b;
    }
    if (lo >= hi) continue;
    const size_t span = static_cast<size_t>(hi - lo);
    line.resize(span);
    sumR.resize(span);
    sumG.resize(span);
    sumB.resize(span);
    colour.resize(static_cast<size_t>(width));
    value.resize(static_cast<size_t>(width));
    if (mono) {
      bound.assign(static_cast<size_t>(width), 0);
      rankRow.resize(static_cast<size_t>(width));
      lit.assign(static_cast<size_t>(width) + 8, 0);
    }
    int lastY0 = -1, lastY1 = -1;
    for (int y = i.top; y < i.bottom; ++y) {
      long ry = y - d.top;
      int ya = static_cast<int>(s.top + ry * sh / dh);
      int yb = std::max(ya + 1, static_cast<int>(s.top + (ry + 1) * sh / dh));
      const int y0 = std::max(ya, 0), y1 = std::min(yb, srcH);
      if (y0 >= y1) continue;
      if (y0 != lastY0 || y1 != lastY1) {
        // The colour sums of each source column over the row span, then
        // each device column's average over its columns.
        std::fill(sumR.begin(), sumR.end(), 0);
        std::fill(sumG.begin(), sumG.end(), 0);
        std::fill(sumB.begin(), sumB.end(), 0);
        for (int sy = y0; sy < y1; ++sy) {
          readRow(sy, lo, hi);
          for (size_t k = 0; k < span; ++k) {
            sumR[k] += GetRValue(line[k]);
            sumG[k] += GetGValue(line[k]);
            sumB[k] += GetBValue(line[k]);
          }
        }
        const unsigned long rows = static_cast<unsigned long>(y1 - y0);
        for (int k = 0; k < width; ++k) {
          if (x0s[static_cast<size_t>(k)] >= x1s[static_cast<size_t>(k)]) continue;
          const int a = x0s[static_cast<size_t>(k)] - lo, b = x1s[static_cast<size_t>(k)] - lo;
          unsigned long r = 0, g = 0, bl = 0;
          for (int c = a; c < b; ++c) {
            r += sumR[static_cast<size_t>(c)];
            g += sumG[static_cast<size_t>(c)];
            bl += sumB[static_cast<size_t>(c)];
          }
          const unsigned long n = rows * static_cast<unsigned long>(b - a);
          COLORREF c = RGB((r + n / 2) / n, (g + n / 2) / n, (bl + n / 2) / n);
          colour[static_cast<size_t>(k)] = c;
          if (mono)
            bound[static_cast<size_t>(k)] = t->lightBelow[static_cast<size_t>(Luma(c))];
          else if (!paletted)
            value[static_cast<size_t>(k)] = PixelOf(dst, c, nullptr);
        }
        lastY0 = y0;
        lastY1 = y1;
      }
      uint8_t* out = dst.Row(y);
      if (!mono) {
        for (int x = i.left; x < i.right; ++x) {
          const size_t k = static_cast<size_t>(x - i.left);
          if (x0s[k] >= x1s[k]) continue;
          WritePixel(dst, x, y, paletted ? HalftonePixel(dst, colour[k], x, y) : value[k]);
        }
        continue;
      }
      // Two levels: the tile's rank row laid along the area, then a pixel
      // lit where its rank is below its luma's bound, in one loop the
      // compiler widens, and a 1-bit device's bytes packed eight at a time.
      const int tile = t->tile;
      const uint16_t* ranks = t->rank.data() + static_cast<size_t>(((y + dst.phase.y) & 0x7FFFFFFF) % tile) * tile;
      const int tx = ((i.left + dst.phase.x) & 0x7FFFFFFF) % tile;
      for (size_t k = 0, from = static_cast<size_t>(tx); k < static_cast<size_t>(width);) {
        const size_t n = std::min(static_cast<size_t>(tile) - from, static_cast<size_t>(width) - k);
        std::memcpy(rankRow.data() + k, ranks + from, n * sizeof(uint16_t));
        k += n;
        from = 0;
      }
      for (size_t k = 0; k < static_cast<size_t>(width); ++k) lit[k] = rankRow[k] < bound[k];
      const uint32_t light = t->light, dark = t->dark;
      if (dst.bpp == 8) {
        for (int x = i.left; x < i.right; ++x) {
          const size_t k = static_cast<size_t>(x - i.left);
          if (x0s[k] < x1s[k]) out[x] = static_cast<uint8_t>(lit[k] ? light : dark);
        }
      } else if (dst.bpp == 1) {
        // A lit pixel's bit is light's, an unlit one's dark's.
        const unsigned flip = (dark & 1) ? 0xFFu : 0u, keep = ((light ^ dark) & 1) ? 0xFFu : 0u;
        int x = i.left;
        auto one = [&](int xx) {
          const size_t k = static_cast<size_t>(xx - i.left);
          if (x0s[k] >= x1s[k]) return;
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (xx & 7));
          out[xx >> 3] = ((lit[k] ? light : dark) & 1) ? (out[xx >> 3] | bit) : (out[xx >> 3] & ~bit);
        };
        for (; x < i.right && (x & 7); ++x) one(x);
        if (every) {
          for (; x + 8 <= i.right; x += 8) {
            // Eight 0/1 bytes to one byte, the first the most significant.
            uint64_t eight;
            std::memcpy(&eight, lit.data() + (x - i.left), 8);
            const unsigned packed = static_cast<unsigned>((eight * 0x8040201008040201ull) >> 56);
            out[x >> 3] = static_cast<uint8_t>((packed & keep) ^ flip);
          }
        }
        for (; x < i.right; ++x) one(x);
      } else {
        for (int x = i.left; x < i.right; ++x) {
          const size_t k = static_cast<size_t>(x - i.left);
          if (x0s[k] < x1s[k]) WritePixel(dst, x, y, lit[k] ? light : dark);
        }
      }
    }
  }
  if (!RectEmpty(&changed)) dst.Changed(changed);
  return true;
}

bool Stretch(EngSurface& dst, EngSurface& src, const std::vector<RECT>& clip, const RECTL& d, const RECTL& s,
             ULONG mode, const GDIINFO* gi) {
  (void)gi;
  long dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
  RECT target{d.left, d.top, d.right, d.bottom};
  bool halftone = mode == HALFTONE;
  RECT changed{0, 0, 0, 0};
  if (mode == COLORONCOLOR || (!halftone && sw <= dw && sh <= dh)) {
    // Nearest sampling: each source row's device pixels are made once and
    // each destination pixel is a lookup (a 600-pixel row serves 1600).
    // A 1- or 8-bit device's pixels are kept a byte each.
    const bool bytePixels = dst.bpp == 1 || dst.bpp == 8;
    std::vector<uint32_t> row;
    std::vector<uint8_t> row8;
    auto put = [&](int xc, uint32_t v) {
      if (bytePixels)
        row8[static_cast<size_t>(xc)] = static_cast<uint8_t>(v);
      else
        row[static_cast<size_t>(xc)] = v;
    };
    // The source column of each destination x, stepped along a row rather
    // than kept in a table the width of the destination.
    struct Columns {
      long q, r, stepQ, stepR, den, left;
      int width;
      Columns(long rx, long sl, long sw, long dw, int w)
          : q((2 * rx + 1) * sw / (2 * dw)),
            r((2 * rx + 1) * sw % (2 * dw)),
            stepQ(2 * sw / (2 * dw)),
            stepR(2 * sw % (2 * dw)),
            den(2 * dw),
            left(sl),
            width(w) {}
      int Next() {  // -1: no source pixel
        long xc = left + q;
        q += stepQ;
        r += stepR;
        if (r >= den) {
          ++q;
          r -= den;
        }
        return xc >= 0 && xc < width ? static_cast<int>(xc) : -1;
      }
    };
    for (const RECT& area : clip) {
      RECT i;
      if (!RectIntersect(&i, &area, &target)) continue;
      RectUnion(&changed, &changed, &i);
      const Columns first(i.left - d.left, s.left, sw, dw, src.Width());
      bool inside = true;  // every pixel of a row has its source pixel
      int lastY = -1, lastRow = -1;
      if (bytePixels)
        row8.assign(static_cast<size_t>(src.Width()), 0);
      else
        row.assign(static_cast<size_t>(src.Width()), 0);
      // The source columns this area reads: they rise with x.
      int lo = src.Width(), hi = -1;
      {
        Columns c = first;
        for (int x = i.left; x < i.right; ++x) {
          int xc = c.Next();
          if (xc < 0) {
            inside = false;
            continue;
          }
          lo = std::min(lo, xc);
          hi = std::max(hi, xc);
        }
      }
      const bool rgbSource = src.bpp == 24 && !src.Masks();
      // A source of colour-table indexes (a band's recorded picture among
      // them) takes each index's device pixel from a table made once.
      const bool indexSource = src.bpp <= 8 && !src.Masks();
      std::vector<uint32_t> lut;
      if (indexSource) {
        lut.resize(size_t{1} << src.bpp);
        for (size_t v = 0; v < lut.size(); ++v) lut[v] = DevicePixel(dst, ColorOfPixel(src, static_cast<uint32_t>(v)));
      }
      for (int y = i.top; y < i.bottom; ++y) {
        long ry = y - d.top;
        int yc = static_cast<int>(s.top + (2 * ry + 1) * sh / (2 * dh));
        if (yc < 0 || yc >= src.Height()) continue;
        uint8_t* out = dst.Row(y);
        if (inside && yc == lastY && lastRow == y - 1 && (dst.bpp == 1 || dst.bpp == 8)) {
          // The same source row as the row above: its pixels again.
          CopySpan(dst.Row(y - 1), out, dst.bpp, i.left, i.right);
          lastRow = y;
          continue;
        }
        if (yc != lastY) {
          // The device pixels of the source row's columns in use, once.
          if (rgbSource) {
            const uint8_t* in = src.Row(yc);
            for (int xc = lo; xc <= hi; ++xc) {
              const uint8_t* p = in + static_cast<size_t>(xc) * 3;
              put(xc, DevicePixel(dst, RGB(p[2], p[1], p[0])));
            }
          } else if (indexSource) {
            for (int xc = lo; xc <= hi; ++xc) put(xc, lut[ReadPixel(src, xc, yc)]);
          } else {
            for (int xc = lo; xc <= hi; ++xc) put(xc, DevicePixel(dst, SourceColor(src, xc, yc)));
          }
          lastY = yc;
        }
        lastRow = y;
        Columns cols = first;
        const uint8_t* rp = row8.data();
        // The device formats written in place; the others through WritePixel.
        if (dst.bpp == 1) {
          int x = i.left;
          for (; x < i.right && (x & 7); ++x) {
            int xc = cols.Next();
            if (xc < 0) continue;
            uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            out[x >> 3] = rp[xc] ? (out[x >> 3] | bit) : (out[x >> 3] & ~bit);
          }
          for (; x + 8 <= i.right; x += 8) {
            // Eight pixels a byte; a pixel without a source keeps its bit.
            unsigned v = 0, keep = 0;
            for (int k = 0; k < 8; ++k) {
              int xc = cols.Next();
              if (xc < 0)
                keep |= 0x80u >> k;
              else if (rp[xc])
                v |= 0x80u >> k;
            }
            out[x >> 3] = static_cast<uint8_t>((out[x >> 3] & keep) | v);
          }
          for (; x < i.right; ++x) {
            int xc = cols.Next();
            if (xc < 0) continue;
            uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            out[x >> 3] = rp[xc] ? (out[x >> 3] | bit) : (out[x >> 3] & ~bit);
          }
        } else if (dst.bpp == 8) {
          for (int x = i.left; x < i.right; ++x)
            if (int xc = cols.Next(); xc >= 0) out[x] = static_cast<uint8_t>(rp[xc]);
        } else {
          for (int x = i.left; x < i.right; ++x)
            if (int xc = cols.Next(); xc >= 0) WritePixel(dst, x, y, row[static_cast<size_t>(xc)]);
        }
      }
    }
    if (!RectEmpty(&changed)) dst.Changed(changed);
    return true;
  }
  if (halftone && StretchHalftoneRows(dst, src, clip, d, s)) return true;
  return StretchPixelByPixel(dst, src, clip, d, s, mode);
}

bool StretchPixelByPixel(EngSurface& dst, EngSurface& src, const std::vector<RECT>& clip, const RECTL& d,
                         const RECTL& s, ULONG mode) {
  long dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
  RECT target{d.left, d.top, d.right, d.bottom};
  bool halftone = mode == HALFTONE;
  RECT changed{0, 0, 0, 0};
  for (const RECT& area : clip) {
    RECT i;
    if (!RectIntersect(&i, &area, &target)) continue;
    RectUnion(&changed, &changed, &i);
    for (int y = i.top; y < i.bottom; ++y) {
      long ry = y - d.top;
      int ya = static_cast<int>(s.top + ry * sh / dh);
      int yb = std::max(ya + 1, static_cast<int>(s.top + (ry + 1) * sh / dh));
      int yc = static_cast<int>(s.top + (2 * ry + 1) * sh / (2 * dh));
      for (int x = i.left; x < i.right; ++x) {
        long rx = x - d.left;
        int xa = static_cast<int>(s.left + rx * sw / dw);
        int xb = std::max(xa + 1, static_cast<int>(s.left + (rx + 1) * sw / dw));
        COLORREF c;
        bool any = false;
        if (mode == COLORONCOLOR || (!halftone && sw <= dw && sh <= dh)) {
          // The source pixel nearest the centre of this one.
          int xc = static_cast<int>(s.left + (2 * rx + 1) * sw / (2 * dw));
          if (xc < 0 || yc < 0 || xc >= src.Width() || yc >= src.Height()) continue;
          c = SourceColor(src, xc, yc);
          any = true;
        } else {
          unsigned long r = 0, g = 0, b = 0, n = 0;
          int best = mode == WHITEONBLACK ? -1 : 256;
          c = 0;
          for (int py = std::max(ya, 0); py < std::min(yb, src.Height()); ++py)
            for (int px = std::max(xa, 0); px < std::min(xb, src.Width()); ++px) {
              COLORREF v = SourceColor(src, px, py);
              if (halftone) {
                r += GetRValue(v);
                g += GetGValue(v);
                b += GetBValue(v);
                ++n;
                continue;
              }
              // BLACKONWHITE keeps the darkest pixel, WHITEONBLACK the lightest.
              int l = Luma(v);
              if (mode == WHITEONBLACK ? l > best : l < best) {
                best = l;
                c = v;
              }
              any = true;
            }
          if (halftone) {
            if (!n) continue;
            c = RGB((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n);
            any = true;
          }
        }
        if (!any) continue;
        uint32_t px = halftone && dst.bpp <= 8 ? HalftonePixel(dst, c, x, y) : PixelOf(dst, c, nullptr);
        WritePixel(dst, x, y, px);
      }
    }
  }
  if (!RectEmpty(&changed)) dst.Changed(changed);
  return true;
}

namespace {

bool BitBltCore(SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclTrg, POINTL* pptlSrc, BRUSHOBJ* pbo,
                ROP4 rop4) {
  EngSurface* d = psoTrg ? SurfaceOfObj(psoTrg) : nullptr;
  if (!d || !prclTrg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  uint8_t code = static_cast<uint8_t>(rop4 & 0xFF);
  bool needSrc = ((code >> 2) ^ code) & 0x33;
  EngSurface* s = psoSrc ? SurfaceOfObj(psoSrc) : nullptr;
  if (needSrc && (!s || !pptlSrc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<RECT> clip = ClipRects(pco, *d);
  TempDc td(*d, clip);
  if (clip.empty()) return true;
  if (pbo) SelectEngBrush(td, *d, pbo);
  long w = prclTrg->right - prclTrg->left, h = prclTrg->bottom - prclTrg->top;
  if (!needSrc) {
    FillWithBrush(td.dc, RECT{prclTrg->left, prclTrg->top, prclTrg->right, prclTrg->bottom},
                  static_cast<DWORD>(code) << 16);
    return true;
  }
  Dc sdc;
  sdc.surface = SurfacePtr(SurfacePtr(), s);
  sdc.dibSource = true;
  return Blt(td.dc, prclTrg->left, prclTrg->top, static_cast<int>(w), static_cast<int>(h), &sdc, pptlSrc->x, pptlSrc->y,
             static_cast<int>(w), static_cast<int>(h), static_cast<DWORD>(code) << 16, false);
}

}  // namespace

bool PrinterBlt(Dc& dst, int x, int y, int cx, int cy, Dc* src, int sx, int sy, int sw, int sh, DWORD rop, bool stretch,
                BOOL* result) {
  *result = TRUE;
  PrinterDc& pd = *dst.printer;
  if (!pd.pdev || !pd.pdev->surface) return true;  // an information context draws nothing
  if (rop != SRCCOPY || !src || !src->surface || cx <= 0 || cy <= 0 || sw <= 0 || sh <= 0) return false;
  EngSurface& ds = *pd.pdev->surface;
  FLONG hooks = ds.hooks;
  if (!stretch && !(hooks & (HOOK_BITBLT | HOOK_COPYBITS))) return false;
  POINT a = ToSurface(dst, POINT{x, y});
  POINT s0 = ToSurface(*src, POINT{sx, sy});
  RECTL rd{a.x, a.y, a.x + cx, a.y + cy}, rs{s0.x, s0.y, s0.x + sw, s0.y + sh};
  RECT target{rd.left, rd.top, rd.right, rd.bottom};
  EngClip clip;
  FillClip(clip, DrawArea(dst), target);
  if (clip.rects.empty()) return true;
  bool mono = src->surface->BitsPerPixel() == 1 && !src->dibSource;
  EngSurfacePtr ss = WrapSurface(*src->surface, mono, dst.s.text, dst.s.bk);
  // Source indexes as device pixels.
  std::vector<ULONG> table;
  XLATEOBJ xlo{};
  if (ss->bpp <= 8) {
    for (const RGBQUAD& q : ss->colors) table.push_back(PixelOf(ds, RGB(q.rgbRed, q.rgbGreen, q.rgbBlue), nullptr));
    xlo.flXlate = XO_TABLE;
    xlo.cEntries = static_cast<ULONG>(table.size());
    xlo.pulXlate = table.data();
  } else {
    xlo.flXlate = XO_TRIVIAL;
  }
  Clips().insert(&clip.co);
  POINTL org{0, 0};
  bool ok;
  SetLastError(0);
  if (stretch && (hooks & HOOK_STRETCHBLT)) {
    auto fn = pd.pdev->Fn<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt);
    ok = fn ? fn(&ds.so, &ss->so, nullptr, &clip.co, &xlo, nullptr, &org, &rd, &rs, nullptr,
                 static_cast<ULONG>(dst.s.stretch)) != FALSE
            : Stretch(ds, *ss, clip.rects, rd, rs, static_cast<ULONG>(dst.s.stretch), &pd.pdev->gdi);
  } else if (stretch) {
    ok = Stretch(ds, *ss, clip.rects, rd, rs, static_cast<ULONG>(dst.s.stretch), &pd.pdev->gdi);
  } else if (hooks & HOOK_BITBLT) {
    auto fn = pd.pdev->Fn<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
    POINTL p{rs.left, rs.top};
    ok = fn ? fn(&ds.so, &ss->so, nullptr, &clip.co, &xlo, &rd, &p, nullptr, nullptr, nullptr, 0xCCCC) != FALSE
            : BitBltCore(&ds.so, &ss->so, &clip.co, &rd, &p, nullptr, 0xCCCC);
  } else {
    auto fn = pd.pdev->Fn<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
    POINTL p{rs.left, rs.top};
    ok = fn ? fn(&ds.so, &ss->so, &clip.co, &xlo, &rd, &p) != FALSE
            : BitBltCore(&ds.so, &ss->so, &clip.co, &rd, &p, nullptr, 0xCCCC);
  }
  DWORD e = ok ? 0 : (GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
  Clips().erase(&clip.co);
  Unwrap(ss.get());
  if (!ok) SetLastError(e);
  *result = ok ? TRUE : FALSE;
  return true;
}

}  // namespace tl::gdi

using namespace tl::gdi;

extern "C" {

BOOL WINAPI EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ* pco, XLATEOBJ*, RECTL* prclTrg,
                      POINTL* pptlSrc, POINTL*, BRUSHOBJ* pbo, POINTL*, ROP4 rop4) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return BitBltCore(psoTrg, psoSrc, pco, prclTrg, pptlSrc, pbo, rop4) ? TRUE : FALSE;
}

BOOL WINAPI EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ*, RECTL* prclDest, POINTL* pptlSrc) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  return BitBltCore(psoDest, psoSrc, pco, prclDest, pptlSrc, nullptr, 0xCCCC) ? TRUE : FALSE;
}

BOOL WINAPI EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ* pco, XLATEOBJ*, COLORADJUSTMENT*,
                          POINTL*, RECTL* prclDest, RECTL* prclSrc, POINTL*, ULONG iMode) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  EngSurface* d = psoDest ? SurfaceOfObj(psoDest) : nullptr;
  EngSurface* s = psoSrc ? SurfaceOfObj(psoSrc) : nullptr;
  if (!d || !s || !prclDest || !prclSrc || iMode < BLACKONWHITE || iMode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL rd = *prclDest, rs = *prclSrc;
  if (rd.right < rd.left || rd.bottom < rd.top || rs.right < rs.left || rs.bottom < rs.top) {
    SetLastError(ERROR_INVALID_PARAMETER);  // mirrored transfers are not ours to guess
    return FALSE;
  }
  return Stretch(*d, *s, ClipRects(pco, *d), rd, rs, iMode, d->pdev ? &d->pdev->gdi : nullptr) ? TRUE : FALSE;
}

ULONG WINAPI CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL, ULONG, ULONG, ULONG) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (!pco || !Clips().count(pco)) return 0xFFFFFFFFu;
  auto* c = reinterpret_cast<EngClip*>(pco);
  c->next = 0;
  return static_cast<ULONG>(c->rects.size());
}

BOOL WINAPI CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  if (!pco || !pul || cj < sizeof(ENUMRECTS) || !Clips().count(pco)) return FALSE;
  auto* c = reinterpret_cast<EngClip*>(pco);
  auto* er = reinterpret_cast<ENUMRECTS*>(pul);
  ULONG room = static_cast<ULONG>((cj - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL));
  er->c = 0;
  while (er->c < room && c->next < c->rects.size()) {
    const RECT& r = c->rects[c->next++];
    er->arcl[er->c++] = RECTL{r.left, r.top, r.right, r.bottom};
  }
  return c->next < c->rects.size();
}

}  // extern "C"
