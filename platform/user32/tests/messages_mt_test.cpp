// Message queues: retrieval order and filters, sends between threads (no
// deadlock, time-outs on the scaled clock, hung threads), post limits,
// timers, waits, registered messages and broadcasts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>

#include "ui_test_util.h"
#include "windows.h"

namespace {

using uitest::kClassA;
using uitest::Recorder;
using uitest::UiTest;

using Messages = UiTest;

// A window on a thread of its own. With `pump` it runs a GetMessage loop
// until WM_QUIT; without, it sits in a kernel wait (a thread that does not
// pump) until released, looking at its queue only when told (LookOnce).
class WindowThread {
 public:
  explicit WindowThread(bool pump = true, const char* title = "worker") {
    release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    look_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    looked_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread([this, pump, title] {
      hwnd_ = CreateWindowExA(0, kClassA, title, WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
      tid_ = GetCurrentThreadId();
      ready_.store(true);
      if (pump) {
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      } else {
        HANDLE waits[2] = {release_, look_};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
          MSG m;
          PeekMessageA(&m, nullptr, 0x7FFF, 0x7FFF, PM_NOREMOVE);  // a look that takes nothing
          SetEvent(looked_);
        }
      }
      if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    });
    while (!ready_.load()) std::this_thread::yield();
  }
  ~WindowThread() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    SetEvent(release_);
    PostThreadMessageA(tid_, WM_QUIT, 0, 0);
    thread_.join();
    CloseHandle(release_);
    CloseHandle(look_);
    CloseHandle(looked_);
  }
  // A thread that does not pump looks at its queue once, so it is not
  // taken for hung for a while (5 scaled seconds: 50 real ms in tests).
  void LookOnce() {
    SetEvent(look_);
    WaitForSingleObject(looked_, INFINITE);
  }
  HWND hwnd() const { return hwnd_; }
  DWORD tid() const { return tid_; }
  HANDLE release() const { return release_; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND hwnd_ = nullptr;
  DWORD tid_ = 0;
  HANDLE release_ = nullptr;
  HANDLE look_ = nullptr;
  HANDLE looked_ = nullptr;
};

TEST_F(Messages, RetrievalOrderAndFilters) {
  HWND h = Make("order", WS_POPUP | WS_VISIBLE);
  HWND other = Make("other", WS_POPUP);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  ValidateRect(h, nullptr);
  ValidateRect(other, nullptr);
  Recorder::Get().Clear();

  ASSERT_NE(SetTimer(h, 5, 10, nullptr), 0u);
  Sleep(30);
  InvalidateRect(h, nullptr, TRUE);
  PostQuitMessage(3);
  PostMessageA(h, WM_USER + 1, 1, 0);
  PostMessageA(other, WM_USER + 2, 2, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 3, 0);
  // A message sent from another thread meanwhile is handled first, never returned.
  std::thread sender([&] { EXPECT_EQ(SendMessageA(h, WM_USER + 9, 0, 0), 0); });
  while (Recorder::Get().Of(h, {WM_USER + 9}).empty()) {
    if (PeekMessageA(&m, h, WM_USER + 9, WM_USER + 9, PM_NOREMOVE)) FAIL() << "a sent message was returned";
    Sleep(1);
  }
  sender.join();

  // Filters: a window, a range, thread messages only, no removal.
  ASSERT_TRUE(PeekMessageA(&m, other, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 10, WM_USER + 20, PM_REMOVE));

  // Sent, posted, the quit after every posted message, WM_PAINT, WM_TIMER.
  std::vector<UINT> got;
  for (int i = 0; i < 8 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    got.push_back(m.message);
    if (m.message == WM_QUIT) {
      EXPECT_EQ(m.wParam, 3u);
    }
    if (m.message == WM_TIMER) KillTimer(h, 5);
    DispatchMessageA(&m);  // DefWindowProc validates on WM_PAINT
  }
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_QUIT, WM_PAINT, WM_TIMER}));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Messages, SendsBetweenThreads) {
  WindowThread worker;
  HWND self = Make("self", WS_POPUP);
  Recorder::Get().hook = [&](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
    if (m == WM_USER) {
      *r = static_cast<LRESULT>(w + 1);
      return true;
    }
    if (m == WM_USER + 1 && h == worker.hwnd()) {
      // A send back to the first thread while it waits for this answer.
      *r = SendMessageA(self, WM_USER, static_cast<WPARAM>(l), 0) * 10;
      return true;
    }
    if (m == WM_USER + 2) {
      ReplyMessage(5);
      EXPECT_TRUE(InSendMessageEx(nullptr) & ISMEX_REPLIED);
      *r = 6;  // too late: the sender already has 5
      return true;
    }
    if (m == WM_USER + 3) {
      *r = InSendMessage();
      return true;
    }
    return false;
  };
  struct Case {
    UINT msg;
    WPARAM w;
    LPARAM l;
    LRESULT want;
    const char* why;
  } cases[] = {
      {WM_USER, 41, 0, 42, "the answer of the procedure"},
      {WM_USER + 1, 0, 6, 70, "a send back meanwhile does not deadlock"},
      {WM_USER + 2, 0, 0, 5, "ReplyMessage answers early"},
      {WM_USER + 3, 0, 0, TRUE, "InSendMessage on the receiving thread"},
  };
  for (const Case& c : cases) EXPECT_EQ(SendMessageA(worker.hwnd(), c.msg, c.w, c.l), c.want) << c.why;
  EXPECT_FALSE(InSendMessage());
  for (const uitest::Seen& s : Recorder::Get().All())
    if (s.hwnd == worker.hwnd() && s.msg >= WM_USER) {
      EXPECT_EQ(s.tid, worker.tid()) << "run on the window's thread";
    }
  DWORD_PTR r = 0;
  EXPECT_TRUE(SendMessageTimeoutA(worker.hwnd(), WM_USER, 1, 0, SMTO_NORMAL, 100000, &r));
  EXPECT_EQ(r, 2u);
  EXPECT_TRUE(SendNotifyMessageA(worker.hwnd(), WM_USER + 4, 0, 0));
  EXPECT_TRUE(uitest::PumpUntil([&] { return !Recorder::Get().Of(worker.hwnd(), {WM_USER + 4}).empty(); }));
  Recorder::Get().hook = nullptr;
}

TEST_F(Messages, SendTimeoutsAndHungThreads) {
  WindowThread stuck(false);
  // A thread that does not pump: the send ends at its time-out, not before.
  struct Case {
    UINT flags;
    DWORD timeout;
    DWORD atLeast, atMost;
    const char* why;
  } cases[] = {
      {SMTO_NORMAL, 1000, 1000, 20000, "ends at the time-out (scaled)"},
      {SMTO_ABORTIFHUNG, 1000, 1000, 20000, "not hung yet: waits like SMTO_NORMAL"},
  };
  for (const Case& c : cases) {
    // Its last look at its queue is recent however slowly the test got
    // here, so "not hung yet" holds for the send's whole second.
    stuck.LookOnce();
    DWORD t0 = GetTickCount();
    DWORD_PTR r = 77;
    EXPECT_EQ(SendMessageTimeoutA(stuck.hwnd(), WM_USER, 0, 0, c.flags, c.timeout, &r), 0) << c.why;
    DWORD took = GetTickCount() - t0;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT)) << c.why;
    EXPECT_GE(took, c.atLeast) << c.why;
    EXPECT_LE(took, c.atMost) << c.why;
  }
  // After 5 s without looking at its queue the thread counts as hung.
  Sleep(5200);
  DWORD t0 = GetTickCount();
  DWORD_PTR r = 0;
  EXPECT_EQ(SendMessageTimeoutA(stuck.hwnd(), WM_USER, 0, 0, SMTO_ABORTIFHUNG, 60000, &r), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_LT(GetTickCount() - t0, 1000u) << "at once for a hung window";

  // 10,000 posts fit in its queue; the next is refused.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageA(stuck.hwnd(), WM_USER + 5, i, 0)) << i;
  EXPECT_FALSE(PostMessageA(stuck.hwnd(), WM_USER + 5, 10000, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
}

TEST_F(Messages, PostsFromManyThreadsArriveEachInOrderAndStopWithTheirWindow) {
  WindowThread worker;
  constexpr int kPosters = 4, kEach = 2000;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        // A full queue refuses; the poster tries again once the worker read.
        while (!PostMessageA(worker.hwnd(), WM_USER + 7, static_cast<WPARAM>(p), i)) {
          ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
          Sleep(1);
        }
      }
    });
  for (std::thread& t : posters) t.join();
  auto taken = [&] { return Recorder::Get().Of(worker.hwnd(), {WM_USER + 7}).size(); };
  for (int i = 0; i < 100000 && taken() < kPosters * kEach; ++i) Sleep(1);
  ASSERT_EQ(taken(), static_cast<size_t>(kPosters * kEach));
  std::vector<LPARAM> next(kPosters, 0);
  for (const uitest::Seen& s : Recorder::Get().All()) {
    if (s.hwnd != worker.hwnd() || s.msg != WM_USER + 7) continue;
    ASSERT_LT(s.wParam, static_cast<WPARAM>(kPosters));
    EXPECT_EQ(s.lParam, next[s.wParam]) << "poster " << s.wParam << ": each poster's messages in its order, none lost";
    next[s.wParam] = s.lParam + 1;
    EXPECT_EQ(s.tid, worker.tid());
  }

  // Posts that went through before meet a window that is gone, or whose
  // thread ended, with the error of a window that never was.
  WindowThread ending;
  ASSERT_TRUE(PostMessageA(ending.hwnd(), WM_USER + 8, 0, 0));
  HWND gone = worker.hwnd();
  EXPECT_EQ(SendMessageA(gone, WM_CLOSE, 0, 0), 0);  // destroyed on its thread
  ASSERT_FALSE(IsWindow(gone));
  ending.Stop();
  ASSERT_FALSE(IsWindow(ending.hwnd()));
  for (HWND h : {gone, ending.hwnd()}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(h, WM_USER + 8, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  }
}

TEST_F(Messages, PostLimitCountsWhatTheQueueStillHolds) {
  HWND h = Make("full", WS_POPUP);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageA(h, WM_USER + 5, i, 0)) << i;
  EXPECT_FALSE(PostMessageA(h, WM_USER + 5, 10000, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  EXPECT_FALSE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 6, 0, 0)) << "thread messages share the limit";
  // Each message read makes room for exactly one more.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(PeekMessageA(&m, h, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(round));
    EXPECT_TRUE(PostMessageA(h, WM_USER + 5, 10000 + round, 0)) << round;
    EXPECT_FALSE(PostMessageA(h, WM_USER + 5, 0, 0)) << round;
  }
  // Read to the end: the first messages first, the late ones last.
  WPARAM want = 3;
  int n = 0;
  while (PeekMessageA(&m, h, WM_USER + 5, WM_USER + 5, PM_REMOVE)) {
    EXPECT_EQ(m.wParam, want);
    want = m.wParam + 1;
    ++n;
  }
  EXPECT_EQ(n, 10000);
  EXPECT_TRUE(PostMessageA(h, WM_USER + 5, 0, 0));
  EXPECT_TRUE(PeekMessageA(&m, h, 0, 0, PM_REMOVE));
}

// Another thread's full queue: each message its thread reads makes room for
// exactly one more post from here, whether the reads come one at a time or
// in runs longer than the count posters keep of it, and the posts arrive in
// their order.
TEST_F(Messages, PostLimitAcrossThreadsGivesRoomAsTheOwnerReads) {
  HANDLE read = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> toRead{0};
  std::atomic<HWND> owner{nullptr};
  std::vector<WPARAM> got;  // the owner's, read after `done`
  std::thread reader([&] {
    owner.store(CreateWindowExA(0, kClassA, "full", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    SetEvent(done);
    for (;;) {
      ASSERT_EQ(WaitForSingleObject(read, INFINITE), WAIT_OBJECT_0);
      int n = toRead.load();
      if (n < 0) break;
      MSG m;
      for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << i;
        got.push_back(m.wParam);
      }
      SetEvent(done);
    }
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) got.push_back(m.wParam);
    DestroyWindow(owner.load());
    SetEvent(done);
  });
  ASSERT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  HWND h = owner.load();
  ASSERT_NE(h, nullptr);
  WPARAM next = 0;
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageA(h, WM_USER + 5, next++, 0)) << i;
  EXPECT_FALSE(PostMessageA(h, WM_USER + 5, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  struct Case {
    int reads, rounds;
    const char* why;
  } cases[] = {
      {1, 300, "one at a time, past the count's lag"},
      {5, 3, "a few at once"},
      {300, 2, "more than the lag at once"},
      {1, 3, "one at a time again after a long run"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      toRead.store(c.reads);
      SetEvent(read);
      ASSERT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
      for (int i = 0; i < c.reads; ++i) ASSERT_TRUE(PostMessageA(h, WM_USER + 5, next++, 0)) << c.why << " " << i;
      ASSERT_FALSE(PostMessageA(h, WM_USER + 5, 0, 0)) << c.why << " round " << round;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA)) << c.why;
    }
  }
  toRead.store(-1);
  SetEvent(read);
  reader.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(next));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<WPARAM>(i)) << "in order, none lost";
  CloseHandle(read);
  CloseHandle(done);
}

// Posted messages keep their order whether a look takes them out of the
// queue's list (after a filtered look took the list's middle) or straight
// from where posts wait; a look that leaves a message leaves it for the
// next; each keeps the time it was posted at, which GetMessageTime answers.
TEST_F(Messages, PostedOrderAndTimesAcrossFilteredAndPlainLooks) {
  HWND h = Make("order", WS_POPUP);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  DWORD before = GetTickCount();
  for (UINT i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessageA(h, WM_USER + i, i, 0));
  DWORD after = GetTickCount();
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u) << "a filtered look takes the last";
  ASSERT_TRUE(PostMessageA(h, WM_USER + 4, 4, 0));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  std::vector<WPARAM> order;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(m.wParam);
    if (m.wParam != 4) {
      EXPECT_GE(m.time, before);
      EXPECT_LE(m.time, after);
    }
    EXPECT_EQ(GetMessageTime(), m.time);
  }
  EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 4}));

  // With the list empty, posts are read where they wait, in order.
  before = GetTickCount();
  for (UINT i = 5; i <= 7; ++i) ASSERT_TRUE(PostMessageA(h, WM_USER + i, i, 0));
  after = GetTickCount();
  Sleep(20);  // a read later than the post: the message keeps the post's time
  order.clear();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    order.push_back(m.wParam);
    EXPECT_GE(m.time, before);
    EXPECT_LE(m.time, after);
    EXPECT_EQ(GetMessageTime(), m.time);
  }
  ASSERT_TRUE(PeekMessageA(&m, h, 0, 0, PM_REMOVE));
  order.push_back(m.wParam);
  EXPECT_EQ(order, (std::vector<WPARAM>{5, 6, 7}));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

std::atomic<int> g_otherProcCalls{0};
LRESULT CALLBACK OtherProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 1) ++g_otherProcCalls;
  return DefWindowProcA(h, m, w, l);
}

// DispatchMessage calls the procedure the window has at the time, after
// a stream of messages to the same window, and refuses a window that went.
TEST_F(Messages, DispatchFollowsTheWindowsProcedureAndItsEnd) {
  HWND h = Make("dispatch", WS_POPUP);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  Recorder::Get().Clear();
  g_otherProcCalls = 0;
  auto postAndDispatch = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(PostMessageA(h, WM_USER + 1, i, 0));
      ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
      DispatchMessageA(&m);
    }
  };
  postAndDispatch(3);
  EXPECT_EQ(Recorder::Get().Of(h, {WM_USER + 1}).size(), 3u);
  LONG_PTR old = SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OtherProc));
  postAndDispatch(2);
  EXPECT_EQ(g_otherProcCalls.load(), 2) << "the new procedure at once";
  EXPECT_EQ(Recorder::Get().Of(h, {WM_USER + 1}).size(), 3u);
  SetWindowLongPtrA(h, GWLP_WNDPROC, old);
  postAndDispatch(1);
  EXPECT_EQ(Recorder::Get().Of(h, {WM_USER + 1}).size(), 4u) << "and the old one back";
  EXPECT_EQ(g_otherProcCalls.load(), 2);

  ASSERT_TRUE(PostMessageA(h, WM_USER + 1, 9, 0));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  ASSERT_TRUE(DestroyWindow(h));
  SetLastError(0);
  EXPECT_EQ(DispatchMessageA(&m), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << "a window that went";
  EXPECT_EQ(Recorder::Get().Of(h, {WM_USER + 1}).size(), 4u);

  // A window of another thread is not dispatched to from here.
  WindowThread worker;
  m.hwnd = worker.hwnd();
  SetLastError(0);
  EXPECT_EQ(DispatchMessageA(&m), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
}

TEST_F(Messages, ThreadEndTakesItsWindowsAndAnswersPendingSends) {
  auto* w = new WindowThread(false);
  HWND h = w->hwnd();
  std::atomic<LRESULT> result{-1};
  std::atomic<DWORD> err{0};
  std::thread sender([&] {
    result.store(SendMessageA(h, WM_USER, 1, 0));
    err.store(GetLastError());
  });
  Sleep(200);
  SetEvent(w->release());  // the thread ends without pumping
  w->Stop();
  sender.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(err.load(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessageA(h, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  delete w;
}

TEST_F(Messages, Timers) {
  HWND h = Make("t", WS_POPUP);
  static std::atomic<int> procCalls{0};
  procCalls = 0;
  struct Case {
    const char* what;
    HWND hwnd;
    UINT period;
    TIMERPROC proc;
  } cases[] = {
      {"window timer", h, 100, nullptr},
      {"window timer with a procedure", h, 100,
       +[](HWND, UINT m, UINT_PTR, DWORD) {
         if (m == WM_TIMER) procCalls++;
       }},
      {"thread timer", nullptr, 100, nullptr},
  };
  for (const Case& c : cases) {
    // The clock is read before the timer starts: read after, a slow start
    // (a sanitised run, at 100 scaled ms to the real one) would shorten the
    // measured span below the three periods the timer really waited.
    DWORD t0 = GetTickCount();
    UINT_PTR id = SetTimer(c.hwnd, 7, c.period, c.proc);
    ASSERT_NE(id, 0u) << c.what;
    int ticks = 0;
    MSG m;
    // Three ticks take three periods: not sooner, not much later.
    while (ticks < 3 && GetMessageA(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_TIMER && m.wParam == id) ++ticks;
      DispatchMessageA(&m);
    }
    DWORD took = GetTickCount() - t0;
    EXPECT_GE(took, 3 * c.period) << c.what;
    EXPECT_LE(took, 3 * c.period + 100000) << c.what;  // generous: a sanitised run is slow
    EXPECT_TRUE(KillTimer(c.hwnd, id)) << c.what;
    EXPECT_FALSE(KillTimer(c.hwnd, id)) << c.what;
  }
  EXPECT_EQ(procCalls.load(), 3) << "the procedure runs instead of the window";
  // One pending WM_TIMER however long the thread was busy. The period is
  // long enough that the next one cannot come due while the queue is being
  // emptied: at 10 scaled ms (a tenth of a real millisecond) a slow second
  // look would rightly find a new tick.
  UINT_PTR id = SetTimer(h, 9, 5000, nullptr);
  Sleep(4 * 5000);
  int n = 0;
  MSG m;
  while (PeekMessageA(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE)) ++n;
  EXPECT_EQ(n, 1);
  KillTimer(h, id);
  EXPECT_FALSE(PeekMessageA(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE));
}

// A period below USER_TIMER_MINIMUM (10 ms) runs at the minimum: ticks of a
// 0, 1 or 9 ms timer come no sooner than 10 ms apart, and still come. The
// scaled clock is read before the timer starts, so a slow thread only
// lengthens the span: the lower bound holds under any load, the upper one
// is generous.
TEST_F(Messages, TimersBelowTheMinimumRunAtTheMinimum) {
  HWND h = Make("t", WS_POPUP);
  constexpr UINT kTicks = 20;
  struct Case {
    UINT asked, runs;
  } cases[] = {{0, USER_TIMER_MINIMUM}, {1, USER_TIMER_MINIMUM}, {9, USER_TIMER_MINIMUM}, {10, 10}, {25, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    DWORD t0 = GetTickCount();
    UINT_PTR id = SetTimer(h, 11, c.asked, nullptr);
    ASSERT_NE(id, 0u);
    UINT ticks = 0;
    MSG m;
    while (ticks < kTicks && GetMessageA(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_TIMER && m.hwnd == h && m.wParam == id) ++ticks;
      DispatchMessageA(&m);
    }
    DWORD took = GetTickCount() - t0;
    EXPECT_GE(took, kTicks * c.runs);
    EXPECT_LE(took, kTicks * c.runs + 100000);  // generous: a sanitised run is slow
    EXPECT_TRUE(KillTimer(h, id));
  }
}

TEST_F(Messages, MsgWaitWakesForPostsAndObjects) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD self = GetCurrentThreadId();
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists
  struct Case {
    const char* what;
    std::function<void()> act;
    DWORD want;
  } cases[] = {
      {"a post from another thread", [&] { PostThreadMessageA(self, WM_USER, 0, 0); }, WAIT_OBJECT_0 + 1},
      {"the event", [&] { SetEvent(ev); }, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    DWORD t0 = GetTickCount();  // before the thread starts its 300 ms, so the lower bound holds
    std::thread t([&] {
      Sleep(300);
      c.act();
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 100000, QS_ALLINPUT), c.want) << c.what;
    EXPECT_GE(GetTickCount() - t0, 250u) << c.what;
    t.join();
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  DWORD t0 = GetTickCount();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 500, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD took = GetTickCount() - t0;
  EXPECT_GE(took, 500u);
  EXPECT_LE(took, 10000u);
  CloseHandle(ev);
}

// A thread in MsgWaitForMultipleObjects on an object sleeps in one wait that
// the object or a message ends: it does not wake now and then to look.
TEST_F(Messages, MsgWaitOnAnObjectSleepsUntilTheObjectOrAMessage) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE waiting = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> tid{0};
  struct Case {
    const char* what;
    std::function<void()> act;
    DWORD want;
  } cases[] = {
      {"the event", [&] { SetEvent(ev); }, WAIT_OBJECT_0},
      {"a post", [&] { PostThreadMessageA(tid.load(), WM_USER, 0, 0); }, WAIT_OBJECT_0 + 1},
  };
  for (const Case& c : cases) {
    DWORD got = WAIT_FAILED;
    long sleeps = -1;
    std::thread t([&] {
      MSG m;
      PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
      tid.store(GetCurrentThreadId());
      rusage before{}, after{};
      getrusage(RUSAGE_THREAD, &before);
      SetEvent(waiting);
      got = MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT);
      getrusage(RUSAGE_THREAD, &after);
      sleeps = after.ru_nvcsw - before.ru_nvcsw;
    });
    ASSERT_EQ(WaitForSingleObject(waiting, 1000000), WAIT_OBJECT_0);
    // Idle for 200 ms of real time: a thread that looked every 2 ms would
    // fall asleep about a hundred times.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.act();
    t.join();
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_LT(sleeps, 20) << c.what << ": the waiting thread kept waking";
  }
  CloseHandle(waiting);
  CloseHandle(ev);
}

TEST_F(Messages, RegisteredMessagesAndBroadcasts) {
  UINT a = RegisterWindowMessageA("TlTestMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("tltestMESSAGE"), a) << "names are case-insensitive";
  EXPECT_EQ(RegisterWindowMessageW(u"TlTestMessage"), a);
  EXPECT_NE(RegisterWindowMessageA("TlOtherMessage"), a);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);

  WindowThread w1, w2;
  static std::mutex mu;
  static std::vector<std::pair<HWND, std::string>> got;
  got.clear();
  Recorder::Get().hook = [](HWND h, UINT m, WPARAM, LPARAM l, LRESULT*) {
    if (m == WM_WININICHANGE) {
      std::lock_guard<std::mutex> g(mu);
      got.push_back({h, l ? reinterpret_cast<const char*>(l) : "(null)"});
    }
    return false;
  };
  // Each window's limit is generous (10 s at the tests' usual scale): this
  // case is about delivery, and a loaded or sanitised run answers slowly.
  DWORD_PTR r;
  EXPECT_TRUE(SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>("windows"), SMTO_NORMAL,
                                  1000000, &r));
  EXPECT_TRUE(SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_NORMAL, 1000000, &r));
  Recorder::Get().hook = nullptr;
  std::lock_guard<std::mutex> g(mu);
  int windowsSeen = 0, nullSeen = 0;
  for (auto& [h, text] : got) {
    if (h != w1.hwnd() && h != w2.hwnd()) continue;
    if (text == "windows") ++windowsSeen;
    if (text == "(null)") ++nullSeen;
  }
  EXPECT_EQ(windowsSeen, 2);
  EXPECT_EQ(nullSeen, 2);
}

}  // namespace
