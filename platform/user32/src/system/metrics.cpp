// One classic look at 96 dpi, fixed so that pictures of windows are stable:
// system metrics, the standard colour scheme, the display devices, and the
// rectangle helpers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal/ui.h"

namespace {

// Answers queries about the screen and the look of windows from constants, with only the screen
// size fetched, anew on each query, through TheScreen. The rectangle functions below are plain
// arithmetic on the caller's records and share no state; they treat right and bottom as exclusive,
// and IsRectEmpty is the one test of emptiness that intersection, union and subtraction build on.
// Null rectangles are answered with a plain result, without setting a last error.
struct Screen {
  int cx, cy;
};

// The root's screen size, as gdi32 reads it.
Screen TheScreen() {
  SIZE s = tl::gdi::ScreenSize();
  return Screen{s.cx, s.cy};
}

// GetSysColor uses the COLOR_ value as the position in this table, so the order is fixed. Entry 25
// has to stay although it is unused: without it COLOR_HOTLIGHT, which is 26, would read the
// gradient colour after it.
constexpr COLORREF kColors[] = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(181, 181, 181),  // 25 (unused)
    RGB(0, 0, 128),      // COLOR_HOTLIGHT
    RGB(166, 202, 240),  // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
};

}  // namespace

extern "C" {

int WINAPI GetSystemMetrics(int i) {
  const Screen s = TheScreen();
  switch (i) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXMAXIMIZED:
      return s.cx;
    case SM_CYSCREEN:
    case SM_CYMAXIMIZED:
      return s.cy;
    // The screen less one caption, the same 19 that SM_CYCAPTION gives: a height of 768 yields
    // 749.
    case SM_CYFULLSCREEN:
      return s.cy - 19;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
      return 16;
    case SM_CYCAPTION:
      return 19;
    case SM_CYSMCAPTION:
      return 15;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXSIZE:
    case SM_CYSIZE:
      return 18;
    case SM_CYMENU:
      return 19;
    case SM_CXMIN:
      return 112;
    case SM_CYMIN:
      return 27;
    case SM_CXMINTRACK:
      return 112;
    case SM_CYMINTRACK:
      return 27;
    case SM_CXMAXTRACK:
      return s.cx + 12;
    case SM_CYMAXTRACK:
      return s.cy + 12;
    case SM_CXMINIMIZED:
      return 160;
    case SM_CYMINIMIZED:
      return 24;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING:
      return 75;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_CMONITORS:
      return 1;
    // An unknown index cannot be told from a metric that is really zero, as no last error is set.
    default:
      return 0;
  }
}

// Two actions are answered, both by writing through pv; a null pv for either falls through to the
// same error as an unknown action. The work area is the whole screen, with nothing set aside at
// its edges.
BOOL WINAPI SystemParametersInfoA(UINT action, UINT, PVOID pv, UINT) {
  if (action == SPI_GETWORKAREA && pv) {
    *static_cast<RECT*>(pv) = RECT{0, 0, TheScreen().cx, TheScreen().cy};
    return TRUE;
  }
  if (action == SPI_GETWHEELSCROLLLINES && pv) {
    *static_cast<UINT*>(pv) = 3;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

DWORD WINAPI GetSysColor(int i) {
  // Out of range gives 0, which is also the value of black.
  if (i < 0 || i >= static_cast<int>(sizeof kColors / sizeof kColors[0])) return 0;
  return kColors[i];
}

// Reports one adapter and one monitor. A null device asks for the adapter; passing the adapter's
// name back as device asks for its monitor. The caller must set cb first, since it is checked
// before anything is written.
BOOL WINAPI EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA dd, DWORD) {
  if (!dd || dd->cb != sizeof(DISPLAY_DEVICEA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Ends a caller's loop over rising indexes; the record is left untouched and no last error is
  // set.
  if (index != 0) return FALSE;
  // The clearing below would wipe cb too, so it is saved and put back, and the record can be used
  // for the next call.
  DWORD cb = dd->cb;
  memset(dd, 0, sizeof *dd);
  dd->cb = cb;
  if (!device) {
    snprintf(dd->DeviceName, sizeof dd->DeviceName, "\\\\.\\DISPLAY1");
    snprintf(dd->DeviceString, sizeof dd->DeviceString, "Tessaline Display Adapter");
    dd->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    snprintf(dd->DeviceID, sizeof dd->DeviceID, "PCI\\VEN_0000&DEV_0000");
    snprintf(dd->DeviceKey, sizeof dd->DeviceKey,
             "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{00000000}\\0000");
    return TRUE;
  }
  if (lstrcmpiA(device, "\\\\.\\DISPLAY1") != 0) return FALSE;
  snprintf(dd->DeviceName, sizeof dd->DeviceName, "\\\\.\\DISPLAY1\\Monitor0");
  snprintf(dd->DeviceString, sizeof dd->DeviceString, "Default Monitor");
  dd->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
  snprintf(dd->DeviceID, sizeof dd->DeviceID, "MONITOR\\Default_Monitor\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000");
  snprintf(
      dd->DeviceKey, sizeof dd->DeviceKey,
      "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000");
  return TRUE;
}

// ---- rectangles ----

BOOL WINAPI SetRect(LPRECT r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = RECT{l, t, rr, b};
  return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }

BOOL WINAPI CopyRect(LPRECT d, const RECT* s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}

// Each side moves, so the width grows by twice dx: {10,10,20,20} with dx 2 and dy 0 becomes
// {8,10,22,20}. Negative amounts shrink, and may leave an inverted rectangle, which IsRectEmpty
// counts as empty.
BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->top -= dy;
  r->right += dx;
  r->bottom += dy;
  return TRUE;
}

BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

BOOL WINAPI IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

// The result is built in a local first, so d may be the same record as a or b. Rectangles that
// only touch, such as {0,0,5,5} and {5,0,9,5}, give left 5 and right 5, hence empty: d is zeroed
// and FALSE returned.
BOOL WINAPI IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *d = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}

BOOL WINAPI UnionRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // An empty operand is left out rather than merged, otherwise its coordinates would stretch the
  // result; {0,0,0,0} joined with {5,5,9,9} stays {5,5,9,9}.
  if (IsRectEmpty(a)) {
    *d = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    return !IsRectEmpty(d);
  }
  if (IsRectEmpty(b)) {
    *d = *a;
    return TRUE;
  }
  *d = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
  return TRUE;
}

// The overlap must span the full height or width of a and reach one of its edges. {0,0,10,10} less
// {6,0,20,10} overlaps in {6,0,10,10}, so right becomes 6. Less {3,0,6,10} it stays whole, as two
// pieces would remain. If b covers a, left moves to right and the result is empty.
BOOL WINAPI SubtractRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  RECT r = *a, i;
  // Only a piece that leaves a rectangle is taken away.
  if (IntersectRect(&i, a, b)) {
    if (i.top == r.top && i.bottom == r.bottom) {
      if (i.left == r.left)
        r.left = i.right;
      else if (i.right == r.right)
        r.right = i.left;
    } else if (i.left == r.left && i.right == r.right) {
      if (i.top == r.top)
        r.top = i.bottom;
      else if (i.bottom == r.bottom)
        r.bottom = i.top;
    }
  }
  if (IsRectEmpty(&r)) {
    *d = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}

// Left and top are inside, right and bottom outside, so a point on the border shared by two
// neighbours belongs to just one of them.
BOOL WINAPI PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

}  // extern "C"
