// The store's memory blocks: every block that crosses an address book
// interface is a root block or a child chained to one, so that the receiver
// frees a value array with its strings by one UABFreeBuffer of the root.
#pragma once

#include <cstddef>

#include "win/mapi.h"

namespace uab {

// What sits in front of the caller's data: the tag 123, the size asked for
// and the chain links (root, newest child, ..., oldest child); the guard
// byte 125 follows the data. Native links, padded so the data keeps the
// allocator's 16-byte alignment.
struct UabBlockHeader {
  ULONG tag;
  ULONG size;
  UabBlockHeader* previous;  // null for a root
  UabBlockHeader* next;
  ULONG_PTR reserved;
};
static_assert(sizeof(UabBlockHeader) == 32);
inline constexpr ULONG kBlockTag = 123;
inline constexpr BYTE kGuardByte = 125;

// Takes the COM task allocator (process attach); false when it cannot.
bool MemAttach();
// Releases it (process detach).
void MemDetach();

// Blocks (roots and children) of this image still allocated.
long LiveBlocks();

// Test switch: the Nth allocation from now (1 = the next) fails, then all
// succeed again; 0 turns it off.
void FailAllocationAt(long n);

SCODE STDMETHODCALLTYPE AllocateBuffer(ULONG size, LPVOID* out);
SCODE STDMETHODCALLTYPE AllocateMore(ULONG size, LPVOID root, LPVOID* out);
HRESULT STDMETHODCALLTYPE FreeBuffer(LPVOID root);
HRESULT STDMETHODCALLTYPE FreeProws(LPSRowSet rows);
HRESULT STDMETHODCALLTYPE FreePadrlist(LPADRLIST list);

// True when p is a live root block of at least `need` bytes.
bool IsLiveRoot(const void* p, size_t need = 0);

// The store's own nodes (property values, rows): plain allocations that the
// live-block count includes; NewNode honours the allocation test switch.
void* NewNode(size_t bytes);
void FreeNode(void* p);

// count * size + head as a 32-bit block size; false when it does not fit.
bool BlockSize(size_t head, size_t count, size_t size, ULONG* out);

// Allocates a child of root when root is given, else a new root.
SCODE AllocateIn(ULONG size, LPVOID root, LPVOID* out);

}  // namespace uab
