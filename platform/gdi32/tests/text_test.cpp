// Fonts and text in code page 936: metrics at the strike sizes and at an
// outline size, extents and fit counts on character boundaries, drawing
// with alignment and opaque fills; the same pixels on every surface depth,
// ANSI text as the kernel converts it, and lines that outgrow the glyph
// cache.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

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

namespace {

// A DIB section of any depth with black and white as its 1-bit colours.
struct DibDc {
  HDC dc = nullptr;
  HBITMAP bm = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
  int w, h;
  DibDc(int width, int height, int bpp, bool topDown) : w(width), h(height) {
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[2];
    } bi{};
    bi.h = BITMAPINFOHEADER{40, w, topDown ? -h : h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
    bi.colors[1] = RGBQUAD{255, 255, 255, 0};
    bm = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bm);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
  }
  ~DibDc() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
  }
  std::vector<COLORREF> Picture() const {
    std::vector<COLORREF> p;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.push_back(GetPixel(dc, x, y));
    return p;
  }
  size_t Bytes() const { return static_cast<size_t>((w * 32 + 31) / 32 * 4) * h; }  // 32-bit only
};

// How many pixels of two pictures differ.
int Differ(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n + static_cast<int>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// 32-bit surfaces take glyphs from their word rows, the others from their
// byte rows: every clip and size must give the same pixels on each.
TEST(Text, EverySurfaceDepthDrawsTheSamePixels) {
  const char16_t line[] = u"发送传真至北京上海广州深圳天津重庆南京杭abcdefghijABCDEFGHIJ";
  enum Clip { kNone, kClipped, kRegion };
  struct Case {
    int em, x, y;
    Clip clip;
    RECT rect;
    const char* why;
  } cases[] = {
      {12, 2, 4, kNone, {}, "the benchmark's line"},
      {12, -5, -4, kNone, {}, "cut by the surface's left and top edges"},
      {12, 150, 40, kNone, {}, "cut by the right and bottom edges"},
      {12, 2, 4, kClipped, {19, 6, 43, 12}, "a clip rectangle through glyphs, off their word bounds"},
      {12, 2, 4, kRegion, {}, "a region of two rectangles with a hole"},
      {40, -3, 2, kClipped, {5, 4, 117, 30}, "rows wider than a word"},
      {70, -20, -9, kNone, {}, "rows of three words"},
  };
  for (const Case& c : cases) {
    HFONT font = Song(-c.em);
    std::vector<COLORREF> reference;
    for (int bpp : {24, 32, 1}) {
      for (bool topDown : {true, false}) {
        DibDc d(170, 52, bpp, topDown);
        HGDIOBJ old = SelectObject(d.dc, font);
        SetBkMode(d.dc, TRANSPARENT);
        if (c.clip == kRegion) {
          HRGN a = CreateRectRgn(0, 0, 37, 52), b = CreateRectRgn(52, 7, 170, 11);
          CombineRgn(a, a, b, RGN_OR);
          SelectClipRgn(d.dc, a);
          ExcludeClipRect(d.dc, 9, 5, 14, 9);
          DeleteObject(a);
          DeleteObject(b);
        }
        ASSERT_TRUE(ExtTextOutW(d.dc, c.x, c.y, c.clip == kClipped ? ETO_CLIPPED : 0, &c.rect, line, 40, nullptr))
            << c.why;
        std::vector<COLORREF> p = d.Picture();
        if (reference.empty()) {
          reference = p;
          EXPECT_GT(Differ(p, std::vector<COLORREF>(p.size(), RGB(255, 255, 255))), 20) << c.why << ": drawn";
        } else {
          EXPECT_EQ(Differ(p, reference), 0) << c.why << ", " << bpp << " bits, top-down " << topDown;
        }
        SelectObject(d.dc, old);
      }
    }
    DeleteObject(font);
  }
}

// ANSI text is converted by table: it must draw and measure exactly as the
// kernel's conversion of the same bytes, bad bytes included.
TEST(Text, AnsiTextDrawsAsTheKernelConvertsIt) {
  std::vector<std::string> texts = {
      "\xD6\xD0\xCE\xC4 abc",  // 中文
      "\x81\x20z",             // a lead byte before a byte that is no trail
      "a\xD6",                 // a lead byte at the end
      "\x80\xFF\xFE\xFE",      // bytes that are no characters or no pair
      "\xA1\xA1\x81\x7F",      // the ideographic space, then a lead before DEL
      std::string("x\0y", 3),
  };
  // Every lead byte's row of the table, made at its first use: a pair, a
  // trail that pairs with nothing, and the lead byte last.
  for (int b = 0x80; b <= 0xFF; ++b)
    for (const char* trail : {"\xA1", "\x40", "\x7F", "\xFF"})
      texts.push_back(std::string(1, static_cast<char>(b)) + trail + "a" + std::string(1, static_cast<char>(b)));
  std::mt19937 rng(936);
  const unsigned char some[] = {0x20, 'a', 0x40, 0x7F, 0x80, 0x81, 0xA1, 0xB0, 0xD6, 0xFE, 0xFF, 0x00};
  for (int i = 0; i < 300; ++i) {
    std::string s(1 + rng() % 9, '\0');
    for (char& b : s) b = static_cast<char>(rng() % 3 ? some[rng() % sizeof some] : rng() % 256);
    texts.push_back(s);
  }
  DibDc a(200, 16, 32, true), w(200, 16, 32, true);
  SelectObject(a.dc, GetStockObject(DEFAULT_GUI_FONT));
  SelectObject(w.dc, GetStockObject(DEFAULT_GUI_FONT));
  for (const std::string& s : texts) {
    WCHAR wide[16];
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), wide, 16);
    ASSERT_GT(n, 0);
    PatBlt(a.dc, 0, 0, 200, 16, WHITENESS);
    PatBlt(w.dc, 0, 0, 200, 16, WHITENESS);
    ASSERT_TRUE(TextOutA(a.dc, 1, 1, s.data(), static_cast<int>(s.size())));
    ASSERT_TRUE(TextOutW(w.dc, 1, 1, wide, n));
    EXPECT_EQ(memcmp(a.bits, w.bits, a.Bytes()), 0) << "bytes of " << s.size();
    SIZE sa, sw;
    ASSERT_TRUE(GetTextExtentPoint32A(a.dc, s.data(), static_cast<int>(s.size()), &sa));
    ASSERT_TRUE(GetTextExtentPoint32W(w.dc, wide, n, &sw));
    EXPECT_EQ(sa.cx, sw.cx);
  }
}

// Widths per byte: each byte belongs to the character the conversion made
// of it, so a lead byte that pairs with nothing is a character of its own.
TEST(Text, WidthsPerByteFollowTheCharacterOfEachByte) {
  DibDc a(60, 16, 32, true), w(60, 16, 32, true);
  SelectObject(a.dc, GetStockObject(DEFAULT_GUI_FONT));
  SelectObject(w.dc, GetStockObject(DEFAULT_GUI_FONT));
  struct Case {
    const char* bytes;
    std::vector<int> ends;  // GetTextExtentExPointA's position after each byte
    const char16_t* wide;   // what the bytes are
    const char* why;
  } cases[] = {
      {"\xD6\xD0z", {12, 12, 18}, u"中z", "both bytes of a pair end where it ends"},
      {"\x81 z", {6, 12, 18}, u"? z", "a lead byte before a space is a character of its own"},
      {"z\xD6", {6, 12}, u"z?", "a lead byte at the end"},
  };
  for (const Case& c : cases) {
    int n = static_cast<int>(strlen(c.bytes)), fit = -1;
    std::vector<int> ends(static_cast<size_t>(n));
    SIZE sz;
    ASSERT_TRUE(GetTextExtentExPointA(a.dc, c.bytes, n, 100, &fit, ends.data(), &sz)) << c.why;
    EXPECT_EQ(ends, c.ends) << c.why;
    EXPECT_EQ(fit, n) << c.why;
    EXPECT_EQ(sz.cx, c.ends.back()) << c.why;
    // Drawn with widths per byte: a character takes its own bytes' widths.
    std::vector<INT> dx(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) dx[static_cast<size_t>(i)] = 8 + i;
    std::vector<INT> wdx;
    std::u16string wide(c.wide);
    for (size_t i = 0, k = 0; i < wide.size(); ++i) {
      int bytes = wide[i] > 0x7F ? 2 : 1, sum = 0;
      for (int j = 0; j < bytes; ++j) sum += dx[k++];
      wdx.push_back(sum);
    }
    PatBlt(a.dc, 0, 0, 60, 16, WHITENESS);
    PatBlt(w.dc, 0, 0, 60, 16, WHITENESS);
    ASSERT_TRUE(ExtTextOutA(a.dc, 0, 0, 0, nullptr, c.bytes, static_cast<UINT>(n), dx.data()));
    ASSERT_TRUE(ExtTextOutW(w.dc, 0, 0, 0, nullptr, reinterpret_cast<LPCWSTR>(wide.c_str()),
                            static_cast<UINT>(wide.size()), wdx.data()));
    EXPECT_EQ(memcmp(a.bits, w.bits, a.Bytes()), 0) << c.why;
  }
}

// One call with more glyphs than the cache holds lets the cache go while it
// looks them up: the line must still draw every glyph.
TEST(Text, ALineOfMoreGlyphsThanTheCacheHoldsDrawsWhole) {
  constexpr int kChars = 500;  // at 200 pixels, more than 4 MiB of glyphs
  std::u16string text;
  for (int i = 0; i < kChars; ++i) text += static_cast<char16_t>(0x4E00 + i * 7);
  std::vector<INT> dx(kChars, 0);  // every glyph at one place: the picture is their union
  DibDc whole(210, 210, 32, true), pieces(210, 210, 32, true);
  HFONT font = Song(-200);
  SelectObject(whole.dc, font);
  SelectObject(pieces.dc, font);
  SetBkMode(whole.dc, TRANSPARENT);
  SetBkMode(pieces.dc, TRANSPARENT);
  ASSERT_TRUE(ExtTextOutW(whole.dc, 0, 0, 0, nullptr, reinterpret_cast<LPCWSTR>(text.c_str()), kChars, dx.data()));
  for (int i = 0; i < kChars; ++i)
    ASSERT_TRUE(ExtTextOutW(pieces.dc, 0, 0, 0, nullptr, reinterpret_cast<LPCWSTR>(text.c_str()) + i, 1, nullptr));
  EXPECT_EQ(memcmp(whole.bits, pieces.bits, whole.Bytes()), 0);
  SelectObject(whole.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(pieces.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

}  // namespace
