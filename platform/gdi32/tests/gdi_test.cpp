// Device contexts, objects, DIB sections of every depth, raster operations,
// colour and monochrome conversions, clipping, lines and stretching.
#include "win/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "gdi32/surface.h"
#include "windows.h"

namespace {

struct Dib {
  HBITMAP bm = nullptr;
  void* bits = nullptr;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  Dib(int w, int h, int bpp, bool topDown = false, const std::vector<RGBQUAD>& colors = {}) {
    std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* bi = reinterpret_cast<BITMAPINFO*>(buf.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = w;
    bi->bmiHeader.biHeight = topDown ? -h : h;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = static_cast<WORD>(bpp);
    bi->bmiHeader.biClrUsed = static_cast<DWORD>(colors.size());
    if (!colors.empty()) memcpy(bi->bmiColors, colors.data(), colors.size() * sizeof(RGBQUAD));
    bm = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bm);
  }
  ~Dib() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
  }
  uint32_t Px32(int x, int y, int w, int h) const {  // a 32-bit bottom-up pixel
    return static_cast<const uint32_t*>(bits)[static_cast<size_t>(h - 1 - y) * w + x] & 0xFFFFFF;
  }
};

TEST(Gdi, RasterOperationsOnWholePixels) {
  // Destination, source and pattern with every bit pattern mixed.
  const COLORREF kD = RGB(0xF0, 0x0F, 0x55), kS = RGB(0xCC, 0x33, 0xAA), kP = RGB(0xAA, 0xF0, 0x0F);
  auto px = [](COLORREF c) { return static_cast<uint32_t>((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c)); };
  const uint32_t d = px(kD), s = px(kS), p = px(kP), m = 0xFFFFFF;
  struct Case {
    DWORD rop;
    uint32_t want;
    const char* name;
  } cases[] = {
      {SRCCOPY, s, "SRCCOPY"},
      {SRCAND, s & d, "SRCAND"},
      {SRCPAINT, s | d, "SRCPAINT"},
      {SRCINVERT, s ^ d, "SRCINVERT"},
      {NOTSRCCOPY, ~s & m, "NOTSRCCOPY"},
      {MERGECOPY, p & s, "MERGECOPY"},
      {PATCOPY, p, "PATCOPY"},
      {PATINVERT, p ^ d, "PATINVERT"},
      {DSTINVERT, ~d & m, "DSTINVERT"},
      {BLACKNESS, 0, "BLACKNESS"},
      {WHITENESS, m, "WHITENESS"},
      {0x00B8074A, (((d ^ p) & s) ^ p) & m, "PSDPxax (generic path)"},
      {0x00E20746, (((p ^ d) & s) ^ d) & m, "DSPDxax (generic path)"},
  };
  Dib src(4, 4, 32), dst(4, 4, 24);
  HBRUSH brush = CreateSolidBrush(kP);
  for (const Case& c : cases) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        SetPixel(src.dc, x, y, kS);
        SetPixel(dst.dc, x, y, kD);
      }
    HGDIOBJ ob = SelectObject(dst.dc, brush);
    ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 2, 2, src.dc, 0, 0, c.rop)) << c.name;
    SelectObject(dst.dc, ob);
    COLORREF got = GetPixel(dst.dc, 1, 1);
    uint32_t g = px(got);
    EXPECT_EQ(g, c.want) << c.name;
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), kD) << c.name << ": outside the rectangle untouched";
    EXPECT_EQ(GetPixel(dst.dc, 3, 3), kD) << c.name;
  }
  DeleteObject(brush);
}

TEST(Gdi, MaskBltChoosesTheOperationByTheMask) {
  // A 4 x 1 mask 1 0 1 0 (as bits 1010 0000): 1 takes the foreground
  // operation, 0 the background one.
  const COLORREF kD = RGB(10, 20, 30), kS = RGB(200, 100, 50), kP = RGB(0, 255, 0);
  WORD maskBits[1] = {0x00A0};
  HBITMAP mask = CreateBitmap(4, 1, 1, 1, maskBits);
  HBITMAP colourMask = CreateBitmap(4, 1, 1, 32, nullptr);
  Dib src(4, 1, 32), dst(4, 1, 32);
  HBRUSH brush = CreateSolidBrush(kP);
  struct Case {
    DWORD rop;
    HBITMAP mask;
    int maskX;
    COLORREF want[4];
    const char* why;
  } cases[] = {
      {MAKEROP4(SRCCOPY, 0x00AA0029), mask, 0, {kS, kD, kS, kD}, "copy where 1, keep where 0"},
      {MAKEROP4(0x00AA0029, SRCCOPY), mask, 0, {kD, kS, kD, kS}, "the other way round"},
      {MAKEROP4(SRCCOPY, PATCOPY), mask, 0, {kS, kP, kS, kP}, "the background operation takes the brush"},
      {MAKEROP4(SRCCOPY, 0x00AA0029), mask, 1, {kD, kS, kD, kS}, "the mask read from its offset"},
      {MAKEROP4(SRCCOPY, 0x00AA0029), mask, 2, {kS, kD, kS, kS}, "past the mask's width counts as 1"},
      {MAKEROP4(SRCCOPY, BLACKNESS), nullptr, 0, {kS, kS, kS, kS}, "no mask: the foreground alone"},
  };
  for (const Case& c : cases) {
    for (int x = 0; x < 4; ++x) {
      SetPixel(src.dc, x, 0, kS);
      SetPixel(dst.dc, x, 0, kD);
    }
    HGDIOBJ ob = SelectObject(dst.dc, brush);
    ASSERT_TRUE(MaskBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, c.mask, c.maskX, 0, c.rop)) << c.why;
    SelectObject(dst.dc, ob);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(dst.dc, x, 0), c.want[x]) << c.why << " at " << x;
  }
  EXPECT_FALSE(MaskBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, colourMask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)))
      << "a mask must be monochrome";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(MaskBlt(dst.dc, 0, 0, 4, 1, nullptr, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)))
      << "an operation that reads a source needs one";
  DeleteObject(brush);
  DeleteObject(mask);
  DeleteObject(colourMask);
}

TEST(Gdi, MonochromeAndColourConversions) {
  Dib colour(8, 2, 32);
  HDC mono = CreateCompatibleDC(nullptr);
  HBITMAP mbm = CreateCompatibleBitmap(mono, 8, 2);  // the DC still holds its 1 x 1 monochrome bitmap
  BITMAP info;
  ASSERT_EQ(GetObjectA(mbm, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmBitsPixel, 1);
  HGDIOBJ old = SelectObject(mono, mbm);
  PatBlt(mono, 0, 0, 8, 2, WHITENESS);
  SetPixel(mono, 2, 0, RGB(0, 0, 0));
  // Monochrome to colour: 0 bits take the text colour, 1 bits the background.
  SetTextColor(colour.dc, RGB(255, 0, 0));
  SetBkColor(colour.dc, RGB(0, 0, 255));
  ASSERT_TRUE(BitBlt(colour.dc, 0, 0, 8, 2, mono, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(colour.dc, 2, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(colour.dc, 3, 0), RGB(0, 0, 255));
  // Colour to monochrome: the source's background colour gives 1, all else 0.
  SetBkColor(colour.dc, RGB(0, 0, 255));
  PatBlt(mono, 0, 0, 8, 2, BLACKNESS);
  ASSERT_TRUE(BitBlt(mono, 0, 0, 8, 2, colour.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(mono, 3, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mono, 2, 0), RGB(0, 0, 0));
  EXPECT_FALSE(DeleteObject(mbm)) << "a bitmap selected into a DC is not deleted";
  SelectObject(mono, old);
  EXPECT_TRUE(DeleteObject(mbm));
  DeleteDC(mono);
}

TEST(Gdi, DibSectionsOfEveryDepth) {
  std::vector<RGBQUAD> grey16, grey256, bw = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  for (int i = 0; i < 16; ++i) grey16.push_back(RGBQUAD{BYTE(i * 17), BYTE(i * 17), BYTE(i * 17), 0});
  for (int i = 0; i < 256; ++i) grey256.push_back(RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0});
  struct Case {
    int bpp;
    bool topDown;
    std::vector<RGBQUAD> colors;
    COLORREF put, want;
    size_t stride;  // bytes per row of a 5-pixel-wide bitmap
  } cases[] = {
      {1, false, bw, RGB(255, 255, 255), RGB(255, 255, 255), 4},
      {4, false, grey16, RGB(0x88, 0x88, 0x88), RGB(0x88, 0x88, 0x88), 4},
      {8, true, grey256, RGB(7, 7, 7), RGB(7, 7, 7), 8},
      {16, false, {}, RGB(0xF8, 0x80, 0x08), RGB(0xFF, 0x84, 0x08), 12},
      {24, true, {}, RGB(1, 2, 3), RGB(1, 2, 3), 16},
      {32, false, {}, RGB(9, 8, 7), RGB(9, 8, 7), 20},
  };
  for (const Case& c : cases) {
    Dib d(5, 3, c.bpp, c.topDown, c.colors);
    ASSERT_NE(d.bm, nullptr) << c.bpp;
    DIBSECTION ds;
    ASSERT_EQ(GetObjectA(d.bm, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(static_cast<size_t>(ds.dsBm.bmWidthBytes), c.stride) << c.bpp;
    EXPECT_EQ(ds.dsBm.bmBits, d.bits);
    SetPixel(d.dc, 0, 0, c.put);
    EXPECT_EQ(GetPixel(d.dc, 0, 0), c.want) << c.bpp;
    // The top row sits first in memory only for a top-down DIB.
    const auto* mem = static_cast<const uint8_t*>(d.bits);
    bool firstRowTouched = mem[0] != 0;
    bool lastRowTouched = mem[2 * c.stride] != 0;
    EXPECT_EQ(firstRowTouched, c.topDown) << c.bpp;
    EXPECT_EQ(lastRowTouched, !c.topDown) << c.bpp;
  }
}

TEST(Gdi, BadBitmapInfoIsRefused) {
  struct Case {
    LONG w, h;
    WORD planes, bpp;
    DWORD compression, clrUsed, size;
    const char* why;
  } cases[] = {
      {0, 4, 1, 24, BI_RGB, 0, 40, "zero width"},
      {4, 0, 1, 24, BI_RGB, 0, 40, "zero height"},
      {40000, 4, 1, 24, BI_RGB, 0, 40, "wider than 32767"},
      {32767, 32767, 1, 32, BI_RGB, 0, 40, "more than 256 MiB"},
      {4, 4, 2, 24, BI_RGB, 0, 40, "two planes"},
      {4, 4, 1, 7, BI_RGB, 0, 40, "no such depth"},
      {4, 4, 1, 8, BI_RGB, 300, 40, "more colours than the depth holds"},
      {4, 4, 1, 24, BI_BITFIELDS, 0, 40, "bit fields at 24 bits"},
      {4, 4, 1, 8, 1 /* BI_RLE8 */, 0, 40, "compressed"},
      {4, 4, 1, 24, BI_RGB, 0, 12, "header too small"},
      {4, 4, 1, 32, BI_BITFIELDS, 0, 44, "bit fields in a header too short for its masks"},
      {4, 4, 1, 16, BI_BITFIELDS, 0, 51, "bit fields in a header one byte short of its masks"},
  };
  // Masks that would do at bytes 40 to 51, so only the header's size refuses
  // the bit-field cases.
  const DWORD masks[3] = {0xFF0000, 0xFF00, 0xFF};
  auto info = [&](std::vector<uint8_t>* buf, DWORD size, LONG w, LONG h, WORD planes, WORD bpp, DWORD compression,
                  DWORD clrUsed) {
    buf->assign(sizeof(BITMAPINFOHEADER) + 1024, 0);
    auto* bi = reinterpret_cast<BITMAPINFO*>(buf->data());
    memcpy(buf->data() + 40, masks, sizeof masks);
    bi->bmiHeader = BITMAPINFOHEADER{size, w, h, planes, bpp, compression, 0, 0, 0, clrUsed, 0};
    return bi;
  };
  std::vector<uint8_t> buf;
  for (DWORD size : {40u, 52u, 56u}) {
    void* bits = nullptr;
    HBITMAP ok =
        CreateDIBSection(nullptr, info(&buf, size, 4, 4, 1, 32, BI_BITFIELDS, 0), DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(ok, nullptr) << "bit fields with a header of " << size << " bytes";
    DeleteObject(ok);
  }
  for (const Case& c : cases) {
    BITMAPINFO* bi = info(&buf, c.size, c.w, c.h, c.planes, c.bpp, c.compression, c.clrUsed);
    void* bits = reinterpret_cast<void*>(1);
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.why;
    EXPECT_EQ(bits, nullptr) << c.why;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.why;
  }
}

// A window's surface: a size no window can be (past 32767 pixels a side)
// leaves it as it was, picture and all, instead of asking for gigabytes.
TEST(Gdi, AMemorySurfaceRefusesASizeNoWindowCanBe) {
  tl::gdi::MemorySurface s(4, 3);
  s.Row(2)[0] = 7;
  EXPECT_FALSE(s.Resize(40000, 3));
  EXPECT_FALSE(s.Resize(3, 40000));
  EXPECT_EQ(s.Width(), 4);
  EXPECT_EQ(s.Height(), 3);
  EXPECT_EQ(s.Row(2)[0], 7);
  EXPECT_TRUE(s.Resize(8, 5));
  EXPECT_EQ(s.Row(2)[0], 7) << "what fits stays at the top left";
  tl::gdi::MemorySurface none(40000, 40000);
  EXPECT_EQ(none.Width(), 0);
  EXPECT_EQ(none.Height(), 0);
}

// SetDIBitsToDevice is handed one band of scan lines: it reads those lines
// alone (the buffer holds nothing else), draws the rectangle's rows among
// them, leaves the rest as it was and answers the lines set. Scan lines
// count in memory order: from the bottom of a bottom-up DIB, from the top of
// a top-down one.
TEST(Gdi, SetDIBitsToDeviceTakesOnlyTheScanLinesGiven) {
  constexpr int kSide = 64;
  constexpr COLORREF kWhite = RGB(255, 255, 255);
  struct Case {
    const char* why;
    bool topDown;
    UINT start, lines;
    int ys, h;              // the source rectangle's bottom (from the DIB's bottom) and height
    int answer;             // lines set
    int firstRow, lastRow;  // destination rows drawn (top-based), -1 for none
  } cases[] = {
      {"the bottom three lines", false, 0, 3, 0, kSide, 3, 61, 63},
      {"a band in the middle", false, 10, 5, 0, kSide, 5, 49, 53},
      {"more lines than the DIB has left", false, 62, 10, 0, kSide, 2, 0, 1},
      {"a band past the DIB", false, kSide, 4, 0, kSide, 0, -1, -1},
      {"the rectangle holds part of the band", false, 25, 10, 20, 10, 10, 0, 4},
      {"the rectangle misses the band", false, 40, 4, 0, 10, 4, -1, -1},
      {"a top-down DIB's first lines", true, 0, 3, 0, kSide, 3, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{40, kSide, c.topDown ? -kSide : kSide, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // Exactly the band's lines: a read past them leaves the buffer.
    UINT held = c.start < kSide ? std::min<UINT>(c.lines, kSide - c.start) : 1;
    size_t stride = kSide * 3;
    std::vector<uint8_t> bits(stride * held);
    for (UINT i = 0; i < held; ++i)  // line i of the band is red (start + i)
      for (int x = 0; x < kSide; ++x) bits[i * stride + x * 3 + 2] = static_cast<uint8_t>(c.start + i);
    Dib d(kSide, kSide, 32);
    PatBlt(d.dc, 0, 0, kSide, kSide, WHITENESS);
    EXPECT_EQ(SetDIBitsToDevice(d.dc, 0, 0, kSide, c.h, 0, c.ys, c.start, c.lines, bits.data(), &bi, DIB_RGB_COLORS),
              c.answer);
    for (int y = 0; y < kSide; ++y) {
      bool drawn = c.firstRow >= 0 && y >= c.firstRow && y <= c.lastRow;
      COLORREF want = kWhite;
      if (drawn) {
        // The destination's top row shows the rectangle's top line.
        int line = c.topDown ? y : c.ys + c.h - 1 - y;
        want = RGB(line, 0, 0);
      }
      EXPECT_EQ(GetPixel(d.dc, 5, y), want) << "row " << y;
    }
  }
}

// Lines that start and end far off the bitmap set the pixels the whole walk
// from their first point would, dashes in step, and take no longer for it.
TEST(Gdi, LongLinesAcrossASmallBitmap) {
  constexpr int W = 40, H = 30;
  // The pixels of a line by stepping from its first point (the last left
  // out): what the rasteriser must match wherever it starts walking.
  auto walk = [](POINT a, POINT b, bool dotted) {
    std::set<std::pair<int, int>> on;
    long long dx = std::llabs(static_cast<long long>(b.x) - a.x), dy = -std::llabs(static_cast<long long>(b.y) - a.y);
    long long err = dx + dy, x = a.x, y = a.y, n = 0;
    int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    while (x != b.x || y != b.y) {
      if (x >= 0 && x < W && y >= 0 && y < H && (!dotted || n % 2 == 0))
        on.emplace(static_cast<int>(x), static_cast<int>(y));
      ++n;
      long long e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
    return on;
  };
  struct {
    POINT a, b;
    bool dotted;
  } lines[] = {
      {{-20000, -7001}, {20000, 7013}, false},    // wider than tall
      {{20030, 50000}, {-20000, -50000}, false},  // taller than wide, walking back
      {{-50001, 40}, {50000, -3}, true},          // dots keep their phase
      {{12, -77777}, {25, 77777}, true},
      {{39, 5}, {-100, 40}, false},  // from within the bitmap out of it
      {{-5, -5}, {5, 5}, false},
      {{-1000, -500}, {1000, 500}, false},  // a slope of 1/2: a tie of the walk where the area starts
      {{-500, -1000}, {500, 1000}, true},
  };
  Dib d(W, H, 32);
  for (const auto& l : lines) {
    SCOPED_TRACE(testing::Message() << l.a.x << "," << l.a.y << " to " << l.b.x << "," << l.b.y);
    PatBlt(d.dc, 0, 0, W, H, WHITENESS);
    HPEN pen = CreatePen(l.dotted ? PS_DOT : PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(d.dc, pen);
    SetBkMode(d.dc, TRANSPARENT);
    MoveToEx(d.dc, l.a.x, l.a.y, nullptr);
    LineTo(d.dc, l.b.x, l.b.y);
    SelectObject(d.dc, old);
    DeleteObject(pen);
    std::set<std::pair<int, int>> want = walk(l.a, l.b, l.dotted);
    EXPECT_FALSE(want.empty());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) EXPECT_EQ(d.Px32(x, y, W, H) == 0, want.count({x, y}) == 1) << x << "," << y;
  }
  // Across the whole coordinate range: the diagonal's pixels, at once.
  PatBlt(d.dc, 0, 0, W, H, WHITENESS);
  MoveToEx(d.dc, -(1 << 30), -(1 << 30), nullptr);
  LineTo(d.dc, 1 << 30, 1 << 30);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(d.Px32(x, y, W, H) == 0, x == y) << x << "," << y;
  SetBkMode(d.dc, OPAQUE);
}

TEST(Gdi, ClippingLinesAndRectangles) {
  Dib d(10, 10, 32);
  PatBlt(d.dc, 0, 0, 10, 10, WHITENESS);
  EXPECT_EQ(IntersectClipRect(d.dc, 2, 2, 8, 8), SIMPLEREGION);
  EXPECT_EQ(ExcludeClipRect(d.dc, 4, 4, 6, 6), COMPLEXREGION);
  RECT box;
  EXPECT_EQ(GetClipBox(d.dc, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.right, 8);
  PatBlt(d.dc, 0, 0, 10, 10, BLACKNESS);
  EXPECT_EQ(GetPixel(d.dc, 1, 1), CLR_INVALID) << "outside the clip reads nothing";
  SelectClipRgn(d.dc, nullptr);
  EXPECT_EQ(GetPixel(d.dc, 1, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(d.dc, 2, 2), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(d.dc, 4, 4), RGB(255, 255, 255)) << "the excluded hole";

  // A line leaves out its last point; XOR twice restores.
  PatBlt(d.dc, 0, 0, 10, 10, WHITENESS);
  MoveToEx(d.dc, 0, 0, nullptr);
  LineTo(d.dc, 5, 0);
  EXPECT_EQ(GetPixel(d.dc, 4, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(d.dc, 5, 0), RGB(255, 255, 255));
  SetROP2(d.dc, R2_XORPEN);
  HPEN white = static_cast<HPEN>(GetStockObject(WHITE_PEN));
  HGDIOBJ op = SelectObject(d.dc, white);
  for (int i = 0; i < 2; ++i) {
    MoveToEx(d.dc, 0, 2, nullptr);
    LineTo(d.dc, 5, 2);
  }
  EXPECT_EQ(GetPixel(d.dc, 2, 2), RGB(255, 255, 255));
  SelectObject(d.dc, op);
  SetROP2(d.dc, R2_COPYPEN);
  // Rectangle: the pen's frame inside the bounds, the brush within.
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ ob = SelectObject(d.dc, red);
  Rectangle(d.dc, 2, 2, 7, 7);
  EXPECT_EQ(GetPixel(d.dc, 2, 2), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(d.dc, 6, 6), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(d.dc, 4, 4), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(d.dc, 7, 7), RGB(255, 255, 255));
  SelectObject(d.dc, ob);
  DeleteObject(red);
  // Saved states come back with their objects and origins.
  int saved = SaveDC(d.dc);
  SetViewportOrgEx(d.dc, 3, 3, nullptr);
  SetPixel(d.dc, 0, 0, RGB(0, 255, 0));
  RestoreDC(d.dc, saved);
  EXPECT_EQ(GetPixel(d.dc, 3, 3), RGB(0, 255, 0));
}

TEST(Gdi, StretchingAndDibTransfers) {
  // A 2 x 1 picture, red then blue, as a caller's 24-bit DIB.
  uint8_t bits[8] = {0, 0, 255, 255, 0, 0, 0, 0};
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{40, 2, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  Dib d(8, 2, 32);
  ASSERT_EQ(StretchDIBits(d.dc, 0, 0, 8, 2, 0, 0, 2, 1, bits, &bi, DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(GetPixel(d.dc, 3, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(d.dc, 4, 0), RGB(0, 0, 255));
  // HALFTONE averages the source pixels a destination pixel covers.
  Dib small(1, 1, 32);
  SetStretchBltMode(small.dc, HALFTONE);
  ASSERT_TRUE(StretchBlt(small.dc, 0, 0, 1, 1, d.dc, 0, 0, 8, 2, SRCCOPY));
  EXPECT_EQ(GetPixel(small.dc, 0, 0), RGB(127, 0, 127));
  SetStretchBltMode(small.dc, COLORONCOLOR);
  ASSERT_TRUE(StretchBlt(small.dc, 0, 0, 1, 1, d.dc, 0, 0, 8, 2, SRCCOPY));
  EXPECT_EQ(GetPixel(small.dc, 0, 0), RGB(255, 0, 0));
  // GetDIBits reads rows back bottom-up.
  BITMAPINFO out{};
  out.bmiHeader = BITMAPINFOHEADER{40, 8, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  uint8_t back[2 * 24] = {};
  EXPECT_EQ(GetDIBits(d.dc, d.bm, 0, 2, back, &out, DIB_RGB_COLORS), 2);
  EXPECT_EQ(back[2], 255) << "red in the first pixel";
  EXPECT_EQ(back[4 * 3], 255) << "blue from the fifth pixel";
  // A caller's DIB with too few lines for its header is not over-read:
  // SetDIBits takes only the lines asked for.
  HBITMAP ddb = CreateCompatibleBitmap(d.dc, 2, 1);
  EXPECT_EQ(SetDIBits(d.dc, ddb, 0, 1, bits, &bi, DIB_RGB_COLORS), 1);
  DeleteObject(ddb);
}

TEST(Gdi, ObjectsAndDeviceCaps) {
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  struct Cap {
    int index, want;
  } caps[] = {{LOGPIXELSX, 96}, {LOGPIXELSY, 96},           {BITSPIXEL, 32}, {PLANES, 1}, {HORZRES, 1024},
              {VERTRES, 768},   {TECHNOLOGY, DT_RASDISPLAY}};
  for (const Cap& c : caps) EXPECT_EQ(GetDeviceCaps(screen, c.index), c.want) << c.index;
  EXPECT_TRUE(PatBlt(screen, 0, 0, 10, 10, BLACKNESS)) << "drawing on the screen goes nowhere";
  EXPECT_EQ(CreateCompatibleDC(reinterpret_cast<HDC>(0x1234)), nullptr);
  LOGFONTA lf;
  ASSERT_EQ(GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfHeight, -12);
  EXPECT_STREQ(lf.lfFaceName, "\xCB\xCE\xCC\xE5") << "宋体 in code page 936";
  LOGBRUSH lb;
  HBRUSH b = CreateSolidBrush(RGB(1, 2, 3));
  ASSERT_EQ(GetObjectA(b, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(1, 2, 3));
  HGDIOBJ old = SelectObject(screen, b);
  EXPECT_FALSE(DeleteObject(b));
  SelectObject(screen, old);
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_FALSE(DeleteObject(b)) << "gone";
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))) << "stock objects stay";
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
  HRGN a = CreateRectRgn(0, 0, 10, 10), c = CreateRectRgn(5, 5, 15, 15), r = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(r, a, c, RGN_AND), SIMPLEREGION);
  EXPECT_TRUE(PtInRegion(r, 7, 7));
  EXPECT_FALSE(PtInRegion(r, 2, 2));
  EXPECT_EQ(CombineRgn(r, a, c, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(r, 12, 12));
  EXPECT_EQ(CombineRgn(r, a, c, RGN_DIFF), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(r, 7, 7));
  OffsetRgn(r, 100, 0);
  EXPECT_TRUE(PtInRegion(r, 101, 1));
  for (HRGN h : {a, c, r}) DeleteObject(h);
  DeleteDC(screen);
}

}  // namespace
