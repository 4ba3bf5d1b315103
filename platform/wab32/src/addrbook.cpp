// WABOpen and the address book object. The file is named by the caller, else
// by HKCU "Software\Microsoft\WAB\WAB4\Wab File Name", else it is the
// stand-in's own default under the user's application data folder, whose
// path is then written to that value. A file this process opened before is
// served by the connection it already has (one stat to see that it is still
// the same file), so opening again and again costs no open and no prepare.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <list>

#include "internal/paths.h"
#include "objects.h"
#include "win/exports.h"
#include "windows.h"

namespace wab {
namespace {

#ifdef TL_WAB4
// With TL_WAB4 defined, WABOpen ignores WAB_ENABLE_PROFILES: the profile folder name stays empty
// and the session's profiles flag stays false.
constexpr bool kProfilesBuild = false;
#else
constexpr bool kProfilesBuild = true;
#endif

// Connections of the files this process opened, newest first; a few are kept.
struct FileCache {
  // Guards the list only. Find runs its stat before taking the lock, so a slow disk does not hold
  // up other threads.
  std::mutex mu;
  std::list<std::shared_ptr<WabFile>> files;

  // Looks for an open connection to this path in the same access mode. Device and inode must match
  // too, so a file deleted and made again under the same name is opened afresh and not served from
  // the old connection. A missing or empty file is a miss, which leaves it to WabFile::Open.
  std::shared_ptr<WabFile> Find(const std::string& host, bool readOnly) {
    struct stat sb;
    if (stat(host.c_str(), &sb) != 0 || sb.st_size == 0) return nullptr;
    std::lock_guard<std::mutex> g(mu);
    for (auto it = files.begin(); it != files.end(); ++it) {
      const std::shared_ptr<WabFile>& f = *it;
      if (f->HostPath() == host && f->ReadOnly() == readOnly &&
          f->SameFile(static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino))) {
        // The copy must come before the erase: f refers to the list's own element, which erase
        // destroys. Moving the hit to the front makes the list order one of last use, so Add drops
        // the file unused for longest.
        std::shared_ptr<WabFile> hit = f;
        files.erase(it);
        files.push_front(hit);
        return hit;
      }
    }
    return nullptr;
  }
  // A fifth file pushes out the one at the back. Dropping it here only gives up the cache's share;
  // sessions still using that file hold their own shared_ptr and keep it open.
  void Add(const std::shared_ptr<WabFile>& f) {
    std::lock_guard<std::mutex> g(mu);
    files.push_front(f);
    while (files.size() > 4) files.pop_back();
  }
};

// A plain pointer and not a static object, so no static destructor closes the connections;
// ReleaseFileCache does that when the module is unloaded.
std::atomic<FileCache*> g_cache{nullptr};

FileCache& Cache() {
  FileCache* c = g_cache.load(std::memory_order_acquire);
  if (!c) {
    FileCache* made = new FileCache;
    // Two threads may both get here with a cache of their own. The exchange lets one win; for the
    // loser it loads the winner's pointer into c, so the loser deletes its own and both return the
    // same cache.
    if (g_cache.compare_exchange_strong(c, made))
      c = made;
    else
      delete made;
  }
  return *c;
}

// Gives an empty string for a missing key, a missing value, a value that is not a string, or one
// longer than MAX_PATH bytes, since the query then fails. Callers treat empty as not set.
std::string ReadString(HKEY root, const char* key, const char* value) {
  HKEY k;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string();
  char buf[MAX_PATH + 1] = {};
  // The size offered is one less than the buffer, because registry strings need not end in a null.
  // The terminator written below therefore fits even when the value fills all MAX_PATH bytes.
  DWORD type = 0, size = MAX_PATH;
  LONG rc = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
  buf[std::min<DWORD>(size, MAX_PATH)] = 0;
  return buf;
}

// Creates the key if needed and sets its default value (the null value name), the same one WABOpen
// reads back with ReadString. Failures are ignored: the address book is already open by then, and
// the next open works out the default path again.
void WriteString(HKEY root, const char* key, const std::string& value) {
  HKEY k;
  if (RegCreateKeyExA(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

// Names both the default file and the profile folder, so the fallback "User" keeps either from
// being empty.
std::string UserName() {
  char name[257] = {};
  DWORD size = sizeof name;
  if (!GetUserNameA(name, &size) || !name[0]) return "User";
  return name;
}

// The stand-in's own default file; its folders are made as needed.
HRESULT DefaultFileName(std::string* out) {
  std::string appData =
      ReadString(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "AppData");
  if (appData.empty()) return MAPI_E_NOT_FOUND;
  if (!tl::EndsWithSeparator(appData)) appData += "\\";
  std::string folder = appData + "Address Book";
  // Each missing level of the folder.
  for (size_t i = 3; i <= folder.size(); ++i) {
    // Starting at index 3 skips the drive root "C:\". For "C:\Data\Address Book" the loop stops at
    // index 7 and at the end, so it checks "C:\Data" and then the whole path. Parents must come
    // first because CreateDirectoryA makes only one level.
    if (i == folder.size() || folder[i] == '\\') {
      std::string part = folder.substr(0, i);
      DWORD a = GetFileAttributesA(part.c_str());
      if (a == INVALID_FILE_ATTRIBUTES && !CreateDirectoryA(part.c_str(), nullptr)) return MAPI_E_NOT_FOUND;
    }
  }
  *out = folder + "\\" + UserName() + ".wab";
  return S_OK;
}

// The object WABOpen hands out. Each one has its own Session in st_, while sessions on the same
// file can share one WabFile through the cache. Methods that return MAPI_E_NO_SUPPORT leave their
// output arguments untouched.
class AddrBook final : public PropObject<IAddrBook> {
 public:
  explicit AddrBook(EntryState st) : PropObject(std::move(st)) {}

  // Nothing is pending at this point: the folder and search path setters call SetSetting
  // themselves.
  STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
  STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
    if (!type || !out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    WAB_FAIL_POINT("OpenEntry");
    Journal("OpenEntry flags=0x%08X id=%s", flags, Hex(id, cb).c_str());
    EntryRef ref;
    HRESULT hr = ParseEntryId(cb, id, &ref);
    if (FAILED(hr)) return hr;
    IUnknown* obj = nullptr;
    hr = OpenObject(st_.s, ref, type, &obj);
    if (FAILED(hr)) return hr;
    if (iid) {
      void* asked = nullptr;
      // QueryInterface adds a reference of its own, so the first one is released whether it
      // succeeds or not. The caller ends up with exactly one reference, or with a null pointer and
      // the error.
      hr = obj->QueryInterface(*iid, &asked);
      obj->Release();
      if (FAILED(hr)) return hr;
      obj = static_cast<IUnknown*>(asked);
    }
    *out = obj;
    return S_OK;
  }
  // Compares what the ids parse to, not their bytes: they are equal when both kind and row match.
  // If either id does not parse, its error is returned and the result is not written.
  STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                               ULONG* result) override {
    if (!result) return MAPI_E_INVALID_PARAMETER;
    Journal("CompareEntryIDs flags=0x%08X id1=%s id2=%s", flags, Hex(id1, cb1).c_str(), Hex(id2, cb2).c_str());
    EntryRef a, b;
    HRESULT hr = ParseEntryId(cb1, id1, &a);
    if (SUCCEEDED(hr)) hr = ParseEntryId(cb2, id2, &b);
    if (FAILED(hr)) return hr;
    *result = a.kind == b.kind && a.row == b.row;
    return S_OK;
  }
  STDMETHODIMP Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG_PTR* connection) override {
    if (!sink || !connection) return MAPI_E_INVALID_PARAMETER;
    Journal("Advise mask=0x%08X id=%s", mask, Hex(id, cb).c_str());
    EntryRef ref;
    HRESULT hr = ParseEntryId(cb, id, &ref);
    if (FAILED(hr)) return hr;
    // The counter belongs to the session, and the session's mutex keeps two threads from being
    // given the same number.
    std::lock_guard<std::mutex> g(st_.s->mu);
    *connection = st_.s->nextConnection++;
    return S_OK;
  }
  STDMETHODIMP Unadvise(ULONG_PTR connection) override {
    std::lock_guard<std::mutex> g(st_.s->mu);
    // Accepts numbers this session could have handed out: with nextConnection at 5, 4 succeeds,
    // while 0 and 5 give MAPI_E_NOT_FOUND.
    return connection && connection < st_.s->nextConnection ? S_OK : MAPI_E_NOT_FOUND;
  }
  STDMETHODIMP CreateOneOff(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP NewEntry(ULONG_PTR ui, ULONG flags, ULONG cbCont, LPENTRYID cont, ULONG cbTpl, LPENTRYID tpl,
                        ULONG* cbNew, LPENTRYID* idNew) override;
  STDMETHODIMP ResolveName(ULONG_PTR, ULONG, LPSTR, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP Address(ULONG_PTR*, LPADRPARM, LPADRLIST*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP Details(ULONG_PTR* ui, LPFNDISMISS, LPVOID, ULONG cb, LPENTRYID id, LPFNBUTTON, LPVOID, LPSTR,
                       ULONG flags) override;
  STDMETHODIMP RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP QueryDefaultRecipOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP GetPAB(ULONG* cb, LPENTRYID* id) override { return GetFolderSetting("GetPAB", "pab", cb, id); }
  STDMETHODIMP SetPAB(ULONG cb, LPENTRYID id) override { return SetFolderSetting("SetPAB", "pab", cb, id, false); }
  STDMETHODIMP GetDefaultDir(ULONG* cb, LPENTRYID* id) override {
    return GetFolderSetting("GetDefaultDir", "default_dir", cb, id);
  }
  STDMETHODIMP SetDefaultDir(ULONG cb, LPENTRYID id) override {
    return SetFolderSetting("SetDefaultDir", "default_dir", cb, id, true);
  }
  STDMETHODIMP GetSearchPath(ULONG flags, LPSRowSet* out) override;
  STDMETHODIMP SetSearchPath(ULONG flags, LPSRowSet rows) override;
  STDMETHODIMP PrepareRecips(ULONG flags, LPSPropTagArray tags, LPADRLIST list) override;

 protected:
  bool Answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IAddrBook);
  }

 private:
  // The folder a setting names, if it still exists.
  HRESULT SettingFolder(const char* key, EntryRef* ref, bool* found) {
    std::string value;
    *found = false;
    HRESULT hr = st_.s->file->Setting(key, &value, found);
    if (FAILED(hr) || !*found) return hr;
    *found = false;
    // From here on found means a usable folder. A stored id that no longer parses, whose row is
    // gone, or whose row is not a folder counts as not set: S_OK with found false. Only failures
    // to read the file come back as errors.
    if (FAILED(ParseEntryId(static_cast<ULONG>(value.size()), value.data(), ref))) return S_OK;
    // The root is accepted without a Load, as it is not looked up as a row.
    if (ref->kind == kRoot) {
      *found = true;
      return S_OK;
    }
    EntryRow row;
    hr = st_.s->file->Load(ref->row, &row);
    if (hr == MAPI_E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    *found = row.kind == kFolder;
    return S_OK;
  }

  // Shared by GetPAB and GetDefaultDir. A setting that names no folder is not an error: the caller
  // gets S_OK with a zero size and a null id.
  HRESULT GetFolderSetting(const char* method, const char* key, ULONG* cb, LPENTRYID* id) {
    if (!cb || !id) return MAPI_E_INVALID_PARAMETER;
    WAB_FAIL_POINT(method);
    EntryRef ref;
    bool found = false;
    HRESULT hr = SettingFolder(key, &ref, &found);
    // The default directory falls back to the PAB folder when it is unset or its folder is gone.
    // GetPAB has no fallback.
    if (SUCCEEDED(hr) && !found && strcmp(key, "default_dir") == 0) hr = SettingFolder("pab", &ref, &found);
    if (FAILED(hr)) return hr;
    Journal("%s found=%d", method, found ? 1 : 0);
    if (!found) {
      *cb = 0;
      *id = nullptr;
      return S_OK;
    }
    return NewIdBlock(HandedOutId(ref.kind, ref.row), cb, id);
  }

  HRESULT SetFolderSetting(const char* method, const char* key, ULONG cb, LPENTRYID id, bool rootToo) {
    WAB_FAIL_POINT(method);
    Journal("%s id=%s", method, Hex(id, cb).c_str());
    if (cb == 0 || !id) return MAPI_E_INVALID_PARAMETER;
    EntryRef ref;
    HRESULT hr = ParseEntryId(cb, id, &ref);
    if (FAILED(hr)) return hr;
    // The root passes only when rootToo is set, as SetDefaultDir does and SetPAB does not. Any
    // other id must be of kind kFolder.
    if (ref.kind == kRoot ? !rootToo : ref.kind != kFolder) return MAPI_E_INVALID_PARAMETER;
    if (ref.kind == kFolder) {
      EntryRow row;
      hr = st_.s->file->Load(ref.row, &row);
      if (FAILED(hr)) return hr;
      // The kind inside the id is only the caller's word; the stored row decides whether this
      // really is a folder.
      if (row.kind != kFolder) return MAPI_E_NOT_FOUND;
    }
    // Checked after the id, so on a read-only file a bad id still gets its own error.
    if (st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
    return st_.s->file->SetSetting(key, MakeEntryId(ref.kind, ref.row));
  }
};

// Returns one row per folder on the stored path or, when none was ever stored, one per folder in
// the file. The row set and each row's values are separate blocks, so the caller frees every
// lpProps and then the set.
STDMETHODIMP AddrBook::GetSearchPath(ULONG, LPSRowSet* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  WAB_FAIL_POINT("GetSearchPath");
  std::string value;
  bool found = false;
  HRESULT hr = st_.s->file->Setting("search_path", &value, &found);
  if (FAILED(hr)) return hr;
  std::vector<EntryRow> rows;
  if (found) {
    // The value is a run of ids of kEntryIdSize bytes each, with no separators. The bound ignores
    // an incomplete tail: a value of two ids and 3 extra bytes yields two. Ids that do not parse
    // or whose row is gone are skipped, so one deleted folder does not spoil the whole path.
    for (size_t at = 0; at + kEntryIdSize <= value.size(); at += kEntryIdSize) {
      EntryRef ref;
      if (FAILED(ParseEntryId(kEntryIdSize, value.data() + at, &ref))) continue;
      EntryRow row;
      if (ref.kind == kRoot) {
        row.kind = kRoot;
      } else {
        hr = st_.s->file->Load(ref.row, &row);
        if (hr == MAPI_E_NOT_FOUND) continue;
        if (FAILED(hr)) return hr;
      }
      rows.push_back(std::move(row));
    }
  } else {
    hr = st_.s->file->Folders(&rows);
    if (FAILED(hr)) return hr;
  }
  void* block = nullptr;
  // Sized for at least one row, so an empty path still gives a valid set with cRows at 0.
  hr = AllocBuffer(static_cast<ULONG>(CbNewSRowSet(rows.empty() ? 1 : rows.size())), &block);
  if (FAILED(hr)) return hr;
  LPSRowSet set = static_cast<LPSRowSet>(block);
  // Counts only the rows whose values are complete, which is what lets the error path below free
  // exactly those blocks.
  set->cRows = 0;
  for (const EntryRow& r : rows) {
    PropList all, row;
    if (r.kind == kRoot) {
      // The root's values are computed from a state that holds only the session, since there is no
      // stored row to read them from.
      EntryState e;
      e.s = st_.s;
      hr = ComputedValues(e, &all);
    } else {
      hr = EntryValues(*st_.s, r, &all);
    }
    // The columns are fixed in number and order. A value the entry lacks becomes an error value
    // under its tag, so callers can index the columns by position.
    for (ULONG tag : {PR_ENTRYID, PR_DISPLAY_NAME, PR_OBJECT_TYPE}) {
      const Prop* p = FindProp(all, tag);
      row.push_back(p ? *p : ErrorProp(tag, MAPI_E_NOT_FOUND));
    }
    if (SUCCEEDED(hr)) hr = NewValueBlock(row, &set->aRow[set->cRows].lpProps);
    if (FAILED(hr)) {
      for (ULONG k = 0; k < set->cRows; ++k) FreeBuffer(set->aRow[k].lpProps);
      FreeBuffer(block);
      return hr;
    }
    set->aRow[set->cRows].cValues = static_cast<ULONG>(row.size());
    ++set->cRows;
  }
  *out = set;
  return S_OK;
}

// Checks every row and builds the whole value before storing anything, so one bad row leaves the
// old path in place.
STDMETHODIMP AddrBook::SetSearchPath(ULONG, LPSRowSet rows) {
  if (!rows) return MAPI_E_INVALID_PARAMETER;
  WAB_FAIL_POINT("SetSearchPath");
  std::string value;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SRow& r = rows->aRow[i];
    const SPropValue* id = nullptr;
    for (ULONG k = 0; r.lpProps && k < r.cValues; ++k)
      if (r.lpProps[k].ulPropTag == PR_ENTRYID) id = &r.lpProps[k];
    if (!id) return MAPI_E_INVALID_PARAMETER;
    EntryRef ref;
    HRESULT hr = ParseEntryId(id->Value.bin.cb, id->Value.bin.lpb, &ref);
    if (FAILED(hr)) return hr;
    if (ref.kind != kRoot && ref.kind != kFolder) return MAPI_E_INVALID_PARAMETER;
    // The id is rebuilt from its parsed kind and row and not copied from the caller. GetSearchPath
    // steps through the value by kEntryIdSize, so each piece must have exactly that length.
    value += MakeEntryId(ref.kind, ref.row);
  }
  if (st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
  return st_.s->file->SetSetting("search_path", value);
}

// Replaces each recipient's values with those stored in the file, in place. Recipients without a
// usable id, or whose entry is gone, keep their values and turn the result into
// MAPI_W_ERRORS_RETURNED, while the rest are still handled. Other errors stop the loop, and
// entries handled before that keep their new values.
STDMETHODIMP AddrBook::PrepareRecips(ULONG flags, LPSPropTagArray tags, LPADRLIST list) {
  if (!list) return MAPI_E_INVALID_PARAMETER;
  WAB_FAIL_POINT("PrepareRecips");
  Journal("PrepareRecips flags=0x%08X entries=%u", flags, list->cEntries);
  HRESULT result = S_OK;
  for (ULONG i = 0; i < list->cEntries; ++i) {
    ADRENTRY& entry = list->aEntries[i];
    const SPropValue* idValue = nullptr;
    for (ULONG k = 0; entry.rgPropVals && k < entry.cValues; ++k)
      if (entry.rgPropVals[k].ulPropTag == PR_ENTRYID) idValue = &entry.rgPropVals[k];
    EntryRef ref;
    EntryRow row;
    if (!idValue || FAILED(ParseEntryId(idValue->Value.bin.cb, idValue->Value.bin.lpb, &ref)) ||
        (ref.kind != kMailUser && ref.kind != kDistList)) {
      result = MAPI_W_ERRORS_RETURNED;
      continue;
    }
    HRESULT hr = st_.s->file->Load(ref.row, &row);
    if (hr == MAPI_E_NOT_FOUND) {
      result = MAPI_W_ERRORS_RETURNED;
      continue;
    }
    if (FAILED(hr)) return hr;
    PropList all, answer;
    hr = EntryValues(*st_.s, row, &all);
    if (FAILED(hr)) return hr;
    // The tags asked for first, then the entry's other values.
    for (ULONG k = 0; tags && k < tags->cValues; ++k) {
      const Prop* p = FindProp(all, tags->aulPropTag[k]);
      answer.push_back(p ? *p : ErrorProp(tags->aulPropTag[k], MAPI_E_NOT_FOUND));
    }
    // Matches by property id and ignores the type, so a property asked for under another type is
    // not added a second time. If all holds A, B and C and the caller asks for C, the answer is C,
    // A, B.
    for (const Prop& p : all) {
      bool asked = false;
      for (ULONG k = 0; tags && k < tags->cValues; ++k)
        if (PROP_ID(tags->aulPropTag[k]) == PROP_ID(p.tag)) asked = true;
      if (!asked) answer.push_back(p);
    }
    LPSPropValue values = nullptr;
    hr = NewValueBlock(answer, &values);
    if (FAILED(hr)) return hr;
    // The old array is freed only once the new block exists, so a failure above leaves the entry
    // with its old values. The caller's array must come from WAB's allocator: FreeBuffer refuses
    // other blocks.
    FreeBuffer(entry.rgPropVals);
    entry.rgPropVals = values;
    entry.cValues = static_cast<ULONG>(answer.size());
  }
  return result;
}

}  // namespace

// Declared outside the unnamed namespace so that it links to a definition in another source file.
HRESULT ShowContactDialog(const std::shared_ptr<Session>& s, ULONG_PTR ui, IUnknown* entry, bool isNew);

// Makes an unsaved contact or list in the chosen folder, lets the dialog fill it in, then reads
// the new id back from the object. No template means a contact.
STDMETHODIMP AddrBook::NewEntry(ULONG_PTR ui, ULONG flags, ULONG cbCont, LPENTRYID cont, ULONG cbTpl, LPENTRYID tpl,
                                ULONG* cbNew, LPENTRYID* idNew) {
  WAB_FAIL_POINT("NewEntry");
  Journal("NewEntry flags=0x%08X container=%s template=%s", flags, Hex(cont, cbCont).c_str(), Hex(tpl, cbTpl).c_str());
  EntryRef folderRef, tplRef;
  HRESULT hr = ParseEntryId(cbCont, cont, &folderRef);
  if (FAILED(hr)) return hr;
  if (cbTpl == 0) {
    tplRef.kind = kMailUserTemplate;
  } else {
    hr = ParseEntryId(cbTpl, tpl, &tplRef);
    if (FAILED(hr)) return hr;
    if (tplRef.kind != kMailUserTemplate && tplRef.kind != kDistListTemplate) return MAPI_E_INVALID_ENTRYID;
  }
  // The root cannot hold the new entry itself, so the PAB folder stands in for it. Without a
  // usable PAB folder the call ends in MAPI_E_NOT_FOUND.
  if (folderRef.kind == kRoot) {
    bool found = false;
    hr = SettingFolder("pab", &folderRef, &found);
    if (FAILED(hr)) return hr;
    if (!found) return MAPI_E_NOT_FOUND;
  }
  // Also catches a stored PAB setting that names the root, which SettingFolder would accept.
  if (folderRef.kind != kFolder) return MAPI_E_INVALID_PARAMETER;
  if (st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
  EntryState e;
  e.s = st_.s;
  // Kind and folder must be set before e is moved into the new object on the line after next.
  e.kind = tplRef.kind == kDistListTemplate ? kDistList : kMailUser;
  e.folder = folderRef.row;
  IUnknown* obj = e.kind == kMailUser ? NewMailUser(std::move(e)) : NewDistList(std::move(e));
  if (!obj) return MAPI_E_NOT_ENOUGH_MEMORY;
  hr = ShowContactDialog(st_.s, ui, obj, true);
  if (SUCCEEDED(hr)) {
    ULONG n = 0;
    LPSPropValue v = nullptr;
    SPropTagArray tag = {1, {PR_ENTRYID}};
    hr = reinterpret_cast<IMAPIProp*>(obj)->GetProps(&tag, 0, &n, &v);
    if (SUCCEEDED(hr) && n == 1 && v[0].ulPropTag == PR_ENTRYID) {
      std::string id(reinterpret_cast<const char*>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
      // The caller may leave out either output; the entry is then still made, but its id is not
      // returned.
      hr = cbNew && idNew ? NewIdBlock(id, cbNew, idNew) : S_OK;
    } else if (SUCCEEDED(hr)) {
      // The call succeeded but gave an error value in place of the id, so there is nothing to hand
      // back.
      hr = MAPI_E_CALL_FAILED;
    }
    // Runs on both paths; v may still be null here, which FreeBuffer accepts.
    FreeBuffer(v);
  }
  obj->Release();
  return hr;
}

STDMETHODIMP AddrBook::Details(ULONG_PTR* ui, LPFNDISMISS, LPVOID, ULONG cb, LPENTRYID id, LPFNBUTTON, LPVOID, LPSTR,
                               ULONG flags) {
  WAB_FAIL_POINT("Details");
  Journal("Details flags=0x%08X id=%s", flags, Hex(id, cb).c_str());
  EntryRef ref;
  HRESULT hr = ParseEntryId(cb, id, &ref);
  if (FAILED(hr)) return hr;
  if (ref.kind != kMailUser && ref.kind != kDistList) return MAPI_E_INVALID_PARAMETER;
  ULONG type = 0;
  IUnknown* obj = nullptr;
  hr = OpenObject(st_.s, ref, &type, &obj);
  if (FAILED(hr)) return hr;
  // The dialog works on an opened object for the stored entry, with isNew false; the reference
  // taken here is dropped whatever the result.
  hr = ShowContactDialog(st_.s, ui ? *ui : 0, obj, false);
  obj->Release();
  return hr;
}

// The exchange empties the pointer before the delete, so a second call deletes null and does
// nothing. Sessions still alive keep their files open.
void ReleaseFileCache() { delete g_cache.exchange(nullptr); }

}  // namespace wab

using namespace wab;

// Unloaded (the test build is loaded and freed by path): the kept connections
// close and the process-wide tables go with the module.
static BOOL WINAPI WabEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    ReleaseFileCache();
    ReleaseSwitches();
    ReleaseAllocator();
  }
  return TRUE;
}
TL_DLL_ENTRY(WabEntry);

extern "C" HRESULT STDMETHODCALLTYPE WABOpen(LPADRBOOK* lppAdrBook, LPWABOBJECT* lppWABObject, LPWAB_PARAM lpWP,
                                             DWORD Reserved2) {
  LoadSwitches();
  if (!lppAdrBook || !lppWABObject) return MAPI_E_INVALID_PARAMETER;
  *lppAdrBook = nullptr;
  *lppWABObject = nullptr;
  // A larger cbSize is accepted, a smaller one is not, because fields past the caller's structure
  // would be read. A null lpWP stands for no flags and no file name.
  if (Reserved2 != 0 || (lpWP && lpWP->cbSize < sizeof(WAB_PARAM))) return MAPI_E_INVALID_PARAMETER;
  ULONG flags = lpWP ? lpWP->ulFlags : 0;
  Journal("WABOpen flags=0x%08X file=%s", flags, lpWP && lpWP->szFileName ? lpWP->szFileName : "");
  WAB_FAIL_POINT("WABOpen");
  std::string name;
  bool isDefault = false, ownDefault = false;
  if (lpWP && lpWP->szFileName && lpWP->szFileName[0]) {
    name = lpWP->szFileName;
  } else {
    // A name from the registry counts as the default too, which matters for profiles. ownDefault
    // is narrower: the registry had no name and this call worked one out.
    isDefault = true;
    name = ReadString(HKEY_CURRENT_USER, WAB_FILE_NAME_KEY, nullptr);
    if (name.empty()) {
      HRESULT hr = DefaultFileName(&name);
      if (FAILED(hr)) return hr;
      ownDefault = true;
    }
  }
  if (name.size() >= MAX_PATH) return MAPI_E_NOT_FOUND;
  std::string host;
  DWORD err = 0;
  if (!tl::MapPath(name.c_str(), &host, &err)) return MAPI_E_NOT_FOUND;
  DWORD attrs = GetFileAttributesA(name.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return MAPI_E_NOT_FOUND;
  // INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out before a bit is tested;
  // otherwise a missing file would look read-only. A missing file goes on to WabFile::Open as
  // writable, which is how a new address book gets made.
  bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
  std::string profileFolder;
  if (kProfilesBuild && isDefault && (flags & WAB_ENABLE_PROFILES)) profileFolder = UserName();

  std::shared_ptr<WabFile> file = Cache().Find(host, readOnly);
  if (!file) {
    HRESULT hr = WabFile::Open(host, readOnly, profileFolder, &file);
    if (FAILED(hr)) return hr;
    Cache().Add(file);
  }
  // Written only after the open succeeded, so a default path that cannot be opened is not
  // recorded.
  if (ownDefault) WriteString(HKEY_CURRENT_USER, WAB_FILE_NAME_KEY, name);

  std::shared_ptr<Session> s = std::make_shared<Session>();
  s->file = file;
  s->profiles = !profileFolder.empty();
  EntryState st;
  st.s = s;
  IAddrBook* book = new (std::nothrow) AddrBook(std::move(st));
  IWABObject* object = NewWabObject();
  if (!book || !object) {
    // Either allocation may have failed alone, so each is released only if it exists. The file
    // stays in the cache for the next call.
    if (book) book->Release();
    if (object) object->Release();
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *lppAdrBook = book;
  *lppWABObject = object;
  return S_OK;
}
