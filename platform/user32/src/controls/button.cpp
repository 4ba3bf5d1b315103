// The "Button" class: push and default push buttons, check boxes (plain,
// auto, three-state), radio buttons (plain and auto, one checked per group)
// and group boxes, drawn in the classic look with the parent's font. A
// click (mouse, Space, BM_CLICK, the dialog manager) notifies the parent
// with WM_COMMAND BN_CLICKED once; a disabled button takes no click.
#include <new>

#include "internal/controls.h"
#include "internal/dialog.h"

namespace tl::ui {

namespace {

// Runs a button window from its messages, with a ButtonData for each window kept in the window's
// extra bytes from WM_NCCREATE to WM_NCDESTROY. Mouse and keyboard messages set and clear
// BST_PUSHED in the state, and a release that finds it set goes to Click, which updates the check
// mark and then tells the parent. Paint draws from that state and the window style, so a handler
// that changes the look invalidates the window and leaves the drawing to WM_PAINT.
struct ButtonData {
  UINT state = 0;  // BST_* bits: check (0..2), pushed, focus
  HFONT font = nullptr;
  HANDLE image = nullptr;
  bool tracking = false;
};

// Gives null once WM_NCDESTROY has cleared the slot, which is why callers test the result.
ButtonData* Data(HWND h) { return reinterpret_cast<ButtonData*>(GetWindowLongPtrA(h, 0)); }

// Read from the style on each call and not cached, so a type set by BM_SETSTYLE counts from the
// next message on.
UINT TypeOf(HWND h) { return static_cast<UINT>(GetWindowLongA(h, GWL_STYLE)) & BS_TYPEMASK; }

bool IsPush(UINT t) { return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_OWNERDRAW; }
bool IsRadio(UINT t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
bool IsCheck(UINT t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }

// Shared by BM_SETCHECK and Click. It sends no notification, so a program that sets the check does
// not hear of it as a click.
void SetCheck(HWND h, UINT check) {
  ButtonData* d = Data(h);
  UINT t = TypeOf(h);
  if (!d || !(IsRadio(t) || IsCheck(t))) return;
  // Only the three-state types can hold BST_INDETERMINATE: a 2 sent to a BS_AUTOCHECKBOX is stored
  // as 1.
  if (check > BST_INDETERMINATE || (check == BST_INDETERMINATE && t != BS_3STATE && t != BS_AUTO3STATE))
    check = BST_CHECKED;
  if ((d->state & 3) == check) return;
  // The check fills the two low bits; the pushed and focus bits above them must survive.
  d->state = (d->state & ~3u) | check;
  InvalidateRect(h, nullptr, TRUE);
}

// An auto radio button that is chosen unchecks the other auto radio buttons
// of its group (the run of siblings between WS_GROUP marks).
void CheckInGroup(HWND h) {
  HWND parent = GetParent(h);
  if (!parent) return;
  std::vector<HWND> sibs;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) sibs.push_back(c);
  size_t at = 0;
  while (at < sibs.size() && sibs[at] != h) ++at;
  if (at == sibs.size()) return;
  // Goes back to the sibling that carries WS_GROUP, or to the first one, and then forward to just
  // before the next mark. For R1 (marked), R2, R3, OK (marked) with R2 chosen, at is 1, start
  // becomes 0 and end becomes 3, so R1 and R3 are visited.
  size_t start = at;
  while (start > 0 && !(GetWindowLongA(sibs[start], GWL_STYLE) & WS_GROUP)) --start;
  size_t end = at + 1;
  while (end < sibs.size() && !(GetWindowLongA(sibs[end], GWL_STYLE) & WS_GROUP)) ++end;
  for (size_t i = start; i < end; ++i) {
    if (sibs[i] == h) continue;
    // The sibling is asked what it is, so other controls in the group are passed over. Plain radio
    // buttons give the same answer as auto ones and are unchecked too.
    if (SendMessageA(sibs[i], WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessageA(sibs[i], BM_SETCHECK, 0, 0);
  }
}

void Click(HWND h) {
  ButtonData* d = Data(h);
  if (!d) return;
  // The auto types change their check before the parent is told, so a BN_CLICKED handler reads the
  // new value. Plain check boxes and radio buttons fall to the default, where the check is left to
  // the parent.
  switch (TypeOf(h)) {
    case BS_AUTOCHECKBOX:
      SetCheck(h, (d->state & 3) ? BST_UNCHECKED : BST_CHECKED);
      break;
    case BS_AUTO3STATE:
      // Cycles unchecked, checked, indeterminate: 0 to 1, 1 to 2, and (2 + 1) % 3 back to 0.
      SetCheck(h, ((d->state & 3) + 1) % 3);
      break;
    case BS_AUTORADIOBUTTON:
      SetCheck(h, BST_CHECKED);
      CheckInGroup(h);
      break;
    case BS_GROUPBOX:
      return;
    default:
      break;
  }
  // Must stay the last step: the parent may destroy the button while it handles this, and d goes
  // with it.
  NotifyParent(h, BN_CLICKED);
}

void Paint(HWND h) {
  ButtonData* d = Data(h);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc || !d) {
    EndPaint(h, &ps);
    return;
  }
  RECT r;
  GetClientRect(h, &r);
  HBRUSH bg = ControlBrush(h, dc, WM_CTLCOLORBTN);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(h));
  SetBkMode(dc, TRANSPARENT);
  bool enabled = IsWindowEnabled(h);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  char text[512];
  int n = GetWindowTextA(h, text, sizeof text);
  UINT t = TypeOf(h);
  LONG style = GetWindowLongA(h, GWL_STYLE);
  if (IsPush(t)) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    RECT e = r;
    // A default button has a black frame one pixel wide, and its edge is drawn one pixel further
    // in.
    if (t == BS_DEFPUSHBUTTON) {
      FrameRect(dc, &e, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      InflateRect(&e, -1, -1);
    }
    if (d->state & BST_PUSHED) {
      FrameRect(dc, &e, GetSysColorBrush(COLOR_BTNSHADOW));
    } else {
      DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
    }
    RECT tr = r;
    // The label moves one pixel right and down with the press.
    if (d->state & BST_PUSHED) OffsetRect(&tr, 1, 1);
    DrawTextA(dc, text, n, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (d->state & BST_FOCUS) {
      RECT f = r;
      InflateRect(&f, -4, -4);
      DrawFocusRect(dc, &f);
    }
  } else if (t == BS_GROUPBOX) {
    FillRect(dc, &r, bg);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    RECT frame = r;
    // The frame's top line runs through the middle of the title: with a text height of 16 it
    // starts 8 pixels down.
    frame.top += tm.tmHeight / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (n > 0) {
      RECT tr{r.left + 8, r.top, r.right - 8, r.top + tm.tmHeight};
      RECT calc = tr;
      // DT_CALCRECT only measures. The measured box, two pixels wider on each side, is then filled
      // so that the frame line breaks around the title.
      DrawTextA(dc, text, n, &calc, DT_SINGLELINE | DT_CALCRECT);
      calc.left -= 2;
      calc.right += 2;
      FillRect(dc, &calc, bg);
      DrawTextA(dc, text, n, &tr, DT_SINGLELINE | DT_LEFT);
    }
  } else {
    // Check box or radio button: a 13-pixel box and the text beside it.
    FillRect(dc, &r, bg);
    int box = 13;
    // Centres the box in the height: a button 23 pixels high puts it (23 - 13) / 2 = 5 pixels
    // down.
    int top = r.top + (r.bottom - r.top - box) / 2;
    bool left = style & BS_LEFTTEXT;
    RECT b{left ? r.right - box : r.left, top, left ? r.right : r.left + box, top + box};
    FillRect(dc, &b, GetSysColorBrush((d->state & BST_PUSHED) || !enabled ? COLOR_BTNFACE : COLOR_WINDOW));
    DrawEdge(dc, &b, EDGE_SUNKEN, BF_RECT);
    UINT check = d->state & 3;
    if (check) {
      // The indeterminate state uses the same mark as the checked one, but in grey.
      HBRUSH mark = GetSysColorBrush(enabled && check == BST_CHECKED ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
      if (IsRadio(t)) {
        RECT dot{b.left + 4, b.top + 4, b.right - 4, b.bottom - 4};
        FillRect(dc, &dot, mark);
      } else {
        // The tick: two strokes three pixels thick.
        for (int i = 0; i < 7; ++i) {
          int x = b.left + 3 + i;
          // Seen from the box's top, the seven columns start at 5, 6, 7, 8, 7, 6, 5: a short
          // stroke down and a longer one up.
          int y = i < 3 ? b.top + 5 + i : b.top + 9 - (i - 2);
          RECT s{x, y, x + 1, y + 3};
          FillRect(dc, &s, mark);
        }
      }
    }
    RECT tr{left ? r.left : b.right + 4, r.top, left ? b.left - 4 : r.right, r.bottom};
    UINT fmt = DT_VCENTER | DT_SINGLELINE | ((style & BS_RIGHT) == BS_RIGHT ? DT_RIGHT : DT_LEFT);
    DrawTextA(dc, text, n, &tr, fmt);
    if (d->state & BST_FOCUS) {
      RECT calc = tr;
      DrawTextA(dc, text, n, &calc, DT_SINGLELINE | DT_CALCRECT);
      // The measured rectangle sits at the top of the text area while the text is centred, so the
      // focus frame is moved down by half the spare height.
      int dy = ((tr.bottom - tr.top) - (calc.bottom - calc.top)) / 2;
      OffsetRect(&calc, 0, dy);
      InflateRect(&calc, 1, 1);
      DrawFocusRect(dc, &calc);
    }
  }
  // The font belongs to someone else and must not stay selected when the DC is given back.
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  ButtonData* d = Data(h);
  switch (msg) {
    // The data is made here because this message comes before WM_CREATE; FALSE makes the window's
    // creation fail when there is no memory.
    case WM_NCCREATE: {
      auto* nd = new (std::nothrow) ButtonData;
      if (!nd) return FALSE;
      SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(nd));
      return DefWindowProcA(h, msg, w, l);
    }
    case WM_NCDESTROY:
      delete d;
      // Clears the slot so that a later message finds null and not the freed data.
      SetWindowLongPtrA(h, 0, 0);
      return DefWindowProcA(h, msg, w, l);
    case WM_NCHITTEST:
      // A group box lets the pointer through to the controls it surrounds.
      if (TypeOf(h) == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcA(h, msg, w, l);
    case WM_GETDLGCODE: {
      UINT t = TypeOf(h);
      if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (t == BS_PUSHBUTTON || t == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadio(t)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (t == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case WM_SETFONT:
      // The handle is only borrowed: the button does not delete the font, so it must outlive its
      // use here.
      if (d) d->font = reinterpret_cast<HFONT>(w);
      if (LOWORD(l)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    case WM_SETTEXT: {
      // The default procedure stores the new text first, so that the repaint finds it.
      LRESULT r = DefWindowProcA(h, msg, w, l);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_PAINT:
      Paint(h);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!d || TypeOf(h) == BS_GROUPBOX) return 0;
      // With the capture, moves and the release arrive here even when the pointer has left the
      // button.
      SetCapture(h);
      d->tracking = true;
      if (GetFocus() != h) SetFocus(h);
      d->state |= BST_PUSHED;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      if (d && d->tracking) {
        RECT r;
        GetClientRect(h, &r);
        POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        UINT was = d->state;
        // Dragging off the button lets it up and dragging back presses it again, so a release
        // outside finds BST_PUSHED clear and makes no click.
        d->state = PtInRect(&r, p) ? (d->state | BST_PUSHED) : (d->state & ~BST_PUSHED);
        if (was != d->state) InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (d && d->tracking) {
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back to this window; that
        // handler then has nothing to cancel.
        d->tracking = false;
        bool pushed = d->state & BST_PUSHED;
        d->state &= ~BST_PUSHED;
        ReleaseCapture();
        InvalidateRect(h, nullptr, TRUE);
        // The pushed flag was saved above because the bit is already clear. Click comes last, when
        // the button's own state is settled.
        if (pushed) Click(h);
      }
      return 0;
    // Capture lost to another window in the middle of a press cancels it without a click.
    case WM_CAPTURECHANGED:
      if (d && d->tracking) {
        d->tracking = false;
        d->state &= ~BST_PUSHED;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_KEYDOWN:
      if (d && w == VK_SPACE && TypeOf(h) != BS_GROUPBOX) {
        // Space only presses the button; the click waits for the key's release. Tracking stays
        // false, so mouse moves don't disturb the press.
        d->state |= BST_PUSHED;
        InvalidateRect(h, nullptr, TRUE);
        return 0;
      }
      return DefWindowProcA(h, msg, w, l);
    case WM_KEYUP:
      // The pushed bit shows that the press began here; a Space released after the focus moved in
      // from elsewhere does not click.
      if (d && w == VK_SPACE && (d->state & BST_PUSHED)) {
        d->state &= ~BST_PUSHED;
        InvalidateRect(h, nullptr, TRUE);
        Click(h);
        return 0;
      }
      return DefWindowProcA(h, msg, w, l);
    case WM_SETFOCUS:
      if (d) d->state |= BST_FOCUS;
      InvalidateRect(h, nullptr, TRUE);
      DialogFocusMoved(h);
      if (GetWindowLongA(h, GWL_STYLE) & BS_NOTIFY) NotifyParent(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d) {
        // Losing the focus drops a half-made press of either kind. A mouse press also has the
        // capture to give back, so its pushed bit is cleared in the branch below.
        d->state &= ~(BST_FOCUS | (d->tracking ? 0u : static_cast<UINT>(BST_PUSHED)));
        if (d->tracking) {
          d->tracking = false;
          d->state &= ~BST_PUSHED;
          ReleaseCapture();
        }
      }
      InvalidateRect(h, nullptr, TRUE);
      if (GetWindowLongA(h, GWL_STYLE) & BS_NOTIFY) NotifyParent(h, BN_KILLFOCUS);
      return 0;
    case BM_GETCHECK:
      return d ? (d->state & 3) : 0;
    case BM_SETCHECK:
      SetCheck(h, static_cast<UINT>(w));
      return 0;
    case BM_GETSTATE:
      // The whole word goes out: check, pushed and focus bits together.
      return d ? d->state : 0;
    case BM_SETSTATE:
      if (d) {
        // Changes the look only; no click follows and the parent is not told.
        d->state = w ? (d->state | BST_PUSHED) : (d->state & ~BST_PUSHED);
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case BM_SETSTYLE: {
      LONG st = GetWindowLongA(h, GWL_STYLE);
      // Only the type bits are replaced, so w can't alter WS_GROUP, BS_NOTIFY or the other style
      // bits.
      LONG ns = (st & ~static_cast<LONG>(BS_TYPEMASK)) | static_cast<LONG>(w & BS_TYPEMASK);
      if (ns != st) SetWindowLongA(h, GWL_STYLE, ns);
      if (l) InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case BM_CLICK:
      // As the platform does it: a press and a release at the button, so
      // it takes the focus; nothing for a disabled button.
      if (!IsWindowEnabled(h) || TypeOf(h) == BS_GROUPBOX) return 0;
      // The press sets BST_PUSHED and the release turns it into a click, the same path the mouse
      // takes.
      SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
      SendMessageA(h, WM_LBUTTONUP, 0, MAKELPARAM(1, 1));
      return 0;
    case BM_SETIMAGE: {
      if (!d) return 0;
      HANDLE old = d->image;
      d->image = reinterpret_cast<HANDLE>(l);
      InvalidateRect(h, nullptr, TRUE);
      // The former handle goes back to the caller, since the button does not free images.
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
      return d ? reinterpret_cast<LRESULT>(d->image) : 0;
    default:
      return DefWindowProcA(h, msg, w, l);
  }
}

}  // namespace tl::ui
