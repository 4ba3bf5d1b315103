// The profile tree in the registry. Writing a profile's services writes
// every row first and only then deletes the service keys no longer in the
// table, so a failure or a crash part-way never leaves a profile with its
// services missing; the end state is that of a delete and rewrite.
//
// A row takes several registry writes, and a process can die between any
// two. So each row is first written whole into the subkey "Pending" of its
// service key, whose value "Complete", written last, commits it; the row is
// then written in place and the subkey deleted. A reader takes the row from
// a committed "Pending" and ignores one that is not, so it always sees
// either the old row or the new one, never a mix. The next write of the key
// first finishes (or drops) what an earlier one left there.
#include "profiles.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memory.h"

namespace uab {
namespace {

bool SameNameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

std::string ProfilePath(const char* profile) { return std::string(kProfileStoreKey) + "\\" + profile; }

// The service key's name: two lower-case hex digits per UID byte.
HRESULT ServiceKeyName(const UabRow* row, std::string* name) {
  const UabPropNode* uid = UabRowList::FindInRow(row, PROP_ID(PR_SERVICE_UID));
  if (!uid || PROP_TYPE(uid->value.ulPropTag) != PT_BINARY) return MAPI_E_MISSING_REQUIRED_COLUMN;
  const SBinary& b = uid->value.Value.bin;
  // An empty UID would name the profile key itself.
  if (b.cb == 0) return MAPI_E_INVALID_PARAMETER;
  if (b.cb > 32) return MAPI_E_STRING_TOO_LONG;
  name->clear();
  for (ULONG i = 0; i < b.cb; ++i) {
    char hex[3];
    snprintf(hex, sizeof hex, "%.2x", b.lpb[i]);
    *name += hex;
  }
  return S_OK;
}

constexpr char kPendingKey[] = "Pending";
constexpr char kCompleteValue[] = "Complete";

// Deletes the values of a key that are not the decimal tag of a row value.
void DeleteOtherValues(HKEY key, const UabPropNode* first) {
  std::vector<std::string> stale;
  for (DWORD index = 0;; ++index) {
    char name[80];
    DWORD length = sizeof name;
    LONG rc = RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    bool keep = false;
    for (const UabPropNode* n = first; n && !keep; n = n->next) {
      char tag[16];
      snprintf(tag, sizeof tag, "%u", n->value.ulPropTag);
      keep = strcmp(tag, name) == 0;
    }
    if (!keep) stale.push_back(name);
  }
  for (const std::string& name : stale) RegDeleteValueA(key, name.c_str());
}

// True when the service key holds a committed "Pending" row; its key then.
bool OpenCommittedPending(HKEY key, REGSAM access, HKEY* pending) {
  *pending = nullptr;
  if (RegOpenKeyExA(key, kPendingKey, 0, access, pending) != ERROR_SUCCESS) return false;
  DWORD type = 0, mark = 0, size = sizeof mark;
  if (RegQueryValueExA(*pending, kCompleteValue, nullptr, &type, reinterpret_cast<BYTE*>(&mark), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof mark && mark == 1)
    return true;
  RegCloseKey(*pending);
  *pending = nullptr;
  return false;
}

// Writes the row in place: its values, then the deletion of every other value.
HRESULT WriteInPlace(HKEY key, const UabPropNode* first) {
  HRESULT hr = UabPropList::SaveChain(key, first, true);
  if (hr >= 0) DeleteOtherValues(key, first);
  return hr;
}

// Finishes what an interrupted write left in a service key: a committed
// row is written in place, then "Pending" goes (committed or not), so the
// key holds one whole row of its own. Failing, the key is left as it was.
HRESULT SettleServiceKey(HKEY key) {
  HKEY pending = nullptr;
  if (OpenCommittedPending(key, KEY_READ, &pending)) {
    UabPropList list;
    HRESULT hr = list.Load(pending);
    RegCloseKey(pending);
    if (hr < 0) return hr;
    hr = WriteInPlace(key, list.First());
    if (hr < 0) return hr;
  }
  if (RegOpenKeyExA(key, kPendingKey, 0, KEY_ALL_ACCESS, &pending) != ERROR_SUCCESS) return S_OK;  // none
  DeleteSubkeys(pending);
  RegCloseKey(pending);
  return RegDeleteKeyA(key, kPendingKey) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Writes the row whole into "Pending" and commits it.
HRESULT StageRow(HKEY key, const UabRow* row) {
  HKEY pending = nullptr;
  if (RegCreateKeyExA(key, kPendingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &pending, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  HRESULT hr = UabPropList::SaveChain(pending, row->first, true);
  if (hr >= 0) {
    const DWORD mark = 1;
    if (WriteRegistryValue(pending, kCompleteValue, REG_DWORD, reinterpret_cast<const BYTE*>(&mark), sizeof mark) !=
        ERROR_SUCCESS)
      hr = E_FAIL;
  }
  RegCloseKey(pending);
  if (hr < 0) RegDeleteKeyA(key, kPendingKey);  // uncommitted: the old row stands
  return hr;
}

HRESULT WriteServiceKey(HKEY profileKey, const UabRow* row, std::string* written) {
  std::string name;
  HRESULT hr = ServiceKeyName(row, &name);
  if (hr < 0) return hr;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(profileKey, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return E_FAIL;
  if (disposition == REG_OPENED_EXISTING_KEY) {
    hr = SettleServiceKey(key);
    if (hr >= 0) DeleteSubkeys(key);
  }
  if (hr >= 0) hr = StageRow(key, row);
  if (hr >= 0) {
    // Committed: from here on readers see the new row, whatever happens.
    hr = WriteInPlace(key, row->first);
    if (hr >= 0 && RegDeleteKeyA(key, kPendingKey) != ERROR_SUCCESS) hr = E_FAIL;
  }
  RegCloseKey(key);
  if (written) *written = name;
  return hr;
}

std::vector<std::string> SubkeyNames(HKEY key, bool* ok) {
  std::vector<std::string> names;
  *ok = true;
  for (DWORD index = 0;; ++index) {
    char name[kMaxProfileName + 1];
    DWORD length = sizeof name;
    LONG rc = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      *ok = false;
      break;
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

bool ValidNewProfileName(const char* name) {
  if (!name || !*name || strchr(name, '\\')) return false;
  return strlen(name) <= kMaxProfileName;
}

LONG DeleteSubkeys(HKEY key) {
  for (int guard = 0; guard < 100000; ++guard) {
    char name[256];
    DWORD length = sizeof name;
    LONG rc = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &sub) == ERROR_SUCCESS) {
      DeleteSubkeys(sub);
      RegCloseKey(sub);
    }
    rc = RegDeleteKeyA(key, name);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

HRESULT OpenProfileKey(const char* profile, HKEY* key) {
  *key = nullptr;
  if (!profile) return E_INVALIDARG;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, ProfilePath(profile).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key,
                      &disposition) != ERROR_SUCCESS)
    return E_FAIL;
  return S_OK;
}

HRESULT ReadProfileServices(const char* profile, UabTableData* table) {
  HKEY key = nullptr;
  if (!profile || RegOpenKeyExA(HKEY_CURRENT_USER, ProfilePath(profile).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return E_FAIL;
  bool ok = true;
  std::vector<std::string> names;
  try {
    names = SubkeyNames(key, &ok);
  } catch (...) {
    ok = false;
  }
  HRESULT hr = ok ? S_OK : E_FAIL;
  for (size_t i = 0; i < names.size() && hr >= 0; ++i) {
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, names[i].c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) {
      hr = E_FAIL;
      break;
    }
    // A committed row of an interrupted write is the service's row.
    HKEY pending = nullptr;
    const bool staged = OpenCommittedPending(sub, KEY_READ, &pending);
    UabPropList list;
    hr = list.Load(staged ? pending : sub);
    if (staged) RegCloseKey(pending);
    RegCloseKey(sub);
    if (hr < 0) {
      hr = E_FAIL;
      break;
    }
    if (list.Count() == 0) continue;  // a key without one valid record is no row
    auto* row = static_cast<UabRow*>(NewNode(sizeof(UabRow)));
    if (!row) {
      hr = E_OUTOFMEMORY;
      break;
    }
    row->count = list.Count();
    row->first = list.Detach();
    row->next = nullptr;
    for (UabPropNode* n = row->first; n; n = n->next) n->flags = 0;
    table->Rows().Append(row);
  }
  RegCloseKey(key);
  return hr;
}

HRESULT WriteProfileServices(UabTableData* table, const char* profile) {
  HKEY key = nullptr;
  HRESULT hr = OpenProfileKey(profile, &key);
  if (hr < 0) return hr;
  std::vector<std::string> kept;
  try {
    for (UabRow* r = table->Rows().First(); r && hr >= 0; r = r->next) {
      std::string name;
      hr = WriteServiceKey(key, r, &name);
      kept.push_back(name);
    }
    if (hr >= 0) {
      bool ok = true;
      for (const std::string& name : SubkeyNames(key, &ok)) {
        bool keep = false;
        for (const std::string& k : kept) keep = keep || SameNameNoCase(k.c_str(), name.c_str());
        if (keep) continue;
        // Settled first, the key holds one whole row and goes in one step.
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name.c_str(), 0, KEY_ALL_ACCESS, &sub) == ERROR_SUCCESS) {
          if (SettleServiceKey(sub) >= 0) DeleteSubkeys(sub);
          RegCloseKey(sub);
        }
        RegDeleteKeyA(key, name.c_str());
      }
    }
  } catch (...) {
    hr = E_OUTOFMEMORY;
  }
  RegCloseKey(key);
  return hr;
}

HRESULT AddProfileService(UabTableData* table, const SRow& row, ULONG index, const char* profile) {
  HKEY key = nullptr;
  HRESULT hr = OpenProfileKey(profile, &key);
  if (hr < 0) return hr;
  UabRowList scratch;
  hr = scratch.Add(row, 0);
  if (hr >= 0) hr = WriteServiceKey(key, scratch.First(), nullptr);
  RegCloseKey(key);
  if (hr < 0) return hr;
  return table->AddRow(row, index);
}

HRESULT UpdateProfileService(UabTableData* table, const SBinary& uid, ULONG count, const SPropValue* values,
                             const char* profile) {
  SPropValue match{};
  match.ulPropTag = PR_SERVICE_UID;
  match.Value.bin = uid;
  HKEY key = nullptr;
  HRESULT hr = OpenProfileKey(profile, &key);
  if (hr < 0) return hr;
  hr = table->UpdateRow(match, count, values);
  if (hr >= 0) {
    UabRow* row = table->FindRowByValue(match);
    hr = row ? WriteServiceKey(key, row, nullptr) : MAPI_E_NOT_FOUND;
  }
  RegCloseKey(key);
  return hr;
}

HRESULT ReadProfileTable(UabTable** out) {
  *out = nullptr;
  UabTable* table = UabTable::Create();
  if (!table) return E_OUTOFMEMORY;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kProfileStoreKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    *out = table;  // no store key: no profiles
    return S_OK;
  }
  char defaultName[kMaxProfileName + 1] = {};
  DWORD size = sizeof defaultName - 1, type = 0;
  if (RegQueryValueExA(key, kDefaultProfileValue, nullptr, &type, reinterpret_cast<BYTE*>(defaultName), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    defaultName[0] = 0;
  defaultName[kMaxProfileName] = 0;
  HRESULT hr = S_OK;
  for (DWORD index = 0;; ++index) {
    char name[kMaxProfileName + 1];
    DWORD length = sizeof name;
    LONG rc = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      hr = E_FAIL;
      break;
    }
    SPropValue v[2] = {};
    v[0].ulPropTag = PR_DISPLAY_NAME;
    v[0].Value.lpszA = name;
    v[1].ulPropTag = PR_DEFAULT_PROFILE;
    v[1].Value.b = (defaultName[0] && SameNameNoCase(defaultName, name)) ? 1 : 0;
    SRow row{0, 2, v};
    hr = table->AddRow(row, 0xFFFFFFFFu);
    if (hr < 0) break;
  }
  RegCloseKey(key);
  if (hr < 0) {
    table->Release();
    return hr;
  }
  *out = table;
  return S_OK;
}

}  // namespace uab
