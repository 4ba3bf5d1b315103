// Zero-copy ring buffer: one writer and one reader hand each other extents of
// the buffer under the ring's mutex; each side sleeps on its own semaphore
// (at most one signal) until the other side's commit meets what it asked for.
// A side first watches the ring briefly without the mutex, and a commit
// signals only a side that has left the mutex to wait, so that a stream that
// keeps both sides busy costs two mutex calls per extent and per commit. How
// long a side watches adapts to the other side's pace (see SpinUntil).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "internal.h"
#include "zysrvc.h"

namespace {

// Takes the ring's mutex. Each side holds it only for a few field updates,
// so a busy mutex is tried again for a short while before the caller sleeps.
bool TakeMutex(HANDLE m);

// Holds the ring's mutex for one scope.
class Guard {
 public:
  explicit Guard(PZC z) : m_(z->Mutex), ok_(TakeMutex(m_)) {}
  ~Guard() { Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool Ok() const { return ok_; }
  void Unlock() {
    if (ok_) ReleaseMutex(m_);
    ok_ = false;
  }
  bool Relock() { return ok_ = TakeMutex(m_); }

 private:
  HANDLE m_;
  bool ok_;
};

// Count and flags are also read without the mutex (ZySrvcZCCount, and a
// side that spins before it sleeps), so every access to them is atomic.
DWORD LoadCount(PZC z) { return __atomic_load_n(&z->Count, __ATOMIC_ACQUIRE); }
void StoreCount(PZC z, DWORD v) { __atomic_store_n(&z->Count, v, __ATOMIC_RELEASE); }
WORD LoadFlags(PZC z) { return __atomic_load_n(&z->Flags, __ATOMIC_ACQUIRE); }
void SetFlags(PZC z, WORD bits) { __atomic_fetch_or(&z->Flags, bits, __ATOMIC_RELEASE); }
void ClearFlags(PZC z, WORD bits) { __atomic_fetch_and(&z->Flags, static_cast<WORD>(~bits), __ATOMIC_RELEASE); }

// Waking a sleeping thread costs tens of microseconds, more than moving a
// large extent, so a side that would wait first watches the ring for a short
// while without the mutex: at most kSpinRounds pauses (tens of microseconds).
// Each side keeps its own budget of rounds, which follows what its waits
// were: a wait that the watch ended, or a sleep short enough for a whole
// watch to have covered it, doubles the budget (up to kSpinRounds); a longer
// sleep quarters it. A side whose other side is slow (a device that sends a
// block every few milliseconds) so soon sleeps at once instead of burning a
// watch on each wait, and one whose other side keeps pace keeps watching.
constexpr int kSpinRounds = 4000;
constexpr int kSpinStep = 64;
constexpr std::chrono::nanoseconds kShortSleep(100000);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

constexpr int kMutexTries = 64;

bool TakeMutex(HANDLE m) {
  for (int i = 0; i < kMutexTries; ++i) {
    WORD st = zysrvc::WaitStatus(m, 0);
    if (st != ZYSRVC_ERR_TIMEOUT) return st == ZYSRVC_OK;
    CpuRelax();
  }
  return zysrvc::WaitStatus(m, INFINITE) == ZYSRVC_OK;
}

// Each semaphore holds at most one signal. Under the mutex the ring notes
// whether it may hold one, so that a side neither signals twice nor discards
// a signal that is not there. Only the side that sleeps on a semaphore takes
// its signal outside the mutex; it clears the note when it relocks.
void Signal(HANDLE sem, WORD* signalled) {
  if (*signalled) return;
  ReleaseSemaphore(sem, 1, nullptr);
  *signalled = 1;
}

void DiscardStale(HANDLE sem, WORD* signalled) {
  if (!*signalled) return;
  WaitForSingleObject(sem, 0);
  *signalled = 0;
}

DWORD Advance(DWORD index, DWORD length, DWORD size) {
  DWORD next = index + length;  // index < size and length <= size, both below 2^31
  return next >= size ? next - size : next;
}

// A side's budget is read and changed only by that side, atomically all the
// same (a test may hand a side from one thread to another between calls).
void GrowSpin(WORD* budget) {
  int v = __atomic_load_n(budget, __ATOMIC_RELAXED);
  __atomic_store_n(budget, static_cast<WORD>(std::min(kSpinRounds, 2 * v + kSpinStep)), __ATOMIC_RELAXED);
}
void ShrinkSpin(WORD* budget) {
  __atomic_store_n(budget, static_cast<WORD>(__atomic_load_n(budget, __ATOMIC_RELAXED) / 4), __ATOMIC_RELAXED);
}

// Watches the ring without the mutex until ready() or the side's budget of
// rounds ends; a watch that ended with ready() grows the budget.
template <class Ready>
void SpinUntil(DWORD timeout, WORD* budget, Ready ready) {
  if (timeout == 0 || ready()) return;
  const int rounds = __atomic_load_n(budget, __ATOMIC_RELAXED);
  for (int i = 0; i < rounds; ++i) {
    CpuRelax();
    if (ready()) {
      GrowSpin(budget);
      return;
    }
  }
}

// Sleeps on a side's semaphore for at most `timeout`; true when it took the
// signal. A sleep that a whole watch would have covered grows the side's
// budget, any other (and a time-out) shrinks it; a call that may not wait
// leaves it.
bool SleepOnSide(HANDLE sem, DWORD timeout, WORD* budget) {
  if (timeout == 0) return WaitForSingleObject(sem, 0) == WAIT_OBJECT_0;  // a look, no wait
  const auto start = std::chrono::steady_clock::now();
  const bool taken = WaitForSingleObject(sem, timeout) == WAIT_OBJECT_0;
  if (taken && std::chrono::steady_clock::now() - start < kShortSleep)
    GrowSpin(budget);
  else
    ShrinkSpin(budget);
  return taken;
}

}  // namespace

TL_EXPORT WORD WINAPI ZySrvcZCCreate(PZC* ring, DWORD size, LPVOID buffer) {
  if (!ring) return ZYSRVC_ERR_ARGUMENT;
  *ring = nullptr;
  if (size == 0 || size > 0x7FFFFFFFu) return ZYSRVC_ERR_ARGUMENT;
  auto* z = static_cast<PZC>(ZySrvcMemAlloc(0, sizeof(ZC)));
  if (!z) return ZYSRVC_ERR_NO_MEMORY;
  z->Size = size;
  if (buffer) {
    z->Buffer = static_cast<BYTE*>(buffer);
  } else {
    z->Buffer = static_cast<BYTE*>(ZySrvcMemAlloc(0, size));
    if (!z->Buffer) {
      ZySrvcZCDestroy(z);
      return ZYSRVC_ERR_NO_MEMORY;
    }
    z->Flags = ZC_FLAG_OWN_BUFFER;
  }
  z->ReaderSpin = z->WriterSpin = kSpinRounds;
  z->Mutex = CreateMutexA(nullptr, FALSE, nullptr);
  z->DataSem = z->Mutex ? CreateSemaphoreA(nullptr, 0, 1, nullptr) : nullptr;
  z->SpaceSem = z->DataSem ? CreateSemaphoreA(nullptr, 0, 1, nullptr) : nullptr;
  if (!z->SpaceSem) {
    ZySrvcZCDestroy(z);
    return ZYSRVC_ERR_KERNEL_OBJECT;
  }
  ZySrvcZCReset(z);
  *ring = z;
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCDestroy(PZC z) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  if ((z->Flags & ZC_FLAG_OWN_BUFFER) && z->Buffer) ZySrvcMemFree(z->Buffer);
  if (z->Mutex) CloseHandle(z->Mutex);
  if (z->DataSem) CloseHandle(z->DataSem);
  if (z->SpaceSem) CloseHandle(z->SpaceSem);
  ZySrvcMemFree(z);
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCReset(PZC z) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  Guard g(z);
  if (!g.Ok()) return ZYSRVC_ERR_WAIT;
  ClearFlags(z, ZC_FLAG_END_OF_DATA | ZC_FLAG_ABORTED);
  StoreCount(z, 0);
  z->PutIndex = 0;
  z->GetIndex = 0;
  z->PutExtent = 0;
  z->GetExtent = 0;
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCPutExtent(PZC z, LPBYTE* space, LPDWORD length, DWORD wanted, DWORD timeout) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  if (!space || !length) return ZYSRVC_ERR_ARGUMENT;
  // Only the writer moves the put index, so it may watch for room unlocked.
  SpinUntil(timeout, &z->WriterSpin, [z, want = std::min(wanted, z->Size - z->PutIndex)] {
    return want <= z->Size - LoadCount(z) || (LoadFlags(z) & (ZC_FLAG_ABORTED | ZC_FLAG_END_OF_DATA));
  });
  Guard g(z);
  if (!g.Ok()) return ZYSRVC_ERR_WAIT;
  if (LoadFlags(z) & ZC_FLAG_END_OF_DATA) return ZYSRVC_ERR_END_OF_DATA;
  DiscardStale(z->SpaceSem, &z->SpaceSignalled);
  const DWORD want = z->WriterWanted = std::min(wanted, z->Size - z->PutIndex);
  z->PutExtent = 0;
  auto ready = [z, want] { return want <= z->Size - LoadCount(z) || (LoadFlags(z) & ZC_FLAG_ABORTED); };
  if (!ready()) {
    z->WriterWaiting = 1;
    g.Unlock();
    const bool taken = SleepOnSide(z->SpaceSem, timeout, &z->WriterSpin);  // a time-out gives a short extent
    if (!g.Relock()) return ZYSRVC_ERR_WAIT;
    z->WriterWaiting = 0;
    if (taken) z->SpaceSignalled = 0;
  }
  if (LoadFlags(z) & ZC_FLAG_ABORTED) return ZYSRVC_ERR_WAIT;
  z->PutExtent = std::min(z->WriterWanted, z->Size - LoadCount(z));
  *space = z->Buffer + z->PutIndex;
  *length = z->PutExtent;
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCPutCommit(PZC z, DWORD length, WORD last) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  Guard g(z);
  if (!g.Ok()) return ZYSRVC_ERR_WAIT;
  const DWORD count = LoadCount(z);
  // Only bytes of the extent handed out can be committed (length 0 never needs one).
  if (length > z->Size - count || length > z->PutExtent) return ZYSRVC_ERR_ARGUMENT;
  if (LoadFlags(z) & ZC_FLAG_END_OF_DATA) return ZYSRVC_ERR_END_OF_DATA;
  z->PutIndex = Advance(z->PutIndex, length, z->Size);
  z->PutExtent -= length;
  // A reader that is not waiting would only discard the signal.
  if ((count + length >= z->ReaderWanted || (last & 1)) && z->ReaderWaiting) Signal(z->DataSem, &z->DataSignalled);
  StoreCount(z, count + length);
  if (last & 1) SetFlags(z, ZC_FLAG_END_OF_DATA);
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCGetExtent(PZC z, LPBYTE* data, LPDWORD length, DWORD wanted, DWORD timeout,
                                        LPWORD endFlag) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  if (!data || !length) return ZYSRVC_ERR_ARGUMENT;
  // Only the reader moves the get index, so it may watch for data unlocked.
  SpinUntil(timeout, &z->ReaderSpin, [z, want = std::min(wanted, z->Size - z->GetIndex)] {
    return want <= LoadCount(z) || (LoadFlags(z) & (ZC_FLAG_END_OF_DATA | ZC_FLAG_ABORTED));
  });
  Guard g(z);
  if (!g.Ok()) return ZYSRVC_ERR_WAIT;
  DiscardStale(z->DataSem, &z->DataSignalled);
  const DWORD want = z->ReaderWanted = std::min(wanted, z->Size - z->GetIndex);
  z->GetExtent = 0;
  auto ready = [z, want] {
    return want <= LoadCount(z) || (LoadFlags(z) & (ZC_FLAG_END_OF_DATA | ZC_FLAG_ABORTED)) != 0;
  };
  if (!ready()) {
    z->ReaderWaiting = 1;
    g.Unlock();
    const bool taken = SleepOnSide(z->DataSem, timeout, &z->ReaderSpin);  // a time-out gives a short extent
    if (!g.Relock()) return ZYSRVC_ERR_WAIT;
    z->ReaderWaiting = 0;
    if (taken) z->DataSignalled = 0;
  }
  if (LoadFlags(z) & ZC_FLAG_ABORTED) return ZYSRVC_ERR_WAIT;
  const DWORD count = LoadCount(z);
  z->GetExtent = std::min(z->ReaderWanted, count);
  *data = z->Buffer + z->GetIndex;
  *length = z->GetExtent;
  if (endFlag) *endFlag = (LoadFlags(z) & ZC_FLAG_END_OF_DATA) && z->GetExtent == count ? 1 : 0;
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCGetCommit(PZC z, DWORD length) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  Guard g(z);
  if (!g.Ok()) return ZYSRVC_ERR_WAIT;
  const DWORD count = LoadCount(z);
  if (length > count || length > z->GetExtent) return ZYSRVC_ERR_ARGUMENT;
  z->GetIndex = Advance(z->GetIndex, length, z->Size);
  z->GetExtent -= length;
  if (z->Size - (count - length) >= z->WriterWanted && z->WriterWaiting) Signal(z->SpaceSem, &z->SpaceSignalled);
  StoreCount(z, count - length);
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCPut(PZC z, LPCVOID source, DWORD length, WORD flags) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  if (!source) return ZYSRVC_ERR_ARGUMENT;
  const BYTE* src = static_cast<const BYTE*>(source);
  while (length > 0) {
    LPBYTE space = nullptr;
    DWORD n = 0;
    WORD st = ZySrvcZCPutExtent(z, &space, &n, length, INFINITE);
    if (st != ZYSRVC_OK) return st;
    if (n == 0) return ZYSRVC_ERR_WAIT;  // an unlimited wait came back empty: it failed
    std::memcpy(space, src, n);
    src += n;
    length -= n;
    st = ZySrvcZCPutCommit(z, n, (flags & 1) && length == 0 ? 1 : 0);
    if (st != ZYSRVC_OK) return st;
  }
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCGet(PZC z, LPVOID dest, DWORD length, LPDWORD countRead, LPWORD endFlag) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  if (!dest) return ZYSRVC_ERR_ARGUMENT;
  if (countRead) *countRead = 0;
  BYTE* dst = static_cast<BYTE*>(dest);
  WORD end = 0;
  do {
    LPBYTE data = nullptr;
    DWORD n = 0;
    WORD st = ZySrvcZCGetExtent(z, &data, &n, length, INFINITE, &end);
    if (st != ZYSRVC_OK) return st;
    if (n == 0 && length > 0 && !end) return ZYSRVC_ERR_WAIT;  // an unlimited wait came back empty
    std::memcpy(dst, data, n);
    dst += n;
    if (countRead) *countRead += n;
    st = ZySrvcZCGetCommit(z, n);
    if (st != ZYSRVC_OK) return st;
    length -= n;
  } while (length > 0 && !end);
  if (endFlag) *endFlag = end;
  return ZYSRVC_OK;
}

TL_EXPORT WORD WINAPI ZySrvcZCAbort(PZC z) {
  if (!z) return ZYSRVC_ERR_NULL_OBJECT;
  Guard g(z);
  if (!g.Ok()) return ZYSRVC_ERR_WAIT;
  Signal(z->DataSem, &z->DataSignalled);
  Signal(z->SpaceSem, &z->SpaceSignalled);
  SetFlags(z, ZC_FLAG_ABORTED);
  return ZYSRVC_OK;
}

TL_EXPORT DWORD WINAPI ZySrvcZCSize(PZC z) { return z ? z->Size : 0; }

TL_EXPORT DWORD WINAPI ZySrvcZCCount(PZC z) { return z ? LoadCount(z) : 0; }
