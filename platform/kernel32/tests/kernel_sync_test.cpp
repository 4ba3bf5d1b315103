// Events, mutexes, semaphores, waits and handles within one process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/kobjects.h"
#include "windows.h"

namespace {

// Generous time-out for waits that must succeed (scaled milliseconds).
constexpr DWORD kLong = 1000000;

// Closes the handles a test made.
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

TEST(KernelEvent, ManualStaysSetAutoReleasesOneWaiter) {
  Handles H;
  HANDLE manual = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE autoev = H(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  ASSERT_TRUE(manual && autoev);
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // still set
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);  // initially set
  EXPECT_EQ(WaitForSingleObject(autoev, 0), (DWORD)WAIT_TIMEOUT);

  // One SetEvent on an auto-reset event releases exactly one of two waiters.
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(autoev, kLong) == WAIT_OBJECT_0) ++woken;
    });
  Sleep(10000);
  SetEvent(autoev);
  Sleep(10000);
  EXPECT_EQ(woken.load(), 1);
  SetEvent(autoev);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(KernelEvent, PulseReleasesWaitersWithoutStayingSet) {
  Handles H;
  HANDLE ev = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(ev, kLong) == WAIT_OBJECT_0) ++woken;
    });
  Sleep(20000);  // all three are waiting by now
  ASSERT_TRUE(PulseEvent(ev));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);
}

TEST(KernelMutex, RecursionOwnershipAndNotOwner) {
  Handles H;
  HANDLE m = H(CreateMutexA(nullptr, TRUE, nullptr));
  ASSERT_TRUE(m);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion 2
  DWORD other = 0;
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
  }).join();
  EXPECT_EQ(other, (DWORD)WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
}

TEST(KernelMutex, ThreadEndingWhileOwningAbandonsIt) {
  Handles H;
  HANDLE m = H(CreateMutexA(nullptr, FALSE, nullptr));
  std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 2000), (DWORD)WAIT_ABANDONED);
  // Now owned normally by this thread; abandonment is reported once.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));

  // A thread that ends while another waits: the waiter wakes abandoned.
  HANDLE started = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE finish = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::thread owner([&] {
    WaitForSingleObject(m, INFINITE);
    SetEvent(started);
    WaitForSingleObject(finish, INFINITE);
  });
  WaitForSingleObject(started, INFINITE);
  std::thread([&] {
    Sleep(200);
    SetEvent(finish);
  }).detach();
  EXPECT_EQ(WaitForSingleObject(m, kLong), (DWORD)WAIT_ABANDONED);
  owner.join();
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST(KernelSemaphore, CountsAndRefusesPastMaximum) {
  Handles H;
  HANDLE s = H(CreateSemaphoreA(nullptr, 1, 2, nullptr));
  ASSERT_TRUE(s);
  LONG prev = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 1);
  SetLastError(0);
  prev = -1;
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(prev, -1);
  // Count unchanged at the maximum: exactly two takes succeed.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseSemaphore(s, 3, nullptr));  // 0 + 3 > 2
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_POSTS);
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);

  struct Bad {
    LONG initial, maximum;
  };
  for (Bad b : {Bad{0, 0}, Bad{-1, 5}, Bad{3, 2}, Bad{0, -4}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreA(nullptr, b.initial, b.maximum, nullptr), nullptr) << b.initial << "/" << b.maximum;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  for (LONG n : {0, -1}) {
    EXPECT_FALSE(ReleaseSemaphore(s, n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
}

TEST(KernelWait, AnyReturnsLowestSignalledIndex) {
  Handles H;
  HANDLE ev[4];
  for (HANDLE& e : ev) e = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  SetEvent(ev[3]);
  SetEvent(ev[1]);
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(ev[1]);
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_OBJECT_0 + 3);
  ResetEvent(ev[3]);
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 100), (DWORD)WAIT_TIMEOUT);

  // Only the chosen object is consumed: of two auto-reset semaphores only
  // the lower index is taken.
  HANDLE s[2] = {H(CreateSemaphoreA(nullptr, 1, 1, nullptr)), H(CreateSemaphoreA(nullptr, 1, 1, nullptr))};
  EXPECT_EQ(WaitForMultipleObjects(2, s, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s[1], 0), WAIT_OBJECT_0);

  // A waiter wakes when a later object is signalled.
  std::thread([&] {
    Sleep(300);
    SetEvent(ev[2]);
  }).detach();
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, kLong), WAIT_OBJECT_0 + 2);
}

// The wake word and sleepers of a handle's shared slot.
struct SlotState {
  uint32_t wake = 0, sleepers = 0;
};
SlotState StateOf(HANDLE h) {
  auto o = std::dynamic_pointer_cast<tl::SyncObject>(tl::LookupHandle(h));
  if (!o) return {};
  const uint32_t slot = o->Slot();
  tl::TableLock lock;
  tl::SlotData* s = lock.ok() ? tl::SlotAt(slot) : nullptr;
  return s ? SlotState{__atomic_load_n(&s->wakeSeq, __ATOMIC_SEQ_CST), __atomic_load_n(&s->sleepers, __ATOMIC_SEQ_CST)}
           : SlotState{};
}
// Waits (a bounded time) until `n` threads sleep on the handle's object.
bool SleepersReach(HANDLE h, uint32_t n) {
  for (int i = 0; i < 20000 && StateOf(h).sleepers != n; ++i) Sleep(1);
  return StateOf(h).sleepers == n;
}

// A change of one object wakes the waiters of that object only: the others
// keep sleeping, their wake words unmoved.
TEST(KernelWait, AChangeWakesOnlyTheWaitersOfItsObject) {
  Handles H;
  // Named objects live in the shared table from the start.
  HANDLE a = H(CreateEventA(nullptr, TRUE, FALSE, "tl-wake-test-a"));
  HANDLE b = H(CreateEventA(nullptr, FALSE, FALSE, "tl-wake-test-b"));
  HANDLE c = H(CreateSemaphoreA(nullptr, 0, 4, "tl-wake-test-c"));
  HANDLE m = H(CreateMutexA(nullptr, FALSE, "tl-wake-test-m"));
  ASSERT_TRUE(a && b && c && m);
  std::atomic<DWORD> onA{WAIT_FAILED}, onBC{WAIT_FAILED};
  std::thread waitA([&] { onA = WaitForSingleObject(a, kLong); });
  std::thread waitBC([&] {
    HANDLE both[2] = {b, c};
    onBC = WaitForMultipleObjects(2, both, FALSE, kLong);
  });
  ASSERT_TRUE(SleepersReach(a, 1));
  ASSERT_TRUE(SleepersReach(b, 1));
  ASSERT_TRUE(SleepersReach(c, 1));
  const SlotState before = StateOf(a);
  // Changes of objects nobody waits on and of the other waiter's objects.
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ReleaseMutex(m));
  ASSERT_TRUE(ReleaseSemaphore(c, 1, nullptr));
  waitBC.join();
  EXPECT_EQ(onBC.load(), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(StateOf(b).sleepers, 0u) << "the wait on both ended on both";
  EXPECT_EQ(StateOf(c).sleepers, 0u);
  const SlotState after = StateOf(a);
  EXPECT_EQ(after.wake, before.wake) << "nothing woke the waiter of a";
  EXPECT_EQ(after.sleepers, 1u);
  EXPECT_EQ(onA.load(), (DWORD)WAIT_FAILED) << "still waiting";
  ASSERT_TRUE(SetEvent(a));
  waitA.join();
  EXPECT_EQ(onA.load(), WAIT_OBJECT_0);
  EXPECT_EQ(StateOf(a).sleepers, 0u);
}

TEST(KernelWait, AllNeedsEveryObjectAndTakesThemTogether) {
  Handles H;
  HANDLE ev = H(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  HANDLE sem = H(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  HANDLE both[2] = {ev, sem};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 50), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);  // the event was not taken by the failed wait
  SetEvent(ev);
  std::thread([&] {
    Sleep(300);
    ReleaseSemaphore(sem, 1, nullptr);
  }).detach();
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(sem, 0), (DWORD)WAIT_TIMEOUT);
}

// Each way a wait can sleep ends neither before its time-out nor long after.
TEST(KernelWait, TimeOutsFollowTheScaledClock) {
  Handles H;
  HANDLE local = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE named = H(CreateEventA(nullptr, TRUE, FALSE, "TimeOutEvent"));
  HANDLE sem = H(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  HANDLE mutex = H(CreateMutexA(nullptr, FALSE, "TimeOutMutex"));
  HANDLE pair[2] = {local, sem};
  std::atomic<bool> held{false}, done{false};
  std::thread owner([&] {  // another thread owns the mutex throughout
    WaitForSingleObject(mutex, kLong);
    held = true;
    while (!done) Sleep(10);
    ReleaseMutex(mutex);
  });
  while (!held) Sleep(1);
  struct Case {
    const char* what;
    std::function<DWORD(DWORD)> wait;
  } cases[] = {
      {"process-local event", [&](DWORD ms) { return WaitForSingleObject(local, ms); }},
      {"named event in the shared table", [&](DWORD ms) { return WaitForSingleObject(named, ms); }},
      {"semaphore at zero", [&](DWORD ms) { return WaitForSingleObject(sem, ms); }},
      {"mutex another thread owns", [&](DWORD ms) { return WaitForSingleObject(mutex, ms); }},
      {"any of two", [&](DWORD ms) { return WaitForMultipleObjects(2, pair, FALSE, ms); }},
      {"all of two", [&](DWORD ms) { return WaitForMultipleObjects(2, pair, TRUE, ms); }},
      {"Sleep",
       [&](DWORD ms) {
         Sleep(ms);
         return (DWORD)WAIT_TIMEOUT;
       }},
  };
  // 200 ms of real time at the tests' scale; a wait may end up to 1 s of
  // real time late on a loaded machine, still far below the 20 s a wait on
  // the unscaled clock would take.
  constexpr DWORD kTimeOut = 20000, kLate = 100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(c.wait(kTimeOut), (DWORD)WAIT_TIMEOUT);
    DWORD waited = GetTickCount() - t0;
    EXPECT_GE(waited, kTimeOut);
    EXPECT_LT(waited, kTimeOut + kLate);
  }
  done = true;
  owner.join();
}

TEST(KernelWait, BadArgumentsAnswerPlatformErrors) {
  Handles H;
  HANDLE ev = H(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  HANDLE many[65];
  for (HANDLE& h : many) h = ev;
  struct Case {
    DWORD n;
    const HANDLE* list;
    DWORD err;
  };
  for (Case c : {Case{0, many, ERROR_INVALID_PARAMETER}, Case{65, many, ERROR_INVALID_PARAMETER},
                 Case{1, nullptr, ERROR_INVALID_PARAMETER}}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.n, c.list, FALSE, 0), WAIT_FAILED) << c.n;
    EXPECT_EQ(GetLastError(), c.err);
  }
  // The same object twice cannot be waited for all at once.
  EXPECT_EQ(WaitForMultipleObjects(2, many, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(64, many, FALSE, 0), WAIT_OBJECT_0);

  for (HANDLE bad : {(HANDLE) nullptr, INVALID_HANDLE_VALUE, (HANDLE)(uintptr_t)0x7ff0, (HANDLE)(uintptr_t)5}) {
    SetLastError(0);
    if (bad != INVALID_HANDLE_VALUE) {  // that one is also the current process, which is waitable
      EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
  // A handle of the wrong kind.
  HANDLE m = H(CreateMutexA(nullptr, FALSE, nullptr));
  EXPECT_FALSE(SetEvent(m));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(m, 1, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(ev));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // A closed handle.
  HANDLE gone = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(gone));
  EXPECT_EQ(WaitForSingleObject(gone, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(KernelNames, SharedNamespaceCaseAndKinds) {
  Handles H;
  HANDLE a = H(CreateEventA(nullptr, TRUE, FALSE, "Global\\TestEvent"));
  ASSERT_TRUE(a);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  // Same object through the other prefix and other case; the initial
  // state argument of a second create is ignored.
  HANDLE b = H(CreateEventA(nullptr, TRUE, TRUE, "local\\TESTEVENT"));
  ASSERT_TRUE(b);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_NE(a, b);
  EXPECT_EQ(WaitForSingleObject(a, 0), (DWORD)WAIT_TIMEOUT);
  HANDLE c = H(OpenEventA(EVENT_ALL_ACCESS, FALSE, "testevent"));
  ASSERT_TRUE(c);
  SetEvent(c);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);

  // Another kind under a name in use.
  SetLastError(0);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\TestEvent"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, "TestEvent"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

  // The object dies with its last handle; its name is free again.
  HANDLE sem = CreateSemaphoreA(nullptr, 0, 1, "Global\\Short");
  ASSERT_TRUE(sem);
  CloseHandle(sem);
  EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, "Global\\Short"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  // Double-byte characters keep their trail bytes: "\xB0\x41" and
  // "\xB0\x61" are different names although 0x41/0x61 are 'A'/'a'.
  HANDLE d1 = H(CreateEventA(nullptr, TRUE, FALSE, "\xB0\x41"));
  HANDLE d2 = H(CreateEventA(nullptr, TRUE, FALSE, "\xB0\x61"));
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
}

// A name is looked for first in the slot where it was last seen: the object
// found must be the one that holds the name now, whatever that slot holds.
TEST(KernelNames, ANameIsFoundWhereItIsNowNotWhereItWas) {
  Handles H;
  HANDLE e = H(CreateEventA(nullptr, TRUE, FALSE, "Global\\Moves"));
  ASSERT_TRUE(e);
  auto slotNamed = [](const char* folded) {
    tl::TableLock lock;
    for (uint32_t i = 0; i < tl::kSlotCount; ++i)
      if (tl::SlotAt(i)->kind != 0 && strcmp(tl::SlotAt(i)->name, folded) == 0) return static_cast<int>(i);
    return -1;
  };
  const int slot = slotNamed("moves");
  ASSERT_GE(slot, 0);
  auto rename = [slot](const char* folded) {
    tl::TableLock lock;
    tl::NameSlotLocked(static_cast<uint32_t>(slot), folded);
  };
  struct Case {
    const char* slotName;  // what the slot is named when the lookups run
    const char* open;
    bool found;
    const char* why;
  };
  const Case cases[] = {
      {"moves", "Global\\MOVES", true, "the name still in its slot"},
      {"elsewhere", "Global\\Moves", false, "the slot now holds another name"},
      {"elsewhere", "elsewhere", true, "that other name is found by the walk"},
      {"movesx", "moves", false, "a longer name with the same start"},
      {"mov", "moves", false, "a shorter name with the same start"},
  };
  for (const Case& c : cases) {
    rename(c.slotName);
    SetLastError(0);
    HANDLE o = OpenEventA(EVENT_ALL_ACCESS, FALSE, c.open);
    EXPECT_EQ(o != nullptr, c.found) << c.why;
    if (o) {
      SetEvent(o);
      EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << c.why;
      ResetEvent(o);
      CloseHandle(o);
    } else {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND) << c.why;
    }
  }
  rename("moves");
  // A name made again after its object died gets the new object.
  CloseHandle(e);
  H.list.clear();
  HANDLE m = H(CreateMutexA(nullptr, FALSE, "Global\\Moves"));
  ASSERT_TRUE(m);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Global\\Moves"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  HANDLE m2 = H(OpenMutexA(SYNCHRONIZE, FALSE, "moves"));
  EXPECT_TRUE(m2);
}

// "collkvlo" and "coll3pda" are filed under one name hash: the look-up goes
// by the names themselves, so each is its own object, of its own kind.
TEST(KernelNames, NamesOfOneHashAreToldApart) {
  Handles H;
  HANDLE e = H(CreateEventA(nullptr, TRUE, FALSE, "Global\\CollKvlo"));
  ASSERT_TRUE(e);
  SetLastError(0);
  HANDLE m = H(CreateMutexA(nullptr, FALSE, "coll3pda"));
  ASSERT_TRUE(m) << GetLastError();
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  HANDLE e2 = H(OpenEventA(EVENT_ALL_ACCESS, FALSE, "collkvlo"));
  ASSERT_TRUE(e2);
  SetEvent(e2);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  HANDLE m2 = H(OpenMutexA(SYNCHRONIZE, FALSE, "COLL3PDA"));
  EXPECT_TRUE(m2);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "coll3pda"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(KernelNames, BadNamesAnswerPlatformErrors) {
  std::string longName(MAX_PATH + 1, 'n');
  struct Case {
    std::string name;
    DWORD err;
  };
  for (const Case& c : {Case{"Global\\a\\b", ERROR_BAD_PATHNAME}, Case{"x\\y", ERROR_BAD_PATHNAME},
                        Case{"Session\\1\\x", ERROR_BAD_PATHNAME}, Case{longName, ERROR_FILENAME_EXCED_RANGE}}) {
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.err) << c.name;
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, c.name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.err);
    EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, c.name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.err);
  }
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "NoSuchMutex"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  std::string exact(MAX_PATH, 'n');
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, exact.c_str());
  EXPECT_NE(h, nullptr);
  CloseHandle(h);
}

TEST(KernelHandles, DuplicateAndInformation) {
  Handles H;
  HANDLE ev = H(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS));
  H(dup);
  EXPECT_NE(dup, ev);
  DWORD flags = 99;
  ASSERT_TRUE(GetHandleInformation(dup, &flags));
  EXPECT_EQ(flags, (DWORD)HANDLE_FLAG_INHERIT);
  ASSERT_TRUE(GetHandleInformation(ev, &flags));
  EXPECT_EQ(flags, 0u);
  // Both handles name one object, which lives until both are closed.
  SetEvent(dup);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(
      SetHandleInformation(ev, HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
  ASSERT_TRUE(GetHandleInformation(ev, &flags));
  EXPECT_EQ(flags, (DWORD)HANDLE_FLAG_PROTECT_FROM_CLOSE);
  EXPECT_FALSE(CloseHandle(ev));
  SetHandleInformation(ev, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);

  // Pseudo handles duplicate into real ones.
  HANDLE self = nullptr, thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  H(self);
  H(thread);
  EXPECT_EQ(GetProcessId(self), GetCurrentProcessId());
  EXPECT_EQ(GetThreadId(thread), GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(self, 0), (DWORD)WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);

  // A thread's duplicated handle is signalled when that thread ends.
  HANDLE other = nullptr;
  std::thread([&] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &other, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }).join();
  ASSERT_TRUE(other);
  H(other);
  EXPECT_EQ(WaitForSingleObject(other, 2000), WAIT_OBJECT_0);

  HANDLE out = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), (HANDLE)(uintptr_t)0x7ff0, GetCurrentProcess(), &out, 0, FALSE,
                               DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetHandleInformation(ev, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetHandleInformation((HANDLE)(uintptr_t)0x7ff0, &flags));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

  // DUPLICATE_CLOSE_SOURCE closes the original.
  HANDLE src = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE moved = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), src, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS));
  H(moved);
  EXPECT_FALSE(CloseHandle(src));
  EXPECT_TRUE(SetEvent(moved));
}

TEST(KernelObjects, TableFullAnswersAnErrorAndRecovers) {
  std::vector<HANDLE> made;
  HANDLE h;
  while ((h = CreateEventA(nullptr, TRUE, FALSE, nullptr)) != nullptr && made.size() < 10000) made.push_back(h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_GT(made.size(), 1000u);
  for (HANDLE x : made) CloseHandle(x);
  h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(h, nullptr);
  CloseHandle(h);
}

}  // namespace
