// The task allocator: CoTaskMem* and the process-wide IMalloc over the same
// blocks. A table of the live blocks and their sizes answers GetSize and
// DidAlloc without reading memory in front of a pointer that may not be ours
// (a stack address, another allocator's block), lets Free and Realloc refuse
// such a pointer instead of corrupting the heap, and gives the count of
// blocks outstanding that the tests of the system read.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "win/com.h"

namespace {

struct Blocks {
  std::mutex mu;
  std::unordered_map<void*, SIZE_T> live;
};

Blocks& B() {
  static Blocks* b = new Blocks;  // outlives every module's static destructors
  return *b;
}

// Task memory outlives the module that hands it out: any module may free a
// block at any time, so once loaded this module stays mapped (the table of
// live blocks with it) until the process ends, whoever frees it.
__attribute__((constructor)) void StayMapped() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&StayMapped), &self) && self.dli_fname)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void* Alloc(SIZE_T cb) {
  void* p = malloc(cb ? cb : 1);
  if (!p) return nullptr;
  Blocks& b = B();
  std::lock_guard<std::mutex> g(b.mu);
  b.live.emplace(p, cb);
  return p;
}

void Free(void* pv) {
  if (!pv) return;
  Blocks& b = B();
  {
    std::lock_guard<std::mutex> g(b.mu);
    if (b.live.erase(pv) == 0) return;  // not ours: refused, nothing freed
  }
  free(pv);
}

void* Realloc(void* pv, SIZE_T cb) {
  if (!pv) return Alloc(cb);
  if (cb == 0) {
    Free(pv);
    return nullptr;
  }
  Blocks& b = B();
  std::lock_guard<std::mutex> g(b.mu);
  auto it = b.live.find(pv);
  if (it == b.live.end()) return nullptr;
  void* q = realloc(pv, cb);
  if (!q) return nullptr;  // the old block stays valid and counted
  b.live.erase(it);
  b.live.emplace(q, cb);
  return q;
}

SIZE_T GetSize(void* pv) {
  Blocks& b = B();
  std::lock_guard<std::mutex> g(b.mu);
  auto it = b.live.find(pv);
  return it == b.live.end() ? static_cast<SIZE_T>(-1) : it->second;
}

int DidAlloc(void* pv) {
  if (!pv) return -1;
  Blocks& b = B();
  std::lock_guard<std::mutex> g(b.mu);
  return b.live.count(pv) ? 1 : 0;
}

// One object for the process; its reference count has no effect.
class TaskMalloc final : public IMalloc {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMalloc)) {
      *ppv = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(void*) Alloc(SIZE_T cb) override { return ::Alloc(cb); }
  STDMETHODIMP_(void*) Realloc(void* pv, SIZE_T cb) override { return ::Realloc(pv, cb); }
  STDMETHODIMP_(void) Free(void* pv) override { ::Free(pv); }
  STDMETHODIMP_(SIZE_T) GetSize(void* pv) override { return ::GetSize(pv); }
  STDMETHODIMP_(int) DidAlloc(void* pv) override { return ::DidAlloc(pv); }
  STDMETHODIMP_(void) HeapMinimize() override {}
};

TaskMalloc g_malloc;

}  // namespace

extern "C" {

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) { return Alloc(cb); }
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return Realloc(pv, cb); }
void WINAPI CoTaskMemFree(LPVOID pv) { Free(pv); }

HRESULT WINAPI CoGetMalloc(DWORD dwMemContext, LPMALLOC* ppMalloc) {
  if (!ppMalloc) return E_INVALIDARG;
  if (dwMemContext != MEMCTX_TASK) {
    *ppMalloc = nullptr;
    return E_INVALIDARG;
  }
  *ppMalloc = &g_malloc;
  return S_OK;
}

ULONG WINAPI TlCoTaskMemBlocksOutstanding(void) {
  Blocks& b = B();
  std::lock_guard<std::mutex> g(b.mu);
  return static_cast<ULONG>(b.live.size());
}
}
