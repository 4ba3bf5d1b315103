/*
 * Keeps the block bookkeeping behind both fake allocators and serves property reads and writes for
 * the fake profile section. The plain store routines share one FakeSide while a FakeWab carries
 * its own, so a block given to the wrong side's free is refused and counted. GetProps builds its
 * result on the store's side with the values chained to the array, so a single StoreFree of the
 * array releases everything.
 */
#include "fake_alloc.h"

#include <cstdlib>
#include <cstring>

namespace abwabtest {

const BYTE kUid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

HRESULT FakeSide::Alloc(ULONG size, void** out, void* parent) {
  *out = nullptr;
  // Counted before the test, so a failed request uses up its number: after FailAt(2) the first
  // call succeeds, the second fails and the third succeeds again.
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
  // A chained block is refused just like an unknown one, since it may only go with its parent.
  if (it == blocks_.end() || it->second.parent) {
    ++refused;
    return MAPI_E_INVALID_PARAMETER;
  }
  // Copied first because erasing the entry destroys its list of children.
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
  // Alloc indexes blocks_ by parent, which would create an entry for an unknown address, so
  // ownership is checked here.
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

STDMETHODIMP FakeSection::GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) {
  ULONG n = tags ? tags->cValues : 0;
  void* block = nullptr;
  StoreAlloc(static_cast<ULONG>((n ? n : 1) * sizeof(SPropValue)), &block);
  auto* v = static_cast<LPSPropValue>(block);
  HRESULT hr = S_OK;
  for (ULONG i = 0; i < n; ++i) {
    ULONG tag = tags->aulPropTag[i];
    memset(&v[i], 0, sizeof v[i]);
    v[i].ulPropTag = tag;
    void* p = nullptr;
    if (PROP_TYPE(tag) == PT_STRING8 && strings.count(tag)) {
      const std::string& s = strings[tag];
      StoreMore(static_cast<ULONG>(s.size() + 1), block, &p);
      memcpy(p, s.c_str(), s.size() + 1);
      v[i].Value.lpszA = static_cast<LPSTR>(p);
    } else if (PROP_TYPE(tag) == PT_BINARY && bins.count(tag)) {
      const std::string& s = bins[tag];
      StoreMore(static_cast<ULONG>(s.size() + 1), block, &p);
      memcpy(p, s.data(), s.size());
      v[i].Value.bin = {static_cast<ULONG>(s.size()), static_cast<LPBYTE>(p)};
    } else {
      // A missing value keeps its id but changes type: 0x6600001E comes back as 0x6600000A, and
      // the call returns a warning, not a failure.
      v[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
      v[i].Value.err = MAPI_E_NOT_FOUND;
      hr = MAPI_W_ERRORS_RETURNED;
    }
  }
  *count = n;
  *values = v;
  return hr;
}

STDMETHODIMP FakeSection::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (FAILED(failSet)) return failSet;
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& v = values[i];
    if (PROP_TYPE(v.ulPropTag) == PT_STRING8 && v.Value.lpszA) strings[v.ulPropTag] = v.Value.lpszA;
    if (PROP_TYPE(v.ulPropTag) == PT_BINARY)
      bins[v.ulPropTag] = std::string(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
  }
  return S_OK;
}

}  // namespace abwabtest
