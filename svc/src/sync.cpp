// Threads, semaphores, mutexes, time and the queue.
#include <windows.h>

#include "internal.h"
#include "zysrvc.h"

namespace zysrvc {

// Wraps Win32 threads, semaphores, mutexes and time so that most calls report a ZYSRVC status, and
// builds a bounded first-in, first-out queue on top. In the queue the semaphore counts stored
// items and the mutex guards the indexes and the count. A put stores the item and then signals; a
// get takes a signal first and the mutex second.
WORD WaitStatus(HANDLE h, DWORD timeout) {
  switch (WaitForSingleObject(h, timeout)) {
    case WAIT_OBJECT_0:
    // An abandoned mutex now belongs to the waiter, who must release it like any other, so this
    // counts as success.
    case WAIT_ABANDONED:
      return ZYSRVC_OK;
    case WAIT_TIMEOUT:
      return ZYSRVC_ERR_TIMEOUT;
    default:
      return ZYSRVC_ERR_WAIT;
  }
}

WORD CloseStatus(HANDLE h) { return CloseHandle(h) ? ZYSRVC_OK : ZYSRVC_ERR_CLOSE; }

}  // namespace zysrvc

using zysrvc::CloseStatus;
using zysrvc::WaitStatus;

TL_EXPORT HANDLE WINAPI ZySrvcThreadCreate(ZYSRVC_THREAD_PROC proc, LPVOID param) {
  if (!proc) return nullptr;
  DWORD id = 0;
  return CreateThread(nullptr, 0, proc, param, 0, &id);
}

TL_EXPORT HANDLE WINAPI ZySrvcThreadCreateEx(ZYSRVC_THREAD_PROC proc, LPVOID param, DWORD /*reserved*/) {
  return ZySrvcThreadCreate(proc, param);
}

// Closing the handle does not stop the thread; it runs on until its procedure returns.
TL_EXPORT WORD WINAPI ZySrvcThreadDestroy(HANDLE thread) { return CloseStatus(thread); }

TL_EXPORT WORD WINAPI ZySrvcThreadRelinquish(DWORD ms) {
  Sleep(ms);
  return ZYSRVC_OK;
}

TL_EXPORT HANDLE WINAPI ZySrvcSemCreate(DWORD maxCount) {
  // The Win32 count is a signed LONG, hence the upper limit. The semaphore starts at 0, so a take
  // waits until something signals.
  if (maxCount == 0 || maxCount > 0x7FFFFFFFu) return nullptr;
  return CreateSemaphoreA(nullptr, 0, static_cast<LONG>(maxCount), nullptr);
}

TL_EXPORT WORD WINAPI ZySrvcSemDestroy(HANDLE sem) { return CloseStatus(sem); }

TL_EXPORT WORD WINAPI ZySrvcSemSignal(HANDLE sem) {
  // Fails, leaving the count as it was, when the semaphore is already at its maximum.
  return ReleaseSemaphore(sem, 1, nullptr) ? ZYSRVC_OK : ZYSRVC_ERR_WAIT;
}

TL_EXPORT WORD WINAPI ZySrvcSemTake(HANDLE sem, DWORD timeout) { return WaitStatus(sem, timeout); }

TL_EXPORT HANDLE WINAPI ZySrvcMutexCreate(void) { return CreateMutexA(nullptr, FALSE, nullptr); }

TL_EXPORT WORD WINAPI ZySrvcMutexDestroy(HANDLE mutex) { return CloseStatus(mutex); }

TL_EXPORT WORD WINAPI ZySrvcMutexTake(HANDLE mutex, DWORD timeout) { return WaitStatus(mutex, timeout); }

TL_EXPORT WORD WINAPI ZySrvcMutexRelease(HANDLE mutex) { return ReleaseMutex(mutex) ? ZYSRVC_OK : ZYSRVC_ERR_WAIT; }

// Wraps to 0 after about 49.7 days, so compare times by unsigned subtraction.
TL_EXPORT DWORD WINAPI ZySrvcGetTime(void) { return GetTickCount(); }

TL_EXPORT WORD WINAPI ZySrvcIsNT(void) {
  // Computed once; two threads racing here compute the same answer.
  static const WORD isNT = [] {
    OSVERSIONINFOA vi = {};
    vi.dwOSVersionInfoSize = sizeof(vi);
    return static_cast<WORD>(GetVersionExA(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0);
  }();
  return isNT;
}

// ---- queue ----

TL_EXPORT PZYQUEUE WINAPI ZySrvcQueueCreate(WORD capacity) {
  if (capacity == 0) return nullptr;
  auto* q = static_cast<PZYQUEUE>(ZySrvcMemAlloc(0, sizeof(ZYQUEUE)));
  if (!q) return nullptr;
  q->Capacity = capacity;
  q->Items = static_cast<ZYQITEM*>(ZySrvcMemAlloc(0, static_cast<DWORD>(capacity) * sizeof(ZYQITEM)));
  // Each step runs only if the one before succeeded, so a null Mutex below stands for a failure of
  // any of them. This, and the indexes and count that are not set here, relies on ZySrvcMemAlloc
  // returning zeroed memory.
  if (q->Items) q->Semaphore = ZySrvcSemCreate(capacity);
  if (q->Semaphore) q->Mutex = ZySrvcMutexCreate();
  if (!q->Mutex) {
    ZySrvcQueueDestroy(q);
    return nullptr;
  }
  return q;
}

// No other thread may still be using the queue, since its mutex and memory go away here.
TL_EXPORT WORD WINAPI ZySrvcQueueDestroy(PZYQUEUE q) {
  if (!q) return ZYSRVC_ERR_NULL_OBJECT;
  if (q->Items) ZySrvcMemFree(q->Items);
  if (q->Semaphore) CloseHandle(q->Semaphore);
  if (q->Mutex) CloseHandle(q->Mutex);
  ZySrvcMemFree(q);
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcQueuePut(PZYQUEUE q, WORD first, WORD second, DWORD third) {
  if (!q) return ZYSRVC_ERR_NULL_OBJECT;
  WORD st = WaitStatus(q->Mutex, INFINITE);
  if (st != ZYSRVC_OK) return st;
  // A full queue is refused at once; a put does not wait for room.
  if (q->Count >= q->Capacity) {
    ReleaseMutex(q->Mutex);
    return ZYSRVC_ERR_QUEUE_FULL;
  }
  q->Items[q->PutIndex] = ZYQITEM{first, second, third};
  // With capacity 3 the index runs 0, 1, 2, 0.
  q->PutIndex = static_cast<WORD>(q->PutIndex + 1 == q->Capacity ? 0 : q->PutIndex + 1);
  ++q->Count;
  // Signalled only after the item and count are stored. Signals never outnumber items, so the
  // semaphore's maximum, the capacity, is not exceeded.
  ReleaseSemaphore(q->Semaphore, 1, nullptr);
  ReleaseMutex(q->Mutex);
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcQueueGet(PZYQUEUE q, PZYQITEM item, DWORD timeout) {
  if (!q) return ZYSRVC_ERR_NULL_OBJECT;
  if (!item) return ZYSRVC_ERR_ARGUMENT;
  // Waited for before the mutex is taken; sleeping here with the mutex held would keep out the put
  // that has to wake this thread.
  WORD st = WaitStatus(q->Semaphore, timeout);
  if (st != ZYSRVC_OK) return st;
  st = WaitStatus(q->Mutex, INFINITE);
  if (st != ZYSRVC_OK) return st;
  if (q->Count == 0) {
    ReleaseMutex(q->Mutex);
    return ZYSRVC_ERR_QUEUE_EMPTY;
  }
  *item = q->Items[q->GetIndex];
  q->GetIndex = static_cast<WORD>(q->GetIndex + 1 == q->Capacity ? 0 : q->GetIndex + 1);
  --q->Count;
  ReleaseMutex(q->Mutex);
  return ZYSRVC_OK;
}
