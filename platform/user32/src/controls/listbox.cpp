// The "ListBox" class and the combo box's drop-down list "ComboLBox": ANSI
// items with item data, sorted by CompareStringA when LBS_SORT asks (an item
// goes after the items equal to it), single, multiple or extended selection
// by mouse and keys with Shift and Ctrl. LBN_SELCHANGE and LBN_DBLCLK
// report a user's action only: the LB_* messages a program sends change
// the selection silently.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal/controls.h"
#include "internal/dialog.h"

namespace tl::ui {

namespace {

// Runs a list window over one ListData record, which WM_NCCREATE allocates, window slot 0 holds
// and WM_NCDESTROY frees. ListBoxProc hands a message to ListBoxCore and then brings the scroll
// bar in line with the record, so the handlers change items and top without touching the bar.
// Clicks and keys go through UserChoose, which alters the selection, compares it with the one
// before and notifies the parent. The LB_* handlers write the same record directly. Positions are
// plain item indices, so inserting and deleting must shift the caret and the anchor.
struct Item {
  std::string text;
  LPARAM data = 0;
  bool selected = false;
};

// The state of one list window. The caret and the anchor are item indices, or -1 for none, and top
// is the first row drawn. The selection lives in the items themselves, so no separate current
// index has to be kept in step.
struct ListData {
  std::vector<Item> items;
  int caret = -1;   // the focus item
  int anchor = -1;  // where a Shift selection starts
  int top = 0;
  int itemHeight = 13;
  HFONT font = nullptr;
  HWND combo = nullptr;  // the combo box of a drop-down list
  bool focused = false;
  bool bar = false;  // made with WS_VSCROLL: the bar follows the items
};

ListData* Data(HWND h) { return reinterpret_cast<ListData*>(GetWindowLongPtrA(h, 0)); }
LONG Style(HWND h) { return GetWindowLongA(h, GWL_STYLE); }
bool Multi(HWND h) { return Style(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }
// A negative index becomes a huge value when it is made unsigned, so this one comparison rejects
// both ends.
bool Valid(const ListData* d, WPARAM i) { return static_cast<size_t>(i) < d->items.size(); }

void Notify(HWND h, ListData* d, UINT code) {
  if (d->combo) return;  // a drop-down list's combo box reports for it
  if (Style(h) & LBS_NOTIFY) NotifyParent(h, code);
}

// Counts whole rows, and at least one: a client height of 100 with rows of 13 gives 7, and a
// height of 10 still gives 1, so that paging keeps moving.
int Visible(HWND h, const ListData* d) {
  RECT r;
  GetClientRect(h, &r);
  return std::max(1, static_cast<int>(r.bottom - r.top) / std::max(1, d->itemHeight));
}

// Scrolls no further than needed to show item i. With top 0 and 7 visible rows, item 9 moves top
// to 9 - 7 + 1 = 3, so rows 3 to 9 show; with top 5, item 2 becomes the top row.
void EnsureVisible(HWND h, ListData* d, int i) {
  if (i < 0) return;
  int n = Visible(h, d);
  if (i < d->top) d->top = i;
  if (i >= d->top + n) d->top = i - n + 1;
}

void UpdateItemHeight(HWND h, ListData* d) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, ControlFont(h));
  TEXTMETRICA tm{};
  if (GetTextMetricsA(dc, &tm) && tm.tmHeight > 0) d->itemHeight = static_cast<int>(tm.tmHeight);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
}

// Without LBS_NOINTEGRALHEIGHT a list box (not a combo box's list) holds
// whole rows only: its height shrinks to the rows that fit, plus its frame.
// One that is lower than a row keeps its height.
void FitRows(HWND h, const ListData* d) {
  if (d->combo || (Style(h) & LBS_NOINTEGRALHEIGHT) || IsIconic(h)) return;
  RECT c, w;
  GetClientRect(h, &c);
  GetWindowRect(h, &w);
  int rowH = std::max(1, d->itemHeight);
  int client = static_cast<int>(c.bottom - c.top);
  // With rows of 13 and a client height of 100, extra is 9, and the window loses 9 pixels to leave
  // 91 for 7 rows. The WM_SIZE that follows finds no remainder, which ends the recursion.
  int extra = client % rowH;
  if (client < rowH || extra == 0) return;
  SetWindowPos(h, nullptr, 0, 0, static_cast<int>(w.right - w.left), static_cast<int>(w.bottom - w.top) - extra,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int Insert(HWND h, ListData* d, int at, const char* text) {
  Item it;
  it.text = text ? text : "";
  if (at < 0 || static_cast<size_t>(at) > d->items.size()) at = static_cast<int>(d->items.size());
  d->items.insert(d->items.begin() + at, it);
  // Both marks stay with their item: a caret on 3 moves to 4 when something goes in at 3 or
  // before. A mark of -1 is below the insertion index and stays.
  if (d->caret >= at) ++d->caret;
  if (d->anchor >= at) ++d->anchor;
  InvalidateRect(h, nullptr, TRUE);
  return at;
}

// Stops at the first item greater than the text and so passes equal ones: "PEAR" added to "apple",
// "pear" gets index 2. The scan relies on the items being in order already, which LB_INSERTSTRING
// does not keep up.
int SortedPlace(const ListData* d, const char* text) {
  int i = 0;
  for (; i < static_cast<int>(d->items.size()); ++i) {
    int c = CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, d->items[static_cast<size_t>(i)].text.c_str(), -1,
                           text, -1);
    if (c == CSTR_GREATER_THAN) break;
  }
  return i;
}

// Case-insensitive match of a whole text or of its beginning.
bool Matches(const std::string& item, const char* s, bool exact) {
  size_t n = strlen(s);
  if (exact ? item.size() != n : item.size() < n) return false;
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, item.c_str(), static_cast<int>(n), s,
                        static_cast<int>(n)) == CSTR_EQUAL;
}

// Searches in a circle that begins behind the given item and tests that item last: with 4 items
// and after = 2 the order is 3, 0, 1, 2. An index out of range counts as -1, so the search begins
// at item 0.
int Find(const ListData* d, int after, const char* s, bool exact) {
  int n = static_cast<int>(d->items.size());
  if (!n || !s) return LB_ERR;
  int start = after < -1 || after >= n ? -1 : after;
  for (int k = 1; k <= n; ++k) {
    int i = (start + k) % n;
    if (Matches(d->items[static_cast<size_t>(i)].text, s, exact)) return i;
  }
  return LB_ERR;
}

void SelectOnly(ListData* d, int i) {
  for (size_t k = 0; k < d->items.size(); ++k) d->items[k].selected = static_cast<int>(k) == i;
}

std::vector<bool> Selection(const ListData* d) {
  std::vector<bool> s;
  for (const Item& it : d->items) s.push_back(it.selected);
  return s;
}

// A user's move to item i (click or key): selects as the style says and
// reports a change.
void UserChoose(HWND h, ListData* d, int i, bool shift, bool ctrl, bool toggle) {
  if (!Valid(d, static_cast<WPARAM>(i))) return;
  std::vector<bool> before = Selection(d);
  LONG st = Style(h);
  if (st & LBS_EXTENDEDSEL) {
    // The anchor stays put during Shift moves, so they pivot on it: anchor 2 and a move to 5
    // select 2 to 5, and a next move to 0 selects 0 to 2. Ctrl as well keeps what was selected
    // outside the range. Without an anchor the move is treated as one without Shift.
    if (shift && d->anchor >= 0) {
      if (!ctrl) SelectOnly(d, -1);
      int a = std::min(d->anchor, i), b = std::max(d->anchor, i);
      for (int k = a; k <= b; ++k) d->items[static_cast<size_t>(k)].selected = true;
    } else if (ctrl) {
      if (toggle) d->items[static_cast<size_t>(i)].selected = !d->items[static_cast<size_t>(i)].selected;
      d->anchor = i;
    } else {
      SelectOnly(d, i);
      d->anchor = i;
    }
  } else if (st & LBS_MULTIPLESEL) {
    if (toggle) d->items[static_cast<size_t>(i)].selected = !d->items[static_cast<size_t>(i)].selected;
  } else {
    SelectOnly(d, i);
  }
  d->caret = i;
  EnsureVisible(h, d, i);
  InvalidateRect(h, nullptr, TRUE);
  if (Selection(d) != before) Notify(h, d, LBN_SELCHANGE);
}

void Paint(HWND h) {
  ListData* d = Data(h);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc || !d) {
    EndPaint(h, &ps);
    return;
  }
  RECT r;
  GetClientRect(h, &r);
  HBRUSH bg = ControlBrush(h, dc, WM_CTLCOLORLISTBOX);
  FillRect(dc, &r, bg);
  if ((Style(h) & WS_BORDER) && !d->combo) {
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
    InflateRect(&r, -2, -2);
  }
  HGDIOBJ old = SelectObject(dc, ControlFont(h));
  SetBkMode(dc, TRANSPARENT);
  // Read after ControlBrush, so a text colour set on the DC during that call is the one the
  // unselected rows go back to.
  COLORREF text = GetTextColor(dc);
  int y = r.top;
  for (size_t i = static_cast<size_t>(std::max(0, d->top)); i < d->items.size() && y < r.bottom; ++i) {
    RECT row{r.left, y, r.right, y + d->itemHeight};
    if (d->items[i].selected) {
      FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(dc, text);
    }
    RECT tr = row;
    tr.left += 2;
    DrawTextA(dc, d->items[i].text.c_str(), static_cast<int>(d->items[i].text.size()), &tr,
              DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
    if (d->focused && static_cast<int>(i) == d->caret) DrawFocusRect(dc, &row);
    y += d->itemHeight;
  }
  SelectObject(dc, old);
  EndPaint(h, &ps);
}

// Maps a client y to an item: with top 3 and rows of 13, y = 30 is row 2 and so item 5. Space
// below the last item gives -1, which the mouse code takes as no hit.
int IndexAt(HWND h, ListData* d, int y) {
  int i = d->top + y / std::max(1, d->itemHeight);
  return Valid(d, static_cast<WPARAM>(i)) ? i : -1;
}

// The vertical bar shows the items against the rows that fit; it is hidden
// while every item fits unless LBS_DISABLENOSCROLL keeps it.
void SyncBar(HWND h, ListData* d) {
  if (!d->bar) return;
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
  if (Style(h) & LBS_DISABLENOSCROLL) si.fMask |= SIF_DISABLENOSCROLL;
  // The range counts items and the page counts rows, so 20 items and 7 rows give a range of 0 to
  // 19 and a last position of 13. With 7 items the page covers the range and nothing is left to
  // scroll.
  si.nMax = std::max(0, static_cast<int>(d->items.size()) - 1);
  si.nPage = static_cast<UINT>(Visible(h, d));
  si.nPos = d->top;
  SetScrollInfo(h, SB_VERT, &si, TRUE);
}

void Scroll(HWND h, ListData* d, WPARAM w) {
  int n = Visible(h, d), count = static_cast<int>(d->items.size());
  int top = d->top;
  switch (LOWORD(w)) {
    case SB_LINEUP:
      --top;
      break;
    case SB_LINEDOWN:
      ++top;
      break;
    case SB_PAGEUP:
      top -= n;
      break;
    case SB_PAGEDOWN:
      top += n;
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      // The track position has 32 bits, while the one packed into the message has 16 and would be
      // cut off past item 65535.
      top = GetScrollInfo(h, SB_VERT, &si) ? si.nTrackPos : HIWORD(w);
      break;
    }
    case SB_TOP:
      top = 0;
      break;
    case SB_BOTTOM:
      top = count;
      break;
    default:
      return;
  }
  // The last top row still fills the view: 20 items with 7 rows stop at 13. SB_BOTTOM depends on
  // this clamp, as it asks for the item count itself.
  top = std::clamp(top, 0, std::max(0, count - n));
  if (top == d->top) return;
  d->top = top;
  InvalidateRect(h, nullptr, TRUE);
}

LRESULT ListBoxCore(HWND h, UINT msg, WPARAM w, LPARAM l);

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  LRESULT r = ListBoxCore(h, msg, w, l);
  // The record is fetched again because handling the message can have freed it. Painting changes
  // neither the items nor top, so the bar needs no update then.
  if (msg != WM_NCDESTROY && msg != WM_NCPAINT && msg != WM_PAINT)
    if (ListData* d = Data(h)) SyncBar(h, d);
  return r;
}

namespace {

LRESULT ListBoxCore(HWND h, UINT msg, WPARAM w, LPARAM l) {
  ListData* d = Data(h);
  // Messages that come before the record exists or after it is gone get the default treatment, so
  // the cases below WM_NCCREATE use d without a test.
  if (!d && msg != WM_NCCREATE) return DefWindowProcA(h, msg, w, l);
  switch (msg) {
    case WM_NCCREATE: {
      auto* nd = new (std::nothrow) ListData;
      if (!nd) return FALSE;
      auto* cs = reinterpret_cast<const CREATESTRUCTA*>(l);
      char cls[16] = {};
      GetClassNameA(h, cls, sizeof cls);
      if (cs && CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, cls, -1, "ComboLBox", -1) == CSTR_EQUAL)
        nd->combo = static_cast<HWND>(cs->lpCreateParams);
      nd->bar = cs && (cs->style & WS_VSCROLL);
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nd));
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_CREATE:
      UpdateItemHeight(h, d);
      FitRows(h, d);
      return 0;
    case WM_SIZE:
      FitRows(h, d);
      return DefWindowProcA(h, msg, w, l);
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(w);
      UpdateItemHeight(h, d);
      FitRows(h, d);
      if (LOWORD(l)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h);
      return 0;
    case WM_VSCROLL:
      Scroll(h, d, w);
      return 0;
    case WM_SETFOCUS:
      d->focused = true;
      if (d->caret < 0 && !d->items.empty()) d->caret = 0;
      InvalidateRect(h, nullptr, TRUE);
      DialogFocusMoved(h);
      Notify(h, d, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      d->focused = false;
      InvalidateRect(h, nullptr, TRUE);
      Notify(h, d, LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!d->combo && GetFocus() != h) SetFocus(h);
      int i = IndexAt(h, d, GET_Y_LPARAM(l));
      bool shift = w & MK_SHIFT, ctrl = w & MK_CONTROL;
      if (i >= 0 && msg == WM_LBUTTONDOWN) UserChoose(h, d, i, shift, ctrl, true);
      if (i >= 0 && msg == WM_LBUTTONDBLCLK) Notify(h, d, LBN_DBLCLK);
      // Sent after UserChoose, so the new selection is in place when the combo box hears of the
      // click. A click that hit no item passes 0 and -1.
      if (d->combo && msg == WM_LBUTTONDOWN) SendMessageA(d->combo, kMsgComboListDone, i >= 0, i);
      return 0;
    }
    case WM_KEYDOWN: {
      bool shift = GetKeyState(VK_SHIFT) & 0x8000, ctrl = GetKeyState(VK_CONTROL) & 0x8000;
      int n = static_cast<int>(d->items.size());
      if (!n) return 0;
      int to = d->caret < 0 ? 0 : d->caret;
      int page = Visible(h, d);
      switch (w) {
        case VK_UP:
          to = std::max(0, to - 1);
          break;
        case VK_DOWN:
          // With no caret yet, Down goes to item 0 instead of skipping to 1.
          to = std::min(n - 1, d->caret < 0 ? 0 : to + 1);
          break;
        case VK_HOME:
          to = 0;
          break;
        case VK_END:
          to = n - 1;
          break;
        case VK_PRIOR:
          to = std::max(0, to - page);
          break;
        case VK_NEXT:
          to = std::min(n - 1, to + page);
          break;
        case VK_SPACE:
          if (Multi(h)) UserChoose(h, d, to, false, true, true);
          return 0;
        case VK_RETURN:
        case VK_ESCAPE:
          if (d->combo) SendMessageA(d->combo, kMsgComboListDone, w == VK_RETURN, d->caret);
          return 0;
        default:
          return 0;
      }
      if ((Style(h) & LBS_MULTIPLESEL) || ((Style(h) & LBS_EXTENDEDSEL) && ctrl && !shift)) {
        d->caret = to;  // the focus moves; the selection stays
        EnsureVisible(h, d, to);
        InvalidateRect(h, nullptr, TRUE);
      } else {
        UserChoose(h, d, to, shift, false, false);
      }
      return 0;
    }
    case WM_CHAR: {
      char s[2] = {static_cast<char>(w), 0};
      if (static_cast<unsigned char>(w) < 0x20) return 0;
      // The search begins behind the caret and wraps, so typing the same letter again walks
      // through the items that begin with it.
      int i = Find(d, d->caret, s, false);
      if (i >= 0) UserChoose(h, d, i, false, false, false);
      return 0;
    }
    case LB_ADDSTRING: {
      const char* s = reinterpret_cast<const char*>(l);
      int at = (Style(h) & LBS_SORT) ? SortedPlace(d, s ? s : "") : -1;
      return Insert(h, d, at, s);
    }
    case LB_INSERTSTRING: {
      int at = static_cast<int>(w);
      // An index equal to the count is allowed and appends, as -1 does; anything beyond that or
      // below -1 inserts nothing. LBS_SORT is not consulted here.
      if (at != -1 && static_cast<size_t>(at) > d->items.size()) return LB_ERR;
      return Insert(h, d, at, reinterpret_cast<const char*>(l));
    }
    case LB_DELETESTRING: {
      if (!Valid(d, w)) return LB_ERR;
      int i = static_cast<int>(w);
      d->items.erase(d->items.begin() + i);
      // A caret behind the deleted item moves down with its own item. A caret on the deleted item
      // keeps its index and lands on the next one, or on the new last one: deleting item 4 of 5
      // turns caret 4 into 3. Deleting the only item gives -1.
      if (d->caret > i || d->caret >= static_cast<int>(d->items.size())) --d->caret;
      if (d->anchor > i || d->anchor >= static_cast<int>(d->items.size())) --d->anchor;
      d->top = std::min(d->top, std::max(0, static_cast<int>(d->items.size()) - 1));
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(d->items.size());
    }
    case LB_RESETCONTENT:
      d->items.clear();
      d->caret = d->anchor = -1;
      d->top = 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT:
      return static_cast<LRESULT>(d->items.size());
    case LB_SETCURSEL: {
      if (Multi(h)) return LB_ERR;
      int i = static_cast<int>(w);
      if (i != -1 && !Valid(d, w)) return LB_ERR;
      SelectOnly(d, i);
      d->caret = i;
      EnsureVisible(h, d, i);
      InvalidateRect(h, nullptr, TRUE);
      // Clearing with -1 succeeds and still returns LB_ERR, so for that index the result does not
      // tell failure from success.
      return i == -1 ? LB_ERR : i;
    }
    case LB_GETCURSEL:
      if (Multi(h)) return d->caret;
      for (size_t i = 0; i < d->items.size(); ++i)
        if (d->items[i].selected) return static_cast<LRESULT>(i);
      return LB_ERR;
    case LB_SETSEL: {
      if (!Multi(h)) return LB_ERR;
      // The index comes in l and the new state in w; -1 addresses all items and leaves the caret
      // alone.
      int i = static_cast<int>(l);
      if (i == -1) {
        for (Item& it : d->items) it.selected = w != 0;
      } else {
        if (!Valid(d, static_cast<WPARAM>(i))) return LB_ERR;
        d->items[static_cast<size_t>(i)].selected = w != 0;
        d->caret = i;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_SELITEMRANGE: {
      if (!Multi(h)) return LB_ERR;
      // The ends are the 16-bit halves of l, in either order and both included. The loop stops at
      // the end of the list, so 2 to 90 in a list of 10 items sets 2 to 9.
      int a = LOWORD(l), b = HIWORD(l);
      if (a > b) std::swap(a, b);
      for (int i = a; i <= b && Valid(d, static_cast<WPARAM>(i)); ++i)
        d->items[static_cast<size_t>(i)].selected = w != 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETSEL:
      return Valid(d, w) ? (d->items[w].selected ? 1 : 0) : LB_ERR;
    case LB_GETSELCOUNT: {
      if (!Multi(h)) return LB_ERR;
      return std::count_if(d->items.begin(), d->items.end(), [](const Item& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
      if (!Multi(h)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(l);
      int n = 0;
      for (size_t i = 0; i < d->items.size() && n < static_cast<int>(w); ++i)
        if (d->items[i].selected) {
          if (out) out[n] = static_cast<int>(i);
          ++n;
        }
      return n;
    }
    case LB_GETTEXT:
      if (!Valid(d, w)) return LB_ERR;
      // Copies the terminator too, so the buffer must hold LB_GETTEXTLEN plus one; the returned
      // length leaves it out.
      if (l) memcpy(reinterpret_cast<char*>(l), d->items[w].text.c_str(), d->items[w].text.size() + 1);
      return static_cast<LRESULT>(d->items[w].text.size());
    case LB_GETTEXTLEN:
      return Valid(d, w) ? static_cast<LRESULT>(d->items[w].text.size()) : LB_ERR;
    case LB_SETITEMDATA:
      if (!Valid(d, w)) return LB_ERR;
      d->items[w].data = l;
      return TRUE;
    case LB_GETITEMDATA:
      return Valid(d, w) ? d->items[w].data : LB_ERR;
    case LB_FINDSTRING:
      return Find(d, static_cast<int>(w), reinterpret_cast<const char*>(l), false);
    case LB_FINDSTRINGEXACT:
      return Find(d, static_cast<int>(w), reinterpret_cast<const char*>(l), true);
    case LB_SELECTSTRING: {
      int i = Find(d, static_cast<int>(w), reinterpret_cast<const char*>(l), false);
      if (i < 0) return LB_ERR;
      if (!Multi(h)) SelectOnly(d, i);
      d->caret = i;
      EnsureVisible(h, d, i);
      InvalidateRect(h, nullptr, TRUE);
      return i;
    }
    case LB_SETTOPINDEX:
      if (!Valid(d, w) && !(w == 0 && d->items.empty())) return LB_ERR;
      d->top = static_cast<int>(w);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETTOPINDEX:
      return d->top;
    case LB_SETCARETINDEX:
      if (!Valid(d, w)) return LB_ERR;
      d->caret = static_cast<int>(w);
      EnsureVisible(h, d, d->caret);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETCARETINDEX:
      return d->caret;
    case LB_SETANCHORINDEX:
      if (!Valid(d, w)) return LB_ERR;
      d->anchor = static_cast<int>(w);
      return 0;
    case LB_GETANCHORINDEX:
      return d->anchor;
    case LB_GETITEMHEIGHT:
      return d->itemHeight;
    case LB_SETITEMHEIGHT:
      // Zero is refused because Paint moves down by this height to reach the bottom and end its
      // loop.
      if (LOWORD(l) == 0 || LOWORD(l) > 255) return LB_ERR;
      d->itemHeight = LOWORD(l);
      FitRows(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETITEMRECT: {
      if (!Valid(d, w) || !l) return LB_ERR;
      RECT c;
      GetClientRect(h, &c);
      int y = (static_cast<int>(w) - d->top) * d->itemHeight;
      *reinterpret_cast<RECT*>(l) = RECT{0, y, c.right, y + d->itemHeight};
      return 0;
    }
    case LB_ITEMFROMPOINT: {
      int i = d->top + GET_Y_LPARAM(l) / std::max(1, d->itemHeight);
      bool outside = !Valid(d, static_cast<WPARAM>(i));
      // A point below the items reports the last one, with 1 in the high word: 4 items and a point
      // on row 6 give 3 and 1. An empty list gives 0 and 1.
      if (outside) i = std::max(0, static_cast<int>(d->items.size()) - 1);
      return MAKELONG(i, outside ? 1 : 0);
    }
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace

}  // namespace tl::ui
