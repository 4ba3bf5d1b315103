// Memory blocks from the COM task allocator, each with a header and a guard
// byte, chained as MAPI's parent and child blocks. The allocator also keeps
// the set of live roots under a lock: a pointer is taken as a root only when
// it is in that set, so a child, a freed block, a foreign pointer or NULL is
// refused without reading a byte in front of it.
#include "memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace uab {
namespace {

IMalloc* g_malloc = nullptr;
std::mutex g_lock;
std::unordered_set<const void*>* g_roots = nullptr;  // under g_lock
std::atomic<long> g_blocks{0};
std::atomic<long> g_failAt{0};

UabBlockHeader* HeaderOf(void* data) { return reinterpret_cast<UabBlockHeader*>(data) - 1; }
void* DataOf(UabBlockHeader* h) { return h + 1; }

bool InjectedFailure() {
  long n = g_failAt.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_failAt.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

// One allocation of size + header + guard byte, zero-filled; null when the
// block does not fit 32 bits or the allocator refuses.
UabBlockHeader* NewBlock(ULONG size) {
  ULONG total = 0;
  if (!BlockSize(sizeof(UabBlockHeader) + 1, 1, size, &total)) return nullptr;
  if (!g_malloc || InjectedFailure()) return nullptr;
  auto* h = static_cast<UabBlockHeader*>(g_malloc->Alloc(total));
  if (!h) return nullptr;
  memset(h, 0, total);
  h->tag = kBlockTag;
  h->size = size;
  reinterpret_cast<BYTE*>(DataOf(h))[size] = kGuardByte;
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  return h;
}

void DropBlock(UabBlockHeader* h) {
  h->tag = 0;
  g_malloc->Free(h);
  g_blocks.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

bool MemAttach() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_malloc) return true;
  IMalloc* m = nullptr;
  if (CoGetMalloc(MEMCTX_TASK, &m) < 0 || !m) return false;
  g_roots = new (std::nothrow) std::unordered_set<const void*>();
  if (!g_roots) {
    m->Release();
    return false;
  }
  g_malloc = m;
  return true;
}

void MemDetach() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_malloc) return;
  // Blocks a client never freed stay with the task allocator; only the
  // bookkeeping goes.
  delete g_roots;
  g_roots = nullptr;
  g_malloc->Release();
  g_malloc = nullptr;
}

long LiveBlocks() { return g_blocks.load(); }

void FailAllocationAt(long n) { g_failAt.store(n < 0 ? 0 : n); }

bool BlockSize(size_t head, size_t count, size_t size, ULONG* out) {
  if (size != 0 && count > (0xFFFFFFFFu - head) / size) return false;
  size_t total = head + count * size;
  if (total > 0xFFFFFFFFu) return false;
  *out = static_cast<ULONG>(total);
  return true;
}

SCODE STDMETHODCALLTYPE AllocateBuffer(ULONG size, LPVOID* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  UabBlockHeader* h = NewBlock(size);
  if (!h) return E_OUTOFMEMORY;
  if (!g_roots->insert(DataOf(h)).second) {
    DropBlock(h);
    return E_OUTOFMEMORY;
  }
  *out = DataOf(h);
  return S_OK;
}

SCODE STDMETHODCALLTYPE AllocateMore(ULONG size, LPVOID root, LPVOID* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  if (!root || !g_roots || !g_roots->count(root)) return E_INVALIDARG;
  UabBlockHeader* r = HeaderOf(root);
  UabBlockHeader* h = NewBlock(size);
  if (!h) return E_OUTOFMEMORY;
  h->previous = r;
  h->next = r->next;
  if (r->next) r->next->previous = h;
  r->next = h;
  *out = DataOf(h);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FreeBuffer(LPVOID root) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!root || !g_roots || g_roots->erase(root) == 0) return E_INVALIDARG;
  UabBlockHeader* h = HeaderOf(root);
  while (h) {
    UabBlockHeader* next = h->next;
    DropBlock(h);
    h = next;
  }
  return S_OK;
}

// A live root of at least `need` bytes.
bool IsLiveRoot(const void* p, size_t need) {
  std::lock_guard<std::mutex> lock(g_lock);
  return p && g_roots && g_roots->count(p) && HeaderOf(const_cast<void*>(p))->size >= need;
}

void* NewNode(size_t bytes) {
  if (InjectedFailure()) return nullptr;
  void* p = malloc(bytes);
  if (p) g_blocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void FreeNode(void* p) {
  if (!p) return;
  free(p);
  g_blocks.fetch_sub(1, std::memory_order_relaxed);
}

// A row set or address list is read only as far as its own block holds it:
// the count is checked against the block's size before a row is touched.
HRESULT STDMETHODCALLTYPE FreeProws(LPSRowSet rows) {
  if (!rows) return S_OK;
  if (!IsLiveRoot(rows, offsetof(SRowSet, aRow)) ||
      !IsLiveRoot(rows, offsetof(SRowSet, aRow) + size_t{rows->cRows} * sizeof(SRow)))
    return E_INVALIDARG;
  for (ULONG i = 0; i < rows->cRows; ++i) FreeBuffer(rows->aRow[i].lpProps);
  FreeBuffer(rows);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FreePadrlist(LPADRLIST list) {
  if (!list) return S_OK;
  if (!IsLiveRoot(list, offsetof(ADRLIST, aEntries)) ||
      !IsLiveRoot(list, offsetof(ADRLIST, aEntries) + size_t{list->cEntries} * sizeof(ADRENTRY)))
    return E_INVALIDARG;
  for (ULONG i = 0; i < list->cEntries; ++i)
    if (list->aEntries[i].rgPropVals) FreeBuffer(list->aEntries[i].rgPropVals);
  FreeBuffer(list);
  return S_OK;
}

SCODE AllocateIn(ULONG size, LPVOID root, LPVOID* out) {
  return root ? AllocateMore(size, root, out) : AllocateBuffer(size, out);
}

}  // namespace uab
