// The non-client area of top-level windows in the classic look: the frame,
// the caption with its title, the close box and the context-help button,
// what a point on them is (WM_NCHITTEST: a sizing frame's sides and corners
// too) and what a click on them does.
// Child windows keep their own borders: controls draw them themselves.
#include "internal/nonclient.h"

#include <algorithm>

#include "internal/ui.h"

namespace tl::ui {

namespace {

constexpr int kButtonW = 16, kButtonH = 14;

struct Parts {
  RECT window;   // screen
  RECT caption;  // screen; empty without a caption
  RECT close;    // empty without a close box
  RECT help;     // empty without a context-help button
  int frame = 0;
};

bool PartsOf(HWND h, Parts* p) {
  DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  DWORD ex = static_cast<DWORD>(GetWindowLongA(h, GWL_EXSTYLE));
  if (!GetWindowRect(h, &p->window)) return false;
  RECT in = FrameInsets(style & ~(WS_VSCROLL | WS_HSCROLL), ex);
  p->frame = in.left;
  p->caption = p->close = p->help = RECT{0, 0, 0, 0};
  if ((style & WS_CAPTION) == WS_CAPTION && !(style & WS_MINIMIZE)) {
    int cap = in.top - in.left;
    p->caption = RECT{p->window.left + in.left, p->window.top + in.left, p->window.right - in.right,
                      p->window.top + in.left + cap - 1};
    int top = p->caption.top + (cap - 1 - kButtonH) / 2;
    int right = p->caption.right - 2;
    if (style & WS_SYSMENU) {
      p->close = RECT{right - kButtonW, top, right, top + kButtonH};
      right -= kButtonW + 2;
      if (ex & WS_EX_CONTEXTHELP) p->help = RECT{right - kButtonW, top, right, top + kButtonH};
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
  if (GetWindowLongA(h, GWL_STYLE) & WS_THICKFRAME) {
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
  RECT cap = p.caption;
  cap.bottom += 1;
  if (PtInRect(&cap, pt)) return HTCAPTION;
  return HTBORDER;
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
    if (!IsRectEmpty(&p.help))
      text.right = p.help.left - p.window.left - 2;
    else if (!IsRectEmpty(&p.close))
      text.right = p.close.left - p.window.left - 2;
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(title.c_str()), len, &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    auto button = [&](const RECT& screen, bool enabled) {
      RECT b = local(screen);
      DrawEdge(dc, &b, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
      return std::make_pair(local(screen), enabled);
    };
    if (!IsRectEmpty(&p.close)) {
      auto [b, enabled] = button(p.close, !SysCommandGreyed(h, SC_CLOSE));
      Cross(dc, b, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    if (!IsRectEmpty(&p.help)) {
      auto [b, enabled] = button(p.help, true);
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

bool NonClientButton(HWND h, UINT msg, WPARAM hit, LPARAM pt) {
  if (msg != WM_NCLBUTTONDOWN || (GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) return false;
  switch (hit) {
    case HTCLOSE:
      SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, pt);
      return true;
    case HTHELP:
      SendMessageW(h, WM_SYSCOMMAND, SC_CONTEXTHELP, pt);
      return true;
    default:
      return false;
  }
}

}  // namespace tl::ui
