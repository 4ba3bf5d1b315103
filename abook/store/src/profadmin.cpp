// Profile administration: profiles listed, created with the default
// services, copied, renamed and deleted in the registry, the default marked,
// and a profile's services handed out. Every creating path refuses a name
// that is empty, holds "\" or is longer than 64 characters: "" would be the
// profile store key itself, "A\B" a key inside profile A, and a longer name
// breaks every later refresh.
#include <cstring>
#include <new>

#include "admin.h"
#include "lock.h"
#include "memory.h"
#include "profiles.h"
#include "services.h"

namespace uab {
namespace {

// Folds ASCII letters alone, so other bytes must match exactly. The loop stops at the first
// terminator, and the last comparison is true when both names end there: "Ab" against "abc"
// compares '\0' with 'c' and fails.
bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

// Returns null when out of memory. The window handle kept here is what AdminServices later passes
// to each service admin it creates.
UabProfileAdmin* UabProfileAdmin::Create(ULONG_PTR ui) {
  auto* a = new (std::nothrow) UabProfileAdmin();
  if (a) a->ui_ = ui;
  return a;
}

// Gives up this object's reference alone; a table handed out by GetProfileTable lives on under its
// caller's reference.
UabProfileAdmin::~UabProfileAdmin() {
  if (cached_) cached_->Release();
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP UabProfileAdmin::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (riid != IID_IUnknown && riid != IID_IUabProfAdmin) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IProfAdmin*>(this);
  return S_OK;
}
STDMETHODIMP_(ULONG) UabProfileAdmin::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabProfileAdmin::Release() {
  // The count is kept in a local because refs_ is gone once the object deletes itself.
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}
STDMETHODIMP UabProfileAdmin::GetLastError(HRESULT, ULONG, LPMAPIERROR*) { return S_OK; }

// Rereads the registry into a new table instead of changing the old one, so a caller still holding
// the old table keeps its snapshot. If the read fails, cached_ stays null and the next Exists or
// GetProfileTable tries again. Callers may already hold lock_, since a critical section can be
// entered again by its own thread.
HRESULT UabProfileAdmin::Refresh() {
  Guard g(&lock_);
  if (cached_) cached_->Release();
  cached_ = nullptr;
  return ReadProfileTable(&cached_);
}

// Answers from the cached table, not the registry, so a method that changes profiles must call
// Refresh before the next lookup. A name that is not found is still S_OK with *exists false; a
// negative result means the lookup itself failed. isDefault may be null.
HRESULT UabProfileAdmin::Exists(const char* name, bool* exists, bool* isDefault) {
  *exists = false;
  if (isDefault) *isDefault = false;
  if (!name) return E_INVALIDARG;
  Guard g(&lock_);
  if (!cached_) {
    HRESULT hr = Refresh();
    if (hr < 0) return hr;
  }
  // Lock order is lock_ first, then the table's own lock.
  Guard t(cached_->Lock());
  for (UabRow* r = cached_->Rows().First(); r; r = r->next) {
    const UabPropNode* n = UabRowList::FindInRow(r, PROP_ID(PR_DISPLAY_NAME));
    if (!n || !n->value.Value.lpszA || !SameNoCase(n->value.Value.lpszA, name)) continue;
    *exists = true;
    const UabPropNode* d = UabRowList::FindInRow(r, PROP_ID(PR_DEFAULT_PROFILE));
    if (isDefault && d) *isDefault = d->value.Value.b != 0;
    return S_OK;
  }
  return S_OK;
}

STDMETHODIMP UabProfileAdmin::GetProfileTable(ULONG flags, LPMAPITABLE* out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  Guard g(&lock_);
  if (!cached_) {
    HRESULT hr = Refresh();
    if (hr < 0) return hr;
  }
  // The caller's reference is taken while lock_ is held; otherwise a Refresh on another thread
  // could release the table first.
  cached_->AddRef();
  *out = cached_;
  return S_OK;
}

// Builds the services in a working table, writes them out and, with MAPI_DIALOG, lets the user
// edit the profile that now exists. Names are compared without case, so "work" is refused when
// "Work" exists.
STDMETHODIMP UabProfileAdmin::CreateProfile(LPSTR name, ULONG_PTR ui, ULONG flags) {
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (!ValidNewProfileName(name)) return E_INVALIDARG;
  bool exists = false;
  HRESULT hr = Exists(name, &exists);
  if (hr < 0) return hr;
  if (exists) return MAPI_E_NO_ACCESS;
  UabTable* working = UabTable::Create();
  if (!working) return E_OUTOFMEMORY;
  // Without this flag the table stays empty, and the write below creates a profile key with no
  // services.
  if (flags & MAPI_DEFAULT_SERVICES) {
    LPSRowSet rows = nullptr;
    hr = ReadServicesFile(nullptr, "Default Services", &rows);
    // hr is tested before rows is touched, because rows may still be null after a failed read.
    for (ULONG i = 0; hr >= 0 && i < rows->cRows; ++i) {
      GUID g;
      hr = CoCreateGuid(&g);
      LPSPropValue uid = FindValue(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_SERVICE_UID);
      // Each service gets a fresh 16-byte UID, which becomes its key name of 32 hex digits. The
      // value points at this iteration's g, so the row must be added before the iteration ends.
      if (hr >= 0 && uid) uid->Value.bin = {16, reinterpret_cast<LPBYTE>(&g)};
      if (hr >= 0) hr = working->AddRow(rows->aRow[i], 0);
    }
    FreeProws(rows);
    if (hr < 0) {
      working->Release();
      return hr;
    }
  }
  hr = WriteProfileServices(working, name);
  working->Release();
  // Done even after a failed write, which may already have created the profile key. AdminServices
  // below also needs the new name in the cached table.
  Refresh();
  if (hr < 0 || !(flags & MAPI_DIALOG)) return hr;
  IMsgServiceAdmin* services = nullptr;
  hr = AdminServices(name, flags & ~(MAPI_DIALOG | MAPI_DEFAULT_SERVICES), &services);
  if (hr < 0) return hr;
  // lock_ is not held here, so an open dialog does not block other callers of this object.
  bool ok = RunServicesDialog(ui, this, services);
  services->Release();
  // Cancel undoes the whole creation, not just the edits made in the dialog.
  if (!ok) {
    DeleteProfile(name, 0);
    return MAPI_E_USER_CANCEL;
  }
  Refresh();
  return S_OK;
}

STDMETHODIMP UabProfileAdmin::DeleteProfile(LPSTR name, ULONG flags) {
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  bool exists = false;
  // This lookup also keeps odd names from the registry calls: null gives E_INVALIDARG, and ""
  // matches no listed profile, where opening "" would yield the store key itself.
  HRESULT hr = Exists(name, &exists);
  if (hr < 0) return hr;
  if (!exists) return MAPI_E_NOT_FOUND;
  HKEY store = nullptr, profile = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kProfileStoreKey, 0, KEY_ALL_ACCESS, &store) != ERROR_SUCCESS) return E_FAIL;
  if (RegOpenKeyExA(store, name, 0, KEY_ALL_ACCESS, &profile) != ERROR_SUCCESS) {
    RegCloseKey(store);
    return E_FAIL;
  }
  // RegDeleteKeyA refuses a key that still has subkeys, so the service keys go first.
  DeleteSubkeys(profile);
  RegCloseKey(profile);
  LONG rc = RegDeleteKeyA(store, name);
  RegCloseKey(store);
  Refresh();
  return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Writes to the registry itself on cancel alone, when the services read before the dialog are put
// back; that write also removes service keys added meanwhile.
STDMETHODIMP UabProfileAdmin::EditProfile(LPSTR name, ULONG_PTR ui, ULONG flags) {
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  IMsgServiceAdmin* services = nullptr;
  HRESULT hr = AdminServices(name, 0, &services);
  if (hr < 0) return hr;
  UabTable* backup = UabTable::Create();
  hr = backup ? ReadProfileServices(name, backup) : E_OUTOFMEMORY;
  // Without a backup a cancel would rewrite the profile with no services.
  if (hr < 0) {
    if (backup) backup->Release();
    services->Release();
    return hr;
  }
  bool ok = RunServicesDialog(ui, this, services);
  if (!ok) {
    hr = WriteProfileServices(backup, name);
    // A failed restore returns its own error, so MAPI_E_USER_CANCEL means the old services were
    // written back.
    if (hr >= 0) hr = MAPI_E_USER_CANCEL;
  }
  Refresh();
  services->Release();
  backup->Release();
  return hr;
}

STDMETHODIMP UabProfileAdmin::CopyProfile(LPSTR oldName, LPSTR newName, ULONG flags) {
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (!oldName || !ValidNewProfileName(newName)) return E_INVALIDARG;
  bool exists = false;
  HRESULT hr = Exists(newName, &exists);
  if (hr < 0) return hr;
  if (exists) return MAPI_E_NO_ACCESS;
  UabTable* working = UabTable::Create();
  if (!working) return E_OUTOFMEMORY;
  // The source is read before the new key is created, so a missing source fails with E_FAIL and
  // leaves no empty profile behind. Services keep their UIDs in the copy.
  hr = ReadProfileServices(oldName, working);
  if (hr >= 0) hr = WriteProfileServices(working, newName);
  working->Release();
  Refresh();
  return hr;
}

// A rename is a copy followed by a delete, so a failure before the delete leaves the old profile
// in place. Changing only the case, "Work" to "WORK", is refused with MAPI_E_NO_ACCESS: both names
// mean one registry key, which the delete would remove.
STDMETHODIMP UabProfileAdmin::RenameProfile(LPSTR oldName, LPSTR newName, ULONG flags) {
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (!oldName || !ValidNewProfileName(newName)) return E_INVALIDARG;
  bool exists = false, wasDefault = false, oldExists = false;
  HRESULT hr = Exists(newName, &exists);
  if (hr < 0) return hr;
  if (exists) return MAPI_E_NO_ACCESS;
  hr = Exists(oldName, &oldExists, &wasDefault);
  if (hr < 0) return hr;
  UabTable* working = UabTable::Create();
  if (!working) return E_OUTOFMEMORY;
  hr = ReadProfileServices(oldName, working);
  if (hr >= 0) hr = WriteProfileServices(working, newName);
  working->Release();
  if (hr < 0) {
    Refresh();
    return hr;
  }
  // SetDefaultProfile looks the new name up in the cached table and would return MAPI_E_NOT_FOUND
  // without this.
  Refresh();
  // Moved before the old key goes, so the default does not name a deleted profile in between.
  if (wasDefault) SetDefaultProfile(newName, 0);
  hr = DeleteProfile(oldName, 0);
  Refresh();
  return hr;
}

// A null name clears the default by deleting the registry value.
STDMETHODIMP UabProfileAdmin::SetDefaultProfile(LPSTR name, ULONG flags) {
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (name) {
    bool exists = false;
    HRESULT hr = Exists(name, &exists);
    if (hr < 0) return hr;
    if (!exists) return MAPI_E_NOT_FOUND;
  }
  HKEY store = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kProfileStoreKey, 0, KEY_ALL_ACCESS, &store) != ERROR_SUCCESS) return E_FAIL;
  // The length includes the terminator, as REG_SZ data should: "Work" is stored as 5 bytes.
  LONG rc = name ? WriteRegistryValue(store, kDefaultProfileValue, REG_SZ, reinterpret_cast<const BYTE*>(name),
                                      static_cast<DWORD>(strlen(name) + 1))
                 : RegDeleteValueA(store, kDefaultProfileValue);
  RegCloseKey(store);
  Refresh();
  return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

STDMETHODIMP UabProfileAdmin::AdminServices(LPSTR name, ULONG flags, LPSERVICEADMIN* out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (!name) return E_INVALIDARG;
  // Held across the lookup and the creation; Exists enters the same lock again on this thread.
  Guard g(&lock_);
  bool exists = false;
  HRESULT hr = Exists(name, &exists);
  if (hr < 0) return hr;
  if (!exists) return MAPI_E_NOT_FOUND;
  UabServiceAdmin* admin = nullptr;
  hr = UabServiceAdmin::Create(ui_, name, &admin);
  if (hr < 0) return hr;
  *out = admin;
  return S_OK;
}

}  // namespace uab
