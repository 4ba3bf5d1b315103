// The task allocator and its IMalloc.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win/com.h"

namespace {

// Exercises the task allocator through its two entrances, the CoTaskMem functions and the IMalloc
// that TaskMalloc fetches. Blocks made by one are measured and freed by the other, so both must
// share one record of what is allocated. Both tests take the count of outstanding blocks first and
// compare later counts with it, which shows leaks and wrongly accepted frees.
IMalloc* TaskMalloc() {
  IMalloc* m = nullptr;
  EXPECT_EQ(CoGetMalloc(MEMCTX_TASK, &m), S_OK);
  return m;
}

TEST(TaskAllocator, ReallocOfNullAndToZero) {
  ULONG before = TlCoTaskMemBlocksOutstanding();
  void* p = CoTaskMemRealloc(nullptr, 24);  // null block: an allocation
  ASSERT_NE(p, nullptr);
  memset(p, 0xAB, 24);
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before + 1);
  p = CoTaskMemRealloc(p, 4096);  // grows, keeping the bytes
  ASSERT_NE(p, nullptr);
  // Index 23 is the last of the 24 bytes filled before the block grew.
  EXPECT_EQ(static_cast<BYTE*>(p)[23], 0xAB);
  EXPECT_EQ(TaskMalloc()->GetSize(p), 4096u);
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // size 0: a free
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
  CoTaskMemFree(nullptr);           // accepted
  void* empty = CoTaskMemAlloc(0);  // a block of its own, size 0
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(TaskMalloc()->GetSize(empty), 0u);
  CoTaskMemFree(empty);
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
}

TEST(TaskAllocator, MallocKnowsItsOwnBlocksOnly) {
  IMalloc* m = TaskMalloc();
  ASSERT_NE(m, nullptr);
  IMalloc* again = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &again), S_OK);
  EXPECT_EQ(m, again);  // one allocator for the process
  // A non-null start value shows that the refused call clears the output pointer.
  IMalloc* shared = reinterpret_cast<IMalloc*>(1);
  EXPECT_EQ(CoGetMalloc(MEMCTX_SHARED, &shared), E_INVALIDARG);
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(CoGetMalloc(MEMCTX_TASK, nullptr), E_INVALIDARG);
  IUnknown* unk = nullptr;
  EXPECT_EQ(m->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  unk->Release();

  ULONG before = TlCoTaskMemBlocksOutstanding();
  void* a = m->Alloc(100);
  void* b = CoTaskMemAlloc(7);
  ASSERT_TRUE(a && b);
  int onStack = 0;
  std::vector<char> heap(32);
  EXPECT_EQ(m->DidAlloc(a), 1);
  EXPECT_EQ(m->DidAlloc(b), 1);  // the same blocks either way in
  EXPECT_EQ(m->DidAlloc(&onStack), 0);
  EXPECT_EQ(m->DidAlloc(heap.data()), 0);
  // Only the start of a block counts as the block; an address one byte inside it does not.
  EXPECT_EQ(m->DidAlloc(static_cast<char*>(a) + 1), 0);
  EXPECT_EQ(m->GetSize(a), 100u);
  EXPECT_EQ(m->GetSize(b), 7u);
  // The all-ones size marks a pointer the allocator does not own, which keeps it apart from a real
  // block of size 0.
  EXPECT_EQ(m->GetSize(&onStack), static_cast<SIZE_T>(-1));
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before + 2);
  // A foreign pointer is refused, not freed or moved.
  CoTaskMemFree(&onStack);
  m->Free(heap.data());
  EXPECT_EQ(m->Realloc(&onStack, 10), nullptr);
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before + 2);
  m->Free(a);
  CoTaskMemFree(b);
  // Minimizing the heap must not disturb the count.
  m->HeapMinimize();
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
  m->Release();
}

}  // namespace
