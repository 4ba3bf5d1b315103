// The provider list of a logon. Lookups walk the nodes front to back, so the
// newest provider holding a UID wins; a provider is always released before
// its library is unloaded.
#include "providers.h"

#include <cstring>
#include <new>

#include "lock.h"
#include "memory.h"

namespace uab {

UabProviderList* UabProviderList::Create() { return new (std::nothrow) UabProviderList(); }
UabProviderList::UabProviderList() { InitializeCriticalSection(&lock_); }
UabProviderList::~UabProviderList() {
  UnloadAll();
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP UabProviderList::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (riid != IID_IUnknown) return E_NOINTERFACE;
  AddRef();
  *out = this;
  return S_OK;
}
STDMETHODIMP_(ULONG) UabProviderList::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabProviderList::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  // Uses the local count because the object may already be gone.
  return static_cast<ULONG>(n);
}

// The list takes over the node and its UIDs. Putting it in front makes it index 0 and moves every
// older provider up by one.
void UabProviderList::Push(UabProviderNode* node) {
  Guard g(&lock_);
  node->next = head_;
  head_ = node;
  ++count_;
}

void UabProviderList::UnloadNode(UabProviderNode* node) {
  UabProviderUid* u = node->uids;
  while (u) {
    UabProviderUid* next = u->next;
    FreeNode(u);
    u = next;
  }
  // The provider's Release runs code inside its module, so unloading the library first would leave
  // that call without code to run.
  if (node->provider) node->provider->Release();
  if (node->module) FreeLibrary(node->module);
  FreeNode(node);
}

void UabProviderList::UnloadAll() {
  UabProviderNode* n;
  {
    // The chain is detached under the lock and torn down outside it, so lookups see an empty list
    // and provider code runs without lock_ held.
    Guard g(&lock_);
    n = head_;
    head_ = nullptr;
    count_ = 0;
  }
  while (n) {
    UabProviderNode* next = n->next;
    UnloadNode(n);
    n = next;
  }
}

// Only this node's UIDs are checked for a collision; another provider may hold the same UID.
HRESULT UabProviderList::RegisterUid(UabProviderNode* node, const MAPIUID& uid) {
  if (!node) return E_INVALIDARG;
  Guard g(&lock_);
  for (UabProviderUid* u = node->uids; u; u = u->next)
    if (memcmp(u->uid.ab, uid.ab, 16) == 0) return MAPI_E_COLLISION;
  auto* e = static_cast<UabProviderUid*>(NewNode(sizeof(UabProviderUid)));
  if (!e) return E_OUTOFMEMORY;
  e->uid = uid;
  e->next = node->uids;
  node->uids = e;
  return S_OK;
}

HRESULT UabProviderList::FindByUid(const BYTE* uid, IAddrBook** provider, ULONG* index) {
  Guard g(&lock_);
  ULONG i = 0;
  // The index counts nodes without a provider too, so it is a position in the list and not in the
  // result of Snapshot.
  for (UabProviderNode* n = head_; n; n = n->next, ++i) {
    for (UabProviderUid* u = n->uids; u; u = u->next) {
      if (memcmp(u->uid.ab, uid, 16) != 0) continue;
      if (index) *index = i;
      if (provider) {
        *provider = n->provider;
        // A node that owns the UID but has no provider ends the search; older nodes with the same
        // UID are not tried.
        if (!n->provider) return MAPI_E_NO_ACCESS;
        // The reference is taken under the lock, before UnloadAll could release the list's own.
        // The caller must release it.
        n->provider->AddRef();
      }
      return S_OK;
    }
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT UabProviderList::FindByEntryId(ULONG cb, const ENTRYID* id, IAddrBook** provider, ULONG* index) {
  if (provider) *provider = nullptr;
  // An entry identifier starts with 4 flag bytes followed by the 16-byte provider UID, so fewer
  // than 20 bytes cannot hold one.
  if (!id || cb < 20) return MAPI_E_NOT_FOUND;
  return FindByUid(id->ab, provider, index);
}

// Fills at most max slots, newest first, and returns how many were used. The caller owns a
// reference on each and can call the providers without the lock.
ULONG UabProviderList::Snapshot(IAddrBook** providers, ULONG max) {
  Guard g(&lock_);
  ULONG i = 0;
  for (UabProviderNode* n = head_; n && i < max; n = n->next) {
    if (!n->provider) continue;
    n->provider->AddRef();
    providers[i++] = n->provider;
  }
  return i;
}

ULONG UabProviderList::Count() {
  Guard g(&lock_);
  return count_;
}

}  // namespace uab
