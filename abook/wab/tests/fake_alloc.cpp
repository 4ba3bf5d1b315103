#include "fake_alloc.h"

#include <cstdlib>
#include <cstring>

namespace abwabtest {

const BYTE kUid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

HRESULT FakeSide::Alloc(ULONG size, void** out, void* parent) {
  *out = nullptr;
  ++made_;
  if (failAt_ && made_ == failAt_) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* p = malloc(size ? size : 1);
  if (!p) return MAPI_E_NOT_ENOUGH_MEMORY;
  memset(p, 0xCD, size);
  blocks_[p] = {parent, {}};
  if (parent) blocks_[parent].children.push_back(p);
  *out = p;
  return S_OK;
}

HRESULT FakeSide::Free(void* block) {
  if (!block) return S_OK;
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.parent) {
    ++refused;
    return MAPI_E_INVALID_PARAMETER;
  }
  std::vector<void*> children = it->second.children;
  blocks_.erase(it);
  free(block);
  for (void* c : children) {
    blocks_.erase(c);
    free(c);
  }
  return S_OK;
}

FakeSide& StoreSide() {
  static FakeSide side;
  return side;
}

SCODE STDMETHODCALLTYPE StoreAlloc(ULONG size, LPVOID* out) { return StoreSide().Alloc(size, out); }
SCODE STDMETHODCALLTYPE StoreMore(ULONG size, LPVOID parent, LPVOID* out) {
  if (!StoreSide().Owns(parent)) return MAPI_E_INVALID_PARAMETER;
  return StoreSide().Alloc(size, out, parent);
}
HRESULT STDMETHODCALLTYPE StoreFree(LPVOID block) { return StoreSide().Free(block); }

abwab::Sides MakeSides(FakeWab* wab) {
  abwab::Sides s;
  s.storeAlloc = StoreAlloc;
  s.storeMore = StoreMore;
  s.storeFree = StoreFree;
  s.wab = wab;
  s.uid = kUid;
  return s;
}

}  // namespace abwabtest
