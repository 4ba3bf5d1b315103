// The providers loaded for one logon, newest first, each with the UIDs it
// registered for its entry identifiers; the address book routes by them.
#pragma once

#include "win/kernel.h"
#include "win/mapi.h"
#include "win/module.h"

namespace uab {

struct UabProviderUid {
  UabProviderUid* next;
  MAPIUID uid;
};

struct UabProviderNode {
  UabProviderNode* next;
  IAddrBook* provider;  // one reference
  HMODULE module;
  LPABPROVIDEROPEN open;
  FARPROC serviceEntry;
  MAPIUID serviceUid;
  UabProviderUid* uids;  // newest first
};

class UabProviderList final : public IUnknown {
 public:
  static UabProviderList* Create();  // one reference

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // Puts a loaded node at the front.
  void Push(UabProviderNode* node);
  // Releases each provider, then unloads its library, front to back.
  void UnloadAll();
  static void UnloadNode(UabProviderNode* node);

  HRESULT RegisterUid(UabProviderNode* node, const MAPIUID& uid);
  // The provider (a new reference) holding the UID, and its position.
  HRESULT FindByUid(const BYTE* uid, IAddrBook** provider, ULONG* index);
  HRESULT FindByEntryId(ULONG cb, const ENTRYID* id, IAddrBook** provider, ULONG* index);
  // Each provider in list order (new references), for iteration without the lock.
  ULONG Snapshot(IAddrBook** providers, ULONG max);
  ULONG Count();

 private:
  UabProviderList();
  ~UabProviderList();
  volatile LONG refs_ = 1;
  UabProviderNode* head_ = nullptr;
  ULONG count_ = 0;
  CRITICAL_SECTION lock_;
};

}  // namespace uab
