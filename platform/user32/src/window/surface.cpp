// Window DCs and painting. Every top-level window has a 32-bit surface the
// size of its window rectangle, up to the largest window the screen allows;
// a DC of a window (or of one of its children) draws into it at the
// window's place, clipped to the window's client area within its
// ancestors', less the children (WS_CLIPCHILDREN) and the siblings above it
// (WS_CLIPSIBLINGS). What is drawn stays until the window draws again.
#include <algorithm>
#include <new>

#include "internal/display.h"
#include "internal/nonclient.h"
#include "internal/ui.h"

namespace tl::ui {

namespace {

std::map<HDC, HWND>& Dcs() {
  // Never destroyed: a thread that ends while the process exits still
  // finds it when it takes down its queue and windows.
  static auto* m = new std::map<HDC, HWND>;
  return *m;
}

// Rectangles of `a` less `b`.
std::vector<RECT> Less(const std::vector<RECT>& a, const RECT& b) {
  std::vector<RECT> out;
  for (const RECT& r : a) {
    RECT i;
    if (!IntersectRect(&i, &r, &b)) {
      out.push_back(r);
      continue;
    }
    if (r.top < i.top) out.push_back(RECT{r.left, r.top, r.right, i.top});
    if (i.bottom < r.bottom) out.push_back(RECT{r.left, i.bottom, r.right, r.bottom});
    if (r.left < i.left) out.push_back(RECT{r.left, i.top, i.left, i.bottom});
    if (i.right < r.right) out.push_back(RECT{i.right, i.top, r.right, i.bottom});
  }
  return out;
}

// Screen rectangle of a window of this process. Under ProcLock.
RECT ScreenRectLocked(const Wnd& w) {
  RECT r = w.rect;
  if (w.parent)
    if (Wnd* p = LocalLocked(w.parent)) {
      POINT o = ClientOriginLocked(*p);
      OffsetRect(&r, o.x, o.y);
    }
  return r;
}

HDC MakeDc(HWND h, bool whole) {
  // A window may be made of any size, but the platform lets none grow past
  // its tracking limit (the screen and a frame): the surface stops there, so
  // a huge window costs no more memory than a screen, and what is drawn
  // past it is clipped away.
  const int maxW = GetSystemMetrics(SM_CXMAXTRACK), maxH = GetSystemMetrics(SM_CYMAXTRACK);
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Wnd* top = w;
  while (top->parent && LocalLocked(top->parent)) top = LocalLocked(top->parent);
  int tw = std::min<LONG>(top->rect.right - top->rect.left, maxW);
  int th = std::min<LONG>(top->rect.bottom - top->rect.top, maxH);
  bool have = false;
  try {
    if (!top->surface) top->surface = std::make_shared<tl::gdi::MemorySurface>(0, 0);
    have = top->surface->Resize(tw, th);
  } catch (const std::bad_alloc&) {
  }
  if (!have) {
    // No memory for the picture: the paint fails, the window stays.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  POINT base{top->rect.left, top->rect.top};
  // The area in screen coordinates, then moved onto the surface.
  RECT area;
  POINT origin;
  if (whole) {
    area = ScreenRectLocked(*w);
    origin = POINT{area.left, area.top};
  } else {
    origin = ClientOriginLocked(*w);
    area = RECT{origin.x, origin.y, origin.x + (w->client.right - w->client.left),
                origin.y + (w->client.bottom - w->client.top)};
  }
  std::vector<RECT> clip{area};
  for (Wnd* a = LocalLocked(w->parent); a; a = LocalLocked(a->parent)) {
    POINT o = ClientOriginLocked(*a);
    RECT c{o.x, o.y, o.x + (a->client.right - a->client.left), o.y + (a->client.bottom - a->client.top)};
    std::vector<RECT> next;
    for (const RECT& r : clip)
      if (RECT i; IntersectRect(&i, &r, &c)) next.push_back(i);
    clip = next;
  }
  if (w->style & WS_CLIPCHILDREN)
    for (HWND c : w->children)
      if (Wnd* cw = LocalLocked(c); cw && (cw->style & WS_VISIBLE)) clip = Less(clip, ScreenRectLocked(*cw));
  if ((w->style & WS_CLIPSIBLINGS) && w->parent)
    if (Wnd* p = LocalLocked(w->parent))
      for (HWND s : p->children) {
        if (s == h) break;  // siblings above come first
        if (Wnd* sw = LocalLocked(s); sw && (sw->style & WS_VISIBLE)) clip = Less(clip, ScreenRectLocked(*sw));
      }
  for (RECT& r : clip) OffsetRect(&r, -base.x, -base.y);
  if (clip.empty()) clip.push_back(RECT{0, 0, 0, 0});
  HDC dc = tl::gdi::CreateSurfaceDC(top->surface, POINT{origin.x - base.x, origin.y - base.y}, clip);
  if (dc) Dcs()[dc] = h;
  return dc;
}

HBRUSH SysBrush(int i) {
  static HBRUSH brushes[32] = {};
  static std::mutex mu;
  if (i < 0 || i >= 32) return nullptr;
  std::lock_guard<std::mutex> g(mu);
  if (!brushes[i]) brushes[i] = CreateSolidBrush(GetSysColor(i));
  return brushes[i];
}

}  // namespace

// The brush a class background or a FillRect argument stands for: a value
// up to the last system colour + 1 is that colour.
HBRUSH BrushArg(HBRUSH b) {
  uintptr_t v = reinterpret_cast<uintptr_t>(b);
  if (v >= 1 && v <= COLOR_GRADIENTINACTIVECAPTION + 1) return SysBrush(static_cast<int>(v - 1));
  return b;
}

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

HDC WINAPI GetDC(HWND h) {
  if (!h) return CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  return MakeDc(h, false);
}

HDC WINAPI GetWindowDC(HWND h) {
  if (!h) return CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  return MakeDc(h, true);
}

int WINAPI ReleaseDC(HWND, HDC dc) {
  HWND of = nullptr;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    auto it = Dcs().find(dc);
    if (it != Dcs().end()) {
      of = it->second;
      Dcs().erase(it);
    }
  }
  int r = DeleteDC(dc) ? 1 : 0;
  if (of) display::Painted(of);  // what the window drew goes to the screen
  return r;
}

HWND WINAPI WindowFromDC(HDC dc) {
  std::lock_guard<std::mutex> g(ProcLock());
  auto it = Dcs().find(dc);
  return it == Dcs().end() ? nullptr : it->second;
}

HDC WINAPI BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  if (!ps) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT update;
  bool erase, frame;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    update = w->update;
    erase = w->erase;
    frame = w->frameDirty;
    w->frameDirty = false;
  }
  ValidateRect(h, nullptr);
  // Scroll bars are drawn when the non-client area is invalid (shown, sized,
  // a bar shown or hidden, RDW_FRAME); a change of their state draws them
  // itself. Frames and captions of top-level windows are drawn at once.
  if (frame && ((GetWindowLongA(h, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL)) || HasNonClient(h))) {
    EraseIconArea(h);
    SendMessageW(h, WM_NCPAINT, 1, 0);
  }
  HDC dc = GetDC(h);
  if (!dc) {
    *ps = PAINTSTRUCT{};  // EndPaint then releases nothing
    return nullptr;
  }
  if (!IsRectEmpty(&update))
    IntersectClipRect(dc, update.left, update.top, update.right, update.bottom);
  else
    IntersectClipRect(dc, 0, 0, 0, 0);
  *ps = PAINTSTRUCT{};
  ps->hdc = dc;
  ps->rcPaint = update;
  ps->fErase = TRUE;
  if (erase && !IsRectEmpty(&update))
    ps->fErase = SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL WINAPI EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  ReleaseDC(h, ps->hdc);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND h, const RECT* r, HANDLE, UINT flags) {
  if (!CheckWindow(h)) return FALSE;
  if ((flags & (RDW_INVALIDATE | RDW_FRAME)) == (RDW_INVALIDATE | RDW_FRAME)) {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) w->frameDirty = true;
  }
  if (flags & RDW_INVALIDATE) InvalidateRect(h, r, (flags & RDW_ERASE) != 0);
  if (flags & RDW_VALIDATE) ValidateRect(h, r);
  if (flags & RDW_ALLCHILDREN) {
    std::vector<HWND> kids;
    {
      std::lock_guard<std::mutex> g(ProcLock());
      if (Wnd* w = LocalLocked(h)) kids = w->children;
    }
    for (HWND c : kids) RedrawWindow(c, nullptr, nullptr, flags & ~RDW_UPDATENOW);
  }
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(h);
  return TRUE;
}

// ---- drawing ----

int WINAPI FillRect(HDC dc, const RECT* r, HBRUSH brush) {
  if (!r) return 0;
  HBRUSH b = BrushArg(brush);
  HGDIOBJ old = SelectObject(dc, b);
  if (!old) return 0;
  PatBlt(dc, r->left, r->top, r->right - r->left, r->bottom - r->top, PATCOPY);
  SelectObject(dc, old);
  return 1;
}

int WINAPI FrameRect(HDC dc, const RECT* r, HBRUSH brush) {
  if (!r || IsRectEmpty(r)) return 0;
  HGDIOBJ old = SelectObject(dc, BrushArg(brush));
  if (!old) return 0;
  LONG w = r->right - r->left, h = r->bottom - r->top;
  PatBlt(dc, r->left, r->top, w, 1, PATCOPY);
  PatBlt(dc, r->left, r->bottom - 1, w, 1, PATCOPY);
  PatBlt(dc, r->left, r->top, 1, h, PATCOPY);
  PatBlt(dc, r->right - 1, r->top, 1, h, PATCOPY);
  SelectObject(dc, old);
  return 1;
}

BOOL WINAPI InvertRect(HDC dc, const RECT* r) {
  if (!r) return FALSE;
  return PatBlt(dc, r->left, r->top, r->right - r->left, r->bottom - r->top, DSTINVERT);
}

BOOL WINAPI DrawFocusRect(HDC dc, const RECT* r) {
  if (!r || IsRectEmpty(r)) return FALSE;
  // Every other pixel of the frame, by exclusive or, so a second call
  // removes it.
  static HBRUSH dots = [] {
    WORD pattern[8];
    for (int i = 0; i < 8; ++i) pattern[i] = (i % 2) ? 0x5555 : 0xAAAA;
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, pattern);
    HBRUSH b = CreatePatternBrush(bm);
    DeleteObject(bm);
    return b;
  }();
  COLORREF text = SetTextColor(dc, RGB(0, 0, 0)), bk = SetBkColor(dc, RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(dc, dots);
  LONG w = r->right - r->left, h = r->bottom - r->top;
  PatBlt(dc, r->left, r->top, w, 1, PATINVERT);
  if (h > 1) PatBlt(dc, r->left, r->bottom - 1, w, 1, PATINVERT);
  if (h > 2) {
    PatBlt(dc, r->left, r->top + 1, 1, h - 2, PATINVERT);
    if (w > 1) PatBlt(dc, r->right - 1, r->top + 1, 1, h - 2, PATINVERT);
  }
  SelectObject(dc, old);
  SetTextColor(dc, text);
  SetBkColor(dc, bk);
  return TRUE;
}

HBRUSH WINAPI GetSysColorBrush(int i) { return SysBrush(i); }

BOOL WINAPI DrawEdge(HDC dc, LPRECT rc, UINT edge, UINT flags) {
  if (!rc) return FALSE;
  RECT r = *rc;
  // Outer then inner line: the colours of the top-left and bottom-right
  // sides of each kind of edge in the classic look.
  struct Line {
    UINT bit;
    int tl, br;
  } lines[2][2] = {
      {{BDR_RAISEDOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW}, {BDR_SUNKENOUTER, COLOR_3DSHADOW, COLOR_3DHILIGHT}},
      {{BDR_RAISEDINNER, COLOR_3DHILIGHT, COLOR_3DSHADOW}, {BDR_SUNKENINNER, COLOR_3DDKSHADOW, COLOR_3DLIGHT}}};
  if (flags & BF_SOFT) {
    std::swap(lines[0][0].tl, lines[1][0].tl);
    std::swap(lines[0][1].tl, lines[1][1].tl);
  }
  for (auto& pair : lines) {
    const Line* l = (edge & pair[0].bit) ? &pair[0] : (edge & pair[1].bit) ? &pair[1] : nullptr;
    if (!l) continue;
    int tl = (flags & BF_MONO) ? COLOR_WINDOWFRAME : (flags & BF_FLAT) ? COLOR_3DSHADOW : l->tl;
    int br = (flags & BF_MONO) ? COLOR_WINDOWFRAME : (flags & BF_FLAT) ? COLOR_3DSHADOW : l->br;
    RECT s;
    if (flags & BF_TOP) FillRect(dc, &(s = RECT{r.left, r.top, r.right, r.top + 1}), SysBrush(tl));
    if (flags & BF_LEFT) FillRect(dc, &(s = RECT{r.left, r.top, r.left + 1, r.bottom}), SysBrush(tl));
    if (flags & BF_BOTTOM) FillRect(dc, &(s = RECT{r.left, r.bottom - 1, r.right, r.bottom}), SysBrush(br));
    if (flags & BF_RIGHT) FillRect(dc, &(s = RECT{r.right - 1, r.top, r.right, r.bottom}), SysBrush(br));
    if (flags & BF_LEFT) r.left++;
    if (flags & BF_TOP) r.top++;
    if (flags & BF_RIGHT) r.right--;
    if (flags & BF_BOTTOM) r.bottom--;
  }
  if (flags & BF_MIDDLE) FillRect(dc, &r, SysBrush((flags & BF_MONO) ? COLOR_WINDOW : COLOR_3DFACE));
  if (flags & BF_ADJUST) *rc = r;
  return TRUE;
}

}  // extern "C"
