// Moveable global blocks get small handle numbers, so that a record may keep
// one in a 32-bit field and hand it back later.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "windows.h"

namespace {

TEST(MoveableHandles, FitThirtyTwoBitsAndRoundTripThroughAField) {
  std::vector<HGLOBAL> blocks;
  for (int i = 0; i < 200; ++i) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16 + i);
    ASSERT_NE(h, nullptr);
    uintptr_t n = reinterpret_cast<uintptr_t>(h);
    EXPECT_LE(n, 0xFFFFFFFFu) << "handle " << i;
    EXPECT_NE(n, 0u);
    blocks.push_back(h);
  }
  // A handle kept in a u32 and widened again still locks its block.
  uint32_t field = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blocks[7]));
  HGLOBAL back = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(field));
  char* p = static_cast<char*>(GlobalLock(back));
  ASSERT_NE(p, nullptr);
  strcpy(p, "kept");
  EXPECT_EQ(GlobalHandle(p), back);
  EXPECT_TRUE(GlobalUnlock(back) || GetLastError() == NO_ERROR);
  EXPECT_EQ(GlobalSize(back), 23u);
  EXPECT_STREQ(static_cast<char*>(GlobalLock(blocks[7])), "kept");
  GlobalUnlock(blocks[7]);

  // A freed number is refused until it is given out again.
  HGLOBAL freed = blocks[3];
  EXPECT_EQ(GlobalFree(freed), nullptr);
  EXPECT_EQ(GlobalLock(freed), nullptr);
  EXPECT_EQ(GlobalFree(freed), freed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  blocks.erase(blocks.begin() + 3);

  // Fixed blocks stay pointers and are not taken for handles.
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);
  GlobalFree(fixed);
  for (HGLOBAL h : blocks) EXPECT_EQ(GlobalFree(h), nullptr);
}

}  // namespace
