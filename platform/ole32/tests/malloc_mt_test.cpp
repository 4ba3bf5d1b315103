// The task allocator used from two threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "win/com.h"

namespace {

// Two threads allocate, resize and free through both the IMalloc and the CoTaskMem calls, and the
// count of outstanding blocks must end where it began.
TEST(TaskAllocator, TwoThreadsAtOnce) {
  ULONG before = TlCoTaskMemBlocksOutstanding();
  auto work = [](int seed) {
    IMalloc* m = nullptr;
    ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &m), S_OK);
    std::vector<void*> held;
    for (int i = 0; i < 20000; ++i) {
      // Sizes run from 1 to 97: with seed 1, i = 0 gives 2 and i = 1 gives 9.
      size_t n = static_cast<size_t>((i * 7 + seed) % 97 + 1);
      void* p = (i & 1) ? m->Alloc(n) : CoTaskMemAlloc(n);
      ASSERT_NE(p, nullptr);
      memset(p, seed, n);
      held.push_back(p);
      // Past 64 held blocks each pass frees one, so the list stays at 64 between passes.
      if (held.size() > 64) {
        void* q = held[static_cast<size_t>(i) % held.size()];
        ASSERT_EQ(m->DidAlloc(q), 1);
        if (i % 3 == 0) {
          q = m->Realloc(q, n * 2);
          ASSERT_NE(q, nullptr);
          held[static_cast<size_t>(i) % held.size()] = q;
        }
        m->Free(held.back());
        held.pop_back();
      }
    }
    for (void* p : held) CoTaskMemFree(p);
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
}

}  // namespace
