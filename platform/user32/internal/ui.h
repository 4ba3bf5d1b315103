// What the files of user32's window layer share: the root-wide window table,
// the process's windows and classes, and the thread message queues.
//
// A window handle is (reuse count << 16) | slot of the root's window table,
// so it is valid in every process of the root and never a special value.
// The table (a file under the root's state folder, guarded by a robust
// process-shared mutex) holds what another process may read or look up; the
// window procedure, class, extra bytes and tree live in the owning process.
//
// Locks: the process lock (ProcLock) guards every Wnd, class and queue list of
// this process; the shared lock (SharedLock) the table. The process lock is
// taken first. No window procedure ever runs under either.
#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdi32/surface.h"
#include "windows.h"

namespace tl::ui {

// ---- handles ----
constexpr uint32_t kWndSlots = 4096;  // slot 0 is the desktop window
// Threads with a queue in the whole root: the device stack's threads with
// hidden windows, the dispatcher, the spooler, the hosts and the dialogs
// of a road, each process's snapshot thread, with room to spare.
constexpr uint32_t kThreadSlots = 256;
constexpr uint32_t kAtomSlots = 1024;
constexpr uint32_t kAtomBase = 0xC000;
constexpr size_t kClassNameMax = 127;
constexpr size_t kTitleMax = 255;
constexpr size_t kPostLimit = 10000;

inline uint32_t SlotOf(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h) & 0xFFFF); }
inline uint32_t SerialOf(HWND h) { return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(h) >> 16) & 0xFFFF); }
inline HWND MakeHwnd(uint32_t slot, uint32_t serial) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>((serial << 16) | slot));
}
inline HWND DesktopHwnd() { return MakeHwnd(0, 1); }
// Values that may stand for a window in a handle-sized field but are
// never a real window (NULL, the broadcast and the z-order markers).
inline bool IsSpecial(HWND h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  return v == 0 || v == 1 || v == 0xFFFF || h == HWND_TOPMOST || h == HWND_NOTOPMOST || h == HWND_MESSAGE ||
         (v >> 32) != 0;
}

// ---- the root-wide table ----
struct SharedWnd {
  uint32_t serial;  // reuse count of the slot, 1..0xFFFF
  uint32_t used;
  int32_t pid;
  int32_t tid;
  uint64_t start;  // start time of the owning process
  uint32_t style;
  uint32_t exStyle;
  uint64_t id;
  int64_t userData;
  uint32_t parent;  // handles as numbers; 0 for none
  uint32_t owner;
  int32_t rect[4];  // window rectangle on the screen
  uint32_t visible;
  uint32_t templateId;
  uint32_t wtsNotify;
  uint32_t topmost;
  uint64_t z;  // top-level z-order: larger is nearer the top
  uint32_t threadSlot;
  uint32_t dialog;
  uint32_t lastPopup;  // the owned popup last activated, for other processes
  char16_t cls[kClassNameMax + 1];
  char16_t title[kTitleMax + 1];
};

// A posted message crossing processes: numbers only.
struct InboxPost {
  uint32_t hwnd;
  uint32_t msg;
  uint64_t wParam;
  int64_t lParam;
  uint32_t time;
  uint32_t pad;
};

// A message sent across processes, with the text of the messages that carry
// text (set text, ini change; get text answers through `text` too).
constexpr uint32_t kSendSlots = 8;
constexpr size_t kSendTextMax = 2047;
struct InboxSend {
  std::atomic<uint32_t> state;  // 0 free, 1 written, 2 taken, 3 answered, 4 abandoned while taken
  uint32_t fromThreadSlot;
  uint32_t fromSerial;
  int32_t fromPid;  // the sender's process: a request of one that is gone is freed
  uint64_t fromStart;
  uint32_t hwnd;
  uint32_t msg;
  uint32_t hasText;  // lParam names `text` (set) or a buffer (get)
  uint64_t wParam;
  int64_t lParam;
  int64_t result;
  uint32_t error;
  uint32_t textLen;
  uint32_t notify;  // no answer wanted
  uint32_t pad;
  char16_t text[kSendTextMax + 1];
};

struct SharedThread {
  uint32_t used;
  uint32_t serial;  // bumped at every reuse of the slot
  int32_t pid;
  int32_t tid;
  uint64_t start;
  std::atomic<uint32_t> wake;        // every arrival bumps it (a futex word)
  std::atomic<uint32_t> sleepers;    // threads asleep on `wake`: only then does an arrival call the kernel
  std::atomic<uint32_t> lastPumpMs;  // scaled time of the last look at the queue
  uint32_t postHead;                 // ring of posts from other processes
  std::atomic<uint32_t> postCount;   // written under the table lock, looked at without it
  InboxSend sends[kSendSlots];
  InboxPost posts[kPostLimit];
};

struct SharedAtom {
  uint32_t used;
  char name[256];  // ANSI, ASCII letters folded
};

struct SharedTable {
  pthread_mutex_t mu;
  uint64_t zCounter;
  uint32_t foreground;
  uint32_t hint;
  std::atomic<uint32_t> changes;         // bumped whenever a window entry changes (a futex word)
  std::atomic<uint32_t> changeSleepers;  // threads asleep on `changes`: only then does a change call the kernel
  // 1 for each slot whose entry may be a top-level window (set when it is
  // made or published without a parent, cleared when it is freed or gets
  // one), so that a walk over the top-level windows reads these bytes and
  // not every entry.
  uint8_t maybeTop[kWndSlots];
  SharedAtom atoms[kAtomSlots];
  SharedWnd wnds[kWndSlots];
  SharedThread threads[kThreadSlots];
};

// The mapped table (nullptr when it cannot be mapped).
SharedTable* Shared();

class SharedLock {
 public:
  SharedLock();
  ~SharedLock();
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// The table entry of a live window (its process still runs; an entry of a
// dead process is freed on the way); nullptr otherwise. Under SharedLock.
SharedWnd* LiveEntryLocked(HWND h);
// Every live top-level window of the root, nearest the top first. Under
// SharedLock.
std::vector<HWND> TopLevelLocked();
// Message-only windows (made with HWND_MESSAGE as parent) of every process:
// never enumerated as top-level windows, found by FindWindowEx(HWND_MESSAGE).
// Their table entry holds kMessageParent as its parent. Under SharedLock.
constexpr uint32_t kMessageParent = 0xFFFFFFFDu;
std::vector<HWND> MessageOnlyLocked();

// The last active popup of an owner, kept in the table for the windows of
// other processes (popups.cpp): noted when the popup is activated, and
// answered for a window of another process. Under SharedLock.
void NoteLastPopupLocked(HWND owner, HWND popup);
HWND SharedLastPopupLocked(HWND owner);

// Wakes a thread slot's sleeper (any process).
void WakeThreadSlot(uint32_t slot);

// A window entry was made, changed, reordered or freed: wakes the threads
// of the root that wait for the windows to change (a script step looking
// for a window). WindowChanges() is the count to wait from, read before the
// look; WaitWindowChange sleeps until the count moves from `seen` or
// `realNs` pass.
void NoteWindowChange();
uint32_t WindowChanges();
void WaitWindowChange(uint32_t seen, uint64_t realNs);

// Copies a title or class into a table field, truncated.
void CopyField(char16_t* dst, size_t max, const std::u16string& s);
// A title or class read from a table field: at most the field's characters
// before its last, as another process wrote it and its terminator may be
// missing.
template <size_t N>
std::u16string FieldText(const char16_t (&field)[N]) {
  size_t n = 0;
  while (n < N - 1 && field[n]) ++n;
  return std::u16string(field, n);
}

// ---- text ----
std::u16string FromAnsi(const char* s, int len = -1);
std::string ToAnsi(const std::u16string& s);
std::u16string FromWide(const WCHAR* s, int len = -1);
// ASCII letters folded, for case-insensitive names.
std::u16string Fold(const std::u16string& s);

// ---- classes ----
struct WndClass {
  std::u16string name;
  std::u16string folded;
  ATOM atom = 0;
  bool unicode = false;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE inst = nullptr;
  HICON icon = nullptr;
  HICON iconSm = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::u16string menuName;
  std::vector<uint8_t> extra;
  bool system = false;
  bool dialog = false;  // windows of it are dialogs
  int windows = 0;
};
using ClassPtr = std::shared_ptr<WndClass>;

// Class by name or atom (MAKEINTATOM); nullptr when unknown. Under ProcLock.
ClassPtr FindClassLocked(const std::u16string& name);
ClassPtr FindClassAtomLocked(ATOM atom);
// Registers the system classes once per process.
void EnsureSystemClasses();

// ---- queues ----
struct Posted {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct Queue;

// A message sent to another thread of this process, or received from another
// process (then `inbox` names the request in the receiver's shared slot).
struct SentMsg {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool unicode = false;       // form of the text the sender passed
  bool notify = false;        // SendNotifyMessage: nobody waits
  std::atomic<int> state{0};  // 0 waiting, 1 taken, 2 answered
  LRESULT result = 0;
  DWORD error = 0;
  uint32_t senderSlot = 0;  // thread slot to wake with the answer
  int inbox = -1;           // index of the shared send slot, or -1
  uint32_t inboxSerial = 0;
};
using SentPtr = std::shared_ptr<SentMsg>;

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  uint64_t due;  // scaled ms
  TIMERPROC proc;
};

struct Queue {
  DWORD tid = 0;
  uint32_t slot = 0;  // shared thread slot
  uint32_t slotSerial = 0;
  // Posted messages the thread has taken in, guarded by ProcLock like
  // everything here. Posts from threads of this process wait in the slot's
  // post box (queue.cpp) until the thread's posted list runs empty.
  std::deque<Posted> posted;
  std::vector<Posted> internal;  // the layer's own requests, handled at the next look
  std::deque<Posted> input;
  std::deque<SentPtr> sent;
  std::atomic<uint32_t> sentCount{0};  // sent.size(), for a look without the lock
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  std::vector<SentPtr> handling;  // sends being answered, innermost last
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  std::vector<HWND> paint;  // windows with something to repaint
  UINT_PTR nextThreadTimer = 0x7FF0;
  DWORD msgTime = 0;
  POINT msgPos = {0, 0};
  uint32_t sendsWake = 0;    // the slot's wake word at the last look that found no request from elsewhere
  bool sendsLooked = false;  // whether sendsWake holds such a look
  uint64_t pumpTick = 0;     // coarse clock at the last note of a look at the queue
  bool pumpIdle = false;     // the note says idle since
  int pendingLead = -1;      // first byte of a double-byte WM_CHAR
  BYTE keys[256] = {};       // key state as the thread has read its input
};

// The calling thread's queue, made on first use (nullptr when the table is
// full).
Queue* CurrentQueue();
// The queue of a thread of this process, or nullptr. Under ProcLock.
Queue* QueueOfLocked(DWORD tid);
// Wakes the queue's thread. Under ProcLock or not.
void Wake(Queue* q);

// Posts to the window's thread, in this process or another. Error set on
// failure.
bool PostTo(HWND h, UINT msg, WPARAM w, LPARAM l);
// Whether the queue holds no posted message, taken in or still in its box.
// Under ProcLock.
bool NoPostedLocked(Queue* q);
// Drops the posted messages for a window going away. Under ProcLock.
void DropPostedLocked(Queue* q, HWND h);
// Forgets what posting has cached of a window whose table entry is freed.
// Under SharedLock.
void ForgetPostRouteLocked(HWND h);
// Queues an input message for the window's thread (this process).
bool PostInput(HWND h, UINT msg, WPARAM w, LPARAM l);

// ---- windows ----
// One scroll bar's state: a window's horizontal or vertical bar, or a
// scroll bar control's (which keeps it in its own kind's slot).
struct ScrollState {
  int min = 0;
  int max = 100;
  UINT page = 0;
  int pos = 0;
  int track = 0;    // the thumb's position while it is dragged
  UINT arrows = 0;  // ESB_DISABLE_* bits
  bool dragging = false;
  bool set = false;  // set by a caller (a window bar answers then, shown or not)
  int pushed = 0;    // the arrow held down and under the pointer: 1 the first, 2 the second
};

struct Wnd {
  HWND h = nullptr;
  ClassPtr cls;
  DWORD tid = 0;
  WNDPROC proc = nullptr;
  bool unicode = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // NULL for a top-level window
  HWND owner = nullptr;
  UINT_PTR id = 0;
  HINSTANCE inst = nullptr;
  LONG_PTR userData = 0;
  std::vector<uint8_t> extra;
  std::u16string text;
  RECT rect = {};              // in the parent's client coordinates (the screen for top-level)
  RECT client = {};            // in the same coordinates
  std::vector<HWND> children;  // z-order: the first is the top
  RECT update = {};
  bool erase = false;
  bool frameDirty = false;  // the non-client area waits for WM_NCPAINT
  bool redraw = true;
  bool destroying = false;
  bool dead = false;
  bool created = false;
  bool messageOnly = false;  // made with HWND_MESSAGE as parent: never shown or enumerated
  HWND lastPopup = nullptr;
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  DWORD templateId = 0;
  ScrollState scroll[2];  // SB_HORZ, SB_VERT
  // What a top-level window shows, frame included; its children draw into
  // it too. Kept until the window draws again.
  std::shared_ptr<tl::gdi::MemorySurface> surface;
};
using WndPtr = std::shared_ptr<Wnd>;

std::mutex& ProcLock();
// Moves, under ProcLock, whenever a window of this process goes or its
// procedure changes: what was read of a window while it stood still holds
// (DispatchMessage keeps the last window's procedure by it).
struct alignas(64) WindowsEpoch {
  std::atomic<uint64_t> value{0};
};
inline WindowsEpoch g_windowsEpoch;
inline void WindowsChangedLocked() { g_windowsEpoch.value.fetch_add(1, std::memory_order_release); }
// The window of this process, or nullptr. Under ProcLock.
Wnd* LocalLocked(HWND h);
WndPtr LocalRef(HWND h);  // takes ProcLock itself
// Every window of this process (handles). Under ProcLock.
std::vector<HWND> LocalWindowsLocked();
// Keeps the window's table entry in step with the Wnd. Under ProcLock.
void PublishLocked(const Wnd& w);

// Sets ERROR_INVALID_WINDOW_HANDLE and answers false for a handle that names
// no window of the root.
bool CheckWindow(HWND h);

// Screen position of a window's client origin. Under ProcLock.
POINT ClientOriginLocked(const Wnd& w);
// The frame the style gives (what AdjustWindowRectEx adds).
RECT FrameInsets(DWORD style, DWORD exStyle);

// Calls a window procedure with text converted between the caller's form
// (`argsUnicode`) and the procedure's.
LRESULT CallProc(WNDPROC proc, bool procUnicode, HWND h, UINT msg, WPARAM w, LPARAM l, bool argsUnicode);
// Sends a message on the calling thread to a window of it.
LRESULT SendLocal(HWND h, UINT msg, WPARAM w, LPARAM l, bool unicode);
// SendMessageTimeout's core.
LRESULT SendCore(HWND h, UINT msg, WPARAM w, LPARAM l, bool unicode, UINT flags, DWORD timeout, DWORD_PTR* result,
                 bool notify);

// Whether a procedure expects Unicode text (known procedures only: class
// and subclass procedures set through the W calls).
bool ProcIsUnicode(WNDPROC p, bool fallback);
void NoteProcUnicode(WNDPROC p, bool unicode);

// Shown state changes and window positions (windows.cpp).
bool SetWindowPosCore(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags);
void DestroyThreadWindows(DWORD tid);

// Activation on the calling thread (focus.cpp).
void ActivateLocalWindow(HWND h, int how);
// A window going away, hidden or disabled loses the focus (to its parent
// when `toParent`, else to nobody).
void FocusLost(HWND h, bool toParent);

// Private messages of the layer (never reach a window procedure).
constexpr UINT kMsgActivate = 0x03F0;  // posted: activate wParam's window on its thread

// The dialog template id the next window made on this thread carries (set
// by the dialog layer just before it makes a dialog from a template).
extern thread_local DWORD g_creatingTemplateId;

// Whether a window's system command is greyed in its window menu
// (sysmenu.cpp).
bool SysCommandGreyed(HWND h, UINT sc);

// Scroll bars (scroll.cpp): the window's own bars in its non-client area
// (answers HTVSCROLL, HTHSCROLL or HTNOWHERE for a screen point), drawn on
// a window DC; a press on one, run until the button is released.
LRESULT ScrollHitTest(HWND h, POINT screen);
void DrawWindowScrollBars(HWND h);
void TrackWindowScrollBar(HWND h, int hit, POINT screen);

// The carets shown in a top-level window or its children (caret.cpp), in
// the window's own coordinates and clipped to their owners' client areas.
// Snapshots and the display put them over the surface inverted, so painting
// never has to draw around them. Under ProcLock.
std::vector<RECT> CaretRectsLocked(const Wnd& top);
// Inverts `rects` in a copy of a surface's rows, `bytes` a pixel (the first
// three are colours).
void InvertRects(uint8_t* pixels, int width, int height, size_t stride, int bytes, const std::vector<RECT>& rects);

// The desktop window's class name.
extern const char16_t kDesktopClass[];

}  // namespace tl::ui
