// The address book a client sees, its root container, and the session that
// logs it on to a profile with the profile's providers loaded.
#pragma once

#include <vector>

#include "admin.h"
#include "propobject.h"
#include "providers.h"
#include "win/mapi.h"

namespace uab {

// One provider list ties the types here together. The session holds it beside the profile's
// service admin, the address book takes its own reference at logon and routes entry identifiers
// through it, and the root container receives it when a client opens a null identifier. The
// address book refers back to its session by a plain pointer, and a null pointer there means
// logged off. Subscriptions sit in a counted list with a lock of its own, so one can be cancelled
// while the address book is logging off. Logon has to succeed before the address book can serve
// calls.
class UabSession;

// The store's own identifier; the root container's entry identifier is four
// zero bytes followed by it.
extern const MAPIUID UabStoreUid;

// The client's advise connections: each {number, the provider's connection
// and the provider with one reference}, newest first.
class UabAdviseList final : public IUnknown {
 public:
  // Null when out of memory; otherwise the caller owns the one reference that refs_ starts with.
  static UabAdviseList* Create();
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  // Keeps a subscription; false when out of memory (nothing kept).
  bool Add(IAddrBook* provider, ULONG_PTR providerConnection, ULONG_PTR* number);
  // Cancels the subscription at its provider. A number that was not given out, or was already
  // removed, is MAPI_E_NOT_FOUND.
  HRESULT Remove(ULONG_PTR number);

 private:
  // Translates the number a client holds into the provider's own. Two providers may both answer 7
  // for a connection; here they become, say, 1 and 2, and each cancel reaches the right provider.
  struct Record {
    Record* next;
    ULONG_PTR number;
    ULONG_PTR providerConnection;
    IAddrBook* provider;
  };
  UabAdviseList() { InitializeCriticalSection(&lock_); }
  // Cancels whatever the client left subscribed. It takes no lock, because nobody holds a
  // reference any more.
  ~UabAdviseList();
  volatile LONG refs_ = 1;
  Record* records_ = nullptr;  // newest first
  // Counting starts at 1 because Advise leaves 0 in *connection when it fails. A removed record's
  // number is not handed out again.
  ULONG_PTR next_ = 1;
  // Guards the links and next_. It is not held while a provider is called.
  CRITICAL_SECTION lock_;
};

// IAddrBook is the interface clients call; the reference count, the lock and the property list
// used by the methods come from UabPropObject.
class UabAddressBook final : public IAddrBook, public UabPropObject {
 public:
  // The first reference comes from a successful Logon. After a failed one the count is still zero,
  // and an AddRef followed by Release destroys the object.
  static UabAddressBook* Create(ULONG_PTR ui);  // no reference yet
  // Adds no reference to the session, so the session must not go away before Logoff has run.
  HRESULT Logon(UabSession* session);
  // Saves the properties, then drops the subscriptions and the provider list. The reference that
  // Logon added is not given back here.
  void Logoff();

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  UAB_FORWARD_IMAPIPROP(UabAddressBook)
  STDMETHOD(OpenEntry)(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override;
  STDMETHOD(CompareEntryIDs)(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) override;
  // The connection returned is a number of the advise list and is valid only for this object's
  // Unadvise.
  STDMETHOD(Advise)(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection) override;
  STDMETHOD(Unadvise)(ULONG_PTR connection) override;
  STDMETHOD(CreateOneOff)(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) override;
  STDMETHOD(NewEntry)
  (ULONG_PTR ui, ULONG flags, ULONG cbContainer, LPENTRYID container, ULONG cbTemplate, LPENTRYID templ, ULONG* cbNew,
   LPENTRYID* newId) override;
  STDMETHOD(ResolveName)(ULONG_PTR, ULONG, LPSTR, LPADRLIST) override;
  STDMETHOD(Address)(ULONG_PTR*, LPADRPARM, LPADRLIST*) override;
  STDMETHOD(Details)
  (ULONG_PTR* ui, LPFNDISMISS dismiss, LPVOID context, ULONG cb, LPENTRYID id, LPFNBUTTON button, LPVOID buttonContext,
   LPSTR text, ULONG flags) override;
  STDMETHOD(RecipOptions)(ULONG_PTR, ULONG, LPADRENTRY) override;
  STDMETHOD(QueryDefaultRecipOpt)(LPSTR, ULONG, ULONG*, LPSPropValue*) override;
  // On success *id is a block of its own that the caller frees; on failure *cb is 0 and *id null,
  // provided both pointers were writable.
  STDMETHOD(GetPAB)(ULONG* cb, LPENTRYID* id) override;
  STDMETHOD(SetPAB)(ULONG cb, LPENTRYID id) override;
  STDMETHOD(GetDefaultDir)(ULONG* cb, LPENTRYID* id) override;
  STDMETHOD(SetDefaultDir)(ULONG cb, LPENTRYID id) override;
  // One row for each identifier, holding a single PR_ENTRYID value. An empty path is
  // MAPI_E_NOT_FOUND, not an empty row set.
  STDMETHOD(GetSearchPath)(ULONG flags, LPSRowSet* rows) override;
  STDMETHOD(SetSearchPath)(ULONG flags, LPSRowSet rows) override;
  // Takes no flags other than 0, and may change the order of the entries in the list.
  STDMETHOD(PrepareRecips)(ULONG flags, LPSPropTagArray tags, LPADRLIST list) override;

  // The base table's overrides: GetLastError 0, the other property
  // operations not supported.
  HRESULT DoGetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return S_OK; }
  HRESULT DoSaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DoGetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DoGetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DoSetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DoDeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DoCopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT DoCopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }

  // Adds no reference, and is null before Logon and after Logoff.
  UabProviderList* Providers() { return providers_; }

 private:
  UabAddressBook() = default;
  ~UabAddressBook() override;
  // True only for the moment of the call, since another thread may log off next. Code that goes on
  // to use providers_ or advise_ reads them again under the lock.
  bool LoggedOn();
  // On success the caller owns the provider reference and releases it after forwarding the call.
  HRESULT Route(ULONG cb, LPENTRYID id, IAddrBook** provider);
  bool ContainerHas(ULONG cb, LPENTRYID id, ULONG flags);
  HRESULT FirstContainerWith(ULONG flags, SBinary** id);
  HRESULT GetDefault(ULONG tag, ULONG flags, ULONG* cb, LPENTRYID* id);
  HRESULT SetDefault(ULONG tag, ULONG flags, ULONG cb, LPENTRYID id);
  void InitSearchPath();

  // Borrowed, not counted. Null is the logged-off state that LoggedOn tests.
  UabSession* session_ = nullptr;
  // This and providers_ each hold one reference, gained in Logon and dropped in Logoff.
  UabAdviseList* advise_ = nullptr;
  UabProviderList* providers_ = nullptr;
  ULONG_PTR ui_ = 0;
};

class UabRootContainer final : public IABContainer {
 public:
  static UabRootContainer* Create();  // no reference until Init
  // OpenEntry hands the container to the client without an AddRef of its own, so a successful Init
  // has to leave one reference for the client.
  HRESULT Init(UabProviderList* providers, UabAddressBook* book);

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetLastError)(HRESULT, ULONG, LPMAPIERROR*) override;
  STDMETHOD(SaveChanges)(ULONG) override;
  STDMETHOD(GetProps)(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override;
  STDMETHOD(GetPropList)(ULONG, LPSPropTagArray*) override;
  STDMETHOD(OpenProperty)(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out) override;
  STDMETHOD(SetProps)(ULONG, LPSPropValue, LPSPropProblemArray*) override;
  STDMETHOD(DeleteProps)(LPSPropTagArray, LPSPropProblemArray*) override;
  STDMETHOD(CopyTo)
  (ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override;
  STDMETHOD(CopyProps)
  (LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override;
  STDMETHOD(GetNamesFromIDs)(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override;
  STDMETHOD(GetIDsFromNames)(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override;
  STDMETHOD(GetContentsTable)(ULONG flags, LPMAPITABLE* out) override;
  STDMETHOD(GetHierarchyTable)(ULONG flags, LPMAPITABLE* out) override;
  STDMETHOD(OpenEntry)(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override;
  STDMETHOD(SetSearchCriteria)(LPSRestriction, LPENTRYLIST, ULONG) override;
  STDMETHOD(GetSearchCriteria)(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override;
  STDMETHOD(CreateEntry)(ULONG cb, LPENTRYID id, ULONG flags, LPMAPIPROP* out) override;
  STDMETHOD(CopyEntries)(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG) override;
  STDMETHOD(DeleteEntries)(LPENTRYLIST list, ULONG flags) override;
  STDMETHOD(ResolveNames)(LPSPropTagArray, ULONG, LPADRLIST list, LPFlagList) override;

 private:
  UabRootContainer() { InitializeCriticalSection(&lock_); }
  ~UabRootContainer();
  volatile LONG refs_ = 0;
  bool initialised_ = false;
  UabProviderList* providers_ = nullptr;
  UabAddressBook* book_ = nullptr;
  CRITICAL_SECTION lock_;
};

class UabSession final : public IUabSession {
 public:
  // Logs on: takes over both references; on failure releases them.
  static HRESULT Create(ULONG_PTR ui, UabProviderList* providers, UabServiceAdmin* services, UabSession** out);

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetLastError)(HRESULT, ULONG, LPMAPIERROR*) override;
  STDMETHOD(AllocateBuffer)(ULONG size, LPVOID* out) override;
  STDMETHOD(AllocateMore)(ULONG size, LPVOID root, LPVOID* out) override;
  STDMETHOD(FreeBuffer)(LPVOID p) override;
  STDMETHOD(FreeProws)(LPSRowSet rows) override;
  STDMETHOD(FreePadrlist)(LPADRLIST list) override;
  STDMETHOD(OpenAddressBook)(ULONG flags, LPADRBOOK* out) override;
  STDMETHOD(ExpandRecips)(ULONG flags, LPADRLIST* list) override;
  STDMETHOD(QueryIdentity)(ULONG* cb, LPENTRYID* id) override;
  STDMETHOD(AdminServices)(ULONG flags, LPSERVICEADMIN* out) override;

  // Adds no reference. The address book's Logoff calls this for the profile name, so services_
  // must stay set until the address book has logged off.
  UabServiceAdmin* Services() { return services_; }
  // Adds no reference; the address book adds its own in Logon.
  UabProviderList* Providers() { return providers_; }

 private:
  UabSession() { InitializeCriticalSection(&lock_); }
  ~UabSession();
  volatile LONG refs_ = 0;
  UabAddressBook* book_ = nullptr;
  UabProviderList* providers_ = nullptr;
  UabServiceAdmin* services_ = nullptr;
  ULONG_PTR ui_ = 0;
  CRITICAL_SECTION lock_;
};

// UABOpen's work: resolves the profile, loads its providers and logs on.
HRESULT OpenSession(ULONG_PTR ui, const char* profile, ULONG flags, ULONG r1, ULONG r2, ULONG r3, LPADRBOOK* book,
                    LPUABSESSION* session);

}  // namespace uab
