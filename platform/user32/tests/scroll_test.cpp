// Scroll bars: a window's own bars with their range, page and position,
// shown and hidden with the range; presses on their parts, the thumb dragged
// and the wheel as WM_VSCROLL/WM_HSCROLL, presses held repeating on the
// scaled clock; the "ScrollBar" control; the list box's bar following its
// items.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui_test_util.h"
#include "windows.h"

namespace {

using uitest::Recorder;
using Scroll = uitest::UiTest;

// The scroll codes (and thumb positions) a window heard, in order.
std::vector<std::pair<int, int>> ScrollsOf(HWND h, UINT msg = WM_VSCROLL) {
  // The low word of wParam is the code and the high word the thumb position, so an arrow press
  // reads as {SB_LINEUP, 0} and a thumb drag as {SB_THUMBTRACK, 80}.
  std::vector<std::pair<int, int>> out;
  for (const uitest::Seen& s : Recorder::Get().All())
    if (s.hwnd == h && s.msg == msg) out.emplace_back(LOWORD(s.wParam), HIWORD(s.wParam));
  return out;
}

// Runs until the queue is empty, so messages that a hook posts during dispatch are handled before
// it returns. A window that stays invalid would keep it going for ever.
void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// The vertical bar's screen rectangle: right of the client area.
RECT VBar(HWND h) {
  // The bar lies outside the client area, so its left edge is the client's right edge. The client
  // origin is mapped to the screen because non-client messages carry screen coordinates. The
  // result holds only while the bar is shown.
  RECT c;
  GetClientRect(h, &c);
  POINT o{0, 0};
  ClientToScreen(h, &o);
  return RECT{o.x + c.right, o.y, o.x + c.right + GetSystemMetrics(SM_CXVSCROLL), o.y + c.bottom};
}

// The press, the optional move and the release are all queued before the first is handled, so the
// release is already waiting when the bar takes the press and no repeat falls due.
void Press(HWND h, POINT at, POINT release) {
  PostMessageA(h, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(at.x, at.y));
  if (release.x != at.x || release.y != at.y)
    PostMessageA(h, WM_NCMOUSEMOVE, HTVSCROLL, MAKELPARAM(release.x, release.y));
  PostMessageA(h, WM_NCLBUTTONUP, HTVSCROLL, MAKELPARAM(release.x, release.y));
  Pump();
}

// The highest position is max - page + 1 when there is a page, and max when there is none. With 0
// to 99 and a page of 10 that is 90, so 95 comes back as 90. A page of 20 on 0 to 9 is first cut
// to 10, which leaves position 0 as the only one.
TEST_F(Scroll, RangePageAndPositionAreClampedAndTheBarFollowsTheRange) {
  struct Case {
    int min, max;
    UINT page;
    int pos;
    UINT extra;  // more SIF_ bits
    UINT wantPage;
    int wantPos;
    bool shown;
    const char* why;
  } cases[] = {
      {0, 99, 10, 50, 0, 10, 50, true, "inside the range"},
      {0, 99, 10, 95, 0, 10, 90, true, "the last page ends at max"},
      {0, 99, 10, -5, 0, 10, 0, true, "below min"},
      {0, 9, 20, 3, 0, 10, 0, false, "a page larger than the range: nothing to scroll, hidden"},
      {0, 9, 10, 0, 0, 10, 0, false, "a page that holds the range"},
      {0, 9, 10, 0, SIF_DISABLENOSCROLL, 10, 0, true, "kept, disabled, by SIF_DISABLENOSCROLL"},
      {5, 5, 0, 5, 0, 0, 5, false, "an empty range"},
      {-50, 50, 0, 60, 0, 0, 50, true, "no page: the thumb reaches max"},
  };
  for (const Case& c : cases) {
    // A new window for each case, made with its bar showing, so the hidden cases have to take the
    // bar away and no state carries over.
    HWND h = Make("bars", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE);
    RECT before;
    GetClientRect(h, &before);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | c.extra, c.min, c.max, c.page, c.pos, 0};
    // SetScrollInfo answers the position after clamping, unlike SetScrollPos, which answers the
    // old one.
    EXPECT_EQ(SetScrollInfo(h, SB_VERT, &si, TRUE), c.wantPos) << c.why;
    SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(h, SB_VERT, &got)) << c.why;
    EXPECT_EQ(got.nPage, c.wantPage) << c.why;
    EXPECT_EQ(got.nPos, c.wantPos) << c.why;
    EXPECT_EQ(GetScrollPos(h, SB_VERT), c.wantPos) << c.why;
    bool shown = (GetWindowLongA(h, GWL_STYLE) & WS_VSCROLL) != 0;
    EXPECT_EQ(shown, c.shown) << c.why;
    RECT after;
    GetClientRect(h, &after);
    // before was measured with the bar showing, so a hidden bar must give exactly its width back
    // to the client area.
    EXPECT_EQ(after.right, before.right + (c.shown ? 0 : GetSystemMetrics(SM_CXVSCROLL))) << c.why;
    DestroyWindow(h);
  }
}

TEST_F(Scroll, PositionRangeShowAndErrors) {
  HWND h = Make("bars", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  // The window was made without either scroll style, so there is no vertical bar to ask about yet.
  EXPECT_FALSE(GetScrollInfo(h, SB_VERT, &si)) << "a window without the bar";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SCROLLBARS));
  EXPECT_FALSE(GetScrollInfo(h, SB_CTL, &si)) << "not a scroll bar control";
  RECT c0;
  GetClientRect(h, &c0);
  ASSERT_TRUE(SetScrollRange(h, SB_HORZ, 0, 200, TRUE));
  EXPECT_NE(GetWindowLongA(h, GWL_STYLE) & WS_HSCROLL, 0) << "a range to scroll shows the bar";
  RECT c1;
  GetClientRect(h, &c1);
  EXPECT_EQ(c1.bottom, c0.bottom - GetSystemMetrics(SM_CYHSCROLL));
  EXPECT_EQ(SetScrollPos(h, SB_HORZ, 150, TRUE), 0) << "answers the old position";
  // The answer is the position set by the call before, 150. The 500 asked for is clamped to 200,
  // the full maximum, since this bar has no page.
  EXPECT_EQ(SetScrollPos(h, SB_HORZ, 500, TRUE), 150);
  EXPECT_EQ(GetScrollPos(h, SB_HORZ), 200);
  int lo = -1, hi = -1;
  ASSERT_TRUE(GetScrollRange(h, SB_HORZ, &lo, &hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 200);
  ASSERT_TRUE(ShowScrollBar(h, SB_BOTH, TRUE));
  EXPECT_EQ(GetWindowLongA(h, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), WS_HSCROLL | WS_VSCROLL);
  // Only the horizontal bar goes: the client gets its height back but stays narrower by the
  // vertical bar.
  ASSERT_TRUE(ShowScrollBar(h, SB_HORZ, FALSE));
  GetClientRect(h, &c1);
  EXPECT_EQ(c1.bottom, c0.bottom);
  EXPECT_EQ(c1.right, c0.right - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(GetScrollPos(h, SB_HORZ), 200) << "a hidden bar keeps its state";
  // A size that fits no form of the structure is refused with 0. As 0 can also be a real position,
  // the last error is what tells the two apart.
  si.cbSize = 3;
  EXPECT_EQ(SetScrollInfo(h, SB_VERT, &si, TRUE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetScrollRange(reinterpret_cast<HWND>(0x7777), SB_VERT, &lo, &hi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// The recorder does not scroll the window, so the thumb stays at 40 throughout and the points
// worked out once at the top stay valid for every press.
TEST_F(Scroll, PressesOnTheBarsPartsAndTheThumbDragged) {
  HWND h = Make("bars", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 40, 0};
  SetScrollInfo(h, SB_VERT, &si, TRUE);
  RECT b = VBar(h);
  int cx = (b.left + b.right) / 2, len = b.bottom - b.top;
  int arrow = GetSystemMetrics(SM_CYVSCROLL), track = len - 2 * arrow;
  // A page of 20 in a range of 100 gives a thumb of a fifth of the track. Positions run from 0 to
  // 99 - 20 + 1 = 80, so 40 puts the thumb halfway along the free track. Multiplying before
  // dividing keeps the integer rounding small.
  int thumb = track * 20 / 100, thumbTop = b.top + arrow + (track - thumb) * 40 / 80;
  EXPECT_EQ(SendMessageA(h, WM_NCHITTEST, 0, MAKELPARAM(cx, b.top + 3)), HTVSCROLL);
  EXPECT_EQ(SendMessageA(h, WM_NCHITTEST, 0, MAKELPARAM(b.left - 3, b.top + 3)), HTCLIENT);
  struct Case {
    int y;
    int code;
    const char* why;
  } cases[] = {
      {b.top + 2, SB_LINEUP, "the top arrow"},
      {b.top + arrow + 1, SB_PAGEUP, "the track above the thumb"},
      {b.bottom - arrow - 1, SB_PAGEDOWN, "the track below the thumb"},
      {b.bottom - 2, SB_LINEDOWN, "the bottom arrow"},
  };
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    Press(h, POINT{cx, c.y}, POINT{cx, c.y});
    // A short press gives its code once, then SB_ENDSCROLL, which tells the owner that the press
    // is over.
    EXPECT_EQ(ScrollsOf(h), (std::vector<std::pair<int, int>>{{c.code, 0}, {SB_ENDSCROLL, 0}})) << c.why;
    // The capture taken for the press must be given back, or later mouse input would still go to
    // this window.
    EXPECT_EQ(GetCapture(), nullptr) << c.why;
  }
  // The thumb, at 40 of 0 to 80 (max less the page), dragged by half the
  // free track and a pixel more, stops at 80; the bar itself stays where
  // the owner left it.
  Recorder::Get().Clear();
  // Stays -1 if the hook never sees a SB_THUMBTRACK, which the check after the drag would show.
  int trackPosSeen = -1;
  Recorder::Get().hook = [&](HWND w, UINT m, WPARAM wp, LPARAM, LRESULT* r) {
    if (w == h && m == WM_VSCROLL && LOWORD(wp) == SB_THUMBTRACK) {
      // While the thumb is dragged, nTrackPos follows the pointer and nPos keeps the owner's last
      // value, so both are asked for in the one call.
      SCROLLINFO t{sizeof t, SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
      GetScrollInfo(h, SB_VERT, &t);
      trackPosSeen = t.nTrackPos;
      EXPECT_EQ(t.nPos, 40) << "the position waits for the owner";
      *r = 0;
      return true;
    }
    return false;
  };
  // The thumb is gripped 2 pixels below its top and the same 2 are in the release point, so only
  // the distance moved counts.
  Press(h, POINT{cx, thumbTop + 2}, POINT{cx, thumbTop + 2 + (track - thumb) / 2 + 1});
  auto seen = ScrollsOf(h);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<int, int>{SB_THUMBTRACK, 80}));
  EXPECT_EQ(seen[1], (std::pair<int, int>{SB_THUMBPOSITION, 80}));
  EXPECT_EQ(seen[2], (std::pair<int, int>{SB_ENDSCROLL, 0}));
  EXPECT_EQ(trackPosSeen, 80);
  // No one called SetScrollPos during the drag, so the thumb falls back to 40 after the release.
  EXPECT_EQ(GetScrollPos(h, SB_VERT), 40);
  // A disabled arrow does nothing; the rest of the bar still works.
  Recorder::Get().hook = nullptr;
  ASSERT_TRUE(EnableScrollBar(h, SB_VERT, ESB_DISABLE_LTUP));
  Recorder::Get().Clear();
  Press(h, POINT{cx, b.top + 2}, POINT{cx, b.top + 2});
  EXPECT_TRUE(ScrollsOf(h).empty()) << "the top arrow is disabled";
  Press(h, POINT{cx, b.bottom - 2}, POINT{cx, b.bottom - 2});
  // The two codes are SB_LINEDOWN and the closing SB_ENDSCROLL.
  EXPECT_EQ(ScrollsOf(h).size(), 2u) << "the bottom arrow is not";
  ASSERT_TRUE(EnableScrollBar(h, SB_VERT, ESB_ENABLE_BOTH));
  // A disabled window's bar does nothing.
  Recorder::Get().hook = nullptr;
  Recorder::Get().Clear();
  EnableWindow(h, FALSE);
  // The messages are posted straight to the window, so it is the window's own handling that has to
  // ignore them while disabled.
  Press(h, POINT{cx, b.top + 2}, POINT{cx, b.top + 2});
  EXPECT_TRUE(ScrollsOf(h).empty());
}

// Each case holds a press and lets the hook play both the owner and the user. The hook counts the
// codes and posts the next move or release from inside them, so the order of events depends on the
// codes heard and not on the speed of the machine.
TEST_F(Scroll, HoldingAnArrowOrTheTrackRepeatsOnTheScaledClock) {
  // The repeat's first delay and its rate, in scaled ms.
  constexpr DWORD kFirst = 200, kRepeat = 50, kSlack = 100000;  // generous: a sanitised run is slow
  // Marks the test's own timer; WM_TIMER messages with another id pass through the hook.
  constexpr UINT_PTR kTimer = 77;
  // Long enough to be sure: at one code every 50 ms, about twenty would arrive in this time if the
  // repeat had not stopped.
  constexpr DWORD kWait = 1000;  // how long a case waits for a repeat that must not come
  // Take the case where the pointer comes back. After 2 codes it leaves and the wait starts, the
  // timer then brings it back, the repeat gives 2 more, and the fourth code posts the release,
  // which makes 4 in all.
  struct Case {
    const char* why;
    bool control;      // the ScrollBar control, else the window's own bar
    int pos;           // where the thumb starts, of 0 to 80
    int along;         // the press along the bar, pixels from its start (negative: from its end)
    int code;          // the code the press repeats
    int waitAfter;     // codes heard before the wait starts (0: none)
    bool leave;        // the pointer leaves the part as the wait starts
    bool back;         // and comes back after it (else the wait ends the press)
    int releaseAfter;  // codes heard before the release (0: after the wait)
    int want;          // the codes heard in all
  } cases[] = {
      {"an arrow held: a first delay, then the faster rate", false, 40, -3, SB_LINEDOWN, 0, false, false, 5, 5},
      {"the control's arrow held", true, 40, 3, SB_LINEUP, 0, false, false, 4, 4},
      {"the pointer leaves the arrow: the repeat stops", false, 40, -3, SB_LINEDOWN, 2, true, false, 0, 2},
      {"it comes back: the repeat goes on", true, 40, -3, SB_LINEDOWN, 2, true, true, 4, 4},
      {"the track below the thumb: pages until the thumb reaches the pointer", false, 0, -17, SB_PAGEDOWN, 4, false,
       false, 0, 4},
      {"the control's track above the thumb", true, 80, 17, SB_PAGEUP, 4, false, false, 0, 4},
  };
  for (const Case& c : cases) {
    HWND parent = Make("bars", WS_POPUP | WS_VISIBLE | (c.control ? 0 : WS_VSCROLL), nullptr, 0, RECT{0, 0, 200, 216});
    HWND bar = parent, owner = parent;
    // The control fills the right-hand 16 pixels, where the window's own bar would be, and is as
    // long. It reports to its parent, so owner stays the parent while bar becomes the control.
    if (c.control) {
      bar = CreateWindowExA(0, "ScrollBar", "", WS_CHILD | WS_VISIBLE | SBS_VERT, 184, 0, 16, 216, parent,
                            reinterpret_cast<HMENU>(5), nullptr, nullptr);
      ASSERT_NE(bar, nullptr) << GetLastError();
    }
    int which = c.control ? SB_CTL : SB_VERT;
    // The numbers behind the track cases: 216 less two arrows of 16 leaves a track of 184, a thumb
    // of 36 and 148 free. Paging down by 20 from 0 reaches 80 in 4 codes. The thumb then covers
    // 164 to 199, which includes the pressed pixel 199, so the paging stops.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, c.pos, 0};
    SetScrollInfo(bar, which, &si, TRUE);
    UpdateWindow(parent);
    // The press and the pointer's moves, in the bar's own messages: a
    // window bar's are non-client ones in screen coordinates.
    RECT wr;
    GetWindowRect(bar, &wr);
    int len = wr.bottom - wr.top, y = c.along < 0 ? len + c.along : c.along;
    POINT press = c.control ? POINT{8, y} : POINT{wr.right - 8, wr.top + y};
    // The pointer leaves sideways at the same height: past the control's left edge, or into the
    // window's client area.
    POINT away = c.control ? POINT{-40, y} : POINT{wr.left + 40, wr.top + y};
    auto post = [&](UINT client, UINT nc, POINT p) {
      PostMessageA(bar, c.control ? client : nc, c.control ? MK_LBUTTON : HTVSCROLL, MAKELPARAM(p.x, p.y));
    };
    // The pixel just inside the pressed arrow's edge: white raised, black pushed.
    auto arrowPushed = [&]() {
      // The control draws its bar in its client area. A window's own bar is outside it and can be
      // read only through the window DC, so x is counted from the window's left edge.
      HDC dc = c.control ? GetDC(bar) : GetWindowDC(bar);
      int x = c.control ? 1 : wr.right - wr.left - 16 + 1, top = c.along < 0 ? len - 16 : 0;
      COLORREF px = GetPixel(dc, x, top + 1);
      ReleaseDC(bar, dc);
      return px == GetSysColor(COLOR_3DDKSHADOW);
    };
    bool isArrow = c.code == SB_LINEUP || c.code == SB_LINEDOWN;
    std::vector<DWORD> times;
    // Both flags start at the value that fails, so a case whose hook never reaches the sampling
    // point cannot pass by accident.
    bool pushedHeld = false, pushedAway = true, left = false;
    Recorder::Get().Clear();
    // The owner scrolls as a real one does; the case moves the pointer and
    // ends the press as the codes come.
    Recorder::Get().hook = [&](HWND w, UINT m, WPARAM wp, LPARAM, LRESULT* r) {
      if (w != owner) return false;
      if (m == WM_TIMER && wp == kTimer) {
        // A timer goes on firing until it is killed, and a second round would post another move or
        // release.
        KillTimer(owner, kTimer);
        // Sampled before the pointer is sent back, while the arrow should still be drawn raised.
        if (left) pushedAway = arrowPushed();
        if (c.back) {
          post(WM_MOUSEMOVE, WM_NCMOUSEMOVE, press);
        } else {
          post(WM_LBUTTONUP, WM_NCLBUTTONUP, left ? away : press);
        }
        *r = 0;
        return true;
      }
      // SB_ENDSCROLL is not counted, so times holds just the codes that scroll.
      if (m != WM_VSCROLL || LOWORD(wp) == SB_ENDSCROLL) return false;
      times.push_back(GetTickCount());
      int n = static_cast<int>(times.size());
      // By the second code the repeat is under way and the pointer has not been moved yet, so the
      // arrow must look pushed.
      if (n == 2 && isArrow) pushedHeld = arrowPushed();
      int by = LOWORD(wp) == SB_LINEUP ? -1 : LOWORD(wp) == SB_LINEDOWN ? 1 : LOWORD(wp) == SB_PAGEUP ? -20 : 20;
      // The owner has to move the position itself, or the thumb would never reach the pointer and
      // the track cases would page without end. The step of 20 matches the page.
      SetScrollPos(bar, which, GetScrollPos(bar, which) + by, TRUE);
      if (n == c.waitAfter) {
        if (c.leave) post(WM_MOUSEMOVE, WM_NCMOUSEMOVE, away);
        left = c.leave;
        // The wait starts from within the code, after the move away is queued, so the timer is due
        // a full kWait after the last code expected.
        SetTimer(owner, kTimer, kWait, nullptr);
      }
      if (n == c.releaseAfter) post(WM_LBUTTONUP, WM_NCLBUTTONUP, press);
      *r = 0;
      return true;
    };
    DWORD t0 = GetTickCount();
    post(WM_LBUTTONDOWN, WM_NCLBUTTONDOWN, press);
    Pump();
    // The hook holds references to this round's locals, so it has to go before they do.
    Recorder::Get().hook = nullptr;
    EXPECT_EQ(GetCapture(), nullptr) << c.why;
    std::vector<std::pair<int, int>> want(static_cast<size_t>(c.want), {c.code, 0});
    want.emplace_back(SB_ENDSCROLL, 0);
    EXPECT_EQ(ScrollsOf(owner), want) << c.why;
    // Stops here on a wrong count, because the lines below read times[0] and times.back().
    ASSERT_EQ(times.size(), static_cast<size_t>(c.want)) << c.why;
    EXPECT_LE(times[0] - t0, kSlack) << c.why << ": the press scrolls at once";
    // The first gap must be at least 200 ms and each later one at least 50. Cases where the
    // pointer leaves are skipped, as one of their gaps holds the whole wait.
    for (size_t i = 1; i < times.size() && !c.leave; ++i) {
      DWORD gap = times[i] - times[i - 1], least = i == 1 ? kFirst : kRepeat;
      EXPECT_GE(gap, least) << c.why << ": repeat " << i;
      EXPECT_LE(gap, least + kSlack) << c.why << ": repeat " << i;
    }
    if (c.waitAfter && !c.back) {
      // Shows that the wait really ran its full length after the last code and was not cut short
      // by an early release.
      EXPECT_GE(GetTickCount() - times.back(), kWait) << c.why << ": none in the wait";
    }
    if (c.leave) {
      EXPECT_FALSE(pushedAway) << c.why << ": the arrow is drawn raised while the pointer is away";
    }
    if (isArrow) {
      EXPECT_TRUE(pushedHeld) << c.why << ": the arrow is drawn pushed while held";
      EXPECT_FALSE(arrowPushed()) << c.why << ": raised again after the release";
    }
    if (bar != parent) DestroyWindow(bar);
    DestroyWindow(parent);
  }
  // A window that never validates its paint keeps WM_PAINT coming: the
  // repeat still comes when it is due.
  HWND h = Make("bars", WS_POPUP | WS_VISIBLE | WS_VSCROLL, nullptr, 0, RECT{0, 0, 200, 216});
  // Placed clear of the first window, so neither covers the other and the presses cannot land on
  // it.
  HWND busy = Make("busy", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{300, 0, 340, 40});
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 40, 0};
  SetScrollInfo(h, SB_VERT, &si, TRUE);
  UpdateWindow(h);
  RECT wr;
  GetWindowRect(h, &wr);
  POINT press{wr.right - 8, wr.bottom - 3};
  int codes = 0;
  long paints = 0;
  bool released = false;  // then the paint is let through, and validated
  // The flag is set before the release is posted. From then on the hook lets WM_PAINT through to
  // be validated, which is what allows Pump to find an empty queue and return.
  auto release = [&] {
    released = true;
    PostMessageA(h, WM_NCLBUTTONUP, HTVSCROLL, MAKELPARAM(press.x, press.y));
  };
  Recorder::Get().Clear();
  Recorder::Get().hook = [&](HWND w, UINT m, WPARAM wp, LPARAM, LRESULT* r) {
    if (w == busy && m == WM_PAINT && !released) {
      // Answered without validating, so WM_PAINT comes straight back. The limit ends the test with
      // too few codes if the repeat is starved, in place of a hang.
      if (++paints == 1000000) release();  // give up
      *r = 0;
      return true;
    }
    if (w != h || m != WM_VSCROLL || LOWORD(wp) != SB_LINEDOWN) return false;
    // The flood starts with the first code, which the press itself gives. Codes 2 and 3 then have
    // to come from the repeat while paints are always pending.
    if (++codes == 1) InvalidateRect(busy, nullptr, FALSE);
    if (codes == 3) release();
    *r = 0;
    return true;
  };
  PostMessageA(h, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(press.x, press.y));
  Pump();
  Recorder::Get().hook = nullptr;
  EXPECT_EQ(codes, 3) << paints << " paints";
}

TEST_F(Scroll, TheWheelScrollsThreeLinesANotchOrGoesToTheParent) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND withBar = Make("bar", WS_CHILD | WS_VISIBLE | WS_VSCROLL, parent, 1, RECT{0, 0, 80, 80});
  HWND plain = Make("plain", WS_CHILD | WS_VISIBLE, parent, 2, RECT{90, 0, 170, 80});
  Recorder::Get().Clear();
  SendMessageA(withBar, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  // The turn is a signed value in the high word, so -240 goes in as the 16 bits 0xFF10. Two
  // notches towards the user give six SB_LINEDOWN.
  SendMessageA(withBar, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-2 * WHEEL_DELTA)), 0);
  std::vector<std::pair<int, int>> want;
  for (int i = 0; i < 3; ++i) want.emplace_back(SB_LINEUP, 0);
  want.emplace_back(SB_ENDSCROLL, 0);
  for (int i = 0; i < 6; ++i) want.emplace_back(SB_LINEDOWN, 0);
  // One SB_ENDSCROLL closes each wheel message, not each notch, so the two-notch turn adds a
  // single one.
  want.emplace_back(SB_ENDSCROLL, 0);
  EXPECT_EQ(ScrollsOf(withBar), want);
  EXPECT_TRUE(Recorder::Get().Of(parent, {WM_MOUSEWHEEL}).empty());
  SendMessageA(plain, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(Recorder::Get().Of(parent, {WM_MOUSEWHEEL}).size(), 1u) << "a child without a bar passes it on";
}

TEST_F(Scroll, TheScrollBarControlTellsItsParent) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND bar = CreateWindowExA(0, "ScrollBar", "", WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 10, 150, 16, parent,
                             reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(bar, nullptr) << GetLastError();
  // SBM_SETRANGE and SBM_SETPOS answer the position from before the call, which is still 0 for
  // both.
  EXPECT_EQ(SendMessageA(bar, SBM_SETRANGE, 0, 10), 0);
  EXPECT_EQ(SendMessageA(bar, SBM_SETPOS, 4, TRUE), 0);
  EXPECT_EQ(SendMessageA(bar, SBM_GETPOS, 0, 0), 4);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 4);
  // Only SIF_PAGE is set, so the zeros for range and position are ignored. With 0 to 10 and a page
  // of 5 the highest position is 6, so 4 stands and is the answer.
  SCROLLINFO si{sizeof si, SIF_PAGE, 0, 0, 5, 0, 0};
  EXPECT_EQ(SendMessageA(bar, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si)), 4);
  SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(SendMessageA(bar, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(got.nMax, 10);
  EXPECT_EQ(got.nPage, 5u);
  EXPECT_TRUE(IsWindowVisible(bar)) << "a control's bar never hides itself";
  struct Case {
    int x;
    int code;
    const char* why;
  } cases[] = {{3, SB_LINELEFT, "the left arrow"}, {146, SB_LINERIGHT, "the right arrow"}};
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    PostMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, 8));
    PostMessageA(bar, WM_LBUTTONUP, 0, MAKELPARAM(c.x, 8));
    Pump();
    // ScrollsOf drops lParam, so whole messages are kept here: lParam carries the control's
    // handle, by which a parent tells several scroll bars apart.
    std::vector<uitest::Seen> heard;
    for (const uitest::Seen& s : Recorder::Get().All())
      if (s.hwnd == parent && s.msg == WM_HSCROLL) heard.push_back(s);
    ASSERT_EQ(heard.size(), 2u) << c.why;
    EXPECT_EQ(LOWORD(heard[0].wParam), c.code) << c.why;
    EXPECT_EQ(heard[0].lParam, reinterpret_cast<LPARAM>(bar)) << c.why;
    EXPECT_EQ(LOWORD(heard[1].wParam), SB_ENDSCROLL) << c.why;
  }
  Recorder::Get().Clear();
  // A key sent to the control scrolls like a press, with the page code and then the end.
  // SendMessage returns once it is handled, so nothing has to be pumped.
  SendMessageA(bar, WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_EQ(ScrollsOf(parent, WM_HSCROLL), (std::vector<std::pair<int, int>>{{SB_PAGEDOWN, 0}, {SB_ENDSCROLL, 0}}));
  DestroyWindow(bar);
}

TEST_F(Scroll, TheBarIsDrawnWithArrowsTrackAndThumb) {
  HWND h = Make("bars", WS_POPUP | WS_VSCROLL | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 200});
  // The track is 200 less two arrows of 16, so 168, and a page of 50 in 100 makes a thumb of 84,
  // from 16 to 100. That puts y = 56 on the thumb and y = 150 on the bare track.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 50, 0, 0};
  SetScrollInfo(h, SB_VERT, &si, FALSE);
  UpdateWindow(h);
  HDC dc = GetWindowDC(h);
  int x = 100 - 16;
  EXPECT_EQ(GetPixel(dc, x + 8, 7), GetSysColor(COLOR_BTNTEXT)) << "the up arrow's glyph";
  EXPECT_EQ(GetPixel(dc, x + 8, 16 + 40), GetSysColor(COLOR_3DFACE)) << "the thumb's face at the top";
  COLORREF t1 = GetPixel(dc, x + 8, 150), t2 = GetPixel(dc, x + 9, 150);
  EXPECT_NE(t1, t2) << "the track is a dither";
  // Two neighbouring pixels must differ and one of them must be the highlight colour. Which one is
  // left open, so the dither may start on either.
  EXPECT_TRUE(t1 == GetSysColor(COLOR_3DHILIGHT) || t2 == GetSysColor(COLOR_3DHILIGHT));
  ReleaseDC(h, dc);
}

TEST_F(Scroll, TheBarsAreRepaintedOnlyWhenTheFrameIsInvalid) {
  HWND parent = Make("parent", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 300, 300});
  HWND child = Make("child", WS_CHILD | WS_VISIBLE | WS_VSCROLL, parent, 1, RECT{10, 10, 110, 110});
  HWND popup = Make("popup", WS_POPUP | WS_VISIBLE | WS_VSCROLL, nullptr, 0, RECT{0, 0, 100, 100});
  // ncPaints is the number of WM_NCPAINT each action may cause. Invalidating the client area alone
  // must cause none, while showing, RDW_FRAME and a new size cause one each.
  struct Step {
    const char* what;
    std::function<void(HWND)> act;
    size_t ncPaints;
  } steps[] = {
      {"shown", [](HWND h) { ShowWindow(h, SW_HIDE), ShowWindow(h, SW_SHOW); }, 1},
      {"the client area invalid", [](HWND h) { InvalidateRect(h, nullptr, TRUE); }, 0},
      {"a part of it",
       [](HWND h) {
         RECT r{0, 0, 5, 5};
         InvalidateRect(h, &r, FALSE);
       },
       0},
      {"RDW_FRAME", [](HWND h) { RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME); }, 1},
      {"RDW_INVALIDATE only", [](HWND h) { RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE); }, 0},
      {"sized", [](HWND h) { SetWindowPos(h, nullptr, 0, 0, 90, 90, SWP_NOMOVE | SWP_NOZORDER); }, 1},
  };
  for (HWND h : {child, popup}) {
    // Clears what is still pending from creation or from the other window's round, so that the
    // first step counts its own paints only.
    UpdateWindow(h);
    for (const Step& st : steps) {
      Recorder::Get().Clear();
      st.act(h);
      // Sends the pending paint at once, so the recorder can be read without pumping.
      UpdateWindow(h);
      EXPECT_EQ(Recorder::Get().Of(h, {WM_NCPAINT}).size(), st.ncPaints) << st.what;
      EXPECT_EQ(Recorder::Get().Of(h, {WM_PAINT}).size(), 1u) << st.what;
    }
    // The bar stays drawn through the client paints.
    HDC dc = GetWindowDC(h);
    // The last step made the window 90 pixels wide, so the glyph's x is taken from the current
    // rectangle, 8 pixels in from the right edge.
    RECT wr;
    GetWindowRect(h, &wr);
    EXPECT_EQ(GetPixel(dc, wr.right - wr.left - 8, 7), GetSysColor(COLOR_BTNTEXT)) << "the up arrow's glyph";
    // Disabling the window greys its bar at once, without a paint.
    EnableWindow(h, FALSE);
    // Read with no UpdateWindow or pump in between, so the grey has to be drawn within
    // EnableWindow itself.
    EXPECT_NE(GetPixel(dc, wr.right - wr.left - 8, 7), GetSysColor(COLOR_BTNTEXT)) << "greyed";
    EnableWindow(h, TRUE);
    EXPECT_EQ(GetPixel(dc, wr.right - wr.left - 8, 7), GetSysColor(COLOR_BTNTEXT)) << "enabled again";
    ReleaseDC(h, dc);
  }
}

TEST_F(Scroll, AListBoxBarFollowsItsItems) {
  HWND parent = Make("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // The height holds four rows of 13 pixels, and LBS_NOINTEGRALHEIGHT keeps the list box from
  // adjusting it, so the page is exactly 4.
  HWND lb = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0, 100,
                            13 * 4, parent, reinterpret_cast<HMENU>(3), nullptr, nullptr);
  ASSERT_NE(lb, nullptr);
  SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
  EXPECT_EQ(GetWindowLongA(lb, GWL_STYLE) & WS_VSCROLL, 0) << "every item fits: no bar";
  RECT c;
  GetClientRect(lb, &c);
  EXPECT_EQ(c.right, 100);
  // Makes ten items: the range ends at the last index, 9, and with a page of 4 the highest top
  // index is 9 - 4 + 1 = 6.
  for (int i = 0; i < 9; ++i) SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("more"));
  EXPECT_NE(GetWindowLongA(lb, GWL_STYLE) & WS_VSCROLL, 0);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(lb, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 9);
  EXPECT_EQ(si.nPage, 4u);
  // Each step starts from where the one before left the list, so their order matters: 0 to 1, a
  // page of 4 to 5, then 9 cut to 6, back to 5, then the top and the bottom.
  struct Step {
    WPARAM code;
    int wantTop;
  } steps[] = {{SB_LINEDOWN, 1}, {SB_PAGEDOWN, 5}, {SB_PAGEDOWN, 6}, {SB_LINEUP, 5}, {SB_TOP, 0}, {SB_BOTTOM, 6}};
  for (const Step& s : steps) {
    SendMessageA(lb, WM_VSCROLL, s.code, 0);
    EXPECT_EQ(SendMessageA(lb, LB_GETTOPINDEX, 0, 0), s.wantTop) << "code " << s.code;
    EXPECT_EQ(GetScrollPos(lb, SB_VERT), s.wantTop) << "code " << s.code;
  }
  // Starts from the 6 that SB_BOTTOM left, so one notch up gives 6 - 3 = 3.
  SendMessageA(lb, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(SendMessageA(lb, LB_GETTOPINDEX, 0, 0), 3) << "three lines up a notch";
  DestroyWindow(lb);
}

}  // namespace
