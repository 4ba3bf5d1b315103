// Two counting allocators standing for the store's routines and WAB's
// IWABObject: chained blocks freed with their parent, a count of blocks
// outstanding, a failure at the Nth allocation, and refusal of a block the
// side never made.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "convert.h"

namespace abwabtest {

class FakeSide {
 public:
  HRESULT Alloc(ULONG size, void** out, void* parent = nullptr);
  HRESULT Free(void* block);
  bool Owns(const void* block) const { return blocks_.count(const_cast<void*>(block)) != 0; }
  size_t Outstanding() const { return blocks_.size(); }
  // The allocation with this number (from 1) fails; 0 never.
  void FailAt(int n) {
    failAt_ = n;
    made_ = 0;
  }
  int Made() const { return made_; }
  int refused = 0;  // frees of a block not of this side

 private:
  struct Block {
    void* parent;
    std::vector<void*> children;
  };
  std::map<void*, Block> blocks_;
  int failAt_ = 0, made_ = 0;
};

// The store's side as plain routines over one FakeSide.
FakeSide& StoreSide();
SCODE STDMETHODCALLTYPE StoreAlloc(ULONG size, LPVOID* out);
SCODE STDMETHODCALLTYPE StoreMore(ULONG size, LPVOID parent, LPVOID* out);
HRESULT STDMETHODCALLTYPE StoreFree(LPVOID block);

class FakeWab final : public IWABObject {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP AllocateBuffer(ULONG size, LPVOID* out) override { return side.Alloc(size, out); }
  STDMETHODIMP AllocateMore(ULONG size, LPVOID parent, LPVOID* out) override {
    if (!side.Owns(parent)) return MAPI_E_INVALID_PARAMETER;
    return side.Alloc(size, out, parent);
  }
  STDMETHODIMP FreeBuffer(LPVOID block) override { return side.Free(block); }
  FakeSide side;
};

extern const BYTE kUid[16];
abwab::Sides MakeSides(FakeWab* wab);

}  // namespace abwabtest
