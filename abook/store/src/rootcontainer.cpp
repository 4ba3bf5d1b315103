// The root container: no properties or entries of its own; its hierarchy
// table shows every provider's top container and, with CONVENIENT_DEPTH,
// the provider's own hierarchy one level deeper, and deletions go to the
// providers by identifier.
#include <new>
#include <vector>

#include "lock.h"
#include "memory.h"
#include "session.h"

namespace uab {
namespace {

// Laid out like an SPropTagArray, a count followed by the tags, so that get() can hand it over by
// a cast. GetHierarchyTable reads the results by position, entry identifier at 1 and depth at 4,
// so the order must not change.
struct Columns5 {
  ULONG c = 5;
  ULONG t[5] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH};
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

}  // namespace

UabRootContainer* UabRootContainer::Create() { return new (std::nothrow) UabRootContainer(); }

UabRootContainer::~UabRootContainer() {
  if (providers_) providers_->Release();
  if (book_) book_->Release();
  DeleteCriticalSection(&lock_);
}

// Takes references on both objects, which the destructor gives back, and one on the container
// itself. The arguments are checked before anything changes, and initialised_ is set last, so
// methods using UAB_INIT_CHECK find both pointers set.
HRESULT UabRootContainer::Init(UabProviderList* providers, UabAddressBook* book) {
  if (!providers || !book) return E_INVALIDARG;
  providers->AddRef();
  book->AddRef();
  providers_ = providers;
  book_ = book;
  AddRef();
  initialised_ = true;
  return S_OK;
}

#define UAB_INIT_CHECK \
  if (!initialised_) return MAPI_E_NOT_INITIALIZED

STDMETHODIMP UabRootContainer::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  // IABContainer derives from the other three interfaces, so one pointer serves all four
  // identifiers.
  if (riid != IID_IUnknown && riid != IID_IMAPIProp && riid != IID_IMAPIContainer && riid != IID_IABContainer)
    return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IABContainer*>(this);
  return S_OK;
}
STDMETHODIMP_(ULONG) UabRootContainer::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabRootContainer::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}
STDMETHODIMP UabRootContainer::GetLastError(HRESULT, ULONG, LPMAPIERROR*) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP UabRootContainer::SaveChanges(ULONG) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::GetPropList(ULONG, LPSPropTagArray*) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* out) {
  UAB_INIT_CHECK;
  // The hierarchy table is the one property that opens, and just as an IMAPITable.
  // GetHierarchyTable checks out; on the other path it is left untouched.
  if (tag == PR_CONTAINER_HIERARCHY && iid && *iid == IID_IMAPITable)
    return GetHierarchyTable(flags, reinterpret_cast<LPMAPITABLE*>(out));
  return E_NOINTERFACE;
}
STDMETHODIMP UabRootContainer::SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::DeleteProps(LPSPropTagArray, LPSPropProblemArray*) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                         LPSPropProblemArray*) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::GetContentsTable(ULONG, LPMAPITABLE* out) {
  UAB_INIT_CHECK;
  if (!Writable(out)) return E_INVALIDARG;
  return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP UabRootContainer::GetHierarchyTable(ULONG flags, LPMAPITABLE* out) {
  UAB_INIT_CHECK;
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  UabTable* table = UabTable::Create();
  if (!table) return E_OUTOFMEMORY;
  try {
    // One slot more than the count keeps the array from being empty when there are no providers.
    // The loops go by n, the number Snapshot returned, and those pointers are released after the
    // loop.
    std::vector<IAddrBook*> providers(providers_->Count() + 1, nullptr);
    ULONG n = providers_->Snapshot(providers.data(), static_cast<ULONG>(providers.size()));
    Columns5 columns;
    for (ULONG i = 0; i < n; ++i) {
      ULONG count = 0;
      LPSPropValue values = nullptr;
      // A provider whose properties cannot be read contributes no row.
      HRESULT hr = providers[i]->GetProps(columns.get(), flags & MAPI_UNICODE, &count, &values);
      if (hr >= 0 && values && count >= 1) {
        table->AddRow(SRow{0, count, values}, 0xFFFFFFFFu);
        // GetProps can succeed with some properties missing; their slots then carry an error tag
        // instead of the one asked for. That is why the tag is tested before the identifier's
        // bytes are used.
        if ((flags & CONVENIENT_DEPTH) && count >= 2 && values[1].ulPropTag == PR_ENTRYID) {
          ULONG type = 0;
          IUnknown* object = nullptr;
          // From here on a failure just leaves out the rows below this provider; its own row has
          // already been added and the call still succeeds.
          if (book_->OpenEntry(values[1].Value.bin.cb, reinterpret_cast<LPENTRYID>(values[1].Value.bin.lpb), nullptr, 0,
                               &type, &object) >= 0 &&
              object) {
            IMAPIContainer* container = nullptr;
            IMAPITable* sub = nullptr;
            if (object->QueryInterface(IID_IMAPIContainer, reinterpret_cast<void**>(&container)) >= 0 && container) {
              // SetColumns brings the rows into the order of Columns5, which the index 4 below
              // relies on, and SeekRow starts from the first row. If either fails no rows are
              // read, but sub is still released.
              if (container->GetHierarchyTable(CONVENIENT_DEPTH, &sub) >= 0 && sub &&
                  sub->SetColumns(columns.get(), 0) >= 0 && sub->SeekRow(BOOKMARK_BEGINNING, 0, nullptr) >= 0) {
                for (;;) {
                  LPSRowSet rows = nullptr;
                  if (sub->QueryRows(1, 0, &rows) < 0 || !rows || rows->cRows == 0) {
                    FreeProws(rows);
                    break;
                  }
                  SRow& r = rows->aRow[0];
                  // These rows go one level below the provider's own row: a depth of 0 becomes 1,
                  // and 1 becomes 2. A row whose fifth value is not a depth is added unchanged.
                  if (r.cValues >= 5 && r.lpProps[4].ulPropTag == PR_DEPTH) r.lpProps[4].Value.l += 1;
                  if (r.cValues) table->AddRow(r, 0xFFFFFFFFu);
                  FreeProws(rows);
                }
              }
              if (sub) sub->Release();
              container->Release();
            }
            object->Release();
          }
        }
      }
      // Not freed earlier, because the identifier given to OpenEntry points into this buffer.
      FreeBuffer(values);
    }
    for (ULONG i = 0; i < n; ++i) providers[i]->Release();
  } catch (...) {
    // The caller's pointer is still null here, since it is set only once the table is complete.
    table->Release();
    return E_OUTOFMEMORY;
  }
  *out = table;
  return S_OK;
}

STDMETHODIMP UabRootContainer::OpenEntry(ULONG, LPENTRYID, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) {
  UAB_INIT_CHECK;
  if (!Writable(type) || !Writable(out)) return E_INVALIDARG;
  // The identifier passed in is not used: the address book is asked with an empty one, and its
  // answer is returned as it is.
  return book_->OpenEntry(0, nullptr, iid, flags, type, out);
}

STDMETHODIMP UabRootContainer::SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) {
  UAB_INIT_CHECK;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::CreateEntry(ULONG cb, LPENTRYID id, ULONG, LPMAPIPROP*) {
  UAB_INIT_CHECK;
  if (cb == 0 || !id) return E_INVALIDARG;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabRootContainer::CopyEntries(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  UAB_INIT_CHECK;
  if (!list) return E_INVALIDARG;
  return list->cValues ? MAPI_E_NO_SUPPORT : S_OK;
}

STDMETHODIMP UabRootContainer::DeleteEntries(LPENTRYLIST list, ULONG) {
  UAB_INIT_CHECK;
  if (!list) return E_INVALIDARG;
  // Tested before lpbin, so an empty list may come with a null array.
  if (list->cValues == 0) return S_OK;
  if (!list->lpbin) return E_INVALIDARG;
  Guard g(&lock_);
  HRESULT first = S_OK;
  try {
    std::vector<IAddrBook*> providers(providers_->Count() + 1, nullptr);
    ULONG n = providers_->Snapshot(providers.data(), static_cast<ULONG>(providers.size()));
    // One group per provider, by its position in the snapshot. The index from FindByEntryId
    // selects both the group and the provider, so one at or beyond n is refused.
    std::vector<std::vector<SBinary>> groups(n);
    // Walks from the last entry to the first, so each group is in reverse list order: A1, B1, A2
    // gives provider A the group A2, A1. The test comes before the decrement, so the unsigned
    // index is not used after it passes zero.
    for (ULONG i = list->cValues; i-- > 0;) {
      const SBinary& b = list->lpbin[i];
      ULONG index = 0;
      // Short identifiers and those of no provider are left out.
      if (providers_->FindByEntryId(b.cb, reinterpret_cast<LPENTRYID>(b.lpb), nullptr, &index) < 0 || index >= n)
        continue;
      groups[index].push_back(b);
    }
    for (ULONG g2 = 0; g2 < n; ++g2) {
      if (groups[g2].empty()) continue;
      ULONG size;
      void* p = nullptr;
      HRESULT hr = S_OK;
      // BlockSize runs first because size has no value until it succeeds. A failure here costs
      // this group alone; the loop goes on with the next.
      if (!BlockSize(0, groups[g2].size(), sizeof(SBinary), &size) || AllocateBuffer(size, &p) < 0) {
        hr = E_OUTOFMEMORY;
      } else {
        auto* bins = static_cast<SBinary*>(p);
        for (size_t k = 0; k < groups[g2].size(); ++k) bins[k] = groups[g2][k];
        ENTRYLIST group{static_cast<ULONG>(groups[g2].size()), bins};
        struct {
          ULONG c = 1;
          ULONG t = PR_ENTRYID;
        } tag;
        ULONG count = 0;
        LPSPropValue values = nullptr;
        // The deletion goes through the provider's top container, so its entry identifier is
        // fetched first and then opened. A success without that identifier is turned into an
        // error, so values[0] is used below only when it is valid.
        hr = providers[g2]->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &count, &values);
        if (hr >= 0 && (!values || count < 1 || values[0].ulPropTag != PR_ENTRYID)) hr = MAPI_E_NOT_FOUND;
        if (hr >= 0) {
          ULONG type = 0;
          IUnknown* object = nullptr;
          hr = providers[g2]->OpenEntry(values[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(values[0].Value.bin.lpb),
                                        nullptr, 0, &type, &object);
          if (hr >= 0 && object) {
            IABContainer* container = nullptr;
            hr = object->QueryInterface(IID_IABContainer, reinterpret_cast<void**>(&container));
            if (hr >= 0) {
              hr = container->DeleteEntries(&group, 0);
              container->Release();
            }
            object->Release();
          } else if (hr >= 0) {
            // A success without an object would otherwise pass for a completed deletion.
            hr = E_FAIL;
          }
        }
        FreeBuffer(values);
        FreeBuffer(bins);
      }
      // The first group's failure is the answer; later groups are tried.
      if (hr < 0 && first >= 0) first = hr;
    }
    for (ULONG i = 0; i < n; ++i) providers[i]->Release();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // A list in which no identifier belongs to a provider also ends here with S_OK.
  return first;
}

STDMETHODIMP UabRootContainer::ResolveNames(LPSPropTagArray, ULONG, LPADRLIST list, LPFlagList) {
  UAB_INIT_CHECK;
  if (!list) return E_INVALIDARG;
  return MAPI_E_NO_SUPPORT;
}

}  // namespace uab
