// The non-client area of top-level windows in the classic look: the frame,
// the caption with its title, the close box, the minimize and
// maximize/restore buttons (or the context-help button), what a point on
// them is (WM_NCHITTEST: a sizing frame's sides and corners too) and what a
// click on them does. A minimised window is its caption alone.
// Child windows keep their own borders: controls draw them themselves.
#include "internal/nonclient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/clock.h"
#include "internal/display.h"
#include "internal/ui.h"
#include "internal/uiscript.h"

namespace tl::ui {

namespace {

constexpr int kButtonW = 16, kButtonH = 14;

// The caption button this thread holds pressed (drawn sunken while the
// pointer is on it), if any.
struct Pushed {
  HWND h = nullptr;
  LRESULT part = HTNOWHERE;
};
thread_local Pushed t_pushed;

// Headless, nobody may be there to let go or click: a tracking mode ends as
// the idle rule ends a modal loop (TESSALINE_UI_IDLE_MS, scaled).
uint64_t IdleLimitMs() {
  const char* env = getenv("TESSALINE_UI_IDLE_MS");
  long idle = env && *env ? strtol(env, nullptr, 10) : 0;
  return idle > 0 ? static_cast<uint64_t>(idle) : 10000;
}

void JournalIdleEnd(HWND h, const char* what) {
  char hw[24];
  snprintf(hw, sizeof hw, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  TlUiJournal("idle-end", (std::string("hwnd=") + hw + " what=" + what).c_str());
}

struct Parts {
  RECT window;   // screen
  RECT caption;  // screen; empty without a caption
  RECT close;    // empty without a close box
  RECT help;     // empty without a context-help button
  RECT min;      // empty without minimize and maximize buttons
  RECT max;
  int frame = 0;
};

bool PartsOf(HWND h, Parts* p) {
  DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  DWORD ex = static_cast<DWORD>(GetWindowLongA(h, GWL_EXSTYLE));
  if (!GetWindowRect(h, &p->window)) return false;
  RECT in = FrameInsets(style & ~(WS_VSCROLL | WS_HSCROLL), ex);
  p->frame = in.left;
  p->caption = p->close = p->help = p->min = p->max = RECT{0, 0, 0, 0};
  if ((style & WS_CAPTION) == WS_CAPTION) {
    int cap = in.top - in.left;
    if (style & WS_MINIMIZE) cap = std::max(0, static_cast<int>(p->window.bottom - p->window.top) - 2 * in.left);
    p->caption = RECT{p->window.left + in.left, p->window.top + in.left, p->window.right - in.right,
                      p->window.top + in.left + cap - 1};
    int top = p->caption.top + std::max(0, (cap - 1 - kButtonH) / 2);
    int right = p->caption.right - 2;
    if (style & WS_SYSMENU) {
      p->close = RECT{right - kButtonW, top, right, top + kButtonH};
      right -= kButtonW + 2;
      if (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
        // Both are drawn when either is there; the missing one is greyed.
        p->max = RECT{right - kButtonW, top, right, top + kButtonH};
        right -= kButtonW;
        p->min = RECT{right - kButtonW, top, right, top + kButtonH};
      } else if (ex & WS_EX_CONTEXTHELP) {
        p->help = RECT{right - kButtonW, top, right, top + kButtonH};
      }
    }
  }
  return true;
}

void Cross(HDC dc, RECT b, COLORREF c) {
  // Two pixels wide, as the classic close box draws it.
  int x0 = b.left + 4, y0 = b.top + 3, n = 8;
  for (int i = 0; i < n; ++i)
    for (int d = 0; d < 2; ++d) {
      SetPixel(dc, x0 + i + d, y0 + i, c);
      SetPixel(dc, x0 + n - 1 - i + d, y0 + i, c);
    }
}

void Box(HDC dc, int x, int y, int w, int h, COLORREF c) {
  // An outline with a two-pixel top, as the classic window buttons draw it.
  for (int i = 0; i < w; ++i) {
    SetPixel(dc, x + i, y, c);
    SetPixel(dc, x + i, y + 1, c);
    SetPixel(dc, x + i, y + h - 1, c);
  }
  for (int j = 0; j < h; ++j) {
    SetPixel(dc, x, y + j, c);
    SetPixel(dc, x + w - 1, y + j, c);
  }
}

void MinGlyph(HDC dc, RECT b, COLORREF c) {
  for (int i = 0; i < 6; ++i)
    for (int d = 0; d < 2; ++d) SetPixel(dc, b.left + 4 + i, b.top + 9 + d, c);
}

void MaxGlyph(HDC dc, RECT b, COLORREF c) { Box(dc, b.left + 3, b.top + 2, 9, 9, c); }

void RestoreGlyph(HDC dc, RECT b, COLORREF c) {
  // The back window's visible corner, then the front window whole.
  int bx = b.left + 5, by = b.top + 2;
  for (int i = 0; i < 6; ++i) {
    SetPixel(dc, bx + i, by, c);
    SetPixel(dc, bx + i, by + 1, c);
  }
  for (int j = 0; j < 5; ++j) SetPixel(dc, bx + 5, by + j, c);
  SetPixel(dc, bx, by + 2, c);
  Box(dc, b.left + 3, b.top + 5, 6, 6, c);
}

}  // namespace

bool HasNonClient(HWND h) {
  DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  DWORD ex = static_cast<DWORD>(GetWindowLongA(h, GWL_EXSTYLE));
  if (style & WS_CHILD) return false;
  RECT in = FrameInsets(style & ~(WS_VSCROLL | WS_HSCROLL), ex);
  return in.left > 0 || in.top > 0;
}

LRESULT NonClientHitTest(HWND h, POINT pt) {
  Parts p;
  if (!PartsOf(h, &p) || !PtInRect(&p.window, pt)) return HTNOWHERE;
  RECT cr;
  GetClientRect(h, &cr);
  POINT o{0, 0};
  ClientToScreen(h, &o);
  OffsetRect(&cr, o.x, o.y);
  if (PtInRect(&cr, pt)) return HTCLIENT;
  if (GetWindowLongA(h, GWL_STYLE) & WS_CHILD) return HTBORDER;
  DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  if ((style & WS_THICKFRAME) && !(style & WS_MINIMIZE)) {
    // The sizing frame, with corners as long as a caption is high.
    int corner = GetSystemMetrics(SM_CYCAPTION);
    bool left = pt.x < p.window.left + p.frame, right = pt.x >= p.window.right - p.frame;
    bool top = pt.y < p.window.top + p.frame, bottom = pt.y >= p.window.bottom - p.frame;
    bool nearLeft = pt.x < p.window.left + corner, nearRight = pt.x >= p.window.right - corner;
    bool nearTop = pt.y < p.window.top + corner, nearBottom = pt.y >= p.window.bottom - corner;
    if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
    if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
    if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
    if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }
  if (PtInRect(&p.close, pt)) return HTCLOSE;
  if (PtInRect(&p.help, pt)) return HTHELP;
  if (PtInRect(&p.min, pt)) return HTMINBUTTON;
  if (PtInRect(&p.max, pt)) return HTMAXBUTTON;
  RECT cap = p.caption;
  cap.bottom += 1;
  if (PtInRect(&cap, pt)) return HTCAPTION;
  return HTBORDER;
}

void EraseIconArea(HWND h) {
  if (!IsIconic(h) || !IsWindowVisible(h)) return;
  HDC dc = GetWindowDC(h);
  if (!dc) return;
  SendMessageW(h, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ReleaseDC(h, dc);
}

void NonClientPaint(HWND h, bool active) {
  if (!HasNonClient(h) || !IsWindowVisible(h)) return;
  Parts p;
  if (!PartsOf(h, &p)) return;
  HDC dc = GetWindowDC(h);
  if (!dc) return;
  DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  RECT whole{0, 0, p.window.right - p.window.left, p.window.bottom - p.window.top};
  auto local = [&](RECT r) {
    OffsetRect(&r, -p.window.left, -p.window.top);
    return r;
  };
  // The frame: a raised edge, the rest of its width in the 3-D face.
  if (p.frame > 0) {
    RECT r = whole;
    if (p.frame >= 2 && (style & (WS_DLGFRAME | WS_THICKFRAME))) {
      DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    } else {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(&r, -1, -1);
    }
    for (int i = (whole.right - r.right); i < p.frame; ++i) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
      InflateRect(&r, -1, -1);
    }
  }
  if (!IsRectEmpty(&p.caption)) {
    RECT cap = local(p.caption);
    FillRect(dc, &cap, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT line{cap.left, cap.bottom, cap.right, cap.bottom + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_3DFACE));
    int len = GetWindowTextLengthW(h);
    std::u16string title(static_cast<size_t>(len) + 1, u'\0');
    GetWindowTextW(h, reinterpret_cast<LPWSTR>(title.data()), len + 1);
    title.resize(static_cast<size_t>(len));
    RECT text = cap;
    text.left += 4;
    if (!IsRectEmpty(&p.min))
      text.right = p.min.left - p.window.left - 2;
    else if (!IsRectEmpty(&p.help))
      text.right = p.help.left - p.window.left - 2;
    else if (!IsRectEmpty(&p.close))
      text.right = p.close.left - p.window.left - 2;
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(title.c_str()), len, &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // A button held pressed is sunken, its glyph a pixel down and right.
    auto button = [&](const RECT& screen, bool enabled, LRESULT part) {
      RECT b = local(screen);
      bool sunk = t_pushed.h == h && t_pushed.part == part;
      DrawEdge(dc, &b, sunk ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
      RECT glyph = local(screen);
      if (sunk) OffsetRect(&glyph, 1, 1);
      return std::make_pair(glyph, enabled);
    };
    if (!IsRectEmpty(&p.close)) {
      auto [b, enabled] = button(p.close, !SysCommandGreyed(h, SC_CLOSE), HTCLOSE);
      Cross(dc, b, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    if (!IsRectEmpty(&p.min)) {
      auto [b, enabled] = button(p.min, (style & (WS_MINIMIZEBOX | WS_MINIMIZE)) != 0, HTMINBUTTON);
      COLORREF c = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
      if (style & WS_MINIMIZE)
        RestoreGlyph(dc, b, c);
      else
        MinGlyph(dc, b, c);
    }
    if (!IsRectEmpty(&p.max)) {
      auto [b, enabled] = button(p.max, (style & (WS_MAXIMIZEBOX | WS_MAXIMIZE)) != 0, HTMAXBUTTON);
      COLORREF c = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
      if (style & WS_MAXIMIZE)
        RestoreGlyph(dc, b, c);
      else
        MaxGlyph(dc, b, c);
    }
    if (!IsRectEmpty(&p.help)) {
      auto [b, enabled] = button(p.help, true, HTHELP);
      (void)enabled;
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      DrawTextW(dc, reinterpret_cast<LPCWSTR>(u"?"), 1, &b, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
  }
  ReleaseDC(h, dc);
}

namespace {

// The message pump of a mode that holds the mouse captured for one window
// (a caption button's press, context help): Next takes the next message, and
// answers false once the mode ends by itself: the capture taken away, the
// window gone, WM_QUIT (posted again when the mode is over), or, headless,
// the idle limit without input (journalled as `what`).
class CaptureMode {
 public:
  CaptureMode(HWND h, const char* what) : h_(h), what_(what) {}
  ~CaptureMode() {
    if (quit_) PostQuitMessage(quitCode_);
  }
  CaptureMode(const CaptureMode&) = delete;
  CaptureMode& operator=(const CaptureMode&) = delete;

  bool Next(MSG& m) {
    while (IsWindow(h_) && GetCapture() == h_) {
      if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message != WM_QUIT) return true;
        quit_ = true;
        quitCode_ = static_cast<int>(m.wParam);
        return false;
      }
      uint64_t now = NowMs();
      if (script::StepRunning()) lastInput_ = now;
      if (display::Headless() && now - lastInput_ >= limit_) {
        JournalIdleEnd(h_, what_);
        return false;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return false;
  }
  // The user did something: the idle limit runs from now.
  void Input() { lastInput_ = NowMs(); }

 private:
  HWND h_;
  const char* what_;
  const uint64_t limit_ = IdleLimitMs();
  uint64_t lastInput_ = NowMs();
  bool quit_ = false;
  int quitCode_ = 0;
};

// Holds a press on caption button `part` until the left button is let go:
// true when it is let go over the same button. The button is drawn sunken
// while the pointer is on it; sliding off and letting go elsewhere, losing
// the capture, the window's end or WM_QUIT cancel the press.
bool TrackButton(HWND h, LRESULT part) {
  auto show = [&](bool on) {
    if ((t_pushed.h == h) == on) return;
    t_pushed = on ? Pushed{h, part} : Pushed{};
    NonClientPaint(h, GetActiveWindow() == h);
  };
  SetCapture(h);
  show(true);
  bool released = false;
  {
    CaptureMode mode(h, "frame-button");
    MSG m;
    while (mode.Next(m)) {
      bool move = m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE;
      bool up = m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP;
      if (m.hwnd == h && (move || up)) {
        mode.Input();
        POINT at{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
        if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONUP) ClientToScreen(h, &at);
        bool over = NonClientHitTest(h, at) == part;
        if (up) {
          released = over;
          break;
        }
        show(over);
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  if (GetCapture() == h) ReleaseCapture();
  if (IsWindow(h)) show(false);
  if (t_pushed.h == h) t_pushed = Pushed{};
  return released && IsWindow(h);
}

}  // namespace

bool NonClientButton(HWND h, UINT msg, WPARAM hit, LPARAM pt) {
  if (msg != WM_NCLBUTTONDOWN || (GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) return false;
  UINT command;
  switch (hit) {
    case HTCLOSE:
      command = SC_CLOSE;
      break;
    case HTHELP:
      command = SC_CONTEXTHELP;
      break;
    case HTMINBUTTON:
    case HTMAXBUTTON: {
      // The minimize slot restores a minimised window, the maximize slot a
      // maximised one; a greyed button does nothing.
      DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
      bool isMin = hit == HTMINBUTTON;
      bool restores = isMin ? (style & WS_MINIMIZE) != 0 : (style & WS_MAXIMIZE) != 0;
      if (!restores && !(style & (isMin ? WS_MINIMIZEBOX : WS_MAXIMIZEBOX))) return true;
      command = restores ? SC_RESTORE : isMin ? SC_MINIMIZE : SC_MAXIMIZE;
      break;
    }
    default:
      return false;
  }
  // As the platform's buttons: the command comes when the press is let go
  // over the button pressed, so a user can slide off to cancel, and the
  // release still finds the window there.
  if (TrackButton(h, static_cast<LRESULT>(hit))) SendMessageW(h, WM_SYSCOMMAND, command, pt);
  return true;
}

bool NonClientPoint(HWND h, LRESULT hit, POINT* pt) {
  Parts p;
  if (!PartsOf(h, &p) || !HasNonClient(h)) return false;
  auto centre = [&](const RECT& r) {
    if (IsRectEmpty(&r)) return false;
    *pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    return true;
  };
  switch (hit) {
    case HTCLOSE:
      return centre(p.close);
    case HTHELP:
      return centre(p.help);
    case HTMINBUTTON:
      return centre(p.min);
    case HTMAXBUTTON:
      return centre(p.max);
    case HTCAPTION:
      // Near the caption's left end, clear of the title's buttons.
      if (IsRectEmpty(&p.caption)) return false;
      *pt = POINT{p.caption.left + std::min<LONG>(8, (p.caption.right - p.caption.left) / 2),
                  (p.caption.top + p.caption.bottom) / 2};
      return true;
    case HTBOTTOMRIGHT:
      *pt = POINT{p.window.right - 1, p.window.bottom - 1};
      return NonClientHitTest(h, *pt) == HTBOTTOMRIGHT;
    default:
      return false;
  }
}

void ContextHelpMode(HWND h) {
  if (GetWindowLongA(h, GWL_STYLE) & WS_CHILD) return;
  SetCapture(h);
  HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_HELP));
  CaptureMode mode(h, "context-help");
  MSG m;
  for (bool done = false; !done && mode.Next(m);) {
    if ((m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) ||
        (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
        (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCMBUTTONUP))
      mode.Input();
    switch (m.message) {
      case WM_LBUTTONDOWN:
      case WM_NCLBUTTONDOWN: {
        POINT pt{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
        if (m.message == WM_LBUTTONDOWN) ClientToScreen(m.hwnd, &pt);
        done = true;
        RECT wr;
        if (!GetWindowRect(h, &wr) || !PtInRect(&wr, pt)) break;
        // The deepest visible control under the point asks for its help.
        HWND at = h;
        for (int depth = 0; depth < 64; ++depth) {
          POINT c = pt;
          ScreenToClient(at, &c);
          HWND next = ChildWindowFromPointEx(at, c, CWP_SKIPINVISIBLE);
          if (!next || next == at) break;
          at = next;
        }
        HELPINFO hi{};
        hi.cbSize = sizeof hi;
        hi.iContextType = HELPINFO_WINDOW;
        hi.iCtrlId = static_cast<int>(GetWindowLongPtrA(at, GWLP_ID));
        hi.hItemHandle = at;
        hi.MousePos = pt;
        ReleaseCapture();
        SendMessageW(at, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
        break;
      }
      case WM_RBUTTONDOWN:
      case WM_NCRBUTTONDOWN:
        done = true;
        break;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        if (m.wParam == VK_ESCAPE) done = true;
        break;  // other keys are eaten while the mode lasts
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_CHAR:
      case WM_SYSCHAR:
      case WM_IME_CHAR:
      case WM_MOUSEMOVE:
      case WM_NCMOUSEMOVE:
      case WM_LBUTTONUP:
      case WM_NCLBUTTONUP:
      case WM_RBUTTONUP:
      case WM_NCRBUTTONUP:
      case WM_LBUTTONDBLCLK:
      case WM_NCLBUTTONDBLCLK:
        break;
      default:
        DispatchMessageW(&m);
        break;
    }
  }
  if (GetCapture() == h) ReleaseCapture();
  SetCursor(old);
}

}  // namespace tl::ui
