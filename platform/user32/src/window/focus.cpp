// Activation, focus and capture. Each thread has its active window and its
// focus; the root has one foreground window (in the window table), which
// SetForegroundWindow hands to the window's own thread to activate.
#include <algorithm>

#include "internal/display.h"
#include "internal/ui.h"

namespace tl::ui {

namespace {

// Moves activation, focus and capture for the calling thread, whose Queue holds all three. The
// functions change the queue under ProcLock and send the notifications after releasing it, as
// handlers may call back in here. SetFocus first activates the top-level window through
// ActivateLocalWindow, whose WM_ACTIVATE can itself set the focus, so the focus is read again
// afterwards. SetForegroundWindow writes the shared table, then activates the window or posts
// kMsgActivate to its thread. Key states belong to the queue, while the cursor position kept here
// is one for the process.
POINT g_cursor = {0, 0};

HWND TopOf(HWND h) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  while (w && w->parent && LocalLocked(w->parent)) w = LocalLocked(w->parent);
  return w ? w->h : nullptr;
}

void SetForegroundEntry(HWND h) {
  SharedLock lock;
  if (SharedTable* t = Shared()) t->foreground = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
}

// The window itself counts as being within.
bool Within(HWND h, HWND outer) {
  std::lock_guard<std::mutex> g(ProcLock());
  for (Wnd* w = LocalLocked(h); w; w = LocalLocked(w->parent))
    if (w->h == outer) return true;
  return false;
}

}  // namespace

void ActivateLocalWindow(HWND h, int how) {
  Queue* q = CurrentQueue();
  if (!q) return;
  HWND old;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (h) {
      Wnd* w = LocalLocked(h);
      // A thread can activate only its own windows; a child stands for its top-level window.
      if (!w || w->tid != q->tid) return;
      while (w->parent && LocalLocked(w->parent)) w = LocalLocked(w->parent);
      h = w->h;
    }
    old = q->active;
    // Nothing is sent when nothing changes, which also ends calls that come back from the
    // handlers.
    if (old == h) return;
    // Set before the messages go out, so their handlers already see the new active window.
    q->active = h;
    if (h) {
      Wnd* w = LocalLocked(h);
      if (w->owner)
        if (Wnd* o = LocalLocked(w->owner)) o->lastPopup = h;
      // The shared lock is taken while ProcLock is held; the opposite order elsewhere could
      // deadlock.
      SharedLock lock;
      if (w->owner) NoteLastPopupLocked(w->owner, h);
      SharedTable* t = Shared();
      // The windows h owns are numbered after it, so they keep ranking above it: from a counter of
      // 7, h gets 8 and its popup 9.
      t->wnds[SlotOf(h)].z = ++t->zCounter;
      for (HWND x : LocalWindowsLocked()) {
        Wnd* ow = LocalLocked(x);
        if (ow && ow->owner == h && !ow->parent) t->wnds[SlotOf(x)].z = ++t->zCounter;
      }
      NoteWindowChange();
    }
  }
  // The old window hears first, and may have been destroyed by now.
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), reinterpret_cast<LPARAM>(h));
  }
  if (!h) {
    HWND f;
    {
      std::lock_guard<std::mutex> g(ProcLock());
      f = q->focus;
      // With no window active there is no focus either; it is cleared before WM_KILLFOCUS goes
      // out.
      q->focus = nullptr;
    }
    if (f && IsWindow(f)) SendMessageW(f, WM_KILLFOCUS, 0, 0);
    return;
  }
  SetForegroundEntry(h);
  display::Foreground(h);
  SendMessageW(h, WM_NCACTIVATE, TRUE, 0);
  SendMessageW(h, WM_ACTIVATE, MAKEWPARAM(how, IsIconic(h) ? 1 : 0), reinterpret_cast<LPARAM>(old));
}

void FocusLost(HWND h, bool toParent) {
  Queue* q = CurrentQueue();
  if (!q) return;
  HWND f, parent = nullptr;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    f = q->focus;
    if (Wnd* w = LocalLocked(h)) parent = (w->style & WS_CHILD) ? w->parent : nullptr;
  }
  // Acts only when the focus is on h or inside it. A window that is not a child has no parent to
  // give it to, so the focus is cleared.
  if (!f || !Within(f, h)) return;
  SetFocus(toParent ? parent : nullptr);
}

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

HWND WINAPI SetFocus(HWND h) {
  Queue* q = CurrentQueue();
  if (!q) return nullptr;
  HWND before;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    // Kept for the answer, since the activation below can move the focus.
    before = q->focus;
  }
  if (h) {
    {
      std::lock_guard<std::mutex> g(ProcLock());
      Wnd* w = LocalLocked(h);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->tid != q->tid) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
    HWND top = TopOf(h);
    if (top && GetActiveWindow() != top) ActivateLocalWindow(top, WA_ACTIVE);
  }
  HWND old;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    old = q->focus;
  }
  // The activation may already have put the focus on h, as the default WM_ACTIVATE does for a
  // top-level window; then no message is repeated.
  if (old == h) return before;
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  {
    std::lock_guard<std::mutex> g(ProcLock());
    // The WM_KILLFOCUS handler may have destroyed h, so it is looked up again.
    q->focus = h && LocalLocked(h) ? h : nullptr;
  }
  if (h && IsWindow(h)) SendMessageW(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return before;
}

HWND WINAPI GetFocus(void) {
  Queue* q = CurrentQueue();
  if (!q) return nullptr;
  std::lock_guard<std::mutex> g(ProcLock());
  // A handle whose window is gone is answered as null.
  return q->focus && LocalLocked(q->focus) ? q->focus : nullptr;
}

HWND WINAPI SetActiveWindow(HWND h) {
  HWND old = GetActiveWindow();
  if (h && !CheckWindow(h)) return nullptr;
  ActivateLocalWindow(h, WA_ACTIVE);
  return old;
}

HWND WINAPI GetActiveWindow(void) {
  Queue* q = CurrentQueue();
  if (!q) return nullptr;
  std::lock_guard<std::mutex> g(ProcLock());
  return q->active && LocalLocked(q->active) ? q->active : nullptr;
}

BOOL WINAPI SetForegroundWindow(HWND h) {
  if (!CheckWindow(h) || h == GetDesktopWindow()) return FALSE;
  HWND top = h;
  {
    // Climbs through the shared table, not the local records, because the window may belong to
    // another process.
    SharedLock lock;
    for (SharedWnd* e = LiveEntryLocked(top); e && (e->style & WS_CHILD) && e->parent; e = LiveEntryLocked(top))
      top = reinterpret_cast<HWND>(static_cast<uintptr_t>(e->parent));
  }
  SetForegroundEntry(top);
  DWORD pid = 0;
  DWORD tid = GetWindowThreadProcessId(top, &pid);
  if (pid == GetCurrentProcessId() && tid == GetCurrentThreadId()) {
    ActivateLocalWindow(top, WA_ACTIVE);
    return TRUE;
  }
  // The window's own thread activates it.
  return PostTo(top, kMsgActivate, reinterpret_cast<WPARAM>(top), 0) ? TRUE : FALSE;
}

HWND WINAPI GetForegroundWindow(void) {
  SharedLock lock;
  SharedTable* t = Shared();
  if (!t || !t->foreground) return nullptr;
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(t->foreground));
  return LiveEntryLocked(h) ? h : nullptr;
}

BOOL WINAPI BringWindowToTop(HWND h) { return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HWND WINAPI GetLastActivePopup(HWND h) {
  if (!CheckWindow(h)) return nullptr;
  std::unique_lock<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  if (!w) {
    // A window of another process: its owner's entry in the table.
    g.unlock();
    SharedLock lock;
    return SharedLastPopupLocked(h);
  }
  if (!w->lastPopup) return h;
  Wnd* p = LocalLocked(w->lastPopup);
  // The popup counts only while it exists, is still owned by h, is visible and enabled; otherwise
  // the answer is h itself.
  if (!p || p->owner != h || !(p->style & WS_VISIBLE) || (p->style & WS_DISABLED)) return h;
  return p->h;
}

HWND WINAPI SetCapture(HWND h) {
  Queue* q = CurrentQueue();
  if (!q) return nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w || w->tid != q->tid) return nullptr;
    old = q->capture;
    q->capture = h;
  }
  // Taking the capture again for the same window sends nothing.
  if (old && old != h) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(h));
  return old;
}

BOOL WINAPI ReleaseCapture(void) {
  Queue* q = CurrentQueue();
  if (!q) return FALSE;
  HWND old;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    old = q->capture;
    // Cleared first, so the handler of WM_CAPTURECHANGED finds no capture.
    q->capture = nullptr;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND WINAPI GetCapture(void) {
  Queue* q = CurrentQueue();
  if (!q) return nullptr;
  std::lock_guard<std::mutex> g(ProcLock());
  return q->capture && LocalLocked(q->capture) ? q->capture : nullptr;
}

BOOL WINAPI GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  std::lock_guard<std::mutex> g(ProcLock());
  *p = g_cursor;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> g(ProcLock());
  g_cursor = POINT{x, y};
  return TRUE;
}

SHORT WINAPI GetKeyState(int vk) {
  Queue* q = CurrentQueue();
  if (!q) return 0;
  std::lock_guard<std::mutex> g(ProcLock());
  BYTE k = q->keys[vk & 0xFF];
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
    // The generic key is down when either side is.
    int l = vk == VK_SHIFT ? VK_LSHIFT : vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    // The right key's code follows the left one's, so l + 1 is the other side. Only the down bit
    // is merged; the toggle bit stays that of the generic key.
    k |= (q->keys[l] | q->keys[l + 1]) & 0x80;
  }
  // A stored 0x81, down and toggled, becomes 0x8001, which is negative as a SHORT.
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// Reads the queue's key table as GetKeyState does, without the toggle bit.
SHORT WINAPI GetAsyncKeyState(int vk) { return static_cast<SHORT>(GetKeyState(vk) & 0x8000); }

}  // extern "C"
