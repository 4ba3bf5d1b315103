// Threads, critical sections, interlocked operations and thread-local storage.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "windows.h"

namespace {

// Generous time-out for waits that must succeed (scaled milliseconds).
constexpr DWORD kLong = 1000000;

// The exit code is the low 32 bits of the parameter, so a test chooses the code by what it passes
// to CreateThread.
DWORD WINAPI ReturnParam(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// The code must come from ExitThread: if the call returned, the thread would end with 0 and the
// 0xDEADBEEF case would fail.
DWORD WINAPI ExitEarly(LPVOID p) {
  ExitThread(static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)));
  return 0;  // never reached
}

// Writes through the pointer from the new thread, so the caller's DWORD must outlive the thread
// and is read for its result only after a wait on it.
DWORD WINAPI ReportId(LPVOID p) {
  *static_cast<DWORD*>(p) = GetCurrentThreadId();
  return 0;
}

TEST(KernelThread, ExitCodesFromReturnAndExitThread) {
  struct Case {
    LPTHREAD_START_ROUTINE fn;
    uintptr_t param;
  };
  // STILL_ACTIVE itself is avoided as an exit code, since GetExitCodeThread could not then tell an
  // ended thread from a running one; the value just above it must come back as an ordinary code.
  for (Case c : {Case{ReturnParam, 42}, Case{ExitEarly, 0xDEADBEEF}, Case{ReturnParam, STILL_ACTIVE + 1}}) {
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, c.fn, reinterpret_cast<LPVOID>(c.param), 0, &tid);
    ASSERT_TRUE(t);
    EXPECT_NE(tid, 0u);
    // The wait has to come first, because until the thread ends the code read below would be
    // STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(t, kLong), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, static_cast<DWORD>(c.param));
    EXPECT_EQ(GetThreadId(t), tid);
    EXPECT_TRUE(CloseHandle(t));
  }
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread((HANDLE)(uintptr_t)0x7ff0, &code));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
}

TEST(KernelThread, SuspendedUntilResumedAndStillActiveMeanwhile) {
  DWORD seen = 0, tid = 0;
  HANDLE t = CreateThread(nullptr, 0, ReportId, &seen, CREATE_SUSPENDED, &tid);
  ASSERT_TRUE(t);
  EXPECT_EQ(WaitForSingleObject(t, 200), (DWORD)WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  EXPECT_EQ(seen, 0u);
  // Both calls return the count from before the change. Created suspended, the thread has count 1;
  // this call returns 1 and leaves 2, the next resume returns 2 and leaves 1, and the last returns
  // 1, leaves 0 and lets the thread run.
  EXPECT_EQ(SuspendThread(t), 1u);  // not yet run: can be held further
  EXPECT_EQ(ResumeThread(t), 2u);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(seen, tid);
  // Resuming a thread that has ended is no error: it reports a previous count of 0.
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_FALSE(TerminateThread(t, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
  CloseHandle(t);
}

TEST(KernelThread, PrioritiesAreRecorded) {
  // Kept suspended so the thread cannot end while its priority is read and changed.
  HANDLE t = CreateThread(nullptr, 0, ReturnParam, nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
  EXPECT_FALSE(SetThreadPriority(t, 7));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
  // Puts the test thread back to normal, as later tests may run on it.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(GetThreadPriority(ev), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // A suspended thread would never end, so it is released and waited for before its handle is
  // closed.
  ResumeThread(t);
  WaitForSingleObject(t, kLong);
  CloseHandle(t);
  CloseHandle(ev);
}

TEST(KernelCriticalSection, ExcludesRecursesAndTries) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // A plain long, so only the critical section prevents lost updates: 4 threads times 20000 rounds
  // must give exactly 80000.
  long counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);  // recursion
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 80000);

  EnterCriticalSection(&cs);
  // The owner's try succeeds by recursion, making the depth 2, which is why two leaves follow
  // before another thread can enter.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Starts TRUE so that the FALSE checked below can only come from the thread.
  BOOL other = TRUE;
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);  // not the owner: ignored
  }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
  EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(KernelInterlocked, ReturnValuesAndAtomicity) {
  // Increment and decrement return the new value, while exchange, add and compare-exchange return
  // the old one: 9 plus 3 returns 9 and leaves 12.
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  LONG big = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&big), (LONG)0x80000000);  // wraps like the platform
  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  // The comparand is the last argument: p holds &b, not &a, so nothing is stored and &b is
  // returned.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
  EXPECT_EQ(p, &a);

  LONG shared = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 50000; ++k) InterlockedIncrement(&shared);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(shared, 200000);
}

TEST(KernelTls, PerThreadValuesAndFreshIndices) {
  DWORD i = TlsAlloc();
  ASSERT_NE(i, TLS_OUT_OF_INDEXES);
  EXPECT_EQ(TlsGetValue(i), nullptr);
  int x;
  EXPECT_TRUE(TlsSetValue(i, &x));
  // Starts non-null, so the null seen afterwards must have been read by the other thread.
  void* other = &x;
  std::thread([&] { other = TlsGetValue(i); }).join();
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(TlsGetValue(i), &x);
  EXPECT_TRUE(TlsFree(i));
  EXPECT_FALSE(TlsFree(i));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  DWORD j = TlsAlloc();
  EXPECT_EQ(TlsGetValue(j), nullptr);  // a reused index starts empty
  TlsFree(j);
  // Null is also the value of an unset index, so the last error is what shows that this index was
  // refused.
  EXPECT_EQ(TlsGetValue(5000), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

}  // namespace
