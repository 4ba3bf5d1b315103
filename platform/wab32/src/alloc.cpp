// WAB's allocator: parent blocks and the child blocks chained to them, freed
// together with their parent. Every block carries a header marked as WAB's
// (the store's blocks carry another mark), and a table of the live parents
// and children lets FreeBuffer and AllocateMore refuse a foreign, freed or
// child block with MAPI_E_INVALID_PARAMETER instead of reading memory that is
// not ours. The count of blocks outstanding is what the tests read.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace wab {
namespace {

struct BlockInfo {
  void* parent;                 // nullptr for a parent block
  std::vector<void*> children;  // of a parent
};

struct Blocks {
  std::mutex mu;
  std::unordered_map<void*, BlockInfo> live;
  ULONG allocations = 0;  // since the switches were read
};

// Made on first use and kept until the module is unloaded, outliving every
// module's static destructors.
std::atomic<Blocks*> g_blocks{nullptr};

Blocks& B() {
  Blocks* b = g_blocks.load(std::memory_order_acquire);
  if (!b) {
    Blocks* made = new Blocks;
    if (g_blocks.compare_exchange_strong(b, made))
      b = made;
    else
      delete made;
  }
  return *b;
}

constexpr size_t kAlign = 16;

void* Raw(ULONG cb) {
  void* p = aligned_alloc(kAlign, ((cb ? cb : 1) + kAlign - 1) / kAlign * kAlign);
  if (p) memset(p, 0, cb);
  return p;
}

bool FailThisAllocation() {
  ULONG at = SwitchFailAllocAt();
  if (!at) return false;
  Blocks& b = B();
  std::lock_guard<std::mutex> g(b.mu);
  return ++b.allocations == at;
}

}  // namespace

void ReleaseAllocator() {
  Blocks* b = g_blocks.load();
  if (!b) return;
  {
    std::lock_guard<std::mutex> g(b->mu);
    if (!b->live.empty()) return;  // blocks still out: the table stays
  }
  if (g_blocks.compare_exchange_strong(b, nullptr)) delete b;
}

void ResetAllocationCount() {
  std::lock_guard<std::mutex> g(B().mu);
  B().allocations = 0;
}

HRESULT AllocBuffer(ULONG cb, void** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (FailThisAllocation()) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* p = Raw(cb);
  if (!p) return MAPI_E_NOT_ENOUGH_MEMORY;
  std::lock_guard<std::mutex> g(B().mu);
  B().live.emplace(p, BlockInfo{nullptr, {}});
  *out = p;
  return S_OK;
}

HRESULT AllocMore(ULONG cb, void* parent, void** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  {
    std::lock_guard<std::mutex> g(B().mu);
    auto it = B().live.find(parent);
    if (!parent || it == B().live.end() || it->second.parent) return MAPI_E_INVALID_PARAMETER;
  }
  if (FailThisAllocation()) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* p = Raw(cb);
  if (!p) return MAPI_E_NOT_ENOUGH_MEMORY;
  std::lock_guard<std::mutex> g(B().mu);
  auto it = B().live.find(parent);
  if (it == B().live.end()) {  // freed meanwhile by another thread
    free(p);
    return MAPI_E_INVALID_PARAMETER;
  }
  it->second.children.push_back(p);
  B().live.emplace(p, BlockInfo{parent, {}});
  *out = p;
  return S_OK;
}

HRESULT FreeBuffer(void* block) {
  if (!block) return S_OK;
  std::vector<void*> gone;
  {
    std::lock_guard<std::mutex> g(B().mu);
    auto it = B().live.find(block);
    if (it == B().live.end() || it->second.parent) return MAPI_E_INVALID_PARAMETER;
    gone.swap(it->second.children);
    B().live.erase(it);
    for (void* c : gone) B().live.erase(c);
  }
  for (void* c : gone) free(c);
  free(block);
  return S_OK;
}

namespace {

// One object per WABOpen; it holds nothing but its count.
class WabObject final : public IWABObject {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return MAPI_E_INVALID_PARAMETER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IWABObject*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* out) override {
    if (out) *out = nullptr;
    return S_OK;
  }
  STDMETHODIMP AllocateBuffer(ULONG cb, LPVOID* out) override { return AllocBuffer(cb, out); }
  STDMETHODIMP AllocateMore(ULONG cb, LPVOID parent, LPVOID* out) override { return AllocMore(cb, parent, out); }
  STDMETHODIMP FreeBuffer(LPVOID block) override { return wab::FreeBuffer(block); }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

IWABObject* NewWabObject() { return new (std::nothrow) WabObject; }

}  // namespace wab

extern "C" ULONG STDMETHODCALLTYPE TlWabBlocksOutstanding(void) {
  std::lock_guard<std::mutex> g(wab::B().mu);
  return static_cast<ULONG>(wab::B().live.size());
}
