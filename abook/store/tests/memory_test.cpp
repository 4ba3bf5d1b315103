// Memory blocks: roots and children, and every pointer that is not a live
// root refused without a byte read in front of it.
#include <cstdlib>
#include <cstring>

#include "store_fixture.h"

using MemoryBlocks = StoreTest;

// A request for zero bytes still gives a real block. The guard value 125 sits at offset size, so
// for size 0 it is the first byte at the returned pointer.
TEST_F(MemoryBlocks, RootOfZeroBytesHasItsGuardByte) {
  void* p = nullptr;
  ASSERT_EQ(uab::AllocateBuffer(0, &p), S_OK);
  ASSERT_NE(p, nullptr);
  // The header lies directly in front of the pointer handed out, so one step back from the cast
  // pointer reaches it.
  auto* h = reinterpret_cast<uab::UabBlockHeader*>(p) - 1;
  EXPECT_EQ(h->tag, 123u);
  EXPECT_EQ(h->size, 0u);
  EXPECT_EQ(h->previous, nullptr);
  EXPECT_EQ(static_cast<BYTE*>(p)[0], 125);
  EXPECT_EQ(uab::FreeBuffer(p), S_OK);
}

TEST_F(MemoryBlocks, ChildrenChainAndFreeWithTheirRoot) {
  void* root = nullptr;
  ASSERT_EQ(uab::AllocateBuffer(8, &root), S_OK);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(uab::AllocateMore(5, root, &a), S_OK);
  ASSERT_EQ(uab::AllocateMore(7, root, &b), S_OK);
  EXPECT_EQ(memcmp(a, "\0\0\0\0\0", 5), 0) << "zero-filled";
  EXPECT_EQ(static_cast<BYTE*>(b)[7], 125);
  // root, newest child, oldest child
  auto* hr = reinterpret_cast<uab::UabBlockHeader*>(root) - 1;
  auto* hb = reinterpret_cast<uab::UabBlockHeader*>(b) - 1;
  auto* ha = reinterpret_cast<uab::UabBlockHeader*>(a) - 1;
  // A new child is linked in right behind the root, so b, allocated second, comes before a: root,
  // b, a.
  EXPECT_EQ(hr->next, hb);
  EXPECT_EQ(hb->next, ha);
  EXPECT_EQ(ha->previous, hb);
  // A child is not a root: refused, chain intact, and no child of a child.
  EXPECT_EQ(uab::FreeBuffer(a), E_INVALIDARG);
  // Starts as a non-null marker, so the null check below proves that the refused call cleared the
  // output.
  void* c = reinterpret_cast<void*>(1);
  EXPECT_EQ(uab::AllocateMore(4, a, &c), E_INVALIDARG);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(hr->next, hb);
  EXPECT_EQ(hb->next, ha);
  EXPECT_EQ(uab::FreeBuffer(root), S_OK);
}

TEST_F(MemoryBlocks, PointersThatAreNotLiveRootsAreRefused) {
  void* root = nullptr;
  ASSERT_EQ(uab::AllocateBuffer(32, &root), S_OK);
  void* heap = malloc(64);
  char stack[64] = {};
  struct Case {
    const char* why;
    void* p;
  } cases[] = {
      {"NULL", nullptr},
      {"malloc'd", static_cast<char*>(heap) + 16},
      {"on the stack", stack + 16},
      {"inside a block", static_cast<char*>(root) + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(uab::FreeBuffer(c.p), E_INVALIDARG);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(uab::AllocateMore(1, c.p, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
  }
  // Kept until the cases have run, so the malloc'd probe points into live memory and is refused
  // for not being a root.
  free(heap);
  EXPECT_EQ(uab::FreeBuffer(root), S_OK);
  // Freed: no longer a root, however its bytes now read.
  EXPECT_EQ(uab::FreeBuffer(root), E_INVALIDARG);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(uab::AllocateMore(1, root, &out), E_INVALIDARG);
}

TEST_F(MemoryBlocks, SizesPastThirtyTwoBitsFailBeforeAllocating) {
  ULONG taskBefore = TlCoTaskMemBlocksOutstanding();
  void* root = nullptr;
  ASSERT_EQ(uab::AllocateBuffer(8, &root), S_OK);
  // These sizes lie 1 to 17 bytes below 2^32. Adding the header (a tag, a size and two links) and
  // the guard byte passes 32 bits, and a wrapped sum would look like a small request.
  for (ULONG size : {0xFFFFFFEFu, 0xFFFFFFF0u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(uab::AllocateBuffer(size, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(uab::AllocateMore(size, root, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
  }
  // The one extra block is the root; the eight refused requests left nothing allocated.
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), taskBefore + 1);
  EXPECT_EQ(uab::FreeBuffer(root), S_OK);
}

TEST_F(MemoryBlocks, RowSetsAndAddressListsFreeTheirArrays) {
  void* p = nullptr;
  ASSERT_EQ(uab::AllocateBuffer(CbNewSRowSet(3), &p), S_OK);
  auto* rows = static_cast<LPSRowSet>(p);
  rows->cRows = 3;
  // A row's property array is a root of its own, not a child of the row set, so FreeProws has to
  // free it separately.
  ASSERT_EQ(uab::AllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&rows->aRow[0].lpProps)), S_OK);
  rows->aRow[1].lpProps = nullptr;  // a NULL array is simply refused
  ASSERT_EQ(uab::AllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&rows->aRow[2].lpProps)), S_OK);
  EXPECT_EQ(uab::FreeProws(rows), S_OK);
  EXPECT_EQ(uab::FreeProws(nullptr), S_OK);

  ASSERT_EQ(uab::AllocateBuffer(CbNewADRLIST(2), &p), S_OK);
  auto* list = static_cast<LPADRLIST>(p);
  list->cEntries = 2;
  ASSERT_EQ(uab::AllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[1].rgPropVals)), S_OK);
  EXPECT_EQ(uab::FreePadrlist(list), S_OK);
  EXPECT_EQ(uab::FreePadrlist(nullptr), S_OK);
}

TEST_F(MemoryBlocks, ACountPastItsBlockIsNotRead) {
  void* p = nullptr;
  ASSERT_EQ(uab::AllocateBuffer(CbNewSRowSet(1), &p), S_OK);
  static_cast<LPSRowSet>(p)->cRows = 1000;
  // The block has room for one row but claims 1000. FreeProws checks the count against the block
  // before walking the rows, and the refusal leaves the block alive: with a count of 0 it is then
  // freed normally.
  EXPECT_EQ(uab::FreeProws(static_cast<LPSRowSet>(p)), E_INVALIDARG);
  static_cast<LPSRowSet>(p)->cRows = 0;
  EXPECT_EQ(uab::FreeProws(static_cast<LPSRowSet>(p)), S_OK);
}

TEST_F(MemoryBlocks, CountsAndSizesOverflowChecked) {
  ULONG size = 0;
  // The result is head plus count times element, 8 + 3 * 16 = 56. Both steps are checked:
  // 0x10000000 * 16 is already 2^32, and 8 + 0xFFFFFFFF passes it in the addition. A count of 0
  // leaves just the head, however large the element.
  EXPECT_TRUE(uab::BlockSize(8, 3, 16, &size));
  EXPECT_EQ(size, 56u);
  EXPECT_FALSE(uab::BlockSize(8, 0x10000000u, 16, &size));
  EXPECT_FALSE(uab::BlockSize(8, 0xFFFFFFFFu, 1, &size));
  EXPECT_TRUE(uab::BlockSize(8, 0, 0xFFFFFFFFu, &size));
  EXPECT_EQ(size, 8u);
}
