// Memory blocks, threads, semaphores, mutexes, the queue, the handle table
// and the lists.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "zysrvc.h"

namespace {

// Drives the service calls through their C interface and pins the exact numbers they answer. Most
// calls answer 0 for done, 10 for a wait that ran out and 6 for a refusal, while freeing memory,
// starting the handle table and searching a list answer 1 for success. Cases create and release
// their own objects. The handle table is shared state of the process, so a fixture starts and
// stops it around each case. Cases with threads wait for them before judging results or leaving
// scope.
TEST(Memory, BlocksAreZeroedAndOnlyOwnBlocksAreFreed) {
  auto* p = static_cast<BYTE*>(ZySrvcMemAlloc(0xFFFF, 4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0);
  int local = 0;
  EXPECT_EQ(ZySrvcMemFree(&local), 0);
  // Only the exact address that was handed out counts; one inside the block is refused, and the
  // block can still be freed afterwards.
  EXPECT_EQ(ZySrvcMemFree(p + 1), 0);
  EXPECT_EQ(ZySrvcMemFree(nullptr), 0);
  EXPECT_EQ(ZySrvcMemFree(p), 1);
  EXPECT_EQ(ZySrvcMemFree(p), 0);  // a second free is refused
  // A request for 0 bytes still yields a real block that has to be freed, so null is not the
  // answer for an empty one.
  void* z = ZySrvcMemAlloc(0, 0);
  EXPECT_NE(z, nullptr);
  EXPECT_EQ(ZySrvcMemFree(z), 1);
}

TEST(Trace, DiscardsWithoutFormatting) {
  ZySrvcDebugSetModuleName(0x20, "test");
  // No arguments follow the format, so expanding it would read three string pointers and a %n
  // target that were not passed.
  ZySrvcDebugTrace(0x01, 1, "%s %s %s %n\n");  // would crash if formatted
}

// The addition is atomic because two threads share one counter; with a plain int both could read 0
// and leave 1.
DWORD WINAPI CountUp(LPVOID p) {
  static_cast<std::atomic<int>*>(p)->fetch_add(1);
  return 0;
}

// Handshake through one value: 0 holds the thread, anything else releases it, and the 2 it stores
// is its last use of the caller's variable.
DWORD WINAPI WaitForFlag(LPVOID p) {
  auto* flag = static_cast<std::atomic<int>*>(p);
  while (flag->load() == 0) Sleep(1);
  flag->store(2);
  return 0;
}

TEST(Threads, RunAndDestroyOnlyClosesTheHandle) {
  std::atomic<int> n{0};
  HANDLE a = ZySrvcThreadCreate(CountUp, &n);
  HANDLE b = ZySrvcThreadCreateEx(CountUp, &n, 12345);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A signalled thread handle means CountUp has returned, so the count read below is final.
  EXPECT_EQ(WaitForSingleObject(a, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(n.load(), 2);
  EXPECT_EQ(ZySrvcThreadDestroy(a), 0);
  EXPECT_EQ(ZySrvcThreadDestroy(b), 0);
  // Nothing opens a handle between the two closes of a. Windows may reuse handle values, and the
  // second close would then hit another object.
  EXPECT_EQ(ZySrvcThreadDestroy(a), 7);  // already closed
  EXPECT_EQ(ZySrvcThreadCreate(nullptr, nullptr), nullptr);

  std::atomic<int> flag{0};
  HANDLE t = ZySrvcThreadCreate(WaitForFlag, &flag);
  ASSERT_NE(t, nullptr);
  // The flag is still 0 here, so the thread is certainly in its loop when its handle is closed.
  EXPECT_EQ(ZySrvcThreadDestroy(t), 0);  // the thread runs on
  flag = 1;
  // With the handle gone there is nothing to wait on, so the flag is polled, for 5000 sleeps of 1
  // ms or more at most.
  for (int i = 0; i < 5000 && flag.load() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(flag.load(), 2);
  EXPECT_EQ(ZySrvcThreadRelinquish(1), 0);
}

// Ends without releasing, which leaves the mutex abandoned; the status of the take becomes the
// exit code of the thread.
DWORD WINAPI TakeAndEnd(LPVOID m) { return ZySrvcMutexTake(static_cast<HANDLE>(m), INFINITE); }

TEST(Semaphores, CountTimeoutAndMaximum) {
  EXPECT_EQ(ZySrvcSemCreate(0), nullptr);
  HANDLE s = ZySrvcSemCreate(2);
  ASSERT_NE(s, nullptr);
  // The argument of create is the maximum, not the starting count: a new semaphore is empty, so a
  // take without waiting times out.
  EXPECT_EQ(ZySrvcSemTake(s, 0), 10);
  EXPECT_EQ(ZySrvcSemSignal(s), 0);
  EXPECT_EQ(ZySrvcSemSignal(s), 0);
  EXPECT_EQ(ZySrvcSemSignal(s), 6);  // at its maximum
  EXPECT_EQ(ZySrvcSemTake(s, 0), 0);
  EXPECT_EQ(ZySrvcSemTake(s, 0), 0);
  // Two accepted signals pay for two takes. Had the refused third one been counted, this take
  // would succeed.
  EXPECT_EQ(ZySrvcSemTake(s, 20), 10);  // the count stayed at the maximum
  EXPECT_EQ(ZySrvcSemDestroy(s), 0);
  // A destroyed semaphore answers 6 to take and signal, but 7 to a second destroy.
  EXPECT_EQ(ZySrvcSemTake(s, 0), 6);
  EXPECT_EQ(ZySrvcSemSignal(s), 6);
  EXPECT_EQ(ZySrvcSemDestroy(s), 7);
}

TEST(Mutexes, OwnershipAndAbandonment) {
  HANDLE m = ZySrvcMutexCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ZySrvcMutexRelease(m), 6);  // not owned
  EXPECT_EQ(ZySrvcMutexTake(m, 0), 0);
  std::atomic<int> other{-1};
  // The attempt needs another thread, since Windows lets the owner of a mutex take it again. The
  // starting value -1 is no status, so 10 can only come from the call.
  std::thread([&] { other = ZySrvcMutexTake(m, 0); }).join();
  EXPECT_EQ(other.load(), 10);
  EXPECT_EQ(ZySrvcMutexRelease(m), 0);

  // A thread that ends while owning the mutex abandons it.
  HANDLE t = ZySrvcThreadCreate(TakeAndEnd, m);
  ASSERT_NE(t, nullptr);
  // The thread must have ended before the next take, otherwise that take might merely wait for a
  // live owner.
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  ZySrvcThreadDestroy(t);
  // Windows reports an abandoned mutex with its own wait result, but the take answers a plain 0,
  // so a caller cannot tell that the previous owner ended while holding it.
  EXPECT_EQ(ZySrvcMutexTake(m, 1000), 0);
  EXPECT_EQ(ZySrvcMutexRelease(m), 0);  // the taker owns it
  EXPECT_EQ(ZySrvcMutexDestroy(m), 0);
  EXPECT_EQ(ZySrvcMutexTake(m, 0), 6);
}

TEST(System, TimeAndVersion) {
  DWORD a = ZySrvcGetTime();
  Sleep(50);
  DWORD b = ZySrvcGetTime();
  // The unsigned difference holds across a wrap of the counter: 0xFFFFFFF0 to 0x22 gives 50. The
  // limit of 40 allows for a coarse clock, and there is no upper limit because a sleep may run
  // long.
  EXPECT_GE(b - a, 40u);
  WORD nt = ZySrvcIsNT();
  EXPECT_LE(nt, 1);
  EXPECT_EQ(ZySrvcIsNT(), nt);
}

TEST(Queue, CapacityOrderAndEmpty) {
  EXPECT_EQ(ZySrvcQueueCreate(0), nullptr);
  ZYQITEM item{};
  EXPECT_EQ(ZySrvcQueuePut(nullptr, 1, 2, 3), 1);
  EXPECT_EQ(ZySrvcQueueGet(nullptr, &item, 0), 1);
  EXPECT_EQ(ZySrvcQueueDestroy(nullptr), 1);

  PZYQUEUE one = ZySrvcQueueCreate(1);
  ASSERT_NE(one, nullptr);
  // The queue is empty here, yet the answer is 2 and not 10: the item pointer is checked before
  // the queue is looked at.
  EXPECT_EQ(ZySrvcQueueGet(one, nullptr, 0), 2);
  EXPECT_EQ(ZySrvcQueuePut(one, 1, 2, 3), 0);
  // A refused put must leave the stored item alone; 1, 2, 3 come out below.
  EXPECT_EQ(ZySrvcQueuePut(one, 4, 5, 6), 8);
  EXPECT_EQ(ZySrvcQueueGet(one, &item, 0), 0);
  EXPECT_EQ(item.First, 1);
  EXPECT_EQ(item.Second, 2);
  EXPECT_EQ(item.Third, 3u);
  EXPECT_EQ(ZySrvcQueueGet(one, &item, 0), 10);  // empty, no wait
  EXPECT_EQ(ZySrvcQueueDestroy(one), 0);

  PZYQUEUE q = ZySrvcQueueCreate(3);
  ASSERT_NE(q, nullptr);
  DWORD next = 0, expect = 0;
  for (int round = 0; round < 10; ++round) {  // across the wrap of the indices
    // Rounds put 1, 2, 3, 1, 2, 3 and so on, 19 items in all through 3 slots. A round of 3 also
    // shows that every slot can be filled.
    int puts = 1 + round % 3;
    // The three fields differ so that a swap or a lost high half shows: item 5 is 5, 0xFFFA and
    // 0xA0000005.
    for (int i = 0; i < puts; ++i, ++next) ASSERT_EQ(ZySrvcQueuePut(q, WORD(next), WORD(~next), 0xA0000000u + next), 0);
    for (int i = 0; i < puts; ++i, ++expect) {
      ASSERT_EQ(ZySrvcQueueGet(q, &item, 0), 0);
      ASSERT_EQ(item.First, WORD(expect));
      ASSERT_EQ(item.Second, WORD(~expect));
      ASSERT_EQ(item.Third, 0xA0000000u + expect);
    }
  }
  EXPECT_EQ(ZySrvcQueueGet(q, &item, 30), 10);
  EXPECT_EQ(ZySrvcQueueDestroy(q), 0);
}

TEST(Queue, ProducersAndConsumers) {
  PZYQUEUE q = ZySrvcQueueCreate(16);
  ASSERT_NE(q, nullptr);
  constexpr int kProducers = 3, kPerProducer = 2000;
  std::vector<std::thread> threads;
  // One vector per consumer, so each thread appends without a lock.
  std::vector<std::vector<DWORD>> seen(2);
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&, c] {
      ZYQITEM item;
      for (;;) {
        WORD st = ZySrvcQueueGet(q, &item, INFINITE);
        if (st != 0) continue;
        // Producers put 0 to 2 in First, so 0xFFFF cannot be mistaken for data.
        if (item.First == 0xFFFF) return;
        seen[c].push_back(item.Third);
      }
    });
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Producer in the high half, running number in the low half: producer 2, item 5 is
        // 0x20005. The check below splits it again, so kPerProducer must stay within 16 bits.
        DWORD v = DWORD(p) << 16 | DWORD(i);
        while (ZySrvcQueuePut(q, WORD(p), 0, v) == 8) std::this_thread::yield();
      }
    });
  // Producers finish before the end marks are put, so the marks queue behind all data. Each
  // consumer takes one mark and stops, hence two of them.
  for (int p = 0; p < kProducers; ++p) threads[2 + p].join();
  for (int c = 0; c < 2; ++c)
    while (ZySrvcQueuePut(q, 0xFFFF, 0, 0) == 8) std::this_thread::yield();
  threads[0].join();
  threads[1].join();
  std::set<DWORD> all;
  for (auto& v : seen) {
    // Each consumer sees each producer's items in the order they were put.
    std::vector<int> last(kProducers, -1);
    for (DWORD x : v) {
      int p = int(x >> 16), i = int(x & 0xFFFF);
      EXPECT_GT(i, last[p]);
      last[p] = i;
      all.insert(x);
    }
  }
  EXPECT_EQ(all.size(), size_t(kProducers * kPerProducer));
  // The set proves that nothing was lost; this sum proves that nothing was delivered twice.
  EXPECT_EQ(seen[0].size() + seen[1].size(), size_t(kProducers * kPerProducer));
  EXPECT_EQ(ZySrvcQueueDestroy(q), 0);
}

// The handle table lives per process; each case starts and ends it.
class HandleTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZySrvcInitializeHandleFuncs(0), 1); }
  void TearDown() override { ZySrvcShutdownHandleFuncs(); }
};

TEST_F(HandleTable, NumbersCountUpAndAreNotReusedEarly) {
  EXPECT_EQ(ZySrvcNewHandle(100), 1u);
  EXPECT_EQ(ZySrvcNewHandle(200), 2u);
  EXPECT_EQ(ZySrvcNewHandle(300), 3u);
  EXPECT_EQ(ZySrvcCheckHandle(2), 200u);
  EXPECT_EQ(ZySrvcDeleteHandle(2), 200u);
  EXPECT_EQ(ZySrvcCheckHandle(2), 0u);
  EXPECT_EQ(ZySrvcDeleteHandle(2), 0u);
  EXPECT_EQ(ZySrvcNewHandle(400), 4u);  // not 2
  EXPECT_EQ(ZySrvcGetHandleByParam(300), 3u);
  EXPECT_EQ(ZySrvcGetHandleByParam(200), 0u);
  EXPECT_EQ(ZySrvcCheckHandle(4 + 4096), 0u);  // same slot, other number
}

TEST_F(HandleTable, HandleZeroIsNeverValid) {
  // Slot 4095 is free: handle 0 would match its empty handle field.
  EXPECT_EQ(ZySrvcCheckHandle(0), 0u);
  EXPECT_EQ(ZySrvcDeleteHandle(0), 0u);
  EXPECT_EQ(ZySrvcGetHandleByParam(0), 0u);  // free slots hold no parameter
  DWORD h = ZySrvcNewHandle(0);
  // A parameter of 0 is legal once stored, so the same lookup that answered 0 above now finds the
  // handle.
  EXPECT_EQ(ZySrvcGetHandleByParam(0), h);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ZySrvcDeleteHandle(0), 0u);
  // The used count was not lowered by the refused deletes: the table still fills at 4096.
  for (int i = 1; i < 4096; ++i) ASSERT_NE(ZySrvcNewHandle(DWORD(i)), 0u);
  // The entry with parameter 0 and the 4095 added in the loop make 4096.
  EXPECT_EQ(ZySrvcNewHandle(1), 0u);
}

TEST_F(HandleTable, FullTableAndWrapOfTheNumbering) {
  for (DWORD i = 1; i <= 4096; ++i) ASSERT_EQ(ZySrvcNewHandle(i * 10), i);
  EXPECT_EQ(ZySrvcNewHandle(1), 0u);  // the 4097th
  EXPECT_EQ(ZySrvcCheckHandle(4096), 40960u);
  EXPECT_EQ(ZySrvcDeleteHandle(10), 100u);
  // The slot is the number modulo 4096. Candidates 4097 to 4105 fall on the used slots of 1 to 9;
  // 4106 falls on the slot freed by 10. The old number 10 stays invalid because the whole number
  // is compared.
  EXPECT_EQ(ZySrvcNewHandle(7), 4106u);  // the next number whose slot is free
  EXPECT_EQ(ZySrvcCheckHandle(4106), 7u);
  EXPECT_EQ(ZySrvcCheckHandle(10), 0u);
}

TEST_F(HandleTable, UseCountAndConcurrentIssue) {
  EXPECT_EQ(ZySrvcInitializeHandleFuncs(0), 1);  // second user: same table
  DWORD h = ZySrvcNewHandle(5);
  // Takes the use count from 2 to 1; the fixture's shutdown ends the table.
  ZySrvcShutdownHandleFuncs();
  EXPECT_EQ(ZySrvcCheckHandle(h), 5u);  // still there for the first user

  std::vector<std::thread> threads;
  std::vector<std::vector<DWORD>> got(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        DWORD x = ZySrvcNewHandle(DWORD(t * 1000 + i));
        got[t].push_back(x);
        // Deleting every second handle leaves 250 per thread, about 1000 in use, so the table
        // cannot fill and answer 0.
        if (i % 2) {
          EXPECT_EQ(ZySrvcDeleteHandle(x), DWORD(t * 1000 + i));
        }
      }
    });
  for (auto& th : threads) th.join();
  std::set<DWORD> all;
  for (auto& v : got)
    for (DWORD x : v) {
      EXPECT_NE(x, 0u);
      all.insert(x);
    }
  EXPECT_EQ(all.size(), 2000u);  // no number issued twice
}

// Does not use the fixture, because it has to begin without a table.
TEST(HandleTableLifecycle, NoTableAnswersZero) {
  EXPECT_EQ(ZySrvcNewHandle(1), 0u);
  EXPECT_EQ(ZySrvcCheckHandle(1), 0u);
  EXPECT_EQ(ZySrvcDeleteHandle(1), 0u);
  EXPECT_EQ(ZySrvcGetHandleByParam(1), 0u);
  // A surplus shutdown must not disturb the use count; the start that follows has to give a
  // working table.
  ZySrvcShutdownHandleFuncs();  // nothing to shut down
  ASSERT_EQ(ZySrvcInitializeHandleFuncs(1), 1);
  EXPECT_EQ(ZySrvcNewHandle(9), 1u);
  ZySrvcShutdownHandleFuncs();
  EXPECT_EQ(ZySrvcCheckHandle(1), 0u);
  ASSERT_EQ(ZySrvcInitializeHandleFuncs(0), 1);  // a fresh table numbers from 1 again
  EXPECT_EQ(ZySrvcNewHandle(9), 1u);
  ZySrvcShutdownHandleFuncs();
}

// The link must stay the first member: the list calls receive the address of the record as a link,
// and the walk below casts links back to Rec.
struct Rec {
  ZYLINK link;
  int value;
};

TEST(Lists, LinkUnlinkAndFind) {
  ZYLINK head{};
  Rec a{{}, 1}, b{{}, 2}, c{{}, 3};
  ZySrvcLinkToList(&head, &a, 0);  // [a]
  ZySrvcLinkToList(&head, &b, 0);  // [b a]
  ZySrvcLinkToList(&head, &c, 1);  // [b a c]
  std::vector<int> order;
  for (PZYLINK l = head.Next; l; l = l->Next) order.push_back(reinterpret_cast<Rec*>(l)->value);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  // The first entry points back at the head, which is why unlinking needs no head argument.
  EXPECT_EQ(b.link.Prev, &head);
  EXPECT_EQ(a.link.Prev, &b.link);
  EXPECT_EQ(c.link.Prev, &a.link);
  EXPECT_EQ(c.link.Next, nullptr);

  // The search starts at the first entry, not at the head. A last argument of 1 also unlinks the
  // entry found, joins its neighbours and clears its own links.
  EXPECT_EQ(ZySrvcIsEntryInList(head.Next, &a, 1), 1);
  EXPECT_EQ(ZySrvcIsEntryInList(head.Next, &a, 1), 0);
  EXPECT_EQ(a.link.Next, nullptr);
  EXPECT_EQ(a.link.Prev, nullptr);
  EXPECT_EQ(b.link.Next, &c.link);
  EXPECT_EQ(c.link.Prev, &b.link);
  EXPECT_EQ(ZySrvcIsEntryInList(head.Next, &c, 0), 1);  // found, left in place
  EXPECT_EQ(b.link.Next, &c.link);

  ZySrvcUnlinkFromList(&b);
  EXPECT_EQ(head.Next, &c.link);
  EXPECT_EQ(c.link.Prev, &head);
  ZySrvcUnlinkFromList(&c);
  EXPECT_EQ(head.Next, nullptr);
  ZySrvcLinkToList(&head, &a, 1);  // at the end of an empty list
  EXPECT_EQ(head.Next, &a.link);
  EXPECT_EQ(a.link.Prev, &head);

  EXPECT_EQ(ZySrvcLinkToList(nullptr, &a, 0), 0);
  EXPECT_EQ(ZySrvcUnlinkFromList(nullptr), 0);
  EXPECT_EQ(ZySrvcIsEntryInList(nullptr, &a, 1), 0);
}

}  // namespace
