// Thread message queues: posting, sending, retrieval, timers and waits.
//
// Each thread's queue lives in process memory; messages from another process
// arrive through the thread's slot of the root's window table (a bounded
// ring of posts and a few send requests with their text), which the thread
// drains whenever it looks at its queue. Posts from threads of this process
// go into the thread slot's post box, a ring without a lock, found through a
// cache of each window's thread slot; the thread reads what the ring holds
// when its posted list runs empty. Other arrivals bump the slot's wake word,
// the one futex the thread sleeps on; the kernel is called only for a thread
// counted asleep, and a thread looks at the word (and its ring) for a moment
// before it sleeps. Retrieval order: sent messages (handled, never
// returned), posted, input, the quit message, WM_PAINT, WM_TIMER. A thread
// waiting for an answer handles the messages sent to it meanwhile, so two
// threads or processes sending to each other never deadlock.
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <thread>

#include "internal/clock.h"
#include "internal/display.h"
#include "internal/handles.h"
#include "internal/kobjects.h"
#include "internal/sysinfo.h"
#include "internal/ui.h"
#include "internal/uiscript.h"
#include "win/commctrl.h"

namespace tl::ui {

namespace {

std::map<DWORD, Queue*>& Queues() {
  // Never destroyed: a thread that ends while the process exits still
  // finds it when it takes down its queue and windows.
  static auto* m = new std::map<DWORD, Queue*>;
  return *m;
}

// How long (real ns) a thread looks at its wake word before it sleeps, and
// its first sleep when it waits for posts too.
constexpr uint64_t kSpinNs = 30000;
constexpr uint64_t kFirstSleepNs = 1000000;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A thread is hung for SMTO_ABORTIFHUNG when it has not looked at its queue
// for this long (scaled ms) and is not asleep waiting for messages.
constexpr uint32_t kHungMs = 5000;

SharedThread* SlotPtr(uint32_t slot) {
  SharedTable* t = Shared();
  return t && slot < kThreadSlots ? &t->threads[slot] : nullptr;
}

void AnswerSent(const SentPtr& s, LRESULT result, DWORD error);

// ---- posts between threads of this process ----
// One box per thread slot, never freed (a poster may still hold one while
// its thread ends): a ring of cells that posters fill without a lock (a
// bounded many-posters, one-reader queue) and the owner empties into its
// posted list. A cell's `seq` tells the owner when its message is written:
// for the cell of position p, with L = p rounded down to a whole turn of
// the ring, L + 1 once the poster of p wrote it, so the ring's memory
// starts as zeros and is touched only as far as it is used. The owner
// writes nothing into a cell it read: the limit is smaller than the ring,
// so a poster allowed position p by the owner's published count knows that
// the owner read the message of p - kRing before it published that count.
// A cell is a line of its own, written by one poster and read by the owner.
constexpr uint64_t kRing = 16384;  // more than kPostLimit: the limit refuses first
constexpr uint64_t kRingMask = kRing - 1;
static_assert(kRing > kPostLimit && (kRing & kRingMask) == 0);
// The owner publishes its count for posters at least this often.
constexpr int64_t kBaseLag = 256;

struct alignas(64) Cell {
  std::atomic<uint64_t> seq;
  Posted p;
};

struct PostBox {
  // Set once, before the box first opens; read by all, on a line of its own.
  alignas(64) Cell* cells = nullptr;
  // Posters' side. `tail` is the next position to take; the box holds
  // tail - base messages (in the ring and taken in), and `baseBound` is at
  // most `base`, so a poster looks at `base` itself only near the limit.
  alignas(64) std::atomic<uint64_t> tail{0};
  std::atomic<uint32_t> posting{0};  // posters between their look at `serial` and taking a position
  std::atomic<uint32_t> serial{0};   // slot serial of the queue that owns the box; 0: none
  // A lower bound of `base` (packed by Bound: the owner's count of shrinks
  // and the base), read at every post. The owner stores it now and then and
  // at every shrink; a poster that had to read `base` raises it to what it
  // read, unless a shrink came in between, so that the posts after it need
  // not read `base` again until the room it saw is used up. A queue kept
  // full by a faster poster would otherwise pass the line that holds
  // `base` between the two threads at every message (bench_ui's
  // BM_PostMessageStream ran at half the speed).
  alignas(64) std::atomic<uint64_t> baseBound{0};
  // The owner's side, under ProcLock: the next position to read, and head
  // less the posted messages its queue holds.
  alignas(64) std::atomic<int64_t> base{0};
  uint64_t head = 0;
  int64_t published = 0;  // the last base the owner stored in baseBound
  uint64_t shrinks = 0;   // the count in baseBound
  // The layer's own requests wait in the ring; on a line of its own, as the
  // owner looks at it at every look and posters seldom write it.
  alignas(64) std::atomic<bool> urgent{false};
};

bool Internal(UINT msg) { return msg == kMsgActivate || msg == display::kMsgRawInput; }

PostBox* Boxes() {
  static PostBox* boxes = new PostBox[kThreadSlots];
  return boxes;
}

// For each window slot, the route of a window of this process: its handle's
// reuse count, thread slot and the slot's serial, packed as
// serial << 48 | thread slot << 32 | slot serial (0: none). Set and cleared
// under SharedLock while the table entry lives, so a route never outlives
// its window; a box whose serial differs belongs to a newer queue.
std::atomic<uint64_t>* Routes() {
  static std::atomic<uint64_t>* routes = new std::atomic<uint64_t>[kWndSlots]();
  return routes;
}

uint64_t RouteKey(uint32_t wndSerial, uint32_t threadSlot, uint32_t slotSerial) {
  return (static_cast<uint64_t>(wndSerial) << 48) | (static_cast<uint64_t>(threadSlot) << 32) | slotSerial;
}

uint64_t TurnOf(uint64_t pos) { return pos & ~kRingMask; }

// baseBound's word: the owner's count of shrinks in the top 16 bits, the
// base (which may be a little below zero) in the 48 below, so that a
// poster's raise and a shrink never cross.
constexpr int kBoundBits = 48;
constexpr uint64_t kBoundMask = (uint64_t{1} << kBoundBits) - 1;
uint64_t Bound(uint64_t shrinks, int64_t base) {
  return (shrinks << kBoundBits) | (static_cast<uint64_t>(base) & kBoundMask);
}
int64_t BoundBase(uint64_t word) { return static_cast<int64_t>(word << (64 - kBoundBits)) >> (64 - kBoundBits); }

// Whether the owner has a written cell to read.
bool RingReady(const PostBox& b) {
  // Sequentially consistent, like the poster's write of the cell: a
  // sleeper counts itself and then looks here, a poster writes the cell and
  // then looks at the count, and one of the two sees the other.
  return b.cells && b.cells[b.head & kRingMask].seq.load() == TurnOf(b.head) + 1;
}

// Stores the owner's count after a change: at once when it shrinks (posters
// could otherwise count too few), now and then when it grows. Under
// ProcLock.
void NoteHeldLocked(Queue* q) {
  PostBox& b = Boxes()[q->slot];
  int64_t base = static_cast<int64_t>(b.head) - static_cast<int64_t>(q->posted.size());
  b.base.store(base, std::memory_order_release);
  if (base < b.published) {
    b.published = base;
    b.baseBound.store(Bound(++b.shrinks, base), std::memory_order_release);
  } else if (base - b.published >= kBaseLag) {
    b.published = base;
    b.baseBound.store(Bound(b.shrinks, base), std::memory_order_release);
  }
}

// Posted messages the queue holds or has in its ring. Under ProcLock.
size_t HeldLocked(Queue* q) {
  const PostBox& b = Boxes()[q->slot];
  return q->posted.size() + static_cast<size_t>(b.tail.load() - b.head);
}

// Tells posters that `n` more messages are about to be taken in from
// elsewhere. Under ProcLock.
void ExpectPostedLocked(Queue* q, size_t n) {
  PostBox& b = Boxes()[q->slot];
  int64_t base = static_cast<int64_t>(b.head) - static_cast<int64_t>(q->posted.size() + n);
  // The base first: a poster that finds the new bound and reads the base
  // then finds the new base too.
  b.base.store(base, std::memory_order_release);
  if (base < b.published) {
    b.published = base;
    b.baseBound.store(Bound(++b.shrinks, base), std::memory_order_release);
  }
}

// Reads the written cells into the queue; the layer's own requests go
// aside. Under ProcLock.
void TakeArrivalsLocked(Queue* q) {
  PostBox& b = Boxes()[q->slot];
  if (!RingReady(b)) return;
  // Cleared before the cells are read: a request written after this read
  // leaves it set for the next look.
  if (b.urgent.load(std::memory_order_relaxed)) b.urgent.exchange(false, std::memory_order_acq_rel);
  while (RingReady(b)) {
    Posted p = b.cells[b.head & kRingMask].p;
    ++b.head;
    if (Internal(p.msg))
      q->internal.push_back(p);
    else
      q->posted.push_back(p);
  }
  NoteHeldLocked(q);
}

// How long a post that finds another thread's queue full leaves it alone
// before it looks again and answers: a poster that asks at once again and
// again pulls the owner's count away from it at every message it reads, so
// a queue kept full by a faster poster was read at half the speed.
constexpr uint64_t kFullPauseNs = 2000;

// Waits kFullPauseNs without touching the box.
void FullPause() {
  for (const uint64_t until = RealNowNs() + kFullPauseNs; RealNowNs() < until;) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// Posts into a box; false with the error set when it is closed (`*closed`)
// or full. With `mayPause` (the caller holds no lock the owner reads
// under), a box found full is looked at once more after FullPause: the post
// is still refused only if the queue held its limit at that second look.
bool PostToBox(uint32_t threadSlot, uint32_t slotSerial, const Posted& p, bool* closed, bool mayPause = false) {
  PostBox& b = Boxes()[threadSlot];
  b.posting.fetch_add(1);
  if (b.serial.load() != slotSerial || slotSerial == 0) {
    b.posting.fetch_sub(1);
    *closed = true;
    return false;
  }
  *closed = false;
  uint64_t pos = b.tail.load(std::memory_order_relaxed);
  Cell* cell;
  for (;;) {
    const int64_t limit = static_cast<int64_t>(kPostLimit);
    uint64_t bound = b.baseBound.load(std::memory_order_acquire);
    int64_t count = static_cast<int64_t>(pos) - BoundBase(bound);
    if (count >= limit) {
      int64_t base = b.base.load(std::memory_order_acquire);
      count = static_cast<int64_t>(pos) - base;
      // Fails when the owner stored the bound since (a shrink among them).
      // Released, as the owner's store of the base was: a poster that finds
      // the raised bound knows the owner's reads below it done.
      if (base > BoundBase(bound))
        b.baseBound.compare_exchange_strong(bound, Bound(bound >> kBoundBits, base), std::memory_order_acq_rel,
                                            std::memory_order_relaxed);
    }
    if (count >= limit && mayPause) {
      mayPause = false;
      FullPause();
      pos = b.tail.load(std::memory_order_relaxed);
      continue;
    }
    if (count >= limit) {
      b.posting.fetch_sub(1);
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    // The count admits pos, so the message of pos - kRing was read.
    cell = &b.cells[pos & kRingMask];
    if (b.tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
  }
  // The position is taken: closing the box now waits for the cell itself.
  b.posting.fetch_sub(1, std::memory_order_release);
  cell->p = p;
  // An owner that is awake finds the cell without help, so the write need
  // not wait to be seen. An owner counted asleep is woken, and the write is
  // then sequentially consistent with its count: either it sees this cell
  // or this sees it asleep. One that counts itself just after the look
  // below sleeps a short first sleep, after which the cell is seen.
  SharedTable* t = Shared();
  std::atomic<uint32_t>* sleepers = t ? &t->threads[threadSlot].sleepers : nullptr;
  if (sleepers && sleepers->load(std::memory_order_relaxed) != 0) {
    cell->seq.store(TurnOf(pos) + 1);
    if (Internal(p.msg)) b.urgent.store(true, std::memory_order_release);
    WakeThreadSlot(threadSlot);
  } else {
    cell->seq.store(TurnOf(pos) + 1, std::memory_order_release);
    if (Internal(p.msg)) b.urgent.store(true, std::memory_order_release);
  }
  return true;
}

// Drops what the ring holds (its queue went). Under ProcLock, with
// `serial` already 0 and no poster left inside.
void EmptyRingLocked(PostBox& b) {
  while (b.head != b.tail.load()) {
    Cell& c = b.cells[b.head & kRingMask];
    while (c.seq.load(std::memory_order_acquire) != TurnOf(b.head) + 1) std::this_thread::yield();
    ++b.head;
  }
  b.published = static_cast<int64_t>(b.head);
  b.base.store(b.published);
  b.baseBound.store(Bound(++b.shrinks, b.published));
  b.urgent.store(false);
}

void OpenBoxLocked(Queue* q) {
  PostBox& b = Boxes()[q->slot];
  if (!b.cells) {
    // Zeros are unwritten cells of the first turn; fresh anonymous pages are
    // zeros, aligned for the cells, and untouched until a post reaches them.
    void* m = mmap(nullptr, kRing * sizeof(Cell), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;  // the box stays closed: posts take the error
    b.cells = static_cast<Cell*>(m);
  }
  EmptyRingLocked(b);
  b.serial.store(q->slotSerial);
}

void CloseBoxLocked(Queue* q) {
  PostBox& b = Boxes()[q->slot];
  if (b.serial.load() != q->slotSerial) return;
  b.serial.store(0);
  while (b.posting.load() != 0) std::this_thread::yield();
  EmptyRingLocked(b);
}

struct QueueHolder {
  std::unique_ptr<Queue> q;
  ~QueueHolder() {
    if (!q) return;
    DestroyThreadWindows(q->tid);
    std::deque<SentPtr> pending;
    {
      std::lock_guard<std::mutex> g(ProcLock());
      pending.swap(q->sent);
      q->sentCount.store(0);
      Queues().erase(q->tid);
      CloseBoxLocked(q.get());
    }
    for (const SentPtr& s : pending) AnswerSent(s, 0, ERROR_INVALID_WINDOW_HANDLE);
    SharedLock lock;
    if (SharedThread* st = SlotPtr(q->slot)) {
      if (st->used && st->serial == q->slotSerial) {
        // Requests from other processes that nobody will answer now.
        for (InboxSend& r : st->sends) {
          uint32_t state = r.state.load();
          if (state == 1 || state == 2) {
            r.result = 0;
            r.error = ERROR_INVALID_WINDOW_HANDLE;
            r.state.store(r.notify ? 0 : 3);
            WakeThreadSlot(r.fromThreadSlot);
          } else if (state == 4) {
            r.state.store(0);
          }
        }
        st->used = 0;
      }
    }
  }
};

thread_local QueueHolder t_queue;

// GetTickCount's time, which stamps every post. Unscaled, the clock's
// milliseconds are its nanoseconds divided in integers: the same number
// NowMs gives through long double arithmetic, which cost a post nearly as
// much again as the clock read itself.
uint32_t Now32() {
  static const bool unscaled = TimeScale() == 1.0;
  return static_cast<uint32_t>(unscaled ? RealNowNs() / 1000000u : NowMs());
}

void AnswerSent(const SentPtr& s, LRESULT result, DWORD error) {
  // Only the receiving thread answers, once (ReplyMessage may come first).
  if (s->inbox >= 0 || s->state.load() == 2) return;
  s->result = result;
  s->error = error;
  s->state.store(2);
  if (!s->notify) WakeThreadSlot(s->senderSlot);
}

bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

bool HwndMatches(HWND filter, HWND h) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return h == nullptr;
  if (h == filter) return true;
  Wnd* w = LocalLocked(h);
  for (int depth = 0; w && w->parent && depth < 256; ++depth) {
    if (w->parent == filter) return true;
    w = LocalLocked(w->parent);
  }
  return false;
}

// Messages whose lParam or wParam is a pointer by definition; across
// processes only the ones with text are carried (with their text).
bool CarriesPointer(UINT msg) {
  switch (msg) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_NCCALCSIZE:
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_NOTIFY:
    case WM_HELP:
    case WM_SIZING:
    case WM_MOVING:
    // Controls' messages whose arguments point at the caller's buffers,
    // strings or records (a receiver in another process would read or write
    // its own memory at that address).
    case EM_GETSEL:
    case EM_GETRECT:
    case EM_SETRECT:
    case EM_SETRECTNP:
    case EM_REPLACESEL:
    case EM_GETLINE:
    case EM_SETTABSTOPS:
    case SBM_GETRANGE:
    case SBM_SETSCROLLINFO:
    case SBM_GETSCROLLINFO:
    case CB_GETEDITSEL:
    case CB_ADDSTRING:
    case CB_DIR:
    case CB_GETLBTEXT:
    case CB_INSERTSTRING:
    case CB_FINDSTRING:
    case CB_SELECTSTRING:
    case CB_GETDROPPEDCONTROLRECT:
    case CB_FINDSTRINGEXACT:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_GETTEXT:
    case LB_SELECTSTRING:
    case LB_DIR:
    case LB_FINDSTRING:
    case LB_GETSELITEMS:
    case LB_SETTABSTOPS:
    case LB_ADDFILE:
    case LB_GETITEMRECT:
    case LB_FINDSTRINGEXACT:
      return true;
    default:
      break;
  }
  return false;
}

// Whether the table entry's class is `name` (ASCII, any case), compared
// within the field: the table is written by other processes.
bool ClassIs(const SharedWnd& e, const char* name) {
  size_t i = 0;
  for (; name[i]; ++i)
    if (i >= kClassNameMax ||
        std::tolower(static_cast<unsigned char>(name[i])) != (e.cls[i] < 128 ? std::tolower(e.cls[i]) : -1))
      return false;
  return e.cls[i] == 0;
}

// The messages of the common controls (and of the property sheet, a dialog)
// whose arguments point at the caller's memory. The list view (0x1000),
// tree view (0x1100) and tab control (0x1300) ranges are refused but for
// the messages with only numbers, colours and handles; the progress bar's
// and the sheet's messages sit in the WM_USER range, which other classes
// use for their own messages, so they are refused only for their class and
// only when the argument is not null. The header control has no message
// with a pointer.
bool ControlCarriesPointer(const SharedWnd& e, UINT msg, LPARAM l) {
  static constexpr uint8_t kListViewValues[] = {0,  1,  2,  3,  4,  8,  9,  12, 19, 21, 28, 29,
                                                30, 31, 35, 36, 37, 38, 39, 40, 44, 50, 54, 55};
  static constexpr uint8_t kTreeViewValues[] = {1, 2, 5, 6, 7, 8, 9, 10, 11, 20};
  static constexpr uint8_t kTabValues[] = {4, 8, 11, 12};
  auto among = [](UINT n, const auto& values) {
    return std::find(std::begin(values), std::end(values), n) != std::end(values);
  };
  if (msg >= 0x1000 && msg < 0x1100) return ClassIs(e, "SysListView32") && !among(msg - 0x1000, kListViewValues);
  if (msg >= 0x1100 && msg < 0x1200) return ClassIs(e, "SysTreeView32") && !among(msg - 0x1100, kTreeViewValues);
  if (msg >= 0x1300 && msg < 0x1400) return ClassIs(e, "SysTabControl32") && !among(msg - 0x1300, kTabValues);
  if (l == 0) return false;
  if (msg == PBM_GETRANGE) return ClassIs(e, "msctls_progress32");
  switch (msg) {
    case PSM_SETCURSEL:  // a page handle of the caller's
    case PSM_REMOVEPAGE:
    case PSM_ADDPAGE:
    case PSM_ISDIALOGMESSAGE:  // a MSG
      return e.dialog != 0;
    case PSM_SETTITLEA:  // text, or a string resource number
    case PSM_SETFINISHTEXTA:
      return e.dialog != 0 && !IS_INTRESOURCE(l);
    default:
      return false;
  }
}

// Whether a message to the window `e` (nullptr for a thread) hands the
// receiver an address in the caller's memory; such a message never leaves
// the process.
bool ForeignPointer(const SharedWnd* e, UINT msg, LPARAM l) {
  if (CarriesPointer(msg)) return true;
  if (msg == WM_GETDLGCODE) return l != 0;  // the MSG a dialog asks about
  return e && ControlCarriesPointer(*e, msg, l);
}

bool TextMessage(UINT msg) { return msg == WM_SETTEXT || msg == WM_GETTEXT || msg == WM_WININICHANGE; }

// Moves what other processes left in the thread's slot into the queue: the
// send requests, and with `posts` the posts, after those of this process
// that wait in the ring (which were there first). Under ProcLock; the table
// lock only when something is there.
bool InboxHasSendsIn(Queue* q, SharedThread* st);

void DrainInboxLocked(Queue* q, bool posts = true) {
  if (posts) TakeArrivalsLocked(q);
  SharedThread* st = SlotPtr(q->slot);
  if (!st) return;
  bool any = posts && st->postCount.load() > 0 && HeldLocked(q) < kPostLimit;
  if (!any && !InboxHasSendsIn(q, st)) return;
  SharedLock lock;
  if (!st->used || st->serial != q->slotSerial) return;
  if (posts) {
    // Posters of this process count these in before they are in.
    size_t room = kPostLimit - std::min(kPostLimit, HeldLocked(q));
    ExpectPostedLocked(q, std::min<size_t>(room, st->postCount.load()));
  }
  while (posts && st->postCount > 0 && HeldLocked(q) < kPostLimit) {
    InboxPost& p = st->posts[st->postHead];
    Posted m{reinterpret_cast<HWND>(static_cast<uintptr_t>(p.hwnd)),
             p.msg,
             static_cast<WPARAM>(p.wParam),
             static_cast<LPARAM>(p.lParam),
             p.time,
             POINT{0, 0}};
    if (Internal(m.msg))
      q->internal.push_back(m);
    else
      q->posted.push_back(m);
    st->postHead = (st->postHead + 1) % kPostLimit;
    st->postCount--;
  }
  NoteHeldLocked(q);
  for (uint32_t i = 0; i < kSendSlots; ++i) {
    InboxSend& r = st->sends[i];
    uint32_t one = 1;
    if (r.state.load() == 1 && r.state.compare_exchange_strong(one, 2)) {
      auto s = std::make_shared<SentMsg>();
      s->hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.hwnd));
      s->msg = r.msg;
      s->wParam = static_cast<WPARAM>(r.wParam);
      s->lParam = static_cast<LPARAM>(r.lParam);
      s->unicode = true;
      s->notify = r.notify != 0;
      s->inbox = static_cast<int>(i);
      s->inboxSerial = q->slotSerial;
      s->state.store(1);
      q->sent.push_back(s);
    }
  }
  q->sentCount.store(static_cast<uint32_t>(q->sent.size()));
}

void AnswerInbox(Queue* q, const SentMsg& s, LRESULT result, DWORD error, const std::u16string* text) {
  SharedLock lock;
  SharedThread* st = SlotPtr(q->slot);
  if (!st || st->serial != s.inboxSerial) return;
  InboxSend& r = st->sends[s.inbox];
  r.result = result;
  r.error = error;
  if (text) {
    size_t n = std::min(text->size(), kSendTextMax);
    memcpy(r.text, text->data(), n * sizeof(char16_t));
    r.text[n] = 0;
    r.textLen = static_cast<uint32_t>(n);
  }
  uint32_t taken = 2;
  if (r.notify || !r.state.compare_exchange_strong(taken, 3)) {
    r.state.store(0);  // abandoned by its sender, or nobody waits
    return;
  }
  WakeThreadSlot(r.fromThreadSlot);
}

// Runs one message sent to this thread and answers it.
void Deliver(Queue* q, const SentPtr& s) {
  bool ours;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(s->hwnd);
    ours = w && w->tid == q->tid;
    q->handling.push_back(s);
  }
  LRESULT r = 0;
  DWORD err = 0;
  std::u16string textOut;
  bool haveText = false;
  if (!ours) {
    err = ERROR_INVALID_WINDOW_HANDLE;
  } else if (s->inbox >= 0) {
    // From another process: text comes from and goes back through the slot.
    std::u16string text;
    bool hasText = false;
    uint32_t hasKind = 0;
    {
      SharedLock lock;
      SharedThread* st = SlotPtr(q->slot);
      if (st && st->serial == s->inboxSerial) {
        InboxSend& in = st->sends[s->inbox];
        hasKind = in.hasText;
        if (hasKind == 1 || hasKind == 4) {
          text.assign(in.text, std::min<size_t>(in.textLen, kSendTextMax));
          hasText = true;
        }
      }
    }
    if (hasKind == 4) {
      // The layer's query: its text in, its answer back, nothing else.
      script::Query query;
      query.in = text;
      r = SendLocal(s->hwnd, s->msg, s->wParam, reinterpret_cast<LPARAM>(&query), true);
      textOut = std::move(query.out);
      haveText = true;
    } else if (hasKind == 2) {
      size_t cap = std::min<size_t>(s->wParam, kSendTextMax + 1);
      std::vector<char16_t> buf(cap + 1, 0);
      r = SendLocal(s->hwnd, s->msg, cap, reinterpret_cast<LPARAM>(buf.data()), true);
      size_t n = 0;
      while (n < cap && buf[n]) ++n;
      textOut.assign(buf.data(), n);
      haveText = true;
    } else {
      LPARAM l = hasText ? reinterpret_cast<LPARAM>(text.c_str()) : (hasKind == 3 ? 0 : s->lParam);
      r = SendLocal(s->hwnd, s->msg, s->wParam, l, true);
    }
  } else {
    r = SendLocal(s->hwnd, s->msg, s->wParam, s->lParam, s->unicode);
  }
  {
    std::lock_guard<std::mutex> g(ProcLock());
    auto it = std::find(q->handling.begin(), q->handling.end(), s);
    if (it != q->handling.end()) q->handling.erase(it);
  }
  if (s->inbox >= 0) {
    if (s->state.exchange(2) != 2) AnswerInbox(q, *s, r, err, haveText ? &textOut : nullptr);
  } else {
    AnswerSent(s, r, err);
  }
}

// Whether another process left a send request in the thread's slot. A
// sender writes its request and then bumps the wake word, so while the word
// stands where it stood at a look that found none, there is none; the look
// at the request slots (one line of each of eight pages) is left for the
// word's next move. Only the queue's own thread calls this.
bool InboxHasSendsIn(Queue* q, SharedThread* st) {
  uint32_t wake = st->wake.load();
  if (q->sendsLooked && wake == q->sendsWake) return false;
  for (uint32_t i = 0; i < kSendSlots; ++i)
    if (st->sends[i].state.load() == 1) return true;
  q->sendsWake = wake;
  q->sendsLooked = true;
  return false;
}

bool InboxHasSends(Queue* q) {
  SharedThread* st = SlotPtr(q->slot);
  return st && InboxHasSendsIn(q, st);
}

// Handles every message sent to this thread; true when there was one.
bool HandleSent(Queue* q) {
  bool any = false;
  for (;;) {
    SentPtr s;
    if (q->sentCount.load() == 0 && !InboxHasSends(q)) break;
    {
      std::lock_guard<std::mutex> g(ProcLock());
      DrainInboxLocked(q, false);
      if (q->sent.empty()) break;
      s = q->sent.front();
      q->sent.pop_front();
      q->sentCount.store(static_cast<uint32_t>(q->sent.size()));
    }
    Deliver(q, s);
    any = true;
  }
  return any;
}

// The hung rule counts in seconds, so the look is dated by the coarse clock
// (a few ms behind at most), which costs no clock read of the hardware.
void NotePump(Queue* q) {
  SharedThread* st = SlotPtr(q->slot);
  if (!st) return;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  uint64_t tick = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  if (tick == q->pumpTick && !q->pumpIdle) return;  // the coarse clock has not moved
  q->pumpTick = tick;
  q->pumpIdle = false;
  double ms = static_cast<double>(tick) / 1e6 * TimeScale();
  st->lastPumpMs.store(static_cast<uint32_t>(static_cast<uint64_t>(ms)), std::memory_order_relaxed);
}

uint32_t WakeSeen(Queue* q) {
  SharedThread* st = SlotPtr(q->slot);
  return st ? st->wake.load() : 0;
}

// Sleeps until the wake word moves from `seen`, with `posts` until a post
// of this process is in the ring too, or `realNs` passes. An
// answer or the next message usually comes within microseconds, so the
// thread watches the word for a moment before it asks the kernel to wait;
// wakers call the kernel only while the count of sleepers says so.
void SleepOn(Queue* q, uint32_t seen, uint64_t realNs, bool posts) {
  SharedThread* st = SlotPtr(q->slot);
  if (!st || realNs == 0) return;
  static const bool spin = std::thread::hardware_concurrency() > 1;
  const PostBox& b = Boxes()[q->slot];
  if (spin) {
    uint64_t start = RealNowNs(), now = start;
    for (uint32_t i = 1;; ++i) {
      if (st->wake.load(std::memory_order_acquire) != seen || (posts && RingReady(b))) return;
      CpuRelax();
      if ((i & 63) == 0 && (now = RealNowNs()) - start >= std::min(kSpinNs, realNs)) break;
    }
    if (realNs != UINT64_MAX) {
      if (now - start >= realNs) return;
      realNs -= now - start;
    }
  }
  timespec ts;
  timespec* tp = nullptr;
  if (realNs != UINT64_MAX) {
    ts.tv_sec = static_cast<time_t>(realNs / 1000000000ull);
    ts.tv_nsec = static_cast<long>(realNs % 1000000000ull);
    tp = &ts;
  }
  // Counted before the kernel reads the word: a waker that bumps the word
  // after this either is seen by the kernel's read or sees the count.
  st->sleepers.fetch_add(1);
  if (!posts) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&st->wake), FUTEX_WAIT, seen, tp, nullptr, 0);
  } else if (!RingReady(b)) {
    // Posts of this process wake only a counted sleeper, and a poster that
    // looked at the count just before it went up does not: a first short
    // sleep, then a look at the ring, covers that poster.
    uint64_t first = std::min<uint64_t>(realNs, kFirstSleepNs);
    timespec fs{0, static_cast<long>(first)};
    uint64_t t0 = RealNowNs();
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&st->wake), FUTEX_WAIT, seen, &fs, nullptr, 0);
    uint64_t slept = RealNowNs() - t0;
    if (!RingReady(b) && st->wake.load() == seen && slept < realNs) {
      if (tp) {
        uint64_t rest = realNs - slept;
        ts.tv_sec = static_cast<time_t>(rest / 1000000000ull);
        ts.tv_nsec = static_cast<long>(rest % 1000000000ull);
      }
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&st->wake), FUTEX_WAIT, seen, tp, nullptr, 0);
    }
  }
  st->sleepers.fetch_sub(1);
}

// Waits on kernel objects and on the queue at once, for `realNs` at most:
// one sleep that a signalled object or the wake word moving from `seen`
// ends. Answers what the objects' wait answers (WAIT_TIMEOUT also when the
// word moved). As in SleepOn, a first short sleep covers a poster of this
// process that looked at the count of sleepers just before it went up.
DWORD SleepOnObjects(Queue* q, uint32_t seen, DWORD n, const HANDLE* handles, bool all, uint64_t realNs) {
  SharedThread* st = SlotPtr(q->slot);
  if (!st) return WaitHandlesUntil(n, handles, all, RealNowNs(), nullptr);
  const PostBox& b = Boxes()[q->slot];
  const WakeWord also{&st->wake, seen};
  auto until = [](uint64_t ns) { return ns == UINT64_MAX ? kNoDeadline : RealNowNs() + ns; };
  st->sleepers.fetch_add(1);
  DWORD r;
  if (RingReady(b)) {
    r = WaitHandlesUntil(n, handles, all, RealNowNs(), &also);
  } else {
    uint64_t first = std::min<uint64_t>(realNs, kFirstSleepNs);
    uint64_t t0 = RealNowNs();
    r = WaitHandlesUntil(n, handles, all, t0 + first, &also);
    uint64_t slept = RealNowNs() - t0;
    if (r == WAIT_TIMEOUT && !RingReady(b) && st->wake.load() == seen && slept < realNs)
      r = WaitHandlesUntil(n, handles, all, until(realNs == UINT64_MAX ? realNs : realNs - slept), &also);
  }
  st->sleepers.fetch_sub(1);
  return r;
}

// Real nanoseconds until the next timer of the queue is due (UINT64_MAX for
// none). Under ProcLock.
uint64_t UntilNextTimerLocked(Queue* q) {
  uint64_t best = UINT64_MAX, now = NowMs();
  for (const Timer& t : q->timers) {
    if (t.due <= now) return 0;
    uint64_t ns = static_cast<uint64_t>(static_cast<double>(t.due - now) * 1e6 / TimeScale());
    best = std::min(best, ns + 1);
  }
  return best;
}

// The key state GetKeyState answers follows the input the thread has read.
void NoteKeyState(Queue* q, const MSG& m) {
  auto down = [&](int vk, bool d) {
    BYTE& k = q->keys[vk & 0xFF];
    if (d && !(k & 0x80)) k ^= 1;  // toggled at each press
    k = d ? (k | 0x80) : (k & ~0x80);
  };
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      down(static_cast<int>(m.wParam), true);
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      down(static_cast<int>(m.wParam), false);
      break;
    case WM_LBUTTONDOWN:
      down(VK_LBUTTON, true);
      break;
    case WM_LBUTTONUP:
      down(VK_LBUTTON, false);
      break;
    case WM_RBUTTONDOWN:
      down(VK_RBUTTON, true);
      break;
    case WM_RBUTTONUP:
      down(VK_RBUTTON, false);
      break;
    default:
      break;
  }
}

void HandleActivate(const Posted& p) { ActivateLocalWindow(reinterpret_cast<HWND>(p.wParam), WA_ACTIVE); }

// One look at the queue: fills *out and answers true when a message matches.
bool Look(Queue* q, MSG* out, HWND filter, UINT lo, UINT hi, UINT flags) {
  NotePump(q);
  HandleSent(q);
  std::vector<Posted> internal;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    // What waits in the ring and the inbox is newer than what the queue
    // holds: an unfiltered look that finds a posted message needs neither,
    // unless the layer's own requests wait there (handled at every look).
    SharedThread* st = SlotPtr(q->slot);
    PostBox& box = Boxes()[q->slot];
    const bool plain = !filter && !lo && !hi;
    const bool others = box.urgent.load(std::memory_order_acquire) || (st && st->postCount.load() > 0);
    if (plain && (flags & PM_REMOVE) && q->posted.empty() && q->internal.empty() && !others && RingReady(box) &&
        !Internal(box.cells[box.head & kRingMask].p.msg)) {
      // The message at the ring's head is the next one, and read out of its
      // cell it need not pass through the posted list: a queue read as fast
      // as it is posted to takes its messages this way.
      const Posted& p = box.cells[box.head & kRingMask].p;
      *out = MSG{p.hwnd, p.msg, p.wParam, p.lParam, p.time, p.pt};
      ++box.head;
      NoteHeldLocked(q);
      found = true;
    } else if (q->posted.empty() || !plain || others) {
      DrainInboxLocked(q);
    }
    // The layer's own posted requests are handled, never returned.
    internal.swap(q->internal);
    auto take = [&](std::deque<Posted>& d) {
      for (auto it = d.begin(); it != d.end(); ++it) {
        if (!HwndMatches(filter, it->hwnd) || !InRange(it->msg, lo, hi)) continue;
        *out = MSG{it->hwnd, it->msg, it->wParam, it->lParam, it->time, it->pt};
        if (flags & PM_REMOVE) {
          if (it == d.begin())
            d.pop_front();
          else
            d.erase(it);
          if (&d == &q->posted) NoteHeldLocked(q);
        }
        return true;
      }
      return false;
    };
    if (found || take(q->posted) || take(q->input)) {
      found = true;
    } else if (q->quit && InRange(WM_QUIT, lo, hi)) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, Now32(), POINT{0, 0}};
      if (flags & PM_REMOVE) q->quit = false;
      found = true;
    } else if (InRange(WM_PAINT, lo, hi)) {
      // A parent paints before its children, so its background never covers
      // what they drew.
      // A hidden window (or one inside a hidden parent) paints once shown.
      auto pending = [&](HWND h) {
        Wnd* w = LocalLocked(h);
        if (!w || IsRectEmpty(&w->update) || !HwndMatches(filter, h) ||
            std::find(q->paint.begin(), q->paint.end(), h) == q->paint.end())
          return false;
        for (Wnd* a = w; a; a = LocalLocked(a->parent))
          if (!(a->style & WS_VISIBLE)) return false;
        return true;
      };
      for (HWND h : q->paint) {
        if (!pending(h)) continue;
        bool parentFirst = false;
        for (Wnd* p = LocalLocked(LocalLocked(h)->parent); p && !parentFirst; p = LocalLocked(p->parent))
          parentFirst = pending(p->h);
        if (parentFirst) continue;
        *out = MSG{h, WM_PAINT, 0, 0, Now32(), POINT{0, 0}};
        found = true;
        break;
      }
    }
    if (!found && InRange(WM_TIMER, lo, hi)) {
      uint64_t now = NowMs();
      Timer* best = nullptr;
      for (Timer& t : q->timers)
        if (t.due <= now && HwndMatches(filter, t.hwnd) && (!best || t.due < best->due)) best = &t;
      if (best) {
        *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), Now32(), POINT{0, 0}};
        // One pending WM_TIMER per timer, however long the thread was busy.
        if (flags & PM_REMOVE) best->due = now + best->period;
        found = true;
      }
    }
    if (found) {
      q->msgTime = out->time;
      q->msgPos = out->pt;
      if (flags & PM_REMOVE) NoteKeyState(q, *out);
    }
  }
  for (const Posted& p : internal) {
    if (p.msg == display::kMsgRawInput)
      display::HandleRawInput(p.hwnd, p.wParam, p.lParam);
    else
      HandleActivate(p);
  }
  return found;
}

// Waits for a message; false at the deadline (real ns, kNoDeadline for none).
bool Retrieve(MSG* out, HWND filter, UINT lo, UINT hi, UINT flags, uint64_t deadline) {
  Queue* q = CurrentQueue();
  if (!q) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  for (;;) {
    uint32_t seen = WakeSeen(q);
    if (Look(q, out, filter, lo, hi, flags)) return true;
    uint64_t left = RealRemainingNs(deadline);
    if (left == 0) return false;
    uint64_t timer;
    {
      std::lock_guard<std::mutex> g(ProcLock());
      timer = UntilNextTimerLocked(q);
    }
    if (SharedThread* st = SlotPtr(q->slot)) st->lastPumpMs.store(UINT32_MAX);  // idle, not hung
    q->pumpIdle = true;
    SleepOn(q, seen, std::min(left, timer), true);
  }
}

bool ThreadHung(uint32_t slot) {
  SharedThread* st = SlotPtr(slot);
  if (!st) return false;
  uint32_t last = st->lastPumpMs.load();
  if (last == UINT32_MAX) return false;
  return static_cast<uint32_t>(Now32() - last) > kHungMs && static_cast<int32_t>(Now32() - last) > 0;
}

// Handles what arrives for the calling thread while it waits for an answer.
void WaitStep(Queue* q, uint64_t deadline, const std::function<bool()>& done) {
  if (!q) {
    // A thread without a queue (every thread slot of the root is taken):
    // nobody can wake it or send to it, so it looks again after a short
    // sleep.
    if (!done() && RealRemainingNs(deadline) > 0) SleepMs(1);
    return;
  }
  uint32_t seen = WakeSeen(q);
  NotePump(q);
  HandleSent(q);
  if (done()) return;
  uint64_t left = RealRemainingNs(deadline);
  // Look again at least every 20 ms (real) for a receiver that went away.
  SleepOn(q, seen, std::min<uint64_t>(left, 20000000ull), false);
}

// The receiving queue is looked up by its thread under the lock at every
// use: it goes when its thread ends (answering what it still holds).
LRESULT SendInProcess(Queue* q, DWORD tid, uint32_t targetSlot, HWND h, UINT msg, WPARAM w, LPARAM l, bool unicode,
                      UINT flags, uint64_t deadline, DWORD_PTR* result, bool notify) {
  if ((flags & SMTO_ABORTIFHUNG) && ThreadHung(targetSlot)) {
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  auto s = std::make_shared<SentMsg>();
  s->hwnd = h;
  s->msg = msg;
  s->wParam = w;
  s->lParam = l;
  s->unicode = unicode;
  s->notify = notify;
  s->senderSlot = q ? q->slot : kThreadSlots;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Queue* target = QueueOfLocked(tid);
    if (!target) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    target->sent.push_back(s);
    target->sentCount.store(static_cast<uint32_t>(target->sent.size()));
  }
  WakeThreadSlot(targetSlot);
  if (notify) return TRUE;
  for (;;) {
    if (s->state.load() == 2) {
      if (result) *result = static_cast<DWORD_PTR>(s->result);
      if (s->error) {
        SetLastError(s->error);
        return 0;
      }
      return notify ? TRUE : (result ? TRUE : s->result);
    }
    if (RealRemainingNs(deadline) == 0) {
      std::lock_guard<std::mutex> g(ProcLock());
      if (Queue* target = QueueOfLocked(tid)) {
        auto it = std::find(target->sent.begin(), target->sent.end(), s);
        if (it != target->sent.end()) target->sent.erase(it);
        target->sentCount.store(static_cast<uint32_t>(target->sent.size()));
      }
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    if (!IsWindow(h)) {
      // The window went before its thread took the message.
      std::lock_guard<std::mutex> g(ProcLock());
      Queue* target = QueueOfLocked(tid);
      auto it = target ? std::find(target->sent.begin(), target->sent.end(), s) : std::deque<SentPtr>::iterator();
      if (target && it != target->sent.end()) {
        target->sent.erase(it);
        target->sentCount.store(static_cast<uint32_t>(target->sent.size()));
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    }
    WaitStep(q, deadline, [&] { return s->state.load() == 2; });
  }
}

// Whether the sender of a request is gone without collecting its answer: its
// process ended (killed while it waited) or its thread slot was taken over.
// Under SharedLock.
bool SenderGoneLocked(const InboxSend& r) {
  if (!ProcessAlive(r.fromPid, r.fromStart)) return true;
  const SharedThread* st = SlotPtr(r.fromThreadSlot);
  return st && (!st->used || st->serial != r.fromSerial);
}

LRESULT SendToProcess(Queue* q, const SharedWnd& e, HWND h, UINT msg, WPARAM w, LPARAM l, bool unicode, UINT flags,
                      uint64_t deadline, DWORD_PTR* result, bool notify) {
  if (ForeignPointer(&e, msg, l)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return 0;
  }
  if (msg == WM_GETTEXTLENGTH && !unicode) {
    // The receiver counts in UTF-16; an ANSI caller gets the length of the
    // text in its own bytes.
    std::vector<char> buf(2 * (kSendTextMax + 1) + 1, 0);
    DWORD_PTR len = 0;
    if (!SendToProcess(q, e, h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), false, flags, deadline,
                       &len, false))
      return 0;
    if (result) *result = len;
    return result ? TRUE : static_cast<LRESULT>(len);
  }
  uint32_t target = e.threadSlot;
  int32_t pid = e.pid;
  uint64_t start = e.start;
  if ((flags & SMTO_ABORTIFHUNG) && ThreadHung(target)) {
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  // The text the message carries, in UTF-16.
  uint32_t hasText = 0;
  std::u16string text;
  if ((msg == WM_SETTEXT || msg == WM_WININICHANGE) && l) {
    hasText = 1;
    text = unicode ? FromWide(reinterpret_cast<const WCHAR*>(l)) : FromAnsi(reinterpret_cast<const char*>(l));
    if (text.size() > kSendTextMax) text.resize(kSendTextMax);
  } else if (msg == WM_WININICHANGE) {
    hasText = 3;  // a NULL section
  } else if (msg == WM_GETTEXT) {
    hasText = 2;
  } else if (msg == script::kMsgQuery) {
    hasText = 4;
    if (l) text = reinterpret_cast<const script::Query*>(l)->in;
    if (text.size() > kSendTextMax) text.resize(kSendTextMax);
  }
  int index = -1;
  uint32_t serial = 0;
  for (;;) {
    {
      SharedLock lock;
      SharedThread* st = SlotPtr(target);
      if (!st || !st->used || st->pid != pid) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      serial = st->serial;
      // A free slot, else one whose sender is gone: written and not yet
      // taken, or answered (a taken one is the receiver's until it answers).
      int pick = -1;
      for (uint32_t i = 0; i < kSendSlots && pick < 0; ++i)
        if (st->sends[i].state.load() == 0) pick = static_cast<int>(i);
      for (uint32_t i = 0; i < kSendSlots && pick < 0; ++i) {
        uint32_t state = st->sends[i].state.load();
        if ((state == 1 || state == 3) && SenderGoneLocked(st->sends[i])) pick = static_cast<int>(i);
      }
      if (pick >= 0) {
        InboxSend& r = st->sends[pick];
        r.fromThreadSlot = q ? q->slot : kThreadSlots;
        r.fromSerial = q ? q->slotSerial : 0;
        r.fromPid = SelfPid();
        r.fromStart = SelfStartTime();
        r.hwnd = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
        r.msg = msg;
        r.wParam = msg == WM_GETTEXT ? std::min<WPARAM>(w, kSendTextMax + 1) : w;
        r.lParam = hasText ? 0 : l;
        r.hasText = hasText;
        r.notify = notify;
        r.result = 0;
        r.error = 0;
        r.textLen = static_cast<uint32_t>(text.size());
        memcpy(r.text, text.data(), text.size() * sizeof(char16_t));
        r.text[text.size()] = 0;
        r.state.store(1);
        index = pick;
      }
    }
    if (index >= 0) break;
    // Every request slot of the receiver is in use.
    if (RealRemainingNs(deadline) == 0) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return 0;
    }
    WaitStep(q, deadline, [] { return false; });
  }
  WakeThreadSlot(target);
  if (notify) return TRUE;
  auto slotState = [&]() -> uint32_t {
    SharedThread* st = SlotPtr(target);
    return st ? st->sends[index].state.load() : 0;
  };
  for (;;) {
    if (slotState() == 3) {
      SharedLock lock;
      SharedThread* st = SlotPtr(target);
      InboxSend& r = st->sends[index];
      LRESULT res = static_cast<LRESULT>(r.result);
      DWORD err = r.error;
      if (msg == script::kMsgQuery && l)
        reinterpret_cast<script::Query*>(l)->out.assign(r.text, std::min<size_t>(r.textLen, kSendTextMax));
      if (msg == WM_GETTEXT && l && w > 0) {
        std::u16string got(r.text, std::min<size_t>(r.textLen, kSendTextMax));
        if (unicode) {
          size_t n = std::min(got.size(), static_cast<size_t>(w - 1));
          memcpy(reinterpret_cast<WCHAR*>(l), got.data(), n * sizeof(WCHAR));
          reinterpret_cast<WCHAR*>(l)[n] = 0;
          res = static_cast<LRESULT>(n);
        } else {
          std::string a = ToAnsi(got);
          size_t n = 0;
          while (n < a.size()) {
            size_t step = IsLead936(static_cast<unsigned char>(a[n])) && n + 1 < a.size() ? 2 : 1;
            if (n + step > static_cast<size_t>(w - 1)) break;
            n += step;
          }
          memcpy(reinterpret_cast<char*>(l), a.data(), n);
          reinterpret_cast<char*>(l)[n] = 0;
          res = static_cast<LRESULT>(n);
        }
      }
      r.state.store(0);
      if (result) *result = static_cast<DWORD_PTR>(res);
      if (err) {
        SetLastError(err);
        return 0;
      }
      return result ? TRUE : res;
    }
    bool timedOut = RealRemainingNs(deadline) == 0;
    bool gone = !ProcessAlive(pid, start);
    if (timedOut || gone) {
      SharedLock lock;
      SharedThread* st = SlotPtr(target);
      InboxSend& r = st->sends[index];
      uint32_t one = 1, two = 2;
      if (st->serial != serial || gone) {
        r.state.store(0);
      } else if (!r.state.compare_exchange_strong(one, 0)) {
        if (r.state.load() == 3) continue;        // answered just now
        r.state.compare_exchange_strong(two, 4);  // the receiver frees it when done
      }
      SetLastError(gone ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT);
      return 0;
    }
    WaitStep(q, deadline, [&] { return slotState() == 3; });
  }
}

}  // namespace

Queue* CurrentQueue() {
  if (t_queue.q) return t_queue.q.get();
  SharedTable* t = Shared();
  if (!t) return nullptr;
  auto q = std::make_unique<Queue>();
  q->tid = GetCurrentThreadId();
  {
    SharedLock lock;
    int found = -1;
    for (uint32_t i = 0; i < kThreadSlots; ++i) {
      SharedThread& st = t->threads[i];
      if (st.used && !(st.pid != SelfPid() && !ProcessAlive(st.pid, st.start)) &&
          !(st.pid == SelfPid() && st.start != SelfStartTime()))
        continue;
      found = static_cast<int>(i);
      break;
    }
    if (found < 0) return nullptr;
    SharedThread& st = t->threads[found];
    st.used = 1;
    st.serial++;
    st.pid = SelfPid();
    st.tid = static_cast<int32_t>(q->tid);
    st.start = SelfStartTime();
    st.postHead = 0;
    st.postCount = 0;
    st.sleepers.store(0);
    st.lastPumpMs.store(Now32());
    for (InboxSend& r : st.sends) r.state.store(0);
    q->slot = static_cast<uint32_t>(found);
    q->slotSerial = st.serial;
  }
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Queues()[q->tid] = q.get();
    OpenBoxLocked(q.get());
  }
  t_queue.q = std::move(q);
  return t_queue.q.get();
}

Queue* QueueOfLocked(DWORD tid) {
  auto it = Queues().find(tid);
  return it == Queues().end() ? nullptr : it->second;
}

void Wake(Queue* q) { WakeThreadSlot(q->slot); }

bool NoPostedLocked(Queue* q) {
  const PostBox& b = Boxes()[q->slot];
  return q->posted.empty() && q->internal.empty() && b.tail.load() == b.head;
}

void DropPostedLocked(Queue* q, HWND h) {
  // Only the owner reads its ring; what a child's other thread still has
  // there fails at dispatch.
  if (q->tid == GetCurrentThreadId()) TakeArrivalsLocked(q);
  q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), [&](const Posted& p) { return p.hwnd == h; }),
                  q->posted.end());
  NoteHeldLocked(q);
}

void ForgetPostRouteLocked(HWND h) {
  uint32_t slot = SlotOf(h);
  if (slot == 0 || slot >= kWndSlots) return;
  std::atomic<uint64_t>& r = Routes()[slot];
  if ((r.load() >> 48) == SerialOf(h)) r.store(0);
}

bool PostTo(HWND h, UINT msg, WPARAM w, LPARAM l) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint32_t wslot = SlotOf(h);
  if ((v >> 32) == 0 && wslot != 0 && wslot < kWndSlots) {
    // A window of this process posted to before: no table look-up.
    uint64_t key = Routes()[wslot].load(std::memory_order_acquire);
    if (key != 0 && (key >> 48) == SerialOf(h)) {
      bool closed = false;
      if (PostToBox(static_cast<uint32_t>(key >> 32) & 0xFFFF, static_cast<uint32_t>(key),
                    Posted{h, msg, w, l, Now32(), POINT{0, 0}}, &closed, true))
        return true;
      if (!closed) return false;
    }
  }
  DWORD tid;
  int32_t pid;
  uint32_t slot;
  uint32_t slotSerial = 0;
  bool foreign = false;
  {
    SharedLock lock;
    SharedWnd* e = LiveEntryLocked(h);
    if (!e || SlotOf(h) == 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    tid = static_cast<DWORD>(e->tid);
    pid = e->pid;
    slot = e->threadSlot;
    foreign = pid != SelfPid() && (ForeignPointer(e, msg, l) || TextMessage(msg));
    if (pid == SelfPid()) {
      if (SharedThread* st = SlotPtr(slot); st && st->used && st->pid == pid && st->tid == e->tid) {
        slotSerial = st->serial;
        Routes()[wslot].store(RouteKey(SerialOf(h), slot, slotSerial), std::memory_order_release);
      }
    }
  }
  Posted p{h, msg, w, l, Now32(), POINT{0, 0}};
  if (pid == SelfPid()) {
    bool closed = false;
    if (slotSerial != 0 && PostToBox(slot, slotSerial, p, &closed, true)) return true;
    if (slotSerial != 0 && !closed) return false;
    std::lock_guard<std::mutex> g(ProcLock());
    Queue* q = QueueOfLocked(tid);
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (PostToBox(q->slot, q->slotSerial, p, &closed)) return true;
    if (closed) SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // the queue has no box
    return false;
  }
  if (foreign) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return false;
  }
  {
    SharedLock lock;
    SharedThread* st = SlotPtr(slot);
    if (!st || !st->used || st->pid != pid) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (st->postCount >= kPostLimit) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    InboxPost& ip = st->posts[(st->postHead + st->postCount) % kPostLimit];
    ip = InboxPost{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)), msg, w, l, p.time, 0};
    st->postCount++;
  }
  WakeThreadSlot(slot);
  return true;
}

bool PostInput(HWND h, UINT msg, WPARAM w, LPARAM l) {
  Queue* q;
  uint32_t slot;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* wnd = LocalLocked(h);
    q = wnd ? QueueOfLocked(wnd->tid) : nullptr;
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    q->input.push_back(Posted{h, msg, w, l, Now32(), POINT{0, 0}});
    slot = q->slot;
  }
  WakeThreadSlot(slot);
  return true;
}

LRESULT SendCore(HWND h, UINT msg, WPARAM w, LPARAM l, bool unicode, UINT flags, DWORD timeout, DWORD_PTR* result,
                 bool notify) {
  uint64_t deadline = RealDeadlineNs(timeout);
  if (h == HWND_BROADCAST) {
    std::vector<HWND> all;
    {
      SharedLock lock;
      all = TopLevelLocked();
    }
    // Each window gets its own time limit.
    for (HWND t : all) {
      DWORD_PTR ignored;
      SendCore(t, msg, w, l, unicode, flags, timeout, &ignored, notify);
    }
    if (result) *result = 0;
    return TRUE;
  }
  SharedWnd e{};
  {
    SharedLock lock;
    SharedWnd* p = LiveEntryLocked(h);
    if (!p) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (SlotOf(h) == 0) {
      if (result) *result = 0;
      return result ? TRUE : 0;
    }
    memcpy(&e, p, offsetof(SharedWnd, cls));
    memcpy(e.cls, p->cls, sizeof e.cls);  // which control a message goes to
  }
  if (e.pid == SelfPid()) {
    if (static_cast<DWORD>(e.tid) == GetCurrentThreadId()) {
      LRESULT r = SendLocal(h, msg, w, l, unicode);
      if (result) *result = static_cast<DWORD_PTR>(r);
      return (result || notify) ? TRUE : r;
    }
    uint32_t targetSlot;
    {
      std::lock_guard<std::mutex> g(ProcLock());
      Queue* target = QueueOfLocked(static_cast<DWORD>(e.tid));
      if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      targetSlot = target->slot;
    }
    Queue* q = CurrentQueue();
    return SendInProcess(q, static_cast<DWORD>(e.tid), targetSlot, h, msg, w, l, unicode, flags, deadline, result,
                         notify);
  }
  return SendToProcess(CurrentQueue(), e, h, msg, w, l, unicode, flags, deadline, result, notify);
}

}  // namespace tl::ui

using namespace tl;
using namespace tl::ui;

extern "C" {

BOOL WINAPI PeekMessageA(LPMSG m, HWND h, UINT lo, UINT hi, UINT flags) {
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Retrieve(m, h, lo, hi, flags, 0) ? TRUE : FALSE;
}

BOOL WINAPI PeekMessageW(LPMSG m, HWND h, UINT lo, UINT hi, UINT flags) { return PeekMessageA(m, h, lo, hi, flags); }

BOOL WINAPI GetMessageA(LPMSG m, HWND h, UINT lo, UINT hi) {
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (h && h != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !CheckWindow(h)) return -1;
  if (!Retrieve(m, h, lo, hi, PM_REMOVE, kNoDeadline)) return -1;
  return m->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI GetMessageW(LPMSG m, HWND h, UINT lo, UINT hi) { return GetMessageA(m, h, lo, hi); }

static LRESULT Dispatch(const MSG* m, bool unicode) {
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (m->message == WM_TIMER && m->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(m->lParam);
    // Only a procedure that a timer of this thread still holds is called.
    bool known = false;
    {
      std::lock_guard<std::mutex> g(ProcLock());
      if (Queue* q = QueueOfLocked(GetCurrentThreadId()))
        for (const Timer& t : q->timers)
          if (t.proc == proc && t.id == m->wParam && t.hwnd == m->hwnd) known = true;
    }
    if (known) proc(m->hwnd, WM_TIMER, m->wParam, GetTickCount());
    return 0;
  }
  if (!m->hwnd) return 0;
  // The procedure of the window this thread dispatched to last, while no
  // window has gone nor changed its procedure since: a stream of messages
  // to one window takes the lock and the look-up once.
  struct Last {
    HWND h = nullptr;
    WNDPROC proc = nullptr;
    bool unicode = false;
    uint64_t epoch = 0;
  };
  static thread_local Last last;
  if (m->hwnd == last.h && g_windowsEpoch.value.load(std::memory_order_acquire) == last.epoch)
    return CallProc(last.proc, last.unicode, m->hwnd, m->message, m->wParam, m->lParam, unicode);
  WNDPROC proc;
  bool procUnicode;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    Wnd* w = LocalLocked(m->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->tid != GetCurrentThreadId()) {
      SetLastError(ERROR_MESSAGE_SYNC_ONLY);
      return 0;
    }
    proc = w->proc;
    procUnicode = w->unicode;
    last = Last{m->hwnd, proc, procUnicode, g_windowsEpoch.value.load(std::memory_order_relaxed)};
  }
  return CallProc(proc, procUnicode, m->hwnd, m->message, m->wParam, m->lParam, unicode);
}

LRESULT WINAPI DispatchMessageA(const MSG* m) { return Dispatch(m, false); }
LRESULT WINAPI DispatchMessageW(const MSG* m) { return Dispatch(m, true); }

BOOL WINAPI PostMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (!h) return PostThreadMessageA(GetCurrentThreadId(), msg, w, l);
  if (h == HWND_BROADCAST) {
    std::vector<HWND> all;
    {
      SharedLock lock;
      all = TopLevelLocked();
    }
    for (HWND t : all) PostTo(t, msg, w, l);
    return TRUE;
  }
  return PostTo(h, msg, w, l) ? TRUE : FALSE;
}

BOOL WINAPI PostMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) { return PostMessageA(h, msg, w, l); }

BOOL WINAPI PostThreadMessageA(DWORD tid, UINT msg, WPARAM w, LPARAM l) {
  Queue* q = nullptr;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    q = QueueOfLocked(tid);
    if (q) {
      bool closed = false;
      if (PostToBox(q->slot, q->slotSerial, Posted{nullptr, msg, w, l, Now32(), POINT{0, 0}}, &closed)) return TRUE;
      if (closed) SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // the queue has no box
      return FALSE;
    }
  }
  if (ForeignPointer(nullptr, msg, l) || TextMessage(msg)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  uint32_t slot = kThreadSlots;
  {
    SharedLock lock;
    SharedTable* t = Shared();
    for (uint32_t i = 0; t && i < kThreadSlots; ++i) {
      SharedThread& st = t->threads[i];
      if (!st.used || static_cast<DWORD>(st.tid) != tid || !ProcessAlive(st.pid, st.start)) continue;
      if (st.postCount >= kPostLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
      }
      st.posts[(st.postHead + st.postCount) % kPostLimit] = InboxPost{0, msg, w, l, Now32(), 0};
      st.postCount++;
      slot = i;
      break;
    }
  }
  if (slot == kThreadSlots) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  WakeThreadSlot(slot);
  return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD tid, UINT msg, WPARAM w, LPARAM l) { return PostThreadMessageA(tid, msg, w, l); }

LRESULT WINAPI SendMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) {
  return SendCore(h, msg, w, l, false, SMTO_NORMAL, INFINITE, nullptr, false);
}

LRESULT WINAPI SendMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) {
  return SendCore(h, msg, w, l, true, SMTO_NORMAL, INFINITE, nullptr, false);
}

LRESULT WINAPI SendMessageTimeoutA(HWND h, UINT msg, WPARAM w, LPARAM l, UINT flags, UINT timeout, PDWORD_PTR result) {
  DWORD_PTR r = 0;
  LRESULT ok = SendCore(h, msg, w, l, false, flags, timeout, &r, false);
  if (result) *result = r;
  return ok;
}

LRESULT WINAPI SendMessageTimeoutW(HWND h, UINT msg, WPARAM w, LPARAM l, UINT flags, UINT timeout, PDWORD_PTR result) {
  DWORD_PTR r = 0;
  LRESULT ok = SendCore(h, msg, w, l, true, flags, timeout, &r, false);
  if (result) *result = r;
  return ok;
}

BOOL WINAPI SendNotifyMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) {
  return SendCore(h, msg, w, l, false, SMTO_NORMAL, INFINITE, nullptr, true) ? TRUE : FALSE;
}

BOOL WINAPI SendNotifyMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) {
  return SendCore(h, msg, w, l, true, SMTO_NORMAL, INFINITE, nullptr, true) ? TRUE : FALSE;
}

void WINAPI PostQuitMessage(int code) {
  Queue* q = CurrentQueue();
  if (!q) return;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    q->quit = true;
    q->quitCode = code;
  }
  Wake(q);
}

BOOL WINAPI WaitMessage(void) {
  Queue* q = CurrentQueue();
  if (!q) return FALSE;
  uint32_t seen = WakeSeen(q);
  MSG m;
  if (Look(q, &m, nullptr, 0, 0, PM_NOREMOVE)) return TRUE;
  uint64_t timer;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    timer = UntilNextTimerLocked(q);
  }
  SleepOn(q, seen, timer, true);
  return TRUE;
}

DWORD WINAPI GetQueueStatus(UINT flags) {
  Queue* q = CurrentQueue();
  if (!q) return 0;
  std::lock_guard<std::mutex> g(ProcLock());
  DrainInboxLocked(q);
  DWORD s = 0;
  if (!q->posted.empty() || !q->internal.empty()) s |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q->sent.empty()) s |= QS_SENDMESSAGE;
  for (const Posted& p : q->input) s |= (p.msg >= WM_KEYFIRST && p.msg <= WM_KEYLAST) ? QS_KEY : QS_MOUSEBUTTON;
  for (HWND h : q->paint)
    if (Wnd* w = LocalLocked(h); w && !IsRectEmpty(&w->update)) s |= QS_PAINT;
  uint64_t now = NowMs();
  for (const Timer& t : q->timers)
    if (t.due <= now) s |= QS_TIMER;
  if (q->quit) s |= QS_POSTMESSAGE;
  s &= flags;
  return (s << 16) | s;
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD n, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags) {
  Queue* q = CurrentQueue();
  if (!q) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  if (n > MAXIMUM_WAIT_OBJECTS - 1 || (n && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  uint64_t deadline = RealDeadlineNs(ms);
  bool all = (flags & MWMO_WAITALL) != 0;
  for (;;) {
    uint32_t seen = WakeSeen(q);
    HandleSent(q);
    if (GetQueueStatus(mask) & 0xFFFF) return WAIT_OBJECT_0 + n;
    uint64_t left = RealRemainingNs(deadline);
    uint64_t timer;
    {
      std::lock_guard<std::mutex> g(ProcLock());
      timer = (mask & QS_TIMER) ? UntilNextTimerLocked(q) : UINT64_MAX;
    }
    if (n) {
      // The objects are looked at first, then slept on with the queue.
      DWORD r = SleepOnObjects(q, seen, n, handles, all, std::min(left, timer));
      if (r != WAIT_TIMEOUT) return r;
      if (left == 0) return WAIT_TIMEOUT;
      continue;
    }
    if (left == 0) return WAIT_TIMEOUT;
    SleepOn(q, seen, std::min(left, timer), true);
  }
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD n, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD mask) {
  return MsgWaitForMultipleObjectsEx(n, handles, ms, mask, waitAll ? MWMO_WAITALL : 0);
}

BOOL WINAPI InSendMessage(void) { return InSendMessageEx(nullptr) & ISMEX_SEND ? TRUE : FALSE; }

DWORD WINAPI InSendMessageEx(LPVOID) {
  Queue* q = CurrentQueue();
  if (!q) return ISMEX_NOSEND;
  std::lock_guard<std::mutex> g(ProcLock());
  if (q->handling.empty()) return ISMEX_NOSEND;
  const SentPtr& s = q->handling.back();
  DWORD r = s->notify ? ISMEX_NOTIFY : ISMEX_SEND;
  if (s->state.load() == 2) r |= ISMEX_REPLIED;
  return r;
}

BOOL WINAPI ReplyMessage(LRESULT result) {
  Queue* q = CurrentQueue();
  if (!q) return FALSE;
  SentPtr s;
  {
    std::lock_guard<std::mutex> g(ProcLock());
    if (q->handling.empty()) return FALSE;
    s = q->handling.back();
  }
  if (s->state.load() == 2 || s->notify) return FALSE;
  if (s->inbox >= 0) {
    s->state.store(2);
    AnswerInbox(q, *s, result, 0, nullptr);
  } else {
    AnswerSent(s, result, 0);
  }
  return TRUE;
}

DWORD WINAPI GetMessageTime(void) {
  Queue* q = CurrentQueue();
  return q ? q->msgTime : 0;
}

DWORD WINAPI GetMessagePos(void) {
  Queue* q = CurrentQueue();
  return q ? static_cast<DWORD>(MAKELONG(q->msgPos.x, q->msgPos.y)) : 0;
}

LPARAM WINAPI GetMessageExtraInfo(void) { return 0; }

// ---- timers ----

UINT_PTR WINAPI SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  Queue* q = CurrentQueue();
  if (!q) return 0;
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
  std::lock_guard<std::mutex> g(ProcLock());
  if (h) {
    Wnd* w = LocalLocked(h);
    if (!w || w->tid != q->tid) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    // A thread timer gets a number of its own; the one given is ignored
    // unless it names an existing thread timer, which is then replaced.
    bool existing = false;
    for (const Timer& t : q->timers)
      if (!t.hwnd && t.id == id && id) existing = true;
    if (!existing) {
      do {
        id = ++q->nextThreadTimer;
      } while (std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return !t.hwnd && t.id == id; }));
    }
  }
  uint64_t due = NowMs() + elapse;
  for (Timer& t : q->timers) {
    if (t.hwnd == h && t.id == id) {
      t.period = elapse;
      t.due = due;
      t.proc = proc;
      Wake(q);
      return h ? 1 : id;
    }
  }
  q->timers.push_back(Timer{h, id, elapse, due, proc});
  Wake(q);
  return h ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND h, UINT_PTR id) {
  Queue* q = CurrentQueue();
  if (!q) return FALSE;
  std::lock_guard<std::mutex> g(ProcLock());
  for (auto it = q->timers.begin(); it != q->timers.end(); ++it) {
    if (it->hwnd == h && it->id == id) {
      q->timers.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
