// A display's raw input routed on the window's thread (what X11 events
// become), and the non-client area of a top-level window: which part a
// point is on and what a click there does. Headless: the raw input is
// posted as the display thread posts it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/display.h"
#include "tltest.h"
#include "ui_test_util.h"

namespace {

using namespace uitest;
namespace display = tl::ui::display;

class InputRoute : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    top_ = CreateWindowExA(WS_EX_CONTEXTHELP, kClassA, "Routed", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 100, 100, 300,
                           200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top_, nullptr);
    made_.push_back(top_);
    child_ = CreateWindowExA(0, kClassA, "child", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, top_,
                             reinterpret_cast<HMENU>(1), nullptr, nullptr);
    off_ = CreateWindowExA(0, kClassA, "off", WS_CHILD | WS_VISIBLE | WS_DISABLED, 100, 10, 50, 20, top_,
                           reinterpret_cast<HMENU>(2), nullptr, nullptr);
    ShowWindow(top_, SW_SHOW);
    Pump();
    POINT o{0, 0};
    ClientToScreen(top_, &o);
    origin_ = o;
    Recorder::Get().Clear();
  }
  void Raw(uint32_t kind, uint32_t mods, int32_t detail, POINT screen) {
    Post(kind, mods, detail, screen);
    Pump();
  }
  // Posted as the display thread posts it, without pumping: a press held
  // on a caption button runs a loop of its own, which takes what follows.
  void Post(uint32_t kind, uint32_t mods, int32_t detail, POINT screen) {
    ASSERT_TRUE(PostMessageW(top_, display::kMsgRawInput, display::PackRaw(kind, mods, detail),
                             display::PackPoint(screen.x, screen.y)));
  }
  // A left click as a quick user's reaches the queue: press and release.
  void Click(POINT screen) {
    Post(display::kRawButtonDown, 0, 1, screen);
    Post(display::kRawButtonUp, display::kModLeft, 1, screen);
    Pump();
  }
  void Pump() {
    MSG m;
    for (int round = 0; round < 4; ++round)
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
  }
  POINT Client(int x, int y) const { return POINT{origin_.x + x, origin_.y + y}; }
  std::vector<Seen> Of(HWND h, UINT msg) {
    std::vector<Seen> out;
    for (const Seen& s : Recorder::Get().All())
      if (s.hwnd == h && s.msg == msg) out.push_back(s);
    return out;
  }

  HWND top_ = nullptr, child_ = nullptr, off_ = nullptr;
  POINT origin_{0, 0};
};

TEST_F(InputRoute, APointIsOnThePartOfTheWindowItsFrameAndCaptionShow) {
  RECT wr;
  ASSERT_TRUE(GetWindowRect(top_, &wr));
  // Frame 3 (dialog frame of a caption window), caption 19, buttons 16 x 14
  // two pixels from the caption's right end: close, then help.
  struct Case {
    POINT at;
    LRESULT hit;
    const char* why;
  } cases[] = {
      {{wr.left + 40, wr.top + 10}, HTCAPTION, "the caption's text area"},
      {{wr.right - 3 - 2 - 8, wr.top + 12}, HTCLOSE, "the close box"},
      {{wr.right - 3 - 2 - 16 - 2 - 8, wr.top + 12}, HTHELP, "the help button left of it"},
      {{wr.left + 1, wr.top + 100}, HTBORDER, "the frame"},
      {{origin_.x + 5, origin_.y + 5}, HTCLIENT, "the client area"},
      {{wr.right + 5, wr.top + 5}, HTNOWHERE, "outside"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageA(top_, WM_NCHITTEST, 0, MAKELPARAM(c.at.x, c.at.y)), c.hit) << c.why;
}

TEST_F(InputRoute, ClicksReachTheWindowUnderThePointInItsClientCoordinates) {
  struct Case {
    POINT at;
    HWND want;
    POINT client;
    const char* why;
  } cases[] = {
      {Client(15, 14), child_, {5, 4}, "a child"},
      {Client(110, 15), top_, {110, 15}, "a disabled child passes the click to its parent"},
      {Client(200, 100), top_, {200, 100}, "the parent's own area"},
  };
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    Raw(display::kRawButtonDown, 0, 1, c.at);
    Raw(display::kRawButtonUp, display::kModLeft, 1, c.at);
    auto downs = Of(c.want, WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u) << c.why;
    EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), c.client.x) << c.why;
    EXPECT_EQ(GET_Y_LPARAM(downs[0].lParam), c.client.y) << c.why;
    EXPECT_EQ(downs[0].wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON)) << c.why;
    ASSERT_EQ(Of(c.want, WM_LBUTTONUP).size(), 1u) << c.why;
    EXPECT_EQ(Of(c.want, WM_LBUTTONUP)[0].wParam & MK_LBUTTON, 0u) << c.why;
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, c.at.x) << c.why;
  }
}

TEST_F(InputRoute, ASecondQuickClickIsADoubleClickOnlyForAClassThatAsksForIt) {
  POINT at = Client(20, 15);
  for (bool dbl : {false, true}) {
    SetClassLongPtrA(child_, GCL_STYLE, dbl ? CS_DBLCLKS : 0);
    Recorder::Get().Clear();
    for (int i = 0; i < 2; ++i) {
      Raw(display::kRawButtonDown, 0, 1, at);
      Raw(display::kRawButtonUp, display::kModLeft, 1, at);
    }
    EXPECT_EQ(Of(child_, WM_LBUTTONDOWN).size(), dbl ? 1u : 2u);
    EXPECT_EQ(Of(child_, WM_LBUTTONDBLCLK).size(), dbl ? 1u : 0u);
    SetClassLongPtrA(child_, GCL_STYLE, 0);
    // A person's double click is timed on the real clock: the next pair
    // starts apart from this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
}

TEST_F(InputRoute, TheCloseBoxClosesAndTheCaptionMovesTheWindow) {
  RECT wr;
  GetWindowRect(top_, &wr);
  Recorder::Get().hook = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (m != WM_CLOSE) return false;
    *r = 0;  // kept, so the test can look at it
    return true;
  };
  Click(POINT{wr.right - 13, wr.top + 12});
  auto sys = Of(top_, WM_SYSCOMMAND);
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_EQ(sys[0].wParam & 0xFFF0, static_cast<WPARAM>(SC_CLOSE));
  EXPECT_EQ(Of(top_, WM_CLOSE).size(), 1u);

  POINT grab{wr.left + 40, wr.top + 10};
  Raw(display::kRawButtonDown, 0, 1, grab);
  Raw(display::kRawMove, display::kModLeft, 0, POINT{grab.x + 30, grab.y + 20});
  Raw(display::kRawButtonUp, display::kModLeft, 1, POINT{grab.x + 30, grab.y + 20});
  Raw(display::kRawMove, 0, 0, POINT{grab.x + 90, grab.y + 90});  // the drag has ended
  RECT now;
  GetWindowRect(top_, &now);
  EXPECT_EQ(now.left, wr.left + 30);
  EXPECT_EQ(now.top, wr.top + 20);
  EXPECT_EQ(now.right - now.left, wr.right - wr.left);
}

// A caption button acts when the press is let go over it, as the
// platform's do: a user slides off to cancel, and the window is still there
// for the release. While held the button is drawn sunken.
TEST_F(InputRoute, ACaptionButtonActsWhenItIsLetGoOverTheButtonPressed) {
  RECT wr;
  ASSERT_TRUE(GetWindowRect(top_, &wr));
  const POINT close{wr.right - 13, wr.top + 12}, help{wr.right - (3 + 2 + 16 + 2 + 8), wr.top + 12};
  const POINT caption{wr.left + 40, wr.top + 10};
  // The close box's top-left pixel, in window coordinates: the light edge
  // of a raised button, the shadow of a sunken one.
  const POINT corner{wr.right - wr.left - 21, 5};
  auto cornerNow = [&] {
    HDC dc = GetWindowDC(top_);
    COLORREF c = GetPixel(dc, corner.x, corner.y);
    ReleaseDC(top_, dc);
    return c;
  };
  COLORREF held = CLR_INVALID;  // the corner while the press is held
  Recorder::Get().hook = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    // Posted as the press comes, read by the press's own loop.
    if (m == WM_NCLBUTTONDOWN) PostMessageA(top_, WM_USER, 0, 0);
    if (m == WM_USER) held = cornerNow();
    if (m != WM_CLOSE) return false;
    *r = 0;  // kept, so the test can look at it
    return true;
  };
  struct Case {
    std::vector<std::pair<uint32_t, POINT>> after;  // raw events after the press on the close box
    bool closes;
    const char* why;
  } cases[] = {
      {{{display::kRawButtonUp, close}}, true, "let go over it"},
      {{{display::kRawMove, caption}, {display::kRawButtonUp, caption}}, false, "slid off and let go on the caption"},
      {{{display::kRawMove, caption}, {display::kRawMove, close}, {display::kRawButtonUp, close}},
       true,
       "slid off and back"},
      {{{display::kRawMove, help}, {display::kRawButtonUp, help}}, false, "let go over another button"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Recorder::Get().Clear();
    held = CLR_INVALID;
    Post(display::kRawButtonDown, 0, 1, close);
    for (const auto& [kind, at] : c.after) Post(kind, display::kModLeft, kind == display::kRawMove ? 0 : 1, at);
    Pump();
    EXPECT_EQ(Of(top_, WM_CLOSE).size(), c.closes ? 1u : 0u);
    EXPECT_EQ(Of(top_, WM_SYSCOMMAND).size(), c.closes ? 1u : 0u);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(held, GetSysColor(COLOR_3DSHADOW)) << "sunken while held";
    EXPECT_EQ(cornerNow(), GetSysColor(COLOR_3DLIGHT)) << "raised again once let go";
  }
}

// Headless, a press nobody lets go ends at the idle limit and does nothing:
// a window sent WM_NCLBUTTONDOWN on its close box, and nothing after it,
// stays.
TEST_F(InputRoute, HeadlessAPressOnTheCloseBoxNobodyLetsGoEndsAtTheIdleLimit) {
  RECT wr;
  ASSERT_TRUE(GetWindowRect(top_, &wr));
  setenv("TESSALINE_UI_IDLE_MS", "3000", 1);
  DWORD start = GetTickCount();
  SendMessageA(top_, WM_NCLBUTTONDOWN, HTCLOSE, MAKELPARAM(wr.right - 13, wr.top + 12));
  DWORD took = GetTickCount() - start;
  unsetenv("TESSALINE_UI_IDLE_MS");
  EXPECT_GE(took, 3000u);
  EXPECT_LT(took, 60000u);
  EXPECT_TRUE(IsWindow(top_));
  EXPECT_TRUE(Of(top_, WM_SYSCOMMAND).empty());
  EXPECT_EQ(GetCapture(), nullptr);
  std::string journal = tltest::ReadRootFile("ui/journal.txt");
  EXPECT_NE(journal.find("what=frame-button"), std::string::npos) << journal;
}

TEST_F(InputRoute, ASizingFrameSizesTheWindowWithinItsTrackingLimits) {
  SetWindowLongA(top_, GWL_STYLE, GetWindowLongA(top_, GWL_STYLE) | WS_THICKFRAME);
  Recorder::Get().hook = [](HWND, UINT m, WPARAM, LPARAM l, LRESULT* r) {
    if (m != WM_GETMINMAXINFO) return false;
    reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{200, 150};
    *r = 0;
    return true;
  };
  // A sizing frame is 4 wide: the right side, the bottom-right corner, the
  // left side of a window at (100, 100) 300 x 200.
  struct Case {
    POINT grab;
    LRESULT hit;
    POINT move;
    RECT want;
    const char* why;
  } cases[] = {
      {{398, 200}, HTRIGHT, {40, 30}, {100, 100, 440, 300}, "the right side changes only the width"},
      {{398, 298}, HTBOTTOMRIGHT, {-500, -500}, {100, 100, 300, 250}, "a corner shrinks both, down to the minimum"},
      {{101, 200}, HTLEFT, {-20, 0}, {80, 100, 400, 300}, "the left side keeps the right edge"},
  };
  for (const Case& c : cases) {
    SetWindowPos(top_, nullptr, 100, 100, 300, 200, SWP_NOZORDER | SWP_FRAMECHANGED);
    Pump();
    EXPECT_EQ(SendMessageA(top_, WM_NCHITTEST, 0, MAKELPARAM(c.grab.x, c.grab.y)), c.hit) << c.why;
    Raw(display::kRawButtonDown, 0, 1, c.grab);
    Raw(display::kRawMove, display::kModLeft, 0, POINT{c.grab.x + c.move.x, c.grab.y + c.move.y});
    Raw(display::kRawButtonUp, display::kModLeft, 1, POINT{c.grab.x + c.move.x, c.grab.y + c.move.y});
    RECT r;
    GetWindowRect(top_, &r);
    EXPECT_EQ(r.left, c.want.left) << c.why;
    EXPECT_EQ(r.top, c.want.top) << c.why;
    EXPECT_EQ(r.right, c.want.right) << c.why;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.why;
  }
}

TEST_F(InputRoute, MinimizeAndMaximizeButtonsTakeThePlaceOfTheHelpButton) {
  SetWindowLongA(top_, GWL_STYLE, GetWindowLongA(top_, GWL_STYLE) | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  SetWindowPos(top_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  RECT wr;
  ASSERT_TRUE(GetWindowRect(top_, &wr));
  // From the right: the frame (3), 2 pixels, the close box (16), 2 pixels,
  // then maximize and minimize side by side.
  struct Case {
    int fromRight;
    LRESULT hit;
    const char* why;
  } cases[] = {
      {3 + 2 + 8, HTCLOSE, "the close box"},
      {3 + 2 + 16 + 2 + 8, HTMAXBUTTON, "maximize, where the help button was"},
      {3 + 2 + 16 + 2 + 16 + 8, HTMINBUTTON, "minimize left of it"},
      {3 + 2 + 16 + 2 + 16 + 16 + 4, HTCAPTION, "the caption left of the buttons"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageA(top_, WM_NCHITTEST, 0, MAKELPARAM(wr.right - c.fromRight, wr.top + 12)), c.hit) << c.why;
}

TEST_F(InputRoute, TheCaptionButtonsMinimizeMaximizeAndRestore) {
  const int maxX = 3 + 2 + 16 + 2 + 8, minX = maxX + 16;
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    DWORD boxes;
    int fromRight;  // the button clicked, from the window's right side
    UINT command;   // the system command it gives, 0 for none
    bool iconic, zoomed;
    RECT after;
    const char* why;
  } cases[] = {
      {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, minX, SC_MINIMIZE, true, false, {0, sh - 24, 160, sh}, "minimize"},
      {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, minX, SC_RESTORE, false, false, {100, 100, 400, 300}, "its slot restores"},
      {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, maxX, SC_MAXIMIZE, false, true, {-3, -3, sw + 3, sh + 3}, "maximize"},
      {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, maxX, SC_RESTORE, false, false, {100, 100, 400, 300}, "its slot restores"},
      {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, minX, SC_MINIMIZE, true, false, {0, sh - 24, 160, sh}, "minimize again"},
      {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, maxX, SC_MAXIMIZE, false, true, {-3, -3, sw + 3, sh + 3}, "the icon maximized"},
      {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, maxX, SC_RESTORE, false, false, {100, 100, 400, 300}, "restored to its place"},
      {WS_MINIMIZEBOX, maxX, 0, false, false, {100, 100, 400, 300}, "a greyed maximize does nothing"},
  };
  for (const Case& c : cases) {
    LONG style = GetWindowLongA(top_, GWL_STYLE) & ~(WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    SetWindowLongA(top_, GWL_STYLE, style | static_cast<LONG>(c.boxes));
    RECT wr;
    ASSERT_TRUE(GetWindowRect(top_, &wr));
    // A minimised window is its caption: the buttons sit 4 below its top.
    POINT at{wr.right - c.fromRight, wr.top + (IsIconic(top_) ? 4 + 7 : 12)};
    Recorder::Get().Clear();
    Click(at);
    auto sys = Of(top_, WM_SYSCOMMAND);
    ASSERT_EQ(sys.size(), c.command ? 1u : 0u) << c.why;
    if (c.command) {
      EXPECT_EQ(sys[0].wParam & 0xFFF0, static_cast<WPARAM>(c.command)) << c.why;
    }
    EXPECT_EQ(IsIconic(top_) != FALSE, c.iconic) << c.why;
    EXPECT_EQ(IsZoomed(top_) != FALSE, c.zoomed) << c.why;
    RECT r;
    GetWindowRect(top_, &r);
    EXPECT_TRUE(EqualRect(&r, &c.after)) << c.why << ": " << r.left << "," << r.top << "," << r.right << ","
                                         << r.bottom;
    if (c.zoomed) {
      auto sizes = Of(top_, WM_SIZE);
      ASSERT_FALSE(sizes.empty()) << c.why;
      EXPECT_EQ(sizes.back().wParam, static_cast<WPARAM>(SIZE_MAXIMIZED)) << c.why;
    }
  }
}

TEST_F(InputRoute, TheHelpButtonsModeAsksTheControlClickedNextForHelp) {
  RECT wr;
  ASSERT_TRUE(GetWindowRect(top_, &wr));
  POINT helpButton{wr.right - (3 + 2 + 16 + 2 + 8), wr.top + 12};
  HWND asked = nullptr;
  int askedId = -1;
  Recorder::Get().hook = [&](HWND, UINT m, WPARAM, LPARAM l, LRESULT* r) {
    if (m != WM_HELP) return false;
    auto* hi = reinterpret_cast<const HELPINFO*>(l);
    asked = static_cast<HWND>(hi->hItemHandle);
    askedId = hi->iCtrlId;
    *r = TRUE;
    return true;
  };
  struct Case {
    std::vector<std::pair<uint32_t, int32_t>> between;  // raw events after the help button's click
    bool help;
    const char* why;
  } cases[] = {
      {{}, true, "the next click asks the control under it"},
      {{{display::kRawKeyDown, VK_ESCAPE}}, false, "Escape leaves the mode"},
      {{{display::kRawButtonDown, 3}, {display::kRawButtonUp, 3}}, false, "so does a right click"},
  };
  auto post = [&](uint32_t kind, int32_t detail, POINT at) {
    ASSERT_TRUE(
        PostMessageW(top_, display::kMsgRawInput, display::PackRaw(kind, 0, detail), display::PackPoint(at.x, at.y)));
  };
  for (const Case& c : cases) {
    asked = nullptr;
    askedId = -1;
    Recorder::Get().Clear();
    // Everything is in the queue before the mode starts, as a quick user's
    // clicks are.
    post(display::kRawButtonDown, 1, helpButton);
    post(display::kRawButtonUp, 1, helpButton);
    for (const auto& [kind, detail] : c.between) post(kind, detail, Client(200, 100));
    post(display::kRawButtonDown, 1, Client(15, 14));
    post(display::kRawButtonUp, 1, Client(15, 14));
    Pump();
    EXPECT_EQ(asked, c.help ? child_ : nullptr) << c.why;
    if (c.help) {
      EXPECT_EQ(askedId, 1) << c.why;
    }
    EXPECT_EQ(Of(child_, WM_LBUTTONDOWN).size(), c.help ? 0u : 1u) << c.why << ": the mode eats its click";
    EXPECT_EQ(GetCapture(), nullptr) << c.why;
  }
}

TEST_F(InputRoute, HeadlessTheHelpModeEndsAtTheIdleLimitWhenNobodyClicks) {
  RECT wr;
  ASSERT_TRUE(GetWindowRect(top_, &wr));
  POINT helpButton{wr.right - (3 + 2 + 16 + 2 + 8), wr.top + 12};
  setenv("TESSALINE_UI_IDLE_MS", "3000", 1);
  DWORD start = GetTickCount();
  Click(helpButton);  // the mode runs inside this pump
  DWORD took = GetTickCount() - start;
  unsetenv("TESSALINE_UI_IDLE_MS");
  EXPECT_GE(took, 3000u);
  EXPECT_LT(took, 60000u);
  EXPECT_EQ(GetCapture(), nullptr);
  std::string journal = tltest::ReadRootFile("ui/journal.txt");
  EXPECT_NE(journal.find("idle-end"), std::string::npos) << journal;
  EXPECT_NE(journal.find("what=context-help"), std::string::npos) << journal;
}

TEST_F(InputRoute, KeysGoToTheFocusAndTextTheLayoutCannotTypeAsImeCharacters) {
  SetFocus(child_);
  Recorder::Get().Clear();
  struct Case {
    uint32_t kind, mods;
    int32_t detail;
    UINT msg;
    WPARAM w;
    const char* why;
  } cases[] = {
      {display::kRawKeyDown, 0, 'A', WM_KEYDOWN, 'A', "a letter"},
      {display::kRawKeyUp, 0, 'A', WM_KEYUP, 'A', "its release"},
      {display::kRawKeyDown, display::kModAlt, 'N', WM_SYSKEYDOWN, 'N', "with Alt"},
      {display::kRawKeyDown, display::kModAlt | display::kModCtrl, 'N', WM_KEYDOWN, 'N', "Ctrl+Alt is no system key"},
      {display::kRawImeChar, 0, 0x53D1, WM_IME_CHAR, 0xB7A2, "a Chinese character by its code page 936 code"},
      {display::kRawImeChar, 0, 0xE9, WM_IME_CHAR, 0xA8A6, "a Latin letter the US layout lacks"},
  };
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    Raw(c.kind, c.mods, c.detail, POINT{0, 0});
    auto got = Of(child_, c.msg);
    ASSERT_EQ(got.size(), 1u) << c.why;
    EXPECT_EQ(got[0].wParam, c.w) << c.why;
  }
  // A typed letter becomes its character through TranslateMessage.
  Recorder::Get().Clear();
  Raw(display::kRawKeyDown, 0, 'B', POINT{0, 0});
  auto chars = Of(child_, WM_CHAR);
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('b'));
}

}  // namespace
