// Profile administration, service administration of one profile, and the
// profile section over one service's stored values.
#pragma once

#include <string>

#include "propobject.h"
#include "table.h"
#include "win/mapi.h"

namespace uab {

// The address-book list dialog of a profile: ends with OK (true) or Cancel.
// The store's own dialog unless a test sets another.
typedef bool (*UabServicesDialog)(ULONG_PTR owner, IProfAdmin* profiles, IMsgServiceAdmin* services);
void SetServicesDialog(UabServicesDialog dialog);
// A false answer need not mean Cancel: the store's own dialog also answers false when another one
// is already open in the process.
bool RunServicesDialog(ULONG_PTR owner, IProfAdmin* profiles, IMsgServiceAdmin* services);

// The constructor and destructor are private, so outside code can neither put one on the stack nor
// delete it: it gets an object from Create and gives it up through Release.
class UabServiceAdmin final : public IMsgServiceAdmin {
 public:
  // Bound to a profile, its service table loaded; one reference.
  static HRESULT Create(ULONG_PTR ui, const char* profile, UabServiceAdmin** out);

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetLastError)(HRESULT hr, ULONG flags, LPMAPIERROR* error) override;
  STDMETHOD(GetMsgServiceTable)(ULONG flags, LPMAPITABLE* table) override;
  // A failed call must leave no service row in the profile: the services fuzz target calls this on
  // a newly created profile, reads the profile's services back after an error and aborts if it
  // counts any row.
  STDMETHOD(CreateMsgService)
  (LPSTR service, LPSTR display, LPSTR path, ULONG addFlags, ULONG_PTR ui, ULONG flags) override;
  STDMETHOD(DeleteMsgService)(LPMAPIUID uid) override;
  STDMETHOD(ConfigureMsgService)
  (LPMAPIUID uid, ULONG_PTR ui, ULONG flags, ULONG count, LPSPropValue values, LPMAPIPROP* section) override;
  STDMETHOD(OpenProfileSection)(LPMAPIUID uid, LPCIID iid, ULONG flags, LPMAPIPROP* out) override;

  // The reference aims into this object, so copy the string if it is needed after the last
  // Release.
  const std::string& Profile() const { return profile_; }
  // Sets values into the service's row (the UID kept) and writes the row;
  // `removed` identifiers go from the row first.
  HRESULT UpdateService(const MAPIUID& uid, ULONG count, const SPropValue* values, const ULONG* removed,
                        ULONG removedCount);

 private:
  UabServiceAdmin() { InitializeCriticalSection(&lock_); }
  ~UabServiceAdmin();
  HRESULT LoadTable();
  HRESULT CallServiceEntry(IMAPIProp* section, ULONG_PTR ui, ULONG flags, ULONG context, ULONG count,
                           LPSPropValue values);

  // Starts at 1, so the count already covers the reference that Create hands out.
  volatile LONG refs_ = 1;
  std::string profile_;
  UabTable* cached_ = nullptr;
  ULONG_PTR ui_ = 0;
  CRITICAL_SECTION lock_;
};

class UabProfileSection final : public IMAPIProp, public UabPropObject {
 public:
  // The inherited count starts at 0, not at 1 as in the two administration classes, so the first
  // reference has to be added before the object is handed out.
  static HRESULT Create(UabServiceAdmin* admin, const MAPIUID& uid, ULONG count, const SPropValue* values,
                        UabProfileSection** out);

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  // The argument must be this class and not UabPropObject. The macro makes qualified calls, which
  // bypass virtual dispatch: UabProfileSection::DoSaveChanges reaches the override below, while
  // UabPropObject::DoSaveChanges would run the base operation and skip it. Operations without an
  // override here resolve to the inherited ones.
  UAB_FORWARD_IMAPIPROP(UabProfileSection)

  HRESULT DoSaveChanges(ULONG flags) override;
  HRESULT DoCopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray excluded, ULONG_PTR ui,
                   LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination, ULONG flags,
                   LPSPropProblemArray* problems) override;
  HRESULT DoCopyProps(LPSPropTagArray tags, ULONG_PTR ui, LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination,
                      ULONG flags, LPSPropProblemArray* problems) override;

 private:
  UabProfileSection() = default;
  ~UabProfileSection() override;
  UabServiceAdmin* admin_ = nullptr;
  // Names the service by its UID, the key UpdateService takes, and not by a row index, which could
  // shift as services come and go.
  MAPIUID uid_ = {};
};

class UabProfileAdmin final : public IProfAdmin {
 public:
  static UabProfileAdmin* Create(ULONG_PTR ui);  // one reference

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetLastError)(HRESULT hr, ULONG flags, LPMAPIERROR* error) override;
  STDMETHOD(GetProfileTable)(ULONG flags, LPMAPITABLE* table) override;
  // A name that can be created has 1 to 64 characters and no backslash, since each profile is one
  // registry key and a backslash would split the name into nested keys (see ValidNewProfileName).
  STDMETHOD(CreateProfile)(LPSTR name, ULONG_PTR ui, ULONG flags) override;
  STDMETHOD(DeleteProfile)(LPSTR name, ULONG flags) override;
  STDMETHOD(EditProfile)(LPSTR name, ULONG_PTR ui, ULONG flags) override;
  STDMETHOD(CopyProfile)(LPSTR oldName, LPSTR newName, ULONG flags) override;
  STDMETHOD(RenameProfile)(LPSTR oldName, LPSTR newName, ULONG flags) override;
  STDMETHOD(SetDefaultProfile)(LPSTR name, ULONG flags) override;
  // The returned object is counted separately and needs its own Release, which the services fuzz
  // target does before it deletes the profile.
  STDMETHOD(AdminServices)(LPSTR name, ULONG flags, LPSERVICEADMIN* out) override;

 private:
  UabProfileAdmin() { InitializeCriticalSection(&lock_); }
  ~UabProfileAdmin();
  HRESULT Refresh();
  // Failure to look and absence of the profile are separate answers: test the result before
  // reading *exists. isDefault may be left out when only existence matters.
  HRESULT Exists(const char* name, bool* exists, bool* isDefault = nullptr);

  volatile LONG refs_ = 1;
  UabTable* cached_ = nullptr;
  ULONG_PTR ui_ = 0;
  CRITICAL_SECTION lock_;
};

}  // namespace uab
