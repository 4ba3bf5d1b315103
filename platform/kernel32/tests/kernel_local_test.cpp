// Unnamed objects used within one process take a fast path of their own and
// move to the shared table when waited on with other objects or handed to a
// child. These tests check that every state and every sleeping waiter
// crosses that move unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "windows.h"

namespace {

constexpr DWORD kLong = 1000000;  // scaled milliseconds

struct Handles {
  std::vector<HANDLE> list;
  HANDLE operator()(HANDLE h) {
    if (h) list.push_back(h);
    return h;
  }
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
};

// Moves obj to the shared table by a wait-any on it and a reset event,
// which must time out (obj not signalled).
void Promote(HANDLE obj) {
  HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE pair[2] = {obj, other};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), (DWORD)WAIT_TIMEOUT);
  CloseHandle(other);
}

struct SleeperCase {
  const char* what;
  std::function<HANDLE()> make;         // object nobody can take yet
  std::function<void(HANDLE)> release;  // makes it available to one waiter
  DWORD expected;
  bool repeat = false;  // a pulse before the waiter sleeps is lost: pulse until it wakes
};

// A thread sleeps on a local object; the object is promoted under it; the
// release that follows on the shared slot still wakes it with the result.
TEST(KernelLocal, SleeperCarriesOnAcrossPromotion) {
  std::atomic<bool> ownerGo{false};
  std::thread owner;
  const SleeperCase cases[] = {
      {"auto event", [] { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }, [](HANDLE h) { SetEvent(h); },
       WAIT_OBJECT_0},
      {"manual event pulsed", [] { return CreateEventA(nullptr, TRUE, FALSE, nullptr); },
       [](HANDLE h) { PulseEvent(h); }, WAIT_OBJECT_0, true},
      {"auto event pulsed", [] { return CreateEventA(nullptr, FALSE, FALSE, nullptr); },
       [](HANDLE h) { PulseEvent(h); }, WAIT_OBJECT_0, true},
      {"semaphore", [] { return CreateSemaphoreA(nullptr, 0, 3, nullptr); },
       [](HANDLE h) { ReleaseSemaphore(h, 1, nullptr); }, WAIT_OBJECT_0},
      {"mutex owned by a thread that ends",
       [&] {
         HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
         std::atomic<bool> taken{false};
         owner = std::thread([&, m] {
           WaitForSingleObject(m, INFINITE);
           taken = true;
           while (!ownerGo) Sleep(1);
         });
         while (!taken) Sleep(1);
         return m;
       },
       [&](HANDLE) {
         ownerGo = true;
         owner.join();
       },
       WAIT_ABANDONED},
  };
  for (const SleeperCase& c : cases) {
    SCOPED_TRACE(c.what);
    Handles H;
    HANDLE h = H(c.make());
    ASSERT_TRUE(h);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      result = WaitForSingleObject(h, kLong);
      done = true;
    });
    Sleep(2000);  // the waiter sleeps on the local object
    Promote(h);
    Sleep(2000);
    EXPECT_FALSE(done.load());
    c.release(h);
    while (c.repeat && !done) {
      Sleep(100);
      c.release(h);
    }
    waiter.join();
    EXPECT_EQ(result.load(), c.expected);
    // Taken exactly once: nothing is left for a second waiter.
    if (c.expected == WAIT_OBJECT_0) {
      EXPECT_EQ(WaitForSingleObject(h, 0), (DWORD)WAIT_TIMEOUT);
    } else {
      // The waiter took the mutex on the shared slot and ended owning it.
      EXPECT_EQ(WaitForSingleObject(h, 0), (DWORD)WAIT_ABANDONED);
      EXPECT_TRUE(ReleaseMutex(h));
    }
  }
}

// State made on the local object is the state of the shared slot.
TEST(KernelLocal, StateMovesWithPromotion) {
  Handles H;
  // Semaphore: count and maximum.
  HANDLE s = H(CreateSemaphoreA(nullptr, 1, 2, nullptr));
  ASSERT_TRUE(s);
  LONG prev = -1;
  ASSERT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 1);
  HANDLE busy = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE pair[2] = {busy, s};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);  // promoted, takes one
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_POSTS);

  // Events: signalled and reset state, manual and auto.
  HANDLE setManual = H(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  HANDLE setAuto = H(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  HANDLE all[2] = {setManual, setAuto};
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(setManual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(setAuto, 0), (DWORD)WAIT_TIMEOUT);

  // Mutex: owner and recursion.
  HANDLE m = H(CreateMutexA(nullptr, TRUE, nullptr));
  ASSERT_TRUE(m);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion 2
  std::thread([&] {
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
    Promote(m);  // not takeable by this thread
  }).join();
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
}

// A thread that ends owning a mutex abandons it whether or not the mutex
// moved to the shared table while it was owned.
TEST(KernelLocal, AbandonmentBeforeAndAfterPromotion) {
  for (bool promote : {false, true}) {
    SCOPED_TRACE(promote ? "promoted while owned" : "local");
    Handles H;
    HANDLE m = H(CreateMutexA(nullptr, FALSE, nullptr));
    std::thread([&] {
      ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
      ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    }).join();
    if (promote) {
      // The owner is gone already; promote through a fresh owner.
      std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), (DWORD)WAIT_ABANDONED); }).join();
    }
    HANDLE ev = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread owner([&] {
      EXPECT_EQ(WaitForSingleObject(m, kLong), (DWORD)WAIT_ABANDONED);
      if (promote) {
        HANDLE pair[2] = {ev, m};
        EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);  // promotes, recursion 2
      }
    });
    owner.join();
    EXPECT_EQ(WaitForSingleObject(m, kLong), (DWORD)WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // reported once
    EXPECT_TRUE(ReleaseMutex(m));
  }
}

// Duplicates name one object, before and after promotion.
TEST(KernelLocal, DuplicatesShareTheObject) {
  Handles H;
  HANDLE s = H(CreateSemaphoreA(nullptr, 0, 5, nullptr));
  HANDLE d = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), s, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS));
  H(d);
  ASSERT_TRUE(ReleaseSemaphore(d, 2, nullptr));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  HANDLE both[2] = {s, d};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);  // the same object twice
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(d, 0), (DWORD)WAIT_TIMEOUT);
  // Closing the original keeps the object for the duplicate.
  LONG prev = -1;
  ASSERT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  HANDLE d2 = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), d, GetCurrentProcess(), &d2, 0, FALSE, DUPLICATE_SAME_ACCESS));
  H(d2);
  ASSERT_TRUE(ReleaseSemaphore(d2, 1, &prev));
  EXPECT_EQ(prev, 1);
}

// Signal-and-wait and the wait-any index rules hold over local and shared
// objects together.
TEST(KernelLocal, MixedWaits) {
  Handles H;
  HANDLE named = H(CreateEventA(nullptr, TRUE, FALSE, "Global\\KernelLocalMixed"));
  HANDLE local = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE sem = H(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  ASSERT_TRUE(named && local && sem);
  HANDLE objs[3] = {named, local, sem};
  EXPECT_EQ(WaitForMultipleObjects(3, objs, FALSE, 0), (DWORD)WAIT_TIMEOUT);
  SetEvent(local);
  ReleaseSemaphore(sem, 1, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, objs, FALSE, 0), WAIT_OBJECT_0 + 1);  // lowest index
  EXPECT_EQ(WaitForMultipleObjects(3, objs, TRUE, 50), (DWORD)WAIT_TIMEOUT);
  SetEvent(named);
  EXPECT_EQ(WaitForMultipleObjects(3, objs, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), (DWORD)WAIT_TIMEOUT);  // taken by the wait-all

  HANDLE m = H(CreateMutexA(nullptr, TRUE, nullptr));
  HANDLE ev = H(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  std::thread t([&] {
    EXPECT_EQ(WaitForSingleObject(m, kLong), WAIT_OBJECT_0);
    SetEvent(ev);
    ReleaseMutex(m);
  });
  EXPECT_EQ(SignalObjectAndWait(m, ev, kLong, FALSE), WAIT_OBJECT_0);
  t.join();
}

}  // namespace

// A thread that used a handle keeps it in its lookup cache; once the handle
// is closed elsewhere, that thread must see the close, and a new object given
// the same number, never the old one.
TEST(KernelLocalCache, OtherThreadsSeeACloseAndANumberReused) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  std::promise<void> used, replaced;
  std::future<void> replacedF = replaced.get_future();
  DWORD afterClose = 0, afterCloseErr = 0, onReused = 0;
  std::thread worker([&] {
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);  // now cached
    used.set_value();
    replacedF.wait();
    SetLastError(0);
    afterClose = SetEvent(first);  // `first` now names the new event
    afterCloseErr = GetLastError();
    onReused = WaitForSingleObject(first, 0);
  });
  used.get_future().wait();
  ASSERT_TRUE(CloseHandle(first));
  HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(second, first) << "the lowest free number is reused";
  replaced.set_value();
  worker.join();
  // The worker's SetEvent reached the new, unsignalled event.
  EXPECT_TRUE(afterClose);
  EXPECT_EQ(afterCloseErr, 0u);
  EXPECT_EQ(onReused, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);

  // A handle closed and not reused answers ERROR_INVALID_HANDLE everywhere.
  HANDLE sem = CreateSemaphoreA(nullptr, 0, 4, nullptr);
  ASSERT_NE(sem, nullptr);
  std::promise<void> semUsed, semClosed;
  std::future<void> semClosedF = semClosed.get_future();
  BOOL released = TRUE;
  DWORD releaseErr = 0;
  std::thread t2([&] {
    EXPECT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
    semUsed.set_value();
    semClosedF.wait();
    released = ReleaseSemaphore(sem, 1, nullptr);
    releaseErr = GetLastError();
  });
  semUsed.get_future().wait();
  HANDLE keep = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // takes no freed number
  ASSERT_TRUE(CloseHandle(sem));
  semClosed.set_value();
  t2.join();
  EXPECT_FALSE(released);
  EXPECT_EQ(releaseErr, (DWORD)ERROR_INVALID_HANDLE);
  CloseHandle(keep);
  CloseHandle(second);
}
