// Windows: creation and destruction with the platform's messages in its
// order, the tree (children in creation order, the first on top; a new
// top-level window on top of the root), positions, the shown state, and the
// fields other code reads and writes. What another process may read is
// published to the root's window table after every change.
#include <algorithm>
#include <cstring>

#include "internal/display.h"
#include "internal/kobjects.h"
#include "internal/nonclient.h"
#include "internal/sysinfo.h"
#include "internal/ui.h"
#include "internal/uiscript.h"

namespace tl::ui {

// Keeps each window of this process as a Wnd in a map keyed by table slot, guarded by ProcLock,
// and mirrors it into an entry of a table shared between processes, guarded by SharedLock. Where
// both locks are needed ProcLock is taken first. Creation takes a slot, enters the window in the
// map, publishes it and then runs the creation messages; showing, moving and hiding meet in
// SetWindowPosCore, and destruction undoes the same steps in reverse. Messages go out with
// ProcLock released, because a window procedure may call back into these functions, so code looks
// the window up again after a send. Queries try the local Wnd first where it has better data and
// otherwise read the shared entry.
void JournalWindow(const char* event, HWND h);
std::u16string RegisteredName(UINT n);

namespace {

// Keyed by slot alone, while a handle also carries a serial, so a lookup must compare the stored
// handle too, as LocalLocked does. Callers hold ProcLock.
std::map<uint32_t, WndPtr>& Map() {
  // Never destroyed: a thread that ends while the process exits still
  // finds it when it takes down its queue and windows.
  static auto* m = new std::map<uint32_t, WndPtr>;
  return *m;
}

// The table slots this process has taken (slot, serial), so that its exit
// touches only its own entries instead of every slot of the shared table
// (each slot a page-sized stretch of text fields). Guarded by SharedLock;
// never destroyed, as the exit handler runs after static destructors.
std::vector<std::pair<uint32_t, uint32_t>>& MySlotsLocked() {
  static auto* v = new std::vector<std::pair<uint32_t, uint32_t>>;
  return *v;
}

// Frees this process's table entries when it ends normally; entries of a
// process that crashed are freed by whoever meets them next.
void ReleaseEntriesAtExit() {
  SharedLock lock;
  SharedTable* t = Shared();
  if (!t) return;
  int32_t self = SelfPid();
  // An entry is released only if process and serial still match the record, so a slot that has
  // since passed to another owner is left alone.
  for (const auto& [i, serial] : MySlotsLocked()) {
    if (i == 0 || i >= kWndSlots) continue;
    SharedWnd& e = t->wnds[i];
    if (e.used && e.pid == self && e.serial == serial) {
      e.used = 0;
      // Moving the serial on makes old handles to this slot stop matching. It runs from 1 to
      // 0xFFFF and skips 0, so 7 becomes 8 and 0xFFFF becomes 1.
      e.serial = e.serial >= 0xFFFF ? 1 : e.serial + 1;
      t->maybeTop[i] = 0;
    }
  }
  MySlotsLocked().clear();
  NoteWindowChange();
}

// Finds a free slot, stamps it with this process and thread, and returns the handle built from
// slot and serial, or null when the table is missing or full. It reads w.tid and w.style, so the
// caller sets both beforehand.
HWND AllocEntry(const Wnd& w) {
  SharedLock lock;
  SharedTable* t = Shared();
  if (!t) return nullptr;
  static std::once_flag once;
  // Registered once per process, with the first window that asks for an entry, so a process
  // without windows has no exit work here.
  std::call_once(once, [] { atexit(ReleaseEntriesAtExit); });
  for (uint32_t n = 0; n < kWndSlots - 1; ++n) {
    // Walks the slots in a ring from the hint and leaves out slot 0. If the hint is the last slot,
    // kWndSlots - 1, then n = 0 gives that slot and n = 1 wraps round to slot 1.
    uint32_t i = 1 + (t->hint - 1 + n) % (kWndSlots - 1);
    SharedWnd& e = t->wnds[i];
    if (e.used) {
      // A slot of a process that has ended is free again.
      if (LiveEntryLocked(MakeHwnd(i, e.serial))) continue;
    }
    // The serial is carried across the memset. Clearing it would let the new window get the same
    // handle as an earlier one in this slot.
    uint32_t serial = e.serial ? e.serial : 1;
    memset(&e, 0, sizeof e);
    e.serial = serial;
    e.used = 1;
    e.pid = SelfPid();
    e.tid = static_cast<int32_t>(w.tid);
    e.start = SelfStartTime();
    t->hint = i + 1 >= kWndSlots ? 1 : i + 1;
    t->maybeTop[i] = 1;  // no parent until it is published
    // A larger z is nearer the top, so taking the next counter value puts a new top-level window
    // above the existing ones. Children are ordered by their parent's list instead.
    if (!(w.style & WS_CHILD)) e.z = ++t->zCounter;
    MySlotsLocked().emplace_back(i, serial);
    NoteWindowChange();
    return MakeHwnd(i, serial);
  }
  return nullptr;
}

// Gives the slot back if the handle still owns it; a handle with an old serial leaves the entry
// untouched. Callers take the window out of the map first, so local lookups no longer find it once
// the slot can be reused.
void FreeEntry(HWND h) {
  SharedLock lock;
  SharedTable* t = Shared();
  if (!t || SlotOf(h) == 0 || SlotOf(h) >= kWndSlots) return;
  SharedWnd& e = t->wnds[SlotOf(h)];
  if (e.used && e.serial == SerialOf(h)) {
    auto& mine = MySlotsLocked();
    // The order of the record does not matter, so the last element is moved into the gap instead
    // of shifting the rest.
    auto it = std::find(mine.begin(), mine.end(), std::make_pair(SlotOf(h), e.serial));
    if (it != mine.end()) {
      *it = mine.back();
      mine.pop_back();
    }
    ForgetPostRouteLocked(h);
    e.used = 0;
    e.serial = e.serial >= 0xFFFF ? 1 : e.serial + 1;
    t->maybeTop[SlotOf(h)] = 0;
    // A freed handle must not stay behind as the foreground window, since the slot may soon belong
    // to another one.
    if (t->foreground == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h))) t->foreground = 0;
    NoteWindowChange();
  }
  display::Gone(h);
}

int ScreenW() { return GetSystemMetrics(SM_CXSCREEN); }
int ScreenH() { return GetSystemMetrics(SM_CYSCREEN); }

// Client rectangle of a window rectangle (both in the parent's coordinates).
RECT ClientOf(const RECT& r, DWORD style, DWORD ex) {
  // A minimised window has an empty client area at its top left corner, whatever its frame styles
  // say.
  if (style & WS_MINIMIZE) return RECT{r.left, r.top, r.left, r.top};
  RECT in = FrameInsets(style, ex);
  RECT c{r.left + in.left, r.top + in.top, r.right - in.right, r.bottom - in.bottom};
  // A window smaller than its frame gets an empty client area, not an inverted one: with edges 0
  // and 10 and insets of 8, left is 8 and right would be 2, so right becomes 8.
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  return c;
}

// The window rectangle of a minimised top-level window.
RECT IconicRect() {
  int cx = GetSystemMetrics(SM_CXMINIMIZED), cy = GetSystemMetrics(SM_CYMINIMIZED);
  // The icon sits in the bottom left corner of the screen: with a height of 768 and an icon 24
  // high it spans 744 to 768.
  return RECT{0, ScreenH() - cy, cx, ScreenH()};
}

// Rectangles to return to after minimising or maximising. ShowWindow stores and erases them and
// FreeTree drops what is left, under ProcLock.
std::map<HWND, RECT>& RestoreRects() {
  // Never destroyed: a thread that ends while the process exits still
  // finds it when it takes down its queue and windows.
  static auto* m = new std::map<HWND, RECT>;
  return *m;
}

// Removes a window from its parent's list of children.
void Unlink(Wnd& w) {
  // Only the parent's list changes; w.parent keeps its value. A parent already taken out of the
  // map is skipped.
  if (!w.parent) return;
  if (Wnd* p = LocalLocked(w.parent)) {
    auto& c = p->children;
    c.erase(std::remove(c.begin(), c.end(), w.h), c.end());
  }
}

// False both for an unknown handle and for a window of another thread. Callers that must report
// which it was ask CheckWindow afterwards.
bool OnThread(HWND h) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  return w && w->tid == GetCurrentThreadId();
}

struct CreateArgs {
  DWORD ex;
  std::u16string cls;
  // Nonzero when the class was named by atom; cls is then empty and the lookup goes by atom.
  ATOM atom;
  std::u16string title;
  DWORD style;
  int x, y, cx, cy;
  HWND parent;
  HMENU menu;
  HINSTANCE inst;
  LPVOID param;
  bool unicode;
  const void* rawClass;  // as the caller gave them, for CREATESTRUCT
  const void* rawTitle;
};

// Registers the window under ProcLock, then sends the creation messages without it. The local w
// keeps the object alive even if a handler destroys the window, which is why IsWindow and not w
// decides whether creation succeeded.
HWND Create(const CreateArgs& a) {
  script::MaybeStartRootScript();  // the root's script starts with the first window
  EnsureSystemClasses();
  Queue* q = CurrentQueue();
  if (!q) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto w = std::make_shared<Wnd>();
  HWND parent = a.parent;
  // HWND_MESSAGE makes a message-only window. Together with WS_CHILD it does not count, and the
  // null parent left by the next line makes that call fail with ERROR_TLW_WITH_WSCHILD.
  bool messageOnly = parent == HWND_MESSAGE && !(a.style & WS_CHILD);
  if (parent == HWND_MESSAGE || parent == DesktopHwnd()) parent = nullptr;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    ClassPtr c = a.atom ? FindClassAtomLocked(a.atom) : FindClassLocked(a.cls);
    if (!c) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (a.style & WS_CHILD) {
      if (!parent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
      }
      // The parent's child list has to be updated, so a parent from another process is refused
      // here. An owner is held to less: it needs only a live entry in the shared table.
      if (!LocalLocked(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      w->parent = parent;
      // For a child the menu argument carries its control id.
      w->id = reinterpret_cast<UINT_PTR>(a.menu);
    } else if (parent) {
      // The owner of a top-level window is the top-level window of the one named.
      HWND owner = parent;
      // Climbs from the named window to its top-level ancestor: naming a button inside a dialog
      // makes the dialog the owner. A handle from another process has no local Wnd, so it is kept
      // as given and checked below.
      for (Wnd* p = LocalLocked(owner); p && p->parent; p = LocalLocked(p->parent)) owner = p->parent;
      {
        SharedLock lock;
        if (!LiveEntryLocked(owner)) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return nullptr;
        }
      }
      w->owner = owner;
    }
    w->cls = c;
    w->proc = c->proc;
    w->unicode = c->unicode;
    w->tid = GetCurrentThreadId();
    w->messageOnly = messageOnly;
    // WS_VISIBLE is held back until ShowWindow runs at the end. If it were set now, ShowWindow
    // would take the window for already shown and skip WM_SHOWWINDOW and the rest of the showing
    // steps.
    w->style = a.style & ~WS_VISIBLE;
    // With neither WS_CHILD nor WS_POPUP the window is overlapped and gets a caption even if the
    // caller did not ask for one.
    if (!(a.style & (WS_CHILD | WS_POPUP))) w->style |= WS_CLIPSIBLINGS | WS_CAPTION;  // overlapped
    w->exStyle = a.ex;
    if ((w->style & WS_CAPTION) == WS_CAPTION || (a.ex & WS_EX_DLGMODALFRAME) || (w->style & WS_THICKFRAME))
      w->exStyle |= WS_EX_WINDOWEDGE;
    w->inst = a.inst;
    w->extra.assign(static_cast<size_t>(c->wndExtra), 0);
    int x = a.x, y = a.y, cx = a.cx, cy = a.cy;
    bool overlapped = !(a.style & (WS_CHILD | WS_POPUP));
    // CW_USEDEFAULT in x decides y as well, and in cx decides cy; the caller's y or cy is then
    // ignored. On a 1024 by 768 screen an overlapped window gets 768 by 576 at (20, 20), while
    // popups and children get zeros.
    if (x == CW_USEDEFAULT) {
      x = overlapped ? 20 : 0;
      y = overlapped ? 20 : 0;
    }
    if (cx == CW_USEDEFAULT) {
      cx = overlapped ? ScreenW() * 3 / 4 : 0;
      cy = overlapped ? ScreenH() * 3 / 4 : 0;
    }
    w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    // A first value from the styles, so that handlers running before WM_NCCALCSIZE find a usable
    // client area; the answer to that message replaces it.
    w->client = ClientOf(w->rect, w->style, w->exStyle);
    w->templateId = g_creatingTemplateId;
    // The id belongs to one window. Left set, it would also mark the next window created, such as
    // one made inside this window's WM_CREATE.
    g_creatingTemplateId = 0;
    w->h = AllocEntry(*w);
    if (!w->h) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    c->windows++;
    // The map entry, the links to parent and owner and the published fields are in place before
    // the first message, so a handler can already use the handle with the other functions.
    Map()[SlotOf(w->h)] = w;
    // Added at the end, so earlier children stay above later ones; the front of the list is the
    // top.
    if (w->parent) LocalLocked(w->parent)->children.push_back(w->h);
    if (w->owner)
      if (Wnd* o = LocalLocked(w->owner)) o->lastPopup = w->h;
    PublishLocked(*w);
  }
  HWND h = w->h;
  // CREATESTRUCT in the caller's form; CallProc converts it when the
  // procedure takes the other form.
  union {
    // Both forms have the same layout and differ only in the type of the two string pointers, so
    // filling the A member serves W callers as well. The a.unicode flag passed with each message
    // says which form the strings have.
    CREATESTRUCTA a;
    CREATESTRUCTW w;
  } cs;
  memset(&cs, 0, sizeof cs);
  cs.a.lpCreateParams = a.param;
  cs.a.hInstance = a.inst;
  cs.a.hMenu = a.menu;
  // The parent as the caller gave it, before HWND_MESSAGE or the desktop was turned into null.
  cs.a.hwndParent = a.parent;
  cs.a.x = static_cast<int>(w->rect.left);
  cs.a.y = static_cast<int>(w->rect.top);
  cs.a.cx = static_cast<int>(w->rect.right - w->rect.left);
  cs.a.cy = static_cast<int>(w->rect.bottom - w->rect.top);
  cs.a.style = static_cast<LONG>(a.style);
  cs.a.dwExStyle = a.ex;
  cs.a.lpszName = static_cast<LPCSTR>(a.rawTitle);
  cs.a.lpszClass = static_cast<LPCSTR>(a.rawClass);
  LPARAM lcs = reinterpret_cast<LPARAM>(&cs);
  // Takes back what registration did. A refused WM_NCCREATE gets WM_NCDESTROY alone; a refused
  // WM_CREATE gets WM_DESTROY first. The error code is set after this runs, since the handlers
  // called here may change it.
  auto fail = [&](bool destroyMsg) {
    if (destroyMsg) SendLocal(h, WM_DESTROY, 0, 0, a.unicode);
    SendLocal(h, WM_NCDESTROY, 0, 0, a.unicode);
    std::lock_guard<std::mutex> g(ProcLock());
    Unlink(*w);
    w->dead = true;
    w->cls->windows--;
    Map().erase(SlotOf(h));
    WindowsChangedLocked();
    FreeEntry(h);
    return nullptr;
  };
  // Goes to overlapped windows and to other top-level windows with a sizing frame. It precedes
  // WM_NCCREATE, so a procedure meets this message before it has had a chance to set up its own
  // data.
  if (!(a.style & WS_CHILD) && ((a.style & WS_THICKFRAME) || !(a.style & WS_POPUP))) {
    MINMAXINFO mmi{};
    mmi.ptMaxSize = POINT{ScreenW(), ScreenH()};
    mmi.ptMaxTrackSize = POINT{ScreenW() + 12, ScreenH() + 12};
    mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    SendLocal(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi), a.unicode);
  }
  if (!SendLocal(h, WM_NCCREATE, 0, lcs, a.unicode)) {
    fail(false);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // With wParam FALSE the message carries a single rectangle: the window rectangle goes in and the
  // client rectangle comes back in its place, both in the parent's coordinates.
  RECT calc = w->rect;
  SendLocal(h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc), a.unicode);
  {
    std::lock_guard<std::mutex> g(ProcLock());
    w->client = calc;
  }
  // Only -1 refuses the window here, whereas WM_NCCREATE refuses with zero.
  if (SendLocal(h, WM_CREATE, 0, lcs, a.unicode) == -1) {
    fail(true);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;  // destroyed by its own creation messages
  RECT cr;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    w->created = true;
    // Copied while the lock is held, because the WM_SIZE and WM_MOVE below are sent without it.
    cr = w->client;
  }
  SendLocal(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right - cr.left, cr.bottom - cr.top), a.unicode);
  SendLocal(h, WM_MOVE, 0, MAKELPARAM(cr.left, cr.top), a.unicode);
  if ((a.style & WS_CHILD) && !(a.ex & WS_EX_NOPARENTNOTIFY))
    SendMessageW(a.parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(w->id)),
                 reinterpret_cast<LPARAM>(h));
  // WM_SIZE, WM_MOVE or the parent's handler may have destroyed the window, so it is tested again
  // before it is journalled or shown.
  if (!IsWindow(h)) return nullptr;
  if (messageOnly) return h;  // no part of the screen: neither journalled nor shown
  if (!(a.style & WS_CHILD)) {
    JournalWindow("window-made", h);
    script::StartSnapshotHelper();  // with the process's first top-level window
  }
  if (a.style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return IsWindow(h) ? h : nullptr;
}

// Sends WM_DESTROY to a window, then to its children (parents first).
void SendDestroyTree(HWND h) {
  SendMessageW(h, WM_DESTROY, 0, 0);
  std::vector<HWND> kids;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    // A copy, since a handler that destroys or moves a child would change the list during the
    // walk.
    if (Wnd* w = LocalLocked(h)) kids = w->children;
  }
  for (HWND c : kids) SendDestroyTree(c);
}

// Sends WM_NCDESTROY to the children first, then frees the window.
void FreeTree(HWND h) {
  std::vector<HWND> kids;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) kids = w->children;
  }
  for (HWND c : kids) FreeTree(c);
  SendMessageW(h, WM_NCDESTROY, 0, 0);
  // Holds the last reference until the lock has been released, so w stays usable after its map
  // entry is erased.
  WndPtr keep;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    auto it = Map().find(SlotOf(h));
    // The WM_NCDESTROY handler may already have led to the window being freed; then nothing is
    // left to do.
    if (it == Map().end() || it->second->h != h) return;
    keep = it->second;
    Wnd& w = *keep;
    Unlink(w);
    w.dead = true;
    w.cls->windows--;
    Map().erase(it);
    WindowsChangedLocked();
    RestoreRects().erase(h);
    // The thread's queue names windows by handle. Focus, activation, capture, pending paints,
    // timers and messages for this handle are removed so that the queue does not keep working for
    // a window that is gone.
    if (Queue* q = QueueOfLocked(w.tid)) {
      if (q->focus == h) q->focus = nullptr;
      if (q->active == h) q->active = nullptr;
      if (q->capture == h) q->capture = nullptr;
      q->paint.erase(std::remove(q->paint.begin(), q->paint.end(), h), q->paint.end());
      q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == h; }),
                      q->timers.end());
      // Posted messages for the window are dropped with it.
      auto drop = [&](std::deque<Posted>& d) {
        d.erase(std::remove_if(d.begin(), d.end(), [&](const Posted& p) { return p.hwnd == h; }), d.end());
      };
      DropPostedLocked(q, h);
      drop(q->input);
    }
    for (auto& [slot, o] : Map())
      if (o->lastPopup == h) o->lastPopup = nullptr;
  }
  FreeEntry(h);
}

}  // namespace

// Guards the window map, the Wnd fields, the restore rectangles and the queue fields changed here.
// It is not recursive: taking it twice on one thread, or sending a message to a procedure that
// calls back in while it is held, would deadlock.
std::mutex& ProcLock() {
  static std::mutex m;
  return m;
}

// Needs ProcLock, and the pointer may be used only while the lock is held. Comparing the whole
// handle rejects an old one whose slot has been reused: serial 7 does not find the window now
// there with serial 8.
Wnd* LocalLocked(HWND h) {
  if (IsSpecial(h)) return nullptr;
  auto it = Map().find(SlotOf(h));
  if (it == Map().end() || it->second->h != h || it->second->dead) return nullptr;
  return it->second.get();
}

// For use after the lock is released: the reference keeps the object alive, though the window
// itself may be destroyed meanwhile and marked dead.
WndPtr LocalRef(HWND h) {
  std::lock_guard<std::mutex> g(ProcLock());
  if (!LocalLocked(h)) return nullptr;
  return Map()[SlotOf(h)];
}

// In order of slot number, which says nothing about stacking or age.
std::vector<HWND> LocalWindowsLocked() {
  std::vector<HWND> out;
  for (auto& [slot, w] : Map())
    if (!w->dead) out.push_back(w->h);
  return out;
}

// Each client rectangle is relative to the parent's client area, so the origins are added up to
// the top: a child at (10, 20) in a parent whose client area starts at (108, 130) gives (118,
// 150). The walk ends only because parents form no loop, which SetParent ensures.
POINT ClientOriginLocked(const Wnd& w) {
  POINT p{w.client.left, w.client.top};
  for (Wnd* par = LocalLocked(w.parent); par; par = LocalLocked(par->parent)) {
    p.x += par->client.left;
    p.y += par->client.top;
  }
  return p;
}

// Copies the window's state into its shared entry. Call it with ProcLock held after changing a
// published field, since other processes and the queries that read the table see nothing until
// then.
void PublishLocked(const Wnd& w) {
  SharedLock lock;
  SharedTable* t = Shared();
  if (!t) return;
  SharedWnd& e = t->wnds[SlotOf(w.h)];
  // The slot may have been freed or given away; writing then would overwrite another window's
  // entry.
  if (!e.used || e.serial != SerialOf(w.h)) return;
  e.style = w.style;
  e.exStyle = w.exStyle;
  e.id = w.id;
  e.userData = w.userData;
  // A message-only window gets a marker as its parent, so it does not look like a top-level
  // window, whose parent is 0.
  e.parent = w.messageOnly ? kMessageParent : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.parent));
  t->maybeTop[SlotOf(w.h)] = e.parent == 0;
  e.owner = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.owner));
  // Published in screen coordinates, unlike w.rect, because a reader in another process has no
  // local parent chain to convert with.
  RECT r = w.rect;
  if (w.parent) {
    POINT o{0, 0};
    if (Wnd* p = LocalLocked(w.parent)) o = ClientOriginLocked(*p);
    OffsetRect(&r, o.x, o.y);
  }
  e.rect[0] = r.left;
  e.rect[1] = r.top;
  e.rect[2] = r.right;
  e.rect[3] = r.bottom;
  e.visible = (w.style & WS_VISIBLE) != 0;
  e.topmost = (w.exStyle & WS_EX_TOPMOST) != 0;
  e.templateId = w.templateId;
  e.dialog = w.cls && w.cls->dialog;
  if (Queue* q = QueueOfLocked(w.tid)) e.threadSlot = q->slot;
  CopyField(e.cls, kClassNameMax, w.cls ? w.cls->name : std::u16string());
  CopyField(e.title, kTitleMax, w.text);
  NoteWindowChange();
  display::PublishedLocked(w);
}

// True for a live window of whatever process; otherwise it sets ERROR_INVALID_WINDOW_HANDLE, so
// callers can return at once.
bool CheckWindow(HWND h) {
  SharedLock lock;
  if (LiveEntryLocked(h)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// Width of the frame on each side. The first matching border style wins, edges add to it, the
// caption adds to the top and scroll bars to the right and bottom. With a dialog border of 3, a
// client edge of 2 and a caption of 19, the insets are 5 left, right and bottom and 24 on top.
RECT FrameInsets(DWORD style, DWORD ex) {
  int b = 0;
  if (style & WS_THICKFRAME)
    b = GetSystemMetrics(SM_CXFRAME);
  else if ((style & WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME))
    b = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER)
    b = GetSystemMetrics(SM_CXBORDER);
  if (ex & WS_EX_CLIENTEDGE) b += GetSystemMetrics(SM_CXEDGE);
  if (ex & WS_EX_STATICEDGE) b += GetSystemMetrics(SM_CXBORDER);
  RECT r{b, b, b, b};
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Testing for either alone would give
  // a caption to a window with just a border.
  if ((style & WS_CAPTION) == WS_CAPTION)
    r.top += (ex & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
  if (style & WS_VSCROLL) r.right += GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_HSCROLL) r.bottom += GetSystemMetrics(SM_CYHSCROLL);
  return r;
}

// Asks through WM_WINDOWPOSCHANGING, applies and publishes the result under ProcLock, then reports
// it with WM_WINDOWPOSCHANGED and sees to painting, activation and focus. It returns false for a
// window of another thread or one that vanished during the asking.
bool SetWindowPosCore(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  if (!OnThread(h)) {
    if (!CheckWindow(h)) return false;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  WINDOWPOS wp{};
  bool wasVisible, isChild;
  if (flags & SWP_SHOWWINDOW) display::Headless();  // the display starts with the first window shown
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    wasVisible = (w->style & WS_VISIBLE) != 0;
    isChild = w->parent != nullptr;
    // The actual position or size replaces ignored arguments, so the WM_WINDOWPOSCHANGING handler
    // sees real numbers.
    if (flags & SWP_NOMOVE) {
      x = w->rect.left;
      y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      cx = w->rect.right - w->rect.left;
      cy = w->rect.bottom - w->rect.top;
    }
    // Showing a visible window or hiding a hidden one is no change. Dropping the flag keeps the
    // journal and activation steps below from running for it.
    if ((flags & SWP_SHOWWINDOW) && wasVisible) flags &= ~SWP_SHOWWINDOW;
    if ((flags & SWP_HIDEWINDOW) && !wasVisible) flags &= ~SWP_HIDEWINDOW;
  }
  wp.hwnd = h;
  wp.hwndInsertAfter = after;
  wp.x = x;
  wp.y = y;
  wp.cx = std::max(cx, 0);
  wp.cy = std::max(cy, 0);
  wp.flags = flags;
  if (!(flags & SWP_NOSENDCHANGING)) SendMessageW(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  // The handler may have edited the structure, flags included, so from here on its version counts.
  flags = wp.flags;
  bool moved, sized;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    // The handler may also have destroyed the window.
    if (!w) return false;
    RECT old = w->rect;
    RECT r{wp.x, wp.y, wp.x + std::max(wp.cx, 0), wp.y + std::max(wp.cy, 0)};
    // Puts the old position back even if the handler changed x or y while SWP_NOMOVE was set: with
    // old.left 40 and r.left 55 the rectangle shifts by -15.
    if (flags & SWP_NOMOVE) OffsetRect(&r, old.left - r.left, old.top - r.top);
    if (flags & SWP_NOSIZE) {
      r.right = r.left + (old.right - old.left);
      r.bottom = r.top + (old.bottom - old.top);
    }
    moved = r.left != old.left || r.top != old.top;
    sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
    if (moved) wp.flags &= ~SWP_NOMOVE;
    if (sized) wp.flags &= ~SWP_NOSIZE;
    w->rect = r;
    // Worked out with the style as it is now, so ShowWindow sets or clears WS_MINIMIZE and
    // WS_MAXIMIZE before it calls here.
    w->client = ClientOf(r, w->style, w->exStyle);
    if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    if (!(flags & SWP_NOZORDER)) {
      if (w->parent) {
        Wnd* p = LocalLocked(w->parent);
        auto& c = p->children;
        // Taken out first so the window cannot be listed twice and the place is found among the
        // others. Moving A after B in {A, B, C} gives {B, C} and then {B, A, C}; an unknown
        // sibling puts it in front.
        c.erase(std::remove(c.begin(), c.end(), h), c.end());
        if (wp.hwndInsertAfter == HWND_BOTTOM) {
          c.push_back(h);
        } else if (wp.hwndInsertAfter == HWND_TOP || wp.hwndInsertAfter == HWND_TOPMOST ||
                   wp.hwndInsertAfter == HWND_NOTOPMOST) {
          c.insert(c.begin(), h);
        } else {
          auto it = std::find(c.begin(), c.end(), wp.hwndInsertAfter);
          c.insert(it == c.end() ? c.begin() : it + 1, h);
        }
      } else {
        if (wp.hwndInsertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
        if (wp.hwndInsertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
        SharedLock lock;
        SharedTable* t = Shared();
        SharedWnd& e = t->wnds[SlotOf(h)];
        if (wp.hwndInsertAfter == HWND_BOTTOM) {
          e.z = 0;
        } else if (SharedWnd* a = IsSpecial(wp.hwndInsertAfter) ? nullptr : LiveEntryLocked(wp.hwndInsertAfter)) {
          // One below the named window, so a z of 12 there gives 11 here. The value stops at 0,
          // which is also what HWND_BOTTOM assigns.
          e.z = a->z > 0 ? a->z - 1 : 0;
        } else {
          // Reached for the top, topmost and not-topmost values and for a handle that is no longer
          // live. The owned windows take their numbers after this one and so end up higher.
          e.z = ++t->zCounter;
          // Owned windows stay above their owner.
          for (auto& [slot, o] : Map())
            if (!o->dead && o->owner == h) t->wnds[SlotOf(o->h)].z = ++t->zCounter;
        }
      }
    }
    PublishLocked(*w);
    // A child's published rectangle is in screen coordinates, so it goes out of date when this
    // window moves even though the child's own rect is unchanged.
    for (HWND c : w->children)
      if (Wnd* cw = LocalLocked(c)) PublishLocked(*cw);
    // A visible window that was resized, shown or given a new frame is marked for painting as a
    // whole; a plain move is not. It enters the paint list once, however often this happens before
    // it is painted.
    if ((sized || (flags & SWP_SHOWWINDOW) || (flags & SWP_FRAMECHANGED)) && !(flags & SWP_NOREDRAW) &&
        (w->style & WS_VISIBLE)) {
      w->update = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
      w->erase = true;
      w->frameDirty = true;
      if (Queue* q = QueueOfLocked(w->tid))
        if (std::find(q->paint.begin(), q->paint.end(), h) == q->paint.end()) q->paint.push_back(h);
    }
  }
  // Sent after the new state is stored and published, so a handler that asks for the position gets
  // the new one.
  SendMessageW(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  // The change did take place, so the call still counts as a success if the handler then destroyed
  // the window.
  if (!IsWindow(h)) return true;
  if (!isChild && (sized || (flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED))) && !(flags & SWP_NOREDRAW) &&
      HasNonClient(h) && IsWindowVisible(h)) {
    {
      std::lock_guard<std::mutex> g(ProcLock());
      // The frame of a top-level window is painted right here, so the mark set above is cleared
      // before WM_NCPAINT goes out.
      if (Wnd* w = LocalLocked(h)) w->frameDirty = false;
    }
    EraseIconArea(h);
    SendMessageW(h, WM_NCPAINT, 1, 0);
  }
  // Activation concerns top-level windows. Showing one activates it, hiding the active one leaves
  // none active, and a change of stacking order on a visible one activates it too, unless
  // SWP_NOACTIVATE is given.
  if (!isChild) {
    if (flags & SWP_SHOWWINDOW) {
      JournalWindow("window-shown", h);
      if (!(flags & SWP_NOACTIVATE)) ActivateLocalWindow(h, WA_ACTIVE);
    } else if (flags & SWP_HIDEWINDOW) {
      JournalWindow("window-hidden", h);
      if (GetActiveWindow() == h) ActivateLocalWindow(nullptr, WA_INACTIVE);
    } else if (!(flags & SWP_NOACTIVATE) && !(flags & SWP_NOZORDER) && IsWindowVisible(h)) {
      ActivateLocalWindow(h, WA_ACTIVE);
    }
  }
  if (flags & SWP_HIDEWINDOW) FocusLost(h, true);
  return true;
}

// The windows leave the map under one lock and their table entries are freed after it is released.
void DestroyThreadWindows(DWORD tid) {
  // At the end of a thread its windows go without messages: their
  // procedures may rely on the thread's own state, which is already gone.
  std::vector<WndPtr> gone;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    for (auto it = Map().begin(); it != Map().end();) {
      if (it->second->tid == tid) {
        gone.push_back(it->second);
        it->second->dead = true;
        it->second->cls->windows--;
        it = Map().erase(it);
        WindowsChangedLocked();
      } else {
        ++it;
      }
    }
    // Done once the thread's windows have left the map, so just the lists of parents that live on,
    // those of other threads, are changed.
    for (WndPtr& w : gone) Unlink(*w);
  }
  for (WndPtr& w : gone) FreeEntry(w->h);
}

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

// Packs the arguments for Create with the strings converted. A class value that is really an atom
// goes into a.atom, because it is a number and must not be read as a string.
HWND WINAPI CreateWindowExA(DWORD ex, LPCSTR cls, LPCSTR title, DWORD style, int x, int y, int cx, int cy, HWND parent,
                            HMENU menu, HINSTANCE inst, LPVOID param) {
  CreateArgs a{};
  if (!cls) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IS_INTRESOURCE(cls))
    a.atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(cls));
  else
    a.cls = FromAnsi(cls);
  if (title) a.title = FromAnsi(title);
  a.ex = ex;
  a.style = style;
  a.x = x;
  a.y = y;
  a.cx = cx;
  a.cy = cy;
  a.parent = parent;
  a.menu = menu;
  a.inst = inst;
  a.param = param;
  a.unicode = false;
  // The unconverted pointers are kept for CREATESTRUCT, where the procedure expects what the
  // caller passed.
  a.rawClass = cls;
  a.rawTitle = title;
  return Create(a);
}

// Differs from the A form in how strings are read and in a.unicode, which marks the creation
// messages as wide.
HWND WINAPI CreateWindowExW(DWORD ex, LPCWSTR cls, LPCWSTR title, DWORD style, int x, int y, int cx, int cy,
                            HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
  CreateArgs a{};
  if (!cls) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IS_INTRESOURCE(cls))
    a.atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(cls));
  else
    a.cls = FromWide(cls);
  if (title) a.title = FromWide(title);
  a.ex = ex;
  a.style = style;
  a.x = x;
  a.y = y;
  a.cx = cx;
  a.cy = cy;
  a.parent = parent;
  a.menu = menu;
  a.inst = inst;
  a.param = param;
  a.unicode = true;
  a.rawClass = cls;
  a.rawTitle = title;
  return Create(a);
}

// Hides and deactivates the window, destroys the windows it owns, tells its parent, and then runs
// the two message passes that end in its being freed. Only the thread that created the window may
// do this.
BOOL WINAPI DestroyWindow(HWND h) {
  if (h == DesktopHwnd()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> owned;
  bool child, messageOnly;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    // No local Wnd means either a window of another process, reported as access denied, or no
    // window at all, reported as an invalid handle.
    if (!w) {
      bool exists;
      {
        SharedLock lock;
        exists = LiveEntryLocked(h) != nullptr;
      }
      SetLastError(exists ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->tid != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler may call DestroyWindow again for the same window during the steps below. The
    // second call reports success and leaves the work to the first.
    if (w->destroying) return TRUE;
    w->destroying = true;
    child = w->parent != nullptr;
    messageOnly = w->messageOnly;
    // The handles are collected under the lock and destroyed after it is released. Each is tested
    // again before its turn, since destroying one owned window may take others with it.
    for (auto& [slot, o] : Map())
      if (!o->dead && o->owner == h) owned.push_back(o->h);
  }
  if (GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE)
    SetWindowPosCore(h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  if (!child && GetActiveWindow() == h) ActivateLocalWindow(nullptr, WA_INACTIVE);
  for (HWND o : owned)
    if (IsWindow(o)) DestroyWindow(o);
  if (child) {
    // The reference keeps the object readable while the parent's handler runs.
    WndPtr w = LocalRef(h);
    if (w && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
      SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(w->id)),
                   reinterpret_cast<LPARAM>(h));
  }
  if (!child && !messageOnly) JournalWindow("window-destroyed", h);
  FocusLost(h, true);
  SendDestroyTree(h);
  FreeTree(h);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND h) {
  SharedLock lock;
  return LiveEntryLocked(h) != nullptr;
}

// Answers from the shared table, so it works for windows of other processes as well.
BOOL WINAPI IsWindowVisible(HWND h) {
  // Visible when it and every ancestor have WS_VISIBLE.
  SharedLock lock;
  // The bound ends the walk even if the published parents were to form a loop.
  for (int depth = 0; depth < 256; ++depth) {
    SharedWnd* e = LiveEntryLocked(h);
    if (!e || !(e->style & WS_VISIBLE)) return FALSE;
    // The style is tested as well as the parent, because a message-only window carries a marker
    // there and not a handle that could be followed.
    if (!e->parent || !(e->style & WS_CHILD)) return TRUE;
    h = reinterpret_cast<HWND>(static_cast<uintptr_t>(e->parent));
  }
  return FALSE;
}

// Looks at the window's own WS_DISABLED bit; a disabled parent does not count.
BOOL WINAPI IsWindowEnabled(HWND h) {
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  if (!e) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return !(e->style & WS_DISABLED);
}

BOOL WINAPI IsWindowUnicode(HWND h) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  return w && w->unicode;
}

// Returns whether the window was disabled before, not whether the call worked. An unknown window
// also gives FALSE, with the last error set.
BOOL WINAPI EnableWindow(HWND h, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Already in the wanted state, so no message is sent: with enable TRUE and a window that is
    // not disabled, both sides are 0.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
    PublishLocked(*w);
  }
  // Focus is dealt with before WM_ENABLE, after the disabled style has been published.
  if (!enable) FocusLost(h, false);
  SendMessageW(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
  // The window's own bars look enabled or greyed with it.
  if (GetWindowLongA(h, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL)) DrawWindowScrollBars(h);
  return wasDisabled;
}

// Turns a show command into style bits, a target rectangle and flags for SetWindowPosCore. The
// result says whether the window was visible before, so FALSE is normal for a first showing.
BOOL WINAPI ShowWindow(HWND h, int cmd) {
  DWORD style;
  bool child;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    style = w->style;
    child = w->parent != nullptr;
  }
  bool was = (style & WS_VISIBLE) != 0;
  UINT keep = SWP_NOMOVE | SWP_NOSIZE;
  switch (cmd) {
    case SW_HIDE:
      if (!was) return FALSE;
      SendMessageW(h, WM_SHOWWINDOW, FALSE, 0);
      SetWindowPosCore(h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | keep | SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      if (!was) SendMessageW(h, WM_SHOWWINDOW, TRUE, 0);
      RECT r;
      bool already = (style & WS_MINIMIZE) != 0;
      {
        std::lock_guard<std::mutex> g(ProcLock());
        Wnd* w = LocalLocked(h);
        // Saved only on the way into the minimised state; minimising again would replace the saved
        // rectangle with that of the icon.
        if (!already) RestoreRects()[h] = w->rect;
        // Set before the position changes, so that ClientOf yields the empty client area of an
        // icon.
        w->style |= WS_MINIMIZE;
        r = child ? RECT{0, 0, GetSystemMetrics(SM_CXMINIMIZED), GetSystemMetrics(SM_CYMINIMIZED)} : IconicRect();
      }
      SetWindowPosCore(h, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_FRAMECHANGED);
      if (!already) SendMessageW(h, WM_SIZE, SIZE_MINIMIZED, 0);
      if (!child && GetActiveWindow() == h) ActivateLocalWindow(nullptr, WA_INACTIVE);
      return was;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
    case SW_MAXIMIZE:
      // Leaving the minimised state comes first, whichever of these commands was given. For
      // SW_MAXIMIZE a second ShowWindow call then does the maximising, unless the window was
      // maximised before it was minimised: the rectangle saved then is already the maximised one.
      if (style & WS_MINIMIZE) {
        if (!was) SendMessageW(h, WM_SHOWWINDOW, TRUE, 0);
        RECT r;
        {
          std::lock_guard<std::mutex> g(ProcLock());
          Wnd* w = LocalLocked(h);
          w->style &= ~WS_MINIMIZE;
          auto it = RestoreRects().find(h);
          // Without a saved rectangle, as for a window created with WS_MINIMIZE, the present one
          // is kept.
          r = it != RestoreRects().end() ? it->second : w->rect;
          RestoreRects().erase(h);
        }
        SetWindowPosCore(h, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_SHOWWINDOW | SWP_FRAMECHANGED);
        // From the icon straight to the whole screen.
        if (cmd == SW_MAXIMIZE && !(style & WS_MAXIMIZE)) ShowWindow(h, SW_MAXIMIZE);
        return was;
      }
      // True when SW_MAXIMIZE meets a window that is not maximised or SW_RESTORE meets one that
      // is. Other combinations fall through to plain showing at the present position.
      if ((cmd == SW_MAXIMIZE) != ((style & WS_MAXIMIZE) != 0) && (cmd == SW_MAXIMIZE || cmd == SW_RESTORE)) {
        // Maximised: the screen (a child: its parent's client area), the
        // frame outside it; restored: the rectangle it had before.
        if (!was) SendMessageW(h, WM_SHOWWINDOW, TRUE, 0);
        RECT r;
        {
          std::lock_guard<std::mutex> g(ProcLock());
          Wnd* w = LocalLocked(h);
          if (cmd == SW_MAXIMIZE) {
            RestoreRects()[h] = w->rect;
            w->style |= WS_MAXIMIZE;
            // Scroll bars are left out of the insets, as they must stay on the screen while the
            // border goes outside it.
            RECT in = FrameInsets(w->style & ~(WS_VSCROLL | WS_HSCROLL), w->exStyle);
            Wnd* parent = child ? LocalLocked(w->parent) : nullptr;
            RECT area = parent ? RECT{0, 0, parent->client.right - parent->client.left,
                                      parent->client.bottom - parent->client.top}
                               : RECT{0, 0, ScreenW(), ScreenH()};
            // The top uses the left inset so that only the border, not the caption, lies off the
            // screen. With a border of 4 on a 1024 by 768 screen the window spans (-4, -4) to
            // (1028, 772) and its caption starts at 0.
            r = RECT{area.left - in.left, area.top - in.left, area.right + in.right, area.bottom + in.bottom};
          } else {
            w->style &= ~WS_MAXIMIZE;
            auto it = RestoreRects().find(h);
            r = it != RestoreRects().end() ? it->second : w->rect;
            RestoreRects().erase(h);
          }
        }
        SetWindowPosCore(h, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_SHOWWINDOW | SWP_FRAMECHANGED | (child ? SWP_NOACTIVATE | SWP_NOZORDER : 0));
        return was;
      }
      [[fallthrough]];
    default: {
      bool na = cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWMINNOACTIVE;
      if (!was) SendMessageW(h, WM_SHOWWINDOW, TRUE, 0);
      // Children and the commands that show without activating keep their place in the stacking
      // order; other windows come to the top and become active.
      UINT flags = SWP_SHOWWINDOW | keep | (na || child ? SWP_NOACTIVATE | SWP_NOZORDER : 0);
      SetWindowPosCore(h, HWND_TOP, 0, 0, 0, 0, flags);
      return was;
    }
  }
}

BOOL WINAPI IsIconic(HWND h) {
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  return e && (e->style & WS_MINIMIZE);
}

BOOL WINAPI IsZoomed(HWND h) {
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  return e && (e->style & WS_MAXIMIZE);
}

BOOL WINAPI SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  return SetWindowPosCore(h, after, x, y, cx, cy, flags) ? TRUE : FALSE;
}

BOOL WINAPI MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL repaint) {
  // The stacking order and activation stay as they are; repaint FALSE suppresses the painting that
  // a new size would otherwise start.
  return SetWindowPosCore(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// A deferred batch is a list of positions applied in order at the end.
struct DeferList {
  // Compared before the items are touched; a mismatch makes the call fail with
  // ERROR_INVALID_DWP_HANDLE.
  uint32_t magic = 0x44575030;
  std::vector<WINDOWPOS> items;
};

HDWP WINAPI BeginDeferWindowPos(int n) {
  if (n < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* d = new DeferList;
  // The count is only a hint for memory: 0 is accepted and the batch may grow beyond n.
  d->items.reserve(static_cast<size_t>(n));
  return d;
}

HDWP WINAPI DeferWindowPos(HDWP info, HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  auto* d = static_cast<DeferList*>(info);
  if (!d || d->magic != 0x44575030) {
    SetLastError(ERROR_INVALID_DWP_HANDLE);
    return nullptr;
  }
  if (!CheckWindow(h)) {
    // A bad window ends the whole batch. The list is freed here, so after a null result the caller
    // must not pass the old handle on to EndDeferWindowPos.
    delete d;
    return nullptr;
  }
  d->items.push_back(WINDOWPOS{h, after, x, y, cx, cy, flags});
  return d;
}

BOOL WINAPI EndDeferWindowPos(HDWP info) {
  auto* d = static_cast<DeferList*>(info);
  if (!d || d->magic != 0x44575030) {
    SetLastError(ERROR_INVALID_DWP_HANDLE);
    return FALSE;
  }
  bool ok = true;
  // The call stands before "&& ok", so the remaining positions are still applied after one has
  // failed; the result is TRUE only if they all succeeded. The batch is freed in either case.
  for (const WINDOWPOS& p : d->items)
    ok = SetWindowPosCore(p.hwnd, p.hwndInsertAfter, p.x, p.y, p.cx, p.cy, p.flags) && ok;
  d->magic = 0;
  delete d;
  return ok ? TRUE : FALSE;
}

// A window of this process is read from its Wnd and converted to screen coordinates through its
// parent; for another process the published rectangle is in screen coordinates already.
BOOL WINAPI GetWindowRect(HWND h, LPRECT r) {
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (h == DesktopHwnd()) {
    *r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) {
      *r = w->rect;
      if (w->parent) {
        POINT o{0, 0};
        if (Wnd* p = LocalLocked(w->parent)) o = ClientOriginLocked(*p);
        OffsetRect(r, o.x, o.y);
      }
      return TRUE;
    }
  }
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  if (!e) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *r = RECT{e->rect[0], e->rect[1], e->rect[2], e->rect[3]};
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND h, LPRECT r) {
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (h == DesktopHwnd()) return GetWindowRect(h, r);
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) {
      *r = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
      return TRUE;
    }
  }
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  if (!e) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // For another process the client size is worked out from the published rectangle and styles: a
  // window from 100 to 500 with insets of 5 on both sides is 390 wide inside.
  RECT in = FrameInsets(e->style, e->exStyle);
  *r = RECT{0, 0, std::max<LONG>(0, e->rect[2] - e->rect[0] - in.left - in.right),
            std::max<LONG>(0, e->rect[3] - e->rect[1] - in.top - in.bottom)};
  return TRUE;
}

// Screen position of a window's client area. Null and the desktop count as the screen itself, at
// (0, 0), which MapWindowPoints relies on.
static bool Origin(HWND h, POINT* o) {
  if (!h || h == DesktopHwnd()) {
    *o = POINT{0, 0};
    return true;
  }
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) {
      *o = ClientOriginLocked(*w);
      return true;
    }
  }
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  if (!e) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  RECT in = FrameInsets(e->style, e->exStyle);
  *o = POINT{e->rect[0] + in.left, e->rect[1] + in.top};
  return true;
}

BOOL WINAPI ClientToScreen(HWND h, LPPOINT p) {
  POINT o;
  // Null passes Origin but is refused here, since these two conversions need a real window. The
  // point is left unchanged on failure.
  if (!p || !Origin(h, &o) || !h) return FALSE;
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND h, LPPOINT p) {
  POINT o;
  if (!p || !Origin(h, &o) || !h) return FALSE;
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n) {
  POINT a, b;
  if (!Origin(from, &a) || !Origin(to, &b)) return 0;
  // Going through the screen reduces to one offset: from an origin of (100, 50) to one of (30, 20)
  // it is (70, 30), so the point (5, 5) becomes (75, 35).
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; pts && i < n; ++i) {
    pts[i].x += dx;
    pts[i].y += dy;
  }
  // A result of 0 is also right when both origins coincide, so clearing the error lets a caller
  // tell that from a failure.
  SetLastError(0);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL WINAPI AdjustWindowRectEx(LPRECT r, DWORD style, BOOL, DWORD ex) {
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The reverse of ClientOf: a client area of (0, 0, 200, 100) with insets of 5 and a top of 24
  // becomes (-5, -24, 205, 105).
  RECT in = FrameInsets(style, ex);
  r->left -= in.left;
  r->top -= in.top;
  r->right += in.right;
  r->bottom += in.bottom;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT r, DWORD style, BOOL menu) { return AdjustWindowRectEx(r, style, menu, 0); }

HWND WINAPI GetParent(HWND h) {
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  if (!e) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A child's parent, else a popup's owner, as the platform answers.
  if (e->style & WS_CHILD) return reinterpret_cast<HWND>(static_cast<uintptr_t>(e->parent));
  if (e->style & WS_POPUP) return reinterpret_cast<HWND>(static_cast<uintptr_t>(e->owner));
  return nullptr;
}

// Follows local windows, so a handle from another process gives null. For a button in a dialog
// owned by a main window, the root is the dialog and GA_ROOTOWNER goes on to the main window.
HWND WINAPI GetAncestor(HWND h, UINT flags) {
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* w = LocalLocked(h);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent ? w->parent : DesktopHwnd();
  while (w->parent && LocalLocked(w->parent)) w = LocalLocked(w->parent);
  if (flags == GA_ROOTOWNER)
    while (w->owner && LocalLocked(w->owner)) w = LocalLocked(w->owner);
  return w->h;
}

HWND WINAPI SetParent(HWND h, HWND parent) {
  if (parent == DesktopHwnd()) parent = nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w || (parent && !LocalLocked(parent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Climbs from the new parent and refuses if it meets h itself. A window placed below itself
    // would make the walks up the parent chain run for ever.
    for (HWND p = parent; p; p = LocalLocked(p) ? LocalLocked(p)->parent : nullptr) {
      if (p == h) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    }
    old = w->parent;
    Unlink(*w);
    w->parent = parent;
    if (parent) {
      // A window given a new parent goes to the front of the list, on top of its siblings, whereas
      // a newly created child goes to the end.
      LocalLocked(parent)->children.insert(LocalLocked(parent)->children.begin(), h);
    } else {
      SharedLock lock;
      // A window without a parent is stacked by z from now on, so it takes the next counter value
      // and comes out on top.
      Shared()->wnds[SlotOf(h)].z = ++Shared()->zCounter;
    }
    PublishLocked(*w);
  }
  // Null means failure, so a window that had no parent reports the desktop as its old one.
  return old ? old : DesktopHwnd();
}

// Topmost first, as a copy. Only a handle that is not live clears *ok; an empty result on its own
// is not an error.
static std::vector<HWND> Siblings(HWND h, bool* ok) {
  *ok = true;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (Wnd* w = LocalLocked(h)) {
      if (w->parent) {
        Wnd* p = LocalLocked(w->parent);
        return p ? p->children : std::vector<HWND>{};
      }
    }
  }
  SharedLock lock;
  if (!LiveEntryLocked(h)) {
    *ok = false;
    return {};
  }
  return TopLevelLocked();
}

HWND WINAPI GetWindow(HWND h, UINT cmd) {
  if (cmd == GW_CHILD) {
    if (h == DesktopHwnd()) {
      SharedLock lock;
      auto all = TopLevelLocked();
      return all.empty() ? nullptr : all.front();
    }
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    return w->children.empty() ? nullptr : w->children.front();
  }
  if (cmd == GW_OWNER) {
    SharedLock lock;
    SharedWnd* e = LiveEntryLocked(h);
    if (!e) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A child has no owner, even though it has a parent.
    return (e->style & WS_CHILD) ? nullptr : reinterpret_cast<HWND>(static_cast<uintptr_t>(e->owner));
  }
  bool ok;
  std::vector<HWND> s = Siblings(h, &ok);
  if (!ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The window may be missing from the list, as a message-only window is from the top-level ones;
  // next and previous then give null.
  auto it = std::find(s.begin(), s.end(), h);
  switch (cmd) {
    case GW_HWNDFIRST:
      return s.empty() ? nullptr : s.front();
    case GW_HWNDLAST:
      return s.empty() ? nullptr : s.back();
    case GW_HWNDNEXT:
      return it == s.end() || it + 1 == s.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == s.end() || it == s.begin() ? nullptr : *(it - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND WINAPI GetTopWindow(HWND h) { return GetWindow(h ? h : DesktopHwnd(), GW_CHILD); }

BOOL WINAPI IsChild(HWND parent, HWND h) {
  std::lock_guard<std::mutex> g(ProcLock());
  // Stops at the first window without WS_CHILD, so ownership does not count and a window is not
  // its own child.
  for (Wnd* w = LocalLocked(h); w && (w->style & WS_CHILD); w = LocalLocked(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM l) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The callback runs on a copy with no lock held, so it may create and destroy windows. Those
  // destroyed before their turn are skipped and those created meanwhile are not visited.
  std::vector<HWND> all;
  {
    SharedLock lock;
    all = TopLevelLocked();
  }
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, l)) return FALSE;
  return TRUE;
}

// Needs ProcLock. Each child is followed directly by its own descendants: a parent with B, which
// holds C, and D gives B, C, D.
static void Descendants(HWND h, std::vector<HWND>* out) {
  Wnd* w = LocalLocked(h);
  if (!w) return;
  for (HWND c : w->children) {
    out->push_back(c);
    Descendants(c, out);
  }
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM l) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!parent || parent == DesktopHwnd()) return EnumWindows(proc, l);
  std::vector<HWND> all;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Descendants(parent, &all);
  }
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, l)) return FALSE;
  return TRUE;
}

BOOL WINAPI EnumThreadWindows(DWORD tid, WNDENUMPROC proc, LPARAM l) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> all;
  {
    // The list and the thread ids are read under one lock, so no entry can be released in between.
    SharedLock lock;
    for (HWND h : TopLevelLocked())
      if (static_cast<DWORD>(LiveEntryLocked(h)->tid) == tid) all.push_back(h);
  }
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, l)) return FALSE;
  // A thread without top-level windows gives FALSE, just as a callback that stops the search does.
  return !all.empty();
}

// Returns the topmost candidate whose class and title match; a null cls or title matches whatever
// the window has. Both are compared with the published fields, so no message is sent to the
// windows.
static HWND Find(HWND parent, HWND after, const std::u16string* cls, const std::u16string* title) {
  std::vector<HWND> cands;
  if (!parent || parent == DesktopHwnd()) {
    SharedLock lock;
    cands = TopLevelLocked();
  } else if (parent == HWND_MESSAGE) {
    SharedLock lock;
    cands = MessageOnlyLocked();
  } else {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* p = LocalLocked(parent);
    if (!p) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    cands = p->children;
  }
  if (after) {
    auto it = std::find(cands.begin(), cands.end(), after);
    // Drops everything up to and including the given window, so repeated calls step through the
    // matches: {A, B, C} after B leaves {C}. If the window is not among the candidates, nothing is
    // left to find.
    cands.erase(cands.begin(), it == cands.end() ? cands.end() : it + 1);
  }
  // Both sides are folded, which makes the comparison ignore case.
  std::u16string fc = cls ? Fold(*cls) : std::u16string(), ft = title ? Fold(*title) : std::u16string();
  SharedLock lock;
  for (HWND h : cands) {
    SharedWnd* e = LiveEntryLocked(h);
    // The candidates were collected under an earlier lock, so one of them may have gone since.
    if (!e) continue;
    if (cls && Fold(FieldText(e->cls)) != fc) continue;
    if (title && Fold(FieldText(e->title)) != ft) continue;
    return h;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND WINAPI FindWindowExA(HWND parent, HWND after, LPCSTR cls, LPCSTR title) {
  std::u16string c, t;
  bool hasC = cls != nullptr, hasT = title != nullptr;
  if (hasC) {
    if (IS_INTRESOURCE(cls)) {
      // A number in place of a string is an atom. It is turned into its name, because the
      // published class field holds text.
      c = tl::ui::RegisteredName(static_cast<UINT>(reinterpret_cast<uintptr_t>(cls)));
    } else {
      c = FromAnsi(cls);
    }
  }
  if (hasT) t = FromAnsi(title);
  return Find(parent, after, hasC ? &c : nullptr, hasT ? &t : nullptr);
}

HWND WINAPI FindWindowA(LPCSTR cls, LPCSTR title) { return FindWindowExA(nullptr, nullptr, cls, title); }

HWND WINAPI FindWindowW(LPCWSTR cls, LPCWSTR title) {
  std::u16string c, t;
  if (cls)
    c = IS_INTRESOURCE(cls) ? tl::ui::RegisteredName(static_cast<UINT>(reinterpret_cast<uintptr_t>(cls)))
                            : FromWide(cls);
  if (title) t = FromWide(title);
  return Find(nullptr, nullptr, cls ? &c : nullptr, title ? &t : nullptr);
}

DWORD WINAPI GetWindowThreadProcessId(HWND h, LPDWORD pid) {
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  if (!e) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (pid) *pid = static_cast<DWORD>(e->pid);
  return static_cast<DWORD>(e->tid);
}

HWND WINAPI GetDesktopWindow(void) { return DesktopHwnd(); }

// ---- text ----

int WINAPI GetWindowTextA(HWND h, LPSTR buf, int max) {
  if (!buf || max <= 0) return 0;
  // Every failure from here on leaves the caller with an empty string.
  buf[0] = 0;
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(h, &pid)) return 0;
  if (pid == GetCurrentProcessId())
    return static_cast<int>(SendMessageA(h, WM_GETTEXT, max, reinterpret_cast<LPARAM>(buf)));
  // Another process's window: its stored title, without sending.
  std::u16string t;
  {
    SharedLock lock;
    SharedWnd* e = LiveEntryLocked(h);
    // Looked up again because the lock was released after the process check.
    if (!e) return 0;
    t = FieldText(e->title);
  }
  std::string a = ToAnsi(t);
  size_t n = 0;
  // Cuts on a whole character: a lead byte and its second byte are taken together or not at all.
  // With max 4 there is room for 3 bytes, so of two double-byte characters only the first, 2
  // bytes, is copied.
  while (n < a.size()) {
    size_t step = tl::IsLead936(static_cast<unsigned char>(a[n])) && n + 1 < a.size() ? 2 : 1;
    if (n + step > static_cast<size_t>(max - 1)) break;
    n += step;
  }
  memcpy(buf, a.data(), n);
  buf[n] = 0;
  return static_cast<int>(n);
}

int WINAPI GetWindowTextW(HWND h, LPWSTR buf, int max) {
  if (!buf || max <= 0) return 0;
  buf[0] = 0;
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(h, &pid)) return 0;
  if (pid == GetCurrentProcessId())
    return static_cast<int>(SendMessageW(h, WM_GETTEXT, max, reinterpret_cast<LPARAM>(buf)));
  std::u16string t;
  {
    SharedLock lock;
    SharedWnd* e = LiveEntryLocked(h);
    if (!e) return 0;
    t = FieldText(e->title);
  }
  // One unit of max is kept for the terminating zero.
  size_t n = std::min(t.size(), static_cast<size_t>(max - 1));
  memcpy(buf, t.data(), n * sizeof(WCHAR));
  buf[n] = 0;
  return static_cast<int>(n);
}

int WINAPI GetWindowTextLengthA(HWND h) {
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(h, &pid)) return 0;
  if (pid == GetCurrentProcessId()) return static_cast<int>(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0));
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  // Counted in bytes after conversion, so a double-byte character counts as 2; the W form counts
  // UTF-16 units.
  return e ? static_cast<int>(ToAnsi(FieldText(e->title)).size()) : 0;
}

int WINAPI GetWindowTextLengthW(HWND h) {
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(h, &pid)) return 0;
  if (pid == GetCurrentProcessId()) return static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
  SharedLock lock;
  SharedWnd* e = LiveEntryLocked(h);
  return e ? static_cast<int>(FieldText(e->title).size()) : 0;
}

BOOL WINAPI SetWindowTextA(HWND h, LPCSTR s) {
  // Checked first so that a bad handle is reported with its own error code. The text itself is
  // stored by whatever handles WM_SETTEXT.
  if (!CheckWindow(h)) return FALSE;
  return SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s)) ? TRUE : FALSE;
}

BOOL WINAPI SetWindowTextW(HWND h, LPCWSTR s) {
  if (!CheckWindow(h)) return FALSE;
  return SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s)) ? TRUE : FALSE;
}

// ---- fields ----

static bool Field(HWND h, int index, bool set, LONG_PTR value, bool unicode, size_t width, LONG_PTR* old) {
  DWORD oldStyle = 0, newStyle = 0;
  // A style write needs two messages, which must go out without the lock, so it is only noted
  // under the lock and carried out afterwards.
  bool styleChange = false;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(h);
    if (!w) {
      // A window of another process can be read as far as its fields are published, but not
      // written.
      SharedLock lock;
      SharedWnd* e = LiveEntryLocked(h);
      if (!e) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
      }
      if (set) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      // What another process may read of a window.
      switch (index) {
        case GWL_STYLE:
          *old = static_cast<LONG>(e->style);
          return true;
        case GWL_EXSTYLE:
          *old = static_cast<LONG>(e->exStyle);
          return true;
        case GWLP_ID:
          *old = static_cast<LONG_PTR>(e->id);
          return true;
        case GWLP_USERDATA:
          *old = e->userData;
          return true;
        case GWLP_HWNDPARENT:
          *old = static_cast<LONG_PTR>((e->style & WS_CHILD) ? e->parent : e->owner);
          return true;
        default:
          SetLastError(ERROR_ACCESS_DENIED);
          return false;
      }
    }
    if (index >= 0) {
      // The whole field must lie within the extra bytes: with 8 of them, index 4 is fine for a
      // width of 4 (4 + 4 = 8) but not for 8 (12).
      if (static_cast<size_t>(index) + width > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
      }
      if (width == sizeof(LONG)) {
        LONG v;
        // Copied byte by byte because the offset chosen by the caller need not be aligned.
        memcpy(&v, w->extra.data() + index, sizeof v);
        *old = v;
        LONG nv = static_cast<LONG>(value);
        if (set) memcpy(w->extra.data() + index, &nv, sizeof nv);
      } else {
        memcpy(old, w->extra.data() + index, sizeof *old);
        if (set) memcpy(w->extra.data() + index, &value, sizeof value);
      }
      // The old value may well be 0, so a cleared error is how the caller knows that the call
      // worked.
      SetLastError(0);
      return true;
    }
    switch (index) {
      case GWLP_WNDPROC:
        *old = reinterpret_cast<LONG_PTR>(w->proc);
        if (set) {
          w->proc = reinterpret_cast<WNDPROC>(value);
          // The window takes the character form of the function that set the procedure: the W
          // setters make it wide, the A setters make it ANSI.
          w->unicode = unicode;
          WindowsChangedLocked();
          NoteProcUnicode(w->proc, unicode);
        }
        break;
      case GWLP_HINSTANCE:
        *old = reinterpret_cast<LONG_PTR>(w->inst);
        if (set) w->inst = reinterpret_cast<HINSTANCE>(value);
        break;
      case GWLP_HWNDPARENT:
        // A child's parent can be read here but not changed; that takes SetParent, which also
        // updates the child lists.
        if (w->style & WS_CHILD) {
          *old = reinterpret_cast<LONG_PTR>(w->parent);
        } else {
          *old = reinterpret_cast<LONG_PTR>(w->owner);
          if (set) w->owner = reinterpret_cast<HWND>(value);
        }
        break;
      case GWLP_ID:
        *old = static_cast<LONG_PTR>(w->id);
        if (set) w->id = static_cast<UINT_PTR>(value);
        break;
      case GWL_STYLE:
        *old = static_cast<LONG>(w->style);
        if (set) {
          oldStyle = w->style;
          newStyle = static_cast<DWORD>(value);
          styleChange = true;
        }
        break;
      case GWL_EXSTYLE:
        *old = static_cast<LONG>(w->exStyle);
        if (set) w->exStyle = static_cast<DWORD>(value);
        break;
      case GWLP_USERDATA:
        *old = w->userData;
        if (set) w->userData = value;
        break;
      default:
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    // A style write is published later, once the WM_STYLECHANGING handler has had its say.
    if (set && !styleChange) PublishLocked(*w);
  }
  if (styleChange) {
    // The same two fields as the platform's STYLESTRUCT, old style first, as handlers expect to
    // find them.
    struct {
      DWORD oldStyle, newStyle;
    } ss{oldStyle, newStyle};
    SendMessageW(h, WM_STYLECHANGING, static_cast<WPARAM>(GWL_STYLE), reinterpret_cast<LPARAM>(&ss));
    {
      std::lock_guard<std::mutex> g(ProcLock());
      Wnd* w = LocalLocked(h);
      // Destroyed by the handler. The old value has been read already, so the call still succeeds.
      if (!w) return true;
      // Read back from the structure, since the handler may have changed the new style. The client
      // rectangle is not recomputed here; that happens in the next SetWindowPosCore call.
      w->style = ss.newStyle;
      PublishLocked(*w);
    }
    SendMessageW(h, WM_STYLECHANGED, static_cast<WPARAM>(GWL_STYLE), reinterpret_cast<LPARAM>(&ss));
  }
  SetLastError(0);
  return true;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND h, int i) {
  LONG_PTR v = 0;
  return Field(h, i, false, 0, false, sizeof(LONG_PTR), &v) ? v : 0;
}
LONG_PTR WINAPI GetWindowLongPtrW(HWND h, int i) {
  LONG_PTR v = 0;
  return Field(h, i, false, 0, true, sizeof(LONG_PTR), &v) ? v : 0;
}
// The unicode argument matters only for GWLP_WNDPROC. A result of 0 can be the old value or a
// failure, which the last error tells apart.
LONG_PTR WINAPI SetWindowLongPtrA(HWND h, int i, LONG_PTR n) {
  LONG_PTR v = 0;
  return Field(h, i, true, n, false, sizeof(LONG_PTR), &v) ? v : 0;
}
LONG_PTR WINAPI SetWindowLongPtrW(HWND h, int i, LONG_PTR n) {
  LONG_PTR v = 0;
  return Field(h, i, true, n, true, sizeof(LONG_PTR), &v) ? v : 0;
}
LONG WINAPI GetWindowLongA(HWND h, int i) {
  LONG_PTR v = 0;
  return Field(h, i, false, 0, false, sizeof(LONG), &v) ? static_cast<LONG>(v) : 0;
}
LONG WINAPI GetWindowLongW(HWND h, int i) {
  LONG_PTR v = 0;
  return Field(h, i, false, 0, true, sizeof(LONG), &v) ? static_cast<LONG>(v) : 0;
}
LONG WINAPI SetWindowLongA(HWND h, int i, LONG n) {
  LONG_PTR v = 0;
  return Field(h, i, true, n, false, sizeof(LONG), &v) ? static_cast<LONG>(v) : 0;
}
LONG WINAPI SetWindowLongW(HWND h, int i, LONG n) {
  LONG_PTR v = 0;
  return Field(h, i, true, n, true, sizeof(LONG), &v) ? static_cast<LONG>(v) : 0;
}
WORD WINAPI GetWindowWord(HWND h, int i) { return static_cast<WORD>(GetWindowLongA(h, i)); }

// ---- hit testing ----

// A group box, and a static control that does not notify, let the pointer
// through to what they surround (their WM_NCHITTEST answers HTTRANSPARENT).
static bool PassesPointer(const Wnd* w) {
  const std::u16string& c = w->cls ? w->cls->folded : std::u16string();
  // The low four bits of a button's style hold its kind as a number, so they are compared as a
  // whole and not tested bit by bit.
  if (c == u"button") return (w->style & 0xF) == BS_GROUPBOX;
  return c == u"static" && !(w->style & SS_NOTIFY);
}

static HWND ChildAt(HWND parent, POINT pt, UINT flags, bool pointer = false) {
  // pt in the parent's client coordinates.
  std::lock_guard<std::mutex> g(ProcLock());
  Wnd* p = LocalLocked(parent);
  if (!p) return nullptr;
  // The list runs from the top down, so the first child that contains the point wins. Only direct
  // children are tried.
  for (HWND c : p->children) {
    Wnd* w = LocalLocked(c);
    if (!w) continue;
    if ((flags & CWP_SKIPINVISIBLE) && !(w->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (w->style & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (w->exStyle & WS_EX_TRANSPARENT)) continue;
    if (pointer && PassesPointer(w)) continue;
    // A child's rectangle is in its parent's client coordinates, as pt is, so no conversion is
    // needed.
    if (PtInRect(&w->rect, pt)) return c;
  }
  return nullptr;
}

HWND WINAPI ChildWindowFromPointEx(HWND parent, POINT pt, UINT flags) {
  RECT r;
  if (!GetClientRect(parent, &r)) return nullptr;
  // A point outside the client area gives null; one inside it that meets no child gives the parent
  // itself.
  if (!PtInRect(&r, pt)) return nullptr;
  HWND c = ChildAt(parent, pt, flags);
  return c ? c : parent;
}

HWND WINAPI ChildWindowFromPoint(HWND parent, POINT pt) { return ChildWindowFromPointEx(parent, pt, CWP_ALL); }

// Picks the topmost visible, enabled top-level window under the point, then goes down child by
// child until none contains it.
HWND WINAPI WindowFromPoint(POINT pt) {
  std::vector<HWND> tops;
  {
    SharedLock lock;
    tops = TopLevelLocked();
  }
  HWND hit = nullptr;
  for (HWND h : tops) {
    SharedLock lock;
    // The lock was released after the list was made, so each window is looked up again.
    SharedWnd* e = LiveEntryLocked(h);
    if (!e || !e->visible || (e->style & WS_DISABLED)) continue;
    RECT r{e->rect[0], e->rect[1], e->rect[2], e->rect[3]};
    if (PtInRect(&r, pt)) {
      hit = h;
      break;
    }
  }
  // Down through the children: hidden and disabled ones are passed over,
  // so a click on a disabled control reaches its parent.
  while (hit) {
    // Each level starts again from the screen point, so it does not matter how deep the search has
    // gone. For a window of another process ChildAt finds nothing, and the top-level window is the
    // answer.
    POINT c = pt;
    if (!ScreenToClient(hit, &c)) break;
    HWND next = ChildAt(hit, c, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED, true);
    if (!next) break;
    hit = next;
  }
  return hit;
}

}  // extern "C"
