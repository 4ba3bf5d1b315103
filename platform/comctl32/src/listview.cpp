// "SysListView32" in report view, with its header "SysHeader32"
// (LVS_NOCOLUMNHEADER hides it). Items hold a text per column, an image, a
// parameter and a state; every change of state is asked (LVN_ITEMCHANGING)
// and told (LVN_ITEMCHANGED with the old and new state), whether a click, a
// key or LVM_SETITEMSTATE made it. Selection follows the platform's
// clicks: plain, Ctrl (toggle), Shift (range from the anchor); one item
// has the focus. A drop target (LVIS_DROPHILITED) is drawn lit as a
// selected item is. Deleting an item, all items or the control tells the
// parent each item's lParam (LVN_DELETEITEM). Owner-drawn rows
// (LVS_OWNERDRAWFIXED) are measured once and drawn by the parent
// (WM_DRAWITEM per visible row). Rows are as tall as the font or the small
// image, whichever is taller. A text set as LPSTR_TEXTCALLBACK is asked of
// the parent each time it is needed (LVN_GETDISPINFO), in the ANSI or the
// Unicode form the parent answered WM_NOTIFYFORMAT with.
//
// Columns wider together than the client area scroll sideways: a
// horizontal bar shows the columns' width against the client's, and rows,
// header, hit tests and item rectangles move left by the scrolled pixels
// (scrollX). The two bars take room from each other, so each is set again
// when the other comes or goes.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal/controls.h"

namespace tl::cc {

namespace {

// HeaderProc sends this and ListViewCore turns it into LVN_COLUMNCLICK for the parent. Its value,
// 0x400 + 0x1F0 = 0x5F0, lies below the LVM_ messages, which start at 0x1000, so the two cannot be
// confused.
constexpr UINT kMsgHeaderClick = WM_USER + 0x1F0;  // header to its list view: column wParam clicked

struct Column {
  std::string text;
  int width = 50;
  int fmt = LVCFMT_LEFT;
};

// Both vectors may be shorter than the list's columns. A cell past the end of `texts` reads as
// empty, and one past the end of `callback` counts as having its own text.
struct Row {
  std::vector<std::string> texts;
  std::vector<bool> callback;  // per column: the parent gives the text
  int image = -1;
  LPARAM param = 0;
  UINT state = 0;
};

// The whole state of one control. WM_NCCREATE allocates it and keeps the pointer in the window's
// extra bytes, WM_NCDESTROY frees it, and the header window reads it through its parent instead of
// keeping columns of its own.
struct ListView {
  std::vector<Column> cols;
  std::vector<Row> rows;
  // Index of the first row shown; rows scroll by whole rows, columns by pixels.
  int top = 0;
  int scrollX = 0;  // pixels of the columns scrolled past the left side
  // The fixed end of a Shift range. It is -1 until a plain or Ctrl choice sets it.
  int anchor = -1;
  int rowHeight = 0;  // 0: not measured yet
  // `small` is drawn beside the first column and can make rows taller. The other two are held for
  // the application and handed back on request, and they are not drawn.
  HIMAGELIST small = nullptr, normal = nullptr, stateList = nullptr;
  // CLR_NONE in `bk` paints as the system's window colour and CLR_DEFAULT in `text` as its window
  // text colour. `textBk` is stored and returned but takes no part in painting.
  COLORREF bk = 0, text = 0, textBk = CLR_NONE;
  HWND header = nullptr;
  HFONT font = nullptr;
  bool unicodeParent = false;
  // Kept by WM_SETFOCUS and WM_KILLFOCUS; it decides whether the focus rectangle shows and whether
  // a selection shows without LVS_SHOWSELALWAYS.
  bool focused = false;
  // The rows' known order of their first texts, as a sorted list view
  // inserts: 1 ascending, -1 descending, 0 not known. A known order lets an
  // insertion find its place by halving instead of reading every row.
  int order = 0;
};

// Null before WM_NCCREATE has stored the pointer and again after WM_NCDESTROY has cleared it, so
// code that can run at those times must check.
ListView* Data(HWND h) { return reinterpret_cast<ListView*>(GetWindowLongPtrA(h, 0)); }
LONG Style(HWND h) { return GetWindowLongA(h, GWL_STYLE); }
bool Valid(const ListView* v, int i) { return i >= 0 && i < static_cast<int>(v->rows.size()); }

// Read from the header's real window, so it agrees with the size SyncHeader last gave it. With the
// header switched off by style the rows begin at the top of the client area.
int HeaderHeight(HWND h, ListView* v) {
  if (!v->header || (Style(h) & LVS_NOCOLUMNHEADER)) return 0;
  RECT r;
  GetWindowRect(v->header, &r);
  return static_cast<int>(r.bottom - r.top);
}

// The fallback of 13 keeps the height positive when the metrics cannot be read, which matters
// because row heights are divided by.
int TextHeight(HWND h) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return static_cast<int>(tm.tmHeight > 0 ? tm.tmHeight : 13);
}

// Example: a 13-pixel font and a 16-pixel icon give max(13 + 2, 16 + 1) = 17. Only an owner-drawn
// height is stored; any other is worked out at each call and so follows the current font and image
// list. The result must stay above 0, as PerPage and HitRow divide by it.
int RowHeight(HWND h, ListView* v) {
  if (v->rowHeight) return v->rowHeight;
  int ht = TextHeight(h) + 2;
  int cx = 0, cy = 0;
  if (v->small && ImageList_GetIconSize(v->small, &cx, &cy)) ht = std::max(ht, cy + 1);
  if (Style(h) & LVS_OWNERDRAWFIXED) {
    // Measured once, by the parent.
    MEASUREITEMSTRUCT mi{ODT_LISTVIEW, static_cast<UINT>(GetDlgCtrlID(h)), 0, 0, static_cast<UINT>(ht), 0};
    // itemHeight already holds the default height, so a parent that ignores the message leaves a
    // usable value.
    if (HWND parent = GetParent(h)) SendMessageA(parent, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
    ht = std::max<int>(1, static_cast<int>(mi.itemHeight));
    v->rowHeight = ht;
  }
  return ht;
}

// Counts whole rows only: a client height of 200 with a 21-pixel header and 17-pixel rows gives
// 179 / 17 = 10. At least 1 is returned, so that paging still moves in a window too low for one
// row.
int PerPage(HWND h, ListView* v) {
  RECT r;
  GetClientRect(h, &r);
  return std::max(1, (static_cast<int>(r.bottom) - HeaderHeight(h, v)) / RowHeight(h, v));
}

// The parent's handler runs before this returns and may call back into the control, so rows can
// have been added or deleted by then. Without a parent the answer is 0, which callers take as no
// objection.
LRESULT NotifyParent(HWND h, NMHDR* n, UINT code) {
  n->hwndFrom = h;
  n->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  n->code = code;
  HWND parent = GetParent(h);
  return parent ? SendMessageA(parent, WM_NOTIFY, n->idFrom, reinterpret_cast<LPARAM>(n)) : 0;
}

// The lParam is looked up when the notification is sent, so a deletion has to be told while the
// row still exists. An index that is no row, such as -1, carries 0.
LRESULT NotifyItem(HWND h, ListView* v, UINT code, int item, UINT oldState = 0, UINT newState = 0, UINT changed = 0,
                   int sub = 0) {
  NMLISTVIEW n{};
  n.iItem = item;
  n.iSubItem = sub;
  n.uOldState = oldState;
  n.uNewState = newState;
  n.uChanged = changed;
  n.lParam = Valid(v, item) ? v->rows[static_cast<size_t>(item)].param : 0;
  return NotifyParent(h, &n.hdr, code);
}

// Sets a cell's text, or marks it as the parent's to give.
void SetCell(Row& r, size_t sub, LPCSTR text) {
  // The vectors grow separately, because a row starts with texts but no callback entries.
  if (sub >= r.texts.size()) r.texts.resize(sub + 1);
  if (sub >= r.callback.size()) r.callback.resize(sub + 1, false);
  // LPSTR_TEXTCALLBACKA is a marker value, not an address to read, so it is compared and never
  // copied from. A marked cell keeps an empty text of its own, and a null text empties the cell.
  r.callback[sub] = text == LPSTR_TEXTCALLBACKA;
  r.texts[sub] = (text && text != LPSTR_TEXTCALLBACKA) ? text : "";
}

// A cell's text: its own, or the one the parent gives for it now.
std::string CellText(HWND h, ListView* v, int i, size_t sub) {
  // The index is checked at each call because a caller such as Paint asks for several cells in
  // turn, and the parent may delete rows while answering for one of them.
  if (!Valid(v, i)) return std::string();
  // `r` must not be used after the notifications below: the parent may insert or delete rows in
  // its handler, which would leave the reference dangling.
  const Row& r = v->rows[static_cast<size_t>(i)];
  if (sub >= r.callback.size() || !r.callback[sub]) return sub < r.texts.size() ? r.texts[sub] : std::string();
  constexpr int kMax = 260;
  if (v->unicodeParent) {
    // Zeroed and one longer than the size told to the parent, so an untouched buffer reads as an
    // empty text and a full one still ends.
    WCHAR buf[kMax + 1] = {};
    NMLVDISPINFOW n{};
    n.item.mask = LVIF_TEXT;
    n.item.iItem = i;
    n.item.iSubItem = static_cast<int>(sub);
    n.item.pszText = buf;
    n.item.cchTextMax = kMax;
    n.item.lParam = r.param;
    NotifyParent(h, &n.hdr, LVN_GETDISPINFOW);
    // The parent may point at its own text instead of filling the buffer.
    const WCHAR* t = (n.item.pszText && n.item.pszText != LPSTR_TEXTCALLBACKW) ? n.item.pszText : buf;
    // The length is counted only up to kMax, since the text may lie in the parent's own memory and
    // be longer than the buffer.
    int len = 0;
    while (len < kMax && t[len]) ++len;
    // The first call gives the number of bytes needed and the second fills them. As the length is
    // passed explicitly, no terminator is counted or written.
    int bytes = WideCharToMultiByte(CP_ACP, 0, t, len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, t, len, out.data(), bytes, nullptr, nullptr);
    return out;
  }
  char buf[kMax + 1] = {};
  NMLVDISPINFOA n{};
  n.item.mask = LVIF_TEXT;
  n.item.iItem = i;
  n.item.iSubItem = static_cast<int>(sub);
  n.item.pszText = buf;
  n.item.cchTextMax = kMax;
  n.item.lParam = r.param;
  NotifyParent(h, &n.hdr, LVN_GETDISPINFOA);
  const char* t = (n.item.pszText && n.item.pszText != LPSTR_TEXTCALLBACKA) ? n.item.pszText : buf;
  return std::string(t, strnlen(t, kMax));
}

int ColumnsWidth(const ListView* v) {
  int width = 0;
  for (const Column& col : v->cols) width += col.width;
  return width;
}

// Not clipped: a row above `top` gets a position above the first visible row. With a 21-pixel
// header, 17-pixel rows and top 3, row 5 starts at 21 + 2 * 17 = 55. Sideways the row covers the
// columns or the client, whichever is wider: 300 pixels of columns scrolled by 50 in a 200-pixel
// client run from -50 to 250.
RECT RowRect(HWND h, ListView* v, int i) {
  RECT c;
  GetClientRect(h, &c);
  int rh = RowHeight(h, v);
  int y = HeaderHeight(h, v) + (i - v->top) * rh;
  return RECT{-v->scrollX, y, std::max<LONG>(ColumnsWidth(v), c.right) - v->scrollX, y + rh};
}

// Only marks the client area; the drawing waits for WM_PAINT, so a handler that changes many rows
// still causes one repaint.
void Redraw(HWND h) { InvalidateRect(h, nullptr, TRUE); }

// Changes an item's state under `mask`, asking first and telling after.
bool SetState(HWND h, ListView* v, int i, UINT state, UINT mask) {
  // `i` must be a valid row, which callers check or ensure by their loop bounds.
  Row& r = v->rows[static_cast<size_t>(i)];
  // Bits outside `mask` keep their value. A row that is focused and selected (1 | 2 = 3), given
  // state 0 under the mask LVIS_SELECTED (2), becomes 1: still focused, no longer selected.
  UINT now = (r.state & ~mask) | (state & mask);
  // A state that would not change sends no notifications and counts as success, so callers may
  // loop over all rows and the parent hears only of real changes.
  if (now == r.state) return true;
  UINT old = r.state;
  // Any answer but 0 vetoes the change: the row keeps its state and LVN_ITEMCHANGED is not sent.
  if (NotifyItem(h, v, LVN_ITEMCHANGING, i, old, now, LVIF_STATE)) return false;
  r.state = now;
  NotifyItem(h, v, LVN_ITEMCHANGED, i, old, now, LVIF_STATE);
  Redraw(h);
  return true;
}

// The platform's rules for a state set by anyone: one focused item, one
// selected item for a single-selection list.
bool ApplyState(HWND h, ListView* v, int i, UINT state, UINT mask) {
  // -1 addresses every row. Each is asked and told separately, and the result is true even when
  // the parent vetoed some of them.
  if (i == -1) {
    for (int k = 0; k < static_cast<int>(v->rows.size()); ++k) SetState(h, v, k, state, mask);
    return true;
  }
  if (!Valid(v, i)) return false;
  // The row losing the focus is handled before row i, so the parent hears of the loss first and of
  // the gain second. The selection of a single-selection list is handed over in the same order
  // below.
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
    for (int k = 0; k < static_cast<int>(v->rows.size()); ++k)
      if (k != i && (v->rows[static_cast<size_t>(k)].state & LVIS_FOCUSED)) SetState(h, v, k, 0, LVIS_FOCUSED);
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (Style(h) & LVS_SINGLESEL))
    for (int k = 0; k < static_cast<int>(v->rows.size()); ++k)
      if (k != i && (v->rows[static_cast<size_t>(k)].state & LVIS_SELECTED)) SetState(h, v, k, 0, LVIS_SELECTED);
  return SetState(h, v, i, state, mask);
}

// Moves the view by the least that shows row i. With top 0 and 10 rows a page, row 12 gives top 12
// - 10 + 1 = 3, so rows 3 to 12 show. A page is taken in whole rows, so a row cut off at the
// bottom counts as not visible.
void EnsureVisible(HWND h, ListView* v, int i) {
  if (!Valid(v, i)) return;
  int n = PerPage(h, v);
  if (i < v->top) v->top = i;
  if (i >= v->top + n) v->top = i - n + 1;
  Redraw(h);
}

// The focus is found by its state bit and not kept as an index, so inserting, deleting and sorting
// rows need no correction for it.
int Focused(const ListView* v) {
  for (size_t k = 0; k < v->rows.size(); ++k)
    if (v->rows[k].state & LVIS_FOCUSED) return static_cast<int>(k);
  return -1;
}

// A user's choice of item i by click or key.
void UserSelect(HWND h, ListView* v, int i, bool shift, bool ctrl, bool toggle) {
  if (!Valid(v, i)) return;
  bool single = Style(h) & LVS_SINGLESEL;
  // With the anchor at 2 and row 5 chosen, rows 2 to 5 are selected and the rest cleared; Ctrl
  // held as well leaves the rest alone. The anchor does not move, so the next Shift choice pivots
  // on the same row.
  if (shift && !single && v->anchor >= 0) {
    int a = std::min(v->anchor, i), b = std::max(v->anchor, i);
    for (int k = 0; k < static_cast<int>(v->rows.size()); ++k) {
      bool in = k >= a && k <= b;
      if (!ctrl || in) SetState(h, v, k, in ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
  } else if (ctrl && !single) {
    // The mask keeps only the selection bit of the flipped state, so focus and other bits stay as
    // they are.
    if (toggle) SetState(h, v, i, v->rows[static_cast<size_t>(i)].state ^ LVIS_SELECTED, LVIS_SELECTED);
    v->anchor = i;
  } else {
    // The plain choice, which also serves a single-selection list whatever keys are held, and
    // Shift alone while there is no anchor yet. The other rows are cleared first, so the parent
    // hears the deselections before the selection.
    for (int k = 0; k < static_cast<int>(v->rows.size()); ++k)
      if (k != i) SetState(h, v, k, 0, LVIS_SELECTED);
    SetState(h, v, i, LVIS_SELECTED, LVIS_SELECTED);
    v->anchor = i;
  }
  // The focus moves to the chosen row in all three cases, even when Ctrl has just deselected it.
  ApplyState(h, v, i, LVIS_FOCUSED, LVIS_FOCUSED);
  EnsureVisible(h, v, i);
}

// The reverse of RowRect: with a 21-pixel header, 17-pixel rows and top 3, y = 60 gives 3 + 39 /
// 17 = 5. The header and the space below the last row give -1. The x position plays no part, so
// the space right of the columns still hits the row.
int HitRow(HWND h, ListView* v, int y) {
  int rh = RowHeight(h, v);
  int hy = HeaderHeight(h, v);
  if (y < hy) return -1;
  int i = v->top + (y - hy) / rh;
  return Valid(v, i) ? i : -1;
}

// Cuts the text to fit and always ends it: "column" into a buffer of 4 becomes "col". A null
// buffer or a size of 0 is left untouched.
void CopyText(const std::string& s, LPSTR out, int max) {
  if (!out || max <= 0) return;
  size_t n = std::min(s.size(), static_cast<size_t>(max - 1));
  memcpy(out, s.data(), n);
  out[n] = 0;
}

void Paint(HWND h, ListView* v) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) {
    EndPaint(h, &ps);
    return;
  }
  RECT c;
  GetClientRect(h, &c);
  COLORREF bkc = v->bk == CLR_NONE ? GetSysColor(COLOR_WINDOW) : v->bk;
  HBRUSH bk = CreateSolidBrush(bkc);
  // The whole background is filled here because WM_ERASEBKGND reports it as done without drawing
  // anything.
  FillRect(dc, &c, bk);
  DeleteObject(bk);
  HGDIOBJ oldFont = SelectObject(dc, FontOf(h));
  SetBkMode(dc, TRANSPARENT);
  bool showSel = v->focused || (Style(h) & LVS_SHOWSELALWAYS);
  bool owner = Style(h) & LVS_OWNERDRAWFIXED;
  // One row more than fits whole, so that a row cut off at the bottom edge is drawn too.
  int n = PerPage(h, v) + 1;
  for (int i = v->top; i < v->top + n && Valid(v, i); ++i) {
    const Row row = v->rows[static_cast<size_t>(i)];  // a copy: asking the parent for a text may change the rows
    RECT rr = RowRect(h, v, i);
    if (owner) {
      UINT st = 0;
      if ((row.state & LVIS_SELECTED) && showSel) st |= ODS_SELECTED;
      if ((row.state & LVIS_FOCUSED) && v->focused) st |= ODS_FOCUS;
      // The parent gets the row's index as item and its lParam as item data, and draws the
      // complete row: no text, image or focus rectangle is added afterwards.
      DRAWITEMSTRUCT di{
          ODT_LISTVIEW, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(i), ODA_DRAWENTIRE, st, h, dc,
          rr,           static_cast<ULONG_PTR>(row.param)};
      if (HWND parent = GetParent(h)) SendMessageA(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    // A drop target is lit as a selected row is, with or without the focus.
    bool sel = ((row.state & LVIS_SELECTED) && showSel) || (row.state & LVIS_DROPHILITED);
    int x = -v->scrollX;
    // A list without columns still draws its rows' first text, across the client's width.
    for (size_t col = 0; col < std::max<size_t>(v->cols.size(), 1); ++col) {
      int w = v->cols.empty() ? static_cast<int>(c.right) : v->cols[col].width;
      RECT cell{x, rr.top, x + w, rr.bottom};
      RECT label = cell;
      if (col == 0 && v->small) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(v->small, &cx, &cy);
        if (row.image >= 0)
          ImageList_Draw(v->small, row.image, dc, cell.left + 2, cell.top + (rr.bottom - rr.top - cy) / 2,
                         sel ? ILD_SELECTED : ILD_NORMAL);
        // The icon's room is kept even for a row without an image, so the first column's texts
        // line up.
        label.left += cx + 4;
      }
      // The highlight is painted once, at the first column and before any text. With several
      // columns it reaches the row's right end, so the later cells are drawn on top of it;
      // painting it per cell is not needed. The icon stays outside it and shows the selection
      // through ILD_SELECTED.
      if (sel && col == 0) {
        RECT hl = label;
        if (v->cols.size() > 1) hl.right = rr.right;
        FillRect(dc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      SetTextColor(dc, sel ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                           : (v->text == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : v->text));
      std::string t = CellText(h, v, i, col);
      RECT tr = label;
      tr.left += 2;
      tr.right -= 2;
      int fmt = v->cols.empty() ? LVCFMT_LEFT : v->cols[col].fmt;
      // The low two bits of the format hold the alignment; the mask keeps other format flags from
      // spoiling the comparison.
      DrawTextA(dc, t.c_str(), static_cast<int>(t.size()), &tr,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                    ((fmt & 3) == LVCFMT_RIGHT    ? DT_RIGHT
                     : (fmt & 3) == LVCFMT_CENTER ? DT_CENTER
                                                  : DT_LEFT));
      x += w;
    }
    // Drawn after all cells, so that neither highlight nor text covers it.
    if ((row.state & LVIS_FOCUSED) && v->focused) DrawFocusRect(dc, &rr);
  }
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

// Sets the header's height that HeaderHeight reads back: a 13-pixel font gives 13 + 8 = 21. The
// window always stays at x = 0 and as wide as the client; sideways scrolling changes only where
// HeaderProc draws its columns.
void SyncHeader(HWND h, ListView* v) {
  if (!v->header) return;
  RECT c;
  GetClientRect(h, &c);
  bool shown = !(Style(h) & LVS_NOCOLUMNHEADER) && (Style(h) & LVS_TYPEMASK) == LVS_REPORT;
  SetWindowPos(v->header, nullptr, 0, 0, c.right, TextHeight(h) + 8, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(v->header, shown ? SW_SHOWNA : SW_HIDE);
  InvalidateRect(v->header, nullptr, TRUE);
}

// `i` must be valid. The parent is told first, while the row and its lParam still exist. `order`
// needs no change, since taking a row out leaves the others in sequence.
void DeleteRow(HWND h, ListView* v, int i, bool notify) {
  if (notify) NotifyItem(h, v, LVN_DELETEITEM, i);
  v->rows.erase(v->rows.begin() + i);
  // Keeps the anchor inside the list: with 3 rows and the anchor at 2, a deletion leaves 2 rows
  // and the anchor at 1. Deleting the only row makes it -1, which means no anchor.
  if (v->anchor >= static_cast<int>(v->rows.size())) v->anchor = static_cast<int>(v->rows.size()) - 1;
  v->top = std::max(0, std::min(v->top, static_cast<int>(v->rows.size()) - 1));
}

// Rows go from the last to the first, so no remaining row shifts and each index told to the parent
// is still the row's own. WM_DESTROY uses this too, which is how destroying the control reports
// its items.
void DeleteAll(HWND h, ListView* v) {
  NMLISTVIEW n{};
  n.iItem = -1;
  bool quiet = NotifyParent(h, &n.hdr, LVN_DELETEALLITEMS) != 0;  // TRUE: no LVN_DELETEITEM each
  while (!v->rows.empty()) DeleteRow(h, v, static_cast<int>(v->rows.size()) - 1, !quiet);
  v->anchor = -1;
  v->top = 0;
  Redraw(h);
}

int Find(HWND h, ListView* v, int start, const LVFINDINFOA* f) {
  if (!f) return -1;
  int n = static_cast<int>(v->rows.size());
  // The search begins after `start`, or at row 0 for a negative one. With 5 rows and start 3,
  // LVFI_WRAP visits 4, 0, 1, 2, 3, coming to the starting row last; without it only row 4 is
  // visited.
  int from = start < 0 ? 0 : start + 1;
  int count = (f->flags & LVFI_WRAP) ? n : n - from;
  for (int k = 0; k < count; ++k) {
    int i = (from + k) % std::max(n, 1);
    const Row& r = v->rows[static_cast<size_t>(i)];
    // A search by parameter ignores the texts, so it never has to ask the parent for one.
    if (f->flags & LVFI_PARAM) {
      if (r.param == f->lParam) return i;
      continue;
    }
    if (!(f->flags & (LVFI_STRING | LVFI_PARTIAL)) || !f->psz) continue;
    std::string t = CellText(h, v, i, 0);
    size_t len = strlen(f->psz);
    bool partial = f->flags & LVFI_PARTIAL;
    // The lengths decide first: "Rep" can match "Report" only with LVFI_PARTIAL, and a full match
    // needs equal lengths. After that, comparing the first `len` characters without regard to case
    // is enough.
    if (partial ? t.size() < len : t.size() != len) continue;
    if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, t.c_str(), static_cast<int>(len), f->psz,
                       static_cast<int>(len)) == CSTR_EQUAL)
      return i;
  }
  return -1;
}

}  // namespace

// The header: it paints the list view's columns and tells it of clicks.
LRESULT CALLBACK HeaderProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      // The header must be a direct child of the list view, as it finds the columns there. When
      // the parent has no state, only the plain face is painted.
      ListView* v = Data(GetParent(h));
      RECT c;
      GetClientRect(h, &c);
      FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
      if (v) {
        HGDIOBJ old = SelectObject(dc, FontOf(GetParent(h)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // Starts left of the window by the scrolled pixels, as the rows do, so that headings stay
        // above their columns.
        int x = -v->scrollX;
        for (const Column& col : v->cols) {
          RECT cell{x, 0, x + col.width, c.bottom};
          DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT);
          RECT tr = cell;
          InflateRect(&tr, -4, 0);
          DrawTextA(dc, col.text.c_str(), static_cast<int>(col.text.size()), &tr,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
          x += col.width;
        }
        SelectObject(dc, old);
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      ListView* v = Data(GetParent(h));
      if (!v) return 0;
      int x = -v->scrollX, px = GET_X_LPARAM(l);
      for (size_t i = 0; i < v->cols.size(); ++i) {
        // The right edge belongs to the next column: with widths 50 and 70 and no scrolling, x =
        // 50 hits column 1. A column of width 0 is never hit, and a click past the last column
        // tells nobody.
        if (px >= x && px < x + v->cols[i].width) {
          SendMessageA(GetParent(h), kMsgHeaderClick, i, 0);
          return 0;
        }
        x += v->cols[i].width;
      }
      return 0;
    }
    // WM_PAINT fills the whole header, so erasing first would only flicker.
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

namespace {

// The horizontal bar shows the columns' width against the client's, the
// vertical one the rows against those that fit; the list view shows each
// only while something does not fit. A bar that comes or goes changes the
// room of the other, so they are set twice, and the header follows the
// client's width.
void SyncBar(HWND h, ListView* v) {
  // The width before the bars are set is kept to tell, at the end, whether the header has to be
  // resized.
  RECT before;
  GetClientRect(h, &before);
  // Example: columns of 190 pixels fit a 200-pixel client, but a vertical bar 17 pixels wide
  // leaves 183. The first round shows the vertical bar, and the second finds the columns too wide
  // and shows the horizontal one.
  for (int round = 0; round < 2; ++round) {
    RECT c;
    GetClientRect(h, &c);
    int total = ColumnsWidth(v);
    // Narrower columns or a wider client can leave the view scrolled too far. With 300 pixels of
    // columns the limit is 100 in a client of 200 and 40 in one of 260, and the position is pulled
    // back to it.
    int scrollX = std::clamp(v->scrollX, 0, std::max(0, total - static_cast<int>(c.right)));
    if (scrollX != v->scrollX) {
      v->scrollX = scrollX;
      Redraw(h);
      if (v->header) InvalidateRect(v->header, nullptr, TRUE);
    }
    // The range's end is inclusive, hence total - 1. With a total of 300 and a page of 200 the
    // bar's last position is 299 - 200 + 1 = 100, the same limit as the clamp above. A page at
    // least as large as the range hides the bar.
    SCROLLINFO hs{sizeof hs,
                  SIF_RANGE | SIF_PAGE | SIF_POS,
                  0,
                  std::max(0, total - 1),
                  static_cast<UINT>(std::max<LONG>(c.right, 0)),
                  v->scrollX,
                  0};
    SetScrollInfo(h, SB_HORZ, &hs, TRUE);
    // More room shows rows from further up rather than space below the last.
    int lastTop = std::max(0, static_cast<int>(v->rows.size()) - PerPage(h, v));
    // With 20 rows and 10 a page the last useful top is 10; once 15 fit, it is 5, and a larger top
    // is moved up to it.
    if (v->top > lastTop) {
      v->top = lastTop;
      Redraw(h);
    }
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    si.nMax = std::max(0, static_cast<int>(v->rows.size()) - 1);
    si.nPage = static_cast<UINT>(PerPage(h, v));
    si.nPos = v->top;
    SetScrollInfo(h, SB_VERT, &si, TRUE);
  }
  RECT after;
  GetClientRect(h, &after);
  if (after.right != before.right) SyncHeader(h, v);
}

// Scrolls the columns sideways to `x` pixels (kept within the columns).
void ScrollTo(HWND h, ListView* v, int x) {
  // Only the position changes here. The bar's thumb follows when ListViewProc calls SyncBar after
  // the message, so a message that scrolls this way must be in its list.
  RECT c;
  GetClientRect(h, &c);
  x = std::clamp(x, 0, std::max(0, ColumnsWidth(v) - static_cast<int>(c.right)));
  if (x == v->scrollX) return;
  v->scrollX = x;
  Redraw(h);
  // The header is a window of its own, so invalidating the list view does not repaint it.
  if (v->header) InvalidateRect(v->header, nullptr, TRUE);
}

// A line sideways is the font's average character.
int LineWidth(HWND h) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return std::max<int>(1, tm.tmAveCharWidth);
}

// Where a scroll bar's request moves a position: by a line or a page, to the
// thumb or to an end. False for a request that moves nothing.
bool ScrollRequest(HWND h, int bar, WPARAM w, int line, int page, int end, int* pos) {
  // The line, page and end codes have the same values for both directions, so one switch serves
  // both bars. The new position may lie outside the range; each caller clamps it.
  switch (LOWORD(w)) {
    case SB_LINEUP:  // SB_LINELEFT
      *pos -= line;
      return true;
    case SB_LINEDOWN:  // SB_LINERIGHT
      *pos += line;
      return true;
    case SB_PAGEUP:
      *pos -= page;
      return true;
    case SB_PAGEDOWN:
      *pos += page;
      return true;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      // The thumb's position is asked of the bar because the message carries only 16 bits of it,
      // too few for more than 65,535 rows or pixels.
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      *pos = GetScrollInfo(h, bar, &si) ? si.nTrackPos : HIWORD(w);
      return true;
    }
    case SB_TOP:  // SB_LEFT
      *pos = 0;
      return true;
    case SB_BOTTOM:  // SB_RIGHT
      *pos = end;
      return true;
    default:
      return false;
  }
}

void ScrollSideways(HWND h, ListView* v, WPARAM w) {
  RECT c;
  GetClientRect(h, &c);
  int x = v->scrollX;
  // The end passed is the full width of the columns, more than can be scrolled to; ScrollTo cuts
  // it to the last position.
  if (!ScrollRequest(h, SB_HORZ, w, LineWidth(h), std::max<int>(1, c.right), ColumnsWidth(v), &x)) return;
  ScrollTo(h, v, x);
}

void Scroll(HWND h, ListView* v, WPARAM w) {
  int n = PerPage(h, v), count = static_cast<int>(v->rows.size());
  int top = v->top;
  if (!ScrollRequest(h, SB_VERT, w, 1, n, count, &top)) return;
  // SB_BOTTOM yields the row count, so with 20 rows and 10 a page 20 is cut to 10, which puts the
  // last row at the bottom of the page.
  top = std::clamp(top, 0, std::max(0, count - n));
  if (top == v->top) return;
  v->top = top;
  Redraw(h);
}

LRESULT ListViewCore(HWND h, UINT msg, WPARAM w, LPARAM l);

}  // namespace

// ListViewCore does the work, and this wrapper then brings the scroll bars in line for the
// messages listed. A new message that alters rows, columns, row height or scroll position has to
// be added to the list, or the bars go on showing the old state.
LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  LRESULT r = ListViewCore(h, msg, w, l);
  switch (msg) {
    // What changes the rows, the columns, the room for them or the part shown.
    case WM_CREATE:
    case WM_SIZE:
    case WM_SETFONT:
    case WM_STYLECHANGED:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case LVM_SCROLL:
    case LVM_INSERTCOLUMNA:
    case LVM_SETCOLUMNA:
    case LVM_DELETECOLUMN:
    case LVM_SETCOLUMNWIDTH:
    case LVM_INSERTITEMA:
    case LVM_DELETEITEM:
    case LVM_DELETEALLITEMS:
    case LVM_ENSUREVISIBLE:
    case LVM_SETITEMSTATE:
    case LVM_SORTITEMS:
    case LVM_SETIMAGELIST:
      // The state is fetched again after the message and not carried over, because handling it can
      // notify the parent, which may destroy the control. The pointer is then null and nothing is
      // touched.
      if (ListView* v = Data(h)) SyncBar(h, v);
      break;
    default:
      break;
  }
  return r;
}

namespace {

LRESULT ListViewCore(HWND h, UINT msg, WPARAM w, LPARAM l) {
  ListView* v = Data(h);
  // Some messages arrive before WM_NCCREATE has made the state or after WM_NCDESTROY has freed it;
  // they go to the default handling, so every case below may use `v`, except WM_NCCREATE, which
  // makes it.
  if (!v && msg != WM_NCCREATE) return DefWindowProcA(h, msg, w, l);
  switch (msg) {
    case WM_NCCREATE: {
      auto* nv = new (std::nothrow) ListView;
      // FALSE here makes the creation of the window fail, so no control exists without its state.
      if (!nv) return FALSE;
      nv->bk = GetSysColor(COLOR_WINDOW);
      nv->text = CLR_DEFAULT;
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nv));
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_CREATE: {
      HWND parent = GetParent(h);
      if (parent)
        v->unicodeParent = SendMessageA(parent, WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(h), NF_QUERY) == NFR_UNICODE;
      // The size of 10 by 10 lasts only until SyncHeader sets the real one. The header is created
      // hidden, without WS_VISIBLE, and SyncHeader shows it if the style allows.
      v->header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD, 0, 0, 10, 10, h, nullptr, nullptr, nullptr);
      SyncHeader(h, v);
      return 0;
    }
    // The rows are given up here and the state only in WM_NCDESTROY. In between the header child
    // is destroyed, and it may still read the columns.
    case WM_DESTROY:
      DeleteAll(h, v);
      return 0;
    case WM_NOTIFYFORMAT:
      // The parent asks the control to ask again which form it wants.
      if (l == NF_REQUERY) {
        HWND parent = GetParent(h);
        LRESULT f = parent ? SendMessageA(parent, WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(h), NF_QUERY) : NFR_ANSI;
        v->unicodeParent = f == NFR_UNICODE;
        return f;
      }
      return NFR_ANSI;  // the control's own messages take ANSI text
    case WM_NCDESTROY:
      // Without LVS_SHAREIMAGELISTS the control owns its lists. ImageList_Destroy refuses a null
      // handle and one already destroyed, so unset slots, or one list in two slots, do no harm.
      if (!(Style(h) & LVS_SHAREIMAGELISTS)) {
        ImageList_Destroy(v->small);
        ImageList_Destroy(v->normal);
        ImageList_Destroy(v->stateList);
      }
      delete v;
      // Clearing the pointer makes Data return null, so messages after this one get the default
      // handling instead of reaching freed memory.
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_SIZE:
      SyncHeader(h, v);
      return 0;
    case WM_STYLECHANGED:
      SyncHeader(h, v);
      Redraw(h);
      return 0;
    case WM_SETFONT:
      v->font = reinterpret_cast<HFONT>(w);
      // An owner-drawn height is kept, since the parent is asked for it only once. SyncHeader
      // follows because the header's height depends on the font.
      if (!(Style(h) & LVS_OWNERDRAWFIXED)) v->rowHeight = 0;
      SyncHeader(h, v);
      return 0;
    // FontOf sends this message to the control itself; a null answer makes it fall back to the GUI
    // font.
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(v->font);
    // Keeps a dialog from using the arrow keys to move between controls, so that they reach
    // WM_KEYDOWN here.
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h, v);
      return 0;
    case WM_SETFOCUS: {
      v->focused = true;
      // The look of selected and focused rows depends on `focused`, so gaining or losing the focus
      // repaints them.
      Redraw(h);
      NMHDR n{};
      NotifyParent(h, &n, NM_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS: {
      v->focused = false;
      Redraw(h);
      NMHDR n{};
      NotifyParent(h, &n, NM_KILLFOCUS);
      return 0;
    }
    case kMsgHeaderClick:
      // The notification concerns no row, so the item is -1 and the clicked column goes into
      // iSubItem.
      NotifyItem(h, v, LVN_COLUMNCLICK, -1, 0, 0, 0, static_cast<int>(w));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      if (GetFocus() != h) SetFocus(h);
      int i = HitRow(h, v, GET_Y_LPARAM(l));
      bool shift = w & MK_SHIFT, ctrl = w & MK_CONTROL;
      // A plain press beside the rows clears the selection; with Ctrl or Shift held it is kept. A
      // double click changes nothing itself, as its first press has already selected the row.
      if (msg == WM_LBUTTONDOWN) {
        if (i >= 0) {
          UserSelect(h, v, i, shift, ctrl, true);
        } else if (!ctrl && !shift) {
          for (int k = 0; k < static_cast<int>(v->rows.size()); ++k) SetState(h, v, k, 0, LVIS_SELECTED);
        }
      } else if (msg == WM_RBUTTONDOWN && i >= 0 && !(v->rows[static_cast<size_t>(i)].state & LVIS_SELECTED)) {
        // A right click on an unselected row selects that row alone. On a selected one it leaves
        // everything, so a menu opened by it can act on several rows.
        UserSelect(h, v, i, false, false, false);
      }
      NMITEMACTIVATE n{};
      n.iItem = i;
      n.ptAction = POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      // A click beside the rows is reported too, with item -1 and lParam 0.
      n.lParam = Valid(v, i) ? v->rows[static_cast<size_t>(i)].param : 0;
      NotifyParent(h, &n.hdr, msg == WM_LBUTTONDOWN ? NM_CLICK : msg == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_RCLICK);
      return 0;
    }
    case WM_KEYDOWN: {
      NMLVKEYDOWN kd{};
      kd.wVKey = static_cast<WORD>(w);
      NotifyParent(h, &kd.hdr, LVN_KEYDOWN);
      // The parent may destroy the control or empty it while handling the key. IsWindow has to
      // come first: `v` is freed with the window and must not be read after that.
      if (!IsWindow(h) || v->rows.empty()) return 0;
      bool shift = GetKeyState(VK_SHIFT) & 0x8000, ctrl = GetKeyState(VK_CONTROL) & 0x8000;
      int n = static_cast<int>(v->rows.size());
      int cur = Focused(v);
      int to = cur < 0 ? 0 : cur;
      switch (w) {
        case VK_UP:
          to = std::max(0, to - 1);
          break;
        case VK_DOWN:
          // When no row has the focus, Down goes to row 0 and does not skip it for row 1.
          to = cur < 0 ? 0 : std::min(n - 1, to + 1);
          break;
        case VK_HOME:
          to = 0;
          break;
        case VK_END:
          to = n - 1;
          break;
        case VK_PRIOR:
          to = std::max(0, to - PerPage(h, v));
          break;
        case VK_NEXT:
          to = std::min(n - 1, to + PerPage(h, v));
          break;
        case VK_SPACE:
          // With `toggle` set this flips the focused row's selection. Space without Ctrl selects
          // nothing.
          if (ctrl && cur >= 0) UserSelect(h, v, cur, false, true, true);
          return 0;
        case VK_LEFT:
        case VK_RIGHT:
          // A report view's rows have no neighbours sideways: the view scrolls.
          ScrollSideways(h, v, w == VK_LEFT ? SB_LINELEFT : SB_LINERIGHT);
          return 0;
        default:
          return 0;
      }
      // With Ctrl the selection stays and only the focus moves, so that Ctrl+Space can then pick
      // rows that are not neighbours.
      if (ctrl && !shift) {
        ApplyState(h, v, to, LVIS_FOCUSED, LVIS_FOCUSED);  // the focus moves alone
        EnsureVisible(h, v, to);
      } else {
        UserSelect(h, v, to, shift, false, false);
      }
      return 0;
    }
    case LVM_GETBKCOLOR:
      return v->bk;
    case LVM_SETBKCOLOR:
      v->bk = static_cast<COLORREF>(l);
      Redraw(h);
      return TRUE;
    case LVM_SETTEXTCOLOR:
      v->text = static_cast<COLORREF>(l);
      Redraw(h);
      return TRUE;
    case LVM_GETTEXTCOLOR:
      return v->text;
    case LVM_SETTEXTBKCOLOR:
      v->textBk = static_cast<COLORREF>(l);
      return TRUE;
    case LVM_GETTEXTBKCOLOR:
      return v->textBk;
    case LVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(w == LVSIL_SMALL ? v->small : w == LVSIL_STATE ? v->stateList : v->normal);
    case LVM_SETIMAGELIST: {
      // `slot` refers to the field itself, so the exchange below works for all three kinds; any
      // kind other than small or state means the normal list.
      HIMAGELIST& slot = w == LVSIL_SMALL ? v->small : w == LVSIL_STATE ? v->stateList : v->normal;
      HIMAGELIST old = slot;
      slot = reinterpret_cast<HIMAGELIST>(l);
      if (!(Style(h) & LVS_OWNERDRAWFIXED)) v->rowHeight = 0;
      Redraw(h);
      // The old list is handed back and not destroyed, so it becomes the caller's to free.
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(v->rows.size());
    case LVM_INSERTCOLUMNA: {
      auto* c = reinterpret_cast<const LVCOLUMNA*>(l);
      if (!c) return -1;
      Column col;
      if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
      if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
      if (c->mask & LVCF_FMT) col.fmt = c->fmt;
      // An index past the end appends the column, and a negative one puts it first; the index
      // really used is returned.
      int at = std::clamp(static_cast<int>(w), 0, static_cast<int>(v->cols.size()));
      v->cols.insert(v->cols.begin() + at, col);
      for (Row& r : v->rows)
        if (static_cast<int>(r.texts.size()) > at) r.texts.insert(r.texts.begin() + at, std::string());
      SyncHeader(h, v);
      Redraw(h);
      return at;
    }
    case LVM_SETCOLUMNA:
    case LVM_GETCOLUMNA: {
      auto* c = reinterpret_cast<LVCOLUMNA*>(l);
      // `w` is unsigned, so an index of -1 is a huge number and is refused by the same comparison.
      if (!c || w >= v->cols.size()) return FALSE;
      Column& col = v->cols[w];
      if (msg == LVM_SETCOLUMNA) {
        if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
        if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
        if (c->mask & LVCF_FMT) col.fmt = c->fmt;
        SyncHeader(h, v);
        Redraw(h);
      } else {
        if (c->mask & LVCF_TEXT) CopyText(col.text, c->pszText, c->cchTextMax);
        if (c->mask & LVCF_WIDTH) c->cx = col.width;
        if (c->mask & LVCF_FMT) c->fmt = col.fmt;
        if (c->mask & LVCF_SUBITEM) c->iSubItem = static_cast<int>(w);
      }
      return TRUE;
    }
    case LVM_DELETECOLUMN:
      if (w >= v->cols.size()) return FALSE;
      v->cols.erase(v->cols.begin() + static_cast<long>(w));
      for (Row& r : v->rows)
        if (r.texts.size() > w) r.texts.erase(r.texts.begin() + static_cast<long>(w));
      SyncHeader(h, v);
      Redraw(h);
      return TRUE;
    case LVM_GETCOLUMNWIDTH:
      return w < v->cols.size() ? v->cols[w].width : 0;
    case LVM_SETCOLUMNWIDTH: {
      if (w >= v->cols.size()) return FALSE;
      // The width is read as a signed 16-bit number so that the two automatic widths, -1 and -2,
      // are recognised; they arrive as 0xFFFF and 0xFFFE.
      int cx = static_cast<short>(LOWORD(l));
      if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
        HDC dc = GetDC(h);
        HGDIOBJ old = SelectObject(dc, FontOf(h));
        auto width = [&](const std::string& s) {
          SIZE sz{};
          GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &sz);
          return static_cast<int>(sz.cx);
        };
        // The widest text plus 12 pixels of margin. LVSCW_AUTOSIZE_USEHEADER starts from the
        // heading, so it is never cut off: a heading of 40 and a longest cell of 90 give 102.
        int best = cx == LVSCW_AUTOSIZE_USEHEADER ? width(v->cols[w].text) + 12 : 0;
        for (const Row& r : v->rows)
          if (r.texts.size() > w) best = std::max(best, width(r.texts[w]) + 12);
        SelectObject(dc, old);
        ReleaseDC(h, dc);
        cx = best;
      }
      v->cols[w].width = std::max(0, cx);
      SyncHeader(h, v);
      Redraw(h);
      return TRUE;
    }
    case LVM_GETHEADER:
      return reinterpret_cast<LRESULT>(v->header);
    case LVM_INSERTITEMA: {
      auto* it = reinterpret_cast<const LVITEMA*>(l);
      if (!it || it->iSubItem != 0) return -1;
      Row r;
      // At least one text even without columns, because the comparison below reads the new row's
      // texts[0].
      r.texts.assign(std::max<size_t>(v->cols.size(), 1), std::string());
      if ((it->mask & LVIF_TEXT) && it->pszText) SetCell(r, 0, it->pszText);
      if (it->mask & LVIF_IMAGE) r.image = it->iImage;
      if (it->mask & LVIF_PARAM) r.param = it->lParam;
      // Held back and set by ApplyState once the row is in the list, so that the initial state
      // follows the same rules and notifications as a later one.
      UINT state = (it->mask & LVIF_STATE) ? (it->state & it->stateMask) : 0;
      int at = std::clamp(it->iItem, 0, static_cast<int>(v->rows.size()));
      if (Style(h) & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        bool down = Style(h) & LVS_SORTDESCENDING;
        const int dir = down ? -1 : 1;
        // The place is before the first row that sorts after the new one.
        auto after = [&](int i) {
          int c = CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, v->rows[static_cast<size_t>(i)].texts[0].c_str(),
                                 -1, r.texts[0].c_str(), -1);
          return down ? c == CSTR_LESS_THAN : c == CSTR_GREATER_THAN;
        };
        // An empty list is in order whichever way it is sorted, so the first insertion starts a
        // known order.
        if (v->rows.empty()) v->order = dir;
        if (v->order == dir) {
          // Rows before `lo` do not sort after the new text, and rows from `hi` on do. Adding "d"
          // to "b", "d", "f" tries row 1 (not after, lo = 2), then row 2 (after, hi = 2), and
          // inserts at 2. Equal texts therefore keep the order they were added in.
          int lo = 0, hi = static_cast<int>(v->rows.size());
          while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            if (after(mid))
              hi = mid;
            else
              lo = mid + 1;
          }
          at = lo;
        } else {
          // Halving would go wrong on rows in no known order, so they are read from the top, and
          // the order stays unknown.
          at = 0;
          while (at < static_cast<int>(v->rows.size()) && !after(at)) ++at;
          v->order = 0;
        }
      } else if (!v->rows.empty()) {
        // Without a sort style the caller chooses the place, which may break any order known so
        // far.
        v->order = 0;
      }
      v->rows.insert(v->rows.begin() + at, r);
      // Keeps the anchor on the same row when the new one pushes that row down.
      if (v->anchor >= at) ++v->anchor;
      NotifyItem(h, v, LVN_INSERTITEM, at);
      if (state) ApplyState(h, v, at, state, state);
      Redraw(h);
      return at;
    }
    case LVM_SETITEMA:
    case LVM_GETITEMA: {
      auto* it = reinterpret_cast<LVITEMA*>(l);
      if (!it || !Valid(v, it->iItem) || it->iSubItem < 0) return FALSE;
      Row& r = v->rows[static_cast<size_t>(it->iItem)];
      size_t sub = static_cast<size_t>(it->iSubItem);
      if (msg == LVM_SETITEMA) {
        if (it->mask & LVIF_TEXT) SetCell(r, sub, it->pszText);
        // A new first text may no longer fit its place, so the next sorted insertion must not rely
        // on halving.
        if (sub == 0 && (it->mask & LVIF_TEXT)) v->order = 0;
        // Image, parameter and state belong to the whole row, so they are taken only when the
        // first column is addressed.
        if (sub == 0 && (it->mask & LVIF_IMAGE)) r.image = it->iImage;
        if (sub == 0 && (it->mask & LVIF_PARAM)) r.param = it->lParam;
        if (sub == 0 && (it->mask & LVIF_STATE)) ApplyState(h, v, it->iItem, it->state, it->stateMask);
        Redraw(h);
      } else {
        if (it->mask & LVIF_TEXT) CopyText(CellText(h, v, it->iItem, sub), it->pszText, it->cchTextMax);
        if (it->mask & LVIF_IMAGE) it->iImage = r.image;
        if (it->mask & LVIF_PARAM) it->lParam = r.param;
        if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
      }
      return TRUE;
    }
    case LVM_SETITEMTEXTA: {
      auto* it = reinterpret_cast<const LVITEMA*>(l);
      int i = static_cast<int>(w);
      if (!it || !Valid(v, i) || it->iSubItem < 0) return FALSE;
      Row& r = v->rows[static_cast<size_t>(i)];
      SetCell(r, static_cast<size_t>(it->iSubItem), it->pszText);
      if (it->iSubItem == 0) v->order = 0;
      Redraw(h);
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      auto* it = reinterpret_cast<LVITEMA*>(l);
      int i = static_cast<int>(w);
      if (!it || !Valid(v, i) || it->iSubItem < 0) return 0;
      std::string t = CellText(h, v, i, static_cast<size_t>(it->iSubItem));
      CopyText(t, it->pszText, it->cchTextMax);
      // The length of the text as copied, not of the whole: "column" with a buffer of 4 returns 3.
      return static_cast<LRESULT>(std::min(t.size(), static_cast<size_t>(std::max(it->cchTextMax - 1, 0))));
    }
    case LVM_SETITEMSTATE: {
      auto* it = reinterpret_cast<const LVITEMA*>(l);
      if (!it) return FALSE;
      return ApplyState(h, v, static_cast<int>(w), it->state, it->stateMask);
    }
    case LVM_GETITEMSTATE:
      return Valid(v, static_cast<int>(w)) ? (v->rows[w].state & static_cast<UINT>(l)) : 0;
    case LVM_DELETEITEM:
      if (!Valid(v, static_cast<int>(w))) return FALSE;
      DeleteRow(h, v, static_cast<int>(w), true);
      Redraw(h);
      return TRUE;
    case LVM_DELETEALLITEMS:
      DeleteAll(h, v);
      return TRUE;
    // Looks for the first row after `start`, or from row 0 for -1, so a caller can walk through
    // the matches by passing back each result. When both flags are given, a row must have both
    // states; with neither, the next row is returned.
    case LVM_GETNEXTITEM: {
      int start = static_cast<int>(w);
      UINT flags = LOWORD(l);
      for (int i = start < 0 ? 0 : start + 1; i < static_cast<int>(v->rows.size()); ++i) {
        UINT st = v->rows[static_cast<size_t>(i)].state;
        if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
        if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
        return i;
      }
      return -1;
    }
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(v->rows.begin(), v->rows.end(), [](const Row& r) { return r.state & LVIS_SELECTED; });
    case LVM_FINDITEMA:
      return Find(h, v, static_cast<int>(w), reinterpret_cast<const LVFINDINFOA*>(l));
    case LVM_SORTITEMS: {
      auto cmp = reinterpret_cast<PFNLVCOMPARE>(l);
      if (!cmp) return FALSE;
      LPARAM sortParam = static_cast<LPARAM>(w);
      // The parent compares the rows' lParams, not their texts. Rows it calls equal keep their
      // sequence, and selection and focus move along, as they are stored in the row.
      std::stable_sort(v->rows.begin(), v->rows.end(),
                       [&](const Row& a, const Row& b) { return cmp(a.param, b.param, sortParam) < 0; });
      // The parent's order need not be that of the first texts, so a later sorted insertion may
      // not assume it.
      v->order = 0;
      Redraw(h);
      return TRUE;
    }
    case LVM_ENSUREVISIBLE:
      EnsureVisible(h, v, static_cast<int>(w));
      return Valid(v, static_cast<int>(w));
    case LVM_GETTOPINDEX:
      return v->top;
    case WM_VSCROLL:
      Scroll(h, v, w);
      return 0;
    case WM_HSCROLL:
      ScrollSideways(h, v, w);
      return 0;
    case LVM_SCROLL: {
      // dx pixels sideways, dy pixels down in whole rows (rounded away from 0).
      ScrollTo(h, v, v->scrollX + static_cast<int>(w));
      int dy = static_cast<int>(l), rh = RowHeight(h, v);
      // With 17-pixel rows, 20 pixels give (20 + 16) / 17 = 2 rows, -20 gives -2, and 0 gives 0.
      // The sign is taken out first because integer division rounds towards 0.
      int rows = dy > 0 ? (dy + rh - 1) / rh : -((-dy + rh - 1) / rh);
      int count = static_cast<int>(v->rows.size());
      int top = std::clamp(v->top + rows, 0, std::max(0, count - PerPage(h, v)));
      if (top != v->top) {
        v->top = top;
        Redraw(h);
      }
      return TRUE;
    }
    case LVM_GETCOUNTPERPAGE:
      return PerPage(h, v);
    case LVM_REDRAWITEMS:
      Redraw(h);
      return TRUE;
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      int i = static_cast<int>(w);
      if (!r || !Valid(v, i)) return FALSE;
      // The caller passes the wanted part in `left` and, for a subitem, the column in `top`. Both
      // must be read before the result is written over them.
      int code = static_cast<int>(r->left);
      int sub = msg == LVM_GETSUBITEMRECT ? static_cast<int>(r->top) : 0;
      RECT row = RowRect(h, v, i);
      int x = -v->scrollX;
      for (int c = 0; c < sub && c < static_cast<int>(v->cols.size()); ++c) x += v->cols[static_cast<size_t>(c)].width;
      int width = sub < static_cast<int>(v->cols.size()) ? v->cols[static_cast<size_t>(sub)].width
                                                         : static_cast<int>(row.right);
      // The bounds of an item are its whole row. Every other request starts from a single cell,
      // for an item that of the first column.
      RECT cell = (msg == LVM_GETITEMRECT && code == LVIR_BOUNDS) ? row : RECT{x, row.top, x + width, row.bottom};
      int icon = 0, cy = 0;
      if (v->small && sub == 0) ImageList_GetIconSize(v->small, &icon, &cy);
      if (code == LVIR_ICON) cell.right = cell.left + icon;
      // The label begins 4 pixels after the icon, as Paint places it: in a cell from 0 to 100 with
      // a 16-pixel icon, the icon part is 0 to 16 and the label 20 to 100. Without a small image
      // list the label is the whole cell.
      if (code == LVIR_LABEL) cell.left += icon ? icon + 4 : 0;
      *r = cell;
      return TRUE;
    }
    case LVM_HITTEST: {
      auto* hi = reinterpret_cast<LVHITTESTINFO*>(l);
      if (!hi) return -1;
      hi->iItem = HitRow(h, v, static_cast<int>(hi->pt.y));
      // Stays 0 when the point lies beside all columns. Row and column are found separately, so a
      // point below the rows can still name a column while the item is -1.
      hi->iSubItem = 0;
      int x = -v->scrollX;
      for (size_t c = 0; c < v->cols.size(); ++c) {
        if (hi->pt.x >= x && hi->pt.x < x + v->cols[c].width) hi->iSubItem = static_cast<int>(c);
        x += v->cols[c].width;
      }
      hi->flags = hi->iItem >= 0 ? LVHT_ONITEMLABEL : LVHT_NOWHERE;
      return hi->iItem;
    }
    case LVM_GETSTRINGWIDTHA: {
      auto* s = reinterpret_cast<LPCSTR>(l);
      if (!s) return 0;
      HDC dc = GetDC(h);
      HGDIOBJ old = SelectObject(dc, FontOf(h));
      SIZE sz{};
      // The bare width of the text in the control's font; the margins that Paint and the automatic
      // column width add are not included.
      GetTextExtentPoint32A(dc, s, static_cast<int>(strlen(s)), &sz);
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      return sz.cx;
    }
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace

}  // namespace tl::cc
