// Two counting allocators standing for the store's routines and WAB's
// IWABObject: chained blocks freed with their parent, a count of blocks
// outstanding, a failure at the Nth allocation, and refusal of a block the
// side never made.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert.h"

// Works out to 0x6600001E: the id in the high word, PT_STRING8 (0x001E) in the low word.
// FakeSection uses the whole tag as its map key, so the same id with another type is a different
// entry.
#define PR_WAB_FILE_PATH PROP_TAG(PT_STRING8, 0x6600)

namespace abwabtest {

// Tracks live blocks by address so that tests can check ownership, leaks and wrong frees. Chaining
// is one level deep: freeing a parent releases the children listed in its entry.
class FakeSide {
 public:
  HRESULT Alloc(ULONG size, void** out, void* parent = nullptr);
  HRESULT Free(void* block);
  // True for chained blocks as well as top-level ones; the address is only looked up, never
  // dereferenced.
  bool Owns(const void* block) const { return blocks_.count(const_cast<void*>(block)) != 0; }
  // Parents and children count separately, so an array with two chained strings adds 3.
  size_t Outstanding() const { return blocks_.size(); }
  // The allocation with this number (from 1) fails; 0 never.
  void FailAt(int n) {
    failAt_ = n;
    // Restarting the count makes the number relative to this call, whatever was allocated before.
    made_ = 0;
  }
  int Made() const { return made_; }
  int refused = 0;  // frees of a block not of this side

 private:
  struct Block {
    // Null for a top-level block, the only kind Free accepts.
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

// Stands in for WAB's object where only its allocator matters. The reference counts are constant
// and Release deletes nothing, so whoever creates the object decides its lifetime.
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
  // Separate from StoreSide(), so blocks that cross between the two allocators show up in refused.
  FakeSide side;
};

extern const BYTE kUid[16];
abwab::Sides MakeSides(FakeWab* wab);

// A profile section holding copies of its values; SaveChanges counts.
class FakeSection final : public IMAPIProp {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP SaveChanges(ULONG) override {
    ++saves;
    // Snapshots the live values, so a test can tell what was saved from what was merely set
    // afterwards.
    saved = strings;
    savedBins = bins;
    return S_OK;
  }
  STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override;
  STDMETHODIMP GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  STDMETHODIMP DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                         LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }

  std::map<ULONG, std::string> strings, saved;   // PT_STRING8 values by tag
  std::map<ULONG, std::string> bins, savedBins;  // PT_BINARY values by tag
  int saves = 0;
  // A failure code here makes SetProps return it before storing anything.
  HRESULT failSet = S_OK;
};

// The store's support object as a provider sees it.
class FakeSupport final : public IMAPISupport {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  // Only counts down; reaching 0 does not delete the object, so a test can still read refs
  // afterwards.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER* a, LPALLOCATEMORE* m, LPFREEBUFFER* f) override {
    *a = StoreAlloc;
    *m = StoreMore;
    *f = StoreFree;
    return S_OK;
  }
  STDMETHODIMP SetProviderUID(LPMAPIUID uid, ULONG) override {
    // Recorded before failUid is returned, so a call made to fail still leaves its 16 bytes in
    // uids.
    uids.emplace_back(reinterpret_cast<char*>(uid->ab), 16);
    return failUid;
  }
  STDMETHODIMP Unsupported7(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP DoCopyTo(LPCIID, LPVOID, ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID,
                        ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP DoCopyProps(LPCIID, LPVOID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                           LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP Unsupported10(ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }

  // Starts at 1 for the creator's own reference; a balanced user brings it back to 1.
  LONG refs = 1;
  std::vector<std::string> uids;
  HRESULT failUid = S_OK;
};


}  // namespace abwabtest
