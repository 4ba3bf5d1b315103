// Pixels of every surface format and the ternary raster operations.
//
// Colour surfaces hold 0x00RRGGBB words (32 bits) or their three bytes (24);
// 1-bit surfaces hold colour-table indexes, most significant bit first. A
// raster operation works on whole pixel values: for the 256 codes the result
// is the OR, over the code's set bits, of the minterm that bit stands for.
#include <algorithm>
#include <climits>
#include <cstring>

#include "internal/gdi.h"

namespace tl::gdi {

namespace {

// The count of zero bits below the mask's lowest set bit: 0x7C00 gives 10. A zero mask gives 0,
// since the loop tests `m` first.
int MaskShift(DWORD m) {
  int s = 0;
  while (m && !(m & 1)) {
    m >>= 1;
    ++s;
  }
  return s;
}

// Counts every set bit; Channel and Place take the count as the width of one unbroken run.
int MaskBits(DWORD m) {
  int n = 0;
  while (m) {
    n += m & 1;
    m >>= 1;
  }
  return n;
}

// One masked field widened or cut to 8 bits. With mask 0x7C00 a field of 16 becomes (16 << 3) |
// (16 >> 2) = 0x84, and 31 becomes 0xFF.
BYTE Channel(uint32_t v, DWORD mask) {
  if (!mask) return 0;
  uint32_t c = (v & mask) >> MaskShift(mask);
  int bits = MaskBits(mask);
  if (bits >= 8) return static_cast<BYTE>(c >> (bits - 8));
  // Widen, repeating the top bits, so that full scale stays full scale.
  return static_cast<BYTE>((c << (8 - bits)) | (c >> (2 * bits - 8 > 0 ? 2 * bits - 8 : 0)));
}

// The reverse of Channel: the top bits of `v` are kept. 0xFF under 0x03E0 becomes 31, then 31 << 5
// = 0x03E0.
uint32_t Place(BYTE v, DWORD mask) {
  if (!mask) return 0;
  int bits = MaskBits(mask);
  uint32_t c = bits >= 8 ? static_cast<uint32_t>(v) << (bits - 8) : static_cast<uint32_t>(v) >> (8 - bits);
  return (c << MaskShift(mask)) & mask;
}

}  // namespace

// Returns the raw pixel value, not a colour; ColorOfPixel turns it into one. Nothing here checks
// the range, so `x` and `y` must lie on the surface.
uint32_t ReadPixel(Surface& s, int x, int y) {
  const uint8_t* row = s.Row(y);
  switch (s.BitsPerPixel()) {
    case 32: {
      uint32_t v;
      memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
      // Without masks the top byte carries no colour and is cleared; with masks it may hold
      // channel bits, so it stays.
      return s.Masks() ? v : (v & 0xFFFFFF);
    }
    case 24: {
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      return p[0] | (p[1] << 8) | (p[2] << 16);
    }
    case 16: {
      uint16_t v;
      memcpy(&v, row + static_cast<size_t>(x) * 2, 2);
      return v;
    }
    case 8:
      return row[x];
    case 4:
      // An even `x` is the high half of its byte: x = 5 reads the low half of byte 2.
      return (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
    default:
      return (row[x / 8] >> (7 - (x & 7))) & 1;
  }
}

// Bits of `v` above the pixel's depth are dropped, so an inverted Rop3 result can be passed as it
// is. At 4 bits and 1 bit the byte is read and rewritten to keep its other pixels.
void WritePixel(Surface& s, int x, int y, uint32_t v) {
  uint8_t* row = s.Row(y);
  switch (s.BitsPerPixel()) {
    case 32:
      memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
      return;
    case 24: {
      uint8_t* p = row + static_cast<size_t>(x) * 3;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      return;
    }
    case 16: {
      uint16_t w = static_cast<uint16_t>(v);
      memcpy(row + static_cast<size_t>(x) * 2, &w, 2);
      return;
    }
    case 8:
      row[x] = static_cast<uint8_t>(v);
      return;
    case 4: {
      int sh = (x & 1) ? 0 : 4;
      row[x / 2] = static_cast<uint8_t>((row[x / 2] & ~(0xF << sh)) | ((v & 0xF) << sh));
      return;
    }
    default: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x / 8] = (v & 1) ? (row[x / 8] | bit) : (row[x / 8] & ~bit);
    }
  }
}

// COLORREF has red in its low byte while the pixel words have blue there, hence the reordering
// through RGB.
COLORREF ColorOfPixel(Surface& s, uint32_t v) {
  const DWORD* m = s.Masks();
  switch (s.BitsPerPixel()) {
    case 32:
      if (m) return RGB(Channel(v, m[0]), Channel(v, m[1]), Channel(v, m[2]));
      return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    case 24:
      return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    case 16: {
      // Without masks a 16-bit pixel is 5-5-5; PixelOf must use the same defaults.
      DWORD r = m ? m[0] : 0x7C00, g = m ? m[1] : 0x03E0, b = m ? m[2] : 0x001F;
      return RGB(Channel(v, r), Channel(v, g), Channel(v, b));
    }
    default: {
      const std::vector<RGBQUAD>& c = s.Colors();
      // An index past the end of the colour table reads as black.
      if (v >= c.size()) return RGB(0, 0, 0);
      return RGB(c[v].rgbRed, c[v].rgbGreen, c[v].rgbBlue);
    }
  }
}

uint32_t PixelOf(Surface& s, COLORREF c, const Dc*) {
  BYTE r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  const DWORD* m = s.Masks();
  switch (s.BitsPerPixel()) {
    case 32:
      if (m) return Place(r, m[0]) | Place(g, m[1]) | Place(b, m[2]);
      return (static_cast<uint32_t>(r) << 16) | (g << 8) | b;
    case 24:
      return (static_cast<uint32_t>(r) << 16) | (g << 8) | b;
    case 16: {
      DWORD mr = m ? m[0] : 0x7C00, mg = m ? m[1] : 0x03E0, mb = m ? m[2] : 0x001F;
      return Place(r, mr) | Place(g, mg) | Place(b, mb);
    }
    default: {
      // The nearest entry of the colour table.
      const std::vector<RGBQUAD>& t = s.Colors();
      uint32_t best = 0;
      int bestD = INT_MAX;
      for (size_t i = 0; i < t.size(); ++i) {
        int dr = t[i].rgbRed - r, dg = t[i].rgbGreen - g, db = t[i].rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        // The strict comparison gives ties to the lowest index, and an empty table leaves 0.
        // Between black and white, grey 128 is 49152 from black and 48387 from white, so it takes
        // white.
        if (d < bestD) {
          bestD = d;
          best = static_cast<uint32_t>(i);
        }
      }
      return best;
    }
  }
}

// The cases are shortcuts for what the loop would give. Code 0xB8 has bits 3, 4, 5 and 7, which
// reduce to (s & d) | (~s & p): the source selects destination or pattern.
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0x00:
      return 0;
    case 0xFF:
      return ~0u;
    case 0xCC:
      return s;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x66:
      return s ^ d;
    case 0x33:
      return ~s;
    case 0xC0:
      return p & s;
    case 0xF0:
      return p;
    case 0x5A:
      return p ^ d;
    case 0x55:
      return ~d;
    case 0xAA:
      return d;
    default:
      break;
  }
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(code & (1 << i))) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

uint32_t BrushPixel(Dc& dc, Surface& s, int x, int y) {
  Object* o = ObjectAt(dc.s.brush, OBJ_BRUSH);
  if (!o) return PixelOf(s, RGB(255, 255, 255), &dc);
  const Brush& b = o->brush;
  if (b.dcBrush) return PixelOf(s, dc.s.dcBrush, &dc);
  if (b.style == BS_PATTERN && b.pattern && b.pattern->w > 0 && b.pattern->h > 0) {
    Bitmap& pat = *b.pattern;
    // The remainder of a negative number is negative, so the width is added and reduced again: x =
    // -1 with width 8 gives column 7.
    uint32_t v = ReadPixel(pat, ((x % pat.w) + pat.w) % pat.w, ((y % pat.h) + pat.h) % pat.h);
    // On a deeper surface a set pattern bit takes the background colour and a clear one the text
    // colour; a 1-bit surface takes the bit itself.
    if (pat.bpp == 1 && s.BitsPerPixel() > 1) return PixelOf(s, v ? dc.s.bk : dc.s.text, &dc);
    if (pat.bpp == 1) return v;
    return PixelOf(s, ColorOfPixel(pat, v), &dc);
  }
  uint32_t px;
  // `px` is used only when Realize returns true; otherwise PixelOf converts the brush colour.
  if (s.Realize(b.color, x, y, &px)) return px;
  return PixelOf(s, b.color, &dc);
}

}  // namespace tl::gdi
