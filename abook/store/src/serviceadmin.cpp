// The services of one profile: listed from the registry, added from the
// services file with the service's own entry called to set it up, removed,
// configured, and opened as profile sections. A section keeps the service's
// UID whatever values it is given, and its saves delete what it deleted.
#include <cstring>
#include <new>
#include <vector>

#include "admin.h"
#include "dialogs.h"
#include "lock.h"
#include "memory.h"
#include "profiles.h"
#include "services.h"
#include "support.h"
#include "win/exports.h"
#include "win/module.h"

namespace uab {
namespace {

UabServicesDialog g_dialog = nullptr;

// String 54 of the store's string table.
constexpr char kStoreFileName[] = "abookstore.DLL";

// The value points at the caller's uid, so it must not outlive it. It serves as the key by which
// the tables find a service's row.
SPropValue UidValue(const MAPIUID& uid) {
  SPropValue v{};
  v.ulPropTag = PR_SERVICE_UID;
  v.Value.bin = {16, const_cast<BYTE*>(uid.ab)};
  return v;
}

// The folder the store's library is in, with its trailing separator: its
// module path up to where the rest is string 54 ("abookstore.DLL"), else up
// to its last separator.
std::string StoreFolder() {
  // Looking up the module by this function's own address finds the library that contains it, not
  // the program that loaded it.
  HMODULE self = TlModuleFromAddress(reinterpret_cast<const void*>(&StoreFolder));
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(self, path, sizeof path);
  if (n == 0 || n >= sizeof path) return std::string();
  const char* name = kStoreFileName;
  std::string p(path, n);
  size_t len = strlen(name);
  for (size_t at = 0; at + len <= p.size(); ++at) {
    if (at + len != p.size()) continue;
    bool same = true;
    for (size_t k = 0; k < len && same; ++k) {
      char a = p[at + k], b = name[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
      same = a == b;
    }
    if (same) return p.substr(0, at);
  }
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

HRESULT NewUid(MAPIUID* uid) {
  GUID g;
  HRESULT hr = CoCreateGuid(&g);
  if (hr < 0) return hr;
  static_assert(sizeof(GUID) == 16);
  memcpy(uid->ab, &g, 16);
  return S_OK;
}

}  // namespace

std::string StoreLibraryFolder() { return StoreFolder(); }

void SetServicesDialog(UabServicesDialog dialog) { g_dialog = dialog; }

bool RunServicesDialog(ULONG_PTR owner, IProfAdmin* profiles, IMsgServiceAdmin* services) {
  return g_dialog ? g_dialog(owner, profiles, services) : RunStoreServicesDialog(owner, profiles, services);
}

// ---- service administration ----

HRESULT UabServiceAdmin::Create(ULONG_PTR ui, const char* profile, UabServiceAdmin** out) {
  *out = nullptr;
  if (!profile) return E_INVALIDARG;
  auto* a = new (std::nothrow) UabServiceAdmin();
  if (!a) return E_OUTOFMEMORY;
  a->ui_ = ui;
  try {
    a->profile_ = profile;
  } catch (...) {
    a->Release();
    return E_OUTOFMEMORY;
  }
  // Reading the services now makes Create fail for a profile that cannot be read, and leaves the
  // table ready for the first call.
  HRESULT hr = a->LoadTable();
  if (hr < 0) {
    a->Release();
    return hr;
  }
  *out = a;
  return S_OK;
}

UabServiceAdmin::~UabServiceAdmin() {
  if (cached_) cached_->Release();
  DeleteCriticalSection(&lock_);
}

// Does nothing while a table is cached. Methods that already hold lock_ may call it, since a
// critical section can be entered again by the thread that owns it. cached_ is set only after the
// read and the column change have both succeeded, so a half-filled table is not kept.
HRESULT UabServiceAdmin::LoadTable() {
  Guard g(&lock_);
  if (cached_) return S_OK;
  UabTable* t = UabTable::Create();
  if (!t) return E_OUTOFMEMORY;
  HRESULT hr = ReadProfileServices(profile_.c_str(), t);
  if (hr >= 0) hr = t->SetColumns(const_cast<LPSPropTagArray>(ServiceColumns()), 0);
  if (hr < 0) {
    t->Release();
    return hr;
  }
  cached_ = t;
  return S_OK;
}

STDMETHODIMP UabServiceAdmin::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (riid != IID_IUnknown && riid != IID_IUabMsgServiceAdmin) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IMsgServiceAdmin*>(this);
  return S_OK;
}
STDMETHODIMP_(ULONG) UabServiceAdmin::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabServiceAdmin::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}
STDMETHODIMP UabServiceAdmin::GetLastError(HRESULT, ULONG, LPMAPIERROR*) { return S_OK; }

STDMETHODIMP UabServiceAdmin::GetMsgServiceTable(ULONG flags, LPMAPITABLE* out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  Guard g(&lock_);
  if (LoadTable() < 0) return E_FAIL;
  // Handed out with the reference the administration held: the next call
  // reads the registry again.
  *out = cached_;
  cached_ = nullptr;
  return S_OK;
}

STDMETHODIMP UabServiceAdmin::CreateMsgService(LPSTR service, LPSTR display, LPSTR path, ULONG addFlags, ULONG_PTR ui,
                                               ULONG flags) {
  if (!service || !display) return E_INVALIDARG;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  LPSRowSet file = nullptr;
  HRESULT hr = ReadServicesFile(nullptr, "Services", &file);
  if (hr < 0) return hr;
  // Held until the method returns, so also while the service's entry runs; other threads wait for
  // that in the methods that take this lock.
  Guard g(&lock_);
  SRow* found = nullptr;
  for (ULONG i = 0; i < file->cRows && !found; ++i) {
    LPSPropValue name = FindValue(file->aRow[i].lpProps, file->aRow[i].cValues, PR_SERVICE_NAME);
    if (name && name->Value.lpszA && strcmp(name->Value.lpszA, service) == 0) found = &file->aRow[i];
  }
  if (!found) {
    FreeProws(file);
    return MAPI_E_NOT_FOUND;
  }
  LPSPropValue values = found->lpProps;
  ULONG count = found->cValues;
  LPSPropValue shown = FindValue(values, count, PR_DISPLAY_NAME);
  // The name given by the caller is used only where the services file gives none. The row borrows
  // the pointer, which has to stay good until AddProfileService has run.
  if (shown && !shown->Value.lpszA) shown->Value.lpszA = display;
  LPSPropValue resource = FindValue(values, count, PR_RESOURCE_FLAGS);
  ULONG resourceFlags = resource ? static_cast<ULONG>(resource->Value.l) | addFlags : addFlags;
  if (resource) resource->Value.l = static_cast<LONG>(resourceFlags);

  // The work is done on a table of its own, so a failure up to AddProfileService leaves cached_ as
  // it was.
  UabTable* working = UabTable::Create();
  if (!working) {
    FreeProws(file);
    return E_OUTOFMEMORY;
  }
  hr = ReadProfileServices(profile_.c_str(), working);
  if (hr >= 0 && (resourceFlags & SERVICE_SINGLE_COPY)) {
    // A single-copy service may be in the profile once. The lookup goes by property id alone, so
    // the type is checked before the value is read as a string.
    for (UabRow* r = working->Rows().First(); r; r = r->next) {
      const UabPropNode* n = UabRowList::FindInRow(r, PROP_ID(PR_SERVICE_NAME));
      if (n && PROP_TYPE(n->value.ulPropTag) == PT_STRING8 && n->value.Value.lpszA &&
          strcmp(n->value.Value.lpszA, service) == 0) {
        hr = MAPI_E_COLLISION;
        break;
      }
    }
  }
  MAPIUID uid;
  if (hr >= 0) hr = NewUid(&uid);
  if (hr >= 0) {
    LPSPropValue uidValue = FindValue(values, count, PR_SERVICE_UID);
    // ReadServicesFile leaves the UID column empty; the new one is put in here. The row points at
    // the local uid, which stays in scope for opening the section below.
    if (uidValue) uidValue->Value.bin = {16, uid.ab};
    hr = AddProfileService(working, *found, 0, profile_.c_str());
  }
  FreeProws(file);
  if (hr < 0) {
    working->Release();
    return hr;
  }
  working->SetColumns(const_cast<LPSPropTagArray>(ServiceColumns()), 0);
  if (cached_) cached_->Release();
  // Has to be in place before OpenProfileSection, which looks for the new UID in cached_.
  cached_ = working;

  IMAPIProp* section = nullptr;
  hr = OpenProfileSection(&uid, nullptr, MAPI_MODIFY, &section);
  if (hr >= 0) {
    hr = CallServiceEntry(section, ui, flags, MSG_SERVICE_CREATE, 0, nullptr);
    if (hr >= 0 && path && *path) {
      SPropValue file{};
      file.ulPropTag = 0;
      file.Value.lpszA = path;
      hr = CallServiceEntry(section, ui, flags, 16, 1, &file);
    }
    section->Release();
  }
  // The service is already in the profile at this point, so if its section cannot be opened or its
  // entry fails it is taken out again. The caller gets the first error, not the result of the
  // removal.
  if (hr < 0) DeleteMsgService(&uid);
  return hr < 0 ? hr : S_OK;
}

STDMETHODIMP UabServiceAdmin::DeleteMsgService(LPMAPIUID uid) {
  if (!uid) return E_INVALIDARG;
  UabTable* working = UabTable::Create();
  if (!working) return E_OUTOFMEMORY;
  // Works on a fresh read of the registry and puts it in the cache only after the write has
  // succeeded; on failure this method leaves cached_ alone.
  HRESULT hr = ReadProfileServices(profile_.c_str(), working);
  if (hr >= 0) hr = working->DeleteRow(UidValue(*uid));
  if (hr >= 0) hr = WriteProfileServices(working, profile_.c_str());
  if (hr < 0) {
    working->Release();
    return hr;
  }
  working->SetColumns(const_cast<LPSPropTagArray>(ServiceColumns()), 0);
  Guard g(&lock_);
  if (cached_) cached_->Release();
  cached_ = working;
  return S_OK;
}

HRESULT UabServiceAdmin::UpdateService(const MAPIUID& uid, ULONG count, const SPropValue* values, const ULONG* removed,
                                       ULONG removedCount) {
  Guard g(&lock_);
  HRESULT hr = LoadTable();
  if (hr < 0) return hr;
  SPropValue match = UidValue(uid);
  // Removals come before the new values. Their results are not checked, so one that fails does not
  // stop the rest. Comparing by PROP_ID protects the UID whatever type the tag carries.
  for (ULONG i = 0; i < removedCount; ++i) {
    if (PROP_ID(removed[i]) == PROP_ID(PR_SERVICE_UID)) continue;
    cached_->RemoveFromRow(match, removed[i]);
  }
  // The row keeps its UID: a value for it among the given ones is left out.
  std::vector<SPropValue> kept;
  try {
    for (ULONG i = 0; i < count; ++i)
      if (PROP_ID(values[i].ulPropTag) != PROP_ID(PR_SERVICE_UID)) kept.push_back(values[i]);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  SBinary key{16, const_cast<BYTE*>(uid.ab)};
  // kept holds shallow copies, so the strings and binaries behind values must stay valid until
  // this call returns.
  return UpdateProfileService(cached_, key, static_cast<ULONG>(kept.size()), kept.data(), profile_.c_str());
}

STDMETHODIMP UabServiceAdmin::ConfigureMsgService(LPMAPIUID uid, ULONG_PTR ui, ULONG flags, ULONG count,
                                                  LPSPropValue values, LPMAPIPROP* section) {
  if (!uid || !section) return E_INVALIDARG;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  {
    Guard g(&lock_);
    // Dropping the table makes the steps below read the registry again. The lock ends with this
    // block, so this method does not hold it while the service's entry runs.
    if (cached_) cached_->Release();
    cached_ = nullptr;
  }
  // Without one of the two UI flags the service's entry is not called: the values go straight into
  // the profile row, so there must be some.
  if (!(flags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED))) {
    if (!count || !values) return E_INVALIDARG;
    return UpdateService(*uid, count, values, nullptr, 0);
  }
  // A section passed in is used as it is. One opened here is left to the caller to release, also
  // when the entry then fails.
  if (!*section) {
    HRESULT hr = OpenProfileSection(uid, nullptr, MAPI_MODIFY, section);
    if (hr < 0) return hr;
  }
  return CallServiceEntry(*section, ui, flags, MSG_SERVICE_CONFIGURE, count, values);
}

STDMETHODIMP UabServiceAdmin::OpenProfileSection(LPMAPIUID uid, LPCIID, ULONG, LPMAPIPROP* out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (!uid) return E_INVALIDARG;
  Guard g(&lock_);
  HRESULT hr = LoadTable();
  if (hr < 0) return hr;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = cached_->GetRow(UidValue(*uid), &count, &values);
  if (hr < 0) return hr;
  UabProfileSection* section = nullptr;
  // The section takes a reference on this object, so its saves still reach UpdateService after the
  // caller has released the administration.
  hr = UabProfileSection::Create(this, *uid, count, values, &section);
  FreeBuffer(values);
  if (hr < 0) return hr;
  *out = section;
  return S_OK;
}

HRESULT UabServiceAdmin::CallServiceEntry(IMAPIProp* section, ULONG_PTR ui, ULONG flags, ULONG context, ULONG count,
                                          LPSPropValue values) {
  UabSupport* support = nullptr;
  HRESULT hr = UabSupport::Create(nullptr, nullptr, ui, &support);
  if (hr < 0) return hr;
  struct {
    ULONG c = 2;
    ULONG t[2] = {PR_SERVICE_DLL_NAME, PR_SERVICE_ENTRY_NAME};
  } tags;
  ULONG got = 0;
  LPSPropValue names = nullptr;
  hr = section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &got, &names);
  // GetProps may succeed with an error value in place of a missing name, so both tags are checked
  // as well as the count. The pointers are tested too, because BuildRow stores null for a library
  // or entry the services file does not give.
  if (hr < 0 || !names || got != 2 || names[0].ulPropTag != PR_SERVICE_DLL_NAME ||
      names[1].ulPropTag != PR_SERVICE_ENTRY_NAME || !names[0].Value.lpszA || !names[1].Value.lpszA) {
    FreeBuffer(names);
    support->Release();
    return MAPI_E_INVALID_OBJECT;
  }
  HMODULE library = nullptr;
  try {
    // The name is joined to the store's own folder. An exception while building the path leaves
    // library null and so ends as MAPI_E_NOT_FOUND.
    std::string path = StoreFolder() + names[0].Value.lpszA;
    library = LoadLibraryA(path.c_str());
  } catch (...) {
  }
  if (!library) {
    hr = MAPI_E_NOT_FOUND;
  } else {
    auto entry = reinterpret_cast<LPMSGSERVICEENTRY>(GetProcAddress(library, names[1].Value.lpszA));
    hr = entry ? entry(library, ui, flags, context, count, values, section, support) : E_FAIL;
    FreeLibrary(library);
  }
  support->Release();
  FreeBuffer(names);
  return hr;
}

// ---- the profile section ----

HRESULT UabProfileSection::Create(UabServiceAdmin* admin, const MAPIUID& uid, ULONG count, const SPropValue* values,
                                  UabProfileSection** out) {
  *out = nullptr;
  auto* s = new (std::nothrow) UabProfileSection();
  if (!s) return E_OUTOFMEMORY;
  HRESULT hr = s->Init(count, values);
  // Init runs before admin_ is set, so the destructor has no administration to release on failure.
  // The reference count is set below as well, which is why the object is deleted directly here.
  if (hr < 0) {
    delete s;
    return hr;
  }
  s->uid_ = uid;
  s->admin_ = admin;
  admin->AddRef();
  s->refs_ = 1;
  *out = s;
  return S_OK;
}

UabProfileSection::~UabProfileSection() {
  if (admin_) admin_->Release();
}

STDMETHODIMP UabProfileSection::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (riid != IID_IUnknown && riid != IID_IMAPIProp && riid != IID_IProfSect) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IMAPIProp*>(this);
  return S_OK;
}
STDMETHODIMP_(ULONG) UabProfileSection::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabProfileSection::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT UabProfileSection::DoSaveChanges(ULONG) {
  if (!admin_) return MAPI_E_NO_ACCESS;
  // The lock stays until UpdateService returns, because values holds shallow copies that point
  // into the list's nodes. UpdateService takes the administration's lock inside this one.
  Guard g(&lock_);
  dirty_ = false;
  std::vector<SPropValue> values;
  std::vector<ULONG> removed;
  try {
    for (UabPropNode* n = list_ ? list_->First() : nullptr; n; n = n->next) values.push_back(n->value);
    removed = TakeRemoved();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return admin_->UpdateService(uid_, static_cast<ULONG>(values.size()), values.data(), removed.data(),
                               static_cast<ULONG>(removed.size()));
}

HRESULT UabProfileSection::DoCopyTo(ULONG, LPCIID, LPSPropTagArray excluded, ULONG_PTR ui, LPMAPIPROGRESS progress,
                                    LPCIID iid, LPVOID destination, ULONG flags, LPSPropProblemArray* problems) {
  if (!iid || !destination) return E_INVALIDARG;
  LPSPropTagArray tags = nullptr;
  // The section's properties are turned into an explicit list, the excluded tags are taken out,
  // and DoCopyProps does the copying.
  HRESULT hr = DoGetPropList(flags & MAPI_UNICODE, &tags);
  if (hr < 0) return hr;
  RemoveTags(tags, excluded);
  hr = DoCopyProps(tags, ui, progress, iid, destination, flags, problems);
  FreeBuffer(tags);
  return hr;
}

HRESULT UabProfileSection::DoCopyProps(LPSPropTagArray tags, ULONG_PTR, LPMAPIPROGRESS, LPCIID iid, LPVOID destination,
                                       ULONG flags, LPSPropProblemArray* problems) {
  if (!tags || !iid || !destination) return E_INVALIDARG;
  // The destination arrives as an untyped pointer, so identifiers other than these two are refused
  // before it is cast.
  if (*iid != IID_IMAPIProp && *iid != IID_IProfSect) return E_NOINTERFACE;
  return CopyProperties(tags, static_cast<IMAPIProp*>(this), static_cast<IUnknown*>(destination), flags, problems);
}

}  // namespace uab
