// Process-local events, mutexes and semaphores: the fast path of unnamed
// objects used by the threads of one process, and their promotion into the
// shared table.
#include "internal/klocal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "internal/clock.h"
#include "internal/kobjects.h"
#include "windows.h"

namespace tl {
namespace {

// Local objects still count against the size of the object table, so that a
// process cannot make without bound objects that may later need a slot.
std::atomic<uint32_t> g_localCount{0};

// The old value decides: with a limit of 4096, the caller that finds 4095 gets the last place,
// while one that finds 4096 takes its increment back and fails.
LocalCorePtr NewCore(ObjKind kind, DWORD* err) {
  if (g_localCount.fetch_add(1) >= kSlotCount) {
    g_localCount.fetch_sub(1);
    *err = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  try {
    return std::make_shared<LocalCore>(kind);
  } catch (...) {
    // No core was built, so no destructor will run to give the place back.
    g_localCount.fetch_sub(1);
    *err = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
}

// Moves the core's state into a fresh slot; requires c.mu.
bool PromoteHeld(LocalCore& c, DWORD* err) {
  if (c.promoted.load(std::memory_order_relaxed)) return true;
  TableLock lock;
  if (!lock.ok()) {
    *err = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  uint32_t slot, serial;
  if (!AllocSlotLocked(c.kind, &slot, &serial, err)) return false;
  SlotData* s = SlotAt(slot);
  s->manual = c.manual;
  s->count = c.count;
  s->maxCount = c.maxCount;
  s->pulseSeq = c.pulseSeq;
  s->pulseTaken = c.pulseTaken;
  s->abandoned = c.abandoned;
  // A local owner is known by thread id alone. Other processes can see the slot, so it also needs
  // the pid and start time that ReleaseMutex compares.
  if (c.recursion > 0) {
    s->ownerPid = SelfPid();
    s->ownerTid = c.ownerTid;
    s->ownerStart = SelfStartTime();
    s->recursion = c.recursion;
  }
  BumpLocked(s);
  c.slot = slot;
  c.serial = serial;
  // Stored last, with release order: Slot() and Serial() read slot and serial without c.mu once an
  // acquire load sees true.
  c.promoted.store(true, std::memory_order_release);
  // The slot now counts against the table itself, and the destructor of a promoted core leaves
  // this counter alone.
  g_localCount.fetch_sub(1);
  return true;
}

bool Ready(const LocalCore& c, uint32_t pulseSeen) {
  switch (c.kind) {
    case ObjKind::Event:
      // A pulse counts only for waiters that came before it. If pulseSeen is 3 and a pulse makes
      // pulseSeq 4, every such waiter of a manual event passes; on an auto-reset event the first
      // sets pulseTaken to 4 and the rest sleep on.
      return c.count > 0 || (c.pulseSeq != pulseSeen && (c.manual || c.pulseTaken != c.pulseSeq));
    case ObjKind::Semaphore:
      return c.count > 0;
    case ObjKind::Mutex:
      return c.recursion == 0 || c.ownerTid == SelfTid();
    default:
      return true;
  }
}

// Sleeps until c.wake moves from `seen` or the real deadline passes.
void SleepOnCore(LocalCore& c, uint32_t seen, uint64_t deadline) {
  timespec ts{};
  const timespec* abs = nullptr;
  if (deadline != kNoDeadline) {
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000ull);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000ull);
    abs = &ts;
  }
  // The kernel sleeps only if wake still equals seen, and it takes the deadline as an absolute
  // time, so a repeated sleep needs no recomputed timeout. The result is ignored because the
  // caller checks the state again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&c.wake), FUTEX_WAIT_BITSET_PRIVATE, seen, abs, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

// Requires c.mu. Waiters are counted under the same lock, so 0 means nobody sleeps or is about to,
// and the system call can be skipped.
bool LocalChanged(LocalCore& c) {
  if (c.waiters == 0) return false;
  c.wake.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Called after c.mu is released, so that woken threads do not run straight into it. All sleepers
// wake, and those that find nothing to take sleep again.
void LocalWake(LocalCore& c, bool any) {
  if (any) syscall(SYS_futex, reinterpret_cast<uint32_t*>(&c.wake), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

CoreLock::CoreLock() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&mu_, &a);
  pthread_mutexattr_destroy(&a);
}

CoreLock::~CoreLock() { pthread_mutex_destroy(&mu_); }

LocalCore::~LocalCore() {
  if (promoted.load(std::memory_order_acquire)) {
    TableLock lock;
    if (lock.ok()) ReleaseLocked(slot, serial);
  } else {
    g_localCount.fetch_sub(1);
  }
}

bool SyncObject::Promote(DWORD* err) const {
  if (!core_ || core_->promoted.load(std::memory_order_acquire)) return true;
  if (TableLockHeldHere()) {  // promoting would take the table lock twice
    *err = ERROR_INVALID_HANDLE;
    return false;
  }
  bool woke;
  {
    std::lock_guard<CoreLock> g(core_->mu);
    if (!PromoteHeld(*core_, err)) return false;
    woke = LocalChanged(*core_);
  }
  // Local sleepers carry on with the shared wait.
  LocalWake(*core_, woke);
  return true;
}

uint32_t SyncObject::Slot() const {
  if (!core_) return slot_;
  DWORD err;
  // On failure the index is one past the table, which SlotAt refuses, so callers find no live
  // slot.
  return Promote(&err) ? core_->slot : kSlotCount;
}

uint32_t SyncObject::Serial() const {
  if (!core_) return serial_;
  DWORD err;
  return Promote(&err) ? core_->serial : 0;
}

// Only a snapshot: another thread may promote the core right afterwards. The Local calls therefore
// test promoted again under c.mu and answer kLocalPromoted, which sends the caller to the shared
// path.
LocalCore* SyncObject::LocalOnly() const {
  return core_ && !core_->promoted.load(std::memory_order_acquire) ? core_.get() : nullptr;
}

LocalCorePtr NewLocalEvent(bool manual, bool initial, DWORD* err) {
  LocalCorePtr c = NewCore(ObjKind::Event, err);
  if (c) {
    c->manual = manual;
    c->count = initial ? 1 : 0;
  }
  return c;
}

LocalCorePtr NewLocalMutex(bool owned, DWORD* err) {
  LocalCorePtr c = NewCore(ObjKind::Mutex, err);
  if (c && owned) {
    c->ownerTid = SelfTid();
    c->recursion = 1;
    NoteLocalMutexOwned(c);
  }
  return c;
}

LocalCorePtr NewLocalSemaphore(LONG initial, LONG maximum, DWORD* err) {
  LocalCorePtr c = NewCore(ObjKind::Semaphore, err);
  if (c) {
    c->count = initial;
    c->maxCount = maximum;
  }
  return c;
}

DWORD LocalEventChange(LocalCore& c, int op) {
  bool woke;
  {
    std::lock_guard<CoreLock> g(c.mu);
    if (c.promoted.load(std::memory_order_relaxed)) return kLocalPromoted;
    switch (op) {
      case 0:
        c.count = 1;
        break;
      case 1:
        c.count = 0;
        break;
      default:
        // The event stays unset, so a thread that starts waiting later reads the new pulseSeq as
        // already seen and sleeps.
        c.count = 0;
        ++c.pulseSeq;
        break;
    }
    // A reset can make no waiter ready, so it wakes none.
    woke = op != 1 && LocalChanged(c);
  }
  LocalWake(c, woke);
  return TRUE;
}

DWORD LocalReleaseMutex(LocalCore& c) {
  bool woke = false;
  {
    std::lock_guard<CoreLock> g(c.mu);
    if (c.promoted.load(std::memory_order_relaxed)) return kLocalPromoted;
    if (c.recursion == 0 || c.ownerTid != SelfTid()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--c.recursion > 0) return TRUE;
    c.ownerTid = 0;
    woke = LocalChanged(c);
  }
  NoteLocalMutexReleased(&c);
  LocalWake(c, woke);
  return TRUE;
}

DWORD LocalReleaseSemaphore(LocalCore& c, LONG count, LPLONG previous) {
  bool woke;
  {
    std::lock_guard<CoreLock> g(c.mu);
    if (c.promoted.load(std::memory_order_relaxed)) return kLocalPromoted;
    // Added in 64 bits, as 2147483647 + 1 would overflow a LONG. A refused release changes neither
    // the count nor *previous.
    if (static_cast<int64_t>(c.count) + count > c.maxCount) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previous) *previous = c.count;
    c.count += count;
    woke = LocalChanged(c);
  }
  LocalWake(c, woke);
  return TRUE;
}

DWORD LocalWait(const SyncObject& o, DWORD timeoutMs) { return LocalWaitUntil(o, RealDeadlineNs(timeoutMs)); }

DWORD LocalWaitUntil(const SyncObject& o, uint64_t deadline) {
  LocalCore& c = *o.Core();
  std::unique_lock<CoreLock> lk(c.mu);
  // Read once, before the loop: reading it again after a sleep would hide the very pulse that
  // ended the sleep.
  uint32_t pulseSeen = c.pulseSeq;
  for (;;) {
    if (c.promoted.load(std::memory_order_relaxed)) {
      lk.unlock();
      std::vector<SyncObject*> objs{const_cast<SyncObject*>(&o)};
      // PromoteHeld copied pulseSeq into the slot, so pulseSeen still compares correctly there,
      // and the deadline is absolute, so the time already slept counts.
      return WaitObjectsUntil(objs, false, deadline, &pulseSeen);
    }
    if (Ready(c, pulseSeen)) {
      switch (c.kind) {
        case ObjKind::Event:
          if (!c.manual) {
            // A set event is used up before a pulse is.
            if (c.count > 0)
              c.count = 0;
            else
              c.pulseTaken = c.pulseSeq;
          }
          return WAIT_OBJECT_0;
        case ObjKind::Semaphore:
          --c.count;
          return WAIT_OBJECT_0;
        case ObjKind::Mutex: {
          if (c.recursion > 0) {  // already ours
            if (c.recursion < 0x7FFFFFFFu) ++c.recursion;
            return WAIT_OBJECT_0;
          }
          bool abandoned = c.abandoned;
          // Abandonment is reported once, to the next owner.
          c.abandoned = false;
          c.ownerTid = SelfTid();
          c.recursion = 1;
          lk.unlock();
          NoteLocalMutexOwned(o.Core());
          return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
        }
        default:
          return WAIT_OBJECT_0;
      }
    }
    // Tested after Ready, so a zero timeout still takes an object that is free.
    if (RealRemainingNs(deadline) == 0) return WAIT_TIMEOUT;
    // Both steps happen under c.mu. A change made after the unlock sees the waiter and moves wake,
    // say from 7 to 8, so a sleep on 7 returns at once and no wake-up is lost.
    ++c.waiters;
    const uint32_t seen = c.wake.load(std::memory_order_relaxed);
    lk.unlock();
    SleepOnCore(c, seen, deadline);
    lk.lock();
    --c.waiters;
  }
}

}  // namespace tl
