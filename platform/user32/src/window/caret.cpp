// The caret: one per thread, owned by a window, hidden until shown as many
// times as it was hidden. It does not blink, so a snapshot always shows it
// in its shown state.
#include "internal/ui.h"

namespace {

struct Caret {
  HWND owner = nullptr;
  int width = 0, height = 0;
  POINT pos = {0, 0};
  int hidden = 1;  // made hidden: ShowCaret once shows it
};

thread_local Caret g_caret;

// The caret, unless its window has gone meanwhile.
Caret* Live() {
  if (g_caret.owner && !IsWindow(g_caret.owner)) g_caret = Caret{};
  return g_caret.owner ? &g_caret : nullptr;
}

bool Owned(HWND h) {
  Caret* c = Live();
  if (!c || (h && h != c->owner)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI CreateCaret(HWND h, HANDLE, int w, int hgt) {
  if (!tl::ui::CheckWindow(h)) return FALSE;
  DWORD pid = 0;
  if (GetWindowThreadProcessId(h, &pid) != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  g_caret = Caret{};
  g_caret.owner = h;
  g_caret.width = w > 0 ? w : GetSystemMetrics(SM_CXBORDER);
  g_caret.height = hgt > 0 ? hgt : GetSystemMetrics(SM_CYBORDER);
  return TRUE;
}

BOOL WINAPI DestroyCaret(void) {
  if (!Live()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  g_caret = Caret{};
  return TRUE;
}

BOOL WINAPI ShowCaret(HWND h) {
  if (!Owned(h)) return FALSE;
  if (g_caret.hidden > 0) --g_caret.hidden;
  return TRUE;
}

BOOL WINAPI HideCaret(HWND h) {
  if (!Owned(h)) return FALSE;
  ++g_caret.hidden;
  return TRUE;
}

BOOL WINAPI SetCaretPos(int x, int y) {
  if (!Owned(nullptr)) return FALSE;
  g_caret.pos = POINT{x, y};
  return TRUE;
}

BOOL WINAPI GetCaretPos(LPPOINT p) {
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Owned(nullptr)) return FALSE;
  *p = g_caret.pos;
  return TRUE;
}

}  // extern "C"

namespace tl::ui {

// Whether the calling thread's caret is shown in `h` (for drawing it).
bool CaretShownIn(HWND h, RECT* r) {
  Caret* c = Live();
  if (!c || c->owner != h || c->hidden > 0) return false;
  if (r) *r = RECT{c->pos.x, c->pos.y, c->pos.x + c->width, c->pos.y + c->height};
  return true;
}

}  // namespace tl::ui
