// The property objects of the stand-in: mail users, containers (the root,
// folders and distribution lists) and the address book share one property
// core over an entry's values.
#pragma once

#include <atomic>

#include "internal.h"

namespace wab {

// Fails the call when a test switch asks for it.
#define WAB_FAIL_POINT(name)                                               \
  do {                                                                     \
    HRESULT injected_;                                                     \
    if (InjectedFailure(name, &injected_)) {                               \
      Journal("%s failed=0x%08X", name, static_cast<unsigned>(injected_)); \
      return injected_;                                                    \
    }                                                                      \
  } while (0)

bool IsComputedTag(ULONG tag);

// One entry's state: which entry (or the unsaved one that SaveChanges will
// make) and the values set on it.
struct EntryState {
  std::shared_ptr<Session> s;
  ULONG kind = kRoot;
  int64_t row = 0;     // 0: the root, or not saved yet
  int64_t folder = 0;  // of a new entry
  PropList stored;
  bool writable = true;
  int64_t memberOf = 0;  // a member being added to this list ...
  int64_t target = 0;    // ... made from this entry
};

HRESULT ComputedValues(const EntryState& e, PropList* out);

template <class I>
class PropObject : public I {
 public:
  explicit PropObject(EntryState st) : st_(std::move(st)) {}
  virtual ~PropObject() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return MAPI_E_INVALID_PARAMETER;
    *ppv = nullptr;
    if (!Answers(riid)) return E_NOINTERFACE;
    this->AddRef();
    *ppv = static_cast<I*>(this);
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
  STDMETHODIMP SaveChanges(ULONG flags) override;
  STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  STDMETHODIMP GetPropList(ULONG flags, LPSPropTagArray* out) override;
  STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN* out) override {
    if (out) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                         LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP GetNamesFromIDs(LPSPropTagArray* tags, LPGUID guid, ULONG flags, ULONG* count,
                               LPMAPINAMEID** names) override;
  STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override;

 protected:
  virtual bool Answers(REFIID riid) const = 0;
  HRESULT Values(PropList* out);

  EntryState st_;
  std::mutex mu_;
  std::atomic<ULONG> refs_{1};
};

// Makers.
IUnknown* NewMailUser(EntryState st);
IUnknown* NewContainer(EntryState st);  // the root and folders
IUnknown* NewDistList(EntryState st);

}  // namespace wab
