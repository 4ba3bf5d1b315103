// The provider object and the wrappers it hands out over WAB's containers,
// lists, mail users and tables. Each wrapper holds a reference to the
// provider, so the provider and the WAB library stay loaded while any of its
// objects lives; every call is forwarded to the WAB object with identifiers
// and blocks converted (convert.h).
#pragma once

#include "convert.h"
#include "win/kernel.h"
#include "win/mapi.h"
#include "win/wab.h"

// The .wab file of a service's profile section.
#define PR_WAB_FILE_PATH PROP_TAG(PT_STRING8, 0x6600)

namespace abwab {

// The tag of a list's folders: WAB's identifiers of the folders holding it.
constexpr ULONG kTagListFolders = PROP_TAG(PT_MV_BINARY, 0x800B);
// Tables of every folder of the file, asked of a 5.0 or later library.
constexpr ULONG kTableAllFolders = 0x00100000u;

class WabProvider final : public IAddrBook {
 public:
  explicit WabProvider(HINSTANCE instance);
  WabProvider(const WabProvider&) = delete;
  WabProvider& operator=(const WabProvider&) = delete;

  // Opens WAB's file (path null or empty: WAB's default); see entry.cpp.
  HRESULT Open(const char* path, const char* displayName, const BYTE* uid, IMAPISupport* support, ULONG_PTR ui);
  bool Closed() const { return closed_ != 0; }
  Sides Conv() const;
  IMAPISupport* Support() const { return support_; }
  HINSTANCE Instance() const { return instance_; }
  ULONG WabMajor() const { return wabVersion_[0] >> 16; }

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override;
  STDMETHODIMP SaveChanges(ULONG flags) override;
  STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  STDMETHODIMP GetPropList(ULONG flags, LPSPropTagArray* out) override;
  STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out) override;
  STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  STDMETHODIMP CopyTo(ULONG ciid, LPCIID iids, LPSPropTagArray exclude, ULONG_PTR ui, LPMAPIPROGRESS progress,
                      LPCIID iid, LPVOID dest, ULONG flags, LPSPropProblemArray* problems) override;
  STDMETHODIMP CopyProps(LPSPropTagArray include, ULONG_PTR ui, LPMAPIPROGRESS progress, LPCIID iid, LPVOID dest,
                         ULONG flags, LPSPropProblemArray* problems) override;
  STDMETHODIMP GetNamesFromIDs(LPSPropTagArray* tags, LPGUID guid, ULONG flags, ULONG* count,
                               LPMAPINAMEID** names) override;
  STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override;
  STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override;
  STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags, ULONG* result) override;
  STDMETHODIMP Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection) override;
  STDMETHODIMP Unadvise(ULONG_PTR connection) override;
  STDMETHODIMP CreateOneOff(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) override;
  STDMETHODIMP NewEntry(ULONG_PTR ui, ULONG flags, ULONG cbContainer, LPENTRYID container, ULONG cbTemplate,
                        LPENTRYID templ, ULONG* cbNew, LPENTRYID* newId) override;
  STDMETHODIMP ResolveName(ULONG_PTR, ULONG, LPSTR, LPADRLIST) override;
  STDMETHODIMP Address(ULONG_PTR* ui, LPADRPARM params, LPADRLIST* list) override;
  STDMETHODIMP Details(ULONG_PTR* ui, LPFNDISMISS dismiss, LPVOID dismissContext, ULONG cb, LPENTRYID id,
                       LPFNBUTTON button, LPVOID buttonContext, LPSTR buttonText, ULONG flags) override;
  STDMETHODIMP RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) override;
  STDMETHODIMP QueryDefaultRecipOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) override;
  STDMETHODIMP GetPAB(ULONG* cb, LPENTRYID* id) override;
  STDMETHODIMP SetPAB(ULONG cb, LPENTRYID id) override;
  STDMETHODIMP GetDefaultDir(ULONG* cb, LPENTRYID* id) override;
  STDMETHODIMP SetDefaultDir(ULONG cb, LPENTRYID id) override;
  STDMETHODIMP GetSearchPath(ULONG flags, LPSRowSet* rows) override;
  STDMETHODIMP SetSearchPath(ULONG flags, LPSRowSet rows) override;
  STDMETHODIMP PrepareRecips(ULONG flags, LPSPropTagArray tags, LPADRLIST list) override;

 private:
  ~WabProvider();
  HRESULT GetDir(bool pab, ULONG* cb, LPENTRYID* id);
  HRESULT SetDir(bool pab, ULONG cb, LPENTRYID id);

  ULONG closed_ = 1;
  LONG refs_ = 0;
  ULONG containerFlags_ = AB_SUBCONTAINERS | AB_UNMODIFIABLE;
  char displayName_[68] = {};
  DWORD wabVersion_[2] = {};
  BYTE uid_[16] = {};
  LPALLOCATEBUFFER alloc_ = nullptr;
  LPALLOCATEMORE allocMore_ = nullptr;
  LPFREEBUFFER free_ = nullptr;
  HINSTANCE instance_;
  IMAPISupport* support_ = nullptr;
  HMODULE wabLibrary_ = nullptr;
  IAddrBook* wabBook_ = nullptr;
  IWABObject* wabObject_ = nullptr;
  CRITICAL_SECTION lock_;
};

// Opens an entry through a WAB opener (WAB's address book or a container):
// no identifier or the root's opens WAB's root, a foreign one is
// MAPI_E_INVALID_ENTRYID; the object is wrapped by the type WAB reports.
HRESULT OpenWrapped(WabProvider* provider, IAddrBook* book, IMAPIContainer* container, ULONG cb, LPENTRYID id,
                    LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out);
// Wraps a WAB object of the type (MAPI_ABCONT, MAPI_MAILUSER, MAPI_DISTLIST);
// the caller keeps its own reference.
HRESULT Wrap(WabProvider* provider, ULONG type, IUnknown* object, LPUNKNOWN* out);
HRESULT WrapTable(WabProvider* provider, IMAPITable* table, LPMAPITABLE* out);

// The provider's GetNamesFromIDs and GetIDsFromNames over any WAB object.
HRESULT NamesFromIds(const Sides& s, IMAPIProp* wab, LPSPropTagArray* tags, LPGUID guid, ULONG flags, ULONG* count,
                     LPMAPINAMEID** names);
HRESULT IdsFromNames(const Sides& s, IMAPIProp* wab, ULONG count, LPMAPINAMEID* names, ULONG flags,
                     LPSPropTagArray* tags);
// OpenProperty of a table, wrapped; any other interface E_NOINTERFACE.
HRESULT OpenTableProperty(WabProvider* provider, IMAPIProp* wab, ULONG tag, LPCIID iid, ULONG options, ULONG flags,
                          LPUNKNOWN* out);

inline bool WritablePtr(const void* p, size_t size) { return p && !IsBadWritePtr(const_cast<void*>(p), size); }
inline bool ReadablePtr(const void* p, size_t size) { return p && !IsBadReadPtr(p, size); }

// A critical section held for a scope.
class Guard {
 public:
  explicit Guard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Guard() { LeaveCriticalSection(cs_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

}  // namespace abwab
