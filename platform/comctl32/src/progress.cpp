// "msctls_progress32": a range, a position and a step. The position stays
// within the range whatever PBM_DELTAPOS and PBM_STEPIT ask, and the bar
// fills the share of the client area the position stands for, in blocks or
// smoothly (PBS_SMOOTH).
#include <algorithm>
#include <cstdio>
#include <new>

#include "internal/controls.h"

namespace tl::cc {

namespace {

// Keeps one ProgressData per window, in the window's extra bytes from WM_NCCREATE to WM_NCDESTROY,
// and turns PBM_ messages into changes of it. Messages that move the position go through SetPos,
// which clamps, repaints on a change and returns the old position as the message's answer.
// Painting derives the fill afresh from the same record. Before the record exists and after it is
// freed, messages go straight to DefWindowProcA.
struct ProgressData {
  int low = 0, high = 100, pos = 0, step = 10;
  COLORREF bar = CLR_DEFAULT_BAR;
  static constexpr COLORREF CLR_DEFAULT_BAR = 0xFF000000;
};

ProgressData* Data(HWND h) { return reinterpret_cast<ProgressData*>(GetWindowLongPtrA(h, 0)); }

// std::clamp needs its lower bound first, so the limits are sorted here: with low 100 and high 0,
// a request for 150 gives 100.
int Clamp(const ProgressData* d, int v) { return std::clamp(v, std::min(d->low, d->high), std::max(d->low, d->high)); }

LRESULT SetPos(HWND h, ProgressData* d, int v) {
  int old = d->pos;
  d->pos = Clamp(d, v);
  if (old != d->pos) InvalidateRect(h, nullptr, TRUE);
  return old;
}

void Paint(HWND h, ProgressData* d) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) {
    EndPaint(h, &ps);
    return;
  }
  RECT r;
  GetClientRect(h, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  InflateRect(&r, -1, -1);
  int span = d->high - d->low;
  int width = static_cast<int>(r.right - r.left);
  // MulDiv rounds to nearest: position 33 of 0 to 100 in 198 pixels gives 65. An empty or reversed
  // range gives no fill, which also avoids a division by zero.
  int fill = span > 0 ? MulDiv(d->pos - d->low, width, span) : 0;
  HBRUSH bar = d->bar == ProgressData::CLR_DEFAULT_BAR ? GetSysColorBrush(COLOR_HIGHLIGHT) : CreateSolidBrush(d->bar);
  if (GetWindowLongA(h, GWL_STYLE) & PBS_SMOOTH) {
    RECT f{r.left, r.top, r.left + fill, r.bottom};
    FillRect(dc, &f, bar);
  } else {
    // Blocks two thirds as wide as the bar is high, two pixels apart.
    int block = std::max(2, static_cast<int>(r.bottom - r.top) * 2 / 3);
    // With r 18 pixels high a block is 12 wide and the next starts 14 on; a fill of 30 draws 0-12,
    // 14-26 and a last block cut to 28-30.
    for (int x = 0; x < fill; x += block + 2) {
      RECT f{r.left + x, r.top, r.left + std::min(x + block, fill), r.bottom};
      FillRect(dc, &f, bar);
    }
  }
  // A brush from GetSysColorBrush belongs to the system; one made by CreateSolidBrush has to be
  // freed after the paint.
  if (d->bar != ProgressData::CLR_DEFAULT_BAR) DeleteObject(bar);
  EndPaint(h, &ps);
}

}  // namespace

LRESULT CALLBACK ProgressProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  ProgressData* d = Data(h);
  if (!d && msg != WM_NCCREATE) return DefWindowProcA(h, msg, w, l);
  switch (msg) {
    case WM_NCCREATE: {
      auto* nd = new (std::nothrow) ProgressData;
      if (!nd) return FALSE;
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nd));
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h, d);
      return 0;
    case PBM_SETRANGE: {
      LRESULT old = MAKELONG(d->low, d->high);
      d->low = LOWORD(l);
      d->high = HIWORD(l);
      SetPos(h, d, d->pos);
      // SetPos repaints when clamping moved the position, but a new range changes the fill even
      // when the position stays.
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = MAKELONG(d->low, d->high);
      d->low = static_cast<int>(w);
      d->high = static_cast<int>(l);
      SetPos(h, d, d->pos);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case PBM_GETRANGE: {
      if (l) *reinterpret_cast<PBRANGE*>(l) = PBRANGE{d->low, d->high};
      return w ? d->low : d->high;
    }
    case PBM_SETPOS: {
      LRESULT old = SetPos(h, d, static_cast<int>(w));
      // Each position set is journalled, so that a copy's progress can be
      // followed from outside the process.
      char fields[48];
      // Read after SetPos, so the journal shows the clamped position rather than the one asked
      // for.
      snprintf(fields, sizeof fields, "id=%d pos=%d", GetDlgCtrlID(h), d->pos);
      TlUiJournal("progress", fields);
      return old;
    }
    case PBM_DELTAPOS:
      return SetPos(h, d, d->pos + static_cast<int>(w));
    case PBM_SETSTEP: {
      int old = d->step;
      d->step = static_cast<int>(w);
      return old;
    }
    case PBM_STEPIT:
      return SetPos(h, d, d->pos + d->step);
    case PBM_GETPOS:
      return d->pos;
    case PBM_SETBARCOLOR: {
      COLORREF old = d->bar;
      d->bar = static_cast<COLORREF>(l);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace tl::cc
