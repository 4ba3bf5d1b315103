// Painting: update rectangles, WM_PAINT with the class brush's erase,
// window DCs on the top-level surface with their clipping, and user32's
// drawing calls.
#include <gtest/gtest.h>

#include "ui_test_util.h"
#include "windows.h"

namespace {

using uitest::Recorder;
using Paint = uitest::UiTest;

// Reads through a client DC of its own, released before returning. The DC's clipping applies to
// the read, so a point the DC does not reach gives CLR_INVALID instead of a colour.
COLORREF PixelOf(HWND h, int x, int y) {
  HDC dc = GetDC(h);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(h, dc);
  return c;
}

TEST_F(Paint, UpdateRectanglesAndTheFirstPaint) {
  HWND h = Make("p", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 80});
  RECT u;
  // FALSE keeps this a plain read. With TRUE the call could send WM_ERASEBKGND itself and spoil
  // the message order checked below.
  ASSERT_TRUE(GetUpdateRect(h, &u, FALSE)) << "a window shown has everything to paint";
  EXPECT_EQ(u.right, 100);
  EXPECT_EQ(u.bottom, 80);
  // Drops the messages of creation and showing, so that the list below holds only what
  // UpdateWindow causes.
  Recorder::Get().Clear();
  ASSERT_TRUE(UpdateWindow(h));
  // The erase comes second because BeginPaint sends it while WM_PAINT is being handled.
  EXPECT_EQ(Recorder::Get().Of(h, {WM_PAINT, WM_ERASEBKGND}), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
  EXPECT_EQ(PixelOf(h, 0, 0), GetSysColor(COLOR_WINDOW)) << "erased with the class brush COLOR_WINDOW + 1";
  // Partial invalidation and validation.
  RECT a{10, 10, 20, 20}, b{30, 30, 40, 40};
  InvalidateRect(h, &a, FALSE);
  InvalidateRect(h, &b, FALSE);
  // The answer is the box around the whole update region: 10..20 and 30..40 give 10..40, so the
  // left edge comes from `a` and the bottom from `b`.
  ASSERT_TRUE(GetUpdateRect(h, &u, FALSE));
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.bottom, 40);
  ValidateRect(h, nullptr);
  EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
  MSG m;
  // WM_PAINT is not stored in the queue like a post but made up while an update region exists, so
  // validating the window is enough to make it disappear.
  EXPECT_FALSE(PeekMessageA(&m, h, WM_PAINT, WM_PAINT, PM_NOREMOVE)) << "nothing left to paint";
}

TEST_F(Paint, WindowDcsShareTheTopLevelSurface) {
  struct Case {
    DWORD parentStyle;
    COLORREF childSpotAfterParentFill;
    const char* why;
  } cases[] = {
      {WS_POPUP | WS_VISIBLE, RGB(0, 0, 255), "without WS_CLIPCHILDREN the parent paints over its child"},
      {WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, RGB(255, 0, 0), "WS_CLIPCHILDREN keeps the child's picture"},
  };
  for (const Case& c : cases) {
    HWND p = Make("p", c.parentStyle, nullptr, 0, RECT{50, 50, 150, 130});
    // The child covers 10..40 of the parent's client area, so its point (5, 5) and the parent's
    // (15, 15) are the same pixel of the surface.
    HWND ch = Make("c", WS_CHILD | WS_VISIBLE, p, 1, RECT{10, 10, 40, 40});
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
    HDC dc = GetDC(ch);
    RECT all{0, 0, 100, 100};
    FillRect(dc, &all, red);  // clipped to the child's 30 x 30
    ReleaseDC(ch, dc);
    // PixelOf opens a new DC, so the red must have been kept by the surface and not by the DC that
    // drew it.
    EXPECT_EQ(PixelOf(ch, 5, 5), RGB(255, 0, 0)) << "what the child drew stays on the surface";
    // The parent's (45, 45) would be the child's (35, 35), inside the 100 x 100 fill but past the
    // child's 30 pixels.
    EXPECT_NE(PixelOf(p, 45, 45), RGB(255, 0, 0)) << "the child's DC stops at its edge";
    dc = GetDC(p);
    FillRect(dc, &all, blue);
    ReleaseDC(p, dc);
    EXPECT_EQ(PixelOf(ch, 5, 5), c.childSpotAfterParentFill) << c.why;
    if (c.parentStyle & WS_CLIPCHILDREN) {
      // GetPixel answers CLR_INVALID for a point outside the clip region; this one is the child's
      // (5, 5), cut out of the parent's DC.
      EXPECT_EQ(PixelOf(p, 15, 15), CLR_INVALID) << "the parent's DC does not reach into its child";
    }
    EXPECT_EQ(PixelOf(p, 60, 60), RGB(0, 0, 255));
    DeleteObject(red);
    DeleteObject(blue);
    // Destroying the parent destroys its child too, so `ch` needs no call of its own.
    DestroyWindow(p);
  }
}

// A window may be made of any size, but its surface stops where the
// platform stops windows growing (the screen and a frame): painting a window
// of 30000 x 30000 costs what a screen costs, and what lies past the limit
// is drawn nowhere. A window within the limit keeps its whole surface.
TEST_F(Paint, TheSurfaceOfAWindowOfAnySizeStopsAtTheLargestWindow) {
  const int maxW = GetSystemMetrics(SM_CXMAXTRACK), maxH = GetSystemMetrics(SM_CYMAXTRACK);
  struct Case {
    const char* what;
    RECT rect;
    POINT right, bottom;  // the first points past the limit, or the last within it
    COLORREF there;
  } cases[] = {
      {"far larger than the screen", RECT{-10, -10, 30000 - 10, 30000 - 10}, POINT{maxW, 10}, POINT{10, maxH},
       CLR_INVALID},
      {"as large as a window grows", RECT{0, 0, maxW, maxH}, POINT{maxW - 1, 10}, POINT{10, maxH - 1}, RGB(255, 0, 0)},
  };
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND h = Make("huge", WS_POPUP | WS_VISIBLE, nullptr, 0, c.rect);
    ASSERT_TRUE(UpdateWindow(h)) << "the first paint";
    // A window DC counts from the window's own corner, so the first case's position of -10, -10
    // does not shift the limits.
    HDC dc = GetWindowDC(h);
    ASSERT_NE(dc, nullptr);
    RECT all{0, 0, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top};
    FillRect(dc, &all, red);
    // The last pixel within both limits is painted in either case.
    EXPECT_EQ(GetPixel(dc, maxW - 1, maxH - 1), RGB(255, 0, 0));
    // Columns count from 0: x = maxW is the first one past the surface, and maxW - 1 the last one
    // on it.
    EXPECT_EQ(GetPixel(dc, c.right.x, c.right.y), c.there);
    EXPECT_EQ(GetPixel(dc, c.bottom.x, c.bottom.y), c.there);
    // This point is inside the 30000 window but past its surface, and outside the second window
    // altogether.
    EXPECT_EQ(GetPixel(dc, 20000, 20000), CLR_INVALID);
    ReleaseDC(h, dc);
    DestroyWindow(h);
  }
  DeleteObject(red);
}

TEST_F(Paint, AMinimisedWindowsIconAreaIsErasedBeforeItIsDrawn) {
  HWND h = Make("icon", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  WPARAM dcSeen = 0;
  LRESULT answered = 0;
  COLORREF erased = CLR_INVALID;
  // The hook calls DefWindowProcA itself to look at the pixels between the erase and the frame. By
  // the time UpdateWindow returns, the frame may have covered them.
  Recorder::Get().hook = [&](HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT* r) {
    if (w != h || m != WM_ICONERASEBKGND) return false;
    dcSeen = wp;
    *r = answered = DefWindowProcA(w, m, wp, lp);
    erased = GetPixel(reinterpret_cast<HDC>(wp), 2, 2);  // under the frame that comes next
    return true;
  };
  struct Step {
    int show;
    std::vector<UINT> seen;
  };
  // The steps depend on their order: the restore starts from the minimised state the first step
  // leaves.
  const Step steps[] = {{SW_MINIMIZE, {WM_ICONERASEBKGND, WM_NCPAINT}},
                        {SW_RESTORE, {WM_NCPAINT}}};  // not minimised: its client area is erased instead
  for (const Step& st : steps) {
    Recorder::Get().Clear();
    ShowWindow(h, st.show);
    UpdateWindow(h);
    EXPECT_EQ(Recorder::Get().Of(h, {WM_ICONERASEBKGND, WM_NCPAINT}), st.seen) << "show " << st.show;
  }
  EXPECT_NE(dcSeen, 0u) << "the message carries the DC to erase";
  EXPECT_EQ(answered, 1) << "DefWindowProc erased it";
  EXPECT_EQ(erased, GetSysColor(COLOR_WINDOW)) << "with the class brush COLOR_WINDOW + 1";
}

TEST_F(Paint, DrawingCalls) {
  // The shapes below use separate parts of this window (0..5, 10..20 and 30..50), so each is drawn
  // on the untouched face colour.
  HWND h = Make("d", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 60, 60});
  HDC dc = GetDC(h);
  RECT all{0, 0, 60, 60};
  // A system colour index plus one stands for its brush, which keeps index 0 apart from a null
  // handle.
  FillRect(dc, &all, reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1));
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(212, 208, 200));
  // The focus rectangle: every other pixel inverted, gone after a second call.
  RECT f{10, 10, 20, 20};
  DrawFocusRect(dc, &f);
  // For the face colour this is RGB(43, 47, 55). Inverting it again gives 212, 208, 200, which is
  // why the second call removes the rectangle.
  COLORREF inverted = RGB(255 - 212, 255 - 208, 255 - 200);
  EXPECT_EQ(GetPixel(dc, 10, 10), inverted);
  EXPECT_EQ(GetPixel(dc, 11, 10), RGB(212, 208, 200));
  EXPECT_EQ(GetPixel(dc, 12, 10), inverted);
  EXPECT_EQ(GetPixel(dc, 15, 15), RGB(212, 208, 200)) << "the inside is left alone";
  DrawFocusRect(dc, &f);
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(212, 208, 200));
  // A sunken edge: shadow then dark shadow at the top left, highlight then
  // light at the bottom right; BF_ADJUST gives the inside.
  RECT e{30, 30, 50, 50};
  // The edge is two pixels thick, and BF_ADJUST writes the inside back into `e`: 30 becomes 32 and
  // 50 becomes 48.
  DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  // Row 40 is halfway down, away from the corners where the sides meet. The right side is
  // exclusive, so column 49 is the outermost.
  EXPECT_EQ(GetPixel(dc, 30, 40), GetSysColor(COLOR_3DSHADOW));
  EXPECT_EQ(GetPixel(dc, 31, 40), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(GetPixel(dc, 49, 40), GetSysColor(COLOR_3DHILIGHT));
  EXPECT_EQ(GetPixel(dc, 48, 40), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(e.left, 32);
  EXPECT_EQ(e.right, 48);
  RECT fr{0, 0, 5, 5};
  FrameRect(dc, &fr, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // The frame is one pixel wide inside the rectangle, so column 4 is its right side and (2, 2) is
  // still background.
  EXPECT_EQ(GetPixel(dc, 4, 2), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(212, 208, 200));
  InvertRect(dc, &fr);
  EXPECT_EQ(GetPixel(dc, 4, 2), RGB(255, 255, 255));
  ReleaseDC(h, dc);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  ReleaseDC(nullptr, screen);
}

TEST(DrawFrame, EachKindOfFrameControl) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 32;
  // A negative height makes the bitmap top-down, with row 0 at the top.
  bi.bmiHeader.biHeight = -32;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  // The DC's first bitmap is kept to be put back at the end, since a bitmap still selected into a
  // DC cannot be deleted.
  HGDIOBJ old = SelectObject(dc, bm);
  // Counts the pixels of exactly this colour in the rectangle, leaving out its right and bottom
  // edges as GDI does.
  auto count = [&](const RECT& r, COLORREF c) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += GetPixel(dc, x, y) == c;
    return n;
  };
  struct Case {
    UINT type, state;
    int w, h;
    POINT at;       // a pixel of the glyph or the face
    int colour;     // its system colour
    // The mark for none is -1 because 0 is itself a valid system colour index.
    int inkColour;  // -1, or a colour some pixel inside must have
    const char* why;
  } cases[] = {
      {DFC_SCROLL, DFCS_SCROLLUP, 16, 16, {8, 7}, COLOR_BTNTEXT, -1, "an up arrow's tip row"},
      {DFC_SCROLL,
       DFCS_SCROLLUP | DFCS_INACTIVE,
       16,
       16,
       {8, 7},
       COLOR_3DSHADOW,
       COLOR_3DHILIGHT,
       "greyed, with its shadow"},
      {DFC_SCROLL, DFCS_SCROLLRIGHT, 16, 16, {2, 8}, COLOR_3DFACE, COLOR_BTNTEXT, "a right arrow on the face"},
      {DFC_BUTTON, DFCS_BUTTONPUSH, 20, 14, {10, 7}, COLOR_3DFACE, -1, "a push button's face"},
      {DFC_BUTTON, DFCS_BUTTONCHECK, 13, 13, {6, 6}, COLOR_WINDOW, -1, "an empty check box"},
      {DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED, 13, 13, {3, 3}, COLOR_WINDOW, COLOR_WINDOWTEXT, "a tick"},
      {DFC_BUTTON,
       DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE,
       13,
       13,
       {3, 3},
       COLOR_3DFACE,
       COLOR_GRAYTEXT,
       "a greyed tick on the face"},
      {DFC_BUTTON, DFCS_BUTTONRADIO, 12, 12, {6, 6}, COLOR_WINDOW, COLOR_3DSHADOW, "an empty radio button"},
      {DFC_BUTTON, DFCS_BUTTONRADIO | DFCS_CHECKED, 12, 12, {6, 6}, COLOR_WINDOWTEXT, -1, "its dot"},
      {DFC_CAPTION, DFCS_CAPTIONCLOSE, 16, 14, {7, 6}, COLOR_BTNTEXT, -1, "the close box's cross"},
  };
  for (const Case& c : cases) {
    RECT all{0, 0, 32, 32};
    // Blackening the whole bitmap removes the last case's glyph, which could otherwise satisfy the
    // ink count, and gives the check outside the rectangle a known colour.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT r{0, 0, c.w, c.h};
    ASSERT_TRUE(DrawFrameControl(dc, &r, c.type, c.state)) << c.why;
    EXPECT_EQ(GetPixel(dc, c.at.x, c.at.y), GetSysColor(c.colour)) << c.why;
    if (c.inkColour >= 0) {
      // Only the presence of the ink is checked, so the glyph's exact shape may change.
      EXPECT_GT(count(r, GetSysColor(c.inkColour)), 0) << c.why;
    }
    // For a 16 x 16 control this is (17, 17); even the widest case, 20 x 14, stays on the 32 x 32
    // bitmap with (21, 15).
    EXPECT_EQ(GetPixel(dc, c.w + 1, c.h + 1), RGB(0, 0, 0)) << c.why << ": nothing outside the rectangle";
  }
  RECT r{0, 0, 10, 10};
  EXPECT_FALSE(DrawFrameControl(dc, &r, 99, 0)) << "an unknown kind";
  EXPECT_FALSE(DrawFrameControl(dc, nullptr, DFC_SCROLL, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bm);
}

}  // namespace
