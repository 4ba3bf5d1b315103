// Raw input from the display, routed on the window's own thread as the
// platform routes a user's input: the mouse to the capture or else to the
// deepest visible, enabled window under the point (asked for its hit test,
// its cursor and, for a click, whether it activates), as client or
// non-client messages; keys to the focus. Everything ends in the thread's
// input queue, so subclasses, IsDialogMessage and modal loops see it as
// they see a user's input from any other source.
#include <algorithm>
#include <chrono>

#include "internal/display.h"
#include "internal/ui.h"

namespace tl::ui::display {

namespace {

// A caption or a sizing frame being dragged: the window follows the
// pointer until the left button is let go.
struct Drag {
  HWND top = nullptr;
  POINT grab{0, 0};
  RECT start{0, 0, 0, 0};
  LRESULT hit = HTCAPTION;
};
thread_local Drag t_drag;

// The last left press, for double clicks.
struct Press {
  HWND hwnd = nullptr;
  POINT pt{0, 0};
  std::chrono::steady_clock::time_point at{};
  bool wasDouble = false;
};
thread_local Press t_press;

constexpr int kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;

WPARAM MouseKeys(uint32_t mods) {
  WPARAM k = 0;
  if (mods & kModLeft) k |= MK_LBUTTON;
  if (mods & kModRight) k |= MK_RBUTTON;
  if (mods & kModMiddle) k |= MK_MBUTTON;
  if (mods & kModShift) k |= MK_SHIFT;
  if (mods & kModCtrl) k |= MK_CONTROL;
  return k;
}

// Client, non-client message of a button event (button 1 left, 2 middle,
// 3 right).
UINT ButtonMessage(uint32_t kind, int button, bool client) {
  static const UINT kClient[3][2] = {
      {WM_LBUTTONDOWN, WM_LBUTTONUP}, {WM_MBUTTONDOWN, WM_MBUTTONUP}, {WM_RBUTTONDOWN, WM_RBUTTONUP}};
  static const UINT kNon[3][2] = {
      {WM_NCLBUTTONDOWN, WM_NCLBUTTONUP}, {WM_NCMBUTTONDOWN, WM_NCMBUTTONUP}, {WM_NCRBUTTONDOWN, WM_NCRBUTTONUP}};
  int b = button == 2 ? 1 : button == 3 ? 2 : 0;
  int up = kind == kRawButtonUp ? 1 : 0;
  return client ? kClient[b][up] : kNon[b][up];
}

// The deepest visible, enabled window of `top` at a screen point.
HWND Below(HWND top, POINT pt) {
  HWND at = top;
  for (int depth = 0; depth < 64; ++depth) {
    POINT c = pt;
    if (!ScreenToClient(at, &c)) break;
    HWND next = ChildWindowFromPointEx(at, c, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED);
    if (!next || next == at) break;
    at = next;
  }
  return at;
}

// A pop-up that is a tool window without a caption (a drop-down list)
// takes clicks without taking the activation.
bool TakesActivation(HWND top) {
  LONG st = GetWindowLongA(top, GWL_STYLE), ex = GetWindowLongA(top, GWL_EXSTYLE);
  return !((st & WS_POPUP) && (st & WS_CAPTION) != WS_CAPTION && (ex & WS_EX_TOOLWINDOW));
}

// The window's rectangle for the drag's pointer at `pt`: moved by the
// caption, or its dragged sides moved within the window's tracking limits.
void DragTo(POINT pt) {
  const Drag& d = t_drag;
  int dx = pt.x - d.grab.x, dy = pt.y - d.grab.y;
  RECT r = d.start;
  if (d.hit == HTCAPTION) {
    SetWindowPos(d.top, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  bool left = d.hit == HTLEFT || d.hit == HTTOPLEFT || d.hit == HTBOTTOMLEFT;
  bool right = d.hit == HTRIGHT || d.hit == HTTOPRIGHT || d.hit == HTBOTTOMRIGHT;
  bool top = d.hit == HTTOP || d.hit == HTTOPLEFT || d.hit == HTTOPRIGHT;
  bool bottom = d.hit == HTBOTTOM || d.hit == HTBOTTOMLEFT || d.hit == HTBOTTOMRIGHT;
  MINMAXINFO mmi{};
  mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mmi.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXSCREEN) + 12, GetSystemMetrics(SM_CYSCREEN) + 12};
  mmi.ptMaxSize = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SendMessageW(d.top, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  auto clamp = [](LONG v, LONG lo, LONG hi) { return std::max(lo, std::min(v, std::max(lo, hi))); };
  LONG w = r.right - r.left, h = r.bottom - r.top;
  if (left || right) w = clamp(w + (right ? dx : -dx), mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
  if (top || bottom) h = clamp(h + (bottom ? dy : -dy), mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
  if (left) r.left = r.right - w;
  if (top) r.top = r.bottom - h;
  SetWindowPos(d.top, nullptr, r.left, r.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The cursor over a part of the frame, where the window leaves it to us.
LPCSTR CursorOver(LRESULT hit) {
  switch (hit) {
    case HTLEFT:
    case HTRIGHT:
      return IDC_SIZEWE;
    case HTTOP:
    case HTBOTTOM:
      return IDC_SIZENS;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
      return IDC_SIZENWSE;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
      return IDC_SIZENESW;
    default:
      return IDC_ARROW;
  }
}

void Key(HWND top, uint32_t kind, uint32_t mods, int32_t detail) {
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  if (!target) target = top;
  if (kind == kRawImeChar) {
    std::string a = ToAnsi(std::u16string(1, static_cast<char16_t>(detail & 0xFFFF)));
    if (a.empty() || (a == "?" && detail != '?')) return;  // the code page has no such character
    WPARAM code = a.size() >= 2
                      ? (static_cast<WPARAM>(static_cast<unsigned char>(a[0])) << 8) | static_cast<unsigned char>(a[1])
                      : static_cast<unsigned char>(a[0]);
    PostInput(target, WM_IME_CHAR, code, 1);
    return;
  }
  UINT vk = static_cast<UINT>(detail & 0xFF);
  UINT scan = static_cast<UINT>((detail >> 16) & 0xFF);
  bool up = kind == kRawKeyUp;
  bool alt = (mods & kModAlt) && !(mods & kModCtrl);
  bool sys = alt || vk == VK_MENU || vk == VK_F10;
  UINT msg = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
  LPARAM l = 1 | (static_cast<LPARAM>(scan) << 16);
  if (alt) l |= 1 << 29;
  if (up) l |= static_cast<LPARAM>(3u) << 30;
  PostInput(target, msg, vk, static_cast<LPARAM>(static_cast<uint32_t>(l)));
}

void Mouse(HWND top, uint32_t kind, uint32_t mods, int32_t detail, POINT pt) {
  SetCursorPos(pt.x, pt.y);
  if (t_drag.top) {
    if (kind == kRawMove && IsWindow(t_drag.top)) {
      DragTo(pt);
      return;
    }
    if (kind == kRawButtonUp && detail == 1) {
      t_drag = Drag{};
      return;
    }
  }
  bool down = kind == kRawButtonDown, up = kind == kRawButtonUp;
  // The buttons as they are after this event.
  uint32_t bit = detail == 1 ? kModLeft : detail == 3 ? kModRight : detail == 2 ? kModMiddle : 0;
  if (down) mods |= bit;
  if (up) mods &= ~bit;
  WPARAM keys = MouseKeys(mods);
  if (kind == kRawWheel) {
    HWND target = GetFocus();
    if (!target) target = top;
    PostInput(target, WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<short>(detail)), MAKELPARAM(pt.x, pt.y));
    return;
  }
  HWND target = GetCapture();
  LRESULT hit = HTCLIENT;
  if (!target) {
    if (!IsWindowEnabled(top)) {
      // The owner of a modal window: a click brings the modal window up.
      if (down) {
        HWND popup = GetLastActivePopup(top);
        if (popup && popup != top) SetForegroundWindow(popup);
        MessageBeep(0);
      }
      return;
    }
    target = Below(top, pt);
    hit = SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    for (int depth = 0; hit == HTTRANSPARENT && target != top && depth < 64; ++depth) {
      target = GetParent(target);
      if (!target) return;
      hit = SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    }
  }
  bool client = hit == HTCLIENT || GetCapture() == target;
  UINT msg = kind == kRawMove ? (client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE) : ButtonMessage(kind, detail, client);
  if (!GetCapture()) {
    if (!SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(hit, msg))) {
      auto cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(target, GCLP_HCURSOR));
      SetCursor(hit == HTCLIENT && cursor ? cursor : LoadCursorA(nullptr, CursorOver(hit)));
    }
  }
  if (down && GetActiveWindow() != top && TakesActivation(top)) {
    LRESULT r = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(hit, msg));
    if (r != MA_NOACTIVATE && r != MA_NOACTIVATEANDEAT) SetForegroundWindow(top);
    if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return;
    if (!IsWindow(target)) return;
  }
  if (client) {
    POINT c = pt;
    ScreenToClient(target, &c);
    if (down && detail == 1) {
      auto now = std::chrono::steady_clock::now();
      bool near =
          std::abs(pt.x - t_press.pt.x) <= kDoubleClickSlop && std::abs(pt.y - t_press.pt.y) <= kDoubleClickSlop;
      bool soon = now - t_press.at < std::chrono::milliseconds(kDoubleClickMs);
      bool dbl = t_press.hwnd == target && near && soon && !t_press.wasDouble &&
                 (GetClassLongPtrA(target, GCL_STYLE) & CS_DBLCLKS);
      if (dbl) msg = WM_LBUTTONDBLCLK;
      t_press = Press{target, pt, now, dbl};
    }
    PostInput(target, msg, keys, MAKELPARAM(c.x, c.y));
    return;
  }
  if (down && detail == 1 && (hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)) && target == top) {
    RECT r;
    GetWindowRect(top, &r);
    t_drag = Drag{top, pt, r, hit};
  }
  PostInput(target, msg, static_cast<WPARAM>(hit), MAKELPARAM(pt.x, pt.y));
}

}  // namespace

void HandleRawInput(HWND top, WPARAM w, LPARAM l) {
  if (!IsWindow(top)) return;
  auto kind = static_cast<uint32_t>((w >> 56) & 0xFF);
  auto mods = static_cast<uint32_t>((w >> 32) & 0xFFFFFF);
  auto detail = static_cast<int32_t>(static_cast<uint32_t>(w));
  POINT pt{static_cast<int32_t>(static_cast<uint32_t>(l)), static_cast<int32_t>(static_cast<uint64_t>(l) >> 32)};
  switch (kind) {
    case kRawKeyDown:
    case kRawKeyUp:
    case kRawImeChar:
      Key(top, kind, mods, detail);
      break;
    case kRawMove:
    case kRawButtonDown:
    case kRawButtonUp:
    case kRawWheel:
      Mouse(top, kind, mods, detail, pt);
      break;
    default:
      break;
  }
}

}  // namespace tl::ui::display
