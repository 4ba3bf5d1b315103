// What a window has to repaint: its update rectangle (in client
// coordinates), which makes WM_PAINT come when the queue has nothing else.
#include <algorithm>

#include "internal/ui.h"

using namespace tl::ui;

extern "C" {

// Clips the request to the client area and merges it into the window's update rectangle; a null
// `r` means the whole client area.
BOOL WINAPI InvalidateRect(HWND h, const RECT* r, BOOL erase) {
  if (!h) {
    // The whole screen is nobody's to repaint here.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Queue* q = nullptr;
  uint32_t slot = kThreadSlots;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    RECT all{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    RECT add = all;
    if (r && !IntersectRect(&add, r, &all)) return TRUE;
    // A hidden top-level window records nothing yet succeeds, while a hidden child still collects
    // its update area.
    if (!(w->style & WS_VISIBLE) && !(w->style & WS_CHILD)) return TRUE;
    // The union is one bounding box: {0,0,10,10} plus {90,90,100,100} gives {0,0,100,100}.
    UnionRect(&w->update, &w->update, &add);
    if (erase) w->erase = true;
    q = QueueOfLocked(w->tid);
    // The search keeps a window in the paint list at most once.
    if (q && std::find(q->paint.begin(), q->paint.end(), h) == q->paint.end()) q->paint.push_back(h);
    if (q) slot = q->slot;
  }
  if (q) WakeThreadSlot(slot);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND h, const RECT* r) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!r) {
    w->update = RECT{0, 0, 0, 0};
  } else {
    RECT left;
    // Only a cut across a full side shrinks the area: {0,0,100,100} less {0,0,100,40} leaves
    // {0,40,100,100}, but less {0,0,50,50} stays whole.
    if (SubtractRect(&left, &w->update, r))
      w->update = left;
    else if (RECT i; !IntersectRect(&i, &w->update, r))
      ;  // nothing of it was invalid
    else
      w->update = RECT{0, 0, 0, 0};
  }
  // With nothing left to repaint, the pending erase and the paint list entry must go too.
  if (IsRectEmpty(&w->update)) {
    w->erase = false;
    if (Queue* q = QueueOfLocked(w->tid))
      q->paint.erase(std::remove(q->paint.begin(), q->paint.end(), h), q->paint.end());
  }
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND h, LPRECT r, BOOL) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (r) *r = IsRectEmpty(&w->update) ? RECT{0, 0, 0, 0} : w->update;
  return !IsRectEmpty(&w->update);
}

BOOL WINAPI UpdateWindow(HWND h) {
  if (!CheckWindow(h)) return FALSE;
  RECT r;
  // The lock is already released here, so the window procedure can call back into these functions.
  if (GetUpdateRect(h, &r, FALSE)) SendMessageW(h, WM_PAINT, 0, 0);
  // Painting may change the child list, so the loop walks a copy taken under the lock.
  std::vector<HWND> kids;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) kids = w->children;
  }
  for (HWND c : kids)
    if (IsWindowVisible(c)) UpdateWindow(c);
  return TRUE;
}

}  // extern "C"
