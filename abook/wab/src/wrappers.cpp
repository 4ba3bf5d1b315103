// The wrappers over WAB's containers, distribution lists, mail users and
// tables. Each holds one reference to the provider and one to its WAB
// object; its lock guards only the reference count. A distribution list also
// answers the creation templates of the container that holds it and makes a
// new member by making a contact there first.
#include <cstring>
#include <new>

#include "dialogs.h"
#include "objects.h"

namespace abwab {

namespace {

// Reference counting, the closed flag and teardown, shared by the wrappers.
// The derived class holds the lock (its last field).
template <class Derived, class Interface>
class Counted : public Interface {
 public:
  STDMETHODIMP_(ULONG) AddRef() override {
    // The lock lives in the derived class, so it is reached through Self(). It exists from the
    // derived constructor until the derived destructor has run, which covers the whole time in
    // which references can be counted.
    Guard g(&Self()->lock_);
    return static_cast<ULONG>(++refs_);
  }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n;
    {
      // The guard's block ends before the delete, because the lock is a field of the object being
      // destroyed. The delete goes through Self() so that the derived destructor runs: these
      // interfaces have no virtual destructor, and deleting through one of them would skip the
      // releases.
      Guard g(&Self()->lock_);
      n = --refs_;
    }
    if (n == 0) delete Self();
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }

 protected:
  Derived* Self() { return static_cast<Derived*>(this); }
  // Hands out this object under an answered interface.
  HRESULT Answer(void** out) {
    // The reference is taken before the pointer is handed out, as COM requires: the caller owns it
    // and must release it.
    AddRef();
    *out = static_cast<Interface*>(this);
    return S_OK;
  }

  // A wrapper starts closed and without references. Init opens it and counts the first reference,
  // which belongs to whoever asked for the wrapper. An object whose Init failed still has a count
  // of 0 and is deleted directly, not released.
  ULONG closed_ = 1;
  LONG refs_ = 0;
};

// Finishes SetProps and DeleteProps: WAB's problem list is converted when the caller asked for
// one. WAB's error wins over a conversion error, and a conversion error wins over success.
HRESULT Problems(const Sides& s, HRESULT hr, LPSPropProblemArray theirs, LPSPropProblemArray* problems) {
  if (!problems) return hr;
  HRESULT c = ProblemsToStore(s, theirs, problems);
  return SUCCEEDED(hr) && FAILED(c) ? c : hr;
}

// Finishes GetProps. A failed read frees whatever WAB returned. Otherwise the values are converted
// and `hr` is passed on unchanged, so that a warning such as MAPI_W_ERRORS_RETURNED still reaches
// the caller. The count is written only once the values are in place.
HRESULT ValuesOut(const Sides& s, HRESULT hr, ULONG n, LPSPropValue theirs, ULONG* count, LPSPropValue* values) {
  if (FAILED(hr)) {
    s.Free(Side::kWab, theirs);
    return hr;
  }
  HRESULT c = ValuesToStore(s, n, theirs, values);
  if (FAILED(c)) return c;
  *count = n;
  return hr;
}

// A store-side copy {size, pointer} then the bytes, or null.
SBinary* KeepBinary(const Sides& s, ULONG cb, const BYTE* bytes) {
  // Header and bytes share one allocation, so a single Free releases both. With `bytes` null the
  // space is reserved but not filled, which FindTemplates uses to assemble a prefixed identifier
  // in place.
  void* block = nullptr;
  if (FAILED(s.Alloc(Side::kStore, static_cast<ULONG>(sizeof(SBinary) + cb), &block))) return nullptr;
  auto* b = static_cast<SBinary*>(block);
  b->cb = cb;
  b->lpb = reinterpret_cast<BYTE*>(b + 1);
  if (cb && bytes) memcpy(b->lpb, bytes, cb);
  return b;
}

// ---- tables ----

class WabTable final : public Counted<WabTable, IMAPITable> {
 public:
  // Takes its own references to the provider and the table. The caller therefore keeps its
  // reference to WAB's table and must release it itself, as GetContentsTable and OpenTableProperty
  // do. The arguments are tested before anything is stored, so a failed Init leaves nothing to
  // undo.
  HRESULT Init(WabProvider* provider, IMAPITable* wab) {
    if (!provider || !wab) return E_INVALIDARG;
    provider_ = provider;
    provider_->AddRef();
    wab_ = wab;
    wab_->AddRef();
    ++refs_;
    closed_ = 0;
    return S_OK;
  }
  WabTable() { InitializeCriticalSection(&lock_); }
  ~WabTable() {
    // The WAB object is released before the provider. The provider's last reference may go here,
    // and its destructor unloads the library that holds the table's code. The other wrappers keep
    // the same order.
    if (wab_) wab_->Release();
    if (provider_) provider_->Release();
    DeleteCriticalSection(&lock_);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPITable)) return Answer(out);
    return E_NOINTERFACE;
  }
// Stands first in the methods that reach wab_, which is null until Init has run. The closing
// semicolon is left to the place of use.
#define TL_OPEN_OR_FAIL \
  if (closed_) return MAPI_E_NOT_INITIALIZED
  // The sink goes to WAB as it is, and the connection number that comes back is WAB's own. It must
  // be given to Unadvise of the same wrapper, which passes it on unchanged.
  STDMETHODIMP Advise(ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection) override {
    TL_OPEN_OR_FAIL;
    return wab_->Advise(mask, sink, connection);
  }
  STDMETHODIMP Unadvise(ULONG_PTR connection) override {
    TL_OPEN_OR_FAIL;
    return wab_->Unadvise(connection);
  }
  STDMETHODIMP GetStatus(ULONG* status, ULONG* type) override {
    TL_OPEN_OR_FAIL;
    return wab_->GetStatus(status, type);
  }
  STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG flags) override {
    TL_OPEN_OR_FAIL;
    return wab_->SetColumns(tags, flags);
  }
  STDMETHODIMP QueryColumns(ULONG flags, LPSPropTagArray* tags) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(tags, sizeof *tags)) return E_INVALIDARG;
    LPSPropTagArray theirs = nullptr;
    HRESULT hr = wab_->QueryColumns(flags, &theirs);
    // Runs after a failed query too, with `theirs` still null unless WAB set it. The result line
    // then keeps WAB's error ahead of one from the conversion.
    HRESULT c = TagsTo(provider_->Conv(), Side::kStore, theirs, tags);
    return SUCCEEDED(hr) && FAILED(c) ? c : hr;
  }
  STDMETHODIMP GetRowCount(ULONG flags, ULONG* count) override {
    TL_OPEN_OR_FAIL;
    return wab_->GetRowCount(flags, count);
  }
  STDMETHODIMP SeekRow(BOOKMARK origin, LONG count, LONG* sought) override {
    TL_OPEN_OR_FAIL;
    return wab_->SeekRow(origin, count, sought);
  }
  STDMETHODIMP SeekRowApprox(ULONG numerator, ULONG denominator) override {
    TL_OPEN_OR_FAIL;
    return wab_->SeekRowApprox(numerator, denominator);
  }
  STDMETHODIMP QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override {
    TL_OPEN_OR_FAIL;
    return wab_->QueryPosition(row, numerator, denominator);
  }
  STDMETHODIMP FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override {
    TL_OPEN_OR_FAIL;
    return wab_->FindRow(restriction, origin, flags);
  }
  STDMETHODIMP Restrict(LPSRestriction restriction, ULONG flags) override {
    TL_OPEN_OR_FAIL;
    return wab_->Restrict(restriction, flags);
  }
  // Bookmarks are WAB's own numbers and are not translated, so they can be passed straight to
  // SeekRow, FindRow and FreeBookmark of this table.
  STDMETHODIMP CreateBookmark(BOOKMARK* position) override {
    TL_OPEN_OR_FAIL;
    return wab_->CreateBookmark(position);
  }
  STDMETHODIMP FreeBookmark(BOOKMARK position) override {
    TL_OPEN_OR_FAIL;
    return wab_->FreeBookmark(position);
  }
  STDMETHODIMP SortTable(LPSSortOrderSet order, ULONG flags) override {
    TL_OPEN_OR_FAIL;
    return wab_->SortTable(order, flags);
  }
  STDMETHODIMP QuerySortOrder(LPSSortOrderSet* order) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(order, sizeof *order)) return E_INVALIDARG;
    *order = nullptr;
    LPSSortOrderSet theirs = nullptr;
    HRESULT hr = wab_->QuerySortOrder(&theirs);
    HRESULT c = SortOrderToStore(provider_->Conv(), theirs, order);
    return SUCCEEDED(hr) && FAILED(c) ? c : hr;
  }
  // Rows are fetched on WAB's side, converted into store-side copies and then freed there. `*rows`
  // is cleared first, so a failed query leaves null and not an old pointer.
  STDMETHODIMP QueryRows(LONG count, ULONG flags, LPSRowSet* rows) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(rows, sizeof *rows)) return E_INVALIDARG;
    *rows = nullptr;
    LPSRowSet theirs = nullptr;
    HRESULT hr = wab_->QueryRows(count, flags, &theirs);
    Sides s = provider_->Conv();
    if (SUCCEEDED(hr) && theirs) {
      HRESULT c = RowsTo(s, Side::kStore, theirs, rows);
      if (FAILED(c)) hr = c;
    }
    FreeRows(s, Side::kWab, theirs);
    return hr;
  }
  STDMETHODIMP Abort() override {
    TL_OPEN_OR_FAIL;
    return wab_->Abort();
  }
  STDMETHODIMP ExpandRow(ULONG cbKey, LPBYTE key, ULONG count, ULONG flags, LPSRowSet* rows, ULONG* more) override {
    TL_OPEN_OR_FAIL;
    LPSRowSet theirs = nullptr;
    // WAB is asked for rows only when the caller has somewhere to put them, so with a null `rows`
    // there is nothing to convert or free.
    HRESULT hr = wab_->ExpandRow(cbKey, key, count, flags, rows ? &theirs : nullptr, more);
    if (!rows) return hr;
    // Rows WAB gave are converted whatever the count asked, so that the
    // store never holds a block of WAB's.
    *rows = nullptr;
    Sides s = provider_->Conv();
    HRESULT c = SUCCEEDED(hr) && theirs ? RowsTo(s, Side::kStore, theirs, rows) : S_OK;
    FreeRows(s, Side::kWab, theirs);
    return FAILED(c) ? c : hr;
  }
  STDMETHODIMP CollapseRow(ULONG cbKey, LPBYTE key, ULONG flags, ULONG* count) override {
    TL_OPEN_OR_FAIL;
    return wab_->CollapseRow(cbKey, key, flags, count);
  }
  STDMETHODIMP WaitForCompletion(ULONG flags, ULONG timeout, ULONG* status) override {
    TL_OPEN_OR_FAIL;
    return wab_->WaitForCompletion(flags, timeout, status);
  }
  // A state WAB gives is copied to the store's side, so that every block
  // the store receives is the store's to free.
  STDMETHODIMP GetCollapseState(ULONG flags, ULONG cbKey, LPBYTE key, ULONG* cbState, LPBYTE* state) override {
    TL_OPEN_OR_FAIL;
    ULONG cb = 0;
    LPBYTE theirs = nullptr;
    HRESULT hr = wab_->GetCollapseState(flags, cbKey, key, &cb, &theirs);
    Sides s = provider_->Conv();
    // Both outputs must be writable before either is touched. They are cleared first, so an empty
    // state or a failed allocation reads as 0 and null.
    if (SUCCEEDED(hr) && WritablePtr(cbState, sizeof *cbState) && WritablePtr(state, sizeof *state)) {
      *cbState = 0;
      *state = nullptr;
      if (theirs && cb) {
        void* block = nullptr;
        hr = s.Alloc(Side::kStore, cb, &block);
        if (SUCCEEDED(hr)) {
          memcpy(block, theirs, cb);
          *cbState = cb;
          *state = static_cast<LPBYTE>(block);
        }
      }
    }
    // Outside the tests above, so that WAB's block is released after failure, after an empty state
    // and when the outputs were unusable.
    s.Free(Side::kWab, theirs);
    return hr;
  }
  // The state needs no conversion: GetCollapseState copied WAB's bytes unchanged, so WAB gets back
  // exactly what it produced.
  STDMETHODIMP SetCollapseState(ULONG flags, ULONG cbState, LPBYTE state, BOOKMARK* location) override {
    TL_OPEN_OR_FAIL;
    return wab_->SetCollapseState(flags, cbState, state, location);
  }

  // Holds a counted reference, which keeps the provider, its allocation routines and the WAB
  // library alive as long as this table exists.
  WabProvider* provider_ = nullptr;
  IMAPITable* wab_ = nullptr;
  CRITICAL_SECTION lock_;
};

// ---- the property-object half the wrappers share ----

template <class Derived, class Interface, class Wab>
class PropWrapper : public Counted<Derived, Interface> {
 protected:
  using Counted<Derived, Interface>::closed_;
  // Names the interface under which this wrapper is given as the source to the support object's
  // DoCopyTo and DoCopyProps.
  virtual const IID& CopyIid() const = 0;

 public:
  STDMETHODIMP SaveChanges(ULONG flags) override {
    TL_OPEN_OR_FAIL;
    return Wab_()->SaveChanges(flags);
  }
  // WAB answers on its own side and ValuesOut converts the result. WabDistList overrides this
  // method and builds on it, so what it adds is applied to values already on the store's side.
  STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(count, sizeof *count) || !WritablePtr(values, sizeof *values)) return E_INVALIDARG;
    ULONG n = 0;
    LPSPropValue theirs = nullptr;
    HRESULT hr = Wab_()->GetProps(tags, flags, &n, &theirs);
    return ValuesOut(Provider_()->Conv(), hr, n, theirs, count, values);
  }
  STDMETHODIMP GetPropList(ULONG flags, LPSPropTagArray* out) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    LPSPropTagArray theirs = nullptr;
    HRESULT hr = Wab_()->GetPropList(flags, &theirs);
    HRESULT c = TagsTo(Provider_()->Conv(), Side::kStore, theirs, out);
    return SUCCEEDED(hr) && FAILED(c) ? c : hr;
  }
  STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out) override {
    TL_OPEN_OR_FAIL;
    return OpenTableProperty(Provider_(), Wab_(), tag, iid, options, flags, out);
  }
  STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    TL_OPEN_OR_FAIL;
    LPSPropProblemArray theirs = nullptr;
    HRESULT hr = Wab_()->SetProps(count, values, problems ? &theirs : nullptr);
    return Problems(Provider_()->Conv(), hr, theirs, problems);
  }
  STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    TL_OPEN_OR_FAIL;
    LPSPropProblemArray theirs = nullptr;
    HRESULT hr = Wab_()->DeleteProps(tags, problems ? &theirs : nullptr);
    return Problems(Provider_()->Conv(), hr, theirs, problems);
  }
  // Copies go through the store's support object, which reads this wrapper,
  // so that every copied value arrives converted.
  STDMETHODIMP CopyTo(ULONG ciid, LPCIID iids, LPSPropTagArray exclude, ULONG_PTR ui, LPMAPIPROGRESS progress,
                      LPCIID iid, LPVOID dest, ULONG flags, LPSPropProblemArray* problems) override {
    TL_OPEN_OR_FAIL;
    return Provider_()->Support()->DoCopyTo(&CopyIid(), static_cast<Interface*>(this), ciid, iids, exclude, ui,
                                            progress, iid, dest, flags, problems);
  }
  STDMETHODIMP CopyProps(LPSPropTagArray include, ULONG_PTR ui, LPMAPIPROGRESS progress, LPCIID iid, LPVOID dest,
                         ULONG flags, LPSPropProblemArray* problems) override {
    TL_OPEN_OR_FAIL;
    return Provider_()->Support()->DoCopyProps(&CopyIid(), static_cast<Interface*>(this), include, ui, progress, iid,
                                               dest, flags, problems);
  }
  STDMETHODIMP GetNamesFromIDs(LPSPropTagArray* tags, LPGUID guid, ULONG flags, ULONG* count,
                               LPMAPINAMEID** names) override {
    TL_OPEN_OR_FAIL;
    return NamesFromIds(Provider_()->Conv(), Wab_(), tags, guid, flags, count, names);
  }
  STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {
    TL_OPEN_OR_FAIL;
    return IdsFromNames(Provider_()->Conv(), Wab_(), count, names, flags, tags);
  }

 protected:
  // This and Provider_ reach fields that the derived class declares. A new wrapper must therefore
  // have accessible members named wab_ and provider_, and Init must set them before closed_
  // becomes 0.
  Wab* Wab_() { return static_cast<Derived*>(this)->wab_; }
  WabProvider* Provider_() { return static_cast<Derived*>(this)->provider_; }
};

// ---- mail users ----

class WabMailUser final : public PropWrapper<WabMailUser, IMailUser, IMailUser> {
 public:
  WabMailUser() { InitializeCriticalSection(&lock_); }
  ~WabMailUser() {
    if (wab_) wab_->Release();
    if (provider_) provider_->Release();
    DeleteCriticalSection(&lock_);
  }
  HRESULT Init(WabProvider* provider, IMailUser* wab) {
    if (!provider || !wab) return E_INVALIDARG;
    provider_ = provider;
    provider_->AddRef();
    wab_ = wab;
    wab_->AddRef();
    ++refs_;
    closed_ = 0;
    return S_OK;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    *out = nullptr;
    // Each wrapper answers for a fixed set of interfaces instead of asking WAB, so the caller
    // always gets this object and never the WAB one behind it.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMailUser))
      return Answer(out);
    return E_NOINTERFACE;
  }
  const IID& CopyIid() const override { return IID_IMailUser; }

  WabProvider* provider_ = nullptr;
  IMailUser* wab_ = nullptr;
  CRITICAL_SECTION lock_;
};

// ---- containers and distribution lists ----

// Both present IABContainer's 23 slots; they differ in the fields they keep
// and in CreateEntry, CopyEntries, the contents flags and GetProps.
template <class Derived>
class ContainerBase : public PropWrapper<Derived, IABContainer, IABContainer> {
 protected:
  using PropWrapper<Derived, IABContainer, IABContainer>::closed_;
  using PropWrapper<Derived, IABContainer, IABContainer>::Wab_;
  using PropWrapper<Derived, IABContainer, IABContainer>::Provider_;
  // Lets the derived class adjust the flags for both table calls: WabContainer may add one,
  // WabDistList passes them unchanged.
  virtual ULONG TableFlags(ULONG flags) const = 0;

 public:
  STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    *out = nullptr;
    LPMAPITABLE theirs = nullptr;
    HRESULT hr = Wab_()->GetContentsTable(TableFlags(flags), &theirs);
    if (FAILED(hr)) return hr;
    // WrapTable takes its own reference, so the one from WAB is released on the next line whether
    // wrapping worked or not. A null table from WAB comes back from here as E_INVALIDARG.
    HRESULT w = WrapTable(Provider_(), theirs, out);
    if (theirs) theirs->Release();
    return FAILED(w) ? w : hr;
  }
  STDMETHODIMP GetHierarchyTable(ULONG flags, LPMAPITABLE* out) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    *out = nullptr;
    LPMAPITABLE theirs = nullptr;
    HRESULT hr = Wab_()->GetHierarchyTable(TableFlags(flags), &theirs);
    if (FAILED(hr)) return hr;
    HRESULT w = WrapTable(Provider_(), theirs, out);
    if (theirs) theirs->Release();
    return FAILED(w) ? w : hr;
  }
  STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(type, sizeof *type) || !WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    // The book is null here, so the identifier is opened through this container.
    return OpenWrapped(Provider_(), nullptr, Wab_(), cb, id, iid, flags, type, out);
  }
  STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override {
    TL_OPEN_OR_FAIL;
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override {
    TL_OPEN_OR_FAIL;
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHODIMP DeleteEntries(LPENTRYLIST list, ULONG flags) override {
    TL_OPEN_OR_FAIL;
    LPENTRYLIST converted = nullptr;
    HRESULT hr = ListToWab(list, &converted);
    // An empty list gives S_OK with no converted list, and the method ends successfully without
    // calling WAB.
    if (hr != S_OK || !converted) return hr;
    hr = Wab_()->DeleteEntries(converted, flags);
    Provider_()->Conv().Free(Side::kWab, converted);
    return hr;
  }
  STDMETHODIMP ResolveNames(LPSPropTagArray tags, ULONG flags, LPADRLIST list, LPFlagList flagList) override {
    TL_OPEN_OR_FAIL;
    // Only the fixed head before aEntries is tested here, enough for the entry count to be read.
    if (!ReadablePtr(list, offsetof(ADRLIST, aEntries))) return E_INVALIDARG;
    Sides s = Provider_()->Conv();
    LPADRLIST converted = nullptr;
    HRESULT hr = ListTo(s, Side::kWab, list, &converted);
    if (FAILED(hr)) return hr;
    // The flag list goes to WAB directly and is marked in place. The address list is a copy, so
    // what WAB resolved reaches the caller only through CopyBack.
    hr = Wab_()->ResolveNames(tags, flags, converted, flagList);
    if (SUCCEEDED(hr)) {
      HRESULT c = CopyBack(s, converted, list);
      if (FAILED(c)) hr = c;
    }
    FreeList(s, Side::kWab, converted);
    return hr;
  }

 protected:
  // Checks an entry list (readable, every identifier prefixed) and converts
  // it toward WAB. S_OK with no list for an empty one: nothing to call.
  HRESULT CheckList(LPENTRYLIST list) {
    if (!ReadablePtr(list, sizeof(ENTRYLIST))) return E_INVALIDARG;
    if (!list->cValues) return S_FALSE;
    // The multiplication is done in 64 bits. In a 32-bit build, 0x20000000 entries of 8 bytes
    // would otherwise wrap to 0, and the test would cover nothing.
    if (!ReadablePtr(list->lpbin, uint64_t(list->cValues) * sizeof(SBinary))) return E_INVALIDARG;
    // All identifiers are tested before one is used, so a single foreign entry refuses the whole
    // list and no part of the operation has taken place.
    Sides s = Provider_()->Conv();
    for (ULONG i = 0; i < list->cValues; ++i)
      if (!HasPrefix(s, list->lpbin[i].cb, list->lpbin[i].lpb)) return MAPI_E_UNKNOWN_ENTRYID;
    return S_OK;
  }
  HRESULT ListToWab(LPENTRYLIST list, LPENTRYLIST* converted) {
    *converted = nullptr;
    HRESULT hr = CheckList(list);
    // S_FALSE is CheckList's mark for an empty list. It becomes S_OK with `*converted` null, which
    // is why the callers test the pointer as well as the result.
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    return EntryListToWab(Provider_()->Conv(), list, converted);
  }
};

class WabContainer final : public ContainerBase<WabContainer> {
 public:
  WabContainer() { InitializeCriticalSection(&lock_); }
  ~WabContainer() {
    if (wab_) wab_->Release();
    if (provider_) provider_->Release();
    DeleteCriticalSection(&lock_);
  }
  HRESULT Init(WabProvider* provider, IABContainer* wab) {
    if (!provider || !wab) return E_INVALIDARG;
    wabMajor_ = provider->WabMajor();
    provider_ = provider;
    provider_->AddRef();
    wab_ = wab;
    wab_->AddRef();
    ++refs_;
    closed_ = 0;
    return S_OK;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMAPIContainer) ||
        IsEqualIID(riid, IID_IABContainer))
      return Answer(out);
    return E_NOINTERFACE;
  }
  const IID& CopyIid() const override { return IID_IABContainer; }
  // From major version 5 on, kTableAllFolders is added to whatever the caller asked; with version
  // 4 the flags pass unchanged. The version is copied from the provider in Init.
  ULONG TableFlags(ULONG flags) const override { return wabMajor_ >= 5 ? flags | kTableAllFolders : flags; }

  // WAB creates the object, its PR_OBJECT_TYPE is read back, and Wrap picks the matching wrapper.
  // The template must carry the provider's prefix, which is removed for WAB.
  STDMETHODIMP CreateEntry(ULONG cb, LPENTRYID templ, ULONG flags, LPMAPIPROP* out) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    *out = nullptr;
    if (!cb || !ReadablePtr(templ, cb)) return E_INVALIDARG;
    Sides s = provider_->Conv();
    if (!HasPrefix(s, cb, templ)) return MAPI_E_UNKNOWN_ENTRYID;
    LPMAPIPROP made = nullptr;
    HRESULT hr = wab_->CreateEntry(WabSize(cb), WabBytes(templ), flags, &made);
    if (FAILED(hr)) return hr;
    if (!made) return MAPI_E_CALL_FAILED;
    SizedSPropTagArray(1, tag) = {1, {PR_OBJECT_TYPE}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    // The new object is still WAB's own and not a wrapper, so the value it returns is on WAB's
    // side and is freed there below.
    hr = made->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &n, &v);
    if (SUCCEEDED(hr) && (!v || !n)) hr = MAPI_E_NOT_FOUND;
    if (SUCCEEDED(hr)) {
      LPUNKNOWN wrapped = nullptr;
      // If WAB answered with an error value, the type becomes 0. Wrap has no case for that and
      // returns MAPI_E_INVALID_OBJECT, so the error code is not mistaken for a type.
      ULONG type = v[0].ulPropTag == PR_OBJECT_TYPE ? v[0].Value.ul : 0;
      hr = Wrap(provider_, type, made, &wrapped);
      if (SUCCEEDED(hr)) *out = static_cast<IMAPIProp*>(wrapped);
    }
    s.Free(Side::kWab, v);
    // Released in both cases: on success the wrapper holds its own reference, on failure this was
    // the last one held here.
    made->Release();
    return FAILED(hr) ? hr : S_OK;
  }
  STDMETHODIMP CopyEntries(LPENTRYLIST list, ULONG_PTR ui, LPMAPIPROGRESS progress, ULONG flags) override {
    TL_OPEN_OR_FAIL;
    LPENTRYLIST converted = nullptr;
    HRESULT hr = ListToWab(list, &converted);
    if (hr != S_OK || !converted) return hr;
    hr = wab_->CopyEntries(converted, ui, progress, flags);
    provider_->Conv().Free(Side::kWab, converted);
    return hr;
  }

  DWORD wabMajor_ = 0;
  WabProvider* provider_ = nullptr;
  IABContainer* wab_ = nullptr;
  CRITICAL_SECTION lock_;
};

class WabDistList final : public ContainerBase<WabDistList> {
 public:
  WabDistList() { InitializeCriticalSection(&lock_); }
  ~WabDistList() {
    // The three blocks came from the store's allocator, which is reached through the provider, so
    // they are freed before the provider is released. If Init never ran there is no provider, and
    // the blocks are still null.
    Sides s = provider_ ? provider_->Conv() : Sides();
    s.Free(Side::kStore, parent_);
    s.Free(Side::kStore, userTemplate_);
    s.Free(Side::kStore, listTemplate_);
    if (wab_) wab_->Release();
    if (provider_) provider_->Release();
    DeleteCriticalSection(&lock_);
  }
  HRESULT Init(WabProvider* provider, IABContainer* wab) {
    if (!provider || !wab) return E_INVALIDARG;
    provider_ = provider;
    provider_->AddRef();
    wab_ = wab;
    wab_->AddRef();
    ++refs_;
    closed_ = 0;
    // Must come after closed_ is cleared, because FindTemplates calls this object's own GetProps,
    // which refuses while closed. Its outcome is not reported: a list without templates still
    // opens, with fewer abilities.
    FindTemplates();
    return S_OK;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMAPIContainer) ||
        IsEqualIID(riid, IID_IDistList))
      return Answer(out);
    return E_NOINTERFACE;
  }
  const IID& CopyIid() const override { return IID_IDistList; }
  ULONG TableFlags(ULONG flags) const override { return flags; }

  // WAB's values, then the parent's templates where WAB has none.
  STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    // The base method does the closed and pointer tests, so `count` and `values` may be used after
    // it succeeds. When FindTemplates calls this from Init, the templates are still null and the
    // values pass through unchanged.
    HRESULT hr = ContainerBase::GetProps(tags, flags, count, values);
    if (FAILED(hr) || !*values) return hr;
    Sides s = provider_->Conv();
    for (ULONG i = 0; i < *count; ++i) {
      SPropValue& v = (*values)[i];
      ULONG id = PROP_ID(v.ulPropTag);
      // A binary value is a real answer from WAB and is kept. The comparison below uses the
      // property number alone, because a missing value arrives with the type PT_ERROR under the
      // same number.
      if (PROP_TYPE(v.ulPropTag) == PT_BINARY) continue;
      const SBinary* t = id == PROP_ID(PR_DEF_CREATE_MAILUSER) ? userTemplate_
                         : id == PROP_ID(PR_DEF_CREATE_DL)     ? listTemplate_
                                                               : nullptr;
      if (!t) continue;
      void* p = nullptr;
      // The copy is chained to the value array, so it is freed along with it. At least 1 byte is
      // requested, even for an empty template. If the allocation fails, the error value simply
      // stays.
      if (FAILED(s.More(Side::kStore, t->cb ? t->cb : 1, *values, &p))) continue;
      memcpy(p, t->lpb, t->cb);
      v.ulPropTag = PROP_TAG(PT_BINARY, id);
      v.Value.bin.cb = t->cb;
      v.Value.bin.lpb = static_cast<LPBYTE>(p);
    }
    // Warnings for values the templates now answer are gone with them.
    if (hr == MAPI_W_ERRORS_RETURNED) {
      bool errors = false;
      for (ULONG i = 0; i < *count; ++i) errors |= PROP_TYPE((*values)[i].ulPropTag) == PT_ERROR;
      if (!errors) hr = S_OK;
    }
    return hr;
  }

  // A member has to refer to an existing entry. So the method opens the parent container, creates
  // a contact there, names and saves it, and then adds it to the list by its identifier. The
  // caller receives the contact, not the member object.
  STDMETHODIMP CreateEntry(ULONG cb, LPENTRYID templ, ULONG flags, LPMAPIPROP* out) override {
    TL_OPEN_OR_FAIL;
    if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
    *out = nullptr;
    if (!cb || !ReadablePtr(templ, cb)) return E_INVALIDARG;
    Sides s = provider_->Conv();
    if (!HasPrefix(s, cb, templ)) return MAPI_E_UNKNOWN_ENTRYID;
    if (!parent_) return MAPI_E_NO_SUPPORT;
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    // Opened through the provider, so the result is a wrapper: it takes prefixed identifiers and
    // returns store-side values, and the rest of this method relies on both.
    HRESULT hr = provider_->OpenEntry(parent_->cb, reinterpret_cast<LPENTRYID>(parent_->lpb), nullptr, 0, &type, &unk);
    if (FAILED(hr)) return hr;
    // Make stored this pointer as the IUnknown of an IABContainer, so the cast goes back the same
    // way. Until the type is checked below, only Release is used on it.
    auto* container = static_cast<IABContainer*>(static_cast<IUnknown*>(unk));
    if (type != MAPI_ABCONT) {
      container->Release();
      return MAPI_E_INVALID_OBJECT;
    }
    LPMAPIPROP contact = nullptr;
    hr = container->CreateEntry(cb, templ, flags, &contact);
    if (FAILED(hr)) {
      container->Release();
      return hr;
    }
    CString name;
    name.LoadString(provider_->Instance(), kStrNewContactName);
    // The buffer is all zero and at most 64 of its 65 bytes are copied, so the text ends in a zero
    // even when the name is longer.
    char text[65] = {};
    strncpy(text, name.c_str(), 64);
    SPropValue v{};
    v.ulPropTag = PR_DISPLAY_NAME;
    v.Value.lpszA = text;
    contact->SetProps(1, &v, nullptr);
    // The save comes before the identifier is read, since a new entry may have none until it is
    // saved. KEEP_OPEN_READWRITE keeps the contact usable for that read and for the caller
    // afterwards.
    contact->SaveChanges(KEEP_OPEN_READWRITE);
    SizedSPropTagArray(1, tag) = {1, {PR_ENTRYID}};
    ULONG n = 0;
    LPSPropValue id = nullptr;
    hr = contact->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &n, &id);
    if (SUCCEEDED(hr) && (!id || !n || id[0].ulPropTag != PR_ENTRYID)) hr = E_FAIL;
    if (FAILED(hr)) {
      s.Free(Side::kStore, id);
      contact->Release();
      container->Release();
      return hr;
    }
    hr = AddMember(id[0].Value.bin.cb, id[0].Value.bin.lpb, flags);
    if (FAILED(hr)) {
      // A contact that could not become a member goes again, so that no
      // orphan is left in the parent container.
      SBinary one = id[0].Value.bin;
      ENTRYLIST list{1, &one};
      // `one` borrows its bytes from `id`, so the deletion must come before `id` is freed. The
      // container is a wrapper, hence the prefixed identifier is the right form.
      container->DeleteEntries(&list, 0);
      contact->Release();
    } else {
      *out = contact;
    }
    s.Free(Side::kStore, id);
    container->Release();
    return hr;
  }

  STDMETHODIMP CopyEntries(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
    TL_OPEN_OR_FAIL;
    HRESULT hr = CheckList(list);
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    bool all = true;
    // A failed member does not stop the loop. With three entries of which the second fails, the
    // first and third are added and the result is MAPI_W_PARTIAL_COMPLETION.
    for (ULONG i = 0; i < list->cValues; ++i)
      if (AddMember(list->lpbin[i].cb, list->lpbin[i].lpb, flags) != S_OK) all = false;
    return all ? S_OK : MAPI_W_PARTIAL_COMPLETION;
  }

  // The prefixed identifier of the container in which new contacts are made. Like the two
  // templates below, it is a store-side block owned by this object, and null when FindTemplates
  // found nothing.
  SBinary* parent_ = nullptr;
  SBinary* userTemplate_ = nullptr;
  SBinary* listTemplate_ = nullptr;
  WabProvider* provider_ = nullptr;
  IABContainer* wab_ = nullptr;
  CRITICAL_SECTION lock_;

 private:
  // A member made from a prefixed identifier and saved.
  HRESULT AddMember(ULONG cb, const BYTE* id, ULONG flags) {
    if (!HasPrefix(provider_->Conv(), cb, id)) return MAPI_E_UNKNOWN_ENTRYID;
    LPMAPIPROP member = nullptr;
    // The entry's own identifier serves as the template, with its prefix removed. This goes to
    // WAB's list directly, since the member object is only saved and released here and needs no
    // wrapper.
    HRESULT hr = wab_->CreateEntry(WabSize(cb), WabBytes(id), flags, &member);
    if (FAILED(hr)) return hr;
    if (!member) return MAPI_E_CALL_FAILED;
    hr = member->SaveChanges(0);
    member->Release();
    // Warnings are reduced to S_OK. CopyEntries depends on this, as it counts any result other
    // than S_OK as a failed member.
    return FAILED(hr) ? hr : S_OK;
  }

  // Finds the parent container, first from the list's own kTagListFolders property and otherwise
  // from the PAB, then copies the parent's two default creation templates. Each step may fail
  // without an error; the fields it would have filled stay null.
  void FindTemplates() {
    Sides s = provider_->Conv();
    SizedSPropTagArray(1, folders) = {1, {kTagListFolders}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    if (SUCCEEDED(GetProps(reinterpret_cast<LPSPropTagArray>(&folders), 0, &n, &v)) && v && n &&
        v[0].ulPropTag == kTagListFolders && v[0].Value.MVbin.cValues && v[0].Value.MVbin.lpbin) {
      const SBinary& first = v[0].Value.MVbin.lpbin[0];
      // The folder identifiers inside the property are used as WAB's bare form, so the prefix is
      // built here: 4 zero bytes, then the 16-byte uid. A folder identifier of 24 bytes becomes
      // 44.
      SBinary* p = KeepBinary(s, first.cb + kPrefixSize, nullptr);
      if (p) {
        memset(p->lpb, 0, 4);
        memcpy(p->lpb + 4, s.uid, 16);
        if (first.cb) memcpy(p->lpb + kPrefixSize, first.lpb, first.cb);
        parent_ = p;
      }
    }
    s.Free(Side::kStore, v);
    if (!parent_) {
      ULONG cb = 0;
      LPENTRYID pab = nullptr;
      // GetPAB already returns a prefixed identifier on the store's side, so it is copied as it
      // stands.
      if (SUCCEEDED(provider_->GetPAB(&cb, &pab)) && pab && cb)
        parent_ = KeepBinary(s, cb, reinterpret_cast<BYTE*>(pab));
      s.Free(Side::kStore, pab);
    }
    // Without a parent there are no templates to read, and CreateEntry will answer
    // MAPI_E_NO_SUPPORT.
    if (!parent_) return;
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    if (FAILED(provider_->OpenEntry(parent_->cb, reinterpret_cast<LPENTRYID>(parent_->lpb), nullptr, 0, &type, &unk)))
      return;
    auto* container = static_cast<IMAPIProp*>(static_cast<IABContainer*>(static_cast<IUnknown*>(unk)));
    SizedSPropTagArray(2, tags) = {2, {PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL}};
    n = 0;
    v = nullptr;
    // The values come back in the order asked, so index 0 is the mail user template and index 1
    // the list template. Comparing the full tag leaves out a value that came back as an error.
    if (SUCCEEDED(container->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v)) && v && n == 2) {
      if (v[0].ulPropTag == PR_DEF_CREATE_MAILUSER)
        userTemplate_ = KeepBinary(s, v[0].Value.bin.cb, v[0].Value.bin.lpb);
      if (v[1].ulPropTag == PR_DEF_CREATE_DL) listTemplate_ = KeepBinary(s, v[1].Value.bin.cb, v[1].Value.bin.lpb);
    }
    s.Free(Side::kStore, v);
    container->Release();
  }
};

#undef TL_OPEN_OR_FAIL

template <class W, class I>
HRESULT Make(WabProvider* provider, I* wab, LPUNKNOWN* out) {
  // Creates a wrapper and opens it over `wab`; it comes back with one reference, the caller's.
  // When Init fails it has taken no references, so a plain delete is enough.
  auto* w = new (std::nothrow) W();
  if (!w) return E_OUTOFMEMORY;
  HRESULT hr = w->Init(provider, wab);
  if (FAILED(hr)) {
    delete w;
    return hr;
  }
  *out = static_cast<IUnknown*>(static_cast<I*>(w));
  return S_OK;
}

}  // namespace

// Chooses the wrapper by the object type WAB reported. The casts rely on `type` describing the
// object truthfully, since nothing is queried here. The caller keeps its own reference to `object`
// and must release it whatever the result.
HRESULT Wrap(WabProvider* provider, ULONG type, IUnknown* object, LPUNKNOWN* out) {
  *out = nullptr;
  switch (type) {
    case MAPI_ABCONT:
      return Make<WabContainer>(provider, static_cast<IABContainer*>(object), out);
    case MAPI_MAILUSER:
      return Make<WabMailUser>(provider, static_cast<IMailUser*>(object), out);
    case MAPI_DISTLIST:
      return Make<WabDistList>(provider, static_cast<IABContainer*>(object), out);
    default:
      return MAPI_E_INVALID_OBJECT;
  }
}

HRESULT WrapTable(WabProvider* provider, IMAPITable* table, LPMAPITABLE* out) {
  *out = nullptr;
  auto* t = new (std::nothrow) WabTable();
  if (!t) return E_OUTOFMEMORY;
  HRESULT hr = t->Init(provider, table);
  if (FAILED(hr)) {
    delete t;
    return hr;
  }
  *out = t;
  return S_OK;
}

// Opens an entry through `book` if one is given and otherwise through `container`, so one of the
// two must be set. The object is then wrapped by its type. `*type` is written only on full
// success, while `*out` is null after any failure.
HRESULT OpenWrapped(WabProvider* provider, IAddrBook* book, IMAPIContainer* container, ULONG cb, LPENTRYID id,
                    LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) {
  *out = nullptr;
  ULONG cbWab = 0;
  LPENTRYID wabId = nullptr;
  if (cb && id) {
    Sides s = provider->Conv();
    if (!HasPrefix(s, cb, id)) return MAPI_E_INVALID_ENTRYID;
    // The provider's root identifier, with a zero at index kPrefixSize, means nothing to WAB. It
    // is sent as 0 and null, just like a missing identifier, and opens WAB's own root.
    if (!(cb == kRootIdSize && reinterpret_cast<const BYTE*>(id)[kPrefixSize] == 0)) {
      cbWab = WabSize(cb);
      wabId = WabBytes(id);
    }
  }
  ULONG t = 0;
  LPUNKNOWN object = nullptr;
  HRESULT hr = book ? book->OpenEntry(cbWab, wabId, iid, flags, &t, &object)
                    : container->OpenEntry(cbWab, wabId, iid, flags, &t, &object);
  if (FAILED(hr)) return hr;
  if (!object) return MAPI_E_CALL_FAILED;
  HRESULT w = Wrap(provider, t, object, out);
  // The wrapper holds its own reference by now, and if wrapping failed the object is not needed
  // any more.
  object->Release();
  if (FAILED(w)) return w;
  *type = t;
  return hr;
}

// `tags` goes in and out: a given list is converted for WAB and converted back afterwards, while a
// null one lets WAB choose the tags. Names and count are set together, so a failed conversion
// leaves 0 and null instead of a count without names.
HRESULT NamesFromIds(const Sides& s, IMAPIProp* wab, LPSPropTagArray* tags, LPGUID guid, ULONG flags, ULONG* count,
                     LPMAPINAMEID** names) {
  if (!WritablePtr(count, sizeof *count) || !WritablePtr(names, sizeof *names)) return E_INVALIDARG;
  LPSPropTagArray copy = nullptr;
  if (tags && *tags) {
    HRESULT hr = TagsTo(s, Side::kWab, *tags, &copy);
    if (FAILED(hr)) return hr;
    *tags = nullptr;
  }
  ULONG n = 0;
  LPMAPINAMEID* theirs = nullptr;
  HRESULT hr = wab->GetNamesFromIDs(&copy, guid, flags, &n, &theirs);
  *count = 0;
  *names = nullptr;
  if (SUCCEEDED(hr) && n) {
    if (SUCCEEDED(NamesToStore(s, n, theirs, names))) *count = n;
  } else {
    s.Free(Side::kWab, theirs);
  }
  if (copy) {
    // With nowhere to return the tags, a list that WAB made itself is freed on its own side.
    if (tags)
      TagsTo(s, Side::kStore, copy, tags);
    else
      s.Free(Side::kWab, copy);
  }
  return hr;
}

HRESULT IdsFromNames(const Sides& s, IMAPIProp* wab, ULONG count, LPMAPINAMEID* names, ULONG flags,
                     LPSPropTagArray* tags) {
  if (!WritablePtr(tags, sizeof *tags)) return E_INVALIDARG;
  *tags = nullptr;
  LPSPropTagArray theirs = nullptr;
  HRESULT hr = wab->GetIDsFromNames(count, names, flags, &theirs);
  HRESULT c = TagsTo(s, Side::kStore, theirs, tags);
  return SUCCEEDED(hr) && FAILED(c) ? c : hr;
}

HRESULT OpenTableProperty(WabProvider* provider, IMAPIProp* wab, ULONG tag, LPCIID iid, ULONG options, ULONG flags,
                          LPUNKNOWN* out) {
  if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
  *out = nullptr;
  // Only tables have a wrapper for this path, so any other interface is refused before WAB is
  // asked; otherwise an unwrapped WAB object would reach the store.
  if (!iid || !IsEqualIID(*iid, IID_IMAPITable)) return E_NOINTERFACE;
  LPUNKNOWN theirs = nullptr;
  HRESULT hr = wab->OpenProperty(tag, iid, options, flags, &theirs);
  if (FAILED(hr)) return hr;
  if (!theirs) return MAPI_E_CALL_FAILED;
  LPMAPITABLE wrapped = nullptr;
  // The cast holds because the property was requested as IID_IMAPITable. The wrapper takes its own
  // reference, so WAB's is released next in either case.
  HRESULT w = WrapTable(provider, static_cast<IMAPITable*>(theirs), &wrapped);
  theirs->Release();
  if (FAILED(w)) return w;
  *out = wrapped;
  return hr;
}

}  // namespace abwab
