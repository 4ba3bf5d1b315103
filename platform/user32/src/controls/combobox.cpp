// The "ComboBox" class: a drop-down list (CBS_DROPDOWNLIST) or a drop-down
// with an edit field (CBS_DROPDOWN, the edit is child 1001). The list is a
// pop-up window of class "ComboLBox" of its own, shown below the box while
// it is open. A user's choice (the list clicked, Enter in it, a closed
// list's Up and Down or a typed letter) reports CBN_SELCHANGE; CB_SETCURSEL
// from the program reports nothing. The edit's changes come to the parent
// as CBN_EDITCHANGE.
#include <algorithm>
#include <new>
#include <string>

#include "internal/controls.h"
#include "internal/dialog.h"

namespace tl::ui {

namespace {

// Builds one control from a box, an optional Edit child and a pop-up list window. The strings,
// their data and the selection live in the list, so many CB_ messages are passed on as their LB_
// counterparts, while ComboData holds the window handles and the open state. ShowSelection copies
// the list's choice into the box; Open and Close show and hide the list, and UserSelect moves the
// choice while it is closed. Open and Close take a user flag that decides whether the parent is
// notified.
constexpr int kEditId = 1001;

struct ComboData {
  HWND list = nullptr;
  HWND edit = nullptr;
  bool dropped = false;
  // The list's selection at the moment it opened, -1 for none. Close compares with it to detect a
  // change and goes back to it on a cancel.
  int selAtOpen = -1;
  // Height of the box and its open list together, taken from the height the control was created
  // with.
  int droppedHeight = 100;
  HFONT font = nullptr;
  bool focused = false;
  // While this is set, EN_CHANGE and EN_UPDATE are not passed on to the parent.
  bool syncing = false;  // the program or the box sets the edit's text
};

ComboData* Data(HWND h) { return reinterpret_cast<ComboData*>(GetWindowLongPtrA(h, 0)); }
// The two low style bits hold the combo box type.
UINT TypeOf(HWND h) { return static_cast<UINT>(GetWindowLongA(h, GWL_STYLE)) & 3; }

int FieldHeight(HWND h) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, ControlFont(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  // Text height plus 7 pixels for edges and margins: a 16-pixel font gives 23. If the font can't
  // be measured, 13 stands in for its height.
  return static_cast<int>(tm.tmHeight > 0 ? tm.tmHeight : 13) + 7;
}

// Shows the list's selection in the box (the edit field or the box's text).
void ShowSelection(HWND h, ComboData* d) {
  int i = static_cast<int>(SendMessageA(d->list, LB_GETCURSEL, 0, 0));
  std::string text;
  if (i >= 0) {
    LRESULT n = SendMessageA(d->list, LB_GETTEXTLEN, i, 0);
    // LB_GETTEXT also writes a terminator, so the buffer has one byte more than the length and is
    // trimmed afterwards: 5 characters take 6 bytes, then 5. A length of LB_ERR (-1) counts as 0.
    text.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)) + 1);
    SendMessageA(d->list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
  }
  if (d->edit) {
    // The edit reports its change from inside SetWindowTextA, so the flag has to be up around the
    // call.
    d->syncing = true;
    SetWindowTextA(d->edit, text.c_str());
    d->syncing = false;
  } else {
    // Goes straight to the default procedure: this class's own WM_SETTEXT would search the list
    // and come back here.
    DefWindowProcA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  InvalidateRect(h, nullptr, TRUE);
}

void Open(HWND h, ComboData* d, bool user) {
  if (d->dropped) return;
  // Sent before the selection is read, so a parent that fills the list in answer to CBN_DROPDOWN
  // has its items and selection taken into account.
  if (user) NotifyParent(h, CBN_DROPDOWN);
  RECT r;
  GetWindowRect(h, &r);
  // The box's own height comes off the total: 100 in all with a box of 23 leaves 77 for the list.
  // The lower limit keeps about one row visible when the control was created no higher than its
  // box.
  int height = std::max(d->droppedHeight - static_cast<int>(r.bottom - r.top), FieldHeight(h) + 2);
  // The list is shown without being activated, so the keyboard focus stays with the box or its
  // edit.
  SetWindowPos(d->list, HWND_TOPMOST, r.left, r.bottom, r.right - r.left, height, SWP_NOACTIVATE);
  d->selAtOpen = static_cast<int>(SendMessageA(d->list, LB_GETCURSEL, 0, 0));
  if (d->selAtOpen >= 0) SendMessageA(d->list, LB_SETCARETINDEX, d->selAtOpen, 0);
  ShowWindow(d->list, SW_SHOWNA);
  d->dropped = true;
  InvalidateRect(h, nullptr, TRUE);
}

// Chosen keeps the list's present selection, otherwise the one from opening time is restored.
// Opened on item 2 and closed by the user on item 5, it sends CBN_SELCHANGE, CBN_SELENDOK and
// CBN_CLOSEUP in that order.
void Close(HWND h, ComboData* d, bool chosen, bool user) {
  if (!d->dropped) return;
  // Cleared before anything is hidden or sent, so a second Close that a handler or a focus change
  // sets off returns at once.
  d->dropped = false;
  ShowWindow(d->list, SW_HIDE);
  int now = static_cast<int>(SendMessageA(d->list, LB_GETCURSEL, 0, 0));
  if (chosen) {
    if (now != d->selAtOpen) {
      ShowSelection(h, d);
      if (user) NotifyParent(h, CBN_SELCHANGE);
    }
    if (user) NotifyParent(h, CBN_SELENDOK);
  } else {
    // If nothing was selected at opening, the -1 clears the selection again.
    SendMessageA(d->list, LB_SETCURSEL, d->selAtOpen, 0);
    if (user) NotifyParent(h, CBN_SELENDCANCEL);
  }
  if (user) NotifyParent(h, CBN_CLOSEUP);
  InvalidateRect(h, nullptr, TRUE);
}

// A closed list's choice moved by the user (arrow keys, a typed letter).
void UserSelect(HWND h, ComboData* d, int i) {
  int count = static_cast<int>(SendMessageA(d->list, LB_GETCOUNT, 0, 0));
  // Callers pass neighbours and search results unchecked. Up on the first item gives -1, Down on
  // the last gives count and a failed search is negative; all of them end here.
  if (i < 0 || i >= count) return;
  if (i == SendMessageA(d->list, LB_GETCURSEL, 0, 0)) return;
  // LB_SETCURSEL sends no notification of its own, so the parent hears of the move once, from the
  // call below.
  SendMessageA(d->list, LB_SETCURSEL, i, 0);
  ShowSelection(h, d);
  NotifyParent(h, CBN_SELCHANGE);
}

void Paint(HWND h, ComboData* d) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) {
    EndPaint(h, &ps);
    return;
  }
  RECT r;
  GetClientRect(h, &r);
  bool enabled = IsWindowEnabled(h);
  HBRUSH bg = ControlBrush(h, dc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
  FillRect(dc, &r, bg);
  DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
  InflateRect(&r, -2, -2);
  int arrow = GetSystemMetrics(SM_CXVSCROLL);
  RECT button{r.right - arrow, r.top, r.right, r.bottom};
  FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &button, d->dropped ? BDR_SUNKENOUTER : EDGE_RAISED, BF_RECT);
  // The arrow: a small triangle pointing down.
  int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
  HBRUSH mark = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  for (int k = 0; k < 4; ++k) {
    // The four rows are 7, 5, 3 and 1 pixels wide, each a pixel lower and a pixel shorter at both
    // ends.
    RECT line{cx - 3 + k, cy + k, cx + 4 - k, cy + k + 1};
    FillRect(dc, &line, mark);
  }
  // With an edit field, the child window draws the text itself.
  if (!d->edit) {
    RECT field{r.left, r.top, button.left, r.bottom};
    HGDIOBJ old = SelectObject(dc, ControlFont(h));
    SetBkMode(dc, TRANSPARENT);
    // The box is highlighted only while closed.
    bool highlight = d->focused && !d->dropped;
    if (highlight) {
      RECT sel = field;
      InflateRect(&sel, -1, -1);
      FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else if (!enabled) {
      SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    char text[512];
    int n = GetWindowTextA(h, text, sizeof text);
    RECT tr = field;
    tr.left += 2;
    DrawTextA(dc, text, n, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (highlight) {
      RECT f = field;
      InflateRect(&f, -1, -1);
      DrawFocusRect(dc, &f);
    }
    SelectObject(dc, old);
  }
  EndPaint(h, &ps);
}

}  // namespace

LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  ComboData* d = Data(h);
  // Past this test d is valid in the cases below, WM_NCCREATE apart, so they use it without
  // checking.
  if (!d && msg != WM_NCCREATE) return DefWindowProcA(h, msg, w, l);
  switch (msg) {
    case WM_NCCREATE: {
      auto* nd = new (std::nothrow) ComboData;
      if (!nd) return FALSE;
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nd));
      // Scroll bar styles belong to the drop-down list: the closed box
      // draws no bar of its own.
      LONG st = GetWindowLongA(h, GWL_STYLE);
      if (st & (WS_VSCROLL | WS_HSCROLL)) SetWindowLongA(h, GWL_STYLE, st & ~(WS_VSCROLL | WS_HSCROLL));
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_CREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTA*>(l);
      // The height asked for at creation covers the open list. The window itself is cut down to
      // the field's height at the end of this case.
      d->droppedHeight = cs ? std::max(cs->cy, 0) : 100;
      LONG st = GetWindowLongA(h, GWL_STYLE);
      HWND top = GetAncestor(h, GA_ROOT);
      // The list is a pop-up owned by the top-level window, so it can reach beyond the parent's
      // client area. The box's handle travels as the creation parameter.
      d->list = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "ComboLBox", "",
                                WS_POPUP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | ((st & CBS_SORT) ? LBS_SORT : 0), 0, 0,
                                10, 10, top == h ? nullptr : top, nullptr, nullptr, h);
      if (!d->list) return -1;
      int field = FieldHeight(h);
      RECT r;
      GetClientRect(h, &r);
      if (TypeOf(h) != CBS_DROPDOWNLIST) {
        int arrow = GetSystemMetrics(SM_CXVSCROLL);
        // Set 3 pixels in and kept clear of the arrow button: a client width of 120 and an arrow
        // of 16 leave 120 - 16 - 6 = 98.
        d->edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 3, 3,
                                  std::max<int>(0, static_cast<int>(r.right) - arrow - 6), field - 6, h,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(kEditId)), nullptr, nullptr);
        if (!d->edit) return -1;
      }
      SetWindowPos(h, nullptr, 0, 0, static_cast<int>(r.right), field, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      // The list is not a child, so it does not go with the box as the edit does. It may already
      // be gone with its owner, hence the IsWindow test.
      if (d->list && IsWindow(d->list)) DestroyWindow(d->list);
      d->list = nullptr;
      return 0;
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      if (d->edit) code |= DLGC_HASSETSEL;
      // While the list is open, Enter and Escape must reach the box to close it, and not the
      // dialog's default or cancel button.
      if (d->dropped) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(w);
      if (d->edit) SendMessageA(d->edit, WM_SETFONT, w, l);
      if (d->list) SendMessageA(d->list, WM_SETFONT, w, l);
      if (LOWORD(l)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case WM_ENABLE:
      if (d->edit) EnableWindow(d->edit, static_cast<BOOL>(w));
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h, d);
      return 0;
    case WM_SETFOCUS:
      if (d->edit) {
        // The edit takes the focus over, and the parent is told when its EN_SETFOCUS comes back
        // through WM_COMMAND.
        SetFocus(d->edit);
        return 0;
      }
      d->focused = true;
      InvalidateRect(h, nullptr, TRUE);
      DialogFocusMoved(h);
      NotifyParent(h, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Focus that moves into the box's own edit has not left the control.
      if (d->edit && reinterpret_cast<HWND>(w) == d->edit) return 0;
      // Leaving the control with the list open counts as a cancel.
      Close(h, d, false, true);
      if (!d->edit) {
        d->focused = false;
        InvalidateRect(h, nullptr, TRUE);
        NotifyParent(h, CBN_KILLFOCUS);
      }
      return 0;
    case WM_COMMAND:
      // The edit's notifications come here because the box is its parent; they are sent on under
      // their CBN_ names.
      if (d->edit && reinterpret_cast<HWND>(l) == d->edit) {
        switch (HIWORD(w)) {
          case EN_CHANGE:
            if (!d->syncing) NotifyParent(h, CBN_EDITCHANGE);
            break;
          case EN_UPDATE:
            if (!d->syncing) NotifyParent(h, CBN_EDITUPDATE);
            break;
          case EN_SETFOCUS:
            d->focused = true;
            DialogFocusMoved(h);
            NotifyParent(h, CBN_SETFOCUS);
            break;
          case EN_KILLFOCUS:
            d->focused = false;
            Close(h, d, false, true);
            NotifyParent(h, CBN_KILLFOCUS);
            break;
          default:
            break;
        }
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // A click on the arrow leaves the focus in the edit if it is already there.
      if (GetFocus() != h && GetFocus() != d->edit) SetFocus(h);
      if (d->dropped) {
        Close(h, d, true, true);
      } else {
        Open(h, d, true);
      }
      return 0;
    case WM_KEYDOWN: {
      bool alt = GetKeyState(VK_MENU) & 0x8000;
      if (w == VK_F4 || (alt && (w == VK_DOWN || w == VK_UP))) {
        if (d->dropped) {
          Close(h, d, true, true);
        } else {
          Open(h, d, true);
        }
        return 0;
      }
      if (d->dropped) {
        if (w == VK_RETURN || w == VK_ESCAPE) {
          Close(h, d, w == VK_RETURN, true);
          return 0;
        }
        // Movement keys go to the list, which moves its own selection. The parent hears nothing
        // until Close compares it with selAtOpen.
        if (w == VK_UP || w == VK_DOWN || w == VK_HOME || w == VK_END || w == VK_PRIOR || w == VK_NEXT)
          return SendMessageA(d->list, WM_KEYDOWN, w, l);
        return 0;
      }
      int cur = static_cast<int>(SendMessageA(d->list, LB_GETCURSEL, 0, 0));
      int count = static_cast<int>(SendMessageA(d->list, LB_GETCOUNT, 0, 0));
      switch (w) {
        case VK_UP:
        case VK_LEFT:
          // With nothing selected, an arrow key picks the first item; otherwise it moves one step,
          // and UserSelect ignores a step off either end.
          UserSelect(h, d, cur < 0 ? 0 : cur - 1);
          return 0;
        case VK_DOWN:
        case VK_RIGHT:
          UserSelect(h, d, cur < 0 ? 0 : cur + 1);
          return 0;
        case VK_HOME:
          UserSelect(h, d, 0);
          return 0;
        case VK_END:
          // An empty list gives -1, which UserSelect ignores.
          UserSelect(h, d, count - 1);
          return 0;
        default:
          return DefWindowProcA(h, msg, w, l);
      }
    }
    case WM_CHAR: {
      // Enter, Escape and Backspace also arrive as characters and must not start a search.
      if (static_cast<unsigned char>(w) < 0x20) return 0;
      char s[2] = {static_cast<char>(w), 0};
      int cur = static_cast<int>(SendMessageA(d->list, LB_GETCURSEL, 0, 0));
      // The search begins after the current item and wraps around, so typing the same letter again
      // goes through the items that start with it.
      int i = static_cast<int>(SendMessageA(d->list, LB_FINDSTRING, cur, reinterpret_cast<LPARAM>(s)));
      if (d->dropped) {
        if (i >= 0) SendMessageA(d->list, LB_SETCURSEL, i, 0);
      } else {
        UserSelect(h, d, i);
      }
      return 0;
    }
    case kMsgComboListDone:
      // A nonzero w means an item was chosen, zero that the list was dismissed.
      Close(h, d, w != 0, true);
      return 0;
    case WM_SETTEXT:
      if (d->edit) {
        d->syncing = true;
        LRESULT r = SendMessageA(d->edit, WM_SETTEXT, w, l);
        d->syncing = false;
        return r;
      } else {
        // Without an edit, the box can only show one of its items, so the text must match one in
        // full; -1 searches from the top.
        int i = static_cast<int>(SendMessageA(d->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), l));
        if (i < 0) return CB_ERR;
        SendMessageA(d->list, LB_SETCURSEL, i, 0);
        ShowSelection(h, d);
        return TRUE;
      }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      if (d->edit) return SendMessageA(d->edit, msg, w, l);
      return DefWindowProcA(h, msg, w, l);
    case EM_SETSEL:
      return d->edit ? SendMessageA(d->edit, EM_SETSEL, w, l) : 0;
    case CB_SETEDITSEL:
      if (!d->edit) return CB_ERR;
      // The casts keep the sign, so a half of 0xFFFF reaches the edit as -1, which EM_SETSEL
      // treats specially, and not as 65535.
      SendMessageA(d->edit, EM_SETSEL, static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
      return TRUE;
    case CB_GETEDITSEL:
      return d->edit ? SendMessageA(d->edit, EM_GETSEL, w, l) : CB_ERR;
    case CB_LIMITTEXT:
      if (d->edit) SendMessageA(d->edit, EM_LIMITTEXT, w, 0);
      return TRUE;
    case CB_ADDSTRING:
      return SendMessageA(d->list, LB_ADDSTRING, w, l);
    case CB_INSERTSTRING:
      return SendMessageA(d->list, LB_INSERTSTRING, w, l);
    case CB_DELETESTRING: {
      // Read before the deletion, which may change the selection. Only losing the shown item calls
      // for new text, and an edit keeps what it holds.
      int cur = static_cast<int>(SendMessageA(d->list, LB_GETCURSEL, 0, 0));
      LRESULT r = SendMessageA(d->list, LB_DELETESTRING, w, l);
      if (r != LB_ERR && cur == static_cast<int>(w) && !d->edit) ShowSelection(h, d);
      return r;
    }
    case CB_RESETCONTENT:
      SendMessageA(d->list, LB_RESETCONTENT, 0, 0);
      if (!d->edit) ShowSelection(h, d);
      return CB_OKAY;
    case CB_GETCOUNT:
      return SendMessageA(d->list, LB_GETCOUNT, 0, 0);
    case CB_GETCURSEL:
      return SendMessageA(d->list, LB_GETCURSEL, 0, 0);
    case CB_SETCURSEL: {
      LRESULT r = SendMessageA(d->list, LB_SETCURSEL, w, 0);
      // Done whatever the result: an index of -1 clears the selection yet returns LB_ERR, and the
      // box must then go empty.
      ShowSelection(h, d);
      return r;
    }
    case CB_SELECTSTRING: {
      LRESULT r = SendMessageA(d->list, LB_SELECTSTRING, w, l);
      // A failed search leaves the selection and the text as they were.
      if (r != LB_ERR) ShowSelection(h, d);
      return r;
    }
    case CB_GETLBTEXT:
      return SendMessageA(d->list, LB_GETTEXT, w, l);
    case CB_GETLBTEXTLEN:
      return SendMessageA(d->list, LB_GETTEXTLEN, w, l);
    case CB_FINDSTRING:
      return SendMessageA(d->list, LB_FINDSTRING, w, l);
    case CB_FINDSTRINGEXACT:
      return SendMessageA(d->list, LB_FINDSTRINGEXACT, w, l);
    case CB_GETITEMDATA:
      return SendMessageA(d->list, LB_GETITEMDATA, w, l);
    case CB_SETITEMDATA:
      return SendMessageA(d->list, LB_SETITEMDATA, w, l) == LB_ERR ? CB_ERR : TRUE;
    case CB_SHOWDROPDOWN:
      if (w) {
        // The program opened or closed the list itself, so the user flag is false and no
        // notification is sent. Closing this way keeps the list's present selection.
        Open(h, d, false);
      } else {
        Close(h, d, true, false);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return d->dropped;
    case CB_GETDROPPEDCONTROLRECT: {
      if (!l) return CB_ERR;
      RECT r;
      GetWindowRect(h, &r);
      // Box and list together in screen coordinates, whether or not the list is open, and no
      // shorter than the box.
      r.bottom = r.top + std::max(d->droppedHeight, static_cast<int>(r.bottom - r.top));
      *reinterpret_cast<RECT*>(l) = r;
      return CB_OKAY;
    }
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace tl::ui
