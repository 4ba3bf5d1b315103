// "SysTreeView32": items under the root or under each other, each with a
// text, a normal and a selected image, a state and a parameter. Items are
// known by small numbers (never pointers), so a stale handle names nothing.
// A change of selection is asked (TVN_SELCHANGING) and told
// (TVN_SELCHANGED with the old and new item and how: mouse, keyboard or
// program); expanding is asked and told too, and TVM_ENSUREVISIBLE expands
// every parent of the item. Deleting tells each item's lParam, children
// first. Notifications come in the A or W form the parent asks for. With
// TVS_HASLINES dotted lines join the items.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "internal/controls.h"

namespace tl::cc {

namespace {

// Holds the items of one window in a Tree: a map from id to Node, with the order kept apart in
// lists of ids. What is on the screen is derived, not stored: Rows walks the expanded items into a
// flat list, and painting, hit tests, keys and scrolling work on indexes into it, with top as the
// first one shown. Item changes go through Expand, Select and Delete, which tell the parent, so
// mouse, keyboard and messages behave alike. TreeViewProc passes a message to TreeViewCore and
// then brings the scroll bar into line.
struct Node {
  uintptr_t id = 0;
  uintptr_t parent = 0;  // 0: the root
  std::vector<uintptr_t> children;
  std::string text;
  int image = 0, selImage = 0;
  UINT state = 0;
  LPARAM param = 0;
  // What the caller says about children. Nonzero gives the item a button and lets it expand while
  // its list is still empty, so the parent can add the children on TVN_ITEMEXPANDING.
  int cChildren = 0;
};

struct Tree {
  // A map keeps pointers to a node valid while other nodes are added or erased; the functions
  // below pass Node* around on that ground.
  std::map<uintptr_t, Node> nodes;
  std::vector<uintptr_t> roots;
  // Counts up and does not go back after a deletion. It starts at 1 because 0 stands for the root
  // and for no item.
  uintptr_t next = 1;
  // The selected item, or 0 for none. Select keeps it in step with the TVIS_SELECTED bit of the
  // nodes.
  uintptr_t caret = 0;
  int top = 0;  // first visible row
  int indent = 19;
  HIMAGELIST images = nullptr;
  HFONT font = nullptr;
  // Whether the parent wants the W notification codes; asked in WM_CREATE and again on NF_REQUERY.
  bool unicode = false;
  bool focused = false;
};

Tree* Data(HWND h) { return reinterpret_cast<Tree*>(GetWindowLongPtrA(h, 0)); }
HTREEITEM Handle(uintptr_t id) { return reinterpret_cast<HTREEITEM>(id); }
Node* Find(Tree* t, HTREEITEM h) {
  auto it = t->nodes.find(reinterpret_cast<uintptr_t>(h));
  return it == t->nodes.end() ? nullptr : &it->second;
}
// The parent must be 0 or an item still in the map, since nodes[] would add an empty node for an
// unknown id.
std::vector<uintptr_t>& Siblings(Tree* t, uintptr_t parent) { return parent ? t->nodes[parent].children : t->roots; }

int RowHeight(HWND h, Tree* t) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  int ht = static_cast<int>(tm.tmHeight > 0 ? tm.tmHeight : 13) + 3;
  int cx = 0, cy = 0;
  // The taller of text and image wins: text 13 high gives rows of 16, and images 16 high raise
  // that to 17.
  if (t->images && ImageList_GetIconSize(t->images, &cx, &cy)) ht = std::max(ht, cy + 1);
  return ht;
}

// The items shown, in order, with their depths.
void Visible(Tree* t, const std::vector<uintptr_t>& level, int depth, std::vector<std::pair<uintptr_t, int>>* out) {
  for (uintptr_t id : level) {
    out->emplace_back(id, depth);
    // Children follow directly after their item, so the list is in screen order; a collapsed item
    // hides its whole subtree.
    const Node& n = t->nodes[id];
    if (n.state & TVIS_EXPANDED) Visible(t, n.children, depth + 1, out);
  }
}
std::vector<std::pair<uintptr_t, int>> Rows(Tree* t) {
  std::vector<std::pair<uintptr_t, int>> out;
  Visible(t, t->roots, 0, &out);
  return out;
}

// The two forms differ in the code alone. The structure sent is the same, as Fill leaves its text
// pointer null.
UINT Code(Tree* t, UINT a, UINT w) { return t->unicode ? w : a; }

void Fill(TVITEMA* it, const Node* n) {
  it->mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  // Without a node the rest stays zeroed, so the parent sees a null hItem.
  if (!n) return;
  it->hItem = Handle(n->id);
  it->state = n->state;
  it->lParam = n->param;
  it->iImage = n->image;
  it->iSelectedImage = n->selImage;
}

LRESULT Notify(HWND h, Tree* t, UINT code, UINT action, const Node* oldItem, const Node* newItem) {
  NMTREEVIEWA n{};
  n.hdr.hwndFrom = h;
  n.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  n.hdr.code = code;
  n.action = action;
  Fill(&n.itemOld, oldItem);
  Fill(&n.itemNew, newItem);
  HWND parent = GetParent(h);
  (void)t;
  return parent ? SendMessageA(parent, WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n)) : 0;
}

// Returns true when the state changed. An item already in the wanted state gives false, and so
// does a nonzero answer to TVN_ITEMEXPANDING. A value of how other than TVE_EXPAND or TVE_COLLAPSE
// toggles.
bool Expand(HWND h, Tree* t, Node* n, UINT how) {
  bool open = n->state & TVIS_EXPANDED;
  bool want = how == TVE_EXPAND ? true : how == TVE_COLLAPSE ? false : !open;
  if (want == open) return false;
  UINT action = want ? TVE_EXPAND : TVE_COLLAPSE;
  if (Notify(h, t, Code(t, TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDINGW), action, nullptr, n)) return false;
  // Changed between the two notifications, so the first still reports the old state and the second
  // the new one.
  n->state = want ? (n->state | TVIS_EXPANDED) : (n->state & ~TVIS_EXPANDED);
  Notify(h, t, Code(t, TVN_ITEMEXPANDEDA, TVN_ITEMEXPANDEDW), action, nullptr, n);
  InvalidateRect(h, nullptr, TRUE);
  return true;
}

void EnsureVisible(HWND h, Tree* t, Node* n) {
  // Must come before Rows, which leaves out items under a collapsed parent. Expand returns at once
  // for parents already open, without notifying.
  for (uintptr_t p = n->parent; p; p = t->nodes[p].parent) Expand(h, t, &t->nodes[p], TVE_EXPAND);
  std::vector<std::pair<uintptr_t, int>> rows = Rows(t);
  int at = 0;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].first == n->id) at = static_cast<int>(i);
  RECT c;
  GetClientRect(h, &c);
  int per = std::max(1, static_cast<int>(c.bottom) / RowHeight(h, t));
  // Scrolls no further than needed: with 10 rows to a page and top 0, row 12 gives top 3, so that
  // rows 3 to 12 show.
  if (at < t->top) t->top = at;
  if (at >= t->top + per) t->top = at - per + 1;
  InvalidateRect(h, nullptr, TRUE);
}

// Moves the selection to n, or clears it when n is null. Choosing the current item again succeeds
// without a notification; a nonzero answer to TVN_SELCHANGING leaves everything as it was and
// gives false.
bool Select(HWND h, Tree* t, Node* n, UINT action) {
  uintptr_t newId = n ? n->id : 0;
  if (newId == t->caret) return true;
  Node* old = t->caret ? &t->nodes[t->caret] : nullptr;
  if (Notify(h, t, Code(t, TVN_SELCHANGINGA, TVN_SELCHANGINGW), action, old, n)) return false;
  if (old) old->state &= ~TVIS_SELECTED;
  if (n) n->state |= TVIS_SELECTED;
  t->caret = newId;
  // Taken after the bit was cleared, so TVN_SELCHANGED shows the old item as no longer selected.
  // The caret has moved by then too, so a parent asking for it gets the new item.
  Node oldCopy = old ? *old : Node{};
  Notify(h, t, Code(t, TVN_SELCHANGEDA, TVN_SELCHANGEDW), action, old ? &oldCopy : nullptr, n);
  if (n) EnsureVisible(h, t, n);
  InvalidateRect(h, nullptr, TRUE);
  return true;
}

void Delete(HWND h, Tree* t, uintptr_t id) {
  Node& n = t->nodes[id];
  // A copy, because each recursive Delete takes its id out of n.children while this loop runs.
  std::vector<uintptr_t> kids = n.children;
  for (uintptr_t k : kids) Delete(h, t, k);
  Node copy = t->nodes[id];
  // Sent while the node is still in the map, so the parent can still use its handle and free what
  // lParam refers to.
  Notify(h, t, Code(t, TVN_DELETEITEMA, TVN_DELETEITEMW), 0, &copy, nullptr);
  std::vector<uintptr_t>& sib = Siblings(t, copy.parent);
  sib.erase(std::remove(sib.begin(), sib.end(), id), sib.end());
  // The selection simply lapses here; no TVN_SELCHANGED goes out for it.
  if (t->caret == id) t->caret = 0;
  t->nodes.erase(id);
}

void CopyText(const std::string& s, LPSTR out, int max) {
  if (!out || max <= 0) return;
  // The limit counts the terminator: a text of six letters with max 4 gives its first three.
  size_t n = std::min(s.size(), static_cast<size_t>(max - 1));
  memcpy(out, s.data(), n);
  out[n] = 0;
}

// A dotted line, one pixel in two, on a pattern fixed to the client area so
// that lines meeting at a corner keep one rhythm.
void Dots(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (((x + y) & 1) == 0) SetPixel(dc, x, y, c);
}

bool HasNext(Tree* t, const Node& n) {
  const std::vector<uintptr_t>& sib = Siblings(t, n.parent);
  return !sib.empty() && sib.back() != n.id;
}

// The lines of one row: a short horizontal line to the item from its
// level's column, the column down from the row above (from the middle for
// the very first item) and on to the row below while a sibling follows,
// and each ancestor's column through the row while that ancestor has a
// sibling still to come. Levels with no room left of them (the root,
// without TVS_LINESATROOT) have no lines.
void Lines(HDC dc, Tree* t, const Node& n, int depth, int base, int y, int rh) {
  COLORREF c = GetSysColor(COLOR_GRAYTEXT);
  int mid = y + rh / 2;
  // Half an indent left of the item. With indent 19 and base 1, an item at depth 2 has its column
  // at 57 - 9 = 48, its parent's is at 29 and the top item's at 10.
  int col = (depth + base) * t->indent - t->indent / 2;
  if (depth + base >= 1) {
    Dots(dc, col, mid, (depth + base) * t->indent - 1, mid, c);
    bool first = !n.parent && !t->roots.empty() && t->roots.front() == n.id;
    Dots(dc, col, first ? mid : y, col, HasNext(t, n) ? y + rh - 1 : mid, c);
  }
  int d = depth - 1;
  // d falls by one with each step up, so it stays the depth of the ancestor p.
  for (uintptr_t p = n.parent; p; p = t->nodes[p].parent, --d) {
    const Node& a = t->nodes[p];
    if (d + base >= 1 && HasNext(t, a)) {
      int x = (d + base) * t->indent - t->indent / 2;
      Dots(dc, x, y, x, y + rh - 1, c);
    }
  }
}

void Paint(HWND h, Tree* t) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) {
    EndPaint(h, &ps);
    return;
  }
  RECT c;
  GetClientRect(h, &c);
  FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  SetBkMode(dc, TRANSPARENT);
  LONG style = GetWindowLongA(h, GWL_STYLE);
  // Without the focus the selection is drawn only under TVS_SHOWSELALWAYS, and then in the button
  // face colour instead of the highlight.
  bool showSel = t->focused || (style & TVS_SHOWSELALWAYS);
  int rh = RowHeight(h, t);
  std::vector<std::pair<uintptr_t, int>> rows = Rows(t);
  // TVS_LINESATROOT moves all items one indent to the right, which makes room for the lines and
  // buttons of the top ones. Hit has to use the same base, or clicks would miss the buttons.
  int base = (style & TVS_LINESATROOT) ? 1 : 0;
  for (size_t i = static_cast<size_t>(std::max(0, t->top)); i < rows.size(); ++i) {
    int y = static_cast<int>(i - static_cast<size_t>(t->top)) * rh;
    if (y > c.bottom) break;
    const Node& n = t->nodes[rows[i].first];
    int x = (rows[i].second + base) * t->indent;
    if (style & TVS_HASLINES) Lines(dc, t, n, rows[i].second, base, y, rh);
    // A top item gets no button when base is 0, as there is no room left of it. A caller's
    // cChildren is enough for a button before any child exists.
    if ((style & TVS_HASBUTTONS) && (!n.children.empty() || n.cChildren) && (rows[i].second || base)) {
      // A box of 9 x 9 pixels centred on the column Lines uses: with x 19 and indent 19 it covers
      // 6 to 14, around column 10.
      RECT b{x - t->indent / 2 - 4, y + rh / 2 - 4, x - t->indent / 2 + 5, y + rh / 2 + 5};
      FillRect(dc, &b, GetSysColorBrush(COLOR_WINDOW));  // the lines stop at the button
      FrameRect(dc, &b, GetSysColorBrush(COLOR_GRAYTEXT));
      RECT minus{b.left + 2, y + rh / 2, b.right - 2, y + rh / 2 + 1};
      FillRect(dc, &minus, GetSysColorBrush(COLOR_WINDOWTEXT));
      if (!(n.state & TVIS_EXPANDED)) {
        RECT plus{x - t->indent / 2, b.top + 2, x - t->indent / 2 + 1, b.bottom - 2};
        FillRect(dc, &plus, GetSysColorBrush(COLOR_WINDOWTEXT));
      }
    }
    if (t->images) {
      int cx = 0, cy = 0;
      ImageList_GetIconSize(t->images, &cx, &cy);
      ImageList_Draw(t->images, (n.state & TVIS_SELECTED) ? n.selImage : n.image, dc, x, y + (rh - cy) / 2, ILD_NORMAL);
      x += cx + 3;
    }
    SIZE sz{};
    GetTextExtentPoint32A(dc, n.text.c_str(), static_cast<int>(n.text.size()), &sz);
    // The 4 extra pixels leave 2 on each side of the centred text.
    RECT label{x, y, x + static_cast<int>(sz.cx) + 4, y + rh};
    bool sel = (n.state & TVIS_SELECTED) && showSel;
    if (sel) FillRect(dc, &label, GetSysColorBrush(t->focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(sel && t->focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextA(dc, n.text.c_str(), static_cast<int>(n.text.size()), &label,
              DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    if (sel && t->focused) DrawFocusRect(dc, &label);
  }
  SelectObject(dc, old);
  EndPaint(h, &ps);
}

// The item at a point, and whether the point is on its button.
Node* Hit(HWND h, Tree* t, POINT p, bool* onButton) {
  std::vector<std::pair<uintptr_t, int>> rows = Rows(t);
  int rh = RowHeight(h, t);
  int i = t->top + static_cast<int>(p.y) / rh;
  // p.y is tested on its own, since -5 / 16 rounds to 0 and would otherwise hit the first row
  // shown.
  if (p.y < 0 || i < 0 || i >= static_cast<int>(rows.size())) return nullptr;
  int base = (GetWindowLongA(h, GWL_STYLE) & TVS_LINESATROOT) ? 1 : 0;
  int x = (rows[static_cast<size_t>(i)].second + base) * t->indent;
  // The whole indent left of the item counts, not just the drawn box, and this holds for items
  // without a button too; the click handler checks for children itself.
  if (onButton) *onButton = p.x < x && p.x >= x - t->indent;
  return &t->nodes[rows[static_cast<size_t>(i)].first];
}

}  // namespace

namespace {

int PerPage(HWND h, Tree* t) {
  RECT c;
  GetClientRect(h, &c);
  return std::max(1, static_cast<int>(c.bottom) / RowHeight(h, t));
}

// The vertical bar shows the rows shown against those that fit, while
// some row does not fit.
void SyncBar(HWND h, Tree* t) {
  int rows = static_cast<int>(Rows(t).size());
  // The maximum is the last row's index, not the count: 30 rows give 0 to 29, and with a page of
  // 10 the thumb stops at 20, the same limit Scroll clamps to.
  SCROLLINFO si{
      sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, rows - 1), static_cast<UINT>(PerPage(h, t)), t->top, 0};
  SetScrollInfo(h, SB_VERT, &si, TRUE);
}

void Scroll(HWND h, Tree* t, WPARAM w) {
  int n = PerPage(h, t), count = static_cast<int>(Rows(t).size());
  int top = t->top;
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
      // nTrackPos carries the full 32-bit position; the one in wParam has 16 bits and serves as a
      // fallback.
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
  // Line and page steps may overshoot, and SB_BOTTOM starts from count itself. With 30 rows and 10
  // to a page, top ends within 0 to 20; when all rows fit it is 0.
  top = std::clamp(top, 0, std::max(0, count - n));
  if (top == t->top) return;
  t->top = top;
  InvalidateRect(h, nullptr, TRUE);
}

LRESULT TreeViewCore(HWND h, UINT msg, WPARAM w, LPARAM l);

}  // namespace

LRESULT CALLBACK TreeViewProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Handled first, because the bar must show the rows and top as the message leaves them. The Tree
  // is then looked up again, since the window may have been destroyed in the meantime.
  LRESULT r = TreeViewCore(h, msg, w, l);
  switch (msg) {
    // What changes the rows shown, the rows that fit or the first row.
    case WM_CREATE:
    case WM_SIZE:
    case WM_SETFONT:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_VSCROLL:
    case TVM_INSERTITEMA:
    case TVM_DELETEITEM:
    case TVM_EXPAND:
    case TVM_SELECTITEM:
    case TVM_ENSUREVISIBLE:
    case TVM_SETIMAGELIST:
      if (Tree* t = Data(h)) SyncBar(h, t);
      break;
    default:
      break;
  }
  return r;
}

namespace {

LRESULT TreeViewCore(HWND h, UINT msg, WPARAM w, LPARAM l) {
  Tree* t = Data(h);
  if (!t && msg != WM_NCCREATE) return DefWindowProcA(h, msg, w, l);
  switch (msg) {
    case WM_NCCREATE: {
      auto* nt = new (std::nothrow) Tree;
      if (!nt) return FALSE;
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nt));
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_CREATE:
      if (HWND parent = GetParent(h))
        t->unicode = SendMessageA(parent, WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(h), NF_QUERY) == NFR_UNICODE;
      return 0;
    case WM_NOTIFYFORMAT:
      // The parent asks the control to ask again which form it wants.
      if (l == NF_REQUERY) {
        HWND parent = GetParent(h);
        LRESULT f = parent ? SendMessageA(parent, WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(h), NF_QUERY) : NFR_ANSI;
        t->unicode = f == NFR_UNICODE;
        return f;
      }
      return NFR_ANSI;
    case WM_DESTROY: {
      // A copy, since Delete edits t->roots. The items go now, while the window still works, so
      // that the parent hears TVN_DELETEITEM for them; the Tree itself stays for the messages that
      // come before WM_NCDESTROY.
      std::vector<uintptr_t> roots = t->roots;
      for (uintptr_t r : roots) Delete(h, t, r);
      return 0;
    }
    case WM_NCDESTROY:
      delete t;
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_SETFONT:
      t->font = reinterpret_cast<HFONT>(w);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(t->font);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h, t);
      return 0;
    case WM_VSCROLL:
      Scroll(h, t, w);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      t->focused = msg == WM_SETFOCUS;
      // The selection is drawn differently with and without the focus.
      InvalidateRect(h, nullptr, TRUE);
      NMHDR n{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS};
      if (HWND parent = GetParent(h)) SendMessageA(parent, WM_NOTIFY, n.idFrom, reinterpret_cast<LPARAM>(&n));
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != h) SetFocus(h);
      bool onButton = false;
      Node* n = Hit(h, t, POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)}, &onButton);
      NMHDR nm{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), msg == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK};
      if (HWND parent = GetParent(h)) SendMessageA(parent, WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
      // The parent may destroy the control while handling the click, and t and n would be gone
      // with it.
      if (!n || !IsWindow(h)) return 0;
      // A click on the button or a double click anywhere on the row toggles the item; a single
      // click elsewhere on the row selects it.
      if (onButton || msg == WM_LBUTTONDBLCLK) {
        if (!n->children.empty() || n->cChildren) Expand(h, t, n, TVE_TOGGLE);
      } else {
        Select(h, t, n, TVC_BYMOUSE);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      std::vector<std::pair<uintptr_t, int>> rows = Rows(t);
      if (rows.empty()) return 0;
      // Stays -1 with no selection, or when the selected item is hidden under a collapsed parent.
      // Up and Down then both go to row 0, while Left and Right do nothing.
      int at = -1;
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first == t->caret) at = static_cast<int>(i);
      Node* cur = at >= 0 ? &t->nodes[t->caret] : nullptr;
      int to = at;
      switch (w) {
        case VK_UP:
          to = std::max(0, at - 1);
          break;
        case VK_DOWN:
          to = std::min(static_cast<int>(rows.size()) - 1, at + 1);
          break;
        case VK_HOME:
          to = 0;
          break;
        case VK_END:
          to = static_cast<int>(rows.size()) - 1;
          break;
        case VK_LEFT:
          // Left closes an open item and otherwise goes to its parent. Right works the other way:
          // it opens a closed item with children, and on an open one goes to the first child.
          if (cur && (cur->state & TVIS_EXPANDED)) {
            Expand(h, t, cur, TVE_COLLAPSE);
          } else if (cur && cur->parent) {
            Select(h, t, &t->nodes[cur->parent], TVC_BYKEYBOARD);
          }
          return 0;
        case VK_RIGHT:
          if (cur && !(cur->state & TVIS_EXPANDED) && (!cur->children.empty() || cur->cChildren)) {
            Expand(h, t, cur, TVE_EXPAND);
          } else if (cur && !cur->children.empty()) {
            Select(h, t, &t->nodes[cur->children.front()], TVC_BYKEYBOARD);
          }
          return 0;
        default:
          return 0;
      }
      if (to >= 0) Select(h, t, &t->nodes[rows[static_cast<size_t>(to)].first], TVC_BYKEYBOARD);
      return 0;
    }
    case TVM_INSERTITEMA: {
      auto* ins = reinterpret_cast<const TVINSERTSTRUCTA*>(l);
      if (!ins) return 0;
      uintptr_t parent = 0;
      if (ins->hParent && ins->hParent != TVI_ROOT) {
        Node* p = Find(t, ins->hParent);
        // An unknown parent handle inserts nothing and uses up no id.
        if (!p) return 0;
        parent = p->id;
      }
      Node n;
      n.id = t->next++;
      n.parent = parent;
      const TVITEMA& it = ins->item;
      if ((it.mask & TVIF_TEXT) && it.pszText) n.text = it.pszText;
      if (it.mask & TVIF_IMAGE) n.image = it.iImage;
      if (it.mask & TVIF_SELECTEDIMAGE) n.selImage = it.iSelectedImage;
      if (it.mask & TVIF_PARAM) n.param = it.lParam;
      // TVIS_SELECTED is dropped, since setting it here could mark an item that caret does not
      // name. TVIS_EXPANDED is taken as given, without notifications.
      if (it.mask & TVIF_STATE) n.state = it.state & it.stateMask & ~static_cast<UINT>(TVIS_SELECTED);
      if (it.mask & TVIF_CHILDREN) n.cChildren = it.cChildren;
      std::vector<uintptr_t>& sib = Siblings(t, parent);
      size_t at = sib.size();
      if (ins->hInsertAfter == TVI_FIRST) {
        at = 0;
      } else if (ins->hInsertAfter == TVI_SORT) {
        // Passes the siblings that sort before or equal to the new text, so equal texts keep the
        // order of insertion. The place is right as long as the siblings are already sorted.
        at = 0;
        while (at < sib.size() && CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, t->nodes[sib[at]].text.c_str(),
                                                 -1, n.text.c_str(), -1) != CSTR_GREATER_THAN)
          ++at;
      } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
        auto it2 = std::find(sib.begin(), sib.end(), reinterpret_cast<uintptr_t>(ins->hInsertAfter));
        // A handle that is not among these siblings leaves the new item at the end.
        if (it2 != sib.end()) at = static_cast<size_t>(it2 - sib.begin()) + 1;
      }
      uintptr_t id = n.id;
      t->nodes[id] = n;
      Siblings(t, parent).insert(Siblings(t, parent).begin() + static_cast<long>(at), id);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(Handle(id));
    }
    case TVM_DELETEITEM: {
      // Null and TVI_ROOT both empty the whole tree, from a copy of the list because Delete edits
      // it.
      if (reinterpret_cast<HTREEITEM>(l) == TVI_ROOT || !l) {
        std::vector<uintptr_t> roots = t->roots;
        for (uintptr_t r : roots) Delete(h, t, r);
      } else {
        Node* n = Find(t, reinterpret_cast<HTREEITEM>(l));
        if (!n) return FALSE;
        Delete(h, t, n->id);
      }
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TVM_EXPAND: {
      Node* n = Find(t, reinterpret_cast<HTREEITEM>(l));
      if (!n) return FALSE;
      // The low two bits hold the action; the flag bits above them are dropped.
      Expand(h, t, n, static_cast<UINT>(w) & 3);
      return TRUE;
    }
    case TVM_GETCOUNT:
      // Counts items under collapsed parents too, unlike Rows.
      return static_cast<LRESULT>(t->nodes.size());
    case TVM_GETINDENT:
      return t->indent;
    case TVM_SETINDENT:
      // The floor keeps the indent positive whatever is asked, zero and negative values included.
      t->indent = std::max(static_cast<int>(w), 4);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case TVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(w == TVSIL_NORMAL ? t->images : nullptr);
    case TVM_SETIMAGELIST: {
      if (w != TVSIL_NORMAL) return 0;
      // The old list goes back to the caller; the tree does not destroy image lists.
      HIMAGELIST old = t->images;
      t->images = reinterpret_cast<HIMAGELIST>(l);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM: {
      Node* n = Find(t, reinterpret_cast<HTREEITEM>(l));
      auto sibling = [&](int step) -> LRESULT {
        if (!n) return 0;
        std::vector<uintptr_t>& sib = Siblings(t, n->parent);
        auto it = std::find(sib.begin(), sib.end(), n->id);
        long i = (it - sib.begin()) + step;
        // Stepping off either end gives 0: TVGN_PREVIOUS on the first sibling comes to index -1.
        return i >= 0 && i < static_cast<long>(sib.size())
                   ? reinterpret_cast<LRESULT>(Handle(sib[static_cast<size_t>(i)]))
                   : 0;
      };
      switch (w) {
        case TVGN_ROOT:
          return t->roots.empty() ? 0 : reinterpret_cast<LRESULT>(Handle(t->roots.front()));
        case TVGN_NEXT:
          return sibling(1);
        case TVGN_PREVIOUS:
          return sibling(-1);
        case TVGN_PARENT:
          return n && n->parent ? reinterpret_cast<LRESULT>(Handle(n->parent)) : 0;
        case TVGN_CHILD:
          if (!l || reinterpret_cast<HTREEITEM>(l) == TVI_ROOT)
            return t->roots.empty() ? 0 : reinterpret_cast<LRESULT>(Handle(t->roots.front()));
          return n && !n->children.empty() ? reinterpret_cast<LRESULT>(Handle(n->children.front())) : 0;
        case TVGN_CARET:
          return reinterpret_cast<LRESULT>(Handle(t->caret));
        case TVGN_FIRSTVISIBLE: {
          std::vector<std::pair<uintptr_t, int>> rows = Rows(t);
          return t->top < static_cast<int>(rows.size())
                     ? reinterpret_cast<LRESULT>(Handle(rows[static_cast<size_t>(t->top)].first))
                     : 0;
        }
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
          // Visible here means having a row, with the parents expanded, and not being scrolled
          // into view. An item under a collapsed parent is not found and gets 0.
          std::vector<std::pair<uintptr_t, int>> rows = Rows(t);
          for (size_t i = 0; i < rows.size(); ++i) {
            if (!n || rows[i].first != n->id) continue;
            long j = static_cast<long>(i) + (w == TVGN_NEXTVISIBLE ? 1 : -1);
            return j >= 0 && j < static_cast<long>(rows.size())
                       ? reinterpret_cast<LRESULT>(Handle(rows[static_cast<size_t>(j)].first))
                       : 0;
          }
          return 0;
        }
        default:
          return 0;
      }
    }
    case TVM_SELECTITEM: {
      if (w != TVGN_CARET) return FALSE;
      Node* n = l ? Find(t, reinterpret_cast<HTREEITEM>(l)) : nullptr;
      // A stale handle fails, while a null one goes on to clear the selection.
      if (l && !n) return FALSE;
      return Select(h, t, n, TVC_UNKNOWN);
    }
    case TVM_GETITEMA:
    case TVM_SETITEMA: {
      auto* it = reinterpret_cast<TVITEMA*>(l);
      Node* n = it ? Find(t, it->hItem) : nullptr;
      if (!n) return FALSE;
      if (msg == TVM_GETITEMA) {
        if (it->mask & TVIF_TEXT) CopyText(n->text, it->pszText, it->cchTextMax);
        if (it->mask & TVIF_IMAGE) it->iImage = n->image;
        if (it->mask & TVIF_SELECTEDIMAGE) it->iSelectedImage = n->selImage;
        if (it->mask & TVIF_STATE) it->state = n->state & it->stateMask;
        if (it->mask & TVIF_PARAM) it->lParam = n->param;
        // Without a count from the caller, the answer is 1 or 0 according to the actual child
        // list.
        if (it->mask & TVIF_CHILDREN) it->cChildren = n->cChildren ? n->cChildren : !n->children.empty();
      } else {
        if ((it->mask & TVIF_TEXT) && it->pszText) n->text = it->pszText;
        if (it->mask & TVIF_IMAGE) n->image = it->iImage;
        if (it->mask & TVIF_SELECTEDIMAGE) n->selImage = it->iSelectedImage;
        if (it->mask & TVIF_PARAM) n->param = it->lParam;
        if (it->mask & TVIF_CHILDREN) n->cChildren = it->cChildren;
        if (it->mask & TVIF_STATE) {
          UINT mask = it->stateMask & ~static_cast<UINT>(TVIS_SELECTED);  // selection goes through TVM_SELECTITEM
          // Bits outside mask are kept: state 0x20 with stateMask 0x12 and new bits 0x12 gives
          // mask 0x10 and state 0x30.
          n->state = (n->state & ~mask) | (it->state & mask);
        }
        InvalidateRect(h, nullptr, TRUE);
      }
      return TRUE;
    }
    case TVM_HITTEST: {
      auto* hi = reinterpret_cast<TVHITTESTINFO*>(l);
      if (!hi) return 0;
      bool onButton = false;
      Node* n = Hit(h, t, hi->pt, &onButton);
      hi->hItem = n ? Handle(n->id) : nullptr;
      hi->flags = !n ? TVHT_NOWHERE : onButton ? TVHT_ONITEMBUTTON : TVHT_ONITEMLABEL;
      return reinterpret_cast<LRESULT>(hi->hItem);
    }
    case TVM_ENSUREVISIBLE: {
      Node* n = Find(t, reinterpret_cast<HTREEITEM>(l));
      if (!n) return FALSE;
      EnsureVisible(h, t, n);
      return TRUE;
    }
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return FALSE;
      HTREEITEM item;
      // On input the start of the rectangle holds the item's handle, so it must be read before the
      // result is written over it. memcpy does this without reading a RECT through a pointer of
      // another type.
      memcpy(&item, r, sizeof item);
      Node* n = Find(t, item);
      if (!n) return FALSE;
      std::vector<std::pair<uintptr_t, int>> rows = Rows(t);
      int rh = RowHeight(h, t);
      for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].first != n->id) continue;
        RECT c;
        GetClientRect(h, &c);
        // Negative for rows scrolled off above the top.
        int y = (static_cast<int>(i) - t->top) * rh;
        *r = RECT{w ? (rows[i].second + 1) * t->indent : 0, y, c.right, y + rh};
        return TRUE;
      }
      // The item exists but lies under a collapsed parent, so it has no row and no rectangle.
      return FALSE;
    }
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace

}  // namespace tl::cc
