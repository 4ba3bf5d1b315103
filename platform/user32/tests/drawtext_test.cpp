// DrawText in code page 936 with the default GUI font (6 pixels per ASCII
// character, 12 per Chinese character, lines of 13).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "windows.h"

namespace {

// 发送传真至北京
const char kSentence[] = "\xB7\xA2\xCB\xCD\xB4\xAB\xD5\xE6\xD6\xC1\xB1\xB1\xBE\xA9";

// Draws into a 120 x 60 bitmap in memory and reads the pixels back, so the tests need no window.
// SetUp makes it white, a test draws through dc_, and Inked then finds what the drawing touched.
class DrawTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{40, 120, -60, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bm_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    oldBm_ = SelectObject(dc_, bm_);
    oldFont_ = SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
    // A new DIB section is zero-filled, which is black; Inked would take all of it for drawing.
    PatBlt(dc_, 0, 0, 120, 60, WHITENESS);
  }
  void TearDown() override {
    // The old objects go back first: a bitmap still selected into a DC cannot be deleted.
    SelectObject(dc_, oldFont_);
    SelectObject(dc_, oldBm_);
    DeleteDC(dc_);
    DeleteObject(bm_);
  }
  // Columns and rows that hold anything but white.
  RECT Inked() {
    // The box starts inside out, so the first inked pixel sets all four sides and a blank bitmap
    // leaves right at -1. Right and bottom are exclusive: a single pixel at (5, 7) gives {5, 7, 6,
    // 8}.
    RECT r{1000, 1000, -1, -1};
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 120; ++x)
        if (GetPixel(dc_, x, y) != RGB(255, 255, 255)) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r;
  }
  HDC dc_ = nullptr;
  HBITMAP bm_ = nullptr;
  void* bits_ = nullptr;
  HGDIOBJ oldBm_ = nullptr, oldFont_ = nullptr;
};

TEST_F(DrawTextTest, MeasuringWithBreaksAndPrefixes) {
  struct Case {
    const char* text;
    int width;
    UINT fmt;
    int wantRight, wantHeight;
    const char* why;
  } cases[] = {
      {kSentence, 40, DT_WORDBREAK, 36, 39, "between any two Chinese characters: 3 + 3 + 1"},
      {"abc def ghi", 50, DT_WORDBREAK, 42, 26, "Latin words kept whole"},
      {"abc def ghi", 50, DT_SINGLELINE, 66, 13, "one line, however wide"},
      {"a&&b", 100, DT_SINGLELINE, 18, 13, "&& is one &"},
      {"&Ab", 100, DT_SINGLELINE, 12, 13, "the prefix takes no room"},
      {"&Ab", 100, DT_SINGLELINE | DT_NOPREFIX, 18, 13, "DT_NOPREFIX keeps it"},
      {"one\r\ntwo", 100, 0, 18, 26, "\\r\\n starts a line"},
      {"", 100, DT_SINGLELINE, 0, 13, "empty text is one line"},
  };
  for (const Case& c : cases) {
    // DT_CALCRECT writes the measured size back into r. At width 40 three Chinese characters take
    // 36 and a fourth would need 48, so seven make three lines, 3 * 13 = 39.
    RECT r{0, 0, c.width, 0};
    int h = DrawTextA(dc_, c.text, -1, &r, c.fmt | DT_CALCRECT);
    EXPECT_EQ(h, c.wantHeight) << c.why;
    EXPECT_EQ(r.right, c.wantRight) << c.why;
    EXPECT_EQ(r.bottom, c.wantHeight) << c.why;
  }
  EXPECT_EQ(Inked().right, -1) << "DT_CALCRECT draws nothing";
}

TEST_F(DrawTextTest, EndEllipsisModifiesTheString) {
  char buf[32];
  // DT_MODIFYSTRING writes into the text, so it gets a copy. Two characters and the dots would
  // need 24 + 18 = 42 of the 40 pixels; one needs 30.
  strcpy(buf, kSentence);
  RECT r{0, 0, 40, 13};
  DrawTextA(dc_, buf, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING | DT_NOPREFIX);
  EXPECT_STREQ(buf, "\xB7\xA2...") << "发...";
  RECT ink = Inked();
  EXPECT_LE(ink.right, 30) << "12 for the character and 18 for the dots";
  // Text that fits is left alone.
  strcpy(buf, "ab");
  DrawTextA(dc_, buf, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  EXPECT_STREQ(buf, "ab");
}

TEST_F(DrawTextTest, AlignmentAndUnderline) {
  RECT r{0, 0, 120, 60};
  SetBkMode(dc_, TRANSPARENT);
  DrawTextA(dc_, "\xD6\xD0", -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  RECT ink = Inked();
  // A 12 x 13 cell centred in 120 x 60 starts at (120 - 12) / 2 = 54 and (60 - 13) / 2 = 23,
  // rounded down.
  EXPECT_GE(ink.left, 54);
  EXPECT_LE(ink.right, 66);
  EXPECT_GE(ink.top, 23);
  EXPECT_LE(ink.bottom, 23 + 13);
  // The prefixed character is underlined one row below the baseline; the
  // same text without a prefix has nothing there.
  struct Case {
    const char* text;
    bool underline;
  } cases[] = {{"&a", true}, {"a", false}};
  for (const Case& c : cases) {
    PatBlt(dc_, 0, 0, 120, 60, WHITENESS);
    DrawTextA(dc_, c.text, -1, &r, DT_SINGLELINE | DT_RIGHT);
    ink = Inked();
    EXPECT_GE(ink.right, 117) << c.text << ": right aligned";
    int inked = 0;
    // Right aligned, the character fills columns 114 to 119, and row 12 is the last of its 13. An
    // underline inks all six columns.
    for (int x = 114; x < 120; ++x) inked += GetPixel(dc_, x, 12) != RGB(255, 255, 255);
    EXPECT_EQ(inked == 6, c.underline) << c.text;
  }
}

}  // namespace
