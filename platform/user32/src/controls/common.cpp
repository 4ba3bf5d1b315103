// What the standard controls share: their font, their parent's colours and
// their notifications.
#include "internal/controls.h"
#include "internal/dialog.h"

namespace tl::ui {

// Stateless helpers built on synchronous messages: the control is asked for its font and its
// parent for a brush, and a null answer to either falls back to a system object.
HFONT ControlFont(HWND h) {
  auto f = reinterpret_cast<HFONT>(SendMessageA(h, WM_GETFONT, 0, 0));
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void NotifyParent(HWND ctl, UINT code) {
  HWND parent = GetParent(ctl);
  if (!parent) return;
  // Sent, not posted: the parent's handler has finished when this returns, and may have changed
  // the control meanwhile.
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ctl) & 0xFFFF, code), reinterpret_cast<LPARAM>(ctl));
}

HBRUSH ControlBrush(HWND h, HDC dc, UINT ctlColorMsg) {
  bool edit = ctlColorMsg == WM_CTLCOLOREDIT || ctlColorMsg == WM_CTLCOLORLISTBOX;
  // Set before the parent is asked, so that its handler can override these defaults on the same
  // DC.
  SetTextColor(dc, GetSysColor(edit ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(edit ? COLOR_WINDOW : COLOR_BTNFACE));
  HBRUSH def = GetSysColorBrush(edit ? COLOR_WINDOW : COLOR_BTNFACE);
  HWND parent = GetParent(h);
  if (!parent) return def;
  auto b = reinterpret_cast<HBRUSH>(
      SendMessageA(parent, ctlColorMsg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
  return b ? b : def;
}

}  // namespace tl::ui
