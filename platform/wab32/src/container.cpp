// Containers: the root (every entry of the file, its folders as hierarchy),
// the folders (their own entries, templates for new entries) and the
// distribution lists (their members). The two interfaces share one layout,
// so one template serves both.
#include "objects.h"

namespace wab {
namespace {

// Handed over with the rows when a contents table is built. ShowContactDialog narrows such a table
// to PR_DISPLAY_NAME with SetColumns before it reads any rows.
const std::vector<ULONG> kContentsColumns = {PR_ENTRYID,      PR_DISPLAY_NAME, PR_OBJECT_TYPE,
                                             PR_DISPLAY_TYPE, PR_ADDRTYPE,     PR_EMAIL_ADDRESS};
const std::vector<ULONG> kHierarchyColumns = {PR_ENTRYID, PR_DISPLAY_NAME, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS,
                                              PR_DEPTH};
const std::vector<ULONG> kTemplateColumns = {PR_ADDRTYPE, PR_DISPLAY_TYPE, PR_ENTRYID, PR_DISPLAY_NAME};

// The first empty or malformed id ends the parse, so CopyEntries and DeleteEntries give up before
// they change the file; refs may then be partly filled. list is dereferenced unchecked, so callers
// run GoodEntryList first.
HRESULT ParseList(LPENTRYLIST list, std::vector<EntryRef>* refs) {
  for (ULONG i = 0; i < list->cValues; ++i) {
    EntryRef r;
    const SBinary& b = list->lpbin[i];
    if (b.cb == 0) return MAPI_E_INVALID_ENTRYID;
    HRESULT hr = ParseEntryId(b.cb, b.lpb, &r);
    if (FAILED(hr)) return hr;
    refs->push_back(r);
  }
  return S_OK;
}

// Text for the journal, capped at eight ids to keep the line short: ten ids give eight hex strings
// and a closing ",...". A null list gives an empty string.
std::string ListIds(LPENTRYLIST list) {
  std::string s;
  for (ULONG i = 0; list && i < list->cValues && i < 8; ++i) {
    if (i) s += ",";
    s += Hex(list->lpbin[i].lpb, list->lpbin[i].cb);
  }
  if (list && list->cValues > 8) s += ",...";
  return s;
}

// What a container covers follows from st_: kRoot stands for the whole file, and other kinds are
// narrowed by st_.row. A list with row 0 has nothing stored to refer to, so its contents are empty
// and calls that add, delete or resolve are refused. The methods check arguments and ids here and
// leave transactions to the WabFile in st_.s->file.
template <class I>
class ContainerImpl final : public PropObject<I> {
  using Base = PropObject<I>;
  using Base::st_;

 public:
  explicit ContainerImpl(EntryState st) : Base(std::move(st)) {}

  // Offers a folder's templates for new entries as a two-row table. The PR_ENTRYID of the chosen
  // row is what CreateEntry expects back: its template kind decides between a contact and a group.
  STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG, LPUNKNOWN* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // Comparing PROP_ID ignores the type half of the tag, so the property matches whatever type
    // the caller put in it.
    if (st_.kind != kFolder || PROP_ID(tag) != PROP_ID(PR_CREATE_TEMPLATES)) return MAPI_E_NO_SUPPORT;
    if (!iid || !IsEqualIID(*iid, IID_IMAPITable)) return E_NOINTERFACE;
    std::vector<PropList> rows = {
        {StringProp(PR_ADDRTYPE, "SMTP"), LongProp(PR_DISPLAY_TYPE, DT_MAILUSER),
         BinaryProp(PR_ENTRYID, HandedOutId(kMailUserTemplate, 0)), StringProp(PR_DISPLAY_NAME, "Contact")},
        {StringProp(PR_ADDRTYPE, "MAPIPDL"), LongProp(PR_DISPLAY_TYPE, DT_DISTLIST),
         BinaryProp(PR_ENTRYID, HandedOutId(kDistListTemplate, 0)), StringProp(PR_DISPLAY_NAME, "Group")}};
    IMAPITable* t = NewTable(std::move(rows), kTemplateColumns);
    if (!t) return MAPI_E_NOT_ENOUGH_MEMORY;
    *out = t;
    return S_OK;
  }

  STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    WAB_FAIL_POINT("GetContentsTable");
    Journal("GetContentsTable flags=0x%08X kind=%u id=%s", flags, st_.kind,
            Hex(MakeEntryId(st_.kind, st_.row).data(), kEntryIdSize).c_str());
    // Starts as an empty vector rather than null, so a list without a row still gets a valid table
    // with no rows. SharedContents replaces the pointer with a const snapshot that other tables
    // may share.
    std::shared_ptr<const std::vector<EntryRow>> rows = std::make_shared<const std::vector<EntryRow>>();
    if (st_.kind == kRoot || st_.row) {
      HRESULT hr = st_.s->file->SharedContents(st_.kind, st_.row, &rows);
      if (FAILED(hr)) return hr;
    }
    IMAPITable* t = NewEntryTable(st_.s, std::move(rows), kContentsColumns);
    if (!t) return MAPI_E_NOT_ENOUGH_MEMORY;
    *out = t;
    return S_OK;
  }

  STDMETHODIMP GetHierarchyTable(ULONG flags, LPMAPITABLE* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    WAB_FAIL_POINT("GetHierarchyTable");
    Journal("GetHierarchyTable flags=0x%08X kind=%u", flags, st_.kind);
    auto rows = std::make_shared<std::vector<EntryRow>>();
    // Folders do not nest: below the root the table is built with no rows and the file is not
    // read.
    if (st_.kind == kRoot) {
      HRESULT hr = st_.s->file->Folders(rows.get());
      if (FAILED(hr)) return hr;
    }
    IMAPITable* t = NewEntryTable(st_.s, std::move(rows), kHierarchyColumns);
    if (!t) return MAPI_E_NOT_ENOUGH_MEMORY;
    *out = t;
    return S_OK;
  }

  // The id is opened through the session, so it need not belong to this container; the container's
  // own kind and row play no part.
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
      hr = obj->QueryInterface(*iid, &asked);
      // Released whether or not the query succeeded. A successful QueryInterface holds a reference
      // of its own, which passes to the caller; after a failed one nothing here may keep the
      // object.
      obj->Release();
      if (FAILED(hr)) return hr;
      obj = static_cast<IUnknown*>(asked);
    }
    *out = obj;
    return S_OK;
  }

  STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }

  // Makes an object and leaves the writing to a later save. A folder takes a template id and
  // yields a blank contact or group; a stored list takes the id of an existing entry and yields an
  // object for that membership. Other containers answer MAPI_E_NO_SUPPORT.
  STDMETHODIMP CreateEntry(ULONG cb, LPENTRYID id, ULONG flags, LPMAPIPROP* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    WAB_FAIL_POINT("CreateEntry");
    Journal("CreateEntry flags=0x%08X kind=%u id=%s", flags, st_.kind, Hex(id, cb).c_str());
    if (cb == 0 || !id) return MAPI_E_INVALID_PARAMETER;
    EntryRef ref;
    HRESULT hr = ParseEntryId(cb, id, &ref);
    if (FAILED(hr)) return hr;
    // Refused now, so that the caller does not fill in an entry that could not be saved.
    if (st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
    EntryState e;
    e.s = st_.s;
    if (st_.kind == kFolder) {
      if (ref.kind != kMailUserTemplate && ref.kind != kDistListTemplate) return MAPI_E_INVALID_ENTRYID;
      e.kind = ref.kind == kMailUserTemplate ? kMailUser : kDistList;
      e.folder = st_.row;
      // The condition reads e.kind before either branch moves e away.
      IUnknown* obj = e.kind == kMailUser ? NewMailUser(std::move(e)) : NewDistList(std::move(e));
      if (!obj) return MAPI_E_NOT_ENOUGH_MEMORY;
      *out = reinterpret_cast<LPMAPIPROP>(obj);
      return S_OK;
    }
    if (st_.kind == kDistList && st_.row) {
      if (ref.kind != kMailUser && ref.kind != kDistList) return MAPI_E_INVALID_ENTRYID;
      EntryRow target;
      hr = st_.s->file->Load(ref.row, &target);
      if (FAILED(hr)) return hr;
      // The kind in the id must agree with the stored row, and a list cannot hold itself: on list
      // row 5, an id naming row 5 answers MAPI_E_NOT_FOUND.
      if (target.kind != ref.kind || ref.row == st_.row) return MAPI_E_NOT_FOUND;
      e.kind = ref.kind;
      e.memberOf = st_.row;
      e.target = ref.row;
      IUnknown* obj = NewMailUser(std::move(e));
      if (!obj) return MAPI_E_NOT_ENOUGH_MEMORY;
      *out = reinterpret_cast<LPMAPIPROP>(obj);
      return S_OK;
    }
    return MAPI_E_NO_SUPPORT;
  }

  // Links existing rows instead of duplicating them: a folder gains a link to the same entry, a
  // list gains a member. Ids of other kinds are skipped, so two contacts and one folder link two
  // rows and answer MAPI_W_PARTIAL_COMPLETION.
  STDMETHODIMP CopyEntries(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
    if (!GoodEntryList(list)) return MAPI_E_INVALID_PARAMETER;
    WAB_FAIL_POINT("CopyEntries");
    Journal("CopyEntries flags=0x%08X kind=%u ids=%s", flags, st_.kind, ListIds(list).c_str());
    std::vector<EntryRef> refs;
    HRESULT hr = ParseList(list, &refs);
    if (FAILED(hr)) return hr;
    if (st_.kind != kFolder && !(st_.kind == kDistList && st_.row)) return MAPI_E_NO_SUPPORT;
    if (st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
    std::vector<int64_t> rows;
    bool skipped = false;
    for (const EntryRef& r : refs) {
      if (r.kind == kMailUser || r.kind == kDistList)
        rows.push_back(r.row);
      else
        skipped = true;
    }
    // Avoids an empty write transaction. A list of unusable ids still reports partial completion,
    // an empty list plain success.
    if (rows.empty()) return skipped ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    hr = st_.kind == kFolder ? st_.s->file->LinkEntries(st_.row, rows) : st_.s->file->AddMembers(st_.row, rows);
    // A failure takes precedence over the skipped warning. hr may itself be a partial completion
    // from the file, which counts as success here and is passed on.
    return SUCCEEDED(hr) && skipped ? MAPI_W_PARTIAL_COMPLETION : hr;
  }

  // The effect depends on the container: the root removes entries from the file, a folder drops
  // its link to them, and a list drops the membership.
  STDMETHODIMP DeleteEntries(LPENTRYLIST list, ULONG flags) override {
    if (!GoodEntryList(list)) return MAPI_E_INVALID_PARAMETER;
    WAB_FAIL_POINT("DeleteEntries");
    Journal("DeleteEntries flags=0x%08X kind=%u ids=%s", flags, st_.kind, ListIds(list).c_str());
    std::vector<EntryRef> refs;
    HRESULT hr = ParseList(list, &refs);
    if (FAILED(hr)) return hr;
    if (st_.kind != kRoot && !st_.row) return MAPI_E_NO_SUPPORT;
    if (st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
    std::vector<int64_t> rows;
    bool skipped = false;
    for (const EntryRef& r : refs) {
      // Folder ids count only at the root, since folders and lists hold contacts and lists. Row 0
      // names no stored entry and is skipped as well.
      if (r.row && (r.kind == kMailUser || r.kind == kDistList || (st_.kind == kRoot && r.kind == kFolder)))
        rows.push_back(r.row);
      else
        skipped = true;
    }
    if (rows.empty()) return skipped ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    hr = st_.s->file->DeleteEntries(st_.kind, st_.row, rows);
    return SUCCEEDED(hr) && skipped ? MAPI_W_PARTIAL_COMPLETION : hr;
  }

  STDMETHODIMP ResolveNames(LPSPropTagArray tags, ULONG flags, LPADRLIST list, LPFlagList flagList) override {
    WAB_FAIL_POINT("ResolveNames");
    Journal("ResolveNames flags=0x%08X kind=%u", flags, st_.kind);
    if (st_.kind != kRoot && !st_.row) return MAPI_E_NO_SUPPORT;
    return ResolveIn(*st_.s, st_.kind, st_.row, tags, list, flagList);
  }

 protected:
  // Just one of the two container interfaces is admitted, by kind. ShowContactDialog relies on
  // this: it tells a list from a contact by asking for IID_IDistList.
  bool Answers(REFIID riid) const override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMAPIContainer))
      return true;
    return IsEqualIID(riid, st_.kind == kDistList ? IID_IDistList : IID_IABContainer);
  }
};

}  // namespace

// A failed allocation yields null, which callers such as CreateEntry turn into
// MAPI_E_NOT_ENOUGH_MEMORY.
IUnknown* NewContainer(EntryState st) {
  return static_cast<IABContainer*>(new (std::nothrow) ContainerImpl<IABContainer>(std::move(st)));
}

IUnknown* NewDistList(EntryState st) {
  return static_cast<IDistList*>(new (std::nothrow) ContainerImpl<IDistList>(std::move(st)));
}

}  // namespace wab
