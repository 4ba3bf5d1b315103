// Waitable kernel objects shared by every process of the machine root.
//
// Events, mutexes, semaphores, threads and processes each live in one slot of
// a table in a file under StateDir(), mapped MAP_SHARED by every process and
// guarded by a robust process-shared mutex. A change of an object bumps the
// wake word of its slot; waiters check their condition under the lock, then
// sleep on the wake words of the slots they wait on (futexes) until one of
// them moves or their time-out passes, so a change wakes only the waiters of
// the object that changed.
//
// A handle names one reference to a slot. References are counted per holding
// process, so the references of a process that died without closing its
// handles are dropped lazily (on name look-ups and when the table fills).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "win/types.h"

namespace tl {

// ---- process identity ----

int32_t SelfPid();
int32_t SelfTid();
// Start time of a process (clock ticks since boot, /proc/<pid>/stat), which
// tells a live process from a later one that reuses its id; 0 when the
// process does not exist or has ended (zombie).
uint64_t ProcessStartTime(int32_t pid);
uint64_t SelfStartTime();
// True while the process (pid, start) runs.
bool ProcessAlive(int32_t pid, uint64_t start);

// ---- shared state files ----

// Maps the file <StateDir>/<fileName> of `size` bytes MAP_SHARED. The first
// process (or the first after a reboot, or when the file is damaged) creates
// it zero-filled, calls init(p) and publishes it atomically; others map what
// is there. The mapping stays for the life of the process. nullptr on failure.
void* MapSharedState(const char* fileName, size_t size, uint32_t magic, void (*init)(void* p));

// A robust, process-shared mutex placed in shared memory.
void InitSharedMutex(pthread_mutex_t* mu);
// Locks it; a lock left by a dead holder is taken over (state kept as is).
void LockSharedMutex(pthread_mutex_t* mu);

// ---- the object table ----

constexpr uint32_t kSlotCount = 4096;
// Slots one process may have made and not yet seen freed: a quarter of the
// table, so that one process cannot starve the others of objects. Past it
// the process is told ERROR_NOT_ENOUGH_MEMORY, as when the table is full.
constexpr uint32_t kProcessSlotQuota = kSlotCount / 4;
constexpr int kHoldersPerSlot = 16;
constexpr size_t kObjNameMax = 260;  // MAX_PATH

struct SlotHolder {
  int32_t pid;
  uint32_t refs;
  uint64_t start;
};

struct SlotData {
  uint32_t kind;  // ObjKind of the object; 0 for a free slot
  uint32_t serial;
  uint32_t refs;
  uint32_t manual;    // event: manual reset
  int32_t count;      // event: 1 signalled; semaphore: current count
  int32_t maxCount;   // semaphore
  uint32_t pulseSeq;  // event: bumped by PulseEvent
  uint32_t pulseTaken;
  // mutex
  int32_t ownerPid;
  int32_t ownerTid;
  uint64_t ownerStart;
  uint32_t recursion;
  uint32_t abandoned;
  // thread and process: the process that runs it
  int32_t pid;
  uint32_t exited;
  uint64_t start;
  int32_t tid;          // thread: its thread id
  uint32_t quotaEntry;  // 1 + index of the quota entry of the process that made it; 0 for none
  uint32_t exitCode;
  uint32_t codeSet;  // exit code given by ExitProcess/TerminateProcess
  uint32_t codeReq;
  int32_t reaperPid;  // process that collects the exit status (the parent)
  uint64_t reaperStart;
  SlotHolder holders[kHoldersPerSlot];
  char name[kObjNameMax + 1];  // folded name; empty when unnamed
  // The slot's wake word and the threads sleeping on it (used atomically,
  // sleepers also outside the lock). Both outlive the objects the slot
  // holds: they stay when the slot is freed or taken again, so they come last.
  alignas(4) uint32_t wakeSeq;
  uint32_t sleepers;
};

// Holds the table lock.
class TableLock {
 public:
  TableLock();
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// True while the calling thread holds the table lock.
bool TableLockHeldHere();

// False (ERROR_NOT_ENOUGH_MEMORY set) when the table cannot be mapped.
bool TableAvailable();

// Slot i, or nullptr; requires the lock for any use of the data.
SlotData* SlotAt(uint32_t i);
// Names slot i (a folded name that fits its field), filing the name's hash
// first, which the look-ups by name go by. Under the table lock.
void NameSlotLocked(uint32_t i, const std::string& folded);
// The slot when it still holds the object (serial) of the kind given
// (0 = any kind); else nullptr.
SlotData* LiveSlot(uint32_t i, uint32_t serial, ObjKind kind = ObjKind(0));

// Wakes the waiters of the slot, in every process (call under the lock
// after a change of the object it holds).
void BumpLocked(SlotData* s);
// A futex word of another area (a thread's message queue, woken with a
// shared FUTEX_WAKE) that ends a wait on objects too, once it differs from
// `seen`.
struct WakeWord {
  const std::atomic<uint32_t>* word;
  uint32_t seen;
};
// The slots a waiter sleeps on: WatchSlotsLocked (under the lock) counts the
// waiter on each and notes its wake word; SleepOnWatch (after the lock is
// left) sleeps until one of the words moves, `also` moves, or `maxNs` real
// nanoseconds pass, and ends the watch (call it once for every watch, with
// maxNs 0 to end it without sleeping).
constexpr size_t kMaxWatchedSlots = 64;
struct SlotWatch {
  size_t n = 0;
  uint32_t slot[kMaxWatchedSlots];
  uint32_t seen[kMaxWatchedSlots];
};
void WatchSlotsLocked(const uint32_t* slots, size_t n, SlotWatch* w);
void SleepOnWatch(SlotWatch& w, const WakeWord* also, uint64_t maxNs);

// A fresh slot of the kind with one reference of this process; false with
// *err set when the table is full.
bool AllocSlotLocked(ObjKind kind, uint32_t* slot, uint32_t* serial, DWORD* err);
// How many slots this process has made that a live process still holds
// (what counts against kProcessSlotQuota).
uint32_t SelfSlotsInUse();
// Adds a reference of process (pid, start) to the slot.
bool AddRefLocked(uint32_t slot, int32_t pid, uint64_t start, DWORD* err);
// Drops a reference of this process; frees the slot with its last one.
void ReleaseLocked(uint32_t slot, uint32_t serial);

// A process-local event, mutex or semaphore (see LocalCore in kobjects.cpp).
struct LocalCore;
using LocalCorePtr = std::shared_ptr<LocalCore>;

// One reference to a slot, held by a handle (or internally). The object kind
// of the handle may differ from the slot's (a process's primary thread
// handle names the process slot).
//
// An unnamed, non-inheritable event, mutex or semaphore starts process-local:
// its handles share one LocalCore and its calls never touch the shared table.
// It is promoted into a shared slot (its state moved there atomically; from
// then on every handle to it uses the slot) when it is waited on together
// with other objects or handed to a child process.
class SyncObject : public KObject {
 public:
  // Adopts a reference already counted for this process.
  SyncObject(ObjKind kind, uint32_t slot, uint32_t serial) : KObject(kind), slot_(slot), serial_(serial) {}
  // One more handle to a process-local object.
  SyncObject(ObjKind kind, LocalCorePtr core) : KObject(kind), core_(std::move(core)) {}
  ~SyncObject() override;
  // The object's shared slot, promoting a process-local object first. Not to
  // be called under TableLock for an object that may still be local: there
  // it answers an invalid slot (kSlotCount), which LiveSlot refuses.
  uint32_t Slot() const;
  uint32_t Serial() const;
  // Moves a process-local object into the shared table (no-op for others);
  // false with *err set when the table is full.
  bool Promote(DWORD* err) const;
  // The local core while the object has not been promoted, else nullptr.
  LocalCore* LocalOnly() const;
  // An object that started process-local is unnamed and was never shared
  // when it was made, so a thread's lookup cache may keep it a little longer.
  bool Cacheable() const override { return core_ != nullptr; }
  const LocalCorePtr& Core() const { return core_; }
  std::string InheritBlob() const override;
  // A new reference to the same object, as DuplicateHandle makes.
  virtual std::shared_ptr<SyncObject> Duplicate(DWORD* err) const;

 private:
  uint32_t slot_ = 0;
  uint32_t serial_ = 0;
  LocalCorePtr core_;
};
using SyncObjectPtr = std::shared_ptr<SyncObject>;

// Takes one more reference of this process to the object's slot.
SyncObjectPtr CloneSync(const SyncObject& o, ObjKind kind, DWORD* err);

// An unnamed event for other areas (overlapped I/O, message queues) that a
// handle may also name; nullptr with *err set on failure.
SyncObjectPtr NewEventObject(bool manualReset, bool initialState, DWORD* err);
bool EventSet(const SyncObject& o);
bool EventReset(const SyncObject& o);

// Waits on objects as WaitForMultipleObjects does (objects not nullptr).
// Process-local objects among them are promoted first.
DWORD WaitObjects(const std::vector<SyncObject*>& objs, bool waitAll, DWORD timeoutMs);
// The same until a real deadline (see clock.h). `pulseSeen`, when given,
// holds each object's pulse count as the wait began (a wait that started on
// a process-local object and continues after its promotion).
DWORD WaitObjectsUntil(const std::vector<SyncObject*>& objs, bool waitAll, uint64_t deadlineNs,
                       const uint32_t* pulseSeen, const WakeWord* also = nullptr);
// WaitForMultipleObjects on handles until a real deadline; with `also`, it
// answers WAIT_TIMEOUT as soon as that word moves (the objects are looked at
// first, so a signalled one still wins).
DWORD WaitHandlesUntil(DWORD n, const HANDLE* handles, bool waitAll, uint64_t deadlineNs, const WakeWord* also);

// ---- process-local objects ----

// A new process-local event, mutex (owned by the calling thread when
// `owned`) or semaphore; nullptr with *err set when too many exist.
LocalCorePtr NewLocalEvent(bool manual, bool initial, DWORD* err);
LocalCorePtr NewLocalMutex(bool owned, DWORD* err);
LocalCorePtr NewLocalSemaphore(LONG initial, LONG maximum, DWORD* err);

// The calls on a local object. Each answers kLocalPromoted when the object
// has meanwhile moved to the shared table; the caller then takes the shared
// path.
constexpr DWORD kLocalPromoted = 0xFFFFFFFEu;
DWORD LocalEventChange(LocalCore& c, int op);  // 0 set, 1 reset, 2 pulse; TRUE
DWORD LocalReleaseMutex(LocalCore& c);         // TRUE, or FALSE with the error set
DWORD LocalReleaseSemaphore(LocalCore& c, LONG count, LPLONG previous);
// WaitForSingleObject on a local object (it falls back to the shared wait
// itself when the object is promoted while it sleeps).
DWORD LocalWait(const SyncObject& o, DWORD timeoutMs);
DWORD LocalWaitUntil(const SyncObject& o, uint64_t deadlineNs);

// Mutex bookkeeping of the calling thread: acquired/released mutexes are
// noted so that the thread's end abandons those it still owns.
void NoteMutexOwned(uint32_t slot, uint32_t serial);
void NoteLocalMutexOwned(const LocalCorePtr& core);
void NoteLocalMutexReleased(const LocalCore* core);
void NoteMutexReleased(uint32_t slot, uint32_t serial);
void AbandonThreadMutexes();

// Registers the inherit factories of the sync kinds (idempotent).
void RegisterSyncInheritance();

// Folds a kernel-object name for comparison ("Global\"/"Local\" removed,
// ASCII letters folded, double-byte characters kept). False with *err set
// for a bad name.
bool FoldObjectName(const char* name, std::string* folded, DWORD* err);

}  // namespace tl
