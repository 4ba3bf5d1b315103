// Fonts and text in code page 936: metrics at the strike sizes and at an
// outline size, extents and fit counts on character boundaries, drawing
// with alignment and opaque fills.
#include <gtest/gtest.h>

#include <cstring>

#include "windows.h"

namespace {

struct MemDc {
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;
  void* bits = nullptr;
  MemDc(int w, int h) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bm);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
  }
  ~MemDc() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
  }
};

HFONT Song(int height) {
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, "\xCB\xCE\xCC\xE5");  // 宋体
}

TEST(Text, MetricsAtStrikeAndOutlineSizes) {
  struct Case {
    int em, height, ascent, descent, avg;
  } cases[] = {
      {11, 12, 10, 2, 6}, {12, 13, 11, 2, 6}, {13, 14, 12, 2, 7},  {14, 15, 13, 2, 7},
      {15, 15, 13, 2, 8}, {16, 16, 14, 2, 8}, {20, 21, 18, 3, 10},
  };
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  for (const Case& c : cases) {
    HFONT f = Song(-c.em);
    HGDIOBJ old = SelectObject(screen, f);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(screen, &tm)) << c.em;
    EXPECT_EQ(tm.tmHeight, c.height) << c.em;
    EXPECT_EQ(tm.tmAscent, c.ascent) << c.em;
    EXPECT_EQ(tm.tmDescent, c.descent) << c.em;
    EXPECT_EQ(tm.tmInternalLeading, c.height - c.em) << c.em;
    EXPECT_EQ(tm.tmAveCharWidth, c.avg) << c.em;
    SelectObject(screen, old);
    DeleteObject(f);
  }
  // A positive height is the cell; 0 is 12 pixels.
  for (int h : {13, 0}) {
    HFONT f = Song(h);
    HGDIOBJ old = SelectObject(screen, f);
    TEXTMETRICA tm;
    GetTextMetricsA(screen, &tm);
    EXPECT_EQ(tm.tmHeight, 13) << h;
    SelectObject(screen, old);
    DeleteObject(f);
  }
  DeleteDC(screen);
}

TEST(Text, ExtentsAndFitCounts) {
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
  struct Case {
    const char* text;
    int cx;
    const char* why;
  } cases[] = {
      {"ab", 12, "ASCII 6 each"},
      {"\xD6\xD0\xCE\xC4", 24, "Chinese 12 each"},
      {"a\xD6\xD0", 18, "mixed"},
      {"", 0, "empty"},
  };
  for (const Case& c : cases) {
    SIZE sz;
    ASSERT_TRUE(GetTextExtentPoint32A(screen, c.text, static_cast<int>(strlen(c.text)), &sz)) << c.why;
    EXPECT_EQ(sz.cx, c.cx) << c.why;
    EXPECT_EQ(sz.cy, 13) << c.why;
  }
  // Fit counts never end inside a double-byte character.
  const char* text =
      "a\xD6\xD0"
      "b";
  struct Fit {
    int max, bytes;
  } fits[] = {{5, 0}, {6, 1}, {17, 1}, {18, 3}, {24, 4}};
  for (const Fit& f : fits) {
    int fit = -1;
    int dx[4];
    SIZE sz;
    ASSERT_TRUE(GetTextExtentExPointA(screen, text, 4, f.max, &fit, dx, &sz));
    EXPECT_EQ(fit, f.bytes) << f.max;
    EXPECT_EQ(dx[1], 18);
    EXPECT_EQ(dx[2], 18) << "both bytes end where the character ends";
    EXPECT_EQ(sz.cx, 24);
  }
  int widths[2];
  ASSERT_TRUE(GetCharWidth32A(screen, 'A', 'B', widths));
  EXPECT_EQ(widths[0], 6);
  ASSERT_TRUE(GetCharWidth32A(screen, 0xD6D0, 0xD6D0, widths));
  EXPECT_EQ(widths[0], 12);
  char face[32];
  EXPECT_EQ(GetTextFaceA(screen, sizeof face, face), 4);
  EXPECT_STREQ(face, "\xCB\xCE\xCC\xE5");
  SelectObject(screen, old);
  DeleteDC(screen);
}

TEST(Text, DrawingAlignmentAndOpaqueFills) {
  MemDc m(60, 30);
  HGDIOBJ old = SelectObject(m.dc, GetStockObject(DEFAULT_GUI_FONT));
  // Opaque: the whole cell takes the background colour.
  SetBkColor(m.dc, RGB(0, 0, 255));
  SetTextColor(m.dc, RGB(255, 0, 0));
  ASSERT_TRUE(TextOutA(m.dc, 0, 0, "\xD6\xD0", 2));
  int red = 0, blue = 0;
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 12; ++x) {
      COLORREF c = GetPixel(m.dc, x, y);
      red += c == RGB(255, 0, 0);
      blue += c == RGB(0, 0, 255);
    }
  EXPECT_GT(red, 20) << "the glyph is drawn";
  EXPECT_EQ(red + blue, 12 * 13) << "the rest of the cell is the background";
  EXPECT_EQ(GetPixel(m.dc, 12, 0), RGB(255, 255, 255)) << "nothing past the cell";
  // Transparent with a baseline: nothing above y - ascent.
  SetBkMode(m.dc, TRANSPARENT);
  SetTextAlign(m.dc, TA_BASELINE);
  ASSERT_TRUE(TextOutA(m.dc, 30, 25, "\xD6\xD0", 2));
  bool above = false, below = false;
  for (int x = 30; x < 42; ++x) {
    for (int y = 0; y < 14; ++y) above |= GetPixel(m.dc, x, y) != RGB(255, 255, 255);
    for (int y = 14; y < 28; ++y) below |= GetPixel(m.dc, x, y) == RGB(255, 0, 0);
  }
  EXPECT_FALSE(above);
  EXPECT_TRUE(below);
  // ETO_OPAQUE fills the rectangle even without text.
  RECT r{50, 0, 60, 10};
  SetBkColor(m.dc, RGB(0, 255, 0));
  ASSERT_TRUE(ExtTextOutA(m.dc, 50, 0, ETO_OPAQUE, &r, "", 0, nullptr));
  EXPECT_EQ(GetPixel(m.dc, 55, 5), RGB(0, 255, 0));
  // A character the face lacks still measures and draws its missing glyph.
  SIZE sz;
  const WCHAR lacking[] = {0xE000, 0};
  EXPECT_TRUE(GetTextExtentPoint32W(m.dc, lacking, 1, &sz));
  EXPECT_GT(sz.cx, 0);
  EXPECT_TRUE(TextOutW(m.dc, 0, 15, lacking, 1));
  SelectObject(m.dc, old);
}

TEST(Text, FontTableEntriesThatFailFallBackToTheDefault) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  ASSERT_TRUE(WritePrivateProfileStringA("Fonts", "TlMissingFace", "/nonexistent/face.ttf", "C:\\WINDOWS\\system.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("Fonts", "TlNotAFace", "/etc/hostname", "C:\\WINDOWS\\system.ini"));
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  for (const char* name : {"TlMissingFace", "TlNotAFace", "MS Shell Dlg", "No Such Face"}) {
    HFONT f = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, name);
    HGDIOBJ old = SelectObject(screen, f);
    SIZE sz;
    ASSERT_TRUE(GetTextExtentPoint32A(screen, "ab", 2, &sz)) << name;
    EXPECT_EQ(sz.cx, 12) << name;
    SelectObject(screen, old);
    DeleteObject(f);
  }
  DeleteDC(screen);
}

}  // namespace
