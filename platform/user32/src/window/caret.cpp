// The caret: one per thread, owned by a window, hidden until shown as many
// times as it was hidden. It does not blink, so a snapshot always shows it
// in its shown state. A shown caret is noted process-wide so that the
// snapshots and the display of its window put it over what was painted.
#include <algorithm>
#include <map>
#include <mutex>

#include "internal/display.h"
#include "internal/ui.h"

namespace {

struct ShownCaret {
  HWND owner;
  RECT rect;  // in the owner's client coordinates
};

// Taken under ProcLock or alone, never the other way round.
std::mutex& ShownLock() {
  static std::mutex m;
  return m;
}
std::map<DWORD, ShownCaret>& Shown() {
  static auto* m = new std::map<DWORD, ShownCaret>;
  return *m;
}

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

// Notes the calling thread's caret as shown or not after a change, and lets
// the display show the change.
void Publish(const Caret& c, HWND before) {
  bool shown = c.owner && c.hidden == 0;
  {
    std::lock_guard<std::mutex> g(ShownLock());
    if (shown)
      Shown()[GetCurrentThreadId()] =
          ShownCaret{c.owner, RECT{c.pos.x, c.pos.y, c.pos.x + c.width, c.pos.y + c.height}};
    else
      Shown().erase(GetCurrentThreadId());
  }
  if (before && before != c.owner) tl::ui::display::Painted(before);
  if (c.owner) tl::ui::display::Painted(c.owner);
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
  HWND before = g_caret.owner;
  g_caret = Caret{};
  g_caret.owner = h;
  g_caret.width = w > 0 ? w : GetSystemMetrics(SM_CXBORDER);
  g_caret.height = hgt > 0 ? hgt : GetSystemMetrics(SM_CYBORDER);
  Publish(g_caret, before);
  return TRUE;
}

BOOL WINAPI DestroyCaret(void) {
  HWND before = g_caret.owner;
  if (!Live()) {
    Publish(g_caret, nullptr);  // its window went: nothing of it stays noted
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  g_caret = Caret{};
  Publish(g_caret, before);
  return TRUE;
}

BOOL WINAPI ShowCaret(HWND h) {
  if (!Owned(h)) return FALSE;
  if (g_caret.hidden > 0) --g_caret.hidden;
  Publish(g_caret, nullptr);
  return TRUE;
}

BOOL WINAPI HideCaret(HWND h) {
  if (!Owned(h)) return FALSE;
  ++g_caret.hidden;
  Publish(g_caret, nullptr);
  return TRUE;
}

BOOL WINAPI SetCaretPos(int x, int y) {
  if (!Owned(nullptr)) return FALSE;
  g_caret.pos = POINT{x, y};
  Publish(g_caret, nullptr);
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

namespace tl::ui {

std::vector<RECT> CaretRectsLocked(const Wnd& top) {
  std::vector<ShownCaret> shown;
  {
    std::lock_guard<std::mutex> g(ShownLock());
    for (const auto& [tid, c] : Shown()) shown.push_back(c);
  }
  std::vector<RECT> out;
  for (const ShownCaret& c : shown) {
    Wnd* w = LocalLocked(c.owner);
    if (!w || w->dead) continue;
    // Only where the owner shows: itself and every parent visible, in `top`.
    bool visible = true;
    const Wnd* root = w;
    for (const Wnd* p = w; p; p = LocalLocked(p->parent)) {
      if (!(p->style & WS_VISIBLE) || p->dead) visible = false;
      root = p;
    }
    if (!visible || root != &top) continue;
    RECT r = c.rect;
    RECT client{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    if (!IntersectRect(&r, &r, &client)) continue;
    POINT o = ClientOriginLocked(*w);
    OffsetRect(&r, o.x - top.rect.left, o.y - top.rect.top);
    out.push_back(r);
  }
  return out;
}

void InvertRects(uint8_t* pixels, int width, int height, size_t stride, int bytes, const std::vector<RECT>& rects) {
  for (const RECT& r : rects) {
    int x0 = std::max<int>(r.left, 0), x1 = std::min<int>(r.right, width);
    int y0 = std::max<int>(r.top, 0), y1 = std::min<int>(r.bottom, height);
    for (int y = y0; y < y1; ++y) {
      uint8_t* row = pixels + static_cast<size_t>(y) * stride;
      for (int x = x0; x < x1; ++x)
        for (int k = 0; k < 3; ++k) row[x * bytes + k] = static_cast<uint8_t>(~row[x * bytes + k]);
    }
  }
}

}  // namespace tl::ui
