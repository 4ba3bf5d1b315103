// The fixture every store test starts from: the store's allocator attached,
// and at the end the store's live blocks and the task allocator's blocks
// where they were at the start.
#pragma once

#include <gtest/gtest.h>

#include "memory.h"
#include "win/com.h"
#include "win/mapi.h"

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(uab::MemAttach());
    blocks_ = uab::LiveBlocks();
    taskBlocks_ = TlCoTaskMemBlocksOutstanding();
  }
  void TearDown() override {
    uab::FailAllocationAt(0);
    EXPECT_EQ(uab::LiveBlocks(), blocks_) << "store blocks leaked";
    EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), taskBlocks_) << "task allocator blocks leaked";
  }

 private:
  long blocks_ = 0;
  ULONG taskBlocks_ = 0;
};
