// Logging on to a profile: the name resolved through the profile table, the
// profile's services loaded as providers (one failing service fails the
// whole logon and unloads what was loaded), and the session that holds the
// address book, the providers and the service administration.
#include "session.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lock.h"
#include "memory.h"
#include "props.h"
#include "support.h"

namespace uab {
namespace {

// Laid out like an SPropTagArray, a count followed by the tags, so that get() can pass it to
// SetColumns. There is room for five tags and c says how many of them count, as in {2,
// {PR_DISPLAY_NAME, PR_DEFAULT_PROFILE}}.
struct Tags {
  ULONG c;
  ULONG t[5];
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

// Reads the profile table one row at a time and copies out the display name of the first match.
// With MAPI_USE_DEFAULT the row flagged as default matches and the name argument is ignored;
// without it, a null or empty name matches nothing.
HRESULT ResolveProfile(const char* name, ULONG flags, std::string* out) {
  UabProfileAdmin* admin = UabProfileAdmin::Create(0);
  if (!admin) return E_OUTOFMEMORY;
  IMAPITable* table = nullptr;
  bool found = false;
  // The two flags that steer the choice here are masked out before the table is requested.
  if (admin->GetProfileTable(flags & ~(MAPI_USE_DEFAULT | MAPI_LOGON_UI), &table) >= 0 && table) {
    Tags columns = {2, {PR_DISPLAY_NAME, PR_DEFAULT_PROFILE}};
    bool byDefault = (flags & MAPI_USE_DEFAULT) != 0;
    if ((byDefault || (name && *name)) && table->SetColumns(columns.get(), 0) >= 0 &&
        table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr) >= 0) {
      while (!found) {
        LPSRowSet rows = nullptr;
        if (table->QueryRows(1, 0, &rows) < 0 || !rows || rows->cRows == 0) {
          FreeProws(rows);
          break;
        }
        const SRow& r = rows->aRow[0];
        // SetColumns fixed the positions: name in slot 0, default flag in slot 1. A slot whose
        // value is missing carries a different tag, so the tag is checked before the value is
        // read.
        const SPropValue& n = r.lpProps[0];
        const SPropValue& d = r.lpProps[1];
        bool isName = n.ulPropTag == PR_DISPLAY_NAME && n.Value.lpszA;
        if (isName && byDefault && d.ulPropTag == PR_DEFAULT_PROFILE && d.Value.b) found = true;
        // The logon matches the name exactly, letter case included.
        if (isName && !byDefault && strcmp(n.Value.lpszA, name) == 0) found = true;
        // Copied before the row is freed, because the string lives in the row's memory.
        if (found) *out = n.Value.lpszA;
        FreeProws(rows);
      }
    }
    table->Release();
  }
  admin->Release();
  if (found) return S_OK;
  // A table that could not be read ends here as well, so the caller cannot tell it from an unknown
  // name. The code depends only on whether MAPI_LOGON_UI was given.
  return (flags & MAPI_LOGON_UI) ? MAPI_E_UNKNOWN_FLAGS : MAPI_E_LOGON_FAILED;
}

// Turns one service row into a node on the list: load the DLL, find its entry points, open the
// service's profile section and let ABProviderOpen produce the provider. Until Push the node
// belongs to this function, so a failure after its allocation has to go through UnloadNode.
HRESULT LoadProvider(const SRow& row, UabProviderList* list, UabServiceAdmin* services, ULONG_PTR ui, ULONG flags) {
  const SPropValue* v = row.lpProps;
  // A row that names no usable service is refused before anything of it is
  // read or loaded.
  if (row.cValues < 3 || v[0].ulPropTag != PR_SERVICE_UID || v[0].Value.bin.cb != 16 ||
      v[1].ulPropTag != PR_SERVICE_DLL_NAME || !v[1].Value.lpszA || v[2].ulPropTag != PR_SERVICE_ENTRY_NAME ||
      !v[2].Value.lpszA)
    return MAPI_E_INVALID_OBJECT;
  auto* node = static_cast<UabProviderNode*>(NewNode(sizeof(UabProviderNode)));
  if (!node) return E_OUTOFMEMORY;
  // Zeroed so that UnloadNode, called from several stages below, sees null in the fields not
  // reached yet.
  memset(node, 0, sizeof *node);
  node->module = LoadLibraryA(v[1].Value.lpszA);
  if (!node->module) {
    UabProviderList::UnloadNode(node);
    return MAPI_E_NOT_FOUND;
  }
  node->open = reinterpret_cast<LPABPROVIDEROPEN>(GetProcAddress(node->module, "ABProviderOpen"));
  // Looked up but not called here: a DLL that lacks the entry point named in the profile is
  // refused.
  node->serviceEntry = GetProcAddress(node->module, v[2].Value.lpszA);
  if (!node->open || !node->serviceEntry) {
    UabProviderList::UnloadNode(node);
    return E_FAIL;
  }
  // The row check above made sure of the 16 bytes. The copy must come before OpenProfileSection,
  // which takes the identifier from the node.
  memcpy(node->serviceUid.ab, v[0].Value.bin.lpb, 16);
  UabSupport* support = nullptr;
  HRESULT hr = UabSupport::Create(list, node, ui, &support);
  IMAPIProp* section = nullptr;
  if (hr >= 0) hr = services->OpenProfileSection(&node->serviceUid, nullptr, MAPI_MODIFY, &section);
  if (hr >= 0)
    hr = node->open(node->module, support, section, ui, flags, &AllocateBuffer, &AllocateMore, &FreeBuffer,
                    &node->provider);
  // Both are let go before a failing node is unloaded. A provider that keeps the section or the
  // support object needs a reference of its own.
  if (section) section->Release();
  if (support) support->Release();
  // The list never holds a node without a provider.
  if (hr >= 0 && !node->provider) hr = E_FAIL;
  if (hr < 0) {
    UabProviderList::UnloadNode(node);
    return hr;
  }
  list->Push(node);
  return S_OK;
}

// Loads the services in table order. After a failure the list object itself still belongs to the
// caller, who has to release it.
HRESULT LoadProviders(UabServiceAdmin* services, UabProviderList* list, ULONG_PTR ui, ULONG flags) {
  IMAPITable* table = nullptr;
  HRESULT hr = services->GetMsgServiceTable(0, &table);
  if (hr < 0) return hr;
  Tags columns = {3, {PR_SERVICE_UID, PR_SERVICE_DLL_NAME, PR_SERVICE_ENTRY_NAME}};
  hr = table->SetColumns(columns.get(), 0);
  while (hr >= 0) {
    LPSRowSet rows = nullptr;
    hr = table->QueryRows(1, 0, &rows);
    // An empty row set is the normal end and leaves hr successful, so a profile without services
    // gives an empty list and S_OK.
    if (hr < 0 || !rows || rows->cRows == 0) {
      FreeProws(rows);
      if (hr == MAPI_W_ERRORS_RETURNED) hr = S_OK;
      break;
    }
    hr = LoadProvider(rows->aRow[0], list, services, ui, flags);
    FreeProws(rows);
  }
  table->Release();
  if (hr < 0) list->UnloadAll();
  return hr < 0 ? hr : S_OK;
}

using Bytes = std::string;

// Identifier bytes held in a string, so that == compares length and content. A zero length never
// touches lpb, and two empty identifiers compare equal.
Bytes IdOf(const SPropValue* v) {
  return v->Value.bin.cb ? Bytes(reinterpret_cast<const char*>(v->Value.bin.lpb), v->Value.bin.cb) : Bytes();
}

}  // namespace

// ---- the session ----

HRESULT UabSession::Create(ULONG_PTR ui, UabProviderList* providers, UabServiceAdmin* services, UabSession** out) {
  *out = nullptr;
  // Create consumes one reference to each of the two objects whatever the outcome, so the caller
  // must not release them afterwards.
  if (!providers || !services) {
    if (providers) providers->Release();
    if (services) services->Release();
    return E_INVALIDARG;
  }
  auto* s = new (std::nothrow) UabSession();
  if (!s) {
    providers->UnloadAll();
    providers->Release();
    services->Release();
    return E_OUTOFMEMORY;
  }
  s->ui_ = ui;
  s->providers_ = providers;
  s->services_ = services;
  s->refs_ = 1;  // held while logging on; the session's own on success
  s->book_ = UabAddressBook::Create(ui);
  HRESULT hr = s->book_ ? s->book_->Logon(s) : E_OUTOFMEMORY;
  if (hr < 0 && s->book_) {
    // Never logged on: it holds no reference of the session's to drop.
    s->book_->AddRef();
    s->book_->Release();
    s->book_ = nullptr;
  }
  if (hr < 0) {
    // Drops the last reference, so the destructor unloads and releases the providers and the
    // services. book_ is null by now, which keeps the destructor from logging off a book that
    // never logged on.
    s->Release();
    return hr;
  }
  *out = s;
  return S_OK;
}

UabSession::~UabSession() {
  // The book is logged off and released first, while the providers are still loaded. The lock goes
  // last.
  if (book_) {
    book_->Logoff();
    book_->Release();
  }
  if (providers_) {
    providers_->UnloadAll();
    providers_->Release();
  }
  if (services_) services_->Release();
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP UabSession::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (riid != IID_IUnknown && riid != IID_IUabSession) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IUabSession*>(this);
  return S_OK;
}
STDMETHODIMP_(ULONG) UabSession::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabSession::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}
STDMETHODIMP UabSession::GetLastError(HRESULT, ULONG, LPMAPIERROR*) { return S_OK; }
// The uab:: prefix matters here and in the methods below: without it the name would find the
// method itself and recurse without end.
STDMETHODIMP UabSession::AllocateBuffer(ULONG size, LPVOID* out) { return uab::AllocateBuffer(size, out); }
STDMETHODIMP UabSession::AllocateMore(ULONG size, LPVOID root, LPVOID* out) {
  return uab::AllocateMore(size, root, out);
}
STDMETHODIMP UabSession::FreeBuffer(LPVOID p) { return uab::FreeBuffer(p); }
STDMETHODIMP UabSession::FreeProws(LPSRowSet rows) { return uab::FreeProws(rows); }
STDMETHODIMP UabSession::FreePadrlist(LPADRLIST list) { return uab::FreePadrlist(list); }

STDMETHODIMP UabSession::OpenAddressBook(ULONG flags, LPADRBOOK* out) {
  if (!Writable(out)) return E_INVALIDARG;
  if (flags) return MAPI_E_UNKNOWN_FLAGS;
  Guard g(&lock_);
  if (!book_) return MAPI_E_NO_ACCESS;
  // The caller gets a reference of its own and has to release it.
  book_->AddRef();
  *out = book_;
  return S_OK;
}

STDMETHODIMP UabSession::QueryIdentity(ULONG* cb, LPENTRYID* id) {
  if (!Writable(cb) || !Writable(id)) return E_INVALIDARG;
  void* p = nullptr;
  // The identifier is 4 zero bytes followed by the 16 bytes of UabStoreUid, 20 in all. The caller
  // frees it.
  if (AllocateBuffer(20, &p) < 0) return E_OUTOFMEMORY;
  memset(p, 0, 4);
  memcpy(static_cast<BYTE*>(p) + 4, UabStoreUid.ab, 16);
  *cb = 20;
  *id = static_cast<LPENTRYID>(p);
  return S_OK;
}

STDMETHODIMP UabSession::AdminServices(ULONG flags, LPSERVICEADMIN* out) {
  if (!Writable(out)) return E_INVALIDARG;
  if (flags) return MAPI_E_UNKNOWN_FLAGS;
  Guard g(&lock_);
  if (!services_) return MAPI_E_NO_ACCESS;
  services_->AddRef();
  *out = services_;
  return S_OK;
}

// Distribution lists are expanded through the address book, nested lists
// too; a list already queued is not queued again, so cycles end. Every value
// array of the caller's list and of the member rows ends either in the
// output exactly once or freed exactly once.
STDMETHODIMP UabSession::ExpandRecips(ULONG flags, LPADRLIST* listOut) {
  if (!Writable(listOut) || !*listOut || (*listOut)->cEntries == 0) return E_INVALIDARG;
  if (flags) return MAPI_E_UNKNOWN_FLAGS;
  // Held for the whole expansion, including the calls into the address book.
  Guard g(&lock_);
  if (!book_) return MAPI_E_NO_ACCESS;
  LPADRLIST list = *listOut;
  HRESULT result = S_OK;
  struct Queued {
    Bytes id;
    LONG type;
  };
  // Entries stay in the queue after expansion, so it is both the work list and the record of lists
  // seen. Example: the input is user A and list D, and D holds A, B and D. A is collected and D
  // queued; expanding D frees the second A, collects B and finds D already queued, so the output
  // is A and B.
  std::vector<Queued> queue;
  std::vector<ADRENTRY> collected;
  std::vector<Bytes> collectedIds;
  auto queued = [&](const Bytes& id) {
    for (const Queued& q : queue)
      if (q.id == id) return true;
    return false;
  };
  // Takes one entry or member row's values: queued, collected or freed.
  auto take = [&](ULONG count, LPSPropValue values) -> HRESULT {
    // On success the values have been disposed of and the caller must forget them. On failure they
    // still belong to the entry or row they came from.
    LPSPropValue type = FindValue(values, count, PR_OBJECT_TYPE);
    if (!type) return MAPI_E_MISSING_REQUIRED_COLUMN;
    LPSPropValue id = FindValue(values, count, PR_ENTRYID);
    if (type->Value.l == MAPI_DISTLIST) {
      LPSPropValue recipient = FindValue(values, count, PR_RECIPIENT_TYPE);
      if (!id || !recipient) return MAPI_E_MISSING_REQUIRED_COLUMN;
      Bytes key = IdOf(id);
      // A list met twice keeps the recipient type of its first appearance.
      if (!queued(key)) queue.push_back({key, recipient->Value.l});
      uab::FreeBuffer(values);
      return S_OK;
    }
    if (!id) return MAPI_E_MISSING_REQUIRED_COLUMN;
    Bytes key = IdOf(id);
    for (const Bytes& have : collectedIds)
      if (have == key) {
        uab::FreeBuffer(values);
        return S_OK;
      }
    collected.push_back({0, count, values});
    collectedIds.push_back(key);
    return S_OK;
  };
  try {
    for (ULONG i = 0; i < list->cEntries && result >= 0; ++i) {
      ADRENTRY& e = list->aEntries[i];
      HRESULT hr = take(e.cValues, e.rgPropVals);
      if (hr < 0) {
        result = hr;
        break;
      }
      // Emptied so that FreePadrlist below cannot free an array that take has already collected or
      // freed.
      e.rgPropVals = nullptr;
      e.cValues = 0;
    }
    for (size_t q = 0; q < queue.size() && result >= 0; ++q) {
      // Copied out of the vector, because take may push to the queue and move its elements while
      // this list is being read.
      Bytes id = queue[q].id;
      LONG recipientType = queue[q].type;
      ULONG type = 0;
      IUnknown* object = nullptr;
      HRESULT hr = book_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr, 0,
                                    &type, &object);
      IMAPIContainer* container = nullptr;
      if (hr >= 0 && object) hr = object->QueryInterface(IID_IMAPIContainer, reinterpret_cast<void**>(&container));
      if (object) object->Release();
      IMAPITable* table = nullptr;
      if (hr >= 0 && container) hr = container->GetContentsTable(0, &table);
      if (container) container->Release();
      // PR_NULL reserves slot 1, which is overwritten below with the recipient type of the list,
      // so members inherit it.
      Tags columns = {5, {PR_ENTRYID, PR_NULL, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_OBJECT_TYPE}};
      if (hr >= 0 && table) hr = table->SetColumns(columns.get(), 0);
      if (hr >= 0 && table) hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
      while (hr >= 0 && table) {
        LPSRowSet rows = nullptr;
        hr = table->QueryRows(1, 0, &rows);
        if (hr < 0 || !rows || rows->cRows == 0) {
          uab::FreeProws(rows);
          if (hr > 0) hr = S_OK;
          break;
        }
        SRow& r = rows->aRow[0];
        if (r.cValues >= 2) {
          r.lpProps[1].ulPropTag = PR_RECIPIENT_TYPE;
          r.lpProps[1].Value.l = recipientType;
        }
        // Members go through the same take as the caller's entries, so a nested list lands at the
        // end of the queue and this loop reaches it later.
        hr = take(r.cValues, r.lpProps);
        if (hr >= 0) {
          r.lpProps = nullptr;
          r.cValues = 0;
        }
        uab::FreeProws(rows);
      }
      if (table) table->Release();
      if (hr < 0) result = hr;
    }
  } catch (...) {
    if (result >= 0) result = E_OUTOFMEMORY;
  }
  // On success every entry of the caller's list has been emptied, so its block can be refilled if
  // it is large enough: two collected entries fit a list of two, and *listOut stays the same.
  if (result >= 0 && list->cEntries >= collected.size()) {
    list->cEntries = 0;
    for (const ADRENTRY& e : collected) list->aEntries[list->cEntries++] = e;
    return S_OK;
  }
  // Reached when the result does not fit or a step failed. This also frees the values that take
  // refused or never saw.
  uab::FreePadrlist(list);
  *listOut = nullptr;
  ULONG size;
  void* p = nullptr;
  if (!BlockSize(offsetof(ADRLIST, aEntries), collected.size(), sizeof(ADRENTRY), &size) ||
      uab::AllocateBuffer(size, &p) < 0) {
    for (const ADRENTRY& e : collected) uab::FreeBuffer(e.rgPropVals);
    return E_OUTOFMEMORY;
  }
  auto* out = static_cast<LPADRLIST>(p);
  out->cEntries = 0;
  for (const ADRENTRY& e : collected) out->aEntries[out->cEntries++] = e;
  *listOut = out;
  // The result may be a failure: the new list then holds what was collected before it, and the
  // caller has a list to free as well as an error.
  return result;
}

// ---- UABOpen ----

HRESULT OpenSession(ULONG_PTR ui, const char* profile, ULONG flags, ULONG r1, ULONG r2, ULONG r3, LPADRBOOK* book,
                    LPUABSESSION* out) {
  if (!Writable(out)) return E_INVALIDARG;
  // The session works with 8-bit strings, so wide ones are refused before the profile is looked
  // up.
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (r1 || r2 || r3) return MAPI_E_NO_SUPPORT;
  *out = nullptr;
  std::string name;
  try {
    HRESULT hr = ResolveProfile(profile, flags, &name);
    if (hr < 0) return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  UabServiceAdmin* services = nullptr;
  HRESULT hr = UabServiceAdmin::Create(ui, name.c_str(), &services);
  if (hr < 0) return hr;
  UabProviderList* providers = UabProviderList::Create();
  if (!providers) {
    services->Release();
    return E_OUTOFMEMORY;
  }
  hr = LoadProviders(services, providers, ui, flags & ~(MAPI_USE_DEFAULT | MAPI_LOGON_UI));
  if (hr < 0) {
    providers->Release();
    services->Release();
    return hr;
  }
  UabSession* session = nullptr;
  hr = UabSession::Create(ui, providers, services, &session);
  // Nothing is released here, since Create has already consumed both references.
  if (hr < 0) return hr;
  *out = session;
  // The book is handed out with its own reference, separate from the session's.
  if (book) session->OpenAddressBook(0, book);
  return hr;
}

}  // namespace uab
