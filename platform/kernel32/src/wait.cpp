// Waits on one or several objects, and the mutexes each thread owns.
#include <algorithm>
#include <utility>
#include <vector>

#include "internal/clock.h"
#include "internal/klocal.h"
#include "internal/kobjects.h"
#include "internal/process.h"
#include "windows.h"

namespace tl {
namespace {

// Longest real sleep while a waited object can change without anybody
// bumping the generation (its owner or process may die).
constexpr uint64_t kPollNs = 20ull * 1000000ull;

// The raw pointer is the search key, so an entry can be found and erased without locking the weak
// pointer.
struct LocalOwned {
  const LocalCore* key;
  std::weak_ptr<LocalCore> core;  // does not keep a closed mutex alive
};

// What the calling thread owns: `list` holds (slot, serial) pairs of table mutexes, `local` the
// mutexes living in this process. The destructor runs at thread exit and abandons whatever is
// still held.
struct OwnedMutexes {
  std::vector<std::pair<uint32_t, uint32_t>> list;
  std::vector<LocalOwned> local;
  ~OwnedMutexes() { AbandonThreadMutexes(); }
};

OwnedMutexes& Owned() {
  thread_local OwnedMutexes owned;
  return owned;
}

// A pid can be reused after its process ends, so the start time must match as well. A recursion of
// 0 means nobody owns the mutex, whatever the owner fields say.
bool OwnedByMe(const SlotData* s) {
  return s->recursion > 0 && s->ownerPid == SelfPid() && s->ownerTid == SelfTid() && s->ownerStart == SelfStartTime();
}

bool ReaperAlive(const SlotData* s) {
  if (s->reaperPid == 0) return false;
  return ProcessAlive(s->reaperPid, s->reaperStart);
}

struct Probe {
  bool ready = false;
  bool poll = false;  // the state may change without a bump
};

// Call with the table lock held: a mutex whose owning process died is changed here, not just
// inspected. Nothing is taken from the object; that is left to Consume.
Probe Check(SlotData* s, uint32_t pulseSeen) {
  Probe p;
  switch (static_cast<ObjKind>(s->kind)) {
    case ObjKind::Event:
      // A pulse counts only if it came after this wait noted pulseSeen. With pulseSeen 4 and
      // pulseSeq 5, a manual event lets every such waiter through; on an auto-reset one the first
      // taker sets pulseTaken to 5 and the others go on waiting.
      p.ready = s->count > 0 || (s->pulseSeq != pulseSeen && (s->manual || s->pulseTaken != s->pulseSeq));
      break;
    case ObjKind::Semaphore:
      p.ready = s->count > 0;
      break;
    case ObjKind::Mutex:
      // Only owners in other processes need this test. A thread of this process that ends gives up
      // its mutexes through AbandonThreadMutexes.
      if (s->recursion > 0 && s->ownerPid != SelfPid()) {
        if (!ProcessAlive(s->ownerPid, s->ownerStart)) {
          // The owning process ended: the mutex is abandoned.
          s->ownerPid = s->ownerTid = 0;
          s->ownerStart = 0;
          s->recursion = 0;
          s->abandoned = 1;
          BumpLocked(s);
        } else {
          p.poll = true;
        }
      }
      // The owner may take its mutex again, so its own wait never blocks.
      p.ready = s->recursion == 0 || OwnedByMe(s);
      break;
    case ObjKind::Thread:
      // A thread of this process is ready only through `exited`. For one elsewhere the death of
      // its process counts too, and as that bumps nothing it has to be polled.
      p.ready = s->exited || (s->pid != SelfPid() && !ProcessAlive(s->pid, s->start));
      p.poll = !p.ready && s->pid != SelfPid();
      break;
    case ObjKind::Process:
      if (s->exited) {
        p.ready = true;
      } else if (s->pid != 0) {
        bool reaperIsMe = s->reaperPid == SelfPid();
        // While the reaper lives, `exited` is what ends the wait, even if the process itself is
        // already gone. Only when both are dead does the missing process count as ended. If this
        // process is the reaper, it relies on `exited` alone and does not poll.
        p.ready = !reaperIsMe && !ProcessAlive(s->pid, s->start) && !ReaperAlive(s);
        p.poll = !p.ready && !reaperIsMe;
      }
      break;
    default:
      p.ready = true;
      break;
  }
  return p;
}

// Takes what a satisfied wait takes; true when it was an abandoned mutex.
bool Consume(SlotData* s, uint32_t slot, std::vector<std::pair<uint32_t, uint32_t>>* acquired) {
  switch (static_cast<ObjKind>(s->kind)) {
    case ObjKind::Event:
      if (!s->manual) {
        // A set event is used up before a pulse is, so one wait never takes both.
        if (s->count > 0)
          s->count = 0;
        else
          s->pulseTaken = s->pulseSeq;
      }
      return false;
    case ObjKind::Semaphore:
      // Check saw count > 0 under the same table lock, so this cannot go below zero as long as
      // each object is consumed once per pass.
      --s->count;
      return false;
    case ObjKind::Mutex: {
      if (OwnedByMe(s)) {
        // Stops at the maximum instead of overflowing.
        if (s->recursion < 0x7FFFFFFFu) ++s->recursion;
        return false;
      }
      // Read before it is cleared: only the first new owner learns that the mutex was abandoned.
      bool abandoned = s->abandoned != 0;
      s->abandoned = 0;
      s->ownerPid = SelfPid();
      s->ownerTid = SelfTid();
      s->ownerStart = SelfStartTime();
      s->recursion = 1;
      // Only a first acquisition is reported, so a mutex taken recursively still has a single
      // entry in the thread's list.
      acquired->emplace_back(slot, s->serial);
      return abandoned;
    }
    default:
      return false;
  }
}

}  // namespace

void NoteMutexOwned(uint32_t slot, uint32_t serial) { Owned().list.emplace_back(slot, serial); }

// Matching the serial too keeps a reused slot number from erasing another mutex's entry. A pair
// that is not listed is ignored.
void NoteMutexReleased(uint32_t slot, uint32_t serial) {
  auto& l = Owned().list;
  auto it = std::find(l.begin(), l.end(), std::make_pair(slot, serial));
  if (it != l.end()) l.erase(it);
}

void NoteLocalMutexOwned(const LocalCorePtr& core) { Owned().local.push_back({core.get(), core}); }

void NoteLocalMutexReleased(const LocalCore* core) {
  auto& l = Owned().local;
  auto it = std::find_if(l.begin(), l.end(), [core](const LocalOwned& e) { return e.key == core; });
  if (it != l.end()) l.erase(it);
}

void AbandonThreadMutexes() {
  auto& l = Owned().list;
  auto& local = Owned().local;
  // Local mutexes go first because those promoted since they were taken are appended to `l`, which
  // the second half then works through.
  if (!local.empty()) {
    for (LocalOwned& e : local) {
      LocalCorePtr c = e.core.lock();
      if (!c) continue;
      bool woke = false;
      {
        std::lock_guard<CoreLock> g(c->mu);
        if (c->promoted.load(std::memory_order_relaxed)) {
          l.emplace_back(c->slot, c->serial);  // abandoned on the slot below
        } else if (c->recursion > 0 && c->ownerTid == SelfTid()) {
          c->ownerTid = 0;
          c->recursion = 0;
          c->abandoned = true;
          woke = LocalChanged(*c);
        }
      }
      // Woken after the guard is gone, so the core's lock is not held during the call.
      LocalWake(*c, woke);
    }
    local.clear();
  }
  if (l.empty()) return;
  TableLock lock;
  if (lock.ok()) {
    for (auto [slot, serial] : l) {
      SlotData* s = LiveSlot(slot, serial, ObjKind::Mutex);
      // Ownership is checked again under the lock, so an entry whose mutex this thread no longer
      // owns changes nothing.
      if (s && OwnedByMe(s)) {
        s->ownerPid = s->ownerTid = 0;
        s->ownerStart = 0;
        s->recursion = 0;
        s->abandoned = 1;
        BumpLocked(s);
      }
    }
  }
  l.clear();
}

DWORD WaitObjects(const std::vector<SyncObject*>& objs, bool waitAll, DWORD timeoutMs) {
  return WaitObjectsUntil(objs, waitAll, RealDeadlineNs(timeoutMs), nullptr);
}

// Each pass probes the objects under the table lock and either consumes what is ready or registers
// a watch, then sleeps with the lock released. Registering under the same lock as the probe leaves
// no gap in which a change could be missed.
DWORD WaitObjectsUntil(const std::vector<SyncObject*>& objs, bool waitAll, uint64_t deadline,
                       const uint32_t* pulseSeen0, const WakeWord* also) {
  const size_t n = objs.size();
  if (n == 0 || n > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Objects waited on here live in the shared table: promote local ones
  // (outside the table lock) and note where each one is.
  uint32_t slotOf[MAXIMUM_WAIT_OBJECTS], serialOf[MAXIMUM_WAIT_OBJECTS];
  for (size_t i = 0; i < n; ++i) {
    DWORD err = 0;
    if (!objs[i]->Promote(&err)) {
      SetLastError(err);
      return WAIT_FAILED;
    }
    slotOf[i] = objs[i]->Slot();
    serialOf[i] = objs[i]->Serial();
  }
  // Waiting for all would consume a repeated object twice: a semaphore with count 1 would pass
  // both probes and end at -1. A wait for any takes just one object, so repeats are allowed there.
  if (waitAll) {
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (slotOf[i] == slotOf[j]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  uint32_t pulseSeen[MAXIMUM_WAIT_OBJECTS];
  // Without a baseline from the caller, the first pass records one. Later passes must keep it, or
  // a pulse that arrived during the sleep would look already seen.
  bool first = pulseSeen0 == nullptr;
  if (pulseSeen0) std::copy(pulseSeen0, pulseSeen0 + n, pulseSeen);
  for (;;) {
    SlotWatch watch;
    bool poll = false;
    bool done = false;
    DWORD result = WAIT_TIMEOUT;
    std::vector<std::pair<uint32_t, uint32_t>> acquired;
    {
      TableLock lock;
      if (!lock.ok()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
      }
      SlotData* slots[MAXIMUM_WAIT_OBJECTS];
      for (size_t i = 0; i < n; ++i) {
        slots[i] = LiveSlot(slotOf[i], serialOf[i]);
        // The object can disappear while this thread sleeps, so slot and serial are looked up
        // afresh on each pass.
        if (!slots[i]) {
          SetLastError(ERROR_INVALID_HANDLE);
          return WAIT_FAILED;
        }
        if (first) pulseSeen[i] = slots[i]->pulseSeq;
      }
      first = false;
      if (waitAll) {
        bool all = true;
        // All are probed before one is consumed, so a wait for all takes everything or nothing.
        // The loop does not stop early, since `poll` must cover every object.
        for (size_t i = 0; i < n; ++i) {
          Probe p = Check(slots[i], pulseSeen[i]);
          poll |= p.poll;
          all &= p.ready;
        }
        if (all) {
          size_t abandonedAt = n;
          // Consume has to stay on the left of &&: with the operands swapped, the objects after
          // the first abandoned mutex would never be taken.
          for (size_t i = 0; i < n; ++i)
            if (Consume(slots[i], slotOf[i], &acquired) && abandonedAt == n) abandonedAt = i;
          result = abandonedAt == n ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + static_cast<DWORD>(abandonedAt);
          done = true;
        }
      } else {
        // The lowest ready index wins, and only that object is consumed.
        for (size_t i = 0; i < n && !done; ++i) {
          Probe p = Check(slots[i], pulseSeen[i]);
          poll |= p.poll;
          if (p.ready) {
            bool ab = Consume(slots[i], slotOf[i], &acquired);
            result = (ab ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
            done = true;
          }
        }
      }
      if (!done) {
        // Tested after the probe, so a timeout of 0 still gets one try at the objects.
        if (RealRemainingNs(deadline) == 0) return WAIT_TIMEOUT;
        WatchSlotsLocked(slotOf, n, &watch);
      }
    }
    if (done) {
      for (auto [slot, serial] : acquired) NoteMutexOwned(slot, serial);
      return result;
    }
    uint64_t left = RealRemainingNs(deadline);
    // A changed `also` word ends the wait with WAIT_TIMEOUT, the same result as a passed deadline;
    // a caller using it must look at the word to tell the two apart.
    if (also && also->word->load() != also->seen) {
      SleepOnWatch(watch, nullptr, 0);
      return WAIT_TIMEOUT;
    }
    // With 500 ms left and `poll` set this sleeps at most 20 ms before probing again; with 5 ms
    // left, 5 ms.
    SleepOnWatch(watch, also, poll ? std::min(left, kPollNs) : left);
  }
}

namespace {

// The waitable object behind a handle (pseudo handles included); nullptr
// with the error set otherwise. `signalled` is set for handles that are
// always signalled (files and devices without pending I/O).
SyncObjectPtr Waitable(HANDLE h, bool* signalled) {
  *signalled = false;
  DWORD err = 0;
  if (h == CurrentProcessPseudo()) {
    SyncObjectPtr p = SelfProcessObject(&err);
    if (!p) SetLastError(err);
    return p;
  }
  if (h == CurrentThreadPseudo()) {
    SyncObjectPtr p = CurrentThreadObject(&err);
    if (!p) SetLastError(err);
    return p;
  }
  KObjectPtr obj = LookupHandle(h);
  if (!obj) return nullptr;
  if (auto s = std::dynamic_pointer_cast<SyncObject>(obj)) return s;
  if (obj->Kind() == ObjKind::File || obj->Kind() == ObjKind::Device) {
    *signalled = true;
    return nullptr;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

DWORD WaitHandlesUntil(DWORD n, const HANDLE* handles, bool waitAll, uint64_t deadline, const WakeWord* also) {
  if (n == 0 || n > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // LocalWaitUntil has no parameter for `also`, so such waits take the general path, as do objects
  // that are not LocalOnly.
  if (n == 1 && !also && handles[0] != CurrentProcessPseudo() && handles[0] != CurrentThreadPseudo()) {
    // One process-local object: its own fast wait.
    KObjectPtr hold;
    KObject* obj = LookupCached(handles[0], &hold);
    if (!obj) return WAIT_FAILED;
    auto* sync = dynamic_cast<SyncObject*>(obj);
    if (sync && sync->LocalOnly()) return LocalWaitUntil(*sync, deadline);
  }
  // `objs` holds bare pointers for the wait; `keep` owns the references and must outlive it.
  std::vector<SyncObjectPtr> keep;
  std::vector<SyncObject*> objs;
  keep.reserve(n);
  objs.reserve(n);
  std::vector<DWORD> always;  // indices of always-signalled handles
  for (DWORD i = 0; i < n; ++i) {
    bool signalled;
    SyncObjectPtr o = Waitable(handles[i], &signalled);
    if (signalled) {
      always.push_back(i);
      continue;
    }
    if (!o) return WAIT_FAILED;
    objs.push_back(o.get());
    keep.push_back(std::move(o));
  }
  if (!always.empty()) {
    if (!waitAll) {
      // The lowest signalled index wins: try the sync objects before it first.
      std::vector<SyncObject*> before;
      size_t k = 0;
      // Every handle below always[0] is a sync object, so its index in `objs` equals the caller's
      // and the result needs no mapping.
      for (DWORD i = 0; i < always[0]; ++i) before.push_back(objs[k++]);
      if (!before.empty()) {
        DWORD r = WaitObjects(before, false, 0);
        if (r != WAIT_TIMEOUT) return r;
      }
      return WAIT_OBJECT_0 + always[0];
    }
    if (objs.empty()) return WAIT_OBJECT_0;
  }
  DWORD r = WaitObjectsUntil(objs, waitAll, deadline, nullptr, also);
  // For {mutex, file, mutex} with the last one abandoned, the wait reports index 1 among the sync
  // objects; skipping the file turns it into the caller's index 2.
  if (waitAll && !always.empty() && r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + objs.size()) {
    // Map the index among the sync objects back to the caller's index.
    DWORD idx = r - WAIT_ABANDONED_0, seen = 0;
    for (DWORD i = 0; i < n; ++i) {
      if (std::find(always.begin(), always.end(), i) != always.end()) continue;
      if (seen++ == idx) return WAIT_ABANDONED_0 + i;
    }
  }
  return r;
}

}  // namespace tl

extern "C" {

DWORD WINAPI WaitForMultipleObjectsEx(DWORD n, const HANDLE* handles, BOOL waitAll, DWORD ms, BOOL) {
  return tl::WaitHandlesUntil(n, handles, waitAll != FALSE, tl::RealDeadlineNs(ms), nullptr);
}

DWORD WINAPI WaitForMultipleObjects(DWORD n, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  return WaitForMultipleObjectsEx(n, handles, waitAll, ms, FALSE);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &h, FALSE, ms, alertable);
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjectsEx(1, &h, FALSE, ms, FALSE); }

DWORD WINAPI SignalObjectAndWait(HANDLE toSignal, HANDLE toWait, DWORD ms, BOOL alertable) {
  auto o = std::dynamic_pointer_cast<tl::SyncObject>(tl::LookupHandle(toSignal));
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  BOOL ok = FALSE;
  switch (o->Kind()) {
    case tl::ObjKind::Event:
      ok = SetEvent(toSignal);
      break;
    case tl::ObjKind::Mutex:
      ok = ReleaseMutex(toSignal);
      break;
    case tl::ObjKind::Semaphore:
      ok = ReleaseSemaphore(toSignal, 1, nullptr);
      break;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      break;
  }
  // The wait starts only after a successful signal; otherwise toWait is left untouched.
  if (!ok) return WAIT_FAILED;
  return WaitForSingleObjectEx(toWait, ms, alertable);
}

}  // extern "C"
