// Critical sections (a futex lock word inside the caller's record) and the
// interlocked operations.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "internal/kobjects.h"
#include "windows.h"

namespace {

// LockCount serves as the futex word, so it holds one of the three lock states used in
// EnterCriticalSection, not a number of waiters.
LONG* Word(LPCRITICAL_SECTION cs) { return &cs->LockCount; }

// The kernel puts the thread to sleep only while *addr still equals val, so a release just before
// the call makes it return at once instead of losing the wake. It can also return early, so the
// caller must check the word again.
void FutexWait(LONG* addr, LONG val) {
  syscall(SYS_futex, reinterpret_cast<int*>(addr), FUTEX_WAIT_PRIVATE, val, nullptr, nullptr, 0);
}

void FutexWake(LONG* addr) {
  syscall(SYS_futex, reinterpret_cast<int*>(addr), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

HANDLE Owner(LPCRITICAL_SECTION cs) { return __atomic_load_n(&cs->OwningThread, __ATOMIC_ACQUIRE); }

HANDLE Me() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(tl::SelfTid())); }

bool TryLock(LONG* w) {
  LONG expected = 0;
  return __atomic_compare_exchange_n(w, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// Call this only after winning the lock word. RecursionCount can then be a plain write, because
// just the owning thread changes it.
void Acquired(LPCRITICAL_SECTION cs) {
  __atomic_store_n(&cs->OwningThread, Me(), __ATOMIC_RELEASE);
  cs->RecursionCount = 1;
}

}  // namespace

extern "C" {

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  *cs = CRITICAL_SECTION{};
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin) {
  if (!cs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *cs = CRITICAL_SECTION{};
  // The low 24 bits are the count, so 0x80000FA0 gives 4000 spins.
  cs->SpinCount = spin & 0x00FFFFFFu;
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  // This needs no lock: a thread stores only its own id here and clears it on its last leave, so a
  // match proves that the caller is the owner.
  if (Owner(cs) == Me()) {
    ++cs->RecursionCount;
    return;
  }
  LONG* w = Word(cs);
  for (ULONG_PTR i = 0; i < cs->SpinCount; ++i) {
    if (TryLock(w)) {
      Acquired(cs);
      return;
    }
    sched_yield();
  }
  // 0 free, 1 held, 2 held with sleepers.
  LONG c = 0;
  if (!__atomic_compare_exchange_n(w, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    // Writing 2 before sleeping tells the leaving thread that a wake is due. A woken thread also
    // takes the lock as 2, since others may still sleep; at worst that costs one needless wake.
    if (c != 2) c = __atomic_exchange_n(w, 2, __ATOMIC_ACQUIRE);
    while (c != 0) {
      FutexWait(w, 2);
      c = __atomic_exchange_n(w, 2, __ATOMIC_ACQUIRE);
    }
  }
  Acquired(cs);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return FALSE;
  if (Owner(cs) == Me()) {
    ++cs->RecursionCount;
    return TRUE;
  }
  if (!TryLock(Word(cs))) return FALSE;
  Acquired(cs);
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Leaving a section the caller does not hold would corrupt it: ignored.
  if (!cs || Owner(cs) != Me() || cs->RecursionCount <= 0) return;
  if (--cs->RecursionCount > 0) return;
  // The owner is cleared before the word is released. In the other order the next thread could
  // take the lock and have its id overwritten with null.
  __atomic_store_n(&cs->OwningThread, static_cast<HANDLE>(nullptr), __ATOMIC_RELEASE);
  if (__atomic_exchange_n(Word(cs), 0, __ATOMIC_RELEASE) == 2) FutexWake(Word(cs));
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) *cs = CRITICAL_SECTION{};
}

LONG WINAPI InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }

LONG WINAPI InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }

LONG WINAPI InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }

LONG WINAPI InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }

// A failed exchange writes the value found into comparand, and a successful one leaves it equal to
// the old value, so both return what *p held before. With *p = 5 and comparand 3, the result is 5
// and *p stays 5.
LONG WINAPI InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

PVOID WINAPI InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}

PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

}  // extern "C"
