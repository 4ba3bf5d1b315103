// Local/Global memory, heaps, virtual memory and the environment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "windows.h"

namespace {

// Checks the results and, for many refused calls, the last-error codes of the memory and
// environment functions. The tests share no handles, but inside each one the steps depend on
// order: a block filled, resized or freed by one call is the input of the next. Refused calls are
// often followed by a use of the same block, so they also show that a failure leaves it intact.
// ASSERT guards results that later lines dereference or build on, while EXPECT lets the test go
// on.
TEST(KernelMemory, FixedAndMoveableBlocks) {
  struct Case {
    UINT flags;
    bool moveable;
  };
  for (Case c : {Case{GPTR, false}, Case{GHND, true}}) {
    HGLOBAL h = GlobalAlloc(c.flags, 100);
    ASSERT_TRUE(h);
    EXPECT_EQ(GlobalSize(h), 100u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_TRUE(p);
    EXPECT_EQ(p[0] | p[50] | p[99], 0);  // zero-initialised
    EXPECT_EQ(p == h, !c.moveable);
    EXPECT_EQ(GlobalHandle(p), h);
    // The fill marks the old bytes: after growing from 100 to 200, q[99] must still be 7 while
    // q[150], in the new part, must be 0.
    memset(p, 7, 100);
    if (c.moveable) {
      EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);
      // FALSE here means the lock count reached zero, not failure; only NO_ERROR as the last error
      // tells the two apart.
      EXPECT_FALSE(GlobalUnlock(h));  // unlocked now
      EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR);
    }
    // Growing a fixed block may have to move it, which needs GMEM_MOVEABLE; the result can then
    // differ from h, so only h2 is used afterwards.
    UINT reFlags = c.moveable ? GMEM_ZEROINIT : (GMEM_MOVEABLE | GMEM_ZEROINIT);
    HGLOBAL h2 = GlobalReAlloc(h, 200, reFlags);
    ASSERT_TRUE(h2);
    if (c.moveable) {
      EXPECT_EQ(h2, h);  // a moveable block keeps its handle
    }
    auto* q = static_cast<unsigned char*>(GlobalLock(h2));
    EXPECT_EQ(q[99], 7);
    EXPECT_EQ(q[150], 0);
    EXPECT_EQ(GlobalSize(h2), 200u);
    GlobalUnlock(h2);
    EXPECT_EQ(GlobalFree(h2), nullptr);
  }
  // A fixed block does not grow without GMEM_MOVEABLE, but may shrink.
  HLOCAL l = LocalAlloc(LPTR, 64);
  EXPECT_EQ(LocalReAlloc(l, 128, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(LocalReAlloc(l, 16, 0), l);
  EXPECT_EQ(LocalSize(l), 16u);
  EXPECT_EQ(LocalFree(l), nullptr);
}

TEST(KernelMemory, ForeignPointersAreRefused) {
  int onStack = 0;
  void* fromMalloc = malloc(8);
  // A stack address, a live malloc block and an arbitrary low address: the last is normally
  // unmapped, so reading a header through it would crash.
  for (void* p : {static_cast<void*>(&onStack), fromMalloc, reinterpret_cast<void*>(0x1234)}) {
    SetLastError(0);
    EXPECT_EQ(GlobalHandle(p), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalFree(p), p);  // failure returns the handle
    EXPECT_EQ(LocalSize(p), 0u);
    EXPECT_EQ(GlobalLock(p), nullptr);
    EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, p));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, p), (SIZE_T)-1);
  }
  free(fromMalloc);
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_EQ(GlobalFree(h), nullptr);
  // Nothing may be allocated between the two frees, or the address could be reused and the second
  // free would succeed.
  EXPECT_EQ(GlobalFree(h), h);  // twice: refused, not a double free
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, (SIZE_T)1 << 40), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
}

TEST(KernelMemory, Heaps) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_TRUE(heap);
  auto* p = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 32));
  ASSERT_TRUE(p);
  EXPECT_EQ(p[31], 0);
  EXPECT_EQ(HeapSize(heap, 0, p), 32u);
  strcpy(p, "kept");
  // The refusal must leave p valid, since the next call resizes the same block and expects its
  // text.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 64), nullptr);
  p = static_cast<char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 64));
  ASSERT_TRUE(p);
  EXPECT_STREQ(p, "kept");
  EXPECT_EQ(p[63], 0);
  EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, p));  // a block of another heap
  EXPECT_TRUE(HeapFree(heap, 0, p));
  EXPECT_TRUE(HeapAlloc(heap, 0, 10));  // left for HeapDestroy to free
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_FALSE(HeapDestroy(heap));
  EXPECT_EQ(HeapAlloc(heap, 0, 1), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));

  // The third argument caps the heap at 100 bytes: the first 60 fit, but 60 + 60 = 120 do not.
  HANDLE capped = HeapCreate(0, 0, 100);
  EXPECT_TRUE(HeapAlloc(capped, 0, 60));
  EXPECT_EQ(HeapAlloc(capped, 0, 60), nullptr);
  HeapDestroy(capped);
}

TEST(KernelMemory, VirtualReserveCommitRelease) {
  auto* p = static_cast<char*>(VirtualAlloc(nullptr, 1 << 16, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_TRUE(p);
  // Only the second page of the 65536 reserved bytes is committed, so the write below must stay
  // within offsets 4096 to 8191.
  ASSERT_EQ(VirtualAlloc(p + 4096, 4096, MEM_COMMIT, PAGE_READWRITE), p + 4096);
  p[4096] = 1;
  EXPECT_EQ(VirtualAlloc(p + (1 << 16), 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);  // outside
  EXPECT_TRUE(VirtualFree(p + 4096, 4096, MEM_DECOMMIT));
  EXPECT_FALSE(VirtualFree(p + 4096, 0, MEM_RELEASE));  // not a region start
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
  EXPECT_FALSE(IsBadWritePtr(p, 1));
}

TEST(KernelEnvironment, CaseInsensitiveNamesAndSizes) {
  ASSERT_TRUE(SetEnvironmentVariableA("TlTestVar", "value1"));
  char buf[16];
  EXPECT_EQ(GetEnvironmentVariableA("TLTESTVAR", buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "value1");
  // The value's 6 characters leave no room for the terminator in 6 bytes, so the answer is 7; on
  // success the count excludes it.
  EXPECT_EQ(GetEnvironmentVariableA("tltestvar", buf, 6), 7u);  // too small: size with terminator
  EXPECT_EQ(GetEnvironmentVariableA("tltestvar", nullptr, 0), 7u);
  ASSERT_TRUE(SetEnvironmentVariableA("TLTESTVAR", "v2"));  // replaces, whatever the case
  EXPECT_EQ(GetEnvironmentVariableA("TlTestVar", buf, sizeof buf), 2u);
  EXPECT_STREQ(buf, "v2");

  char out[64];
  // An unknown name and a lone percent sign stay as written; the result has 19 characters, and the
  // count of 20 includes the terminator.
  EXPECT_EQ(ExpandEnvironmentStringsA("a%tltestvar%b %Missing% 100%", out, sizeof out), 20u);
  EXPECT_STREQ(out, "av2b %Missing% 100%");
  EXPECT_EQ(ExpandEnvironmentStringsA("%TLTESTVAR%", out, 2), 3u);  // needed size

  // A null value deletes the variable.
  ASSERT_TRUE(SetEnvironmentVariableA("TlTestVar", nullptr));
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableA("TLTESTVAR", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetEnvironmentVariableA(nullptr, "x"));

  LPSTR block = GetEnvironmentStringsA();
  ASSERT_TRUE(block);
  bool sawRoot = false;
  // Each string ends in a null and an empty string ends the block, hence the step of strlen + 1;
  // 15 is the length of the prefix with its equals sign.
  for (char* p = block; *p; p += strlen(p) + 1) sawRoot |= strncmp(p, "TESSALINE_ROOT=", 15) == 0;
  EXPECT_TRUE(sawRoot);
  FreeEnvironmentStringsA(block);
}

}  // namespace
