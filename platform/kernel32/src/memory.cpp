// Local/Global memory, heaps and virtual memory. Every block is recorded, so
// a pointer or handle that is no block of ours is refused, never touched.
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "windows.h"

namespace {

// Requests past what a 32-bit process could ever hold are refused up front.
constexpr SIZE_T kMaxBlock = 0x7FFFFFFFu;

// ---- Local/Global ----

struct GBlock {
  // The size the caller asked for, which may be 0 even though RawAlloc then takes one byte.
  SIZE_T size;
  UINT flags;      // GMEM_MOVEABLE, GMEM_DISCARDABLE, ...
  UINT locks = 0;  // lock count of a moveable block
  void* handle;    // what the caller holds: the pointer, or a handle cell
};

// A fixed block has one entry in byPtr, with handle equal to its own pointer. A moveable block
// also has an entry in byHandle, and the two must change together under mu.
struct GlobalTable {
  std::mutex mu;
  std::unordered_map<void*, GBlock> byPtr;    // data pointer -> block
  std::unordered_map<void*, void*> byHandle;  // moveable handle -> data pointer
  // Moveable handles are small numbers (multiples of 4 below 2^31), so a
  // caller may keep one in a 32-bit field; freed numbers are used again.
  uintptr_t nextHandle = 4;
  std::vector<uintptr_t> freeHandles;
};

// The largest multiple of 4 below 2^31. Numbering starts at 4, so 0 is never handed out and a null
// handle can mean failure.
constexpr uintptr_t kMaxHandleNumber = 0x7FFFFFFCu;

// A handle number that is neither a live handle nor a data pointer; 0 when
// every number is taken.
void* NewHandleNumber(GlobalTable& t) {
  while (!t.freeHandles.empty()) {
    uintptr_t n = t.freeHandles.back();
    t.freeHandles.pop_back();
    // A freed number may since have become the address of a data block, so it is tested again
    // before reuse.
    if (!t.byPtr.count(reinterpret_cast<void*>(n))) return reinterpret_cast<void*>(n);
  }
  while (t.nextHandle <= kMaxHandleNumber) {
    uintptr_t n = t.nextHandle;
    // Advances before the test, so a number that clashes with a data pointer is passed over and
    // the loop cannot stall on it.
    t.nextHandle += 4;
    if (!t.byPtr.count(reinterpret_cast<void*>(n))) return reinterpret_cast<void*>(n);
  }
  return nullptr;
}

// The table is never deleted, so calls made from static destructors at exit still find it intact.
GlobalTable& G() {
  static GlobalTable* t = new GlobalTable;
  return *t;
}

// A request for 0 bytes takes one byte, so that a zero-size block still has a distinct non-null
// address to serve as its key.
void* RawAlloc(SIZE_T n, bool zero) {
  if (n > kMaxBlock) return nullptr;
  return zero ? calloc(1, n ? n : 1) : malloc(n ? n : 1);
}

// Data pointer of a handle or fixed pointer; nullptr when it is neither.
void* DataOf(GlobalTable& t, HGLOBAL h, GBlock** block) {
  void* p = h;
  auto hit = t.byHandle.find(h);
  if (hit != t.byHandle.end()) p = hit->second;
  auto it = t.byPtr.find(p);
  // Handle and pointer are not interchangeable for a moveable block. If handle 4 stands for data
  // at p, passing p finds the block, but its handle is 4 and not p, so the lookup fails.
  if (it == t.byPtr.end() || (it->second.handle != h)) return nullptr;
  *block = &it->second;
  return p;
}

HGLOBAL MemAlloc(UINT flags, SIZE_T n) {
  if (n > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* p = RawAlloc(n, flags & GMEM_ZEROINIT);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GlobalTable& t = G();
  std::lock_guard<std::mutex> g(t.mu);
  // A data pointer that equals a live handle number would be ambiguous.
  std::vector<void*> clashes;
  while (p && t.byHandle.count(p)) {
    // Clashing blocks are held until the loop ends. Freed at once, the same address could come
    // straight back from the allocator.
    clashes.push_back(p);
    p = RawAlloc(n, flags & GMEM_ZEROINIT);
  }
  for (void* c : clashes) free(c);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* handle = p;
  if (flags & GMEM_MOVEABLE) {
    handle = NewHandleNumber(t);
    if (!handle) {
      free(p);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    t.byHandle[handle] = p;
  }
  // Only the lasting attributes are kept; GMEM_ZEROINIT matters just for this allocation and is
  // masked out.
  t.byPtr[p] = GBlock{n, flags & (GMEM_MOVEABLE | GMEM_DISCARDABLE | GMEM_DDESHARE), 0, handle};
  return handle;
}

// Returns null on success and the handle itself on failure. A null handle counts as success and
// sets no error, and a lock count above zero does not prevent the free.
HGLOBAL MemFree(HGLOBAL h) {
  if (!h) return nullptr;
  GlobalTable& t = G();
  std::lock_guard<std::mutex> g(t.mu);
  GBlock* b;
  void* p = DataOf(t, h, &b);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return h;
  }
  // b points into byPtr, so the handle has to be read and retired before the byPtr entry is
  // erased.
  if (b->handle != p) {
    t.byHandle.erase(b->handle);
    t.freeHandles.push_back(reinterpret_cast<uintptr_t>(b->handle));
  }
  t.byPtr.erase(p);
  free(p);
  return nullptr;
}

HGLOBAL MemReAlloc(HGLOBAL h, SIZE_T n, UINT flags) {
  GlobalTable& t = G();
  std::lock_guard<std::mutex> g(t.mu);
  GBlock* b;
  void* p = DataOf(t, h, &b);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // With GMEM_MODIFY only the discardable attribute changes; n is ignored and the data stays where
  // it is.
  if (flags & GMEM_MODIFY) {
    if (flags & GMEM_DISCARDABLE)
      b->flags |= GMEM_DISCARDABLE;
    else
      b->flags &= ~static_cast<UINT>(GMEM_DISCARDABLE);
    return h;
  }
  if (n > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const bool moveable = b->handle != p;
  // A fixed block moves only when the caller allows it; a locked moveable
  // block does not move at all.
  const bool mayMove = moveable ? b->locks == 0 : (flags & GMEM_MOVEABLE) != 0;
  // A block that may not move cannot grow, but it can shrink: the code below then only lowers the
  // recorded size and keeps the memory.
  if (n > b->size && !mayMove) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* q = p;
  if (n != b->size && mayMove) {
    q = RawAlloc(n, false);
    // Nothing has been changed yet, so on failure the old block and its handle remain valid.
    if (!q) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    memcpy(q, p, n < b->size ? n : b->size);
    // Clears only the added tail. Growing from 10 to 16 bytes copies bytes 0 to 9 and zeroes 10 to
    // 15.
    if (n > b->size && (flags & GMEM_ZEROINIT)) memset(static_cast<char*>(q) + b->size, 0, n - b->size);
  }
  // Copied by value because erasing the byPtr entry below destroys what b points to.
  GBlock nb = *b;
  nb.size = n;
  if (q != p) {
    t.byPtr.erase(p);
    free(p);
    // A fixed block takes its new address as its handle, so the caller must use the returned
    // value. A moveable block keeps its number, which is pointed at the new data.
    if (!moveable)
      nb.handle = q;
    else
      t.byHandle[nb.handle] = q;
    t.byPtr[q] = nb;
  } else {
    *b = nb;
  }
  return nb.handle;
}

// 0 is returned both for a bad handle and for a zero-size block; only the bad handle sets an
// error.
SIZE_T MemSize(HGLOBAL h) {
  GlobalTable& t = G();
  std::lock_guard<std::mutex> g(t.mu);
  GBlock* b;
  if (!DataOf(t, h, &b)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return b->size;
}

LPVOID MemLock(HGLOBAL h) {
  GlobalTable& t = G();
  std::lock_guard<std::mutex> g(t.mu);
  GBlock* b;
  void* p = DataOf(t, h, &b);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Fixed blocks are not counted. The count stops at GMEM_LOCKCOUNT, so it stays within the bits
  // MemFlags reports it in.
  if (b->handle != p && b->locks < GMEM_LOCKCOUNT) ++b->locks;
  return p;
}

BOOL MemUnlock(HGLOBAL h) {
  GlobalTable& t = G();
  std::lock_guard<std::mutex> g(t.mu);
  GBlock* b;
  void* p = DataOf(t, h, &b);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (b->handle == p || b->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // FALSE has two meanings, told apart by the last error. After two locks, the first unlock
  // returns TRUE, the second returns FALSE with NO_ERROR, and a third returns FALSE with
  // ERROR_NOT_LOCKED.
  if (--b->locks == 0) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

HGLOBAL MemHandle(LPCVOID p) {
  GlobalTable& t = G();
  std::lock_guard<std::mutex> g(t.mu);
  // Matches only the exact start of a block; a pointer into its middle is refused.
  auto it = t.byPtr.find(const_cast<void*>(p));
  if (it == t.byPtr.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.handle;
}

UINT MemFlags(HGLOBAL h) {
  GlobalTable& t = G();
  std::lock_guard<std::mutex> g(t.mu);
  GBlock* b;
  if (!DataOf(t, h, &b)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return GMEM_INVALID_HANDLE;
  }
  return (b->flags & GMEM_DISCARDABLE) | b->locks;
}

// ---- heaps ----

struct Heap {
  std::mutex mu;
  // Block address to the size requested, not rounded up.
  std::unordered_map<void*, SIZE_T> blocks;
  SIZE_T maximum = 0;  // 0: growable
  // Sum of the sizes in blocks. With a nonzero maximum it never exceeds it, so maximum - used
  // cannot wrap.
  SIZE_T used = 0;
};

struct HeapRegistry {
  std::mutex mu;
  std::set<Heap*> heaps;
  // Also listed in heaps, so HeapOf accepts it like the others; HeapDestroy refuses it.
  Heap* process = nullptr;
};

HeapRegistry& H() {
  static HeapRegistry* r = [] {
    auto* reg = new HeapRegistry;
    reg->process = new Heap;
    reg->heaps.insert(reg->process);
    return reg;
  }();
  return *r;
}

// The heap behind a handle, locked by the caller through the registry.
Heap* HeapOf(HANDLE h) {
  HeapRegistry& r = H();
  std::lock_guard<std::mutex> g(r.mu);
  // The cast value is only compared with registered addresses here, so an arbitrary handle is not
  // dereferenced.
  auto* heap = static_cast<Heap*>(h);
  return r.heaps.count(heap) ? heap : nullptr;
}

// ---- virtual memory ----

struct VRegion {
  SIZE_T size;
};

struct VirtualTable {
  std::mutex mu;
  // Keyed by start address and kept sorted, which FindRegion needs. Only the page-rounded size is
  // stored, not which pages are committed.
  std::map<uintptr_t, VRegion> regions;
};

VirtualTable& V() {
  static VirtualTable* t = new VirtualTable;
  return *t;
}

int ProtOf(DWORD protect) {
  // Modifier bits above the low byte, such as PAGE_GUARD, are dropped. Exactly one known base
  // protection must remain; zero or a combination gives -1.
  switch (protect & 0xFF) {
    case PAGE_NOACCESS:
      return PROT_NONE;
    case PAGE_READONLY:
      return PROT_READ;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
      return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
      return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
      return -1;
  }
}

// The region containing [p, p+n), or nullptr.
bool FindRegion(VirtualTable& t, uintptr_t p, SIZE_T n, uintptr_t* base, SIZE_T* size) {
  // upper_bound finds the first region starting after p, so the only candidate is the one before
  // it. With regions at 0x10000 and 0x30000, p = 0x12000 yields the second and steps back to the
  // first.
  auto it = t.regions.upper_bound(p);
  if (it == t.regions.begin()) return false;
  --it;
  // Compares offsets instead of computing p + n, which could overflow. In a region of 0x4000
  // bytes, an offset of 0x2000 leaves room for n up to 0x2000.
  if (p < it->first || p - it->first > it->second.size || n > it->second.size - (p - it->first)) return false;
  *base = it->first;
  *size = it->second.size;
  return true;
}

}  // namespace

extern "C" {

// The Local and Global functions share one table, so a block allocated through either family can
// be used and freed through the other.
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T n) { return MemAlloc(flags, n); }
HLOCAL WINAPI LocalFree(HLOCAL h) { return MemFree(h); }
HLOCAL WINAPI LocalReAlloc(HLOCAL h, SIZE_T n, UINT flags) { return MemReAlloc(h, n, flags); }
SIZE_T WINAPI LocalSize(HLOCAL h) { return MemSize(h); }
LPVOID WINAPI LocalLock(HLOCAL h) { return MemLock(h); }
BOOL WINAPI LocalUnlock(HLOCAL h) { return MemUnlock(h); }
HLOCAL WINAPI LocalHandle(LPCVOID p) { return MemHandle(p); }
UINT WINAPI LocalFlags(HLOCAL h) { return MemFlags(h); }
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T n) { return MemAlloc(flags, n); }
HGLOBAL WINAPI GlobalFree(HGLOBAL h) { return MemFree(h); }
HGLOBAL WINAPI GlobalReAlloc(HGLOBAL h, SIZE_T n, UINT flags) { return MemReAlloc(h, n, flags); }
SIZE_T WINAPI GlobalSize(HGLOBAL h) { return MemSize(h); }
LPVOID WINAPI GlobalLock(HGLOBAL h) { return MemLock(h); }
BOOL WINAPI GlobalUnlock(HGLOBAL h) { return MemUnlock(h); }
HGLOBAL WINAPI GlobalHandle(LPCVOID p) { return MemHandle(p); }
UINT WINAPI GlobalFlags(HGLOBAL h) { return MemFlags(h); }

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS ms) {
  if (!ms) return;
  struct sysinfo si;
  memset(ms, 0, sizeof *ms);
  ms->dwLength = sizeof *ms;
  // The structure is already zeroed and its length set, so a failed query leaves zeros rather than
  // stale values.
  if (sysinfo(&si) != 0) return;
  // Clamps to 2^31 - 1, so a machine with 8 GB reports 0x7FFFFFFF instead of a truncated number.
  auto cap = [](unsigned long long v) { return static_cast<SIZE_T>(v > 0x7FFFFFFFull ? 0x7FFFFFFFull : v); };
  unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
  ms->dwTotalPhys = cap(si.totalram * unit);
  ms->dwAvailPhys = cap((si.freeram + si.bufferram) * unit);
  ms->dwTotalPageFile = cap((si.totalram + si.totalswap) * unit);
  ms->dwAvailPageFile = cap((si.freeram + si.freeswap) * unit);
  ms->dwTotalVirtual = 0x7FFE0000u;
  ms->dwAvailVirtual = 0x7FFE0000u;
  // Percentage in use, skipped when the total is 0 to avoid dividing by it. 250 free units of 1000
  // give 100 - 25 = 75.
  if (si.totalram) ms->dwMemoryLoad = static_cast<DWORD>(100 - (si.freeram * 100 / si.totalram));
}

HANDLE WINAPI GetProcessHeap(void) { return H().process; }

// The options are ignored and initial is only checked against maximum; no memory is set aside up
// front. A maximum of 0 makes the heap growable.
HANDLE WINAPI HeapCreate(DWORD, SIZE_T initial, SIZE_T maximum) {
  if (maximum && initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* heap = new Heap;
  heap->maximum = maximum;
  HeapRegistry& r = H();
  std::lock_guard<std::mutex> g(r.mu);
  r.heaps.insert(heap);
  return heap;
}

BOOL WINAPI HeapDestroy(HANDLE h) {
  HeapRegistry& r = H();
  Heap* heap;
  {
    std::lock_guard<std::mutex> g(r.mu);
    heap = static_cast<Heap*>(h);
    // Membership is tested before the heap is touched, which also refuses a handle that has
    // already been destroyed.
    if (!r.heaps.count(heap) || heap == r.process) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    r.heaps.erase(heap);
  }
  // Blocks still allocated go with the heap, so their pointers are invalid afterwards.
  for (auto& [p, n] : heap->blocks) free(p);
  delete heap;
  return TRUE;
}

LPVOID WINAPI HeapAlloc(HANDLE h, DWORD flags, SIZE_T n) {
  Heap* heap = HeapOf(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(heap->mu);
  // With a maximum of 100 and 60 in use, a request for 40 passes and 41 fails.
  if (n > kMaxBlock || (heap->maximum && n > heap->maximum - heap->used)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* p = RawAlloc(n, flags & HEAP_ZERO_MEMORY);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->blocks[p] = n;
  heap->used += n;
  return p;
}

LPVOID WINAPI HeapReAlloc(HANDLE h, DWORD flags, LPVOID p, SIZE_T n) {
  Heap* heap = HeapOf(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(heap->mu);
  auto it = heap->blocks.find(p);
  if (!p || it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SIZE_T old = it->second;
  // Only the growth is charged against the limit. With maximum 100, used 90 and an old size of 50,
  // resizing to 60 needs 10 more and fits.
  if (n > kMaxBlock || (heap->maximum && n > old && n - old > heap->maximum - heap->used)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Growth here is done by copying to a new block, so a caller that forbids moving is refused.
  if (n > old && (flags & HEAP_REALLOC_IN_PLACE_ONLY)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* q = p;
  if (n > old) {
    q = RawAlloc(n, false);
    if (!q) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    memcpy(q, p, old);
    if (flags & HEAP_ZERO_MEMORY) memset(static_cast<char*>(q) + old, 0, n - old);
    free(p);
    // Erased before the insertion below, which may rehash the map and invalidate the iterator.
    heap->blocks.erase(it);
    heap->blocks[q] = n;
  } else {
    it->second = n;  // shrinking keeps the block where it is
  }
  heap->used = heap->used - old + n;
  return q;
}

BOOL WINAPI HeapFree(HANDLE h, DWORD, LPVOID p) {
  Heap* heap = HeapOf(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Freeing null succeeds, but only after the heap handle has been accepted.
  if (!p) return TRUE;
  std::lock_guard<std::mutex> g(heap->mu);
  auto it = heap->blocks.find(p);
  // Catches a pointer already freed or one that belongs to another heap.
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->used -= it->second;
  heap->blocks.erase(it);
  free(p);
  return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE h, DWORD, LPCVOID p) {
  Heap* heap = HeapOf(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    // Failure is -1 because 0 is a valid size for a block.
    return static_cast<SIZE_T>(-1);
  }
  std::lock_guard<std::mutex> g(heap->mu);
  auto it = heap->blocks.find(const_cast<void*>(p));
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return it->second;
}

LPVOID WINAPI VirtualAlloc(LPVOID addr, SIZE_T size, DWORD type, DWORD protect) {
  int prot = ProtOf(protect);
  if (size == 0 || prot < 0 || !(type & (MEM_COMMIT | MEM_RESERVE)) || size > kMaxBlock) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
  VirtualTable& t = V();
  std::lock_guard<std::mutex> g(t.mu);
  if (addr) {
    // Committing (or re-protecting) pages inside a region we reserved.
    uintptr_t p = reinterpret_cast<uintptr_t>(addr) & ~(page - 1);
    // Widens the range to whole pages. With 0x1000-byte pages, address 0x11800 and size 0x1000
    // start at 0x11000 and end at 0x13000, so n is 0x2000.
    SIZE_T n = ((reinterpret_cast<uintptr_t>(addr) + size + page - 1) & ~(page - 1)) - p;
    uintptr_t base;
    SIZE_T rsize;
    // An address is accepted only inside a region already recorded; new regions are placed by the
    // system, through the null-address path below.
    if (!FindRegion(t, p, n, &base, &rsize)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    if ((type & MEM_COMMIT) && mprotect(reinterpret_cast<void*>(p), n, prot) != 0) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    return reinterpret_cast<void*>(p);
  }
  SIZE_T n = (size + page - 1) & ~(page - 1);
  // Memory that is reserved but not committed is mapped with no access, so touching it faults
  // until a later call commits it.
  void* p = mmap(nullptr, n, (type & MEM_COMMIT) ? prot : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  t.regions[reinterpret_cast<uintptr_t>(p)] = VRegion{n};
  return p;
}

BOOL WINAPI VirtualFree(LPVOID addr, SIZE_T size, DWORD type) {
  VirtualTable& t = V();
  std::lock_guard<std::mutex> g(t.mu);
  uintptr_t p = reinterpret_cast<uintptr_t>(addr);
  if (type == MEM_RELEASE) {
    auto it = t.regions.find(p);
    // Release takes only the exact start of a region and a size of 0, and always unmaps the whole
    // region.
    if (size != 0 || it == t.regions.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    munmap(addr, it->second.size);
    t.regions.erase(it);
    return TRUE;
  }
  if (type == MEM_DECOMMIT) {
    const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    uintptr_t base;
    SIZE_T rsize;
    uintptr_t start = p & ~(page - 1);
    // Checks only that the start lies in a region; the length depends on that region's size and is
    // tested further down.
    if (!FindRegion(t, start, 0, &base, &rsize)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Size 0 means from the start page to the end of the region; otherwise the end is rounded up
    // to a whole page.
    SIZE_T n = size == 0 ? rsize - (start - base) : ((p + size + page - 1) & ~(page - 1)) - start;
    if (n > rsize - (start - base)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Discards the contents, so pages committed again read as zero. The region stays recorded,
    // which lets VirtualAlloc find it again.
    madvise(reinterpret_cast<void*>(start), n, MADV_DONTNEED);
    mprotect(reinterpret_cast<void*>(start), n, PROT_NONE);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Only a null pointer with a nonzero length is reported as bad; memory is not probed.
BOOL WINAPI IsBadReadPtr(const void* p, UINT_PTR n) { return n != 0 && p == nullptr; }
BOOL WINAPI IsBadWritePtr(LPVOID p, UINT_PTR n) { return n != 0 && p == nullptr; }
BOOL WINAPI IsBadStringPtrA(LPCSTR p, UINT_PTR n) { return n != 0 && p == nullptr; }

void WINAPI OutputDebugStringA(LPCSTR s) {
  // The environment is read once, at the first call; later changes to the variable have no effect.
  static const bool enabled = getenv("TESSALINE_DEBUG") != nullptr;
  if (enabled && s) fputs(s, stderr);
}

}  // extern "C"
