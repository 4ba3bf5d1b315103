// "SysTabControl32", as property sheets use it: a row of tabs along the top
// and the display area below them. A click on another tab asks the parent
// with TCN_SELCHANGING (TRUE keeps the current tab) and then tells it
// TCN_SELCHANGE; TCM_SETCURSEL changes the tab silently.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "internal/controls.h"

namespace tl::cc {

namespace {

// Draws and tracks a row of tabs whose state is a TabData per window, held in the window's extra
// bytes from WM_NCCREATE to WM_NCDESTROY. Tab positions are not stored: painting, clicks and
// TCM_GETITEMRECT ask ItemRect, so they agree on where a tab is. TabHeight sets the border between
// the tabs and the body, and TCM_ADJUSTRECT uses it to give the parent the area for its pages. A
// change by mouse runs through Notify before and after; one by message does not.
struct Tab {
  std::string text;
  LPARAM param = 0;
};

struct TabData {
  std::vector<Tab> tabs;
  int cur = -1;
  // Borrowed through WM_SETFONT; deleting TabData leaves the font alone.
  HFONT font = nullptr;
};

TabData* Data(HWND h) { return reinterpret_cast<TabData*>(GetWindowLongPtrA(h, 0)); }

int TabHeight(HWND h) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return static_cast<int>(tm.tmHeight > 0 ? tm.tmHeight : 13) + 8;
}

RECT ItemRect(HWND h, TabData* d, int i) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  int x = 2;
  RECT r{};
  int height = TabHeight(h);
  // Widths add up from the left, since a tab's place depends on those before it: texts 30 and 40
  // pixels wide give tabs from 2 to 44 and from 44 to 96.
  for (int k = 0; k <= i && k < static_cast<int>(d->tabs.size()); ++k) {
    SIZE sz{};
    const std::string& t = d->tabs[static_cast<size_t>(k)].text;
    GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &sz);
    int w = static_cast<int>(sz.cx) + 12;
    r = RECT{x, 2, x + w, height};
    x += w;
  }
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return r;
}

LRESULT Notify(HWND h, UINT code) {
  NMHDR n{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), code};
  HWND parent = GetParent(h);
  // Without a parent the answer is 0, which lets a change of tab go ahead.
  return parent ? SendMessageA(parent, WM_NOTIFY, n.idFrom, reinterpret_cast<LPARAM>(&n)) : 0;
}

void Paint(HWND h, TabData* d) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) {
    EndPaint(h, &ps);
    return;
  }
  RECT r;
  GetClientRect(h, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  RECT body = r;
  body.top = TabHeight(h);
  DrawEdge(dc, &body, EDGE_RAISED, BF_RECT);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < static_cast<int>(d->tabs.size()); ++i) {
    RECT t = ItemRect(h, d, i);
    if (i == d->cur) {
      // The current tab grows by 2 at the sides and top but, after the next line, by 1 below, so
      // its fill covers the first pixel row of the body's edge and the two look joined.
      InflateRect(&t, 2, 2);
      t.bottom -= 1;
    }
    FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &t, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
    const std::string& s = d->tabs[static_cast<size_t>(i)].text;
    DrawTextA(dc, s.c_str(), static_cast<int>(s.size()), &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, old);
  EndPaint(h, &ps);
}

}  // namespace

LRESULT CALLBACK TabProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  TabData* d = Data(h);
  if (!d && msg != WM_NCCREATE) return DefWindowProcA(h, msg, w, l);
  switch (msg) {
    case WM_NCCREATE: {
      auto* nd = new (std::nothrow) TabData;
      if (!nd) return FALSE;
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nd));
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(w);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h, d);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
      POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      for (int i = 0; i < static_cast<int>(d->tabs.size()); ++i) {
        RECT t = ItemRect(h, d, i);
        if (!PtInRect(&t, p) || i == d->cur) continue;
        if (Notify(h, TCN_SELCHANGING)) return 0;  // the parent keeps the tab
        // Set before TCN_SELCHANGE, because the parent may read the new index back with
        // TCM_GETCURSEL while handling it.
        d->cur = i;
        InvalidateRect(h, nullptr, TRUE);
        Notify(h, TCN_SELCHANGE);
        return 0;
      }
      return 0;
    }
    case TCM_INSERTITEMA: {
      auto* it = reinterpret_cast<const TCITEMA*>(l);
      if (!it) return -1;
      Tab t;
      if ((it->mask & TCIF_TEXT) && it->pszText) t.text = it->pszText;
      if (it->mask & TCIF_PARAM) t.param = it->lParam;
      int at = std::clamp(static_cast<int>(w), 0, static_cast<int>(d->tabs.size()));
      d->tabs.insert(d->tabs.begin() + at, t);
      // The first tab becomes current. After that, inserting at or before the current tab moves
      // its index up so that the same tab stays current: with cur 1, an insertion at 0 gives 2.
      if (d->cur < 0)
        d->cur = 0;
      else if (d->cur >= at && d->tabs.size() > 1)
        ++d->cur;
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case TCM_DELETEITEM: {
      if (w >= d->tabs.size()) return FALSE;
      d->tabs.erase(d->tabs.begin() + static_cast<long>(w));
      if (d->cur >= static_cast<int>(d->tabs.size())) d->cur = static_cast<int>(d->tabs.size()) - 1;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TCM_GETITEMCOUNT:
      return static_cast<LRESULT>(d->tabs.size());
    case TCM_GETCURSEL:
      return d->cur;
    case TCM_SETCURSEL: {
      // An index of -1 is huge as an unsigned w and fails this test too.
      if (w >= d->tabs.size()) return -1;
      int old = d->cur;
      d->cur = static_cast<int>(w);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case TCM_GETITEMRECT:
      if (w >= d->tabs.size() || !l) return FALSE;
      *reinterpret_cast<RECT*>(l) = ItemRect(h, d, static_cast<int>(w));
      return TRUE;
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return 0;
      int top = TabHeight(h);
      // The two directions are exact inverses. With a tab height of 20, a window rectangle of 0,
      // 0, 200, 150 has the display area 4, 24, 196, 146.
      if (w) {  // display rectangle to window rectangle
        r->left -= 4;
        r->right += 4;
        r->top -= top + 4;
        r->bottom += 4;
      } else {
        r->left += 4;
        r->right -= 4;
        r->top += top + 4;
        r->bottom -= 4;
      }
      return 0;
    }
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace tl::cc
