// The provider object: the store's IAddrBook over WAB's. It answers its own
// property reads as a container of depth 0 with the 21-byte root identifier,
// and forwards the rest to WAB with identifiers and blocks converted.
#include <cstring>
#include <new>

#include "dialogs.h"
#include "objects.h"
#include "win/module.h"
#include "win/registry.h"

namespace abwab {

namespace {

// Serves both as the default tag list of GetProps and as the whole answer of GetPropList. Each tag
// here has its own branch in GetProps; a tag added here without one there would be advertised and
// then come back as MAPI_E_NOT_FOUND.
const ULONG kPropList[] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH};
constexpr ULONG kPropCount = sizeof kPropList / sizeof kPropList[0];

}  // namespace

WabProvider::WabProvider(HINSTANCE instance) : instance_(instance) { InitializeCriticalSection(&lock_); }

// The three interfaces are released only if Open succeeded, since closed_ drops to 0 exactly where
// all of them are set. The lock goes last, after everything that might still need the object.
WabProvider::~WabProvider() {
  if (!closed_) {
    if (support_) support_->Release();
    if (wabBook_) wabBook_->Release();
    if (wabObject_) wabObject_->Release();
  }
  // The library is unloaded after the WAB interfaces are released, because the code of their
  // Release methods lives in that DLL.
  if (wabLibrary_) FreeLibrary(wabLibrary_);
  DeleteCriticalSection(&lock_);
}

// Gathers what the conversion helpers need: the store's three allocation routines, WAB's object
// for its own side, and the 16-byte uid that marks this provider's identifiers. It is built afresh
// on each call, so it is useful only after Open has filled these fields.
Sides WabProvider::Conv() const {
  Sides s;
  s.storeAlloc = alloc_;
  s.storeMore = allocMore_;
  s.storeFree = free_;
  s.wab = wabObject_;
  s.uid = uid_;
  return s;
}

STDMETHODIMP WabProvider::QueryInterface(REFIID riid, void** out) {
  if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
  *out = nullptr;
  // The closed test comes after `*out` is cleared, so a caller with a writable pointer reads null
  // on this and every later failure.
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp) && !IsEqualIID(riid, IID_IAddrBook))
    return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IAddrBook*>(this);
  return S_OK;
}

STDMETHODIMP_(ULONG) WabProvider::AddRef() {
  Guard g(&lock_);
  return static_cast<ULONG>(++refs_);
}

STDMETHODIMP_(ULONG) WabProvider::Release() {
  LONG n;
  {
    // The guard has its own block so that the lock is left before `delete this`. The destructor
    // deletes the critical section, and a guard still alive then would leave a lock that no longer
    // exists. The count is kept in `n` because no field may be read after the delete.
    Guard g(&lock_);
    n = --refs_;
  }
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

STDMETHODIMP WabProvider::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  if (WritablePtr(error, sizeof *error)) *error = nullptr;
  return S_OK;
}

STDMETHODIMP WabProvider::SaveChanges(ULONG flags) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  return wabBook_->SaveChanges(flags);
}

// Answers from the provider's own fields without asking WAB. All values sit in one block from the
// store's allocator, and identifier and name bytes are chained to it with More, so the caller
// frees everything by freeing the array. A tag that cannot be answered does not fail the call: its
// slot becomes an error value and the result becomes MAPI_W_ERRORS_RETURNED.
STDMETHODIMP WabProvider::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  // The display name is returned as 8-bit text through lpszA, so a request for wide strings is
  // refused before anything is allocated.
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (!WritablePtr(count, sizeof *count) || !WritablePtr(values, sizeof *values)) return E_INVALIDARG;
  const ULONG* list = kPropList;
  ULONG n = kPropCount;
  if (tags) {
    // The check runs in two steps because the array's size depends on its count: first the count
    // itself must be readable, then the whole array that it announces. A list with a count of zero
    // is refused, while a null list means kPropList.
    if (!ReadablePtr(tags, sizeof(ULONG)) || !tags->cValues ||
        !ReadablePtr(tags, CbNewSPropTagArray(uint64_t(tags->cValues))))
      return E_INVALIDARG;
    list = tags->aulPropTag;
    n = tags->cValues;
  }
  Guard g(&lock_);
  Sides s = Conv();
  void* block = nullptr;
  HRESULT hr = s.Alloc(Side::kStore, n * static_cast<ULONG>(sizeof(SPropValue)), &block);
  if (FAILED(hr)) return hr;
  auto* v = static_cast<LPSPropValue>(block);
  HRESULT result = S_OK;
  for (ULONG i = 0; i < n; ++i) {
    const ULONG tag = list[i];
    memset(&v[i], 0, sizeof v[i]);
    v[i].ulPropTag = tag;
    HRESULT fail = S_OK;
    // PR_NULL is left as an empty slot: the tag is kept, the value stays zero and no error is
    // raised. This lets a caller reserve places in the array.
    if (tag == PR_NULL) {
    } else if (tag == PR_OBJECT_TYPE) {
      v[i].Value.l = MAPI_ABCONT;
    } else if (tag == PR_ENTRYID) {
      void* p = nullptr;
      // The root identifier is 4 zero bytes, the uid in bytes 4 to 19 and a zero in byte 20.
      // OpenWrapped recognises it by its size and that last zero byte and then asks WAB for its
      // root, so the two places must agree on the layout.
      fail = s.More(Side::kStore, kRootIdSize, block, &p);
      if (SUCCEEDED(fail)) {
        memset(p, 0, kRootIdSize);
        memcpy(static_cast<BYTE*>(p) + 4, uid_, 16);
        v[i].Value.bin.cb = kRootIdSize;
        v[i].Value.bin.lpb = static_cast<LPBYTE>(p);
      }
    } else if (tag == PR_DISPLAY_NAME) {
      void* p = nullptr;
      size_t len = strlen(displayName_) + 1;
      fail = s.More(Side::kStore, static_cast<ULONG>(len), block, &p);
      if (FAILED(fail)) fail = E_OUTOFMEMORY;
      if (SUCCEEDED(fail)) {
        memcpy(p, displayName_, len);
        v[i].Value.lpszA = static_cast<LPSTR>(p);
      }
    } else if (tag == PR_DEPTH) {
      v[i].Value.l = 0;
    } else if (tag == PR_CONTAINER_FLAGS) {
      v[i].Value.ul = containerFlags_;
    } else {
      fail = MAPI_E_NOT_FOUND;
    }
    if (FAILED(fail)) {
      // Only the type half of the tag changes to PT_ERROR. The property's number stays, so the
      // caller can still tell which request failed. The value is cleared first because an earlier
      // branch may have left part of it filled.
      v[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
      memset(&v[i].Value, 0, sizeof v[i].Value);
      v[i].Value.err = fail;
      result = MAPI_W_ERRORS_RETURNED;
    }
  }
  *count = n;
  *values = v;
  return result;
}

STDMETHODIMP WabProvider::GetPropList(ULONG flags, LPSPropTagArray* out) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (!WritablePtr(out, sizeof *out)) return E_INVALIDARG;
  Guard g(&lock_);
  void* block = nullptr;
  HRESULT hr = Conv().Alloc(Side::kStore, static_cast<ULONG>(CbNewSPropTagArray(kPropCount)), &block);
  if (FAILED(hr)) return hr;
  auto* t = static_cast<LPSPropTagArray>(block);
  t->cValues = kPropCount;
  memcpy(t->aulPropTag, kPropList, sizeof kPropList);
  *out = t;
  return S_OK;
}

// The helper accepts IID_IMAPITable alone and wraps the table it gets, so the store works with a
// wrapper and not with WAB's table itself.
STDMETHODIMP WabProvider::OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  return OpenTableProperty(this, wabBook_, tag, iid, options, flags, out);
}

// WAB is asked for a problem array only when the caller wants one, since a list nobody asked for
// would have to be freed here. The array is then converted to the store's side. DeleteProps,
// CopyTo and CopyProps follow the same pattern.
STDMETHODIMP WabProvider::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  LPSPropProblemArray theirs = nullptr;
  HRESULT hr = wabBook_->SetProps(count, values, problems ? &theirs : nullptr);
  if (problems) {
    HRESULT c = ProblemsToStore(Conv(), theirs, problems);
    // A failed conversion is reported only when WAB itself succeeded; otherwise WAB's own error is
    // the more useful one and is kept.
    if (SUCCEEDED(hr) && FAILED(c)) hr = c;
  }
  return hr;
}

STDMETHODIMP WabProvider::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  LPSPropProblemArray theirs = nullptr;
  HRESULT hr = wabBook_->DeleteProps(tags, problems ? &theirs : nullptr);
  if (problems) {
    HRESULT c = ProblemsToStore(Conv(), theirs, problems);
    if (SUCCEEDED(hr) && FAILED(c)) hr = c;
  }
  return hr;
}

STDMETHODIMP WabProvider::CopyTo(ULONG ciid, LPCIID iids, LPSPropTagArray exclude, ULONG_PTR ui,
                                 LPMAPIPROGRESS progress, LPCIID iid, LPVOID dest, ULONG flags,
                                 LPSPropProblemArray* problems) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  LPSPropProblemArray theirs = nullptr;
  // The copy is WAB's own, from its address book straight to `dest`. The wrappers differ here:
  // they copy through the store's support object, with themselves as the source.
  HRESULT hr = wabBook_->CopyTo(ciid, iids, exclude, ui, progress, iid, dest, flags, problems ? &theirs : nullptr);
  if (problems) {
    HRESULT c = ProblemsToStore(Conv(), theirs, problems);
    if (SUCCEEDED(hr) && FAILED(c)) hr = c;
  }
  return hr;
}

STDMETHODIMP WabProvider::CopyProps(LPSPropTagArray include, ULONG_PTR ui, LPMAPIPROGRESS progress, LPCIID iid,
                                    LPVOID dest, ULONG flags, LPSPropProblemArray* problems) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  LPSPropProblemArray theirs = nullptr;
  HRESULT hr = wabBook_->CopyProps(include, ui, progress, iid, dest, flags, problems ? &theirs : nullptr);
  if (problems) {
    HRESULT c = ProblemsToStore(Conv(), theirs, problems);
    if (SUCCEEDED(hr) && FAILED(c)) hr = c;
  }
  return hr;
}

STDMETHODIMP WabProvider::GetNamesFromIDs(LPSPropTagArray* tags, LPGUID guid, ULONG flags, ULONG* count,
                                          LPMAPINAMEID** names) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  return NamesFromIds(Conv(), wabBook_, tags, guid, flags, count, names);
}

STDMETHODIMP WabProvider::GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  return IdsFromNames(Conv(), wabBook_, count, names, flags, tags);
}

STDMETHODIMP WabProvider::OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  if (!WritablePtr(type, sizeof *type) || !WritablePtr(out, sizeof *out)) return E_INVALIDARG;
  // The book is passed and the container is null, which makes OpenWrapped open through the address
  // book. The two output pointers are tested above because OpenWrapped writes to them without a
  // test.
  return OpenWrapped(this, wabBook_, nullptr, cb, id, iid, flags, type, out);
}

STDMETHODIMP WabProvider::CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                          ULONG* result) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  Sides s = Conv();
  // WAB does not know the provider's prefix, so both identifiers must carry it before WabSize and
  // WabBytes turn them into WAB's form. Without the test, WAB would be handed a shifted piece of
  // some other provider's identifier.
  if (!HasPrefix(s, cb1, id1) || !HasPrefix(s, cb2, id2)) return MAPI_E_UNKNOWN_ENTRYID;
  return wabBook_->CompareEntryIDs(WabSize(cb1), WabBytes(id1), WabSize(cb2), WabBytes(id2), flags, result);
}

STDMETHODIMP WabProvider::Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  if (!HasPrefix(Conv(), cb, id)) return MAPI_E_UNKNOWN_ENTRYID;
  return wabBook_->Advise(WabSize(cb), WabBytes(id), mask, sink, connection);
}

STDMETHODIMP WabProvider::Unadvise(ULONG_PTR connection) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  return wabBook_->Unadvise(connection);
}

STDMETHODIMP WabProvider::CreateOneOff(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) { return MAPI_E_NO_SUPPORT; }

// Runs in four steps: settle the container, settle the template (by dialog if the caller gave
// none), let WAB create the entry, then convert the new identifier to the store's side. A template
// from the dialog belongs to this method and is freed on the paths that follow it.
STDMETHODIMP WabProvider::NewEntry(ULONG_PTR ui, ULONG flags, ULONG cbContainer, LPENTRYID container, ULONG cbTemplate,
                                   LPENTRYID templ, ULONG* cbNew, LPENTRYID* newId) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  Sides s = Conv();
  // A container counts only with both a size and a pointer. If either is missing both are cleared,
  // so that WAB receives 0 and null rather than a mismatched pair.
  if (cbContainer && container) {
    if (!HasPrefix(s, cbContainer, container)) return MAPI_E_UNKNOWN_ENTRYID;
  } else {
    cbContainer = 0;
    container = nullptr;
  }
  LPENTRYID chosen = nullptr;  // the dialog's template, on the store's side
  if (!templ) {
    NewEntryTypeContext ctx{this, instance_, 0, nullptr};
    if (RunNewEntryTypeDialog(ui, &ctx) != IDOK) return MAPI_E_USER_CANCEL;
    chosen = ctx.templateId;
    cbTemplate = ctx.templateSize;
    templ = chosen;
  }
  // `chosen` is still null when the template came from the caller, so this frees the dialog's
  // block and never the caller's.
  if (cbTemplate && templ && !HasPrefix(s, cbTemplate, templ)) {
    s.Free(Side::kStore, chosen);
    return MAPI_E_UNKNOWN_ENTRYID;
  }
  // Covers a dialog that ended with IDOK but left no template: the size must not survive without a
  // pointer.
  if (!templ) cbTemplate = 0;
  ULONG cbWab = 0;
  LPENTRYID wabId = nullptr;
  HRESULT hr =
      wabBook_->NewEntry(ui, flags, cbContainer ? WabSize(cbContainer) : 0, cbContainer ? WabBytes(container) : nullptr,
                         cbTemplate ? WabSize(cbTemplate) : 0, cbTemplate ? WabBytes(templ) : nullptr, &cbWab, &wabId);
  if (SUCCEEDED(hr) && wabId) {
    ULONG cbOut = 0;
    LPENTRYID out = nullptr;
    HRESULT c = IdToStore(s, cbWab, wabId, &cbOut, &out);
    if (FAILED(c)) hr = c;
    // The outputs are optional. The entry already exists in WAB at this point, so unusable output
    // pointers do not turn the call into a failure; the converted identifier is simply freed.
    if (WritablePtr(cbNew, sizeof *cbNew) && WritablePtr(newId, sizeof *newId)) {
      *cbNew = cbOut;
      *newId = out;
    } else {
      s.Free(Side::kStore, out);
    }
  } else {
    s.Free(Side::kWab, wabId);
  }
  // Freed only after WAB's call, because `templ` points at this same block when the dialog
  // supplied it.
  s.Free(Side::kStore, chosen);
  return hr;
}

STDMETHODIMP WabProvider::ResolveName(ULONG_PTR, ULONG, LPSTR, LPADRLIST) { return MAPI_E_NO_SUPPORT; }

// The list goes in and out. WAB works on a converted copy and may replace it through the pointer
// it is given. On any failure the caller's list is left in place, and a null `list` is passed on
// as null.
STDMETHODIMP WabProvider::Address(ULONG_PTR* ui, LPADRPARM params, LPADRLIST* list) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  Sides s = Conv();
  LPADRLIST converted = nullptr;
  if (list && *list) {
    HRESULT hr = ListTo(s, Side::kWab, *list, &converted);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = wabBook_->Address(ui, params, list ? &converted : nullptr);
  if (SUCCEEDED(hr) && list) {
    // The caller's list is replaced only once the answer reached its side.
    LPADRLIST answer = nullptr;
    HRESULT c = ListTo(s, Side::kStore, converted, &answer);
    if (FAILED(c)) {
      hr = c;
    } else {
      FreeList(s, Side::kStore, *list);
      *list = answer;
    }
  }
  // Reached after success and failure alike, so whatever WAB left in `converted` is released on
  // WAB's side, apart from the copy already handed to the caller.
  FreeList(s, Side::kWab, converted);
  return hr;
}

STDMETHODIMP WabProvider::Details(ULONG_PTR* ui, LPFNDISMISS dismiss, LPVOID dismissContext, ULONG cb, LPENTRYID id,
                                  LPFNBUTTON button, LPVOID buttonContext, LPSTR buttonText, ULONG flags) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  // Both a size and a pointer are needed for an identifier to be tested and converted. Otherwise
  // the call goes on with 0 and null, leaving it to WAB to deal with a request that names no
  // entry.
  if (cb && id) {
    if (!HasPrefix(Conv(), cb, id)) return MAPI_E_UNKNOWN_ENTRYID;
    return wabBook_->Details(ui, dismiss, dismissContext, WabSize(cb), WabBytes(id), button, buttonContext, buttonText,
                             flags);
  }
  return wabBook_->Details(ui, dismiss, dismissContext, 0, nullptr, button, buttonContext, buttonText, flags);
}

STDMETHODIMP WabProvider::RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP WabProvider::QueryDefaultRecipOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  return MAPI_E_NO_SUPPORT;
}

// Shared by GetPAB and GetDefaultDir, which differ only in the WAB method that is asked. The
// result is the identifier with the provider's prefix, on the store's side.
HRESULT WabProvider::GetDir(bool pab, ULONG* cb, LPENTRYID* id) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  if (!WritablePtr(cb, sizeof *cb) || !WritablePtr(id, sizeof *id)) return E_INVALIDARG;
  ULONG cbWab = 0;
  LPENTRYID wabId = nullptr;
  HRESULT hr = pab ? wabBook_->GetPAB(&cbWab, &wabId) : wabBook_->GetDefaultDir(&cbWab, &wabId);
  Sides s = Conv();
  // With no identifier to convert, WAB's result is returned and the outputs keep the caller's
  // values. A caller should therefore start them at 0 and null, as FindTemplates does.
  if (!wabId || !cbWab) {
    s.Free(Side::kWab, wabId);
    return hr;
  }
  ULONG cbOut = 0;
  LPENTRYID out = nullptr;
  HRESULT c = IdToStore(s, cbWab, wabId, &cbOut, &out);
  if (FAILED(c)) {
    *cb = 0;
    return c;
  }
  *cb = cbOut;
  *id = out;
  return hr;
}

HRESULT WabProvider::SetDir(bool pab, ULONG cb, LPENTRYID id) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  // The bytes must be readable before HasPrefix looks into them, so this test has to stay first.
  if (!cb || !ReadablePtr(id, cb)) return E_INVALIDARG;
  if (!HasPrefix(Conv(), cb, id)) return MAPI_E_UNKNOWN_ENTRYID;
  return pab ? wabBook_->SetPAB(WabSize(cb), WabBytes(id)) : wabBook_->SetDefaultDir(WabSize(cb), WabBytes(id));
}

STDMETHODIMP WabProvider::GetPAB(ULONG* cb, LPENTRYID* id) { return GetDir(true, cb, id); }
STDMETHODIMP WabProvider::SetPAB(ULONG cb, LPENTRYID id) { return SetDir(true, cb, id); }
STDMETHODIMP WabProvider::GetDefaultDir(ULONG* cb, LPENTRYID* id) { return GetDir(false, cb, id); }
STDMETHODIMP WabProvider::SetDefaultDir(ULONG cb, LPENTRYID id) { return SetDir(false, cb, id); }

STDMETHODIMP WabProvider::GetSearchPath(ULONG flags, LPSRowSet* rows) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  if (!WritablePtr(rows, sizeof *rows)) return E_INVALIDARG;
  *rows = nullptr;
  LPSRowSet theirs = nullptr;
  HRESULT hr = wabBook_->GetSearchPath(flags, &theirs);
  Sides s = Conv();
  if (SUCCEEDED(hr) && theirs) {
    HRESULT c = RowsTo(s, Side::kStore, theirs, rows);
    if (FAILED(c)) hr = c;
  }
  // WAB's rows are freed whether or not the conversion worked; the store keeps its own copy in
  // `*rows`.
  FreeRows(s, Side::kWab, theirs);
  return hr;
}

STDMETHODIMP WabProvider::SetSearchPath(ULONG flags, LPSRowSet rows) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  Sides s = Conv();
  LPSRowSet converted = nullptr;
  if (rows) {
    HRESULT hr = RowsTo(s, Side::kWab, rows, &converted);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = wabBook_->SetSearchPath(flags, converted);
  FreeRows(s, Side::kWab, converted);
  return hr;
}

STDMETHODIMP WabProvider::PrepareRecips(ULONG flags, LPSPropTagArray tags, LPADRLIST list) {
  if (closed_) return MAPI_E_NOT_INITIALIZED;
  if (!list) return E_INVALIDARG;
  Sides s = Conv();
  LPADRLIST converted = nullptr;
  // WAB edits a copy on its own side. The caller passes the list by value, so its address cannot
  // change, and CopyBack has to bring the results into that same list. This happens only on
  // success, so a failed call leaves the list without WAB's changes.
  HRESULT hr = ListTo(s, Side::kWab, list, &converted);
  if (FAILED(hr)) return hr;
  hr = wabBook_->PrepareRecips(flags, tags, converted);
  if (SUCCEEDED(hr)) {
    HRESULT c = CopyBack(s, converted, list);
    if (FAILED(c)) hr = c;
  }
  FreeList(s, Side::kWab, converted);
  return hr;
}

// ---- opening ----

HRESULT WabProvider::Open(const char* path, const char* displayName, const BYTE* uid, IMAPISupport* support,
                          ULONG_PTR ui) {
  if (!displayName || !uid || !support) return E_INVALIDARG;
  // The allocation routines come first because Conv hands them to every later conversion.
  HRESULT hr = support->GetMemAllocRoutines(&alloc_, &allocMore_, &free_);
  if (FAILED(hr)) return hr;
  // An empty path is made null so that it counts as no path, both for WAB and for the profile flag
  // below.
  if (path && !*path) path = nullptr;

  char library[MAX_PATH + 1] = {};
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, WAB_DLL_PATH_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // The buffer has MAX_PATH + 1 bytes and the query may fill MAX_PATH of them, which leaves room
    // for the zero written after it. Registry strings need not be stored with a terminator, so
    // that zero is what ends a value of full length.
    DWORD type = 0, size = MAX_PATH;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(library), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      library[0] = 0;
    library[MAX_PATH] = 0;
    RegCloseKey(key);
  }
  // Taken when the key is absent, the query fails, the type is not a string or the value is empty.
  if (!library[0]) strcpy(library, WAB_DLL_NAME);
  wabLibrary_ = LoadLibraryA(library);
  LPWABOPEN open = nullptr;
  if (wabLibrary_) open = reinterpret_cast<LPWABOPEN>(GetProcAddress(wabLibrary_, "WABOpen"));
  if (open) {
    char file[MAX_PATH] = {};
    // The version is read from the module that was really loaded, not from the name looked up
    // above. It has to be known before the parameters are built, since WabMajor decides the flags.
    // If any step fails, wabVersion_ is left as it was and opening goes on.
    if (GetModuleFileNameA(wabLibrary_, file, sizeof file)) {
      DWORD ignored = 0;
      DWORD size = GetFileVersionInfoSizeA(file, &ignored);
      if (size) {
        auto* data = new (std::nothrow) BYTE[size];
        if (data && GetFileVersionInfoA(file, 0, size, data)) {
          VS_FIXEDFILEINFO* fixed = nullptr;
          UINT len = 0;
          if (VerQueryValueA(data, "\\", reinterpret_cast<void**>(&fixed), &len) && fixed && len >= sizeof *fixed) {
            wabVersion_[0] = fixed->dwFileVersionMS;
            wabVersion_[1] = fixed->dwFileVersionLS;
          }
        }
        delete[] data;
      }
    }
    WAB_PARAM param{};
    param.cbSize = sizeof param;
    param.hwnd = reinterpret_cast<HWND>(ui);
    param.szFileName = const_cast<LPSTR>(path);
    // Profiles are requested only when no file is named and WAB's major version is at least 5.
    // With a path, or with version 4, the flags are 0.
    param.ulFlags = (!path && WabMajor() >= 5) ? WAB_ENABLE_PROFILES : 0;
    containerFlags_ = AB_SUBCONTAINERS | AB_UNMODIFIABLE;
    hr = open(&wabBook_, &wabObject_, &param, 0);
    if (SUCCEEDED(hr) && wabBook_ && wabObject_) {
      closed_ = 0;
      // The name is kept to 67 bytes, cut at a character boundary.
      size_t keep = 0, at = 0, len = strlen(displayName);
      while (at < len) {
        // With 67 bytes available, a double-byte character starting at offset 66 would end at 68,
        // so the loop stops and `keep` stays 66. Copying a flat 67 bytes would leave half a
        // character before the terminator.
        size_t step = IsDBCSLeadByteEx(936, static_cast<BYTE>(displayName[at])) && at + 1 < len ? 2 : 1;
        if (at + step > sizeof displayName_ - 1) break;
        at += step;
        keep = at;
      }
      memcpy(displayName_, displayName, keep);
      displayName_[keep] = 0;
      memcpy(uid_, uid, 16);
      support_ = support;
      support_->AddRef();
      // This is the reference the caller receives from a successful Open, and the caller must give
      // it back with Release.
      ++refs_;
    } else if (SUCCEEDED(hr)) {
      // A success that delivers only one of the two interfaces is treated as a failure. The one
      // that came is released here, while the library is still loaded.
      if (wabBook_) wabBook_->Release();
      if (wabObject_) wabObject_->Release();
      wabBook_ = nullptr;
      wabObject_ = nullptr;
      hr = MAPI_E_CALL_FAILED;
    }
  }
  // Still being closed here means no usable book was opened, so the library is given up at once.
  // The pointer is cleared to keep the destructor from freeing it again.
  if (closed_ && wabLibrary_) {
    FreeLibrary(wabLibrary_);
    wabLibrary_ = nullptr;
  }
  return hr;
}

}  // namespace abwab
