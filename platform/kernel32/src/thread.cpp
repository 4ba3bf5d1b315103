// Threads: creation, exit codes, suspension before start, priorities and
// thread-local storage.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "internal/kobjects.h"
#include "internal/process.h"
#include "windows.h"

namespace tl {
namespace {

// Thrown by ExitThread on our own threads, caught at the thread's top.
struct ThreadExitSignal {
  DWORD code;
};

// Everything a new thread needs, handed from CreateThread to ThreadMain as one heap block.
// ThreadMain owns it once pthread_create has succeeded; CreateThread deletes it only when that
// call fails.
struct Boot {
  std::shared_ptr<ThreadCtl> ctl;
  SyncObjectPtr ref;  // keeps the slot while the thread runs
  LPTHREAD_START_ROUTINE fn;
  LPVOID arg;
};

// Thread-local view of the calling thread: its control block and, for a
// thread not created by CreateThread, the slot that stands for it.
struct CurrentThread {
  std::shared_ptr<ThreadCtl> ctl;
  SyncObjectPtr ref;
  bool ours = false;
  DWORD exitCode = 0;
  // Runs as the thread ends, since the object is thread-local. A thread that CreateThread started
  // leaves early because FinishThread has already recorded its exit code, and a thread without a
  // slot has nothing to mark.
  ~CurrentThread() {
    if (ours || !ref) return;
    AbandonThreadMutexes();
    TableLock lock;
    if (SlotData* s = lock.ok() ? LiveSlot(ref->Slot(), ref->Serial(), ObjKind::Thread) : nullptr) {
      s->exited = 1;
      s->exitCode = exitCode;
      BumpLocked(s);
    }
  }
};

CurrentThread& Current() {
  thread_local CurrentThread cur;
  return cur;
}

// Builds the control block on first use for a thread that CreateThread did not start. ThreadMain
// installs its own block before user code runs, so such a thread never gets a second one here.
ThreadCtl& CurrentCtl() {
  CurrentThread& c = Current();
  if (!c.ctl) {
    c.ctl = std::make_shared<ThreadCtl>();
    c.ctl->started = true;
    c.ctl->tid = SelfTid();
  }
  return *c.ctl;
}

// Mutexes are abandoned before the slot is marked, so whoever sees exited set finds that step
// already done.
void FinishThread(const Boot& b, DWORD code) {
  AbandonThreadMutexes();
  TableLock lock;
  if (SlotData* s = lock.ok() ? LiveSlot(b.ref->Slot(), b.ref->Serial(), ObjKind::Thread) : nullptr) {
    s->exited = 1;
    s->exitCode = code;
    BumpLocked(s);
  }
}

void* ThreadMain(void* p) {
  std::unique_ptr<Boot> b(static_cast<Boot*>(p));
  CurrentThread& cur = Current();
  cur.ctl = b->ctl;
  // Must be set before the start routine runs: ExitThread reads it to choose between throwing and
  // pthread_exit, and ~CurrentThread reads it to leave the slot alone.
  cur.ours = true;
  {
    std::unique_lock<std::mutex> g(b->ctl->mu);
    // The order matters. The tid is stored before started is set, so CreateThread can read it once
    // its wait ends. Then started is announced before the wait on suspend; otherwise creating a
    // suspended thread would block the very caller who has to resume it. The wait releases mu,
    // which lets ResumeThread lower the count.
    b->ctl->tid = SelfTid();
    b->ctl->started = true;
    b->ctl->cv.notify_all();
    b->ctl->cv.wait(g, [&] { return b->ctl->suspend == 0; });
  }
  {
    TableLock lock;
    if (SlotData* s = lock.ok() ? LiveSlot(b->ref->Slot(), b->ref->Serial()) : nullptr) s->tid = SelfTid();
  }
  DWORD code = 0;
  // A plain return and ExitThread meet here. The signal unwinds the start routine's frames,
  // running their destructors, and its code takes the place of the return value.
  try {
    code = b->fn(b->arg);
  } catch (const ThreadExitSignal& e) {
    code = e.code;
  }
  FinishThread(*b, code);
  return nullptr;
}

// Accepts -2 to 2 and the two outliers -15 and 15, so 3 or -14 is refused.
bool ValidPriority(int p) { return (p >= -2 && p <= 2) || p == -15 || p == 15; }

// The thread control block named by h (pseudo handle included).
std::shared_ptr<ThreadCtl> CtlOf(HANDLE h, bool* isThread) {
  *isThread = false;
  // Callers must test isThread before the pointer. False means a bad handle, with the last error
  // already set; true with a null result means a thread that has no control block here.
  if (h == CurrentThreadPseudo()) {
    *isThread = true;
    // Called for its side effect: it makes sure Current().ctl is filled before the next line
    // returns it.
    CurrentCtl();
    return Current().ctl;
  }
  auto o = std::dynamic_pointer_cast<SyncObject>(LookupHandle(h));
  if (!o || o->Kind() != ObjKind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  *isThread = true;
  if (auto t = std::dynamic_pointer_cast<ThreadObj>(o)) return t->Ctl();
  return nullptr;
}

constexpr DWORD kTlsSlots = 1088;

struct TlsTable {
  // Guards used. The generations are atomic because TlsGetValue and TlsSetValue read them without
  // this lock.
  std::mutex mu;
  bool used[kTlsSlots] = {};
  std::atomic<uint32_t> gen[kTlsSlots] = {};
};

TlsTable& Tls() {
  // Never deleted, so threads still running while the process destroys its statics can go on using
  // the table.
  static TlsTable* t = new TlsTable;
  return *t;
}

// A value counts only while its gen equals the table's. For example, the first TlsAlloc of an
// index moves the table from 0 to 1 and a set stores 1; a free and a new alloc move the table to
// 3, so the stored 1 no longer matches and reads as null.
struct TlsValue {
  void* value;
  uint32_t gen;
};

TlsValue* ThreadTls() {
  thread_local std::unique_ptr<TlsValue[]> values;
  // The trailing parentheses zero the array, so an index this thread never set holds null. The
  // array goes away with the thread, but the pointers stored in it are not freed.
  if (!values) values.reset(new TlsValue[kTlsSlots]());
  return values.get();
}

}  // namespace

ThreadCtl::~ThreadCtl() {
  // ResumeThread sets goFd to -1 after closing it, so the descriptor is not closed twice.
  if (goFd >= 0) close(goFd);
}

namespace {

// A new ThreadObj on the slot, with one more reference of this process.
std::shared_ptr<ThreadObj> RefThread(uint32_t slot, uint32_t serial, std::shared_ptr<ThreadCtl> ctl, DWORD* err) {
  // The liveness check and the new reference happen under one lock, so the slot cannot change
  // hands between them.
  TableLock lock;
  if (!lock.ok() || !LiveSlot(slot, serial)) {
    *err = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (!AddRefLocked(slot, SelfPid(), SelfStartTime(), err)) return nullptr;
  return std::make_shared<ThreadObj>(slot, serial, std::move(ctl));
}

}  // namespace

// The copy shares ctl_, so suspend count and priority are common to both objects.
std::shared_ptr<SyncObject> ThreadObj::Duplicate(DWORD* err) const { return RefThread(Slot(), Serial(), ctl_, err); }

SyncObjectPtr CurrentThreadObject(DWORD* err) {
  CurrentThread& cur = Current();
  CurrentCtl();
  if (!cur.ref) {
    TableLock lock;
    if (!lock.ok()) {
      *err = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    uint32_t slot, serial;
    if (!AllocSlotLocked(ObjKind::Thread, &slot, &serial, err)) return nullptr;
    SlotData* s = SlotAt(slot);
    s->pid = SelfPid();
    s->start = SelfStartTime();
    s->tid = SelfTid();
    // This reference stays with the thread, and later calls reuse the slot. The caller gets a
    // separate one from RefThread, which takes the table lock itself after this scope has released
    // it.
    cur.ref = std::make_shared<SyncObject>(ObjKind::Thread, slot, serial);
  }
  return RefThread(cur.ref->Slot(), cur.ref->Serial(), cur.ctl, err);
}

}  // namespace tl

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                           DWORD flags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (stackSize > (SIZE_T)256 * 1024 * 1024) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD err = 0;
  uint32_t slot, serial;
  {
    tl::TableLock lock;
    if (!lock.ok() || !tl::AllocSlotLocked(tl::ObjKind::Thread, &slot, &serial, &err)) {
      // err is still 0 when the lock itself failed, hence the fallback code.
      SetLastError(err ? err : ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    tl::SlotData* s = tl::SlotAt(slot);
    s->pid = tl::SelfPid();
    s->start = tl::SelfStartTime();
    // A second reference, held by the running thread itself.
    tl::AddRefLocked(slot, tl::SelfPid(), tl::SelfStartTime(), &err);
  }
  auto ctl = std::make_shared<tl::ThreadCtl>();
  ctl->suspend = (flags & CREATE_SUSPENDED) ? 1 : 0;
  auto handleObj = std::make_shared<tl::ThreadObj>(slot, serial, ctl);
  // Two objects stand for the two slot references: handleObj for the caller's handle, this one for
  // the running thread. Closing the handle early therefore does not take the slot from the thread.
  auto* boot = new tl::Boot{ctl, std::make_shared<tl::SyncObject>(tl::ObjKind::Thread, slot, serial), start, param};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No one joins the thread; its end is published through the slot instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Small stacks that suit Windows do not suit every host library: never
  // go below 1 MiB.
  size_t size = std::max<size_t>(stackSize, 1u << 20);
  // Rounds up to a multiple of 64 KiB: a request of 0 becomes 1048576, and 1048577 becomes
  // 1114112.
  size = (size + 65535) & ~static_cast<size_t>(65535);
  pthread_attr_setstacksize(&attr, size);
  pthread_t th;
  int rc = pthread_create(&th, &attr, tl::ThreadMain, boot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete boot;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> g(ctl->mu);
    // The predicate also covers a thread that started before this wait began. Afterwards ctl->tid
    // is valid, even for a suspended thread.
    ctl->cv.wait(g, [&] { return ctl->started; });
  }
  HANDLE h = tl::AllocHandle(handleObj, sa && sa->bInheritHandle);
  if (threadId) *threadId = static_cast<DWORD>(ctl->tid);
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

void WINAPI ExitThread(DWORD code) {
  tl::CurrentThread& cur = tl::Current();
  if (cur.ours) throw tl::ThreadExitSignal{code};
  // pthread_exit runs the thread-local destructors, and ~CurrentThread copies this code into the
  // slot if the thread has one.
  cur.exitCode = code;
  pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE h, LPDWORD code) {
  if (!code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The pseudo handle names the caller, which is plainly still running, so no slot is looked up.
  if (h == tl::CurrentThreadPseudo()) {
    *code = STILL_ACTIVE;
    return TRUE;
  }
  auto o = std::dynamic_pointer_cast<tl::SyncObject>(tl::LookupHandle(h));
  if (!o || o->Kind() != tl::ObjKind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  tl::TableLock lock;
  tl::SlotData* s = lock.ok() ? tl::LiveSlot(o->Slot(), o->Serial()) : nullptr;
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *code = tl::SlotExitCodeLocked(s);
  return TRUE;
}

BOOL WINAPI TerminateThread(HANDLE h, DWORD) {
  bool isThread;
  // Only isThread matters here; it picks the error code below.
  tl::CtlOf(h, &isThread);
  // Killing a thread at an arbitrary point would leave locks and heaps
  // broken; the host offers no safe way.
  SetLastError(isThread ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
  return FALSE;
}

DWORD WINAPI ResumeThread(HANDLE h) {
  bool isThread;
  auto ctl = tl::CtlOf(h, &isThread);
  if (!isThread) return static_cast<DWORD>(-1);
  if (!ctl) return 0;
  std::lock_guard<std::mutex> g(ctl->mu);
  int prev = ctl->suspend;
  // Only the step from 1 to 0 wakes the thread. With a count of 2, the first call returns 2 and
  // wakes nothing, the second returns 1 and releases it. At 0 the count stays 0.
  if (ctl->suspend > 0 && --ctl->suspend == 0) {
    if (ctl->goFd >= 0) {
      char go = 1;
      ssize_t n = write(ctl->goFd, &go, 1);
      (void)n;
      close(ctl->goFd);
      ctl->goFd = -1;
    }
    ctl->cv.notify_all();
  }
  return static_cast<DWORD>(prev);
}

DWORD WINAPI SuspendThread(HANDLE h) {
  bool isThread;
  auto ctl = tl::CtlOf(h, &isThread);
  if (!isThread) return static_cast<DWORD>(-1);
  if (ctl) {
    std::lock_guard<std::mutex> g(ctl->mu);
    // A thread that has not run yet can be held further; a running thread
    // cannot be stopped safely on this host.
    if (ctl->suspend > 0) return static_cast<DWORD>(ctl->suspend++);
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return static_cast<DWORD>(-1);
}

HANDLE WINAPI GetCurrentThread(void) { return tl::CurrentThreadPseudo(); }

DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(tl::SelfTid()); }

DWORD WINAPI GetThreadId(HANDLE h) {
  if (h == tl::CurrentThreadPseudo()) return static_cast<DWORD>(tl::SelfTid());
  auto o = std::dynamic_pointer_cast<tl::SyncObject>(tl::LookupHandle(h));
  if (!o || o->Kind() != tl::ObjKind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A tid still 0 in the control block falls through to the slot.
  if (auto t = std::dynamic_pointer_cast<tl::ThreadObj>(o); t && t->Ctl() && t->Ctl()->tid)
    return static_cast<DWORD>(t->Ctl()->tid);
  tl::TableLock lock;
  tl::SlotData* s = lock.ok() ? tl::LiveSlot(o->Slot(), o->Serial()) : nullptr;
  if (!s) return 0;
  return static_cast<DWORD>(s->kind == static_cast<uint32_t>(tl::ObjKind::Process) ? s->pid : s->tid);
}

BOOL WINAPI SetThreadPriority(HANDLE h, int priority) {
  bool isThread;
  auto ctl = tl::CtlOf(h, &isThread);
  if (!isThread) return FALSE;
  if (!tl::ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The priority is only recorded, for GetThreadPriority to report. Without a control block the
  // call succeeds and stores nothing.
  if (ctl) {
    std::lock_guard<std::mutex> g(ctl->mu);
    ctl->priority = priority;
  }
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE h) {
  bool isThread;
  auto ctl = tl::CtlOf(h, &isThread);
  if (!isThread) return THREAD_PRIORITY_ERROR_RETURN;
  if (!ctl) return THREAD_PRIORITY_NORMAL;
  std::lock_guard<std::mutex> g(ctl->mu);
  return ctl->priority;
}

DWORD WINAPI TlsAlloc(void) {
  tl::TlsTable& t = tl::Tls();
  std::lock_guard<std::mutex> g(t.mu);
  for (DWORD i = 0; i < tl::kTlsSlots; ++i) {
    if (!t.used[i]) {
      t.used[i] = true;
      t.gen[i].fetch_add(1);  // every thread's old value of the index reads as null
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD i) {
  tl::TlsTable& t = tl::Tls();
  std::lock_guard<std::mutex> g(t.mu);
  if (i >= tl::kTlsSlots || !t.used[i]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t.used[i] = false;
  // Makes values stale as soon as the index is freed, not just when it is handed out again.
  t.gen[i].fetch_add(1);
  return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD i) {
  if (i >= tl::kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  tl::TlsValue& v = tl::ThreadTls()[i];
  // Null is also a legal stored value, so a cleared last error lets the caller tell it from a bad
  // index.
  SetLastError(ERROR_SUCCESS);
  return v.gen == tl::Tls().gen[i].load() ? v.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD i, LPVOID value) {
  if (i >= tl::kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tl::ThreadTls()[i] = {value, tl::Tls().gen[i].load()};
  return TRUE;
}

}  // extern "C"
