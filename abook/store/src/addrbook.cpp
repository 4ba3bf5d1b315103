// The address book a client sees. It owns no entries: every call naming an
// entry goes to the provider whose UID the identifier carries, and its own
// settings (search path, default directory, personal address book) are
// properties saved in the profile's key. A saved search path loses an
// identifier only when its container is refused for good, never for a
// passing failure.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lock.h"
#include "memory.h"
#include "profiles.h"
#include "session.h"

namespace uab {

// Passes a client's calls on to providers and keeps the client's defaults as properties. A call
// naming an entry checks the logon, finds its provider through Route and forwards on a reference
// that it releases afterwards. A null identifier opens the root container instead, whose hierarchy
// table supplies a default directory, personal address book or search path when no stored one is
// usable. Once logged on, session_, providers_ and advise_ are read and changed under lock_, while
// providers are called without it. Logon loads the properties from the profile's key and Logoff
// saves them there.
const MAPIUID UabStoreUid = {
    {0xE0, 0xC2, 0x47, 0x9A, 0x13, 0x5B, 0x8F, 0x4D, 0xA6, 0xE2, 0x7F, 0x0C, 0x3B, 0x91, 0xD5, 0x84}};

namespace {

// The length must be exactly 20, four zero flag bytes and the 16 of UabStoreUid. An identifier of
// 24 bytes with the same beginning is not the root's and goes on to Route.
bool IsRootId(ULONG cb, const ENTRYID* id) {
  static const BYTE zero[4] = {};
  return id && cb == 20 && memcmp(id->abFlags, zero, 4) == 0 && memcmp(id->ab, UabStoreUid.ab, 16) == 0;
}

// Has the layout of an SPropTagArray, a count followed by the tags, so get() can pass two tags
// without an allocation. After SetColumns the values of a row come in the order given here, which
// the readers below rely on.
struct Tags2 {
  ULONG c = 2;
  ULONG t[2];
  Tags2(ULONG a, ULONG b) : t{a, b} {}
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

// The container flags of an opened object; false when they cannot be read.
bool ReadContainerFlags(IUnknown* object, LONG* flags) {
  IMAPIProp* prop = nullptr;
  if (object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop)) < 0 || !prop) return false;
  struct {
    ULONG c = 1;
    ULONG t = PR_CONTAINER_FLAGS;
  } tag;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = prop->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &count, &values);
  prop->Release();
  // GetProps can succeed with a warning and return an error value in place of a property the
  // object lacks. Comparing the whole tag, type included, keeps such an error code from being read
  // as flags.
  bool ok = hr >= 0 && values && count >= 1 && values[0].ulPropTag == PR_CONTAINER_FLAGS;
  if (ok) *flags = values[0].Value.l;
  FreeBuffer(values);
  return ok;
}

}  // namespace

// ---- advise connections ----

UabAdviseList* UabAdviseList::Create() { return new (std::nothrow) UabAdviseList(); }

UabAdviseList::~UabAdviseList() {
  Record* r = records_;
  while (r) {
    Record* next = r->next;
    // Unadvise comes before Release, because the record's reference may be the last one keeping
    // the provider alive.
    r->provider->Unadvise(r->providerConnection);
    r->provider->Release();
    FreeNode(r);
    r = next;
  }
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP UabAdviseList::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (riid != IID_IUnknown) return E_NOINTERFACE;
  AddRef();
  *out = this;
  return S_OK;
}
STDMETHODIMP_(ULONG) UabAdviseList::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabAdviseList::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// Puts the record at the front under the next number: the first call gives 1, the second 2. The
// reference added here belongs to the record and is separate from the one Advise releases on its
// way out.
bool UabAdviseList::Add(IAddrBook* provider, ULONG_PTR providerConnection, ULONG_PTR* number) {
  auto* r = static_cast<Record*>(NewNode(sizeof(Record)));
  if (!r) return false;
  provider->AddRef();
  Guard g(&lock_);
  *r = {records_, next_, providerConnection, provider};
  records_ = r;
  *number = next_++;
  return true;
}

HRESULT UabAdviseList::Remove(ULONG_PTR number) {
  Record* found = nullptr;
  {
    // Only the unlinking needs the lock. Afterwards the record belongs to this call alone, so when
    // two threads remove the same number, one gets MAPI_E_NOT_FOUND and the provider sees a single
    // Unadvise.
    Guard g(&lock_);
    // `at` addresses the link leading to a record, the head included, so the first record needs no
    // case of its own. With 3, 2, 1 in the list, removing 3 simply sets records_ to record 2.
    for (Record** at = &records_; *at; at = &(*at)->next) {
      if ((*at)->number != number) continue;
      found = *at;
      *at = found->next;
      break;
    }
  }
  if (!found) return MAPI_E_NOT_FOUND;
  found->provider->Unadvise(found->providerConnection);
  found->provider->Release();
  FreeNode(found);
  return S_OK;
}

// ---- the address book ----

UabAddressBook* UabAddressBook::Create(ULONG_PTR ui) {
  auto* b = new (std::nothrow) UabAddressBook();
  if (b) b->ui_ = ui;
  return b;
}

UabAddressBook::~UabAddressBook() = default;

bool UabAddressBook::LoggedOn() {
  Guard g(&lock_);
  return session_ != nullptr;
}

STDMETHODIMP UabAddressBook::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  // A client still holding a reference after Logoff can release it, but gets no further
  // interfaces.
  if (!LoggedOn()) return MAPI_E_END_OF_SESSION;
  if (riid != IID_IUnknown && riid != IID_IMAPIProp && riid != IID_IAddrBook) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IAddrBook*>(this);
  return S_OK;
}
STDMETHODIMP_(ULONG) UabAddressBook::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabAddressBook::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) {
    // When the last reference goes without a logoff, the settings are still saved and the
    // subscriptions cancelled before the object is destroyed.
    if (LoggedOn()) Logoff();
    delete this;
  }
  return static_cast<ULONG>(n);
}

HRESULT UabAddressBook::Logon(UabSession* session) {
  if (!session) return E_INVALIDARG;
  {
    Guard g(&lock_);
    session_ = session;
  }
  HRESULT hr = Init(0, nullptr);
  HKEY key = nullptr;
  if (hr >= 0) hr = OpenProfileKey(session->Services()->Profile().c_str(), &key);
  if (hr >= 0) {
    hr = list_->Load(key);
    // What was just read from the key has not changed, so nothing is marked for writing back yet.
    list_->SetFlagAll(kWriteBack, false);
    RegCloseKey(key);
  }
  if (hr >= 0) {
    advise_ = UabAdviseList::Create();
    if (!advise_) hr = E_OUTOFMEMORY;
  }
  // Clearing session_ makes LoggedOn false again, so a later Release destroys the object without
  // running Logoff. No provider list or own reference has been taken by this point.
  if (hr < 0) {
    Guard g(&lock_);
    session_ = nullptr;
    return hr;
  }
  // Has to be set before InitSearchPath, which routes the saved identifiers through this list.
  providers_ = session->Providers();
  providers_->AddRef();
  // Taken before InitSearchPath, which can open the root container on this object. With the count
  // still at zero, a reference taken and dropped by the container would destroy the address book
  // in the middle of its logon.
  AddRef();
  InitSearchPath();
  return S_OK;
}

void UabAddressBook::Logoff() {
  UabSession* session;
  {
    Guard g(&lock_);
    session = session_;
  }
  // Saving comes first, while session_ still leads to the profile name. If the key cannot be
  // opened the save is skipped and the logoff goes on.
  if (session && list_) {
    HKEY key = nullptr;
    if (OpenProfileKey(session->Services()->Profile().c_str(), &key) >= 0) {
      Guard g(&lock_);
      list_->Save(key);
      RegCloseKey(key);
    }
  }
  UabAdviseList* advise;
  UabProviderList* providers;
  {
    // The members are cleared in one step and released outside the lock. A call on another thread
    // either has its own reference already or finds null and answers MAPI_E_END_OF_SESSION.
    Guard g(&lock_);
    session_ = nullptr;
    advise = advise_;
    providers = providers_;
    advise_ = nullptr;
    providers_ = nullptr;
  }
  // The subscriptions go before the provider list, because dropping the last reference to them
  // calls Unadvise in the providers.
  if (advise) advise->Release();
  if (providers) providers->Release();
}

HRESULT UabAddressBook::Route(ULONG cb, LPENTRYID id, IAddrBook** provider) {
  *provider = nullptr;
  // An identifier needs four flag bytes and a 16-byte UID before it can be routed; with 19 bytes
  // the UID would be cut short.
  if (!id || cb < 20) return MAPI_E_INVALID_ENTRYID;
  UabProviderList* providers;
  {
    Guard g(&lock_);
    providers = providers_;
    if (!providers) return MAPI_E_END_OF_SESSION;
    // Keeps the list alive through the search even if Logoff clears providers_ meanwhile.
    providers->AddRef();
  }
  HRESULT hr = providers->FindByEntryId(cb, id, provider, nullptr);
  providers->Release();
  return hr;
}

STDMETHODIMP UabAddressBook::OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) {
  if (!LoggedOn()) return MAPI_E_END_OF_SESSION;
  if (!Writable(type) || !Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  // A null identifier means the root container, whatever cb says, and each such call builds a new
  // one.
  if (!id) {
    UabRootContainer* root = UabRootContainer::Create();
    if (!root) return E_OUTOFMEMORY;
    UabProviderList* providers;
    {
      Guard g(&lock_);
      providers = providers_;
    }
    HRESULT hr = root->Init(providers, this);
    if (hr < 0) {
      // A failed Init leaves the container without a reference, and its destructor is private.
      // Raising the count to one and dropping it again is how it gets destroyed.
      root->AddRef();
      root->Release();
      return hr;
    }
    *type = MAPI_ABCONT;
    *out = static_cast<IABContainer*>(root);
    return S_OK;
  }
  // The root's own identifier is not accepted here; clients reach the root by passing null.
  if (IsRootId(cb, id)) return MAPI_E_INVALID_ENTRYID;
  IAddrBook* provider = nullptr;
  HRESULT hr = Route(cb, id, &provider);
  if (hr < 0) return hr;
  hr = provider->OpenEntry(cb, id, iid, flags, type, out);
  provider->Release();
  return hr;
}

STDMETHODIMP UabAddressBook::CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) {
  return MAPI_E_UNKNOWN_ENTRYID;
}

STDMETHODIMP UabAddressBook::Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection) {
  if (!Writable(connection)) return E_INVALIDARG;
  *connection = 0;
  if (!LoggedOn()) return MAPI_E_END_OF_SESSION;
  if (cb == 0 || !id) return E_INVALIDARG;
  IAddrBook* provider = nullptr;
  HRESULT hr = Route(cb, id, &provider);
  if (hr < 0) return hr;
  ULONG_PTR theirs = 0;
  hr = provider->Advise(cb, id, mask, sink, &theirs);
  if (hr >= 0) {
    UabAdviseList* advise;
    {
      Guard g(&lock_);
      advise = advise_;
      // Logoff may have run while the provider was being called, so the list is looked up only now
      // and may be null.
      if (advise) advise->AddRef();
    }
    ULONG_PTR number = 0;
    if (!advise || !advise->Add(provider, theirs, &number)) {
      // Kept nowhere, the subscription could never be cancelled.
      provider->Unadvise(theirs);
      hr = advise ? E_OUTOFMEMORY : MAPI_E_END_OF_SESSION;
    } else {
      *connection = number;
      // Whatever success code the provider gave, the client sees S_OK.
      hr = S_OK;
    }
    if (advise) advise->Release();
  }
  provider->Release();
  return hr;
}

STDMETHODIMP UabAddressBook::Unadvise(ULONG_PTR connection) {
  UabAdviseList* advise;
  {
    Guard g(&lock_);
    advise = advise_;
    if (!advise) return MAPI_E_END_OF_SESSION;
    // Lets Remove finish on a live list when Logoff drops the member at the same time.
    advise->AddRef();
  }
  HRESULT hr = advise->Remove(connection);
  advise->Release();
  return hr;
}

STDMETHODIMP UabAddressBook::CreateOneOff(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP UabAddressBook::NewEntry(ULONG_PTR ui, ULONG flags, ULONG cbContainer, LPENTRYID container,
                                      ULONG cbTemplate, LPENTRYID templ, ULONG* cbNew, LPENTRYID* newId) {
  if (!LoggedOn()) return MAPI_E_END_OF_SESSION;
  ULONG cb;
  LPENTRYID id;
  // The container chooses the provider when it is given, the template otherwise. A container
  // pointer with length 0 is passed over, so a valid template still decides. With neither usable,
  // a non-null pointer is E_INVALIDARG, and two null pointers are MAPI_E_NO_SUPPORT.
  if (cbContainer && container) {
    cb = cbContainer;
    id = container;
  } else if (cbTemplate && templ) {
    cb = cbTemplate;
    id = templ;
  } else {
    return (container || templ) ? E_INVALIDARG : MAPI_E_NO_SUPPORT;
  }
  IAddrBook* provider = nullptr;
  HRESULT hr = Route(cb, id, &provider);
  if (hr < 0) return hr;
  // Both identifiers are forwarded as they came; cb and id served only to pick the provider.
  hr = provider->NewEntry(ui, flags, cbContainer, container, cbTemplate, templ, cbNew, newId);
  provider->Release();
  return hr;
}

STDMETHODIMP UabAddressBook::ResolveName(ULONG_PTR, ULONG, LPSTR, LPADRLIST) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP UabAddressBook::Address(ULONG_PTR*, LPADRPARM, LPADRLIST*) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP UabAddressBook::Details(ULONG_PTR* ui, LPFNDISMISS dismiss, LPVOID context, ULONG cb, LPENTRYID id,
                                     LPFNBUTTON button, LPVOID buttonContext, LPSTR text, ULONG flags) {
  if (!LoggedOn()) return MAPI_E_END_OF_SESSION;
  if (!Writable(ui)) return E_INVALIDARG;
  if (IsRootId(cb, id)) return MAPI_E_INVALID_ENTRYID;
  IAddrBook* provider = nullptr;
  HRESULT hr = Route(cb, id, &provider);
  if (hr < 0) return hr;
  hr = provider->Details(ui, dismiss, context, cb, id, button, buttonContext, text, flags);
  provider->Release();
  return hr;
}

STDMETHODIMP UabAddressBook::RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP UabAddressBook::QueryDefaultRecipOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) { return MAPI_E_NO_SUPPORT; }

// True only if every requested bit is set: a container with 5 has 4, but does not have 6. A
// container that cannot be opened or read also counts as false, so callers cannot tell a passing
// failure from a missing flag.
bool UabAddressBook::ContainerHas(ULONG cb, LPENTRYID id, ULONG flags) {
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (OpenEntry(cb, id, nullptr, 0, &type, &object) < 0 || !object) return false;
  LONG have = 0;
  bool ok = ReadContainerFlags(object, &have);
  object->Release();
  return ok && (static_cast<ULONG>(have) & flags) == flags;
}

// Walks the root's hierarchy table one row at a time and copies the identifier of the first match
// in table order. Failures to open the root or its table are returned as they are; a failure while
// reading rows gives E_FAIL, the same as finding no match.
HRESULT UabAddressBook::FirstContainerWith(ULONG flags, SBinary** out) {
  *out = nullptr;
  ULONG type = 0;
  IUnknown* object = nullptr;
  HRESULT hr = OpenEntry(0, nullptr, nullptr, 0, &type, &object);
  if (hr < 0) return hr;
  // For a null identifier OpenEntry stores an IABContainer pointer in `object`, so the cast back
  // needs no QueryInterface.
  auto* root = static_cast<IABContainer*>(object);
  IMAPITable* table = nullptr;
  hr = root->GetHierarchyTable(CONVENIENT_DEPTH, &table);
  root->Release();
  if (hr < 0) return hr;
  Tags2 columns(PR_ENTRYID, PR_CONTAINER_FLAGS);
  hr = table->SetColumns(columns.get(), 0);
  if (hr >= 0) hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  HRESULT result = E_FAIL;
  while (hr >= 0) {
    LPSRowSet rows = nullptr;
    hr = table->QueryRows(1, 0, &rows);
    if (hr < 0 || !rows || rows->cRows == 0) {
      FreeProws(rows);
      break;
    }
    const SRow& r = rows->aRow[0];
    // The column order was fixed by SetColumns. The tags are still compared, since a value the row
    // lacks can come back under an error tag.
    if (r.cValues >= 2 && r.lpProps[0].ulPropTag == PR_ENTRYID && r.lpProps[1].ulPropTag == PR_CONTAINER_FLAGS &&
        (static_cast<ULONG>(r.lpProps[1].Value.l) & flags) == flags) {
      result = CopyBinary(&r.lpProps[0].Value.bin, out);
      FreeProws(rows);
      break;
    }
    FreeProws(rows);
  }
  table->Release();
  return result;
}

// Uses the stored identifier if its container still has the flags, and otherwise the first
// suitable container of the hierarchy, which is then remembered for later calls.
HRESULT UabAddressBook::GetDefault(ULONG tag, ULONG flags, ULONG* cb, LPENTRYID* id) {
  if (!Writable(cb) || !Writable(id)) return E_INVALIDARG;
  *cb = 0;
  *id = nullptr;
  if (!LoggedOn()) return MAPI_E_END_OF_SESSION;
  LPSPropValue stored = nullptr;
  {
    // Held only for reading the property; ContainerHas below calls into a provider.
    Guard g(&lock_);
    GetOne(tag, &stored);
  }
  SBinary* copy = nullptr;
  if (stored && PROP_TYPE(stored->ulPropTag) == PT_BINARY &&
      ContainerHas(stored->Value.bin.cb, reinterpret_cast<LPENTRYID>(stored->Value.bin.lpb), flags)) {
    HRESULT hr = CopyBinary(&stored->Value.bin, &copy);
    FreeBuffer(stored);
    if (hr < 0) return hr;
  } else {
    FreeBuffer(stored);
    HRESULT hr = FirstContainerWith(flags, &copy);
    if (hr < 0) return hr;
    // Failing to remember the identifier does not fail the call: this hr is local to the branch,
    // and the container found is returned all the same.
    hr = SetDefault(tag, flags, copy->cb, reinterpret_cast<LPENTRYID>(copy->lpb));
    if (hr >= 0) {
      // A found default is not saved.
      Guard g(&lock_);
      SetFlag(tag, kWriteBack, false);
    }
  }
  // The identifier's bytes follow its SBinary in the same block.
  *cb = copy->cb;
  *id = reinterpret_cast<LPENTRYID>(copy->lpb);
  void* block = nullptr;
  // copy->lpb points into the middle of a block, so the client could not free it. The bytes move
  // into a block of their own: an identifier of 24 bytes gets 24.
  if (AllocateBuffer(copy->cb, &block) < 0) {
    FreeBuffer(copy);
    *cb = 0;
    *id = nullptr;
    return E_OUTOFMEMORY;
  }
  if (copy->cb) memcpy(block, copy->lpb, copy->cb);
  FreeBuffer(copy);
  *id = static_cast<LPENTRYID>(block);
  return S_OK;
}

HRESULT UabAddressBook::SetDefault(ULONG tag, ULONG flags, ULONG cb, LPENTRYID id) {
  // ContainerHas must not see a null identifier here, because OpenEntry would take it for the root
  // container and test that one's flags.
  if (cb == 0 || !id) return E_FAIL;
  if (!ContainerHas(cb, id, flags)) return E_FAIL;
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin = {cb, reinterpret_cast<LPBYTE>(id)};
  Guard g(&lock_);
  return SetOne(v);
}

STDMETHODIMP UabAddressBook::GetPAB(ULONG* cb, LPENTRYID* id) {
  return GetDefault(PR_AB_DEFAULT_PAB, AB_MODIFIABLE, cb, id);
}
STDMETHODIMP UabAddressBook::SetPAB(ULONG cb, LPENTRYID id) {
  // A personal address book has to be modifiable, whereas the default directory has to offer
  // recipients. The getters ask for the same flags, so an identifier accepted here is checked
  // against them again when read.
  return SetDefault(PR_AB_DEFAULT_PAB, AB_MODIFIABLE, cb, id);
}
STDMETHODIMP UabAddressBook::GetDefaultDir(ULONG* cb, LPENTRYID* id) {
  return GetDefault(PR_AB_DEFAULT_DIR, AB_RECIPIENTS, cb, id);
}
STDMETHODIMP UabAddressBook::SetDefaultDir(ULONG cb, LPENTRYID id) {
  return SetDefault(PR_AB_DEFAULT_DIR, AB_RECIPIENTS, cb, id);
}

STDMETHODIMP UabAddressBook::GetSearchPath(ULONG, LPSRowSet* out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  LPSPropValue path = nullptr;
  HRESULT hr;
  {
    Guard g(&lock_);
    hr = GetOne(PR_AB_SEARCH_PATH, &path);
  }
  if (hr < 0) return hr;
  if (!path || PROP_TYPE(path->ulPropTag) != PT_MV_BINARY || path->Value.MVbin.cValues == 0) {
    FreeBuffer(path);
    return MAPI_E_NOT_FOUND;
  }
  ULONG n = path->Value.MVbin.cValues;
  ULONG size;
  void* p = nullptr;
  if (!BlockSize(offsetof(SRowSet, aRow), n, sizeof(SRow), &size) || AllocateBuffer(size, &p) < 0) {
    FreeBuffer(path);
    return E_OUTOFMEMORY;
  }
  auto* rows = static_cast<LPSRowSet>(p);
  // Counts finished rows only. If the allocation for row 2 fails, cRows is 2, and FreeProws sees
  // rows 0 and 1 but not the unset ones behind them.
  rows->cRows = 0;
  for (ULONG i = 0; i < n; ++i) {
    const SBinary& b = path->Value.MVbin.lpbin[i];
    ULONG bytes;
    void* v = nullptr;
    // The value and its bytes share one block, with the bytes directly behind the SPropValue, so
    // freeing the row's value frees both. An identifier of 24 bytes takes sizeof(SPropValue) + 24.
    if (!BlockSize(sizeof(SPropValue), 1, b.cb, &bytes) || AllocateBuffer(bytes, &v) < 0) {
      FreeProws(rows);
      FreeBuffer(path);
      return E_OUTOFMEMORY;
    }
    auto* value = static_cast<LPSPropValue>(v);
    value->ulPropTag = PR_ENTRYID;
    value->Value.bin.cb = b.cb;
    value->Value.bin.lpb = reinterpret_cast<LPBYTE>(value + 1);
    if (b.cb) memcpy(value + 1, b.lpb, b.cb);
    rows->aRow[i] = {0, 1, value};
    ++rows->cRows;
  }
  FreeBuffer(path);
  *out = rows;
  return S_OK;
}

// Keeps the rows whose first value is a PR_ENTRYID naming a container with AB_RECIPIENTS, in the
// order given, and silently skips the others. Of three rows with one under another tag and one
// without the flag, a single identifier is stored.
STDMETHODIMP UabAddressBook::SetSearchPath(ULONG, LPSRowSet rows) {
  if (!rows || rows->cRows == 0) return E_INVALIDARG;
  std::vector<SBinary> kept;
  try {
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SRow& r = rows->aRow[i];
      if (r.cValues < 1 || !r.lpProps || r.lpProps[0].ulPropTag != PR_ENTRYID) continue;
      const SBinary& b = r.lpProps[0].Value.bin;
      // Only the length and pointer go into kept; the bytes stay in the caller's rows, which must
      // remain untouched until SetOne returns.
      if (ContainerHas(b.cb, reinterpret_cast<LPENTRYID>(b.lpb), AB_RECIPIENTS)) kept.push_back(b);
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // When no row qualifies, the path already stored is left as it is.
  if (kept.empty()) return E_INVALIDARG;
  SPropValue v{};
  v.ulPropTag = PR_AB_SEARCH_PATH;
  v.Value.MVbin = {static_cast<ULONG>(kept.size()), kept.data()};
  Guard g(&lock_);
  return SetOne(v);
}

// Checks the saved search path, or builds a default when there is none or none of its identifiers
// is kept. Runs at the end of Logon and reports no error, so a failure here does not undo the
// logon.
void UabAddressBook::InitSearchPath() {
  try {
    LPSPropValue path = nullptr;
    {
      Guard g(&lock_);
      GetOne(PR_AB_SEARCH_PATH, &path);
    }
    if (path && PROP_TYPE(path->ulPropTag) == PT_MV_BINARY && path->Value.MVbin.cValues > 0) {
      std::vector<SBinary> kept;
      for (ULONG i = 0; i < path->Value.MVbin.cValues; ++i) {
        const SBinary& b = path->Value.MVbin.lpbin[i];
        auto* id = reinterpret_cast<LPENTRYID>(b.lpb);
        // Dropped only when refused for good: no provider, an identifier the
        // provider does not know, or a container without AB_RECIPIENTS.
        bool keep = true;
        IAddrBook* provider = nullptr;
        // Results other than the two tested below, such as MAPI_E_END_OF_SESSION, leave keep set.
        HRESULT hr = Route(b.cb, id, &provider);
        if (hr == MAPI_E_NOT_FOUND || hr == MAPI_E_INVALID_ENTRYID) {
          keep = false;
        } else if (hr >= 0) {
          ULONG type = 0;
          IUnknown* object = nullptr;
          hr = provider->OpenEntry(b.cb, id, nullptr, 0, &type, &object);
          provider->Release();
          if (hr == MAPI_E_NOT_FOUND || hr == MAPI_E_INVALID_ENTRYID || hr == MAPI_E_UNKNOWN_ENTRYID) {
            keep = false;
          } else if (hr >= 0 && object) {
            LONG flags = 0;
            // Flags that cannot be read do not count against the container; only flags that were
            // read and lack AB_RECIPIENTS do.
            if (ReadContainerFlags(object, &flags) && !(flags & AB_RECIPIENTS)) keep = false;
            object->Release();
          }
        }
        if (keep) kept.push_back(b);
      }
      if (!kept.empty()) {
        // With three saved and two kept, the path is replaced by the two. With all three kept the
        // property is not touched, so nothing is marked as changed.
        if (kept.size() != path->Value.MVbin.cValues) {
          SPropValue v{};
          v.ulPropTag = PR_AB_SEARCH_PATH;
          v.Value.MVbin = {static_cast<ULONG>(kept.size()), kept.data()};
          Guard g(&lock_);
          SetOne(v);
        }
        // Freed only after SetOne, because the entries of kept point into this block.
        FreeBuffer(path);
        return;
      }
    }
    FreeBuffer(path);
    // The default: every container of the hierarchy with AB_RECIPIENTS, not
    // saved.
    ULONG type = 0;
    IUnknown* object = nullptr;
    if (OpenEntry(0, nullptr, nullptr, 0, &type, &object) < 0) return;
    auto* root = static_cast<IABContainer*>(object);
    IMAPITable* table = nullptr;
    HRESULT hr = root->GetHierarchyTable(CONVENIENT_DEPTH, &table);
    root->Release();
    if (hr < 0) return;
    Tags2 columns(PR_ENTRYID, PR_CONTAINER_FLAGS);
    // Holds copies of the identifiers, since each row is freed before the next is read. The length
    // is passed along with the bytes, so zero bytes inside an identifier survive.
    std::vector<std::string> ids;
    if (table->SetColumns(columns.get(), 0) >= 0 && table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr) >= 0) {
      for (;;) {
        LPSRowSet rows = nullptr;
        if (table->QueryRows(1, 0, &rows) < 0 || !rows || rows->cRows == 0) {
          FreeProws(rows);
          break;
        }
        const SRow& r = rows->aRow[0];
        if (r.cValues >= 2 && r.lpProps[0].ulPropTag == PR_ENTRYID && r.lpProps[1].ulPropTag == PR_CONTAINER_FLAGS &&
            (r.lpProps[1].Value.l & AB_RECIPIENTS))
          ids.emplace_back(reinterpret_cast<const char*>(r.lpProps[0].Value.bin.lpb), r.lpProps[0].Value.bin.cb);
        FreeProws(rows);
      }
    }
    table->Release();
    // Built only once ids is complete. A growing vector moves its strings, and a short string
    // keeps its bytes inside itself, so pointers taken earlier could dangle.
    std::vector<SBinary> bins;
    for (std::string& s : ids) bins.push_back({static_cast<ULONG>(s.size()), reinterpret_cast<LPBYTE>(s.data())});
    SPropValue v{};
    v.ulPropTag = PR_AB_SEARCH_PATH;
    v.Value.MVbin = {static_cast<ULONG>(bins.size()), bins.empty() ? nullptr : bins.data()};
    Guard g(&lock_);
    if (SetOne(v) >= 0) SetFlag(PR_AB_SEARCH_PATH, kWriteBack, false);
  } catch (...) {
  }
}

// Sorts the recipients by owning provider, lets each provider fill in its own group, and completes
// those without a provider here. The groups are then written back over the list, whether or not a
// step failed.
STDMETHODIMP UabAddressBook::PrepareRecips(ULONG flags, LPSPropTagArray tags, LPADRLIST list) {
  if (!LoggedOn()) return MAPI_E_END_OF_SESSION;
  if (flags != 0 || !list) return E_INVALIDARG;
  UabProviderList* providers;
  {
    Guard g(&lock_);
    providers = providers_;
    if (!providers) return MAPI_E_END_OF_SESSION;
    providers->AddRef();
  }
  HRESULT result = S_OK;
  try {
    ULONG count = providers->Count();
    // The extra slot gives data() an element to point at even when no provider is loaded. From
    // here on the code goes by `have`, the number actually returned.
    std::vector<IAddrBook*> snapshot(count + 1, nullptr);
    ULONG have = providers->Snapshot(snapshot.data(), count);
    // One group per provider in list order, and a last one for the rest.
    std::vector<std::vector<ADRENTRY>> groups(have + 1);
    for (ULONG i = 0; i < list->cEntries; ++i) {
      const ADRENTRY& e = list->aEntries[i];
      LPSPropValue id = FindValue(e.rgPropVals, e.cValues, PR_ENTRYID);
      // Position `have` is the last group. An entry without an identifier, or with one no provider
      // claims, stays there.
      ULONG index = have;
      if (id && providers->FindByEntryId(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr,
                                         &index) < 0)
        index = have;
      // The position comes from the live list, not the snapshot, so it is capped before it indexes
      // groups.
      if (index > have) index = have;
      // Copies the entry but not its property array, which the group and the list share until the
      // write-back at the end.
      groups[index].push_back(e);
    }
    for (ULONG g = 0; g <= have && result >= 0; ++g) {
      std::vector<ADRENTRY>& entries = groups[g];
      // Also runs for an empty group, so a provider can be called with a list of no entries.
      if (g < have) {
        ULONG size;
        void* p = nullptr;
        if (!BlockSize(offsetof(ADRLIST, aEntries), entries.size(), sizeof(ADRENTRY), &size) ||
            AllocateBuffer(size, &p) < 0) {
          result = E_OUTOFMEMORY;
          break;
        }
        auto* temp = static_cast<LPADRLIST>(p);
        temp->cEntries = static_cast<ULONG>(entries.size());
        for (size_t k = 0; k < entries.size(); ++k) temp->aEntries[k] = entries[k];
        result = snapshot[g]->PrepareRecips(0, tags, temp);
        // The provider may have replaced any array: take them back, also
        // after a failure, so each entry keeps exactly one live array.
        for (size_t k = 0; k < entries.size(); ++k) entries[k] = temp->aEntries[k];
        FreeBuffer(temp);
      } else if (tags) {
        // Each entry gets a new array with the requested tags first, in the order asked, followed
        // by its remaining properties. Without tags these entries stay as they are.
        for (ADRENTRY& e : entries) {
          ULONG n;
          void* p = nullptr;
          // Room for the worst case, in which no tag matches. With 3 tags and an entry of 4
          // values, 2 of them among the tags, 7 slots are allocated and 3 + 2 = 5 used.
          if (!BlockSize(0, size_t{tags->cValues} + e.cValues, sizeof(SPropValue), &n) || AllocateBuffer(n, &p) < 0) {
            result = E_OUTOFMEMORY;
            break;
          }
          auto* values = static_cast<LPSPropValue>(p);
          ULONG at = 0;
          for (ULONG t = 0; t < tags->cValues && result >= 0; ++t) {
            LPSPropValue v = FindValue(e.rgPropVals, e.cValues, tags->aulPropTag[t]);
            if (v)
              result = CopyValue(&values[at++], *v, values);
            else
              NotFoundValue(&values[at++], tags->aulPropTag[t]);
          }
          for (ULONG k = 0; k < e.cValues && result >= 0; ++k)
            if (!TagInArray(e.rgPropVals[k].ulPropTag, tags))
              result = CopyValue(&values[at++], e.rgPropVals[k], values);
          if (result < 0) {
            FreeBuffer(values);
            break;
          }
          // The old array goes only once the new one is complete, so an entry whose copy failed
          // still has its former properties.
          FreeBuffer(e.rgPropVals);
          e.rgPropVals = values;
          e.cValues = at;
        }
      }
    }
    // Every group goes back, the failing one and those not reached included.
    ULONG at = 0;
    // Entries return group by group, which can change their order. With two providers, A of the
    // second, B of none and C of the first come back as C, A, B.
    for (auto& entries : groups)
      for (ADRENTRY& e : entries) list->aEntries[at++] = e;
    // Snapshot gave a new reference for each provider it returned.
    for (ULONG i = 0; i < have; ++i) snapshot[i]->Release();
  } catch (...) {
    result = E_OUTOFMEMORY;
  }
  providers->Release();
  return result;
}

}  // namespace uab
