// Scroll bars: a window's own bars (WS_VSCROLL, WS_HSCROLL) in its
// non-client area beside and below the client area, and the "ScrollBar"
// control, one bar filling its window (SBS_VERT or SBS_HORZ). A bar is an
// arrow at each end and the track between them, with a thumb whose length
// shows the page against the range and whose place shows the position.
// A press on an arrow or on the track scrolls by a line or a page, repeated
// while the button is held, the thumb is dragged; the owner hears each as
// WM_VSCROLL or WM_HSCROLL and then SB_ENDSCROLL when the button is
// released. The bar never moves itself: the owner sets the new position, as
// on the platform.
//
// A window's bar is hidden while its range has nothing to scroll and shown
// again when it has (SetScrollInfo, SetScrollRange), unless the caller asks
// for SIF_DISABLENOSCROLL; showing or hiding one changes the client area.
#include <algorithm>

#include "internal/controls.h"
#include "internal/ui.h"

namespace tl::ui {

namespace {

constexpr int kMinThumb = 8;

bool IsBarControl(const Wnd& w) { return w.cls && w.cls->folded == u"scrollbar"; }

// The state a bar argument names, with its direction; nullptr for a bar
// the window cannot have. Under ProcLock.
ScrollState* BarLocked(Wnd* w, int bar, bool* vertical) {
  if (bar == SB_CTL) {
    if (!IsBarControl(*w)) return nullptr;
    *vertical = (w->style & SBS_VERT) != 0;
    return &w->scroll[*vertical ? 1 : 0];
  }
  if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
  *vertical = bar == SB_VERT;
  return &w->scroll[bar];
}

// The highest position the thumb can reach: the last page ends at max.
int TopPos(const ScrollState& s) {
  int64_t top = static_cast<int64_t>(s.max) - std::max<int64_t>(static_cast<int64_t>(s.page) - 1, 0);
  return static_cast<int>(std::max<int64_t>(top, s.min));
}

void Clamp(ScrollState& s) {
  if (s.max < s.min) s.max = s.min;
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(s.max) - s.min) + 1;
  if (s.page > span) s.page = static_cast<UINT>(span);
  s.pos = std::clamp(s.pos, s.min, TopPos(s));
  s.track = std::clamp(s.track, s.min, TopPos(s));
}

// Whether the range has anything to scroll.
bool Scrollable(const ScrollState& s) {
  if (s.max <= s.min) return false;
  return s.page == 0 || static_cast<uint64_t>(s.page) <= static_cast<uint64_t>(static_cast<int64_t>(s.max) - s.min);
}

// A window bar's rectangle in window coordinates (empty when the window
// does not show it). Under ProcLock.
RECT WindowBarRectLocked(const Wnd& w, bool vertical) {
  RECT c = w.client;
  OffsetRect(&c, -w.rect.left, -w.rect.top);
  if (vertical) {
    if (!(w.style & WS_VSCROLL)) return RECT{};
    return RECT{c.right, c.top, c.right + GetSystemMetrics(SM_CXVSCROLL), c.bottom};
  }
  if (!(w.style & WS_HSCROLL)) return RECT{};
  return RECT{c.left, c.bottom, c.right, c.bottom + GetSystemMetrics(SM_CYHSCROLL)};
}

// The bar's parts along its length, from its start.
enum Part { kNone, kArrow1, kPage1, kThumb, kPage2, kArrow2 };
struct Layout {
  int len = 0;
  int arrow = 0;
  int thumbStart = 0;
  int thumbLen = 0;  // 0: no thumb
};

Layout LayOut(const RECT& r, bool vertical, const ScrollState& s, bool active, int pos) {
  Layout l;
  l.len = vertical ? r.bottom - r.top : r.right - r.left;
  int across = vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL);
  l.arrow = std::min(across, l.len / 2);
  int track = l.len - 2 * l.arrow;
  if (!active || track <= 0) return l;
  int thumb = across;
  if (s.page) {
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(s.max) - s.min) + 1;
    thumb = static_cast<int>(std::max<uint64_t>(static_cast<uint64_t>(track) * s.page / span, kMinThumb));
  }
  if (thumb > track) return l;
  int top = TopPos(s);
  int64_t room = track - thumb;
  int64_t off = top > s.min ? room * (static_cast<int64_t>(pos) - s.min) / (static_cast<int64_t>(top) - s.min) : 0;
  l.thumbLen = thumb;
  l.thumbStart = l.arrow + static_cast<int>(off);
  return l;
}

Part PartAt(const Layout& l, int along) {
  if (along < 0 || along >= l.len) return kNone;
  if (along < l.arrow) return kArrow1;
  if (along >= l.len - l.arrow) return kArrow2;
  if (!l.thumbLen) return kNone;
  if (along < l.thumbStart) return kPage1;
  if (along < l.thumbStart + l.thumbLen) return kThumb;
  return kPage2;
}

HBRUSH TrackBrush() {
  static HBRUSH b = [] {
    WORD pattern[8];
    for (int i = 0; i < 8; ++i) pattern[i] = (i % 2) ? 0x5555 : 0xAAAA;
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, pattern);
    HBRUSH brush = CreatePatternBrush(bm);
    DeleteObject(bm);
    return brush;
  }();
  return b;
}

// Draws one bar into `r` of the DC (whose coordinates `r` is in).
void DrawBar(HDC dc, RECT r, bool vertical, const ScrollState& s, bool enabled) {
  if (IsRectEmpty(&r)) return;
  bool active = enabled && Scrollable(s) && s.arrows != ESB_DISABLE_BOTH;
  Layout l = LayOut(r, vertical, s, active, s.dragging ? s.track : s.pos);
  auto span = [&](int from, int to) {
    return vertical ? RECT{r.left, r.top + from, r.right, r.top + to}
                    : RECT{r.left + from, r.top, r.left + to, r.bottom};
  };
  RECT a1 = span(0, l.arrow), a2 = span(l.len - l.arrow, l.len);
  UINT off1 = (!active || (s.arrows & ESB_DISABLE_LTUP)) ? DFCS_INACTIVE : s.pushed == 1 ? DFCS_PUSHED : 0;
  UINT off2 = (!active || (s.arrows & ESB_DISABLE_RTDN)) ? DFCS_INACTIVE : s.pushed == 2 ? DFCS_PUSHED : 0;
  DrawFrameControl(dc, &a1, DFC_SCROLL, (vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | off1);
  DrawFrameControl(dc, &a2, DFC_SCROLL, (vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | off2);
  RECT track = span(l.arrow, l.len - l.arrow);
  if (IsRectEmpty(&track)) return;
  // The classic track: a dither of the 3-D face and its highlight.
  COLORREF text = SetTextColor(dc, GetSysColor(COLOR_3DFACE)), bk = SetBkColor(dc, GetSysColor(COLOR_3DHILIGHT));
  FillRect(dc, &track, TrackBrush());
  SetTextColor(dc, text);
  SetBkColor(dc, bk);
  if (l.thumbLen) {
    RECT t = span(l.thumbStart, l.thumbStart + l.thumbLen);
    DrawEdge(dc, &t, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  }
}

struct BarCopy {
  bool control = false;
  bool enabled = true;
  ScrollState state[2];
  RECT rect[2] = {};  // window coordinates (client ones for a control)
  bool corner = false;
  RECT cornerRect = {};
};

bool CopyBars(HWND h, BarCopy* out) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  if (!w) return false;
  out->control = IsBarControl(*w);
  out->enabled = !(w->style & WS_DISABLED);
  out->state[0] = w->scroll[0];
  out->state[1] = w->scroll[1];
  if (out->control) {
    int k = (w->style & SBS_VERT) ? 1 : 0;
    out->rect[k] = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return true;
  }
  out->rect[0] = WindowBarRectLocked(*w, false);
  out->rect[1] = WindowBarRectLocked(*w, true);
  if (!IsRectEmpty(&out->rect[0]) && !IsRectEmpty(&out->rect[1])) {
    out->corner = true;
    out->cornerRect = RECT{out->rect[1].left, out->rect[0].top, out->rect[1].right, out->rect[0].bottom};
  }
  return true;
}

// Shows or hides a window bar (style and client area). Under ProcLock;
// answers whether anything changed.
bool ShowBarLocked(Wnd* w, bool vertical, bool show) {
  DWORD bit = vertical ? WS_VSCROLL : WS_HSCROLL;
  if (((w->style & bit) != 0) == show) return false;
  w->style = show ? (w->style | bit) : (w->style & ~bit);
  RECT in = FrameInsets(w->style, w->exStyle);
  RECT c{w->rect.left + in.left, w->rect.top + in.top, w->rect.right - in.right, w->rect.bottom - in.bottom};
  if (w->style & WS_MINIMIZE) c = RECT{w->rect.left, w->rect.top, w->rect.left, w->rect.top};
  c.right = std::max(c.right, c.left);
  c.bottom = std::max(c.bottom, c.top);
  w->client = c;
  PublishLocked(*w);
  for (HWND k : w->children)
    if (Wnd* cw = LocalLocked(k)) PublishLocked(*cw);
  if (w->style & WS_VISIBLE) {
    w->update = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    w->erase = true;
    w->frameDirty = true;
    if (Queue* q = QueueOfLocked(w->tid))
      if (std::find(q->paint.begin(), q->paint.end(), w->h) == q->paint.end()) q->paint.push_back(w->h);
  }
  return true;
}

void Redraw(HWND h) {
  if (!IsWindowVisible(h)) return;
  // With drawing turned off (WM_SETREDRAW) the bars are drawn by the next
  // paint, once, instead of at every change of a long fill.
  bool drawingOff = false;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h); w && !w->redraw) {
      w->frameDirty = true;
      drawingOff = true;
    }
  }
  if (drawingOff) {
    InvalidateRect(h, nullptr, FALSE);
    return;
  }
  BarCopy b;
  if (!CopyBars(h, &b)) return;
  HDC dc = b.control ? GetDC(h) : GetWindowDC(h);
  if (!dc) return;
  for (int k = 0; k < 2; ++k) DrawBar(dc, b.rect[k], k == 1, b.state[k], b.enabled);
  if (b.corner) FillRect(dc, &b.cornerRect, GetSysColorBrush(COLOR_3DFACE));
  ReleaseDC(h, dc);
}

// Sets what the mask names and gives the new position; false with the
// error set when the window or bar is not one of this process.
bool SetInfo(HWND h, int bar, const SCROLLINFO& si, bool redraw, int* pos) {
  bool changedShown = false;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    bool vertical = false;
    ScrollState* s = BarLocked(w, bar, &vertical);
    if (!s) {
      SetLastError(ERROR_NO_SCROLLBARS);
      return false;
    }
    s->set = true;
    if (si.fMask & SIF_RANGE) {
      s->min = si.nMin;
      s->max = si.nMax;
    }
    if (si.fMask & SIF_PAGE) s->page = si.nPage;
    if (si.fMask & SIF_POS) s->pos = si.nPos;
    Clamp(*s);
    *pos = s->pos;
    if (bar != SB_CTL && (si.fMask & (SIF_RANGE | SIF_PAGE))) {
      if (si.fMask & SIF_DISABLENOSCROLL) {
        changedShown = ShowBarLocked(w, vertical, true);
      } else {
        changedShown = ShowBarLocked(w, vertical, Scrollable(*s));
      }
    }
  }
  if (redraw || changedShown) Redraw(h);
  return true;
}

bool GetInfo(HWND h, int bar, SCROLLINFO* si) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  bool vertical = false;
  ScrollState* s = BarLocked(w, bar, &vertical);
  if (!s || (bar != SB_CTL && !(w->style & (vertical ? WS_VSCROLL : WS_HSCROLL)) && !s->set)) {
    // A window bar that was never shown nor set.
    SetLastError(ERROR_NO_SCROLLBARS);
    return false;
  }
  if (si->fMask & SIF_RANGE) {
    si->nMin = s->min;
    si->nMax = s->max;
  }
  if (si->fMask & SIF_PAGE) si->nPage = s->page;
  if (si->fMask & SIF_POS) si->nPos = s->pos;
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = s->dragging ? s->track : s->pos;
  return true;
}

// Points of mouse messages in the bar's coordinates (window coordinates of
// a window bar, client ones of a control).
POINT FromScreen(HWND h, bool control, POINT screen) {
  if (control) {
    ScreenToClient(h, &screen);
    return screen;
  }
  RECT wr{};
  GetWindowRect(h, &wr);
  return POINT{screen.x - wr.left, screen.y - wr.top};
}

POINT FromClient(HWND h, bool control, POINT client) {
  if (control) return client;
  ClientToScreen(h, &client);
  return FromScreen(h, false, client);
}

// Holding the button on an arrow or on the track repeats its scroll: once
// at the press, again after a first delay, then at the faster repeat rate,
// on the scaled clock, as long as the pointer stays on the part it pressed
// (on the track, until the thumb reaches the pointer). A pointer that leaves
// the part pauses the repeat; back on it, the repeat goes on.
constexpr DWORD kFirstRepeatMs = 200;
constexpr DWORD kRepeatMs = 50;

// Sets the arrow drawn pushed (0 none, 1 the first, 2 the second) and
// redraws the bar when that changes.
void SetPushed(HWND h, int k, int arrow) {
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w || w->scroll[k].pushed == arrow) return;
    w->scroll[k].pushed = arrow;
  }
  Redraw(h);
}

// Runs a press on a bar at `p` (bar coordinates) until the button is
// released, the capture is lost or the window goes.
void Track(HWND h, bool control, bool vertical, POINT p) {
  BarCopy b;
  if (!CopyBars(h, &b)) return;
  int k = vertical ? 1 : 0;
  RECT r = b.rect[k];
  const ScrollState& s = b.state[k];
  bool active = b.enabled && Scrollable(s) && s.arrows != ESB_DISABLE_BOTH;
  if (!active || IsRectEmpty(&r)) return;
  Layout l = LayOut(r, vertical, s, true, s.pos);
  auto along = [&](const RECT& in, POINT q) { return vertical ? q.y - in.top : q.x - in.left; };
  Part part = PartAt(l, along(r, p));
  if (part == kNone) return;
  if ((part == kArrow1 && (s.arrows & ESB_DISABLE_LTUP)) || (part == kArrow2 && (s.arrows & ESB_DISABLE_RTDN))) return;
  // The part under `q` with the bar as its owner has left it now; kNone
  // off the bar and where nothing would scroll (a disabled arrow, a range
  // with nothing left).
  auto partNow = [&](POINT q) {
    BarCopy now;
    if (!CopyBars(h, &now)) return kNone;
    const ScrollState& ns = now.state[k];
    if (!now.enabled || !Scrollable(ns) || ns.arrows == ESB_DISABLE_BOTH || !PtInRect(&now.rect[k], q)) return kNone;
    Part at = PartAt(LayOut(now.rect[k], vertical, ns, true, ns.pos), along(now.rect[k], q));
    if ((at == kArrow1 && (ns.arrows & ESB_DISABLE_LTUP)) || (at == kArrow2 && (ns.arrows & ESB_DISABLE_RTDN)))
      return kNone;
    return at;
  };
  HWND target = control ? GetParent(h) : h;
  LPARAM from = control ? reinterpret_cast<LPARAM>(h) : 0;
  UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  auto notify = [&](int code, int pos) {
    if (target) SendMessageA(target, msg, MAKEWPARAM(code, static_cast<WORD>(pos)), from);
  };
  int grab = along(r, p) - l.thumbStart;
  int code = part == kArrow1 ? SB_LINEUP : part == kArrow2 ? SB_LINEDOWN : part == kPage1 ? SB_PAGEUP : SB_PAGEDOWN;
  int arrow = part == kArrow1 ? 1 : part == kArrow2 ? 2 : 0;
  bool repeats = part != kThumb;
  if (repeats) {
    if (arrow) SetPushed(h, k, arrow);
    notify(code, 0);
  } else {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) {
      w->scroll[k].dragging = true;
      w->scroll[k].track = w->scroll[k].pos;
    }
  }
  // The thumb's position for a pointer at `q`.
  auto thumbPos = [&](POINT q) {
    int room = l.len - 2 * l.arrow - l.thumbLen;
    int top = TopPos(s);
    if (room <= 0 || top <= s.min) return s.min;
    int64_t off = std::clamp(along(r, q) - grab - l.arrow, 0, room);
    return static_cast<int>(s.min + (off * (static_cast<int64_t>(top) - s.min) + room / 2) / room);
  };
  int track = s.pos;
  POINT at = p;  // the pointer, last seen
  DWORD due = GetTickCount() + kFirstRepeatMs;
  // Repeats the scroll when it is due; false while it is not yet.
  auto repeatIfDue = [&] {
    if (static_cast<int32_t>(due - GetTickCount()) > 0) return false;
    if (partNow(at) == part) notify(code, 0);
    due = GetTickCount() + kRepeatMs;
    return true;
  };
  SetCapture(h);
  while (IsWindow(h) && GetCapture() == h) {
    MSG m;
    if (repeats) {
      // Messages first: a release already queued ends the press before any
      // repeat, however slowly this thread runs.
      if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (!repeatIfDue()) {
          auto left = static_cast<int32_t>(due - GetTickCount());
          MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::max<int32_t>(left, 1)), QS_ALLINPUT);
        }
        continue;
      }
    } else if (GetMessageA(&m, nullptr, 0, 0) == -1) {
      break;
    }
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    bool mine = m.hwnd == h;
    bool move = m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE;
    bool up = m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP;
    if (mine && (move || up)) {
      POINT q{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      q = (m.message == WM_NCMOUSEMOVE || m.message == WM_NCLBUTTONUP) ? FromScreen(h, control, q)
                                                                       : FromClient(h, control, q);
      at = q;
      if (part == kThumb) {
        int now = thumbPos(q);
        if (now != track) {
          track = now;
          {
            std::lock_guard<std::mutex> g(ProcLock());
            if (Wnd* w = LocalLocked(h)) w->scroll[k].track = now;
          }
          notify(SB_THUMBTRACK, now);
          Redraw(h);
        }
        if (up) notify(SB_THUMBPOSITION, track);
      } else if (arrow && !up) {
        SetPushed(h, k, partNow(q) == part ? arrow : 0);
      }
      if (up) break;
      if (repeats) repeatIfDue();
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
    // A stream of other messages (a window that never validates its paint,
    // say) does not hold the repeat back.
    if (repeats && IsWindow(h) && GetCapture() == h) repeatIfDue();
  }
  if (GetCapture() == h) ReleaseCapture();
  if (!IsWindow(h)) return;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) {
      w->scroll[k].dragging = false;
      w->scroll[k].pushed = 0;
    }
  }
  notify(SB_ENDSCROLL, 0);
  Redraw(h);
}

}  // namespace

LRESULT ScrollHitTest(HWND h, POINT screen) {
  BarCopy b;
  if (!CopyBars(h, &b) || b.control) return HTNOWHERE;
  POINT p = FromScreen(h, false, screen);
  if (PtInRect(&b.rect[1], p)) return HTVSCROLL;
  if (PtInRect(&b.rect[0], p)) return HTHSCROLL;
  return HTNOWHERE;
}

void DrawWindowScrollBars(HWND h) { Redraw(h); }

void TrackWindowScrollBar(HWND h, int hit, POINT screen) {
  if (hit != HTVSCROLL && hit != HTHSCROLL) return;
  if (!IsWindowEnabled(h)) return;
  Track(h, false, hit == HTVSCROLL, FromScreen(h, false, screen));
}

LRESULT CALLBACK ScrollBarProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(h, &ps)) {
        BarCopy b;
        if (CopyBars(h, &b))
          for (int k = 0; k < 2; ++k) DrawBar(ps.hdc, b.rect[k], k == 1, b.state[k], b.enabled);
        EndPaint(h, &ps);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
      Track(h, true, (GetWindowLongA(h, GWL_STYLE) & SBS_VERT) != 0, POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      int code = -1;
      switch (w) {
        case VK_UP:
        case VK_LEFT:
          code = SB_LINEUP;
          break;
        case VK_DOWN:
        case VK_RIGHT:
          code = SB_LINEDOWN;
          break;
        case VK_PRIOR:
          code = SB_PAGEUP;
          break;
        case VK_NEXT:
          code = SB_PAGEDOWN;
          break;
        case VK_HOME:
          code = SB_TOP;
          break;
        case VK_END:
          code = SB_BOTTOM;
          break;
        default:
          return DefWindowProcA(h, msg, w, l);
      }
      if (!IsWindowEnabled(h)) return 0;
      if (HWND parent = GetParent(h)) {
        UINT m = (GetWindowLongA(h, GWL_STYLE) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
        SendMessageA(parent, m, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(h));
        SendMessageA(parent, m, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(h));
      }
      return 0;
    }
    case SBM_SETPOS:
      return SetScrollPos(h, SB_CTL, static_cast<int>(w), l != 0);
    case SBM_GETPOS:
      return GetScrollPos(h, SB_CTL);
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      int old = GetScrollPos(h, SB_CTL);
      SetScrollRange(h, SB_CTL, static_cast<int>(w), static_cast<int>(l), msg == SBM_SETRANGEREDRAW);
      return old;
    }
    case SBM_GETRANGE:
      return GetScrollRange(h, SB_CTL, reinterpret_cast<LPINT>(w), reinterpret_cast<LPINT>(l));
    case SBM_ENABLE_ARROWS:
      return EnableScrollBar(h, SB_CTL, static_cast<UINT>(w));
    case SBM_SETSCROLLINFO:
      return SetScrollInfo(h, SB_CTL, reinterpret_cast<LPCSCROLLINFO>(l), w != 0);
    case SBM_GETSCROLLINFO:
      return GetScrollInfo(h, SB_CTL, reinterpret_cast<LPSCROLLINFO>(l));
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

int WINAPI SetScrollInfo(HWND h, int bar, LPCSCROLLINFO si, BOOL redraw) {
  if (!si || (si->cbSize != sizeof(SCROLLINFO) && si->cbSize != sizeof(SCROLLINFO) - sizeof(int))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int pos = 0;
  return SetInfo(h, bar, *si, redraw != FALSE, &pos) ? pos : 0;
}

BOOL WINAPI GetScrollInfo(HWND h, int bar, LPSCROLLINFO si) {
  if (!si || (si->cbSize != sizeof(SCROLLINFO) && si->cbSize != sizeof(SCROLLINFO) - sizeof(int)) ||
      ((si->fMask & SIF_TRACKPOS) && si->cbSize != sizeof(SCROLLINFO))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GetInfo(h, bar, si) ? TRUE : FALSE;
}

int WINAPI SetScrollPos(HWND h, int bar, int pos, BOOL redraw) {
  int old = GetScrollPos(h, bar);
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  int now = 0;
  return SetInfo(h, bar, si, redraw != FALSE, &now) ? old : 0;
}

int WINAPI GetScrollPos(HWND h, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetInfo(h, bar, &si) ? si.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND h, int bar, int lo, int hi, BOOL redraw) {
  if (static_cast<int64_t>(hi) - lo > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_SCROLLBAR_RANGE);
    return FALSE;
  }
  SCROLLINFO si{sizeof si, SIF_RANGE, lo, hi, 0, 0, 0};
  int now = 0;
  return SetInfo(h, bar, si, redraw != FALSE, &now) ? TRUE : FALSE;
}

BOOL WINAPI GetScrollRange(HWND h, int bar, LPINT lo, LPINT hi) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  if (!lo || !hi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!GetInfo(h, bar, &si)) {
    *lo = *hi = 0;
    return FALSE;
  }
  *lo = si.nMin;
  *hi = si.nMax;
  return TRUE;
}

BOOL WINAPI ShowScrollBar(HWND h, int bar, BOOL show) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (bar == SB_CTL) {
      if (!IsBarControl(*w)) {
        SetLastError(ERROR_NO_SCROLLBARS);
        return FALSE;
      }
    } else if (bar == SB_HORZ || bar == SB_VERT || bar == SB_BOTH) {
      if (bar != SB_VERT) changed |= ShowBarLocked(w, false, show != FALSE);
      if (bar != SB_HORZ) changed |= ShowBarLocked(w, true, show != FALSE);
    } else {
      SetLastError(ERROR_NO_SCROLLBARS);
      return FALSE;
    }
  }
  if (bar == SB_CTL) {
    ShowWindow(h, show ? SW_SHOWNA : SW_HIDE);
  } else if (changed) {
    Redraw(h);
  }
  return TRUE;
}

BOOL WINAPI EnableScrollBar(HWND h, UINT bar, UINT arrows) {
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    bool vertical = false;
    if (bar == SB_BOTH) {
      w->scroll[0].arrows = w->scroll[1].arrows = arrows & ESB_DISABLE_BOTH;
    } else if (ScrollState* s = BarLocked(w, static_cast<int>(bar), &vertical)) {
      s->arrows = arrows & ESB_DISABLE_BOTH;
    } else {
      SetLastError(ERROR_NO_SCROLLBARS);
      return FALSE;
    }
  }
  Redraw(h);
  return TRUE;
}

BOOL WINAPI DrawFrameControl(HDC dc, LPRECT rc, UINT type, UINT state) {
  if (!rc) return FALSE;
  RECT r = *rc;
  if (type == DFC_BUTTON && (state & 0x1F) == DFCS_BUTTONPUSH) {
    DrawEdge(dc, &r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_SOFT);
    return TRUE;
  }
  int face = (state & (DFCS_INACTIVE | DFCS_PUSHED)) ? COLOR_3DFACE : COLOR_WINDOW;
  int ink = (state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT;
  auto box = [&](int x0, int y0, int x1, int y1, int colour) {
    RECT b{x0, y0, x1, y1};
    FillRect(dc, &b, GetSysColorBrush(colour));
  };
  if (type == DFC_BUTTON && (state & 0x1F) == DFCS_BUTTONCHECK) {
    // A sunken square; checked, a tick of three-pixel strokes.
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
    box(r.left + 2, r.top + 2, r.right - 2, r.bottom - 2, face);
    if (state & DFCS_CHECKED) {
      int s = std::min(r.right - r.left, r.bottom - r.top) - 4, x = r.left + 2 + s / 5, y = r.top + 2 + s / 2;
      for (int i = 0; i < s / 3; ++i) box(x + i, y + i - 1, x + i + 1, y + i + 2, ink);
      for (int i = 0; i < s / 2; ++i) box(x + s / 3 + i, y + s / 3 - i - 2, x + s / 3 + i + 1, y + s / 3 - i + 1, ink);
    }
    return TRUE;
  }
  if (type == DFC_BUTTON && (state & 0x1F) == DFCS_BUTTONRADIO) {
    // A sunken disc: shadow above left, highlight below right; checked, a dot.
    int d = std::min(r.right - r.left, r.bottom - r.top);
    for (int y = 0; y < d; ++y)
      for (int x = 0; x < d; ++x) {
        int dx = 2 * x + 1 - d, dy = 2 * y + 1 - d, rr = dx * dx + dy * dy;
        if (rr > d * d) continue;
        int colour = rr > (d - 4) * (d - 4) ? (dx + dy < 0 ? COLOR_3DSHADOW : COLOR_3DHILIGHT) : face;
        if ((state & DFCS_CHECKED) && rr <= (d / 3) * (d / 3)) colour = ink;
        box(r.left + x, r.top + y, r.left + x + 1, r.top + y + 1, colour);
      }
    return TRUE;
  }
  if (type == DFC_CAPTION && (state & 0x1F) == DFCS_CAPTIONCLOSE) {
    // A raised button with a cross.
    DrawEdge(dc, &r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE);
    int s = std::min(r.right - r.left, r.bottom - r.top), n = std::max(2, s / 2 - 2);
    int x0 = r.left + (r.right - r.left - n) / 2, y0 = r.top + (r.bottom - r.top - n) / 2;
    int colour = (state & DFCS_INACTIVE) ? COLOR_3DSHADOW : COLOR_BTNTEXT;
    for (int i = 0; i < n; ++i) {
      box(x0 + i, y0 + i, x0 + i + 2, y0 + i + 1, colour);
      box(x0 + n - 1 - i, y0 + i, x0 + n + 1 - i, y0 + i + 1, colour);
    }
    return TRUE;
  }
  if (type != DFC_SCROLL) return FALSE;
  UINT dir = state & 0x1F;
  if (dir > DFCS_SCROLLRIGHT) return FALSE;
  DrawEdge(dc, &r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE);
  // A solid triangle pointing `dir`: rows 1, 3, 5, ... wide, a quarter of
  // the button's size deep; greyed with a white shadow when inactive.
  int size = std::min(r.right - r.left, r.bottom - r.top);
  int rows = std::max(1, (size + 1) / 4);
  int cx = r.left + (r.right - r.left) / 2, cy = r.top + (r.bottom - r.top) / 2;
  if (state & DFCS_PUSHED) {
    ++cx;
    ++cy;
  }
  auto triangle = [&](int dx, int dy, int colour) {
    HBRUSH b = GetSysColorBrush(colour);
    for (int i = 0; i < rows; ++i) {
      RECT line;
      int half = i;  // the row's half width
      int depth = i - rows / 2;
      switch (dir) {
        case DFCS_SCROLLUP:
          line = RECT{cx - half, cy + depth, cx + half + 1, cy + depth + 1};
          break;
        case DFCS_SCROLLDOWN:
          line = RECT{cx - half, cy - depth, cx + half + 1, cy - depth + 1};
          break;
        case DFCS_SCROLLLEFT:
          line = RECT{cx + depth, cy - half, cx + depth + 1, cy + half + 1};
          break;
        default:
          line = RECT{cx - depth, cy - half, cx - depth + 1, cy + half + 1};
          break;
      }
      OffsetRect(&line, dx, dy);
      FillRect(dc, &line, b);
    }
  };
  if (state & DFCS_INACTIVE) {
    triangle(1, 1, COLOR_3DHILIGHT);
    triangle(0, 0, COLOR_3DSHADOW);
  } else {
    triangle(0, 0, COLOR_BTNTEXT);
  }
  return TRUE;
}

}  // extern "C"
